// Peer bytes on the operator's terminal. Only text that cannot act on a terminal passes:
// printable ASCII, TAB, CR LF pairs and whole UTF-8 characters outside the C1 range.
// Every other byte (C0 and C1 controls, raw or UTF-8 encoded, DEL, a CR or LF on its own,
// bytes that are not UTF-8) is shown as \xNN.
#include "net/peer_text.h"
#include <stddef.h>
#include "platform/output.h"

namespace {

// Length of the whole UTF-8 character at p (n bytes left) that may be shown as it is, or
// 0: not UTF-8 (bad lead, missing or stray continuation, overlong form, surrogate, above
// U+10FFFF) or a C1 control (U+0080 to U+009F).
size_t printable_utf8(const unsigned char* p, uint64_t n) {
  unsigned char c = p[0];
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; k++) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp <= 0x9F) return 0;  // C1
  return len;
}

}  // namespace

void print_peer_text(const char* bytes, uint64_t n) {
  const unsigned char* b = (const unsigned char*)bytes;
  char out[4096];
  size_t o = 0;
  for (uint64_t i = 0; i < n;) {
    if (o + 8 >= sizeof out) {
      out_write(OUT_STDOUT, out, o);
      o = 0;
    }
    unsigned char c = b[i];
    size_t pass = 0;
    if (c == '\r' && i + 1 < n && b[i + 1] == '\n')
      pass = 2;  // a line end
    else if ((c >= 0x20 && c < 0x7F) || c == '\t')
      pass = 1;
    else if (c >= 0x80)
      pass = printable_utf8(b + i, n - i);
    if (pass) {
      for (size_t k = 0; k < pass; k++) out[o++] = (char)b[i + k];
      i += pass;
      continue;
    }
    static const char hex[] = "0123456789ABCDEF";
    out[o++] = '\\';
    out[o++] = 'x';
    out[o++] = hex[c >> 4];
    out[o++] = hex[c & 15];
    i++;
  }
  if (o) out_write(OUT_STDOUT, out, o);
}
