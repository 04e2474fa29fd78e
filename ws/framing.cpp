// Message framing: received frames are decoded and unmasked where they lie, outgoing
// messages are framed in the send buffer with the payload at a fixed offset.
#include <string.h>

#include "platform/output.h"
#include "ws/ws.h"

namespace {

// FIN + close, length 2, status 1000.
const uint8_t close_reply[4] = {0x88, 0x02, 0x03, 0xE8};

// Payload offset in the send buffer: room for the longest server header in front.
const uint64_t payload_offset = 10;
const uint64_t payload_offset_76 = 1;

uint64_t load_be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Reads the length form and the masking key of the frame at p. False when the n bytes
// end inside the header; otherwise *header (at most n) counts the bytes before the payload.
bool frame_header(const uint8_t* p, uint64_t n, uint64_t* header, uint64_t* length, const uint8_t** key) {
  if (n < 2) return false;
  uint64_t h = 2;
  uint64_t len = p[1] & 0x7F;
  if (len == 126) {
    if (n < 4) return false;
    len = load_be(p + 2, 2);
    h = 4;
  } else if (len == 127) {
    if (n < 10) return false;
    len = load_be(p + 2, 8);
    h = 10;
  }
  *key = nullptr;
  if (p[1] & 0x80) {
    if (n - h < 4) return false;
    *key = p + h;
    h += 4;
  }
  *header = h;
  *length = len;
  return true;
}

void unmask(uint8_t* p, uint64_t n, const uint8_t key[4]) {
  uint8_t k[4] = {key[0], key[1], key[2], key[3]};
  for (uint64_t j = 0; j < n; ++j) p[j] ^= k[j & 3];
}

// The message of n bytes at m, for the optional trace lines (not zero-terminated).
int trace_length(uint64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n; }

}  // namespace

void ws_t::construct() {
  tls.construct();
  crypt = N_CRYPT{};
  crypt.reset();
  carry = 0;
  send_lock.create(false, true);
  print_handshake = true;
  print_msg = false;
  is_connected = false;
  need_more = false;
  more_follows = false;
  fragmented = false;
  forced_type = 0;
  msg_type = 1;
  pending = 3;
  fresh = 1;
  version = 0;
  send_size = 0;
  send_buf = nullptr;
}

void ws_t::open_for_messages() {
  need_more = false;
  more_follows = false;
  fragmented = false;
  msg_type = 1;
  pending = 3;
  fresh = 1;
  is_connected = true;
}

void ws_t::reset() {
  is_connected = false;
  send_lock.close();
  tls.reset();
  crypt.reset();
}

int64_t ws_t::decrypt(uint8_t* p, uint64_t n, uint8_t** msg) {
  *msg = nullptr;
  if (version == 0) return WS_DECRYPT_CLOSED;
  need_more = false;

  if (version < 13) {
    // draft 76: 0x00, text, 0xFF
    more_follows = false;
    if (n == 0) {
      version = 0;
      return WS_DECRYPT_CLOSED;
    }
    if (p[0] != 0x00) return WS_DECRYPT_PROTOCOL_ERROR;
    if (n < 2) {
      // Only the opening byte has arrived: the rest of the message is still on its way.
      need_more = true;
      return (int64_t)n;
    }
    uint64_t i = 1;
    while (i < n && p[i] != 0xFF) ++i;
    if (i < n) p[i] = 0x00;
    if (i == 1) {
      version = 0;
      return WS_DECRYPT_CLOSED;
    }
    if (i == n) {
      need_more = true;
      return (int64_t)n;
    }
    if (i < n - 1) more_follows = true;
    *msg = p + 1;
    return (int64_t)i;
  }

  // The previous message's terminator stands on this frame's first byte.
  if (more_follows && n > 0) p[0] = carry;
  more_follows = false;

  if (n == 0 || p[0] == 0x88) {
    version = 0;
    tls.send(close_reply, sizeof close_reply);
    return WS_DECRYPT_CLOSED;
  }
  if (p[0] & 0x70) return WS_DECRYPT_PROTOCOL_ERROR;
  const uint8_t opcode = p[0] & 0x0F;
  const bool fin = (p[0] & 0x80) != 0;
  if (opcode > 2) return WS_DECRYPT_NOT_A_MESSAGE;
  if (opcode != 0 && fin)
    fragmented = false;
  else if (opcode == 0 && !fragmented)
    return WS_DECRYPT_STRAY_CONTINUATION;
  else if (!fin)
    fragmented = true;

  uint64_t header = 0;
  uint64_t length = 0;
  const uint8_t* key = nullptr;
  if (!frame_header(p, n, &header, &length, &key) || n - header < length) {
    // Incomplete; header <= n, so the comparison cannot wrap whatever the length says.
    need_more = true;
    return (int64_t)n;
  }
  if (key) unmask(p + header, length, key);
  if (n - header > length) {
    more_follows = true;
    carry = p[header + length];
  }
  p[header + length] = 0x00;
  *msg = p + header;
  return (int64_t)length;
}

int64_t ws_t::send_msg(const uint8_t* m, uint64_t n) {
  if (!is_connected) {
    if (print_msg) out_printf("*** send_msg() NOT CONNECTED\n%.*s\n", m ? trace_length(n) : 0, m ? (const char*)m : "");
    return -1;
  }
  if (print_msg && m) out_printf("%.*s", trace_length(n), (const char*)m);

  if (send_lock.valid) (void)send_lock.wait();
  int64_t result = -1;
  const uint32_t v = version;
  if (send_buf && m && v != 0) {
    const bool rfc = v >= 13;
    // A message already placed at offset 10 to 16 of the send buffer stays there.
    const uintptr_t at = (uintptr_t)m - (uintptr_t)send_buf;
    const bool in_place = (uintptr_t)m >= (uintptr_t)send_buf && at >= 10 && at <= 16 && at < send_size;
    const uint64_t pos = in_place ? (uint64_t)at : rfc ? payload_offset : payload_offset_76;
    const uint64_t tail = rfc ? 0 : 1;  // draft 76 ends the frame with 0xFF
    if (pos <= send_size && n <= send_size - pos && tail <= send_size - pos - n) {
      uint8_t* payload = send_buf + pos;
      if (!in_place) memmove(payload, m, n);
      uint8_t* frame;
      uint64_t frame_length;
      if (rfc) {
        // Lengths above 125 take the 16-bit or 64-bit form; pos >= 10 leaves room.
        const uint8_t first = (uint8_t)(0x80 | utf8_check(payload, n));
        uint64_t header = n < 126 ? 2 : n <= 0xFFFF ? 4 : 10;
        frame = payload - header;
        frame[0] = first;
        if (header == 2) {
          frame[1] = (uint8_t)n;
        } else if (header == 4) {
          frame[1] = 126;
          frame[2] = (uint8_t)(n >> 8);
          frame[3] = (uint8_t)n;
        } else {
          frame[1] = 127;
          for (int i = 0; i < 8; ++i) frame[2 + i] = (uint8_t)(n >> (56 - 8 * i));
        }
        frame_length = header + n;
      } else {
        frame = payload - 1;
        frame[0] = 0x00;
        payload[n] = 0xFF;
        frame_length = n + 2;
      }
      result = tls.send(frame, frame_length);
    }
  }
  send_lock.signal();
  return result;
}
