// Refused pairings by peer address: a growing back-off that slows token guessing down,
// and one short line per refusal with repeats summarised. The table is small and fixed;
// when it is full the address seen longest ago gives way.
#pragma once
#include <stdint.h>

enum : uint32_t {
  REFUSALS_TABLE = 64,       // addresses remembered
  REFUSALS_FREE = 10,        // refusals of one address before its back-off begins
  REFUSALS_SUMMARY_MS = 10000,  // repeats within this time share one line
};

// Whether an upgrade from the address (network byte order) is to be refused now,
// without a look at its token, because the address is backing off.
bool refusals_backed_off(uint32_t addr_be, uint64_t now_ms);
// Records a refused upgrade from the address and prints its line, or counts it into
// the next line when one was printed for the address within REFUSALS_SUMMARY_MS.
// checked: the token was looked at (a refusal during the back-off was not), which
// lengthens the back-off.
void refusals_record(uint32_t addr_be, uint64_t now_ms, bool checked);
// An upgrade from the address was admitted: it starts afresh.
void refusals_forget(uint32_t addr_be);
// The back-off after n checked refusals, in ms: 0 up to REFUSALS_FREE, then 250 ms
// doubling up to a minute.
uint64_t refusals_backoff_ms(uint32_t n);
