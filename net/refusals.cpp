// The table of refused pairings, shared by all reader threads under one lock.
#include "net/refusals.h"
#include <mutex>
#include <string.h>
#include "platform/output.h"

namespace {

// Remembers refused upgrades per IPv4 address in a fixed table, to decide when an address must
// wait and when a line is printed. Checked refusals add strikes, which set the blocked_until_ms
// that refusals_backed_off tests; unchecked ones only refresh last_ms and the line count. Callers
// must pass non-zero times from one clock that does not run backwards, since 0 marks a free entry.
struct entry_t {
  uint32_t addr_be;
  uint32_t strikes;         // checked refusals
  uint32_t unreported;      // refusals counted since the last printed line
  uint64_t last_ms;         // the last refusal, 0 for a free entry
  uint64_t blocked_until_ms;
  uint64_t reported_ms;     // the last printed line
};

std::mutex table_lock;
entry_t table[REFUSALS_TABLE];

const uint64_t forget_after_ms = 10 * 60 * 1000;  // an address quiet this long starts afresh

// The caller must hold table_lock for as long as it uses the result. Free entries have last_ms 0,
// so they are taken before any used one.
entry_t* find(uint32_t addr_be, uint64_t now, bool make) {
  entry_t* oldest = &table[0];
  for (entry_t& e : table) {
    if (e.last_ms != 0 && e.addr_be == addr_be) {
      if (now - e.last_ms < forget_after_ms) return &e;
      memset(&e, 0, sizeof e);
      oldest = &e;
      break;
    }
    if (e.last_ms < oldest->last_ms) oldest = &e;
  }
  if (!make) return nullptr;
  memset(oldest, 0, sizeof *oldest);
  oldest->addr_be = addr_be;
  return oldest;
}

}  // namespace

uint64_t refusals_backoff_ms(uint32_t n) {
  if (n <= REFUSALS_FREE) return 0;
  // The 11th refusal gives 250 ms and the 18th 32000 ms; from the 19th on it is a minute, which
  // also bounds the shift.
  uint32_t doublings = n - REFUSALS_FREE - 1;
  return doublings >= 8 ? 60000 : 250ull << doublings;
}

bool refusals_backed_off(uint32_t addr_be, uint64_t now) {
  std::lock_guard<std::mutex> g(table_lock);
  entry_t* e = find(addr_be, now, false);
  return e && now < e->blocked_until_ms;
}

void refusals_record(uint32_t addr_be, uint64_t now, bool checked) {
  uint32_t more = 0;
  uint64_t backoff = 0;
  {
    std::lock_guard<std::mutex> g(table_lock);
    entry_t* e = find(addr_be, now, true);
    // Refreshed for unchecked refusals too, so steady retries keep the strikes from expiring
    // without lengthening the block.
    e->last_ms = now;
    if (checked) {
      e->strikes++;
      backoff = refusals_backoff_ms(e->strikes);
      if (backoff) e->blocked_until_ms = now + backoff;
    }
    if (e->reported_ms != 0 && now - e->reported_ms < REFUSALS_SUMMARY_MS) {
      e->unreported++;
      return;
    }
    // After a line at 1000 ms and three refusals by 4000 ms, one at 12000 ms prints "and 3 more".
    more = e->unreported;
    e->unreported = 0;
    e->reported_ms = now;
  }
  const uint8_t* a = (const uint8_t*)&addr_be;
  char also[48] = "";
  if (more) out_snprintf(also, sizeof also, ", and %u more since the last line", (unsigned)more);
  char wait[40] = "";
  if (backoff) out_snprintf(wait, sizeof wait, ", next check in %llu ms", (unsigned long long)backoff);
  out_printf("\tInvalid or unsupported WebSocket handshake from the client! (%u.%u.%u.%u not paired%s%s)\n", a[0],
             a[1], a[2], a[3], also, wait);
}

void refusals_forget(uint32_t addr_be) {
  std::lock_guard<std::mutex> g(table_lock);
  for (entry_t& e : table)
    if (e.last_ms != 0 && e.addr_be == addr_be) memset(&e, 0, sizeof e);
}
