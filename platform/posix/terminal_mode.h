// The terminal modes the console changes while it reads single keys.
#pragma once

// Switches the terminal on fd to key-at-a-time input without echo (Ctrl+C and the
// other signal keys keep working) and keeps the previous modes for
// os_console_restore_terminal, which a fatal signal also runs. 0, or the error code.
int terminal_enter_key_mode(int fd);
