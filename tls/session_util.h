// The pieces every transport operation shares: holds on the TLS object, the lock,
// socket calls with the transport's error rules, and the memory blocks of the buffers.
#pragma once
#include <stdint.h>
#include "tls/tls.h"

typedef struct buf_mem_st BUF_MEM;

// Takes a hold on s, the value the caller just read from `ssl`. False (err_tls -1)
// when the object is being released or is no longer the session's.
bool tls_take_hold(n_tls_t& t, SSL* s);
// Gives one hold back; the last holder shuts the object down and frees it.
void tls_give_back(n_tls_t& t);

void tls_lock(n_tls_t& t);
void tls_unlock(n_tls_t& t);


// Gives a buffer its block again after the block was changed directly, so that the
// buffer's read position matches the block.
void tls_reattach(BIO* b, BUF_MEM* block);

// Takes block (the write buffer's own) away from wb for a transmit and gives wb the
// session's spare, empty, without handing it over. False when no spare can be made.
bool tls_lend_spare(n_tls_t& t, BIO* wb);
// Gives wb its block back with whatever the spare gathered appended to it; false
// when that could not be appended (it is lost).
bool tls_take_block_back(n_tls_t& t, BIO* wb, BUF_MEM* block);
