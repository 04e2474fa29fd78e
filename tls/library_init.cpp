#include <openssl/ssl.h>
#include "tls/tls.h"

// On Windows no configuration file is read: a statically linked library looks for it in
// the folder it was built for, a path on the current drive that any user can create, and
// such a file could change the key exchange or the protocols the program offers.
int32_t tls_library_init() {
  uint64_t opts = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
#ifdef _WIN32
  opts |= OPENSSL_INIT_NO_LOAD_CONFIG;
#endif
  return OPENSSL_init_ssl(opts, nullptr) == 1 ? 0 : -1;
}
