// Bytes from a peer, printed for the operator.
#pragma once
#include <stdint.h>

// Prints bytes from a peer as text; control bytes other than CR, LF and TAB are escaped
// so that a client cannot drive the operator's terminal.
void print_peer_text(const char* bytes, uint64_t n);
