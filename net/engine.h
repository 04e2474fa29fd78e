// The connection engine: the settings, the locked memory block and a fixed table of
// tasks, each serving one connection at a time on its own reader and writer threads.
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

  // Builds the engine in a zero-filled object; `constructed` tells whether it can run.
  void construct();
  // Destroys the task table (last slot first) and the memory block record.
  void destroy();
  int32_t config();
  // Opens the listener and waits for exit_event (server), or runs the client connector.
  int32_t listener_start(event_t* exit_event);
  int32_t client_connector();
};

// Engine-wide state shared by all engine threads.
extern int32_t task_count;
extern std::atomic<int32_t> active;
extern std::atomic<bool> server_mode;
extern std::atomic<bool> stopping;
extern uint64_t thread_stack_size;
extern uint16_t connection_limit;
extern event_t event_p;
extern thread_t thread_p;
extern std::atomic<socket_t> so_listen;
extern config_t* engine_config;  // the running engine's settings, read-only once built

// Buffer slice for one buffer of a task, and the number of memory units for all tasks;
// adjusts packet_length_r as the engine uses it.
struct buffer_plan_t {
  uint64_t packet_length_r;
  uint64_t slice;
  uint64_t count;
};
buffer_plan_t plan_buffers(uint64_t packet_length_r, int32_t so_protocol, uint16_t connections, uint64_t unit);

uint32_t bootstrap_r(void* task);
uint32_t bootstrap_w(void* task);
uint32_t bootstrap_p(void* first_task);

// Loops of one connection.
int32_t accept_loop(task_t* t);
uint32_t read_loop(task_t* t);
uint32_t write_loop(task_t* t);
int32_t service_loop(task_t* t, event_t* wake, bool reading);
void set_common_options(const config_t* c, socket_t so);
void set_connection_options(socket_t so);
void close_listener();
// Prints bytes from a peer as text; control bytes other than CR, LF and TAB are escaped
// so that a client cannot drive the operator's terminal.
void print_peer_text(const char* bytes, uint64_t n);
