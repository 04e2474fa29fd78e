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
};

enum { OPTIONS_RUN = 0, OPTIONS_EXIT_OK = 1, OPTIONS_BAD = 2 };

// Parses argv into o; prints the usage for --help, the version for --version, and a
// clear message plus the usage for a bad flag or value.
int parse_options(int argc, char** argv, options_t* o);
void print_usage();
