#include "bench/histogram.h"
#include <string.h>

// Values below sub_count have a bucket each; above, a bucket spans 1/sub_count of
// the value's power of two.
static int bucket_of(uint64_t v) {
  if (v < (uint64_t)histogram_t::sub_count) return (int)v;
  int top = 63 - __builtin_clzll(v);  // v >= sub_count, so top >= sub_bits
  int shift = top - histogram_t::sub_bits;
  int sub = (int)((v >> shift) & (histogram_t::sub_count - 1));
  return (shift + 1) * histogram_t::sub_count + sub;
}

// The middle of the bucket's range.
static uint64_t value_of(int b) {
  if (b < histogram_t::sub_count) return (uint64_t)b;
  int shift = b / histogram_t::sub_count - 1;
  uint64_t sub = (uint64_t)(b % histogram_t::sub_count);
  uint64_t low = ((uint64_t)histogram_t::sub_count + sub) << shift;
  return low + ((1ull << shift) >> 1);
}

void histogram_t::clear() {
  memset(buckets, 0, sizeof buckets);
  count = 0;
  max_ns = 0;
  min_ns = UINT64_MAX;
}

void histogram_t::add(uint64_t ns) {
  buckets[bucket_of(ns)]++;
  count++;
  if (ns > max_ns) max_ns = ns;
  if (ns < min_ns) min_ns = ns;
}

void histogram_t::merge(const histogram_t& o) {
  for (int i = 0; i < bucket_count; i++) buckets[i] += o.buckets[i];
  count += o.count;
  if (o.max_ns > max_ns) max_ns = o.max_ns;
  if (o.min_ns < min_ns) min_ns = o.min_ns;
}

uint64_t histogram_t::quantile(double q) const {
  if (count == 0) return 0;
  uint64_t rank = (uint64_t)(q * (double)count);
  if (rank >= count) rank = count - 1;
  uint64_t seen = 0;
  for (int i = 0; i < bucket_count; i++) {
    seen += buckets[i];
    if (seen > rank) {
      uint64_t v = value_of(i);
      if (v > max_ns) v = max_ns;
      if (v < min_ns) v = min_ns;
      return v;
    }
  }
  return max_ns;
}
