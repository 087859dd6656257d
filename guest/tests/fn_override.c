/*
 * Guest program for guest function overrides: publishes the entry of its
 * target function in the scratchpad, waits (bounded) for the host to say
 * whether it installed an override, calls the function over a table of
 * inputs and checks every result, then goes on with code that uses them,
 * and finishes with the DONE line.
 *   0x1F800000 entry of ovr_target
 *   0x1F800004 mode, written by the host: 0 not yet, 1 no override,
 *              2 an override that returns a0 * 1000 + a1
 */
#include "guest/lib/testlib.h"

/* Kept out of line and unspecialised, so every call reaches this entry. */
__attribute__((noipa)) int ovr_target(int a, int b) { return a * 3 + b; }

static volatile int s_inputs[4][2] = {{0, 7}, {1, 2}, {5, 9}, {12, 1}};

int main(void) {
  volatile uint32_t *pub = (volatile uint32_t *)0x1F800000u;
  pub[0] = (uint32_t)(uintptr_t)&ovr_target;
  uint32_t spins = 0;
  while (pub[1] == 0 && spins < 5000000u) spins++;
  const uint32_t mode = pub[1];
  check("host_answered", mode == 1 || mode == 2);

  int sum = 0, want_sum = 0;
  for (int i = 0; i < 4; i++) {
    const int a = s_inputs[i][0], b = s_inputs[i][1];
    const int got = ovr_target(a, b);
    const int want = mode == 2 ? a * 1000 + b : a * 3 + b;
    check_eq("result", (uint32_t)got, (uint32_t)want);
    sum += got;
    want_sum += want;
  }
  /* The caller goes on after each call with its own registers intact. */
  check_eq("sum_after_calls", (uint32_t)sum, (uint32_t)want_sum);
  return 0;
}
