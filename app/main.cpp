#include <stdlib.h>
#include <string.h>
#include "app/announce.h"
#include "app/autostart.h"
#include "app/console.h"
#include "app/options.h"
#include "app/report.h"
#include "app/settings_file.h"
#include "app/version_probe.h"
#include "input/input_ops.h"
#include "net/engine.h"
#include "net/http_page.h"
#include "net/pairing.h"
#include "platform/export.h"
#include "platform/thread.h"

namespace {

void close_event_p() { event_p.close(); }
void destroy_thread_p() { thread_p.destroy(); }

// Runs before main, in this order: the auxiliary thread's event and record (their exit
// handlers run last), the console, the version flags.
struct static_start {
  static_start() {
    atexit(close_event_p);
    atexit(destroy_thread_p);
    console_setup();
    version_probe_init();
  }
} start;

}  // namespace

static int run_main(int argc, char** argv) {
  options_t options;
  int rc = parse_options(argc, argv, &options);
  if (rc == OPTIONS_EXIT_OK) return 0;
  if (rc == OPTIONS_BAD) return 2;
  if (options.autostart != OPTIONS_AUTOSTART_NONE) return autostart_run(&options, argc, argv);
  settings_file_load(&options, argc, argv);
  config_overrides = options.config;
  int32_t pairing_rc = page_pairing.setup(options.secret, options.origins, options.origin_count);
  if (pairing_rc != 0) {
    report_error((uint32_t)pairing_rc, L"page_pairing.setup(secret, origins, origin_count)");
    return 1;
  }
  page_announce_hook = announce_page;

  os_raise_priority();
  os_raise_open_file_limit();
  console_attach();
  if (input_choose(options.input) != 0) return 2;

  N_SOCKET engine;
  memset((void*)&engine, 0, sizeof engine);
  int32_t config_rc = engine.construct(options.cert_file);
  if (engine.constructed) {
    // A listener that cannot start (the port taken, no right to it) is a failure.
    int32_t rc = engine.listener_start(&console.exit_event);
    exit(rc == 0 ? 0 : 1);
  }
  engine.destroy();
  return config_rc == CONFIG_CERT_UNUSABLE ? 2 : 0;
}

int main(int argc, char** argv) { return run_main(argc, argv); }

// The second entry point runs the program without arguments.
extern "C" SH_EXPORT int rundll() { return run_main(0, nullptr); }
