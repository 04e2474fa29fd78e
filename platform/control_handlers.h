// The program's console control handlers as both platforms keep them: run last added
// first until one takes the event, as the system runs its own list.
#pragma once
#include "platform/console.h"

// Adds fn, or removes its latest entry; returns how many handlers are left.
int control_handlers_change(console_control_fn fn, bool add);
// Runs the handlers on a copy of the list; true when one took the event.
bool control_handlers_run(uint32_t type);
