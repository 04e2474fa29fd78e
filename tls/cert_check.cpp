// Why a certificate file the user named cannot serve, in a few words for the one line
// that says so.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include "tls/tls.h"

namespace {

void say(char* why, size_t cap, const char* text, const char* detail = nullptr) {
  if (detail)
    snprintf(why, cap, "%s (%s)", text, detail);
  else
    snprintf(why, cap, "%s", text);
}

// The library's reason for the oldest error it queued, or null.
const char* library_reason() {
  unsigned long e = ERR_peek_error();
  return e ? ERR_reason_error_string(e) : nullptr;
}

int32_t problem(const char* name, char* why, size_t cap) {
  if (!ctx_server) {
    say(why, cap, "no TLS server context could be made");
    return -1;
  }
  errno = 0;
  BIO* in = BIO_new_file(name, "rb");
  if (!in) {
    say(why, cap, "cannot be opened", errno ? strerror(errno) : library_reason());
    return -1;
  }
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (!cert) {
    say(why, cap, "holds no PEM certificate");
    return -1;
  }
  in = BIO_new_file(name, "rb");
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) BIO_free(in);
  int32_t rc = -1;
  if (!key) {
    say(why, cap, "holds no private key, or only an encrypted one");
  } else if (X509_check_private_key(cert, key) != 1) {
    say(why, cap, "its private key does not belong to its certificate");
  } else {
    // The pair is whole; the library may still refuse it, e.g. a key too small for the
    // security level.
    ERR_clear_error();
    SSL_CTX* trial = SSL_CTX_new(TLS_server_method());
    if (!trial) {
      say(why, cap, "no TLS context could be made to try it");
    } else {
      SSL_CTX_set_security_level(trial, SSL_CTX_get_security_level(ctx_server));
      if (SSL_CTX_use_certificate_chain_file(trial, name) > 0 && SSL_CTX_use_PrivateKey(trial, key) > 0 &&
          SSL_CTX_check_private_key(trial) == 1)
        rc = 0;
      else
        say(why, cap, "refused by the TLS library", library_reason());
      SSL_CTX_free(trial);
    }
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  return rc;
}

}  // namespace

int32_t cert_file_problem(const char* name, char* why, size_t cap) {
  if (cap) why[0] = 0;
  int32_t rc = problem(name, why, cap);
  ERR_clear_error();
  return rc;
}
