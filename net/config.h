// The engine's settings.
#pragma once
#include <stdint.h>

struct config_t {
  bool quiet;
  bool listen;
  bool print_once;
  bool print;
  bool verbose;
  bool write;
  char addr_local[64];
  char addr_remote[64];
  uint16_t port_local;
  uint16_t port_remote;
  uint16_t connections;
  uint64_t packet_length_r;
  int32_t so_type;
  int32_t so_protocol;
  // Time allowed for the steps before the upgrade (TLS handshake, request), in ms.
  uint32_t upgrade_timeout_ms;
};

// What a user may set on the command line; unset fields keep the built-in values.
struct config_overrides_t {
  bool has_port;
  uint16_t port;
  bool has_address;
  char address[64];
  bool has_connections;
  uint16_t connections;
  bool quiet;
  bool has_connect;       // client mode: connect every task to remote:port_remote
  char remote[64];
  uint16_t port_remote;
  bool has_upgrade_timeout;
  uint32_t upgrade_timeout_ms;
};

extern config_overrides_t config_overrides;

// What the configuration returns when the engine cannot run: no listening port and no
// remote address, or a certificate file the user named that cannot serve.
enum : int32_t { CONFIG_UNUSABLE = -1, CONFIG_CERT_UNUSABLE = -2 };

// Certificate files tried in this order, relative to the current directory; each holds
// the certificate chain and the private key.
extern const wchar_t* const builtin_cert_files[2];

// The steps of the configuration after the values are set, each on its own for tests.
void config_normalise(config_t* c);  // connections 0 / above 1024, print_once implies print
void config_print(const config_t* c);
int32_t config_usable(const config_t* c);  // 0, or -1 when neither a listening port nor a remote address
