// Command messages against the recording desktop.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "tests/support/backend_record.h"
#include "input/commands.h"
#include "input/held_input.h"
#include "input/input_ops.h"
#include "platform/output.h"

static void drop(int, const char*, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static input_state_t st;
  static bool once = false;
  if (!once) {
    out_set_sink(drop);
    input_backend = &input_ops_record;
    st.init();
    once = true;
  }
  input_recorder.reset();
  input_recorder.window_at_cursor = size & 3;
  input_recorder.pids[1] = 7;
  input_recorder.paths[7] = L"c:\\program files\\devenv.exe";
  char* msg = (char*)malloc(size + 1);
  memcpy(msg, data, size);
  msg[size] = 0;
  bool print = true;
  use_mickeys = (size & 4) != 0;
  run_commands(&st, &print, (size & 8) != 0, msg, (int64_t)size);
  // The connection ends after every input, so what it held is released each time.
  if (size & 16) release_held_at_close(&st);
  free(msg);
  return 0;
}
