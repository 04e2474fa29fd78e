// The choice of the input backend at start: by name from the one table of backends, or
// the desktop that can be reached.
#include <stdio.h>
#include <string.h>
#include "input/input_ops.h"
#include "platform/output.h"

const input_ops_t* input_backend = &input_ops_log;

namespace {

struct backend_entry_t {
  const char* name;
  const input_ops_t* ops;
  int (*open)(const char** why);  // null: always usable
  const char* desktop;            // what open reaches, for the refusal line
};

const backend_entry_t backends[] = {
    {"win32", &input_ops_win32, input_win32_open, "a Windows desktop"},
    {"x11", &input_ops_x11, input_x11_open, "an X display"},
    {"log", &input_ops_log, nullptr, nullptr},
    {"discard", &input_ops_discard, nullptr, nullptr},
};
const size_t backend_count = sizeof backends / sizeof backends[0];

const backend_entry_t* find(const char* name) {
  for (const backend_entry_t& b : backends)
    if (name && strcmp(name, b.name) == 0) return &b;
  return nullptr;
}

}  // namespace

bool input_backend_known(const char* name) { return find(name) != nullptr; }

size_t input_backend_names(char* out, size_t cap, const char* sep, const char* last_sep) {
  size_t o = 0;
  if (cap == 0) return 0;
  out[0] = 0;
  for (size_t i = 0; i < backend_count; i++) {
    const char* before = i == 0 ? "" : i + 1 == backend_count ? last_sep : sep;
    int w = snprintf(out + o, cap - o, "%s%s", before, backends[i].name);
    if (w < 0 || (size_t)w >= cap - o) {
      out[o] = 0;
      return o;
    }
    o += (size_t)w;
  }
  return o;
}

const char* input_backend_choices() {
  static char names[128];
  static bool made = (input_backend_names(names, sizeof names, "|", "|"), true);
  (void)made;
  return names;
}

int input_choose(const char* name) {
  const char* why = "";
  if (!name) {
    if (input_win32_open(&why) == 0) {
      input_backend = &input_ops_win32;
      return 0;
    }
    if (input_x11_open(&why) == 0) {
      input_backend = &input_ops_x11;
      return 0;
    }
    out_wprintf(L":: input: no X display (" FMT_HS L"), commands are printed instead of injected\n", why);
    input_backend = &input_ops_log;
    return 0;
  }
  const backend_entry_t* b = find(name);
  if (!b) {
    char names[128];
    input_backend_names(names, sizeof names, ", ", " or ");
    out_wprintf(L"!! input: unknown input backend \"" FMT_HS L"\" (" FMT_HS L")\n", name, names);
    return 2;
  }
  if (b->open && b->open(&why) != 0) {
    out_wprintf(L"!! input: cannot inject into " FMT_HS L" (" FMT_HS L")\n", b->desktop, why);
    return 2;
  }
  input_backend = b->ops;
  return 0;
}
