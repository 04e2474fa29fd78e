// Round-trip times in nanoseconds, kept in log-linear buckets (64 per power of two,
// under 1.6 % apart) so that millions of samples cost a fixed few kilobytes.
#pragma once
#include <stdint.h>

struct histogram_t {
  static const int sub_bits = 6;
  static const int sub_count = 1 << sub_bits;
  static const int bucket_count = 64 * sub_count;
  uint64_t buckets[bucket_count];
  uint64_t count;
  uint64_t max_ns;
  uint64_t min_ns;

  void clear();
  void add(uint64_t ns);
  void merge(const histogram_t& other);
  // The value below which the fraction q (0..1) of the samples lies; 0 when empty.
  uint64_t quantile(double q) const;
};
