#include "app/autostart.h"
#include "app/report.h"
#include "platform/autostart.h"
#include "platform/output.h"

int autostart_run(const options_t* o, int argc, char** argv) {
  int32_t rc;
  if (o->autostart == OPTIONS_AUTOSTART_INSTALL) {
    static wchar_t command[8192];
    rc = os_autostart_install(argc, argv, o->autostart_arg, command, sizeof command / sizeof command[0]);
    if (rc == 0) {
      out_wprintf(L":: starts at log-on (%ls, value swipehost):\n  %ls\n", os_autostart_place, command);
      return 0;
    }
  } else {
    bool was_there = false;
    rc = os_autostart_remove(&was_there);
    if (rc == 0) {
      out_wprintf(was_there ? L":: no longer starts at log-on (%ls)\n"
                            : L":: was not set to start at log-on (%ls)\n",
                  os_autostart_place);
      return 0;
    }
  }
  if (rc == OS_AUTOSTART_UNSUPPORTED) {
    out_wprintf(L"!! --install-autostart and --remove-autostart are for Windows; here the program starts "
                L"with the desktop through %ls\n",
                os_autostart_place);
    return 2;
  }
  report_error((uint32_t)rc, o->autostart == OPTIONS_AUTOSTART_INSTALL ? L"os_autostart_install()"
                                                                         : L"os_autostart_remove()");
  return 1;
}
