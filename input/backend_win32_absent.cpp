// Built where there is no Windows desktop to inject into.
#include "input/stub_ops.h"

const input_ops_t input_ops_win32 = INPUT_OPS_ABSENT("win32");

int input_win32_open(const char** why) {
  *why = "not a Windows build";
  return -1;
}
