// Peer bytes on the operator's terminal, with control bytes escaped.
#include "net/peer_text.h"
#include <stddef.h>
#include "platform/output.h"

void print_peer_text(const char* bytes, uint64_t n) {
  char out[4096];
  size_t o = 0;
  for (uint64_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)bytes[i];
    if (o + 4 >= sizeof out) {
      out_write(OUT_STDOUT, out, o);
      o = 0;
    }
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = hex[c >> 4];
      out[o++] = hex[c & 15];
    } else {
      out[o++] = (char)c;
    }
  }
  if (o) out_write(OUT_STDOUT, out, o);
}
