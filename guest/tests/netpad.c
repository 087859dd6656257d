/*
 * Both pads for the netplay match tests: once per VBlank reads the pads on
 * port 1 and port 2 through the SIO0 registers, folds the frame number and
 * both button words into a checksum, and draws one rectangle per pad whose
 * colour follows its word. At frame 600 it stops counting and only waits
 * for VBlanks. NETPAD_COUNT holds the frames counted, NETPAD_SUM the
 * checksum, so two peers that read the same inputs frame by frame hold the
 * same pair.
 */
#include "guest/lib/testlib.h"

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

#define NETPAD_COUNT ((volatile uint32_t *)0x80100000u)
#define NETPAD_SUM ((volatile uint32_t *)0x80100004u)
#define NETPAD_LAST ((volatile uint32_t *)0x80100008u) /* port 2 word << 16 | port 1 word */
#define NETPAD_FRAMES 600u

/* The pad acknowledges every byte but its last: only those wait for the
   acknowledge interrupt, so a poll of both pads fits in one frame. */
static uint8_t xfer(uint8_t out, int last) {
  guest_write16(SIO_CTRL, guest_read16(SIO_CTRL) | 0x0010u); /* acknowledge */
  guest_write8(SIO_DATA, out);
  uint32_t polls = 0;
  while (!(guest_read32(SIO_STAT) & 2u) && polls < 100000u) polls++;
  uint8_t in = guest_read8(SIO_DATA);
  if (!last) guest_irq_wait(GUEST_IRQ_SIO, 4000u);
  guest_irq_ack(1u << GUEST_IRQ_SIO);
  return in;
}

/* port 0 or 1; an absent pad reads as 0xFFFF */
static uint16_t poll_pad(int port) {
  guest_write16(SIO_MODE, 0x000D);
  guest_write16(SIO_BAUD, 0x0088);
  guest_write16(SIO_CTRL, (uint16_t)(0x1003u | (port ? 0x2000u : 0u)));
  guest_delay(200);
  xfer(0x01, 0);
  xfer(0x42, 0);
  xfer(0x00, 0);
  uint16_t lo = xfer(0x00, 0);
  uint16_t hi = xfer(0x00, 1);
  guest_write16(SIO_CTRL, 0);
  return (uint16_t)(lo | hi << 8);
}

/* Three words straight into the command FIFO, which holds them: no wait
   on the ready bit, so drawing never costs the loop a frame. */
static void fill(uint32_t rgb, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  guest_write32(GUEST_GPU_GP0, 0x02000000u | (rgb & 0xFFFFFFu));
  guest_write32(GUEST_GPU_GP0, y << 16 | x);
  guest_write32(GUEST_GPU_GP0, h << 16 | w);
}

int main(void) {
  *NETPAD_COUNT = 0;
  *NETPAD_SUM = 0x811C9DC5u;
  guest_gp1(0x00000000u); /* reset */
  guest_gp1(0x08000001u); /* 320 x 240, 15-bit */
  guest_gp1(0x03000000u); /* display on */
  guest_puts("netpad ready\n");
  for (;;) {
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 20000000u);
    uint32_t n = *NETPAD_COUNT;
    if (n >= NETPAD_FRAMES) continue;
    uint16_t p1 = poll_pad(0), p2 = poll_pad(1);
    uint32_t sum = *NETPAD_SUM;
    uint32_t fold[3] = {n, p1, p2};
    for (int i = 0; i < 3; ++i) sum = (sum ^ fold[i]) * 0x01000193u;
    *NETPAD_SUM = sum;
    *NETPAD_LAST = (uint32_t)p2 << 16 | p1;
    *NETPAD_COUNT = n + 1;
    fill((uint32_t)(uint16_t)~p1 << 8 | 0x40u, 16, 16, 128, 96);
    fill((uint32_t)(uint16_t)~p2 << 8 | 0x40u, 176, 16, 128, 96);
  }
}
