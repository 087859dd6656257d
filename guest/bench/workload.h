/*
 * CPU-bound workload shared by the guest benchmark program and its host
 * build: a checksum loop over a buffer, an insertion sort and branchy
 * integer code (a Collatz walk with a small state machine). Plain C with
 * no library calls, so the same source compiles for the guest and for the
 * host and the two runs can be compared.
 */
#ifndef KESTROVA_BENCH_WORKLOAD_H
#define KESTROVA_BENCH_WORKLOAD_H

#include <stdint.h>

#define WORKLOAD_WORDS 4096u
#define WORKLOAD_SORT 512u

static uint32_t workload_checksum(const uint32_t *buf, uint32_t n) {
  uint32_t a = 1, b = 0;
  for (uint32_t i = 0; i < n; i++) {
    a += buf[i];
    b += a ^ (buf[i] >> 3);
  }
  return a ^ (b << 1);
}

static void workload_sort(uint32_t *v, uint32_t n) {
  for (uint32_t i = 1; i < n; i++) {
    uint32_t x = v[i];
    uint32_t j = i;
    while (j > 0 && v[j - 1] > x) {
      v[j] = v[j - 1];
      j--;
    }
    v[j] = x;
  }
}

static uint32_t workload_branchy(uint32_t seed, uint32_t steps) {
  uint32_t x = seed | 1, state = 0, acc = 0;
  for (uint32_t i = 0; i < steps; i++) {
    if (x & 1) x = 3 * x + 1;
    else x >>= 1;
    if (x < 2) x = seed + i;
    switch (state) {
      case 0: acc += x; state = (x & 3) ? 1 : 2; break;
      case 1: acc ^= x << 2; state = (acc & 8) ? 2 : 0; break;
      case 2: acc -= x >> 1; state = (int32_t)acc < 0 ? 0 : 1; break;
    }
  }
  return acc;
}

/* One round over buf (WORKLOAD_WORDS words, modified); returns a digest. */
static uint32_t workload_round(uint32_t *buf, uint32_t seed) {
  uint32_t s = seed;
  for (uint32_t i = 0; i < WORKLOAD_WORDS; i++) {
    s = s * 1103515245u + 12345u;
    buf[i] = s;
  }
  uint32_t d = workload_checksum(buf, WORKLOAD_WORDS);
  workload_sort(buf, WORKLOAD_SORT);
  d ^= workload_checksum(buf, WORKLOAD_SORT);
  d += workload_branchy(seed, 20000);
  return d;
}

#endif
