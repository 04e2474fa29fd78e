// Socket set-up shared by the listener and the client connector: the options every
// engine socket gets, the engine's IPv4 addresses and the closing of the listening socket.
#pragma once
#include <stdint.h>
#include "net/config.h"
#include "platform/socket.h"

// The listening socket's options; in client mode every task socket's.
void set_common_options(const config_t* c, socket_t so);
// Keep-alive options of every connection.
void set_connection_options(socket_t so);
// An IPv4 address from dotted-decimal text (empty: any address) and a port. Text that
// is not an address gives one that bind refuses.
void build_addr(sock_addr4_t* a, const char* text, uint16_t port);
// Takes the listening socket away from every task and shuts it down; safe from several
// threads at once, only the first one closes it.
void close_listener();
