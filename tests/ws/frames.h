// Builds frames as a client sends them.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes_t;

inline bytes_t as_bytes(const std::string& s) { return bytes_t(s.begin(), s.end()); }

const uint8_t test_mask[4] = {0x37, 0xFA, 0x21, 0x3D};

// first: FIN, RSV and opcode. length_form: 0 the shortest, 16 or 64 to force that form.
inline bytes_t client_frame(uint8_t first, const std::string& payload, bool masked = true, int length_form = 0) {
  bytes_t f{first};
  const uint8_t mask_bit = masked ? 0x80 : 0x00;
  const uint64_t n = payload.size();
  if (length_form == 0 && n < 126) {
    f.push_back((uint8_t)(mask_bit | n));
  } else if (length_form != 64 && n <= 0xFFFF) {
    f.push_back(mask_bit | 126);
    f.push_back((uint8_t)(n >> 8));
    f.push_back((uint8_t)n);
  } else {
    f.push_back(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f.push_back((uint8_t)(n >> (8 * i)));
  }
  if (masked) f.insert(f.end(), test_mask, test_mask + 4);
  for (size_t j = 0; j < n; ++j) f.push_back((uint8_t)payload[j] ^ (masked ? test_mask[j % 4] : 0));
  return f;
}

inline bytes_t operator+(bytes_t a, const bytes_t& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
