#include "app/settings_file.h"
#include <stdlib.h>
#include <string.h>
#include "app/usage.h"
#include "platform/output.h"
#include "platform/settings_dir.h"

namespace {

const char file_name[] = "swipehost.conf";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

char* trim(char* s) {
  while (is_space(*s)) s++;
  size_t n = strlen(s);
  while (n && is_space(s[n - 1])) s[--n] = 0;
  return s;
}

// 1 on, 0 off, -1 neither.
int switch_value(const char* v) {
  static const char* const on[] = {"yes", "true", "on", "1"};
  static const char* const off[] = {"no", "false", "off", "0"};
  for (const char* w : on)
    if (!strcmp(v, w)) return 1;
  for (const char* w : off)
    if (!strcmp(v, w)) return 0;
  return -1;
}

bool is_absolute(const char* p) {
  return p[0] == '/' || p[0] == '\\' || (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':');
}

// dir/name, in the file's block of names (room for one per line was made).
const char* join(settings_file_t* f, const char* name) {
  size_t n = strlen(f->dir) + 1 + strlen(name) + 1;
  if (f->names_cap - f->names_used < n) return name;
  char* p = f->names + f->names_used;
  out_snprintf(p, n, "%s/%s", f->dir, name);
  f->names_used += n;
  return p;
}

int apply_entry(const settings_entry_t& e, options_t* o, const char** message) {
  char* argv[3] = {(char*)"swipehost", (char*)e.args[0], (char*)e.args[1]};
  return options_apply(e.args[1] ? 3 : 2, argv, o, message);
}

void warn(const char* path, uint32_t line, const char* why) {
  out_wprintf(L"!! " FMT_HS L":%u: " FMT_HS L"; line ignored\n", path, line, why);
}

// One line: a setting added to f (and tried on trial), a switch turned off, or a warning.
void take_line(settings_file_t* f, char* s, uint32_t line, options_t* trial) {
  s = trim(s);
  if (!*s || *s == '#' || *s == ';') return;
  char* value = nullptr;
  if (char* eq = strchr(s, '=')) {
    *eq = 0;
    value = trim(eq + 1);
  }
  const char* key = trim(s);
  const usage_flag_t* flag = usage_setting(key);
  char why[160];
  const char* message = why;
  if (!flag) {
    out_snprintf(why, sizeof why, "unknown setting '%.60s'", key);
  } else if (!flag->value) {
    int on = value ? switch_value(value) : 1;
    if (on == 1) {
      f->entries[f->count++] = settings_entry_t{{flag->name, nullptr}, line};
      return;
    }
    if (on == 0) {  // off: the lines before that turned it on no longer count
      uint32_t kept = 0;
      for (uint32_t k = 0; k < f->count; k++)
        if (strcmp(f->entries[k].args[0], flag->name)) f->entries[kept++] = f->entries[k];
      f->count = kept;
      return;
    }
    out_snprintf(why, sizeof why, "%.60s takes yes or no", key);
  } else if (!value || !*value) {
    out_snprintf(why, sizeof why, "%.60s needs a value", key);
  } else {
    if (f->dir && !strcmp(flag->name, "--cert") && !is_absolute(value)) value = (char*)join(f, value);
    settings_entry_t e{{flag->name, value}, line};
    options_t next = *trial;
    if (apply_entry(e, &next, &message) == OPTIONS_RUN) {
      *trial = next;
      f->entries[f->count++] = e;
      return;
    }
  }
  f->bad_lines++;
  warn(f->path, line, message);
}

}  // namespace

int32_t settings_file_t::parse(char* text, size_t len) {
  count = 0;
  bad_lines = 0;
  uint32_t lines = 1;
  for (size_t i = 0; i < len; i++) lines += text[i] == '\n';
  // Each line names at most one file, no longer than the folder, '/' and the line.
  names_cap = len + (size_t)lines * ((dir ? strlen(dir) : 0) + 2);
  names_used = 0;
  entries = (settings_entry_t*)calloc(1, lines * sizeof(settings_entry_t) + names_cap);
  if (!entries) return -1;
  names = (char*)(entries + lines);
  options_t trial;  // every setting so far, to find values that only fail together
  memset((void*)&trial, 0, sizeof trial);
  char* end = text + len;
  char* p = text;
  if (len >= 3 && !memcmp(text, "\xEF\xBB\xBF", 3)) p += 3;  // the mark some Windows editors put first
  uint32_t line = 0;
  while (p < end) {
    line++;
    char* nl = (char*)memchr(p, '\n', (size_t)(end - p));
    char* stop = nl ? nl : end;
    char* next = nl ? nl + 1 : end;
    if (memchr(p, 0, (size_t)(stop - p))) {
      bad_lines++;
      warn(path, line, "a zero byte in the line");
    } else {
      *stop = 0;  // the text has room for one byte past len, for the last line
      take_line(this, p, line, &trial);
    }
    p = next;
  }
  return 0;
}

void settings_file_t::release() {
  free(entries);
  entries = nullptr;
  names = nullptr;
  count = 0;
  names_used = names_cap = 0;
}

void settings_file_t::apply(options_t* o, const options_t* command_line, int argc, char** argv) const {
  memset((void*)o, 0, sizeof *o);
  bool origins_given = command_line->origin_count > 0;
  const char* message = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    if (origins_given && !strcmp(entries[i].args[0], "--origin")) continue;
    apply_entry(entries[i], o, &message);  // each was tried when the file was read
  }
  options_t merged = *o;
  if (options_apply(argc, argv, &merged, &message) == OPTIONS_RUN)
    *o = merged;
  else
    *o = *command_line;  // cannot happen: each part was accepted alone
}

void settings_file_load(options_t* o, int argc, char** argv) {
  static char dir[4096];
  static char path[4096 + sizeof file_name];
  if (os_settings_dir(dir, sizeof dir) != 0) return;
  if (out_snprintf(path, sizeof path, "%s/%s", dir, file_name) < 0) return;
  static char* text = nullptr;  // the settings point into it for the life of the process
  if (!text) text = (char*)malloc(SETTINGS_FILE_MAX + 1);
  if (!text) return;
  size_t len = 0;
  int32_t rc = os_read_small_file(path, text, SETTINGS_FILE_MAX, &len);
  if (rc != 0) {
    if (!os_file_missing(rc)) out_wprintf(L"!! " FMT_HS L": cannot read this file, ignored\n", path);
    return;
  }
  text[len] = 0;
  static settings_file_t file;  // the settings point into it for the life of the process
  file = settings_file_t{path, dir, nullptr, 0, 0, nullptr, 0, 0};
  if (file.parse(text, len) != 0) return;
  out_wprintf(L":: settings from " FMT_HS L"\n", path);
  options_t command_line = *o;
  file.apply(o, &command_line, argc, argv);
}
