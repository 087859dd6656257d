/*
 * DMA-over-code test program: a store to D6_CHCR starts the ordering-table
 * clear over the code that holds the store. The store completes once and
 * the CPU goes on with the next instruction, fetched from RAM where it is
 * not cached: uncached (KSEG1) code and a word on a cache line not fetched
 * yet see what the transfer wrote. Code run again from KSEG1 reads the end
 * marker the transfer left at the store.
 */
#include "guest/lib/testlib.h"

uint32_t dmac_own_word(void);
uint32_t dmac_next_word(void);
uint32_t dmac_next_line(void);
extern char dmac_own_word_at[], dmac_next_word_at[], dmac_next_line_at[];

static volatile uint32_t s_exc_code, s_exc_epc, s_exc_count;

uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame) {
  s_exc_code = GUEST_CAUSE_EXCCODE(cause);
  s_exc_epc = epc;
  s_exc_count++;
  return guest_exception_skip(frame);
}

typedef uint32_t (*routine)(void);

static routine uncached(routine f) { return (routine)((uint32_t)f | 0xA0000000u); }
static uint32_t uncached_at(const char *p) { return (uint32_t)p | 0xA0000000u; }
static uint32_t word_at(const char *p) { return *(volatile uint32_t *)uncached_at(p); }

int main(void) {
  guest_install_exception_handler();
  guest_dma_enable(6);

  uint32_t n = s_exc_count;
  check_eq("own_word_goes_on", dmac_own_word(), 9);
  check_eq("own_word_no_exception", s_exc_count - n, 0);
  check_eq("own_word_end_marker", word_at(dmac_own_word_at), 0x00FFFFFFu);

  /* Again, uncached: the store's word is now the end marker. */
  n = s_exc_count;
  check_eq("own_word_again_goes_on", uncached(dmac_own_word)(), 9);
  check_eq("own_word_again_one_exception", s_exc_count - n, 1);
  check_eq("own_word_again_reserved", s_exc_code, GUEST_EXC_RI);
  check_eq("own_word_again_epc", s_exc_epc, uncached_at(dmac_own_word_at));

  n = s_exc_count;
  check_eq("next_word_skipped", uncached(dmac_next_word)(), 0);
  check_eq("next_word_one_exception", s_exc_count - n, 1);
  check_eq("next_word_reserved", s_exc_code, GUEST_EXC_RI);
  check_eq("next_word_epc", s_exc_epc, uncached_at(dmac_next_word_at));

  n = s_exc_count;
  check_eq("next_line_skipped", dmac_next_line(), 0);
  check_eq("next_line_one_exception", s_exc_count - n, 1);
  check_eq("next_line_reserved", s_exc_code, GUEST_EXC_RI);
  check_eq("next_line_epc", s_exc_epc, (uint32_t)dmac_next_line_at);
  check_eq("next_line_at_line_start", (uint32_t)dmac_next_line_at & 15u, 0);
  return 0;
}
