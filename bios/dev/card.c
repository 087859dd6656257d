/*
 * Serial port 0 and the memory cards' low-level calls: the byte exchange
 * the pads and cards share, synchronous sector reads and writes, and the
 * kernel's card calls (_card_read, _card_write, _card_info, _card_load,
 * _card_status, _card_wait, _new_card, _card_chan, InitCARD, StartCARD,
 * StopCARD, _bu_init, the bufs_cb notifications).
 *
 * A sector transfer runs whole with interrupts off (about 140 bytes at
 * 250 kHz plus the card's acknowledge delays, a few milliseconds), so the
 * VBlank pad poll can never cut into it; the "asynchronous" calls finish
 * before they return and report through their status and events at once:
 * class F0000011h for the sector calls, F4000001h for _card_info and
 * _card_load (spec 4 done, 100h no card, 2000h new card, 8000h error).
 */
#include "bios/dev/dev.h"
#include "bios/dev/mcfs.h"

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

#define kIrqSio 7
#define kHwClass 0xF0000011u
#define kSwClass 0xF4000001u
#define kRxPolls 20000u
/* The card answers its read command's address with a delay of about
   31000 cycles; a poll is a handful of instructions. A pad acknowledges
   each byte a few hundred cycles after it: its bound is far shorter, so an
   empty port costs the VBlank poll well under a frame (with the card's
   bound it held the handler for two frames and more). */
#define kAckPolls 40000u
#define kPadAckPolls 1000u

/* _card_read and _card_write take sector 400h too, one past the card, as
   the console's do: the call starts and the card refuses the sector. */
#define kLastSectorTaken 0x400u

enum { CARD_READY = 0x01, CARD_TIMEOUT = 0x11, CARD_ERROR = 0x21 };

static uint8_t s_status[2] = {CARD_READY, CARD_READY};
static int s_new_card_ok;
static uint32_t s_chan;
static uint8_t s_out[140];
static uint8_t s_in[140];

static void delay(uint32_t n) {
  for (volatile uint32_t i = 0; i < n; i++) {
  }
}

int sio0_exchange(int port, const uint8_t *out, int out_n, uint8_t *in, int n, int pad_reply) {
  uint16_t sel = port ? 0x2000u : 0;
  const uint32_t ack_polls = pad_reply ? kPadAckPolls : kAckPolls;
  K_REG16(SIO_MODE) = 0x000D;
  K_REG16(SIO_BAUD) = 0x0088;
  K_REG16(SIO_CTRL) = (uint16_t)(sel | 0x1003u); /* TX enable, /CS, /ACK interrupt */
  delay(40);
  int i = 0;
  for (; i < n; i++) {
    K_REG16(SIO_CTRL) = (uint16_t)(sel | 0x1013u); /* acknowledge the last /ACK */
    dev_irq_ack(kIrqSio);
    K_REG8(SIO_DATA) = i < out_n ? out[i] : 0;
    /* TX idle marks the byte's end; with nothing in the slot no byte is
       received and the floating line reads as FFh. */
    uint32_t p = 0;
    while (!(K_REG32(SIO_STAT) & 4u) && p < kRxPolls) p++;
    in[i] = (K_REG32(SIO_STAT) & 2u) ? K_REG8(SIO_DATA) : 0xFF;
    if (p >= kRxPolls) break;
    if (pad_reply && i == 1) {
      /* The ID's low four bits give the halfwords that follow (0: 16):
         the answer's length is known, so the last byte's missing
         acknowledge is not waited for. */
      uint32_t halves = in[1] & 0x0Fu;
      int len = 3 + 2 * (int)(halves ? halves : 16);
      if (in[1] != 0xFF && len < n) n = len;
    }
    if (i + 1 == n) {
      i++;
      break;
    }
    p = 0;
    while (!(K_REG32(SIO_STAT) & 0x200u) && p < ack_polls) p++;
    if (p >= ack_polls) {
      i++;
      break; /* the device ended its answer */
    }
  }
  K_REG16(SIO_CTRL) = 0x0010;
  K_REG16(SIO_CTRL) = 0;
  dev_irq_ack(kIrqSio);
  delay(40);
  return i;
}

static void set_status(int slot, uint8_t st) { s_status[slot] = st; }

/* Result of a transfer: 1 ok, 0 no card, -1 bad answer. */
static int read_raw(int slot, uint32_t sector, uint8_t *dst, uint8_t *flag) {
  memset(s_out, 0, sizeof s_out);
  s_out[0] = 0x81;
  s_out[1] = 0x52;
  s_out[4] = sector >> 8;
  s_out[5] = (uint8_t)sector;
  uint32_t sr = dev_irq_off();
  int n = sio0_exchange(slot, s_out, 6, s_in, 140, 0);
  dev_irq_restore(sr);
  *flag = s_in[1];
  if (n < 4 || s_in[2] != 0x5A || s_in[3] != 0x5D) return 0;
  if (n < 140 || s_in[6] != 0x5C || s_in[7] != 0x5D) return -1;
  if ((((uint32_t)s_in[8] << 8) | s_in[9]) != sector) return -1;
  uint8_t sum = s_in[8] ^ s_in[9];
  for (int i = 0; i < 128; i++) sum ^= s_in[10 + i];
  if (sum != s_in[138] || s_in[139] != 0x47) return -1;
  memcpy(dst, s_in + 10, 128);
  return 1;
}

