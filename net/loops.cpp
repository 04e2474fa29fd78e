// The loops of an upgraded connection: the read loop decodes and executes what arrives,
// the write loop acknowledges each used-up batch, and the service loop runs either of
// them between connections on a task thread.
#include <string.h>
#include "app/report.h"
#include "input/commands.h"
#include "input/held_input.h"
#include "net/engine_shared.h"
#include "platform/output.h"

static const uint8_t msg_empy_line[] = "OK\r\n";

uint32_t read_loop(task_t* t) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  uint64_t held = 0;
  const uint64_t room = t->buffer_size - 1;
  ws->recv_room = room;
  bool unacknowledged = false;  // a message ran since the last acknowledgement
  sock_set_last_error(0);
  int64_t n = tls->recv(t->pRAM, room);
  while (n > 0) {
    uint64_t total = held + (uint64_t)n;
    uint8_t* start = t->pRAM;
    uint8_t* msg = nullptr;
    int64_t length = ws->decrypt(start, total, &msg);
    for (;;) {
      if (ws->need_more) break;
      // The message must lie inside the bytes held, whatever the framing.
      if (length > 0 && (msg < start || (uint64_t)(msg - start) + (uint64_t)length > total)) {
        out_wprintf(L"ws.decrypt returned size beyond msg_size_read  2 + %llu > %llu\n",
                    (unsigned long long)length, (unsigned long long)total);
        tls->abortive = 1;
        return 0;
      }
      if (length <= 0) return 0;
      // An older-draft message counts its terminator, which the decoder has turned into
      // the text's zero byte; the parser gets the text alone.
      int64_t text = ws->version < 13 ? length - 1 : length;
      run_commands(&t->input, &t->print, t->print_once, (char*)msg, text);
      unacknowledged = true;
      if (!ws->more_follows) {
        unacknowledged = false;
        t->ack_pending = true;
        t->event_w.signal();
        held = 0;
        total = 0;
        break;
      }
      // The mark between messages of one receive is connection chatter like the status
      // lines: --quiet silences it. It is one byte, written as it is.
      if (!t->quiet) out_write(OUT_STDOUT, "^", 1);
      total -= (uint64_t)(msg + length - start);
      start = msg + length;
      length = ws->decrypt(start, total, &msg);
    }
    if (ws->need_more) {
      // The decoder keeps only what it still needs: pings it answered are gone, and when
      // they ended the batch, the batch is used up.
      total = (uint64_t)length;
      if (total == 0 && unacknowledged) {
        unacknowledged = false;
        t->ack_pending = true;
        t->event_w.signal();
      }
      if (start > t->pRAM && total != 0) memmove(t->pRAM, start, total);
      held = total;
    }
    sock_set_last_error(0);
    n = tls->recv(t->pRAM + held, room - held);
  }
  int e = sock_last_error();
  if (e == 0) e = tls->err_recv;
  // The peer stopped sending, maybe only that: the batch it sent last gets its owed
  // acknowledgement before the connection is closed (the writer may be sending it).
  if (t->running && e == 0 && (n == 0 || tls->err_tls == 0))
    (void)ws->send_owed(&t->ack_pending, false, msg_empy_line, sizeof(msg_empy_line) - 1);
  if (n == 0 || !t->running || sock_error_is_disconnect(e)) return 0;
  if (e != 0) {
    out_wprintf(L"\n!! recv(%u)  so %i %i\n", t->index, (int)tls->so, (int)tls->so_log);
    report_error((uint32_t)e, L"");
    return (uint32_t)e;
  }
  if (tls->err_tls != 0)
    out_wprintf(L"\n!! recv(%u)  TLS error %i  so %i %i\n", t->index, (int)tls->err_tls, (int)tls->so, (int)tls->so_log);
  return 0;
}

uint32_t write_loop(task_t* t) {
  n_tls_t* tls = &t->ws.tls;
  int fast = 0;
  // A batch used up before this loop began (its wake went to the wait for the
  // connection) is acknowledged at once. A proper wake is acknowledged only for a used-up
  // batch, so the wake that starts a new connection sends nothing; an irregular pass
  // always sends one. The reader may have sent an owed acknowledgement itself.
  bool irregular = false;
  for (;;) {
    sock_set_last_error(0);  // the error read below is this send's own
    if (t->ws.send_owed(&t->ack_pending, irregular, msg_empy_line, sizeof(msg_empy_line) - 1) == -1) break;
    uint32_t limit = OS_INFINITE;
    if (fast > 0 && t->upgraded) {
      fast--;
      limit = 4;
    }
    bool regular = false;
    if (!t->event_w.valid) {
      fast = 500;
    } else {
      uint32_t w = t->event_w.wait(limit);
      if (w != 0 || !t->event_w.valid)
        fast = 500;
      else
        regular = true;
    }
    irregular = !regular;
  }
  int e = sock_last_error();
  if (e == 0) e = tls->err_send;
  if (e == 0) {
    if (tls->err_tls != 0)
      out_wprintf(L"\n!! send(%u)  TLS error %i  so %i %i\n", t->index, (int)tls->err_tls, (int)tls->so, (int)tls->so_log);
    return 0;
  }
  if (sock_error_is_disconnect(e)) return 0;
  report_error((uint32_t)e, L"ws.send_msg(msg_empy_line, sizeof(msg_empy_line) - 1)");
  return (uint32_t)e;
}

int32_t service_loop(task_t* t, event_t* wake, bool reading) {
  while (t->running) {
    if (!t->connected || t->ws.tls.so == SOCKET_INVALID) {
      if (!wake->valid) return -1;
      uint32_t w = wake->wait();
      if (w != 0 || !wake->valid) return -1;
      continue;
    }
    if (reading) {
      int32_t count = active.fetch_add(1) + 1;
      if (!t->quiet)
        out_wprintf(L":: client_%02u.working  active %02u  so %i  %ls\n", t->index, (unsigned)count,
                    (int)t->ws.tls.so, t->ws.tls.ssl ? L"TLS" : L"RAW");
      read_loop(t);
      release_held_at_close(&t->input);
      t->ws.tls.close();
      int32_t now = active.fetch_sub(1) - 1;
      if (!t->quiet)
        out_wprintf(L":: client_%02u.fin  active %02u  so %i\n", t->index, (unsigned)now, (int)t->ws.tls.so_log);
      t->connected = false;
    } else {
      write_loop(t);
    }
    if (stopping) break;
  }
  return 0;
}
