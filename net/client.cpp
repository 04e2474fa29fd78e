// The client connector: in client mode every task connects to the remote server and
// serves that one connection.
#include "app/report.h"
#include "net/engine_shared.h"
#include "net/socket_setup.h"
#include "platform/output.h"

static void stop_from(N_SOCKET* e, uint32_t j) {
  for (uint32_t k = j; k < e->conf.connections; k++) {
    e->tasks[k].running = false;
    e->tasks[k].event_r.signal();
  }
}

int32_t N_SOCKET::client_connector() {
  out_wprintf(L":: connecting to server (" FMT_HS L":%u)\n", conf.addr_remote, (unsigned)conf.port_remote);
  stopping = true;
  for (uint32_t i = 0; i < conf.connections; i++) {
    socket_t so = sock_create(SOCK_AF_INET, conf.so_type, conf.so_protocol);
    if (so == SOCKET_INVALID) {
      report_error((uint32_t)sock_last_error(), L"socket(AF_INET, cso_type, cso_protocol)");
      return -1;
    }
    set_common_options(&conf, so);
    set_connection_options(so);
    addr_local.port_be = sock_htons(conf.port_local);
    if (conf.port_local != 0) conf.port_local++;
    if (sock_bind(so, &addr_local) != 0) {
      report_error((uint32_t)sock_last_error(), L"\nbind(tasks[i]->so, (sockaddr *) &addr_local, sizeof(addr_local))");
      sock_close(so);
      return -1;
    }
    tasks[i].ws.tls.so = so;
  }
  for (uint32_t j = 0; j < conf.connections; j++) {
    task_t* t = &tasks[j];
    if (sock_connect(t->ws.tls.so, &addr_remote) == 0) {
      t->ws.tls.so_log = t->ws.tls.so.load();
      t->connected = true;
      t->event_r.signal();
      continue;
    }
    int e = sock_last_error();
    t->ws.tls.close();
    if (e == 0) {
      out_wprintf(L":: new_client(%u)  failed  %i\n\n", t->index, (int)t->ws.tls.err_tls);
      stop_from(this, j);
      break;
    }
    if (conf.quiet) out_wprintf(L":: connect(%u) ", t->index);
    report_error((uint32_t)e, L"connect(tasks[i]->so, (sockaddr *) &addr_remote, addr_remote_size)");
    // Nobody listens there: the later tasks would meet the same. Another failure of
    // this one connection stops this task alone.
    if (e == SOCK_ECONNREFUSED) {
      stop_from(this, j);
      break;
    }
    if (sock_error_is_disconnect(e)) {
      t->running = false;
      t->event_r.signal();
      continue;
    }
    return e;
  }
  for (uint32_t i = 0; i < conf.connections; i++) tasks[i].event_w.signal();
  for (uint32_t i = 0; i < conf.connections; i++)
    if (tasks[i].thread_r.started) tasks[i].thread_r.join();
  return 0;
}
