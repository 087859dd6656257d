// Guest TTY capture. Byte n of the output lives at ring index n mod 65536; the
// line assembler holds at most 256 characters and prints a full line early
// rather than dropping output. Carriage returns never reach the line.
// Emulation thread only (the debug server's dump runs there too).
#include "runtime/core/guest_tty.h"

#include <cstdio>
#include <cstring>

static uint8_t s_guest_tty_ring[kGuestTtyRingBytes];
static uint64_t s_guest_tty_total;
static char s_guest_tty_line[kGuestTtyLineChars + 1];
static uint32_t s_guest_tty_line_len;
static PsxGuestTtyLineFn s_line_hook;

void psx_guest_tty_set_line_hook(PsxGuestTtyLineFn fn) { s_line_hook = fn; }

static void emit_line() {
  s_guest_tty_line[s_guest_tty_line_len] = '\0';
  fprintf(stderr, "tty: %s\n", s_guest_tty_line);
  s_guest_tty_line_len = 0;
  if (s_line_hook) s_line_hook(s_guest_tty_line);
}

void psx_guest_tty_putchar(int ch) {
  uint8_t c = (uint8_t)ch;
  s_guest_tty_ring[s_guest_tty_total % kGuestTtyRingBytes] = c;
  s_guest_tty_total++;
  if (c == '\n') {
    emit_line();
    return;
  }
  if (s_guest_tty_line_len < kGuestTtyLineChars) {
    if (c != '\r') s_guest_tty_line[s_guest_tty_line_len++] = (char)c;
    return;
  }
  emit_line();
  if (c != '\r') s_guest_tty_line[s_guest_tty_line_len++] = (char)c;
}

uint64_t psx_guest_tty_snapshot(uint8_t* buffer, size_t size, uint64_t* total_out) {
  if (total_out) *total_out = s_guest_tty_total;
  uint64_t n = size;
  if (n > kGuestTtyRingBytes) n = kGuestTtyRingBytes;
  if (n > s_guest_tty_total) n = s_guest_tty_total;
  if (buffer) {
    uint64_t first = s_guest_tty_total - n;
    for (uint64_t i = 0; i < n; i++) buffer[i] = s_guest_tty_ring[(first + i) % kGuestTtyRingBytes];
  }
  return n;
}

void psx_guest_tty_reset() {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}
