// Built without libsystemd's sd-bus: there is no portal to talk to.
#include "input/backend_portal.h"
#include "input/stub_ops.h"

const input_ops_t input_ops_portal = INPUT_OPS_ABSENT("portal");

int input_portal_open(const char** why) {
  *why = "built without D-Bus support (libsystemd)";
  return -1;
}
