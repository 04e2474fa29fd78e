// The connection transport: plain sockets directly, TLS through memory buffers
// so that the engine does all socket I/O itself.
#pragma once
#include <atomic>
#include <stdint.h>
#include <wchar.h>
#include "net/event.h"
#include "platform/socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct buf_mem_st BUF_MEM;

// Engine-wide TLS state, made once by the configuration.
extern SSL_CTX* ctx_server;
extern SSL_CTX* ctx_client;
extern std::atomic<bool> tls_ready;

// Sets the TLS library up for the whole process: 0, or -1 when it cannot be. It must come
// before any other use of the library (the first use fixes how the library ends with the
// process); create_contexts calls it. Calling it again does nothing.
int32_t tls_library_init();
// Creates the server context (listen) or the client context, printing the library's
// version line first.
void create_contexts(bool listen);
// Loads a PEM file's certificate chain and key into ctx_server: 0 when they load and
// match, -1 otherwise. Either name may be null (the previous name is kept).
// Once a pair is in use, a pair that does not load whole leaves it in place.
int32_t load_cer(const wchar_t* cer, const wchar_t* key);

// Why the PEM file (a UTF-8 name) cannot serve: -1 with a short reason in why ("cannot
// be opened (No such file or directory)", "holds no private key, ..."), or 0 when its
// certificate chain and key would load into ctx_server.
int32_t cert_file_problem(const char* name, char* why, size_t cap);

// The names load_cer last took, as NUL-terminated UTF-16, and their UTF-8 copies.
enum : uint32_t { TLS_NAME_UNITS = 65536 };
extern uint16_t tls_cer[TLS_NAME_UNITS];
extern uint16_t tls_key[TLS_NAME_UNITS];
extern char tls_cer_utf8[TLS_NAME_UNITS];
extern char tls_key_utf8[TLS_NAME_UNITS];

// NUL-terminated UTF-16 to UTF-8 into 65,536 bytes: bytes before the terminator, 0 on failure.
uint64_t to_utf8(char* dst, const uint16_t* src);

struct n_tls_t {
  std::atomic<SSL*> ssl;
  std::atomic<int32_t> refs;
  event_t lock;
  BIO* rbio;
  BIO* wbio;
  std::atomic<socket_t> so_log;  // the last socket, for log lines (read by both threads)
  std::atomic<socket_t> so;
  std::atomic<uint8_t> abortive;
  // Monotonic time (os_monotonic_ms) by which every receive and send must be done, or 0
  // for no limit: each call on the socket gets the time that is left.
  std::atomic<uint64_t> deadline_ms;
  // Codes of the last failure. Both task threads set them, and a new connection's open
  // clears them while the last connection's writer may still read them.
  std::atomic<int32_t> err_recv;
  std::atomic<int32_t> err_send;
  std::atomic<int32_t> err_tls;
  uint8_t* p_recv;
  uint64_t p_recv_size;

  // The TLS object that refs counts holds on. It outlives `ssl` after close until the
  // last hold is given back; the last holder frees it and clears this.
  std::atomic<SSL*> ssl_held;
  // The write buffer's block while a transmit has taken the buffer's own block away
  // (made on first use, freed with the TLS object): the library's output of that
  // time lands here instead of moving the bytes being sent.
  BUF_MEM* send_spare;
  // Calls on `so` running now (see tls/socket_use.h).
  std::atomic<int32_t> so_users;

  void construct();  // so and so_log -1, lock created signalled
  int32_t open();
  int32_t handshake();
  int64_t recv(void* p, uint64_t size);
  // Looks at up to n waiting bytes without taking them: bytes, 0 closed, -1 error (its
  // code in err_recv; again after an interrupted call).
  int64_t peek(void* p, uint64_t n);
  // Records written while another send's transmit runs are sent by that transmit.
  int64_t send(const void* p, uint64_t length);
  void close();
  void reset();
};
