/*
 * Load-dense guest code for the interpreter benchmark: loads back to back,
 * in each other's delay slots and one to three instructions apart, as code
 * that walks structures makes them, with the loaded registers used soon
 * after. Each round is the same block of hand-placed instructions.
 */
#include <stdint.h>

static uint32_t s_words[64];

#define X2(s) s s
#define X8(s) X2(X2(X2(s)))

/* One group: a load in a load's delay slot, a load one instruction after a
   use, a load with a NOP after it and a load three instructions on. */
#define GROUP                 \
  "lw $t0, 0($s0)\n\t"        \
  "lw $t1, 4($s0)\n\t"        \
  "addu $t4, $t4, $t0\n\t"    \
  "lw $t2, 8($s0)\n\t"        \
  "addu $t5, $t5, $t1\n\t"    \
  "lw $t3, 12($s0)\n\t"       \
  "nop\n\t"                   \
  "xor $t6, $t6, $t2\n\t"     \
  "addiu $t7, $t7, 1\n\t"     \
  "addu $t4, $t4, $t3\n\t"    \
  "lw $t0, 16($s0)\n\t"       \
  "sll $t5, $t5, 1\n\t"       \
  "or $t6, $t6, $t5\n\t"      \
  "subu $t7, $t7, $t4\n\t"    \
  "addu $t4, $t4, $t0\n\t"

int main(void) {
  for (int i = 0; i < 400; i++) {
    __asm__ volatile(".set noreorder\n\tmove $s0, %0\n\t" X8(X8(GROUP)) ".set reorder"
                     :
                     : "r"(s_words)
                     : "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0", "memory");
  }
  return 0;
}
