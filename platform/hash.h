// Hash provider: open an algorithm by name, read its sizes, create hash contexts
// in memory the caller gives, feed them, finish them, destroy them.
// Every call returns a status: 0 on success, else the platform's own code
// (an NTSTATUS on Windows, an errno value on POSIX).
#pragma once
#include <wchar.h>
#include "platform/types.h"

typedef struct os_hash_alg_object* os_hash_alg;  // an open algorithm provider
typedef struct os_hash_object* os_hash;          // one hash context

typedef uint32_t os_status;

// Lets a context take new data after it was finished.
constexpr uint32_t OS_HASH_REUSABLE_FLAG = 0x20;

// Property names, each read as a 4-byte unsigned value.
#define OS_HASH_OBJECT_LENGTH L"ObjectLength"   // bytes of one hash object
#define OS_HASH_LENGTH L"HashDigestLength"      // bytes of one digest

// alg_id names the algorithm ("MD5", "SHA1", "SHA256", ...); implementation must be null.
os_status os_hash_open_algorithm(os_hash_alg* alg, const wchar_t* alg_id, const wchar_t* implementation,
                                 uint32_t flags);
// With out null, only *result_size is set (to the property's size).
os_status os_hash_get_property(os_hash_alg alg, const wchar_t* property, uint8_t* out, uint32_t out_size,
                               uint32_t* result_size, uint32_t flags);
// object: at least "ObjectLength" bytes of the caller's memory, held by the context until it is
// destroyed. Only unkeyed hashes: secret must be null and secret_size 0.
os_status os_hash_create(os_hash_alg alg, os_hash* hash, uint8_t* object, uint32_t object_size,
                         const uint8_t* secret, uint32_t secret_size, uint32_t flags);
os_status os_hash_data(os_hash hash, const uint8_t* data, uint32_t n, uint32_t flags);
// out_size must equal the digest length. Without the reusable flag the context takes
// nothing more afterwards; with it, it starts over empty.
os_status os_hash_finish(os_hash hash, uint8_t* out, uint32_t out_size, uint32_t flags);
os_status os_hash_destroy(os_hash hash);
os_status os_hash_close_algorithm(os_hash_alg alg, uint32_t flags);
