// The outgoing text check carries its state across calls: feed the input in pieces.
#include <stdint.h>
#include <stdlib.h>
#include "ws/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ws_t* ws = nullptr;
  if (!ws) {
    ws = (ws_t*)calloc(1, sizeof(ws_t));
    ws->construct();
  }
  ws->msg_type = 1;
  ws->pending = 3;
  ws->fresh = 1;
  size_t pos = 0;
  while (pos < size) {
    size_t n = 1 + data[pos] % 8;
    pos++;
    if (n > size - pos) n = size - pos;
    int32_t r = ws->utf8_check(data + pos, n);
    if (r != 1 && r != 2) abort();
    pos += n;
  }
  return 0;
}
