// The engine object: its construction (settings, memory block, task buffers, wake
// events and threads), the task records, the engine-wide state and the thread routines.
#include "net/engine_shared.h"
#include "net/socket_setup.h"
#include <string.h>
#include "app/report.h"
#include "platform/locale.h"
#include "platform/output.h"
#include "platform/thread.h"

int32_t task_count = 0;
std::atomic<int32_t> active{0};
std::atomic<bool> server_mode{false};
std::atomic<bool> stopping{false};
uint64_t thread_stack_size = 0;
uint16_t connection_limit = 0;
event_t event_p;
thread_t thread_p;
std::atomic<socket_t> so_listen{SOCKET_INVALID};
config_t* engine_config = nullptr;

buffer_plan_t plan_buffers(uint64_t packet_length_r, int32_t so_protocol, uint16_t connections, uint64_t unit) {
  buffer_plan_t p;
  if (packet_length_r == 0 || packet_length_r > unit) packet_length_r = unit;
  if (so_protocol != 6 && packet_length_r > 65112) {
    packet_length_r = 65112;
    p.slice = 65536;
  } else {
    p.slice = (packet_length_r + 4095) / 4096 * 4096;
  }
  p.packet_length_r = packet_length_r;
  uint64_t bytes = (uint64_t)connections * 2 * p.slice;
  p.count = (bytes + unit - 1) / unit;
  return p;
}

void task_t::construct() {
  input.init();
  event_r.handle = nullptr;
  event_r.valid = false;
  event_w.handle = nullptr;
  event_w.valid = false;
  ws.construct();
  connected = false;
  upgraded = false;
  running = false;
  ack_pending = false;
  memset(&thread_r, 0, sizeof thread_r);
  memset(&thread_w, 0, sizeof thread_w);
  index = (uint32_t)task_count;
  task_count++;
  buffer_size = 0;
  pRAM = nullptr;
  p_send = nullptr;
}

void task_t::destroy() {
  task_count--;
  running = false;
  upgraded = false;
  print = false;
  write = false;
  buffer_size = 0;
  pRAM = nullptr;
  if (index == 0) event_p.close();
  if (ws.tls.so != SOCKET_INVALID)
    out_wprintf(L"\n!! server %02u  so %i %i\n", index, (int)ws.tls.so_log, (int)ws.tls.so);
  ws.tls.abortive = 1;
  ws.tls.close();
  event_r.close();
  event_w.close();
  if (thread_r.started) {
    if (connected) {
      out_wprintf(L":: server %02u  terminate_r so %i\n", index, (int)ws.tls.so_log);
      os_thread_terminate(thread_r.handle, 1);
    } else {
      close_listener();
      thread_r.join();
    }
    thread_r.release();
  }
  if (thread_w.started) {
    if (connected) {
      out_wprintf(L":: server %02u  terminate_w so %i\n", index, (int)ws.tls.so_log);
      os_thread_terminate(thread_w.handle, 1);
    } else {
      thread_w.join();
    }
    thread_w.release();
  }
  ws.reset();
}

int32_t N_SOCKET::construct(const char* cert_file) {
  memset((void*)&ram, 0, sizeof ram);
  ram.unit = large_page_minimum(&ram.physical);
  os_system_info(&ram.page_size, &ram.allocation_granularity);
  for (int i = 0; i < TASKS_MAX; i++) tasks[i].construct();
  constructed = false;
  int32_t config_rc = config(cert_file);
  if (config_rc != 0) return config_rc;
  constructed = true;
  engine_config = &conf;

  os_set_engine_locale();

  buffer_plan_t plan = plan_buffers(conf.packet_length_r, conf.so_protocol, conf.connections, ram.unit);
  conf.packet_length_r = plan.packet_length_r;

  ram.verbose = true;
  ram.init(plan.count);
  if (!ram.p_block) os_exit_now(1);

  server_mode = conf.listen;
  thread_stack_size = os_engine_thread_stack(ram.allocation_granularity);
  connection_limit = conf.connections;

  for (uint32_t i = 0; i < conf.connections; i++) {
    task_t* t = &tasks[i];
    t->quiet = conf.quiet;
    t->print_once = conf.print_once;
    t->print = conf.print;
    t->write = conf.write;
    t->buffer_size = conf.packet_length_r;
    t->pRAM = (uint8_t*)ram.p_block + (uint64_t)i * 2 * plan.slice;
    t->p_send = t->pRAM + plan.slice;
    t->ws.tls.p_recv = t->pRAM;
    t->ws.tls.p_recv_size = t->buffer_size;
    t->running = true;
    t->event_r.create(false, false);
    uint32_t rc = t->thread_r.start(bootstrap_r, t, thread_stack_size);
    if (rc == 0 && t->write) {
      t->event_w.create(false, false);
      rc = t->thread_w.start(bootstrap_w, t, thread_stack_size);
    }
    if (rc != 0) {
      report_error(rc, L"CreateThread(NULL, 0, bootstrap_r/w, this, 0, NULL)");
      os_exit_now(rc);
    }
  }
  for (uint32_t i = conf.connections; i < TASKS_MAX; i++) tasks[i].running = false;

  event_p.create(false, false);
  uint32_t rc = thread_p.start(bootstrap_p, &tasks[0], thread_stack_size);
  if (rc != 0) {
    report_error(rc, L"CreateThread(NULL, 0, bootstrap_p, this, 0, NULL)");
    os_exit_now(rc);
  }
  return 0;
}

void N_SOCKET::destroy() {
  for (int i = TASKS_MAX - 1; i >= 0; i--) tasks[i].destroy();
  ram.reset();
}

// The thread that ends first stops its task and closes the other thread's wake event.
// The reader joins its writer and then gives back the writer's record; a thread never
// gives back its own record, so no record is cleared while another thread joins it.
uint32_t bootstrap_r(void* arg) {
  task_t* t = (task_t*)arg;
  if (t->event_r.valid) {
    uint32_t w = t->event_r.wait();
    if (w == 0 && t->event_r.valid) {
      if (server_mode)
        accept_loop(t);
      else
        service_loop(t, &t->event_r, true);
    }
  }
  t->running = false;
  t->event_w.close();
  t->ws.tls.close();
  if (t->thread_w.started) {
    t->thread_w.join();
    t->thread_w.release();
  }
  return 0;
}

uint32_t bootstrap_w(void* arg) {
  task_t* t = (task_t*)arg;
  if (server_mode) {
    service_loop(t, &t->event_w, false);
  } else if (t->event_w.valid) {
    uint32_t w = t->event_w.wait();
    if (w == 0 && t->event_w.valid) service_loop(t, &t->event_w, false);
  }
  t->running = false;
  t->event_r.close();
  t->ws.tls.close();
  return 0;
}

uint32_t bootstrap_p(void* arg) {
  task_t* first = (task_t*)arg;
  for (;;) {
    if (!event_p.valid) break;
    uint32_t w = event_p.wait();
    if (w != 0 || !event_p.valid) break;
    if (!first->running) break;
  }
  return 0;
}
