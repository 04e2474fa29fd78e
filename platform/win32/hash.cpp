// The hash provider over the system's cryptography primitives. The hash object lives in
// the caller's memory, which the system uses as the context itself.
#include "platform/hash.h"
#include "win_api.h"
#include <bcrypt.h>

os_status os_hash_open_algorithm(os_hash_alg* alg, const wchar_t* alg_id, const wchar_t* implementation,
                                 uint32_t flags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&h, alg_id, implementation, flags);
  *alg = st == 0 ? (os_hash_alg)h : nullptr;
  return (os_status)st;
}

os_status os_hash_get_property(os_hash_alg alg, const wchar_t* property, uint8_t* out, uint32_t out_size,
                               uint32_t* result_size, uint32_t flags) {
  ULONG got = 0;
  NTSTATUS st = BCryptGetProperty((BCRYPT_HANDLE)alg, property, out, out_size, &got, flags);
  if (result_size) *result_size = got;
  return (os_status)st;
}

os_status os_hash_create(os_hash_alg alg, os_hash* hash, uint8_t* object, uint32_t object_size,
                         const uint8_t* secret, uint32_t secret_size, uint32_t flags) {
  BCRYPT_HASH_HANDLE h = nullptr;
  NTSTATUS st =
      BCryptCreateHash((BCRYPT_ALG_HANDLE)alg, &h, object, object_size, (PUCHAR)secret, secret_size, flags);
  *hash = st == 0 ? (os_hash)h : nullptr;
  return (os_status)st;
}

os_status os_hash_data(os_hash hash, const uint8_t* data, uint32_t n, uint32_t flags) {
  return (os_status)BCryptHashData((BCRYPT_HASH_HANDLE)hash, (PUCHAR)data, n, flags);
}

os_status os_hash_finish(os_hash hash, uint8_t* out, uint32_t out_size, uint32_t flags) {
  return (os_status)BCryptFinishHash((BCRYPT_HASH_HANDLE)hash, out, out_size, flags);
}

os_status os_hash_destroy(os_hash hash) { return (os_status)BCryptDestroyHash((BCRYPT_HASH_HANDLE)hash); }

os_status os_hash_close_algorithm(os_hash_alg alg, uint32_t flags) {
  return (os_status)BCryptCloseAlgorithmProvider((BCRYPT_ALG_HANDLE)alg, flags);
}
