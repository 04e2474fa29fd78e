// The hash provider over OpenSSL's digests.
//
// OpenSSL keeps its digest contexts in memory of its own, so the caller's hash object
// cannot hold the context itself. The object area the caller gives holds a small record
// instead: a tag that marks it live, the creation flags, whether it was finished, and the
// EVP_MD_CTX pointer. The hash handle is the address of that area. The provider handle is a
// record of its own (malloc) holding the fetched EVP_MD.
#include "platform/hash.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

const uint64_t provider_tag = 0x7664727068736168ull;  // "hashprdv"
const uint64_t object_tag = 0x6a626f6873616821ull;    // "!hashobj"

struct provider_t {
  uint64_t tag;
  EVP_MD* md;
  uint32_t flags;
  uint32_t digest_length;
};

// What lives in the caller's object area. Read and written with memcpy, so the area needs
// no particular alignment.
struct object_area_t {
  uint64_t tag;
  EVP_MD_CTX* ctx;
  uint32_t flags;
  uint32_t finished;
};

const uint32_t object_length = sizeof(object_area_t);

provider_t* provider_of(os_hash_alg alg) {
  provider_t* p = reinterpret_cast<provider_t*>(alg);
  return p && p->tag == provider_tag ? p : nullptr;
}

bool load_object(os_hash hash, object_area_t* a) {
  if (!hash) return false;
  memcpy(a, hash, sizeof *a);
  return a->tag == object_tag && a->ctx;
}

void store_object(os_hash hash, const object_area_t& a) { memcpy(hash, &a, sizeof a); }

// Algorithm names are short ASCII words; anything else names no digest.
bool narrow_name(const wchar_t* w, char* out, size_t cap) {
  size_t i = 0;
  for (; w[i]; ++i) {
    if (i + 1 >= cap || w[i] <= 0x20 || w[i] > 0x7E) return false;
    out[i] = (char)w[i];
  }
  out[i] = 0;
  return i > 0;
}

}  // namespace

os_status os_hash_open_algorithm(os_hash_alg* alg, const wchar_t* alg_id, const wchar_t* implementation,
                                 uint32_t flags) {
  if (!alg) return EINVAL;
  *alg = nullptr;
  if (!alg_id || (flags & ~OS_HASH_REUSABLE_FLAG)) return EINVAL;
  if (implementation && implementation[0]) return ENOTSUP;
  char name[32];
  if (!narrow_name(alg_id, name, sizeof name)) return ENOENT;

  // A failed fetch leaves errors on this thread's OpenSSL queue, where a later TLS call on
  // the same thread would read them as its own; take back exactly what the fetch added.
  ERR_set_mark();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) {
    ERR_pop_to_mark();
    return ENOENT;
  }
  ERR_clear_last_mark();
  int size = EVP_MD_get_size(md);
  if (size <= 0) {
    EVP_MD_free(md);
    return ENOENT;
  }
  provider_t* p = (provider_t*)malloc(sizeof *p);
  if (!p) {
    EVP_MD_free(md);
    return ENOMEM;
  }
  p->tag = provider_tag;
  p->md = md;
  p->flags = flags;
  p->digest_length = (uint32_t)size;
  *alg = reinterpret_cast<os_hash_alg>(p);
  return 0;
}

os_status os_hash_get_property(os_hash_alg alg, const wchar_t* property, uint8_t* out, uint32_t out_size,
                               uint32_t* result_size, uint32_t flags) {
  provider_t* p = provider_of(alg);
  if (!p || !property || !result_size || flags) return EINVAL;
  uint32_t value;
  if (wcscmp(property, OS_HASH_OBJECT_LENGTH) == 0)
    value = object_length;
  else if (wcscmp(property, OS_HASH_LENGTH) == 0)
    value = p->digest_length;
  else
    return ENOTSUP;
  *result_size = sizeof value;
  if (!out) return 0;
  if (out_size < sizeof value) return ENOBUFS;
  memcpy(out, &value, sizeof value);
  return 0;
}

os_status os_hash_create(os_hash_alg alg, os_hash* hash, uint8_t* object, uint32_t object_size,
                         const uint8_t* secret, uint32_t secret_size, uint32_t flags) {
  provider_t* p = provider_of(alg);
  if (!p || !hash) return EINVAL;
  *hash = nullptr;
  if (flags & ~OS_HASH_REUSABLE_FLAG) return EINVAL;
  if (secret || secret_size) return ENOTSUP;
  if (!object) return EINVAL;
  if (object_size < object_length) return ENOBUFS;

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return ENOMEM;
  ERR_set_mark();
  if (!EVP_DigestInit_ex2(ctx, p->md, nullptr)) {
    ERR_pop_to_mark();
    EVP_MD_CTX_free(ctx);
    return EINVAL;
  }
  ERR_clear_last_mark();
  object_area_t a;
  memset(&a, 0, sizeof a);
  a.tag = object_tag;
  a.ctx = ctx;
  a.flags = flags | (p->flags & OS_HASH_REUSABLE_FLAG);
  a.finished = 0;
  store_object(reinterpret_cast<os_hash>(object), a);
  *hash = reinterpret_cast<os_hash>(object);
  return 0;
}

os_status os_hash_data(os_hash hash, const uint8_t* data, uint32_t n, uint32_t flags) {
  object_area_t a;
  if (!load_object(hash, &a) || flags) return EINVAL;
  if (a.finished) return EINVAL;
  if (n == 0) return 0;
  if (!data) return EINVAL;
  if (!EVP_DigestUpdate(a.ctx, data, n)) {
    ERR_clear_error();
    return EINVAL;
  }
  return 0;
}

os_status os_hash_finish(os_hash hash, uint8_t* out, uint32_t out_size, uint32_t flags) {
  object_area_t a;
  if (!load_object(hash, &a) || flags || !out) return EINVAL;
  if (a.finished) return EINVAL;
  const EVP_MD* md = EVP_MD_CTX_get0_md(a.ctx);
  if (!md || out_size != (uint32_t)EVP_MD_get_size(md)) return EINVAL;
  unsigned int got = 0;
  ERR_set_mark();
  int ok = EVP_DigestFinal_ex(a.ctx, out, &got);
  if (ok && (a.flags & OS_HASH_REUSABLE_FLAG)) ok = EVP_DigestInit_ex2(a.ctx, md, nullptr);
  if (!ok) {
    ERR_pop_to_mark();
    a.finished = 1;
    store_object(hash, a);
    return EINVAL;
  }
  ERR_clear_last_mark();
  if (!(a.flags & OS_HASH_REUSABLE_FLAG)) {
    a.finished = 1;
    store_object(hash, a);
  }
  return 0;
}

os_status os_hash_destroy(os_hash hash) {
  object_area_t a;
  if (!load_object(hash, &a)) return EINVAL;
  EVP_MD_CTX_free(a.ctx);
  memset(&a, 0, sizeof a);
  store_object(hash, a);
  return 0;
}

os_status os_hash_close_algorithm(os_hash_alg alg, uint32_t flags) {
  provider_t* p = provider_of(alg);
  if (!p || flags) return EINVAL;
  EVP_MD_free(p->md);
  memset(p, 0, sizeof *p);
  free(p);
  return 0;
}
