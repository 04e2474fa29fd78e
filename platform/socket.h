// Stream sockets (BSD sockets / Windows Sockets) behind one set of names.
// Error codes are the platform's own; compare them with the SOCK_E* names, which
// socket_errors.h (one per platform) defines, and take them as sock_error_class says.
#pragma once
#include "platform/types.h"
#include "socket_errors.h"

typedef intptr_t socket_t;
#define SOCKET_INVALID ((socket_t)-1)

// IPv4 socket address: family, port and address in network byte order, eight zero bytes.
struct sock_addr4_t {
  uint16_t family;
  uint16_t port_be;
  uint32_t addr_be;
  uint8_t zero[8];
};
enum : uint16_t { SOCK_AF_INET = 2 };

// Socket options, by their portable names; the platform maps each to its own level and
// number. An option the platform lacks fails like a failed setsockopt.
enum sock_opt_t {
  SOCK_OPT_RCVBUF,
  SOCK_OPT_SNDBUF,
  SOCK_OPT_REUSEADDR,
  SOCK_OPT_KEEPALIVE,
  SOCK_OPT_TCP_NODELAY,
  SOCK_OPT_TCP_FASTOPEN,
  SOCK_OPT_TCP_KEEPIDLE,
  SOCK_OPT_TCP_KEEPINTVL,
  SOCK_OPT_TCP_KEEPCNT,
  SOCK_OPT_RCVTIMEO_MS,  // receive time limit in milliseconds, 0 for none
  SOCK_OPT_SNDTIMEO_MS,  // send time limit in milliseconds, 0 for none
  // How long sent data may stay unacknowledged before the connection is dropped, in
  // milliseconds (the platform may round it up to whole seconds); 0 for the system's.
  SOCK_OPT_TCP_USER_TIMEOUT_MS,
};

enum { SOCK_SHUT_BOTH = 2 };
enum { SOCK_RECV_PEEK = 1 };

// Windows Sockets start-up; version 0x0202 asked, granted version in *granted.
int sock_startup(uint16_t version, uint16_t* granted);
void sock_cleanup();

socket_t sock_create(int family, int type, int protocol);  // SOCKET_INVALID on failure
int sock_setopt(socket_t so, sock_opt_t opt, int value);    // 0, or -1
int sock_linger_abortive(socket_t so);                      // linger on, time 0
int sock_bind(socket_t so, const sock_addr4_t* addr);       // 0, or -1
int sock_listen(socket_t so, int backlog);
socket_t sock_accept(socket_t so, sock_addr4_t* addr, int32_t* addr_size);
int sock_connect(socket_t so, const sock_addr4_t* addr);
int64_t sock_recv(socket_t so, void* buf, uint64_t n, int flags);  // bytes, 0 closed, -1 error
int64_t sock_send(socket_t so, const void* buf, uint64_t n);       // bytes, or -1
int sock_shutdown(socket_t so, int how);
int sock_close(socket_t so);
int sock_local_port(socket_t so);  // bound port in host order, or -1

int sock_last_error();
void sock_set_last_error(int code);

// Dotted-decimal IPv4 text to an address in network byte order; false when not one.
bool sock_inet_pton4(const char* text, uint32_t* addr_be);
// Host order conversions.
uint16_t sock_htons(uint16_t v);
uint16_t sock_ntohs(uint16_t v);

// How a failed socket call is to be taken. This is the one place that names which
// errors are normal for a network peer; callers decide by the class alone.
enum sock_error_class_t {
  SOCK_ERROR_NONE,         // 0: no error
  SOCK_ERROR_INTERRUPTED,  // the call was interrupted (on Windows also: its socket was closed)
  SOCK_ERROR_TIMED_OUT,    // a time limit ran out, or the call would have blocked
  SOCK_ERROR_PEER,         // the peer or its one connection failed: reset, aborted, refused,
                           // unreachable; what a server meets every day
  SOCK_ERROR_CLOSED,       // this socket was shut down, closed or is not one
  SOCK_ERROR_RESOURCES,    // descriptors or memory ran out for now
  SOCK_ERROR_OTHER,
};
sock_error_class_t sock_error_class(int code);
// The peer is gone, or the connection's socket was closed or interrupted under the
// call: the end of a connection, nothing to report.
bool sock_error_is_disconnect(int code);
