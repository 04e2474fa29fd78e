// Built when the wlr backend is not: there is never a compositor to inject into.
#include "input/backend_wlr.h"
#include "input/stub_ops.h"

const input_ops_t input_ops_wlr = INPUT_OPS_ABSENT("wlr");

int input_wlr_open(const char** why) {
  *why = "built without Wayland support";
  return -1;
}
