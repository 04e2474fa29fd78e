// Heap accounting through glibc: a set that is made again must not leave the earlier
// provider or allocation behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include "crypt/n_crypt.h"

namespace {

size_t heap_in_use() { return mallinfo2().uordblks; }

void use(N_CRYPT& c) {
  ASSERT_EQ(0u, c.init(N_CRYPT_SHA1));
  ASSERT_EQ(0u, c.hash(0, "abc", 3));
  ASSERT_EQ(0u, c.finish());
}

TEST(NCryptHeap, InitAgainHoldsOneProviderAndOneAllocation) {
  N_CRYPT c{};
  c.reset();
  // The library keeps caches that settle over the first uses.
  for (int i = 0; i < 20; ++i) use(c);
  c.reset();
  size_t before = heap_in_use();
  use(c);
  size_t one_set = heap_in_use();
  EXPECT_GT(one_set, before);
  for (int i = 0; i < 20; ++i) use(c);
  EXPECT_EQ(one_set, heap_in_use());
  c.reset();
  EXPECT_EQ(before, heap_in_use());
}

}  // namespace
