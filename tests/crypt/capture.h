// Collects what the program writes to standard output while a test runs.
#pragma once
#include <string>
#include "platform/output.h"

struct stdout_capture {
  static std::string& text() {
    static std::string t;
    return t;
  }
  static void sink(int stream, const char* bytes, size_t n) {
    if (stream == OUT_STDOUT) text().append(bytes, n);
  }
  stdout_capture() {
    text().clear();
    out_set_sink(&sink);
  }
  ~stdout_capture() { out_set_sink(nullptr); }
};
