#include <string.h>
#include "input/input_ops.h"
#include "platform/output.h"

const input_ops_t* input_backend = &input_ops_log;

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
  if (strcmp(name, "win32") == 0) {
    if (input_win32_open(&why) != 0) {
      out_wprintf(L"!! input: cannot inject into a Windows desktop (" FMT_HS L")\n", why);
      return 2;
    }
    input_backend = &input_ops_win32;
    return 0;
  }
  if (strcmp(name, "x11") == 0) {
    if (input_x11_open(&why) != 0) {
      out_wprintf(L"!! input: cannot inject into an X display (" FMT_HS L")\n", why);
      return 2;
    }
    input_backend = &input_ops_x11;
    return 0;
  }
  if (strcmp(name, "log") == 0) {
    input_backend = &input_ops_log;
    return 0;
  }
  if (strcmp(name, "discard") == 0) {
    input_backend = &input_ops_discard;
    return 0;
  }
  out_wprintf(L"!! input: unknown input backend \"" FMT_HS L"\" (win32, x11, log or discard)\n", name);
  return 2;
}