static int write_raw(int slot, uint32_t sector, const uint8_t *src, uint8_t *flag) {
  s_out[0] = 0x81;
  s_out[1] = 0x57;
  s_out[2] = s_out[3] = 0;
  s_out[4] = sector >> 8;
  s_out[5] = (uint8_t)sector;
  uint8_t sum = s_out[4] ^ s_out[5];
  for (int i = 0; i < 128; i++) {
    s_out[6 + i] = src[i];
    sum ^= src[i];
  }
  s_out[134] = sum;
  s_out[135] = s_out[136] = s_out[137] = 0;
  uint32_t sr = dev_irq_off();
  int n = sio0_exchange(slot, s_out, 138, s_in, 138, 0);
  dev_irq_restore(sr);
  *flag = s_in[1];
  if (n < 4 || s_in[2] != 0x5A || s_in[3] != 0x5D) return 0;
  if (n < 138 || s_in[135] != 0x5C || s_in[136] != 0x5D || s_in[137] != 0x47) return -1;
  return 1;
}

int card_sector_read(int slot, uint32_t sector, uint8_t *dst, uint8_t *flag) {
  if (slot < 0 || slot > 1 || sector >= MC_SECTORS) return 0;
  return read_raw(slot, sector, dst, flag) > 0;
}

int card_sector_write(int slot, uint32_t sector, const uint8_t *src, uint8_t *flag) {
  if (slot < 0 || slot > 1 || sector >= MC_SECTORS) return 0;
  return write_raw(slot, sector, src, flag) > 0;
}

void card_init(void) {
  s_status[0] = s_status[1] = CARD_READY;
  s_new_card_ok = 0;
}

static int port_slot(uint32_t port) {
  if (port != 0x00 && port != 0x10) return -1;
  return (int)(port >> 4);
}

/* Reports a finished low-level transfer. */
static void report(int slot, int r, uint8_t flag, uint32_t cls) {
  uint32_t spec;
  if (r == 0) {
    set_status(slot, CARD_TIMEOUT);
    spec = 0x100;
  } else if (r < 0) {
    set_status(slot, CARD_ERROR);
    spec = 0x8000;
  } else if ((flag & 0x08u) && !s_new_card_ok) {
    set_status(slot, CARD_ERROR);
    spec = 0x2000;
  } else {
    set_status(slot, CARD_READY);
    spec = 0x4;
  }
  s_new_card_ok = 0;
  DeliverEvent(cls, spec);
}

/* _card_write(port, sector, src). */
int bios_b0_4e(uint32_t port, uint32_t sector, const uint8_t *src) {
  int slot = port_slot(port);
  if (slot < 0 || sector > kLastSectorTaken) return 0;
  s_chan = port;
  uint8_t flag = 0;
  int r = write_raw(slot, sector, src, &flag);
  /* The flag byte the card answers with is the one from before the
     write, so a write to a new card fails like a read unless _new_card
     came first (the card itself clears the flag with the write: that is
     how programs acknowledge a card change, _new_card then a dummy
     write). */
  report(slot, r, flag, kHwClass);
  return 1;
}

/* _card_read(port, sector, dst). */
int bios_b0_4f(uint32_t port, uint32_t sector, uint8_t *dst) {
  int slot = port_slot(port);
  if (slot < 0 || sector > kLastSectorTaken) return 0;
  s_chan = port;
  uint8_t flag = 0;
  int r = read_raw(slot, sector, dst, &flag);
  report(slot, r, flag, kHwClass);
  return 1;
}

/* _card_info(port): is a card there, and is it new? */
int bios_a0_ab(uint32_t port) {
  int slot = port_slot(port);
  if (slot < 0) return 0;
  s_chan = port;
  static uint8_t sector[128];
  uint8_t flag = 0;
  int r = read_raw(slot, 0, sector, &flag);
  report(slot, r, flag, kSwClass);
  return 1;
}
/* _card_info_subfunc. */
int bios_b0_4d(uint32_t port) { return bios_a0_ab(port); }

/* _card_status(slot), _card_wait(slot): transfers finish before the call
   that starts them returns, so there is never a busy state to wait out. */
int bios_b0_5c(uint32_t slot) { return slot < 2 ? s_status[slot] : CARD_ERROR; }
int bios_b0_5d(uint32_t slot) { return bios_b0_5c(slot); }

/* _new_card(): the next transfer ignores the new-card flag. */
void bios_b0_50(void) { s_new_card_ok = 1; }

/* _card_chan(). */
uint32_t bios_b0_58(void) { return s_chan; }

/* bufs_cb_0..4: completion notices of the card file functions. */
void bios_a0_a7(void) { DeliverEvent(kSwClass, 0x4); }
void bios_a0_a8(void) { DeliverEvent(kSwClass, 0x8000); }
void bios_a0_a9(void) { DeliverEvent(kSwClass, 0x100); }
void bios_a0_aa(void) { DeliverEvent(kSwClass, 0x2000); }
void bios_a0_ae(void) { DeliverEvent(kSwClass, 0x8000); }
