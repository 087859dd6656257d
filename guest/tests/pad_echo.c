/*
 * Pad 1 echo for the debug server's input tests: once per VBlank polls the
 * pad on port 1 through the SIO0 registers and stores the button word it
 * read at ECHO_WORD, the number of polls at ECHO_COUNT and every word in a
 * ring of 256 at ECHO_RING (slot = poll number mod 256). Runs until the host
 * quits.
 */
#include "guest/lib/testlib.h"

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

#define ECHO_WORD ((volatile uint32_t *)0x80180000u)
#define ECHO_COUNT ((volatile uint32_t *)0x80180004u)
#define ECHO_RING ((volatile uint32_t *)0x80180100u)

static uint8_t xfer(uint8_t out) {
  guest_write16(SIO_CTRL, guest_read16(SIO_CTRL) | 0x0010u); /* acknowledge */
  guest_write8(SIO_DATA, out);
  uint32_t polls = 0;
  while (!(guest_read32(SIO_STAT) & 2u) && polls < 100000u) polls++;
  uint8_t in = guest_read8(SIO_DATA);
  guest_irq_wait(GUEST_IRQ_SIO, 40000u);
  guest_irq_ack(1u << GUEST_IRQ_SIO);
  return in;
}

static uint16_t poll_pad(void) {
  guest_write16(SIO_MODE, 0x000D);
  guest_write16(SIO_BAUD, 0x0088);
  guest_write16(SIO_CTRL, 0x1003u); /* TX on, port 1 selected, ACK interrupt */
  guest_delay(200);
  xfer(0x01);
  xfer(0x42);
  xfer(0x00);
  uint16_t lo = xfer(0x00);
  uint16_t hi = xfer(0x00);
  guest_write16(SIO_CTRL, 0);
  return (uint16_t)(lo | hi << 8);
}

int main(void) {
  *ECHO_WORD = 0;
  *ECHO_COUNT = 0;
  guest_puts("pad_echo ready\n");
  for (;;) {
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 20000000u);
    uint16_t w = poll_pad();
    uint32_t n = *ECHO_COUNT;
    ECHO_RING[n & 255u] = w;
    *ECHO_WORD = w;
    *ECHO_COUNT = n + 1;
  }
}
