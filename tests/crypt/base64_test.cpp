// The URL-safe form of the one base64 encoder (the standard form is checked with the
// handshake): its own two characters and no padding.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "crypt/base64.h"

TEST(Base64Url, AlphabetAndNoPadding) {
  struct row {
    std::string in;
    const char* out;
  } rows[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xFB\xFF\xBF", "-_-_"}, {std::string(16, '\xff'), "_____________________w"},
  };
  for (const row& r : rows) {
    char out[32];
    EXPECT_EQ(base64url_encode((const uint8_t*)r.in.data(), (int64_t)r.in.size(), out), (int64_t)strlen(r.out));
    EXPECT_STREQ(out, r.out);
  }
}
