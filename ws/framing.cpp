// Message framing: received frames are decoded and unmasked where they lie, outgoing
// messages are framed in the send buffer with the payload at a fixed offset.
#include <string.h>

#include "platform/output.h"
#include "ws/ws.h"

namespace {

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
  assembled = 0;
  recv_room = 0;
  pong_length = 0;
  pong_due = false;
  close_due = 0;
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

namespace {

enum : uint16_t { CLOSE_NORMAL = 1000, CLOSE_TOO_BIG = 1009 };
enum : uint8_t { OP_CONTINUATION = 0, OP_TEXT = 1, OP_BINARY = 2, OP_PING = 9, OP_PONG = 10 };

// One frame of the current protocol as far as its bytes are there.
struct frame_t {
  uint8_t opcode;
  bool fin;
  bool complete;      // header and payload are all there
  uint64_t header;    // bytes before the payload (when the header is there)
  uint64_t length;    // payload bytes (when the header is there)
  const uint8_t* key; // masking key, or null
  bool header_read;
};

frame_t read_frame(const uint8_t* at, uint64_t avail) {
  frame_t f = {};
  f.opcode = at[0] & 0x0F;
  f.fin = (at[0] & 0x80) != 0;
  f.header_read = frame_header(at, avail, &f.header, &f.length, &f.key);
  // header <= avail, so the comparison cannot wrap whatever the length says.
  f.complete = f.header_read && avail - f.header >= f.length;
  return f;
}

bool is_control(uint8_t opcode) { return (opcode & 0x08) != 0; }

// A ping or pong as the protocol allows them: final, at most 125 bytes.
bool ping_or_pong(const frame_t& f) {
  return (f.opcode == OP_PING || f.opcode == OP_PONG) && f.fin && (!f.header_read || f.length <= 125);
}

}  // namespace

int64_t ws_t::decode(uint8_t* p, uint64_t n, uint8_t** msg) {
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
  if (n == 0) {
    version = 0;
    close_due = CLOSE_NORMAL;
    return WS_DECRYPT_CLOSED;
  }
  // Gathered bytes exist only while a fragmented message is in progress; clearing the
  // flag for a new connection drops them.
  if (!fragmented) assembled = 0;
  if (assembled > n) return WS_DECRYPT_PROTOCOL_ERROR;  // not the bytes this decoder asked to keep

  uint8_t* const end = p + n;
  // The fragments gathered so far lie at the front; the frames start behind them.
  uint8_t* at = p + assembled;
  uint8_t* message = nullptr;
  uint64_t length = 0;
  while (!message) {
    if (at == end) {
      // Everything is used; only a message being gathered is kept.
      need_more = true;
      return (int64_t)assembled;
    }
    if (at[0] == 0x88) {
      version = 0;
      close_due = CLOSE_NORMAL;
      return WS_DECRYPT_CLOSED;
    }
    if (at[0] & 0x70) return WS_DECRYPT_PROTOCOL_ERROR;
    const frame_t f = read_frame(at, (uint64_t)(end - at));
    if (is_control(f.opcode)) {
      if (f.opcode != OP_PING && f.opcode != OP_PONG) return WS_DECRYPT_NOT_A_MESSAGE;  // reserved, or a close without FIN
      if (!ping_or_pong(f)) return WS_DECRYPT_PROTOCOL_ERROR;
    } else {
      if (f.opcode > OP_BINARY) return WS_DECRYPT_NOT_A_MESSAGE;
      // A continuation belongs to a fragmented message, and a new message may not start
      // inside one.
      if ((f.opcode == OP_CONTINUATION) != fragmented) return WS_DECRYPT_STRAY_CONTINUATION;
    }
    if (f.header_read && recv_room) {
      // Where the frame will lie once the caller keeps it: right behind the gathered bytes.
      const uint64_t used = assembled + f.header;
      if (used > recv_room || f.length > recv_room - used) {
        version = 0;
        close_due = CLOSE_TOO_BIG;
        return WS_DECRYPT_CLOSED;
      }
    }
    if (!f.complete) {
      // Keep the gathered bytes and this frame, and nothing already answered in between.
      uint8_t* keep = p + assembled;
      const uint64_t rest = (uint64_t)(end - at);
      if (keep != at) memmove(keep, at, rest);
      const uint64_t kept = assembled + rest;
      if (recv_room && kept >= recv_room) {
        // The buffer is full and the frame still incomplete: it can never be read.
        version = 0;
        close_due = CLOSE_TOO_BIG;
        return WS_DECRYPT_CLOSED;
      }
      need_more = true;
      return (int64_t)kept;
    }
    uint8_t* payload = at + f.header;
    if (f.key) unmask(payload, f.length, f.key);
    at = payload + f.length;
    if (is_control(f.opcode)) {
      if (f.opcode == OP_PING) {
        memcpy(pong, payload, f.length);
        pong_length = (uint8_t)f.length;
        pong_due = true;  // the last ping of a batch is the one answered
      }
      continue;
    }
    if (!f.fin || fragmented) {
      // A fragment: its payload joins the ones before it at the front.
      memmove(p + assembled, payload, f.length);
      assembled += f.length;
      fragmented = !f.fin;
      if (fragmented) continue;
      message = p;
      length = assembled;
      assembled = 0;
    } else {
      message = payload;
      length = f.length;
    }
  }
  if (length == 0) return WS_DECRYPT_NOT_A_MESSAGE;

  // Answer the pings and pongs that directly follow; the rest waits for the next call.
  while (at < end && !(at[0] & 0x70)) {
    const frame_t f = read_frame(at, (uint64_t)(end - at));
    if (!f.complete || !ping_or_pong(f)) break;
    uint8_t* payload = at + f.header;
    if (f.key) unmask(payload, f.length, f.key);
    if (f.opcode == OP_PING) {
      memcpy(pong, payload, f.length);
      pong_length = (uint8_t)f.length;
      pong_due = true;
    }
    at = payload + f.length;
  }
  // The message ends where the next frame begins, so that the caller finds it there.
  if (message + length != at) {
    memmove(at - length, message, length);
    message = at - length;
  }
  if (at < end) {
    more_follows = true;
    carry = *at;
  }
  *at = 0x00;
  *msg = message;
  return (int64_t)length;
}

int64_t ws_t::send_control(const uint8_t* frame, uint64_t n) {
  if (send_lock.valid) (void)send_lock.wait();
  int64_t result = tls.send(frame, n);
  send_lock.signal();
  return result;
}

int64_t ws_t::decrypt(uint8_t* p, uint64_t n, uint8_t** msg) {
  int64_t result = decode(p, n, msg);
  if (pong_due) {
    uint8_t frame[2 + sizeof pong];
    frame[0] = 0x80 | OP_PONG;
    frame[1] = pong_length;
    memcpy(frame + 2, pong, pong_length);
    pong_due = false;
    (void)send_control(frame, 2u + pong_length);
  }
  if (close_due) {
    const uint8_t frame[4] = {0x88, 0x02, (uint8_t)(close_due >> 8), (uint8_t)close_due};
    close_due = 0;
    (void)send_control(frame, sizeof frame);
  }
  return result;
}

namespace {

// Frames m in the send buffer and sends it; the caller holds the send lock. The
// transport's result, or -1.
int64_t frame_and_send(ws_t& ws, const uint8_t* m, uint64_t n) {
  if (ws.print_msg && m) out_printf("%.*s", trace_length(n), (const char*)m);
  uint8_t* const send_buf = ws.send_buf.load(std::memory_order_relaxed);
  const uint64_t send_size = ws.send_size.load(std::memory_order_relaxed);
  int64_t result = -1;
  const uint32_t v = ws.version;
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
        const uint8_t first = (uint8_t)(0x80 | ws.utf8_check(payload, n));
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
      result = ws.tls.send(frame, frame_length);
    }
  }
  return result;
}

}  // namespace

int64_t ws_t::send_msg(const uint8_t* m, uint64_t n) { return send_owed(nullptr, true, m, n); }

int64_t ws_t::send_owed(std::atomic<bool>* owed, bool always, const uint8_t* m, uint64_t n) {
  if (always && !is_connected) {
    if (print_msg) out_printf("*** send_msg() NOT CONNECTED\n%.*s\n", m ? trace_length(n) : 0, m ? (const char*)m : "");
    return -1;
  }
  if (send_lock.valid) (void)send_lock.wait();
  // The flag is taken under the lock and the message sent before the lock is given back,
  // so a caller that finds the flag already taken returns only after that send.
  const bool was_owed = owed && owed->exchange(false);
  int64_t result = 0;
  if (always || was_owed) result = is_connected ? frame_and_send(*this, m, n) : -1;
  send_lock.signal();
  return result;
}

