/*
 * Picks the backend that input_backend points to. input_choose finds out the kind of session and
 * input_choose_among does the rest: a given name opens that way or fails with 2, while without a
 * name the ways marked for the session are opened in table order until one succeeds. input_backend
 * is a plain pointer without a lock, so the choice has to be over before other threads inject.
 */
#include "input/input_choose.h"
#include <stdlib.h>
#include <string.h>
#include <string>
#include "input/backend_portal.h"
#include "input/backend_uinput.h"
#include "input/backend_wlr.h"
#include "platform/output.h"

// Points to a usable backend even before the choice is made.
const input_ops_t* input_backend = &input_ops_log;

// XTest on an XWayland display reaches only XWayland windows, so a Wayland session
// never falls to x11 by default; --input x11 still chooses it.
const input_way_t input_ways[] = {
    {"win32", &input_ops_win32, input_win32_open, INPUT_AUTO_X11, "a Windows desktop"},
    {"x11", &input_ops_x11, input_x11_open, INPUT_AUTO_X11, "an X display"},
    {"wlr", &input_ops_wlr, input_wlr_open, INPUT_AUTO_WAYLAND, "the Wayland compositor's virtual pointer and keyboard"},
    {"portal", &input_ops_portal, input_portal_open, INPUT_AUTO_WAYLAND, "the desktop's remote desktop portal"},
    {"uinput", &input_ops_uinput, input_uinput_open, INPUT_AUTO_WAYLAND, "a virtual mouse and keyboard of the kernel"},
    {"log", &input_ops_log, nullptr, 0, "the console: commands are printed instead of injected"},
    {"discard", &input_ops_discard, nullptr, 0, "nothing: commands are dropped"},
};
const size_t input_way_count = sizeof input_ways / sizeof input_ways[0];

const char* input_way_names() {
  // Built on the first call and kept, so the returned pointer stays valid after the function
  // returns.
  static const std::string names = [] {
    std::string s;
    for (size_t i = 0; i < input_way_count; i++) {
      if (i) s += i + 1 == input_way_count ? " or " : ", ";
      s += input_ways[i].name;
    }
    return s;
  }();
  return names.c_str();
}

const char* input_way_choices() {
  static const std::string names = [] {
    std::string s;
    for (size_t i = 0; i < input_way_count; i++) s += (i ? "|" : "") + std::string(input_ways[i].name);
    return s;
  }();
  return names.c_str();
}

// Exact, case-sensitive match against the table. Nothing is opened, so a known name can still fail
// in input_choose.
bool input_way_known(const char* name) {
  for (size_t i = 0; i < input_way_count; i++)
    if (strcmp(name, input_ways[i].name) == 0) return true;
  return false;
}

namespace {

// Clears the reason first, so that a message never shows one left by an earlier way. A way without
// an open function counts as opened.
int open_way(const input_way_t& way, const char** why) {
  *why = "";
  return way.open ? way.open(why) : 0;
}

void use(const input_way_t& way) {
  input_backend = way.ops;
  out_wprintf(L":: input: " FMT_HS L" (" FMT_HS L")\n", way.name, way.what);
}

}  // namespace

int input_choose_among(const input_way_t* ways, size_t n, const char* name, bool wayland_session) {
  const char* why = "";
  if (name) {
    for (size_t i = 0; i < n; i++) {
      if (strcmp(name, ways[i].name) != 0) continue;
      // A named way that cannot be opened is an error, not a reason to try another; input_backend
      // keeps its value.
      if (open_way(ways[i], &why) != 0) {
        out_wprintf(L"!! input: cannot inject into " FMT_HS L" (" FMT_HS L")\n", ways[i].what, why);
        return 2;
      }
      use(ways[i]);
      return 0;
    }
    std::string names;
    for (size_t i = 0; i < n; i++) {
      if (i) names += i + 1 == n ? " or " : ", ";
      names += ways[i].name;
    }
    out_wprintf(L"!! input: unknown input backend \"" FMT_HS L"\" (" FMT_HS L")\n", name, names.c_str());
    return 2;
  }

  uint8_t session = wayland_session ? INPUT_AUTO_WAYLAND : INPUT_AUTO_X11;
  std::string tried;
  for (size_t i = 0; i < n; i++) {
    // log and discard have no session bits in input_ways, so the default loop passes over them.
    if (!(ways[i].sessions & session)) continue;
    if (open_way(ways[i], &why) == 0) {
      use(ways[i]);
      return 0;
    }
    if (!tried.empty()) tried += "; ";
    // Collects every failure, as in "wlr: reason; portal: reason", for the Wayland message. The X
    // display message shows only the last reason in why, which with input_ways is that of x11.
    tried += std::string(ways[i].name) + ": " + why;
  }
  // Finding no way is not an error here: the program goes on with printed commands and the result
  // is 0.
  input_backend = &input_ops_log;
  if (wayland_session)
    out_wprintf(L":: input: nothing injects into this Wayland session (" FMT_HS
                L"), commands are printed instead of injected\n",
                tried.c_str());
  else
    out_wprintf(L":: input: no X display (" FMT_HS L"), commands are printed instead of injected\n", why);
  return 0;
}

int input_choose(const char* name) {
#ifdef _WIN32
  bool wayland_session = false;
#else
  const char* wayland = getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no Wayland session.
  bool wayland_session = wayland && *wayland;
#endif
  return input_choose_among(input_ways, input_way_count, name, wayland_session);
}
