#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include "platform/output.h"
#include "tls/tls.h"

uint16_t tls_cer[TLS_NAME_UNITS];
uint16_t tls_key[TLS_NAME_UNITS];
char tls_cer_utf8[TLS_NAME_UNITS];
char tls_key_utf8[TLS_NAME_UNITS];

namespace {

// UTF-16 units a wide character takes: wchar_t is UTF-16 on some platforms and
// UTF-32 on others, and a code point above 0xFFFF needs a surrogate pair.
uint64_t units_of(wchar_t c) { return (uint32_t)c > 0xFFFF ? 2 : 1; }

// Copies a wide name into dst as UTF-16 with its terminator, or leaves dst empty
// and prints the "too long" line when it needs more than 65,535 units.
void take_name(uint16_t* dst, const wchar_t* name, const wchar_t* too_long_fmt) {
  dst[0] = 0;
  uint64_t units = 0;
  for (const wchar_t* c = name; *c; c++) units += units_of(*c);
  if (units > TLS_NAME_UNITS - 1) {
    out_wprintf(too_long_fmt, (unsigned)units, (unsigned)(TLS_NAME_UNITS - 1));
    return;
  }
  uint64_t o = 0;
  for (const wchar_t* c = name; *c; c++) {
    uint32_t cp = (uint32_t)*c;
    if (cp > 0x10FFFF) cp = 0xFFFD;  // no code point: the replacement character
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      dst[o++] = (uint16_t)(0xD800 | (cp >> 10));
      dst[o++] = (uint16_t)(0xDC00 | (cp & 0x3FF));
    } else {
      dst[o++] = (uint16_t)cp;
    }
  }
  dst[o] = 0;
}

bool use_pair(SSL_CTX* ctx, const char* cer, const char* key) {
  return SSL_CTX_use_certificate_chain_file(ctx, cer) > 0 &&
         SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) > 0 &&
         SSL_CTX_check_private_key(ctx) != 0;
}

// Loading straight into a context that already serves a pair would leave it with the
// new certificate and no matching key when the key then fails: try the pair on a
// context of its own first.
bool pair_loads_alone(const char* cer, const char* key) {
  SSL_CTX* trial = SSL_CTX_new(TLS_server_method());
  if (!trial) return false;
  SSL_CTX_set_security_level(trial, SSL_CTX_get_security_level(ctx_server));
  bool ok = use_pair(trial, cer, key);
  SSL_CTX_free(trial);
  return ok;
}

void warn_if_expired() {
  X509* cert = SSL_CTX_get0_certificate(ctx_server);
  if (!cert) return;
  const ASN1_TIME* end = X509_get0_notAfter(cert);
  if (!end) return;
  int days = 0, seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, end) && days <= 0 && seconds <= 0)
    out_wprintf(L"certificate expired %i days ago\n\n", -days);
}

}  // namespace

int32_t load_cer(const wchar_t* cer, const wchar_t* key) {
  if (cer) take_name(tls_cer, cer, L"n_tls_t::load_cer()  tls_cer too long  %u/%u\n");
  if (key) take_name(tls_key, key, L"n_tls_t::load_cer()  tls_key too long  %u/%u\n");
  if (!ctx_server) return -1;
  if (to_utf8(tls_cer_utf8, tls_cer) == 0 || to_utf8(tls_key_utf8, tls_key) == 0) return -1;
  bool ok = (!tls_ready || pair_loads_alone(tls_cer_utf8, tls_key_utf8)) &&
            use_pair(ctx_server, tls_cer_utf8, tls_key_utf8);
  // The reasons stay off this thread's error queue, where they would be taken for
  // the result of a later library call.
  ERR_clear_error();
  if (!ok) return -1;
  tls_ready = true;
  warn_if_expired();
  return 0;
}
