// Built when the X11 backend is not: there is never a display to inject into.
#include "input/stub_ops.h"

const input_ops_t input_ops_x11 = INPUT_OPS_ABSENT("x11");

int input_x11_open(const char** why) {
  *why = "built without X11 support";
  return -1;
}
