#include "crypt/n_crypt.h"

#include <stdlib.h>
#include <string.h>

#include "app/report.h"
#include "platform/types.h"

const wchar_t* const N_CRYPT_ALG_ID[7] = {L"MD2", L"MD4", L"MD5", L"SHA1", L"SHA256", L"SHA384", L"SHA512"};

static const uint64_t alg_count = sizeof N_CRYPT_ALG_ID / sizeof N_CRYPT_ALG_ID[0];

uint32_t N_CRYPT::init(uint32_t id) {
  reset();
  flags |= OS_HASH_REUSABLE_FLAG;
  alg_id = id;
  ctx_count = 1;

  // An index outside the table names no algorithm; the provider refuses a null name.
  const wchar_t* name = alg_id < alg_count ? N_CRYPT_ALG_ID[alg_id] : nullptr;
  os_status st = os_hash_open_algorithm(&h_prov, name, nullptr, flags);
  if (st != 0) {
    flags &= ~OS_HASH_REUSABLE_FLAG;
    st = os_hash_open_algorithm(&h_prov, name, nullptr, flags);
    if (st != 0) {
      h_prov = nullptr;
      return report_error(st, L"BCryptOpenAlgorithmProvider(&h_prov, N_CRYPT_ALG_ID[alg_id], NULL, flags)");
    }
  }

  obj_length = 0;
  uint32_t obj_length_size = sizeof obj_length;
  st = os_hash_get_property(h_prov, OS_HASH_OBJECT_LENGTH, (uint8_t*)&obj_length, obj_length_size,
                            &obj_length_size, 0);
  if (st != 0)
    return report_error(st, L"BCryptGetProperty(h_prov, BCRYPT_OBJECT_LENGTH, (uint8_t *)&obj_length_all, "
                            L"obj_length_size, &obj_length_size, 0)");

  uint32_t txt_length_size = sizeof txt_length;
  st = os_hash_get_property(h_prov, OS_HASH_LENGTH, (uint8_t*)&txt_length, txt_length_size, &txt_length_size, 0);
  if (st != 0) {
    report_error(st, L"BCryptGetProperty(h_prov, BCRYPT_HASH_LENGTH, (uint8_t *)&txt_length, txt_length_size, "
                     L"&txt_length_size, 0)");
    txt_length = 256;
  }

  txt_length_all = (uint64_t)txt_length * ctx_count;
  ptr_length = ctx_count * 8;
  all_length = txt_length_all + 2 * ptr_length + (uint64_t)obj_length * ctx_count;

  txt_hashes = (uint8_t**)malloc(all_length);
  if (!txt_hashes) {
    uint32_t e = os_last_error();
    return report_error(e, L"N_CRYPT::init(){ txt_hashes = malloc(all_length); }");
  }
  memset(txt_hashes, 0, all_length);
  uint8_t* base = (uint8_t*)txt_hashes;
  ctx = (os_hash*)(base + ptr_length);
  uint8_t* obj = base + 2 * ptr_length;

  for (uint64_t i = 0; i < ctx_count; ++i) {
    st = os_hash_create(h_prov, &ctx[i], &obj[i * obj_length], obj_length, nullptr, 0, flags);
    if (st != 0) {
      report_error(st, L"BCryptCreateHash(h_prov, &ctx[i], &obj[i * obj_length], obj_length, NULL, 0, flags)");
      ctx[i] = nullptr;
      for (uint64_t j = i; j-- > 0;) {
        os_hash_destroy(ctx[j]);
        ctx[j] = nullptr;
      }
      reset();
      return st;
    }
  }

  uint8_t* txt = obj + (uint64_t)obj_length * ctx_count;
  for (uint64_t i = 0; i < ctx_count; ++i) txt_hashes[i] = txt + i * txt_length;
  ready = true;
  return 0;
}

uint32_t N_CRYPT::hash(uint64_t index, const void* data, uint64_t length) {
  if (!ready || index >= ctx_count) return (uint32_t)-1;
  // The provider counts in 32 bits; longer input goes in several pieces.
  const uint8_t* p = (const uint8_t*)data;
  do {
    uint32_t piece = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)length;
    os_status st = os_hash_data(ctx[index], p, piece, 0);
    if (st != 0) return report_error(st, L"BCryptHashData(ctx[index], data, (ULONG)length, 0)");
    p += piece;
    length -= piece;
  } while (length > 0);
  return 0;
}

uint32_t N_CRYPT::finish() {
  if (!ready) return (uint32_t)-1;
  uint32_t first = 0;
  for (uint64_t i = 0; i < ctx_count; ++i) {
    os_status st = os_hash_finish(ctx[i], txt_hashes[i], txt_length, 0);
    if (st != 0 && first == 0) {
      first = st;
      report_error(st, L"BCryptFinishHash(ctx[i], txt_hashes[i], txt_length, 0)");
    }
  }
  return first;
}

void N_CRYPT::reset() {
  ready = false;
  if (ctx) {
    for (uint64_t i = 0; i < ctx_count; ++i)
      if (ctx[i]) os_hash_destroy(ctx[i]);
  }
  if (txt_hashes) {
    // volatile stores so the wipe before free is not dropped as dead
    volatile uint8_t* w = (volatile uint8_t*)txt_hashes;
    for (uint64_t i = 0; i < all_length; ++i) w[i] = 0;
    free(txt_hashes);
  }
  if (h_prov) os_hash_close_algorithm(h_prov, 0);
  memset(this, 0, sizeof *this);
  alg_id = N_CRYPT_ALG_RESET;
}
