// Chooses text (1) or binary (2) for outgoing messages with a UTF-8 check whose state
// (msg_type, pending, fresh) carries from one message to the next. Its reading of lead
// bytes is its own: 0xC0, 0xE0, 0xF0 and 0xD8-0xDF count as invalid, 0xC1 and 0xF5-0xF7
// as valid; continuation bytes before any lead byte give binary for that message only.
#include "ws/ws.h"

int32_t ws_t::utf8_check(const uint8_t* b, uint64_t n) {
  if (forced_type != 0) {
    msg_type = forced_type;
    return msg_type;
  }
  if (msg_type != 1) return msg_type;

  if ((n == 1 && b[0] == 0xFF) || (n == 2 && b[0] == 0x00 && b[1] == 0xFF)) {
    if (fresh == 0 && pending != 0) msg_type = 2;
    pending = 0;
    fresh = 0;
    return 2;
  }

  int32_t result = 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      if (fresh == 0 && pending != 0) {
        msg_type = 2;
        return 2;
      }
      pending = 0;
      fresh = 0;
      continue;
    }
    if (c >= 0xF8) {
      const int32_t was_fresh = fresh;
      pending = 0;
      fresh = 0;
      if (was_fresh == 0) {
        msg_type = 2;
        return 2;
      }
      result = 2;
      continue;
    }
    const bool may_lead = fresh != 0 || pending == 0;
    if (c >= 0xF0) {
      pending = (c & 0x07) && may_lead ? 3 : -1;
      fresh = 0;
    } else if (c >= 0xE0) {
      pending = (c & 0x0F) && may_lead ? 2 : -1;
      fresh = 0;
    } else if (c >= 0xC0) {
      pending = (c & 0x1F) && may_lead ? 1 : -1;
      fresh = 0;
      if ((c & 0x18) == 0x18) pending = -1;
    } else {
      if (fresh != 0) result = 2;
      pending -= 1;
      if (pending == 0) fresh = 0;
    }
    if (pending < 0) {
      msg_type = 2;
      return 2;
    }
  }
  return result;
}
