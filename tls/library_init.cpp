// The TLS library's process-wide set-up, in one place and before any other use of it.
//
// The library would otherwise register a clean-up handler with the runtime's exit list on
// its first use. The process ends through the runtime's exit while task threads may still
// be inside a handshake or a digest; a clean-up running under them frees locks and tables
// they are using, and the process faults on its way out. Without the handler the library's
// state simply lives until the process ends; the program's own exit handlers still run.
#include "tls/tls.h"

#if defined(SH_TLS_LIBSSL)
#include <openssl/ssl.h>
#elif defined(SH_TLS_LIBCRYPTO)
#include <openssl/crypto.h>
#endif

#include <atomic>

namespace {

std::atomic<bool> library_ready{false};

}  // namespace

int32_t tls_library_init() {
  if (library_ready.load()) return 0;
#if defined(SH_TLS_LIBSSL) || defined(SH_TLS_LIBCRYPTO)
  uint64_t options = OPENSSL_INIT_NO_ATEXIT;
#if defined(_WIN32)
  // No configuration file is read on Windows: a statically linked library looks for it in
  // the folder it was built for, a path on the current drive that any user can create,
  // and such a file could change the key exchange or the protocols the program offers.
  options |= OPENSSL_INIT_NO_LOAD_CONFIG;
#endif
#endif
#if defined(SH_TLS_LIBSSL)
  if (OPENSSL_init_ssl(options, nullptr) != 1) return -1;
#elif defined(SH_TLS_LIBCRYPTO)
  // Without TLS the platform's digests may still come from the library's crypto part.
  if (OPENSSL_init_crypto(options, nullptr) != 1) return -1;
#endif
  library_ready.store(true);
  return 0;
}
