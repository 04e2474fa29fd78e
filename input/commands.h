// The command language of the phone page: "down L", "up R", "touchmove dx,dy",
// "scroll dx,dy", "zoom n", "key ctrl+c", "keydown alt", "keyup alt", "text h%C3%A9",
// separated by ", ", ",LF" or LF.
//
// Keyboard words take the rest of their command as the argument. Key names are those of
// input/keys.h, without regard to case; an unknown name does nothing. "key" presses the
// keys joined by '+' in order and releases them in reverse order; "keydown" holds one key
// across messages until "keyup" or the connection's end. "text" types percent-encoded
// UTF-8: a line feed is Enter, a tab is Tab, other control characters, malformed escapes
// and invalid UTF-8 are skipped. One message types at most TEXT_MAX_PER_MESSAGE
// characters; the rest of its text is dropped.
#pragma once
#include <stdint.h>
#include "input/input_state.h"

enum : uint32_t { TEXT_MAX_PER_MESSAGE = 1000 };

// Cursor motion as an absolute move (true) or by placing the cursor (false).
// Process-wide; written by the configuration before any connection.
extern bool use_mickeys;

// Executes the commands of one message. msg holds len bytes followed by a NUL and is
// altered in place. *print is the task's print switch; print_once turns it off after
// the first message. Returns 0 when the parse ended at the message end, at a NUL or at
// an incomplete argument, -1 when a command word had no space after it.
int32_t run_commands(input_state_t* st, bool* print, bool print_once, char* msg, int64_t len);

// Decimal number: optional white space, optional sign, digits; no digits give 0 and
// values beyond 32 bits are held at the nearest limit.
int32_t read_number(const char* p);
