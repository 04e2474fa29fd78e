// Frames of either framing, received in chunks the way the read loop receives them:
// the first byte picks the framing, each next byte the size of the next receive.
#include <stdint.h>
#include <string.h>
#include <stdlib.h>
#include "ws/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static ws_t* ws = nullptr;
  if (!ws) {
    ws = (ws_t*)calloc(1, sizeof(ws_t));
    ws->construct();
  }
  ws->version = (data[0] & 1) ? 13 : 8;
  ws->need_more = ws->more_follows = ws->fragmented = false;
  const uint64_t cap = 512;
  ws->recv_room = cap - 1;
  uint8_t* buf = (uint8_t*)malloc(cap);  // exact size: any read past it is caught
  uint64_t held = 0;
  size_t pos = 2;
  size_t chunk_sizes = data[1];
  while (pos < size) {
    size_t want = 1 + (chunk_sizes++ * 7) % 40;
    size_t n = size - pos < want ? size - pos : want;
    if (held + n > cap - 1) n = cap - 1 - held;
    if (n == 0) break;
    memcpy(buf + held, data + pos, n);
    pos += n;
    uint64_t total = held + n;
    uint8_t* start = buf;
    uint8_t* msg = nullptr;
    int64_t len = ws->decode(start, total, &msg);
    for (;;) {
      ws->pong_due = false;
      ws->close_due = 0;
      if (ws->need_more) break;
      if (len <= 0) goto done;
      if (msg < start || (uint64_t)(msg - start) + (uint64_t)len > total) abort();
      if (!ws->more_follows) {
        total = 0;
        break;
      }
      total -= (uint64_t)(msg + len - start);
      start = msg + len;
      len = ws->decode(start, total, &msg);
    }
    if (ws->need_more) {
      // The decoder keeps what it still needs, never more than it was given.
      if ((uint64_t)len > total) abort();
      total = (uint64_t)len;
      memmove(buf, start, total);
      held = total;
    } else {
      held = 0;
    }
  }
done:
  free(buf);
  return 0;
}
