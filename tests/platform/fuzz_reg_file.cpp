// Fuzz entry for the registry file parser (clang -fsanitize=fuzzer): any bytes must
// parse without a fault, and every key found must answer its own lookups.
#include <stddef.h>
#include <stdint.h>
#include "reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reg_file_t f;
  f.parse(data, size);
  for (const reg_key_t& k : f.keys) {
    if (!f.has_key(k.path) || !f.find_key(k.path)) __builtin_trap();
    for (const reg_value_t& v : k.values)
      if (!k.find(v.name)) __builtin_trap();
  }
  return 0;
}
