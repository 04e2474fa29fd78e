// The registry file parser: any bytes parse without a fault, and every key and value
// found answers its own lookup.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include "reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reg_file_t f;
  f.parse(data, size);
  for (const reg_key_t& k : f.keys) {
    if (!f.has_key(k.path) || !f.find_key(k.path)) abort();
    for (const reg_value_t& v : k.values)
      if (!k.find(v.name)) abort();
  }
  return 0;
}
