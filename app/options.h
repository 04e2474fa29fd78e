// Command-line flags. Every flag is optional: without them the built-in settings hold.
#pragma once
#include "net/config.h"

struct options_t {
  config_overrides_t config;  // the engine's settings
  const char* input;          // input backend name, or null for the default choice
  const char* cert_file;      // the one certificate file to load instead of the built-in names
  const char* secret;         // pairing token, "auto" for a random one, or null for none
  uint32_t origin_count;      // Origin values an upgrade may carry; 0 for any
  const char* origins[16];
  int autostart;              // OPTIONS_AUTOSTART_*: write or remove the log-on start, then end
  int autostart_arg;          // where that flag stands in argv
};

enum { OPTIONS_RUN = 0, OPTIONS_EXIT_OK = 1, OPTIONS_BAD = 2 };
enum { OPTIONS_AUTOSTART_NONE = 0, OPTIONS_AUTOSTART_INSTALL = 1, OPTIONS_AUTOSTART_REMOVE = 2 };

// Parses argv into o; prints the usage for --help, the version for --version, and a
// clear message plus the usage for a bad flag or value.
int parse_options(int argc, char** argv, options_t* o);
// Applies argv[1..argc) on top of what o holds, printing nothing for a bad flag or value:
// OPTIONS_BAD then, with *message saying what is wrong (valid until the next call).
int options_apply(int argc, char** argv, options_t* o, const char** message);
