// The connection engine as the main routine sees it: the settings, the locked memory
// block and a fixed table of tasks, each serving one connection at a time on its own
// reader and writer threads. What the engine's own files share is in engine_shared.h.
#pragma once
#include <atomic>
#include <stdint.h>
#include "input/input_state.h"
#include "mem/ram_block.h"
#include "net/config.h"
#include "net/event.h"
#include "net/thread.h"
#include "platform/socket.h"
#include "ws/ws.h"

enum { TASKS_MAX = 1024 };

struct task_t {
  input_state_t input;
  event_t event_r;
  event_t event_w;
  ws_t ws;
  std::atomic<bool> connected;
  std::atomic<bool> upgraded;
  std::atomic<bool> running;
  // A used-up batch waits for its acknowledgement. The wake event alone cannot say so:
  // the writer's wait for a connection may take the wake that was meant for a batch.
  std::atomic<bool> ack_pending;
  thread_t thread_r;
  thread_t thread_w;
  uint32_t index;
  uint64_t buffer_size;
  bool quiet;
  bool print_once;
  bool print;
  bool write;
  uint8_t* pRAM;
  uint8_t* p_send;

  void construct();
  void destroy();
};

struct N_SOCKET {
  config_t conf;
  ram_block_t ram;
  task_t tasks[TASKS_MAX];
  bool constructed;
  sock_addr4_t addr_local;
  sock_addr4_t addr_remote;

  // Builds the engine in a zero-filled object, loading cert_file (null: the built-in
  // names); `constructed` tells whether it can run. The configuration's result.
  int32_t construct(const char* cert_file);
  // Destroys the task table (last slot first) and the memory block record.
  void destroy();
  int32_t config(const char* cert_file);
  // Opens the listener and waits for exit_event (server), or runs the client connector.
  int32_t listener_start(event_t* exit_event);
  int32_t client_connector();
};

// The auxiliary thread's event and record; the main routine registers their exit handlers.
extern event_t event_p;
extern thread_t thread_p;
