// The per-connection WebSocket state: the opening handshake in both forms (current
// protocol and draft 76), decoding received frames in place, framing outgoing messages.
#pragma once
#include <atomic>
#include <stdint.h>
#include "crypt/base64.h"
#include "crypt/n_crypt.h"
#include "net/event.h"
#include "tls/tls.h"

// Response buffer the handshake writes into.
enum : int64_t { WS_HEADER_CAPACITY = 2048 };

// What decrypt returns for bytes that are not a message.
enum ws_decrypt_result_t : int64_t {
  WS_DECRYPT_NOT_A_MESSAGE = 0,         // a control frame other than close, or an empty message
  WS_DECRYPT_PROTOCOL_ERROR = -1,       // reserved bits set, or an older-draft frame without its 0x00
  WS_DECRYPT_STRAY_CONTINUATION = -2,   // a continuation frame with no fragmented message begun
  WS_DECRYPT_CLOSED = -8,               // a closing frame, no bytes, or no upgrade: the connection ends
};


struct ws_t {
  N_CRYPT crypt;
  uint8_t carry;            // byte that stood after the last returned payload
  event_t send_lock;        // auto-reset, signalled: held by send_msg
  bool print_handshake;
  bool print_msg;
  std::atomic<bool> is_connected;
  bool need_more;           // the bytes end inside a frame
  bool more_follows;        // another frame follows the one returned
  bool fragmented;          // a continuation frame is acceptable
  int32_t forced_type;      // nonzero: utf8_check returns it
  int32_t msg_type;         // 1 text, 2 binary (sticky)
  int32_t pending;          // continuation bytes the text check expects; -1 invalid
  int32_t fresh;            // 1 until the text check sees a lead or single byte
  std::atomic<uint32_t> version;  // 0 none, 8 draft 76 (any value below 13), 13 current
  uint64_t send_size;
  uint8_t* send_buf;
  n_tls_t tls;

  void construct();

  // req holds n bytes followed by a zero byte; c_header_server holds
  // WS_HEADER_CAPACITY zero bytes. Returns the response length to send, or 0 or less
  // when the request is not an upgrade that can be answered.
  int64_t upgrade(const char* req, int64_t n, char* c_header_server);
  int64_t upgrade_76(const char* req, int64_t n, char* c_header_server);
  // Opens the object for messages once the upgrade answer is sent: decoding starts
  // between frames, the outgoing-text check afresh, and send_msg may send.
  void open_for_messages();

  // Decodes the frame at p (n bytes available) in place. Above 0: a message at *msg,
  // zero-terminated. need_more set: incomplete, returns n. 0 or less: not a message,
  // one of ws_decrypt_result_t.
  // The byte after a complete frame's payload is overwritten, so it must be writable
  // even when it lies at p[n].
  int64_t decrypt(uint8_t* p, uint64_t n, uint8_t** msg);
  // Frames m in send_buf and sends it: the transport's send result, or -1.
  int64_t send_msg(const uint8_t* m, uint64_t n);
  // Opcode for an outgoing message: 1 text, 2 binary. Keeps its state across calls.
  int32_t utf8_check(const uint8_t* b, uint64_t n);
  void reset();
};
