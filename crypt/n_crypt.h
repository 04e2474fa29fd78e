// A set of hash contexts over one algorithm of the platform's hash provider. Every digest
// pointer, context handle, hash object and digest buffer lives in one allocation:
//   [ctx_count digest pointers][ctx_count context handles][ctx_count hash objects]
//   [ctx_count digest buffers]
#pragma once
#include <stdint.h>
#include <wchar.h>
#include "platform/hash.h"

// Algorithm names, indexed by alg_id.
extern const wchar_t* const N_CRYPT_ALG_ID[7];
enum : uint32_t {
  N_CRYPT_MD5 = 2,
  N_CRYPT_SHA1 = 3,
  // alg_id after reset: the platform's legacy identifier for SHA-1, not a table index.
  N_CRYPT_ALG_RESET = 32772,
};

struct N_CRYPT {
  uint64_t all_length;      // bytes of the allocation
  uint64_t ptr_length;      // ctx_count * 8
  uint64_t txt_length_all;  // ctx_count * txt_length
  uint32_t obj_length;      // bytes of one hash object
  os_hash* ctx;             // context handles, inside the allocation
  os_hash_alg h_prov;
  uint32_t flags;           // OS_HASH_REUSABLE_FLAG, or 0 when the provider refused it
  bool ready;
  uint32_t alg_id;
  uint8_t** txt_hashes;     // digest pointers; also the allocation itself
  uint32_t txt_length;      // digest bytes
  uint64_t ctx_count;

  // 0 when ready, else the failing call's status (reported).
  uint32_t init(uint32_t alg_id);
  // Feeds length bytes into ctx[index]. Does nothing and returns (uint32_t)-1 unless the
  // set is ready and index names one of its contexts.
  uint32_t hash(uint64_t index, const void* data, uint64_t length);
  // Finishes every context into txt_hashes[i]: 0, or the first failing status.
  // (uint32_t)-1 when the set is not ready.
  uint32_t finish();
  // Destroys the contexts, wipes and frees the allocation, closes the provider, zeroes
  // the record; alg_id becomes N_CRYPT_ALG_RESET.
  void reset();
};
