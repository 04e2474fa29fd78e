// What the engine's own files share: the engine-wide state of all engine threads, the
// buffer plan of the task table, the thread routines and the loops of one connection.
#pragma once
#include <atomic>
#include <stdint.h>
#include "net/engine.h"

extern int32_t task_count;
extern std::atomic<int32_t> active;
extern std::atomic<bool> server_mode;
extern std::atomic<bool> stopping;
extern uint64_t thread_stack_size;
extern uint16_t connection_limit;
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

// The accept loop of one reader thread (listener.cpp); -1 once accept fails for good.
int32_t accept_loop(task_t* t);
// The road of one accepted connection up to its end (connection.cpp), from the peer's
// IPv4 address (network byte order); returns with the connection still open, for the
// accept loop to close.
void serve_connection(task_t* t, socket_t so, int32_t count, uint32_t peer_be);
// The loops of an upgraded connection (loops.cpp).
uint32_t read_loop(task_t* t);
uint32_t write_loop(task_t* t);
int32_t service_loop(task_t* t, event_t* wake, bool reading);
