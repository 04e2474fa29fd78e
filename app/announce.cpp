#include "app/announce.h"
#include <stdlib.h>
#include <string.h>
#include "app/announce_qr.h"
#include "net/pairing.h"
#include "platform/netif.h"
#include "platform/output.h"
#include "platform/resolve.h"
#include "platform/socket.h"

namespace {

const int32_t quiet_zone = 4;
// How long the start waits for the system to resolve the .local name; the page's
// numeric addresses are printed right after, whatever the answer.
const uint32_t mdns_wait_ms = 1000;

// Whether the module at (x, y) of the code with its quiet zone is light; outside the
// code and its zone (the padding row of an odd count) counts as dark, like the
// terminal's background.
bool light(const uint8_t* modules, int32_t width, int32_t x, int32_t y) {
  int32_t size = width + 2 * quiet_zone;
  if (y >= size) return false;
  int32_t cx = x - quiet_zone, cy = y - quiet_zone;
  if (cx < 0 || cy < 0 || cx >= width || cy >= width) return true;
  return !modules[cy * width + cx];
}

void print_qr(const char* url) {
  static uint8_t modules[QR_WIDTH_MAX * QR_WIDTH_MAX];
  int32_t width = qr_encode(url, modules, sizeof modules);
  if (width <= 0) return;
  size_t cap = (size_t)(width + 2 * quiet_zone + 1) * (size_t)((width + 2 * quiet_zone + 1) / 2 + 1) + 1;
  wchar_t* text = (wchar_t*)malloc(cap * sizeof(wchar_t));
  if (!text) return;
  if (qr_text(modules, width, text, cap) > 0) out_wprintf(L"%ls\n", text);
  free(text);
}

// Whether the machine's .local name (into name) resolves, within a short wait, to one of
// the addresses the page is announced on: then phones on the network reach it by name.
bool local_name_points_here(char* name, size_t cap, const uint32_t* addrs, uint32_t count) {
  char host[256];
  if (os_host_name(host, sizeof host) != 0 || mdns_name(host, name, cap) <= 0) return false;
  uint32_t found[8];
  uint32_t n = 0;
  if (os_resolve_ipv4(name, mdns_wait_ms, found, sizeof found / sizeof found[0], &n) != 0) return false;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t k = 0; k < count; k++)
      if (found[i] == addrs[k]) return true;
  return false;
}

}  // namespace

size_t qr_text(const uint8_t* modules, int32_t width, wchar_t* out, size_t cap) {
  int32_t size = width + 2 * quiet_zone;
  size_t o = 0;
  for (int32_t y = 0; y < size; y += 2) {
    if (o + (size_t)size + 2 > cap) return 0;
    for (int32_t x = 0; x < size; x++) {
      bool top = light(modules, width, x, y), bottom = light(modules, width, x, y + 1);
      out[o++] = top && bottom ? L'\u2588' : top ? L'\u2580' : bottom ? L'\u2584' : L' ';
    }
    out[o++] = L'\n';
  }
  out[o] = 0;
  return o;
}

int page_url_host(char* out, size_t cap, bool tls, const char* host, uint16_t port, const char* token) {
  char port_text[8] = "";
  if (port != (tls ? 443 : 80)) out_snprintf(port_text, sizeof port_text, ":%u", (unsigned)port);
  if (token && *token)
    return out_snprintf(out, cap, "%s://%s%s/#k=%s", tls ? "https" : "http", host, port_text, token);
  return out_snprintf(out, cap, "%s://%s%s/", tls ? "https" : "http", host, port_text);
}

int page_url(char* out, size_t cap, bool tls, uint32_t addr_be, uint16_t port, const char* token) {
  const uint8_t* a = (const uint8_t*)&addr_be;
  char host[16];
  out_snprintf(host, sizeof host, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return page_url_host(out, cap, tls, host, port, token);
}

int mdns_name(const char* host_name, char* out, size_t cap) {
  size_t n = strcspn(host_name, ".");
  if (n == 0 || n > 63) return -1;
  for (size_t i = 0; i < n; i++) {
    char c = host_name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return -1;
  }
  return out_snprintf(out, cap, "%.*s.local", (int)n, host_name);
}

void announce_page(const config_t* c, bool tls) {
  uint32_t addrs[ANNOUNCE_ADDRESSES_MAX];
  uint32_t count = 0;
  uint32_t bound = 0;
  if (c->addr_local[0] && sock_inet_pton4(c->addr_local, &bound) && bound != 0) {
    addrs[0] = bound;  // listening on one address only: that is where the page is
    count = 1;
  } else {
    int32_t rc = os_ipv4_addresses(addrs, ANNOUNCE_ADDRESSES_MAX, &count);
    if (rc != 0) count = 0;
  }
  const char* token = page_pairing.token_len ? page_pairing.token : nullptr;
  char url[sizeof page_pairing.token + 64];
  if (count == 0) {
    const uint8_t loopback_bytes[4] = {127, 0, 0, 1};
    uint32_t loopback;
    memcpy(&loopback, loopback_bytes, sizeof loopback);
    if (page_url(url, sizeof url, tls, loopback, c->port_local, token) > 0)
      out_wprintf(L"!! no network address found; the touchpad page is at " FMT_HS L" on this machine only\n\n", url);
    return;
  }
  out_wprintf(L":: touchpad page, open it on the phone:\n");
  char first[sizeof url] = "";
  char local_name[80];
  if (local_name_points_here(local_name, sizeof local_name, addrs, count) &&
      page_url_host(url, sizeof url, tls, local_name, c->port_local, token) > 0) {
    memcpy(first, url, sizeof url);  // the name outlives the next address from DHCP
    out_wprintf(L"  " FMT_HS L"\n", url);
  }
  for (uint32_t i = 0; i < count; i++) {
    if (page_url(url, sizeof url, tls, addrs[i], c->port_local, token) <= 0) continue;
    if (!first[0]) memcpy(first, url, sizeof url);
    out_wprintf(L"  " FMT_HS L"\n", url);
  }
  out_wprintf(L"\n");
  if (first[0]) print_qr(first);
}
