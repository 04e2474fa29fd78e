// --install-autostart and --remove-autostart: the log-on start with the current flags.
#pragma once
#include "app/options.h"

// Does what o->autostart asks and says so: the process's exit code (0, 1 on failure,
// 2 where the system starts the program another way).
int autostart_run(const options_t* o, int argc, char** argv);
