// The flags as users read about them: one table from which the usage text (--help) and
// the manual page are both made, so the two always list the same flags.
#pragma once
#include <stddef.h>

struct usage_flag_t {
  const char* name;     // "--port"
  const char* value;    // the value's placeholder ("N"), or null for a switch
  const char* text;     // what it does, one paragraph
  bool setting;         // may also be given in the settings file, as the name without "--"
};

extern const usage_flag_t usage_flags[];
extern const size_t usage_flag_count;

extern const char usage_line[];     // "usage: swipehost [options]"
extern const char usage_summary[];  // what the program does, one paragraph
extern const char usage_exit_codes[];  // the exit codes, one paragraph

// The flag a settings-file key stands for, or null when the key is not a setting.
const usage_flag_t* usage_setting(const char* key);

void print_usage();
