// Guest TTY: what the guest prints on its console (the DUART transmit
// register in expansion region 2). Keeps a ring of the newest output bytes
// and echoes each completed line to stderr as "tty: <line>".
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kGuestTtyRingBytes = 65536;
constexpr uint32_t kGuestTtyLineChars = 256;

void psx_guest_tty_putchar(int ch);
// Copies the newest min(size, 65536, total) bytes, oldest first; returns the count.
uint64_t psx_guest_tty_snapshot(uint8_t* buffer, size_t size, uint64_t* total_out);
void psx_guest_tty_reset();
// Called with every completed line (without its newline); null removes it.
using PsxGuestTtyLineFn = void (*)(const char* line);
void psx_guest_tty_set_line_hook(PsxGuestTtyLineFn fn);
