// What the console layer sets on its terminal while it reads single keys.
#pragma once
#include <termios.h>

inline bool single_key_modes(const termios& t) {
  return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && (t.c_lflag & ISIG) && t.c_cc[VMIN] == 1;
}
