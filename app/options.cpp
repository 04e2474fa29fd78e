#include "app/options.h"
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include "app/usage.h"
#include "input/input_choose.h"
#include "net/pairing.h"
#include "platform/output.h"
#include "platform/socket.h"

#ifndef SWIPEHOST_VERSION
#define SWIPEHOST_VERSION "0.0.0"
#endif

static bool read_number(const char* s, unsigned long lo, unsigned long hi, unsigned long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  unsigned long v = strtoul(s, &end, 10);
  if (*end || s[0] == '-' || s[0] == '+' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The message of the last bad flag or value, for options_apply's caller.
static char bad_message[320];

static int bad(const char* what, const char* value) {
  if (value)
    out_snprintf(bad_message, sizeof bad_message, "%s: '%.200s'", what, value);
  else
    out_snprintf(bad_message, sizeof bad_message, "%s", what);
  return OPTIONS_BAD;
}

int parse_options(int argc, char** argv, options_t* o) {
  memset(o, 0, sizeof *o);
  const char* message = nullptr;
  int rc = options_apply(argc, argv, o, &message);
  if (rc == OPTIONS_BAD) {
    out_printf("swipehost: %s\n\n", message);
    print_usage();
  }
  return rc;
}

int options_apply(int argc, char** argv, options_t* o, const char** message) {
  *message = bad_message;
  config_overrides_t* c = &o->config;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long n;
    bool takes_value = true;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      print_usage();
      return OPTIONS_EXIT_OK;
    } else if (!strcmp(a, "--version")) {
      out_printf("swipehost %s\n", SWIPEHOST_VERSION);
      return OPTIONS_EXIT_OK;
    } else if (!strcmp(a, "--install-autostart") || !strcmp(a, "--remove-autostart")) {
      o->autostart = a[2] == 'i' ? OPTIONS_AUTOSTART_INSTALL : OPTIONS_AUTOSTART_REMOVE;
      o->autostart_arg = i;
      takes_value = false;
    } else if (!strcmp(a, "--quiet")) {
      c->quiet = true;
      takes_value = false;
    } else if (!strcmp(a, "--port")) {
      if (!read_number(v, 1, 65535, &n)) return bad("--port needs a port number from 1 to 65535", v);
      c->has_port = true;
      c->port = (uint16_t)n;
    } else if (!strcmp(a, "--address")) {
      uint32_t addr;
      if (!v || strlen(v) >= sizeof c->address || !sock_inet_pton4(v, &addr))
        return bad("--address needs an IPv4 address like 192.168.1.10", v);
      c->has_address = true;
      strcpy(c->address, v);
    } else if (!strcmp(a, "--connections")) {
      if (!read_number(v, 1, 65535, &n)) return bad("--connections needs a number from 1 to 1024", v);
      c->has_connections = true;
      c->connections = (uint16_t)n;
    } else if (!strcmp(a, "--cert")) {
      if (!v || !*v) return bad("--cert needs a file name", v);
      o->cert_file = v;
    } else if (!strcmp(a, "--input")) {
      if (!v || !input_way_known(v)) {
        char what[160];
        out_snprintf(what, sizeof what, "--input takes %s", input_way_names());
        return bad(what, v);
      }
      o->input = v;
    } else if (!strcmp(a, "--upgrade-timeout")) {
      if (!read_number(v, 1, 3600, &n)) return bad("--upgrade-timeout needs seconds from 1 to 3600", v);
      c->has_upgrade_timeout = true;
      c->upgrade_timeout_ms = (uint32_t)n * 1000;
    } else if (!strcmp(a, "--connect")) {
      const char* colon = v ? strrchr(v, ':') : nullptr;
      uint32_t addr;
      if (!colon || (size_t)(colon - v) >= sizeof c->remote) return bad("--connect needs A.B.C.D:PORT", v);
      memcpy(c->remote, v, (size_t)(colon - v));
      c->remote[colon - v] = 0;
      if (!sock_inet_pton4(c->remote, &addr) || !read_number(colon + 1, 1, 65535, &n))
        return bad("--connect needs A.B.C.D:PORT", v);
      c->has_connect = true;
      c->port_remote = (uint16_t)n;
    } else if (!strcmp(a, "--secret")) {
      // A short token is guessed in no time; "auto" makes one of 16 random bytes.
      if (!v || (strcmp(v, "auto") && (!pairing_token_valid(v) || strlen(v) < 8)))
        return bad("--secret takes auto or 8 to 128 characters of A-Z a-z 0-9 - _ . ~", nullptr);
      o->secret = v;
    } else if (!strcmp(a, "--origin")) {
      if (!pairing_origin_valid(v)) return bad("--origin needs http://HOST[:PORT] or https://HOST[:PORT]", v);
      if (o->origin_count >= sizeof o->origins / sizeof o->origins[0]) return bad("--origin given too often", v);
      o->origins[o->origin_count++] = v;
    } else {
      return bad("unknown option", a);
    }
    if (takes_value) i++;
  }
  return OPTIONS_RUN;
}
