// Bytes from a peer, printed for the operator.
#pragma once
#include <stdint.h>

// Prints bytes from a peer as text, every byte that could drive the operator's terminal
// (C0 and C1 controls raw or UTF-8 encoded, DEL, a CR or LF that is not a CR LF line
// end, bytes that are not UTF-8) escaped as \xNN.
void print_peer_text(const char* bytes, uint64_t n);
