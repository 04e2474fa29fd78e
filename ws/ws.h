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
  WS_DECRYPT_NOT_A_MESSAGE = 0,        // an empty message or an unsupported opcode
  WS_DECRYPT_PROTOCOL_ERROR = -1,      // reserved bits set, a bad control frame, or an older-draft
                                       // frame without its 0x00
  WS_DECRYPT_STRAY_CONTINUATION = -2,  // a data frame out of fragment order
  WS_DECRYPT_CLOSED = -8,              // a close frame, no bytes, a message too large, or no upgrade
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
  bool fragmented;          // a fragmented message is being gathered: a continuation is acceptable
  uint64_t assembled;       // bytes of that message gathered at the front of the kept bytes
  uint64_t recv_room;       // most bytes the caller holds from a frame start; 0: no limit
  // Replies decode leaves owed to the peer (decrypt sends them): the payload of the last
  // ping answered, and the status of a close reply.
  uint8_t pong[125];
  uint8_t pong_length;
  bool pong_due;
  uint16_t close_due;       // 0: none
  int32_t forced_type;      // nonzero: utf8_check returns it
  int32_t msg_type;         // 1 text, 2 binary (sticky)
  int32_t pending;          // continuation bytes the text check expects; -1 invalid
  int32_t fresh;            // 1 until the text check sees a lead or single byte
  std::atomic<uint32_t> version;  // 0 none, 8 draft 76 (any value below 13), 13 current
  // Set for every connection (always to the same task buffer) while the writer of the one
  // before may still be reading them.
  std::atomic<uint64_t> send_size;
  std::atomic<uint8_t*> send_buf;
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

  // Decodes the frames at p (n bytes available) in place, without any socket I/O.
  // Above 0: a whole message at *msg, zero-terminated; the fragments of one message are
  // joined first. When more_follows is set the next frame begins at *msg plus the result.
  // need_more set: the result counts the bytes to keep from p (answered control frames
  // and joined fragments are dropped from them, so it may be less than n, even 0); call
  // again with them at the same start (they may be moved) and more bytes behind them.
  // 0 or less: not a message, the connection ends (ws_decrypt_result_t: 0 empty message or
  // unsupported opcode, -1 protocol error, -2 data frame out of fragment order, -8 closed: a close
  // frame, nothing available, or a message larger than recv_room; a close reply is due).
  // Pings leave a pong due; pongs are ignored. Control frames that directly follow a
  // message are answered before it is returned, so that a batch ending in them is used up.
  // The byte after a returned message is overwritten, so it must be writable even when
  // it lies at p[n].
  int64_t decode(uint8_t* p, uint64_t n, uint8_t** msg);
  // decode, then sends the replies it left due.
  int64_t decrypt(uint8_t* p, uint64_t n, uint8_t** msg);
  // Sends a control frame built by the reader, serialised with send_msg.
  int64_t send_control(const uint8_t* frame, uint64_t n);
  // Frames m in send_buf and sends it: the transport's send result, or -1.
  int64_t send_msg(const uint8_t* m, uint64_t n);
  // send_msg for a message that is owed: sends m when `always` is set or when *owed was
  // set, and clears *owed while holding the send lock, so that once any caller has
  // returned, a message whose flag it found taken has been sent. 0 when nothing was owed.
  int64_t send_owed(std::atomic<bool>* owed, bool always, const uint8_t* m, uint64_t n);
  // Opcode for an outgoing message: 1 text, 2 binary. Keeps its state across calls.
  int32_t utf8_check(const uint8_t* b, uint64_t n);
  void reset();
};
