// Built where the kernel has no uinput (every system but Linux).
#include "input/backend_uinput.h"
#include "input/stub_ops.h"

const input_ops_t input_ops_uinput = INPUT_OPS_ABSENT("uinput");

int input_uinput_open(const char** why) {
  *why = "uinput exists only on Linux";
  return -1;
}
