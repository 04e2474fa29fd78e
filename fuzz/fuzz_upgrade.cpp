// Upgrade requests of both forms; the response must fit its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "ws/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ws_t* ws = nullptr;
  if (!ws) {
    ws = (ws_t*)calloc(1, sizeof(ws_t));
    ws->construct();
  }
  char* req = (char*)malloc(size + 1);
  memcpy(req, data, size);
  req[size] = 0;
  char* header = (char*)calloc(1, 2048);
  int64_t n = ws->upgrade(req, (int64_t)size, header);
  if (n > 2048) abort();
  memset(header, 0, 2048);
  n = ws->upgrade_76(req, (int64_t)size, header);
  if (n > 2048) abort();
  free(header);
  free(req);
  return 0;
}
