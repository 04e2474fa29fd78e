// What the transport of both builds shares: construction and final release, and the
// connection's socket as the task's two threads use it. Each call on the socket is
// counted while it runs; closing shuts the socket down (which ends a blocked call),
// waits for the count to drop, and only then gives the descriptor back, so its number
// cannot go to the next connection while the other thread is still sending on it.
#pragma once
#include "tls/tls.h"

// Receives up to n bytes, again after an interrupted call; a failure leaves its code in
// err_recv (0 when the peer closed). The result of the last receive.
int64_t tls_sock_recv(n_tls_t& t, void* p, uint64_t n);
// Hands all n bytes to the socket: n, or the failed send's result (0 or less).
int64_t tls_sock_send(n_tls_t& t, const void* p, uint64_t n);
// Shuts the socket down and closes it once no call on it is running (abortively when
// the session's abortive flag is set).
void tls_close_socket(n_tls_t& t);
