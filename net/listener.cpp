// The listener: the listening socket that all tasks share, and the accept loop each
// reader thread runs on it. What happens to one accepted connection is connection.cpp's.
#include "app/report.h"
#include "input/held_input.h"
#include "net/engine_shared.h"
#include "net/http_page.h"
#include "net/socket_setup.h"
#include "platform/output.h"
#include "platform/thread.h"
#include "tls/tls.h"

static input_state_t* task_input(void* tasks, size_t i) { return &((task_t*)tasks)[i].input; }

int32_t N_SOCKET::listener_start(event_t* exit_event) {
  uint16_t granted = 0;
  int rc = sock_startup(0x0202, &granted);
  if (rc != 0) {
    report_error((uint32_t)rc, L"WSAStartup(wsa_version_requested, &wsa_data)");
    sock_cleanup();
    return rc;
  }
  if (granted != 0x0202) {
    out_wprintf(L"Version 2.2 of Winsock is required, but not available!\r\n");
    sock_cleanup();
    return -1;
  }
  build_addr(&addr_local, conf.addr_local, conf.port_local);
  build_addr(&addr_remote, conf.addr_remote, conf.port_remote);
  if (!conf.listen) return client_connector();

  socket_t so = sock_create(SOCK_AF_INET, conf.so_type, conf.so_protocol);
  if (so == SOCKET_INVALID) {
    report_error((uint32_t)sock_last_error(), L"socket(AF_INET, cso_type, cso_protocol)");
    return -1;
  }
  set_common_options(&conf, so);
  out_wprintf(L":: bind(" FMT_HS L":%u)  ", conf.addr_local[0] ? conf.addr_local : "0.0.0.0",
              (unsigned)conf.port_local);
  if (sock_bind(so, &addr_local) != 0) {
    int e = sock_last_error();
    report_error((uint32_t)e, L"\nbind(so, (sockaddr *) &addr_local, sizeof(addr_local))");
    if (e == SOCK_EACCES && conf.port_local < 1024)
      out_wprintf(L"!! port %u needs administrator rights here; choose another with --port N\n",
                  (unsigned)conf.port_local);
    sock_close(so);
    return -1;
  }
  if (sock_listen(so, conf.connections) != 0) {
    report_error((uint32_t)sock_last_error(), L"listen(so, cw_connections)");
    sock_close(so);
    return -1;
  }
  out_wprintf(L"WS%ls  max connections: %u\n:: waiting for client connection...\n\n", tls_ready ? L" WSS" : L"",
              (unsigned)conf.connections);
  if (page_announce_hook) page_announce_hook(&conf, tls_ready);
  so_listen = so;
  for (uint32_t i = 0; i < conf.connections; i++) tasks[i].event_r.signal();
  if (exit_event->valid) exit_event->wait();
  input_release_at_exit(task_input, tasks, conf.connections);
  return 0;
}

namespace {

// A failed accept is reported once until an accept succeeds again.
std::atomic<bool> accept_trouble_told{false};

void report_accept_error(task_t* t, int e, const sock_addr4_t* addr, int32_t addr_size) {
  socket_t l = so_listen;
  if (l == SOCKET_INVALID) return;
  out_wprintf(L"!! server %02u  accept(so_listen:%i, (sockaddr *) &addr_listen:%08llx, &addr_listen_size:%u)\n",
              t->index, (int)l, (unsigned long long)(uintptr_t)addr, (unsigned)addr_size);
  report_error((uint32_t)e, nullptr);
}

void leave_accept_loop(task_t* t, int e, const sock_addr4_t* addr, int32_t addr_size) {
  if (e == SOCK_ECLOSED_WHILE_WAITING) close_listener();
  if (stopping) return;
  stopping = true;
  t->running = false;
  report_accept_error(t, e, addr, addr_size);
}

// Whether accept is to be tried again after error e (after a pause when it says so).
// Only the listening socket's own failure ends the loop: what one connection causes
// (reset, aborted, would block, network errors Linux passes on) and a shortage of
// descriptors or memory pass.
bool accept_again(task_t* t, int e, uint32_t failures, const sock_addr4_t* addr, int32_t addr_size) {
  switch (sock_error_class(e)) {
    case SOCK_ERROR_PEER:
    case SOCK_ERROR_TIMED_OUT:
      // Each such failure takes one connection away; a long unbroken run of them would
      // spin, so it is slowed down.
      if (failures > 64) os_sleep_ms(failures > 1000 ? 100 : 10);
      return true;
    case SOCK_ERROR_INTERRUPTED:
      // Where an interrupted accept also means "closed", the listener tells which.
      return so_listen.load() != SOCKET_INVALID;
    case SOCK_ERROR_CLOSED:
    case SOCK_ERROR_NONE:
      return false;
    case SOCK_ERROR_RESOURCES:
    case SOCK_ERROR_OTHER:
      break;
  }
  // The connection waits in the backlog until descriptors or memory are free again.
  if (!accept_trouble_told.exchange(true)) report_accept_error(t, e, addr, addr_size);
  os_sleep_ms(100);
  return so_listen.load() != SOCKET_INVALID;
}

}  // namespace

int32_t accept_loop(task_t* t) {
  sock_addr4_t addr_listen;
  uint32_t failures = 0;
  for (;;) {
    int32_t addr_listen_size = (int32_t)sizeof addr_listen;
    socket_t so = sock_accept(so_listen, &addr_listen, &addr_listen_size);
    if (so == SOCKET_INVALID) {
      int e = sock_last_error();
      if (accept_again(t, e, ++failures, &addr_listen, addr_listen_size)) continue;
      leave_accept_loop(t, e, &addr_listen, addr_listen_size);
      return -1;
    }
    failures = 0;
    if (accept_trouble_told.load(std::memory_order_relaxed)) accept_trouble_told = false;
    int32_t count = active.fetch_add(1) + 1;
    t->connected = true;
    if (!t->quiet) {
      const uint8_t* a = (const uint8_t*)&addr_listen.addr_be;
      out_wprintf(L"\r:: SYN from %u.%u.%u.%u:%u  :: server_%02u.working  active %02u/%02u  so %i  ", a[0], a[1],
                  a[2], a[3], (unsigned)sock_ntohs(addr_listen.port_be), t->index, (unsigned)count,
                  (unsigned)connection_limit, (int)so);
      out_wprintf(L"\n");
    }
    serve_connection(t, so, count, addr_listen.addr_be);
    t->ws.tls.close();
    t->ws.tls.deadline_ms = 0;
    t->upgraded = false;
    t->connected = false;
    t->ws.is_connected = false;
    int32_t now = active.fetch_sub(1) - 1;
    if (!t->quiet)
      out_wprintf(L":: server_%02u.fin  active %02u/%02u  so %i\n", t->index, (unsigned)now,
                  (unsigned)connection_limit, (int)so);
  }
}
