/*
 * Pads: the PadCardIrq handler that, at every VBlank
 * while pads are enabled, polls the controller in each port over serial
 * port 0 and stores its answer in the program's buffers: status byte (00h
 * answered, FFh no controller or bad second ID byte), the ID byte (its low
 * four bits give the number of halfwords that follow, 0 meaning 16) and
 * the data halfwords, so a digital pad fills 4 bytes, an analog pad 8.
 * Also InitPAD2/StartPAD2/StopPAD2, PAD_init2/PAD_dr, ChangeClearPAD and
 * the InitCARD2/StartCARD2/StopCARD2 calls that share the handler.
 *
 * The poll runs in priority chain 1, ahead of the kernel's VBlank handler,
 * and leaves the interrupt alone so that handler still sees it; a second
 * element in chain 2 acknowledges a VBlank nobody acknowledged when
 * ChangeClearPAD asks for it (as the original's PadCardIrq does).
 *
 * The handler stores a whole answer (up to 22h bytes, the largest) in a
 * buffer whatever size the program gave InitPAD2, as the console's does:
 * the size only bounds InitPAD2's zero fill.
 */
#include "bios/dev/dev.h"

#define kIrqVblank 0
#define kPadBytes 0x22u
#define kPollChain 1
#define kAckChain 2

static uint8_t *s_buf[2];
static uint32_t s_siz[2];
static int s_pad_enable;
static int s_clear_vblank = 1;
static dev_intrp s_elem, s_ack_elem;
static int s_started;
static uint8_t s_hidden[2][kPadBytes];
static uint32_t *s_button_dest;
static uint8_t s_in[kPadBytes + 1];

static uint32_t pad_dr(void);

static void poll_port(int port) {
  uint8_t *buf = s_buf[port];
  if (!buf) return;
  static const uint8_t kPoll[2] = {0x01, 0x42};
  memset(s_in, 0xFF, sizeof s_in);
  int n = sio0_exchange(port, kPoll, 2, s_in, (int)kPadBytes + 1, 1);
  /* Reply: Hi-Z, ID, 5Ah, then the ID's count of halfwords. */
  uint32_t halves = s_in[1] & 0x0Fu;
  if (halves == 0) halves = 16;
  uint32_t want = 3 + 2 * halves;
  if (n < 3 || s_in[1] == 0xFF || s_in[2] != 0x5A || (uint32_t)n < want) {
    buf[0] = 0xFF;
    return;
  }
  uint32_t total = 2 + 2 * halves; /* status, ID, data: at most 22h */
  buf[0] = 0x00;
  buf[1] = s_in[1];
  for (uint32_t i = 2; i < total; i++) buf[i] = s_in[i + 1];
}

static uint32_t pad_irq(void) {
  if (!(K_REG32(DEV_I_STAT) & K_REG32(DEV_I_MASK) & (1u << kIrqVblank))) return 0;
  if (s_pad_enable) {
    poll_port(0);
    poll_port(1);
    if (s_button_dest) *s_button_dest = pad_dr();
  }
  return 0;
}

static uint32_t pad_ack(void) {
  if (s_clear_vblank && (K_REG32(DEV_I_STAT) & K_REG32(DEV_I_MASK) & (1u << kIrqVblank))) dev_irq_ack(kIrqVblank);
  return 0;
}

void pad_relink(void) {
  if (!s_started) return;
  s_elem.func1 = pad_irq;
  s_elem.func2 = 0;
  s_ack_elem.func1 = pad_ack;
  s_ack_elem.func2 = 0;
  dev_chain_add(kPollChain, &s_elem);
  dev_chain_add(kAckChain, &s_ack_elem);
}

static void start(void) {
  s_started = 1;
  pad_relink();
  K_REG32(DEV_I_MASK) = K_REG32(DEV_I_MASK) | (1u << kIrqVblank);
}

static void stop(void) {
  s_started = 0;
  dev_chain_remove(kPollChain, &s_elem);
  dev_chain_remove(kAckChain, &s_ack_elem);
}

/* InitPAD2(buf1, siz1, buf2, siz2). */
int bios_b0_12(uint8_t *buf1, uint32_t siz1, uint8_t *buf2, uint32_t siz2) {
  s_buf[0] = buf1;
  s_siz[0] = buf1 ? siz1 : 0;
  s_buf[1] = buf2;
  s_siz[1] = buf2 ? siz2 : 0;
  for (int p = 0; p < 2; p++)
    if (s_buf[p]) memset(s_buf[p], 0, s_siz[p] < kPadBytes ? s_siz[p] : kPadBytes);
  s_pad_enable = 1;
  return 1;
}

/* StartPAD2(). */
int bios_b0_13(void) {
  start();
  return 1;
}

/* StopPAD2(): also stops the cards, which share the handler. */
int bios_b0_14(void) {
  stop();
  return 1;
}

/* PAD_init2(type, button_dest, unused, unused). */
int bios_b0_15(uint32_t type, uint32_t *button_dest) {
  if (type != 0x20000000u && type != 0x20000001u) return 0;
  memset(s_hidden, 0xFF, sizeof s_hidden);
  bios_b0_12(s_hidden[0], kPadBytes, s_hidden[1], kPadBytes);
  bios_b0_13();
  s_button_dest = button_dest;
  return 2;
}

/* One pad's halfword for PAD_dr: buttons with the first byte in the upper
   eight bits; FFFFh (nothing pressed) unless a digital pad or a 23h
   device answered. */
static uint32_t dr_half(const uint8_t *b) {
  if (b[0] != 0) return 0xFFFFu;
  uint32_t v = ((uint32_t)b[2] << 8) | b[3];
  if (b[1] == 0x41) return v;
  if (b[1] == 0x23) {
    v |= 0x07C7u;
    if (b[4] > 0x10) v &= ~0x40u;
    if (b[5] > 0x10) v &= ~0x80u;
    return v;
  }
  return 0xFFFFu;
}

static uint32_t pad_dr(void) { return dr_half(s_hidden[0]) | dr_half(s_hidden[1]) << 16; }

/* PAD_dr(). (Unlike the original, nothing is written to address 0 when no
   button destination was given.) */
uint32_t bios_b0_16(void) {
  uint32_t v = pad_dr();
  if (s_button_dest) *s_button_dest = v;
  return v;
}

/* ChangeClearPAD(flag): whether the handler acknowledges the VBlank
   interrupt it served. B(5Bh) itself is the entry in pad_vectors.S. */
int pad_change_clear(int flag) {
  int old = s_clear_vblank;
  s_clear_vblank = flag != 0;
  return old;
}

/* The pad-enable flag InitCARD2 also sets, for the functions games find
   at fixed offsets from B(5Bh) (pad_vectors.S). */
void pad_set_enable(int on) { s_pad_enable = on != 0; }

/* InitCARD2(pad_enable). */
void bios_b0_4a(int pad_enable) {
  s_pad_enable = pad_enable != 0;
  card_init();
}

/* StartCARD2(). */
void bios_b0_4b(void) { start(); }

/* StopCARD2(). */
void bios_b0_4c(void) { stop(); }
