// The engine's configuration: built-in values, command-line overrides, the registry
// value, TLS contexts and certificates, normalisation and the printed block.
#include "net/engine.h"
#include <stdlib.h>
#include <string.h>
#include "input/commands.h"
#include "platform/locale.h"
#include "platform/output.h"
#include "platform/registry.h"
#include "tls/tls.h"

config_overrides_t config_overrides;
const wchar_t* const builtin_cert_files[2] = {L"swipehost.pem", L"server.pem"};

static void set_builtin_values(config_t* c) {
  memset(c, 0, sizeof *c);
  c->quiet = false;
  c->listen = true;
  c->print_once = false;
  c->print = true;
  c->verbose = true;
  c->write = true;
  c->port_local = 81;
  c->port_remote = 0;
  c->connections = 32;
  c->packet_length_r = 4096;
  c->so_type = 1;
  c->so_protocol = 6;
  c->upgrade_timeout_ms = 10000;
}

static void apply_overrides(config_t* c, const config_overrides_t* o) {
  if (o->has_port) c->port_local = o->port;
  if (o->has_address) memcpy(c->addr_local, o->address, sizeof c->addr_local);
  if (o->has_connections) c->connections = o->connections;
  if (o->quiet) c->quiet = true;
  if (o->has_connect) {
    c->listen = false;
    memcpy(c->addr_remote, o->remote, sizeof c->addr_remote);
    c->port_remote = o->port_remote;
    if (!o->has_port) c->port_local = 0;  // let the system choose the local ports
  }
  if (o->has_upgrade_timeout) c->upgrade_timeout_ms = o->upgrade_timeout_ms;
  c->addr_local[sizeof c->addr_local - 1] = 0;
  c->addr_remote[sizeof c->addr_remote - 1] = 0;
}

static void read_registry() {
  os_reg_key key;
  if (os_reg_open_current_user(L"SOFTWARE\\quillon\\tiledeck\\pen", OS_KEY_QUERY_VALUE, &key) != 0) return;
  uint8_t data[4];
  uint32_t type = 0, size = sizeof data;
  uint32_t rc = os_reg_query(key, L"use_mickeys", &type, data, &size);
  os_reg_close(key);
  if (rc == 0 && size == 4 && type == OS_REG_DWORD) {
    uint32_t v;
    memcpy(&v, data, 4);
    use_mickeys = v != 0;
  }
}

// The built-in names are tried quietly. A file the user named must serve: when it
// cannot, one line says why and the result is CONFIG_CERT_UNUSABLE (server mode only;
// the client connector serves no TLS).
static int32_t load_certificates(const char* cert_file, bool listen) {
  if (!cert_file) {
    load_cer(builtin_cert_files[0], builtin_cert_files[0]);
    load_cer(builtin_cert_files[1], builtin_cert_files[1]);
    return 0;
  }
  // The locale is not set yet; the name is converted as the command line encodes it.
  size_t n = strlen(cert_file);
  wchar_t* wide = (wchar_t*)calloc(n + 1, sizeof(wchar_t));
  bool name_ok = wide && os_arg_to_wide(cert_file, wide, n + 1) == 0;
  int32_t rc = name_ok ? load_cer(wide, wide) : -1;
  free(wide);
  if (rc == 0 || !listen) return 0;
  char why[256];
  if (!name_ok)
    out_snprintf(why, sizeof why, "%s", wide ? "the name is not valid in the command line's encoding" : "out of memory");
  else
    cert_file_problem(tls_cer_utf8, why, sizeof why);
  out_printf("!! --cert %s: %s\n", cert_file, why);
  return CONFIG_CERT_UNUSABLE;
}

void config_normalise(config_t* c) {
  if (c->connections == 0) c->connections = c->listen ? 32 : 1;
  if (c->connections > 1024) {
    c->connections = 1024;
    out_wprintf(L"!! N_SOCKET::config()  number of connections reduced to: %u\n\n", 1024u);
  }
  if (c->print_once) c->print = true;
}

void config_print(const config_t* c) {
  if (!c->verbose) return;
  out_wprintf(L":: config ::\n");
  out_wprintf(L"  print:%u, print_once:%u, listen:%u, write:%u, connections:%u\n", (unsigned)c->print,
              (unsigned)c->print_once, (unsigned)c->listen, (unsigned)c->write, (unsigned)c->connections);
  out_wprintf(L"  verbose:%u, quiet:%u, packet_length_r:%llu\n", (unsigned)c->verbose, (unsigned)c->quiet,
              (unsigned long long)c->packet_length_r);
  out_wprintf(L"  so_type:%u, so_protocol:%u\n", (unsigned)c->so_type, (unsigned)c->so_protocol);
  out_wprintf(L"  addr_local  " FMT_HS L":%u\n", c->addr_local, (unsigned)c->port_local);
  out_wprintf(L"  addr_remote " FMT_HS L":%u\n\n", c->addr_remote, (unsigned)c->port_remote);
  out_wprintf(L":: ------ ::\n");
}

int32_t config_usable(const config_t* c) {
  if ((c->listen && c->port_local != 0) || (c->addr_remote[0] != 0 && c->port_remote != 0)) return 0;
  return -1;
}

int32_t N_SOCKET::config(const char* cert_file) {
  set_builtin_values(&conf);
  apply_overrides(&conf, &config_overrides);
  read_registry();
  create_contexts(conf.listen);
  if (load_certificates(cert_file, conf.listen) != 0) return CONFIG_CERT_UNUSABLE;
  config_normalise(&conf);
  config_print(&conf);
  return config_usable(&conf);
}
