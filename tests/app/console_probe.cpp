// A small program over the POSIX console layer for the tests to run on a pty: it takes
// control events and keys in the way its first argument names, and says "ready" once
// its terminal reads single keys.
//   control   report each control event ("control <type> <thread>") and end with 0
//   unhandled no control handler
//   stubborn  a control handler that takes every event, and a process that never ends
//   abort, segv, exit_now   a key makes the input callback abort, fault, or os_exit_now(3)
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include "net/event.h"
#include "platform/console.h"
#include "platform/output.h"
#include "platform/thread.h"

namespace {

const char* mode = "";
pthread_t main_thread;
event_t control_seen;

bool report_control(uint32_t type) {
  out_printf("control %u %s\n", type, pthread_equal(pthread_self(), main_thread) ? "main-thread" : "other-thread");
  control_seen.signal();
  return true;
}

bool take_control(uint32_t) { return true; }

void on_input(void* context, bool) {
  key_record_t recs[16];
  uint32_t got = 0;
  os_console_read_input(context, recs, 16, &got);
  if (strcmp(mode, "abort") == 0) abort();
  if (strcmp(mode, "segv") == 0) {
    // A page that may not be touched: a real fault, not one a sanitizer sees coming.
    volatile int* p = (volatile int*)mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *p = 1;
  }
  if (strcmp(mode, "exit_now") == 0) os_exit_now(3);
  for (uint32_t i = 0; i < got; i++) out_printf("key %u\n", recs[i].vk);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  main_thread = pthread_self();
  control_seen.create(true, false);
  if (strcmp(mode, "control") == 0) os_console_control_handler(report_control, true);
  if (strcmp(mode, "stubborn") == 0) os_console_control_handler(take_control, true);
  os_handle in = os_stdin_handle();
  os_handle wait = os_console_register_input_wait(in, on_input, in);
  out_printf(wait ? "ready\n" : "no wait\n");
  if (strcmp(mode, "control") == 0) {
    if (control_seen.wait(20000) != EVENT_WAIT_OK) return 9;
    os_console_unregister_input_wait(wait);
    return 0;
  }
  for (;;) pause();
}
