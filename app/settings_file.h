// The settings file, swipehost.conf in the user's settings folder: the flags' values kept
// for every start, one per line, under whatever the command line gives.
//
//   # a comment (also ';'); blank lines are skipped
//   port = 8081          key: a flag's name without "--"; the value as on the command line
//   cert = swipehost.pem a relative file name is taken from the settings folder
//   origin = http://192.168.1.5:8081   (repeatable, like the flag)
//   quiet                a switch alone, or "quiet = yes|no|true|false|on|off|1|0"
//
// A later line for the same key wins, as a later flag does. A flag given on the command
// line wins over the file (for --origin: origins given there replace the file's). A bad
// line is named in one warning with the file and line number and skipped; the other lines
// are used.
#pragma once
#include <stddef.h>
#include "app/options.h"

enum : size_t { SETTINGS_FILE_MAX = 64 * 1024 };

// One line of the file that holds a setting, as the flag and value it stands for.
struct settings_entry_t {
  const char* args[2];  // "--port", "8081"; the value is null for a switch
  uint32_t line;
};

struct settings_file_t {
  const char* path;        // shown in warnings
  const char* dir;         // relative file names are taken from here; null: as given
  settings_entry_t* entries;  // in one block with the names made from relative ones
  uint32_t count;
  uint32_t bad_lines;
  char* names;                 // room for those names, after the entries
  size_t names_used, names_cap;

  // Reads the file's text (changed in place and kept: the settings point into it),
  // warning about each bad line. 0, or -1 when no memory was left for the entries.
  int32_t parse(char* text, size_t len);
  // Gives back the entries' block; the settings applied from it are then gone too.
  void release();
  // Applies the settings to o (which starts empty), then the command line on top.
  void apply(options_t* o, const options_t* command_line, int argc, char** argv) const;
};

// Reads the user's settings file, when there is one, under the options that the command
// line gave (o, parsed from argc/argv). Warnings go to standard output.
void settings_file_load(options_t* o, int argc, char** argv);
