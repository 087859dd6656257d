/*
 * A program as small as the public pad demos: its one kernel call is
 * PAD_init2 with a button word in its own memory (PAD_WORD), then it waits
 * for the word to change. The kernel's VBlank handler stores PAD_dr's value
 * there, so the wait ends only if the kernel started the program with
 * interrupts on: the program never turns them on itself.
 *
 * Entered straight from the kernel's Exec (no crt0, which turns interrupts
 * off; Exec sets gp and the stack and clears the bss). Timer 1 counts
 * scanlines (its hblank clock) across the wait, which must end within two
 * frames. With no buttons held the word is FFFFFFFFh. After its DONE line
 * the program keeps running, so a debugger sees the word follow the pads at
 * every VBlank.
 */
#include "guest/lib/bioscall.h"
#include "guest/lib/testlib.h"

GUEST_BIOS_FN(b0, 15, int, bios_pad_init, (uint32_t type, volatile uint32_t *dest, uint32_t u1, uint32_t u2));

#define PAD_WORD ((volatile uint32_t *)0x80180000u)
#define kMarker 0x5A5AA5A5u
#define kLinesPerFrame 263u /* NTSC, the display mode the boot leaves */

void pad_wait_entry(void) __attribute__((noreturn));
void pad_wait_entry(void) {
  *PAD_WORD = kMarker;
  guest_timer_set_mode(1, 0x0100u); /* hblank clock, free running from 0 */
  int r = bios_pad_init(0x20000000u, PAD_WORD, 0, 0);
  uint32_t start = guest_timer_value(1);
  for (uint32_t i = 0; i < 20000000u && *PAD_WORD == kMarker; i++) {
  }
  uint32_t lines = (guest_timer_value(1) - start) & 0xFFFFu;
  check_eq("pad_init2_returns_2", (uint32_t)r, 2);
  if (check("word_written_at_vblank", *PAD_WORD != kMarker)) {
    if (lines > 2 * kLinesPerFrame) {
      guest_fail_begin("within_two_frames lines=");
      guest_print_udec(lines);
      guest_putc('\n');
    } else {
      guest_pass("within_two_frames");
    }
  }
  check_eq("word_no_buttons", *PAD_WORD, 0xFFFFFFFFu);
  guest_done();
}
