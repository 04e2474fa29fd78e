// A program run on a fresh pseudo-terminal of its own, as if started from a terminal:
// it leads a new session whose controlling terminal is the pty. The test keeps both
// ends open, so it can read the program's terminal modes even after the program ended.
#pragma once
#include <sys/types.h>
#include <termios.h>
#include <string>
#include <vector>

struct pty_process_t {
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  termios initial{};   // the terminal's modes before the program started
  std::string output;  // everything the program wrote so far

  // Starts path with args; env entries are "NAME=value"; cwd may be null. 0 or errno.
  int start(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const char* cwd);
  // Reads output until text appears (true) or timeout_ms (scaled, wait_until.h) passes.
  bool wait_for_output(const std::string& text, int timeout_ms);
  // Types bytes on the terminal.
  void type(const std::string& bytes);
  // Waits for the program to end, reading its output; true with its wait status.
  bool wait_exit(int timeout_ms, int* status);
  termios modes() const;
  // Ends a program that is still running and closes the terminal.
  void stop();
  ~pty_process_t() { stop(); }
};
