/*
 * Serial port 0 end to end: polls the pad on port 1 through the SIO0
 * registers (ID bytes, held buttons, sticks, the ACK interrupt 7 and its
 * delay after each byte), switches it from analog to digital through the
 * configuration commands, and drives the memory card in slot 1: get ID,
 * read, write with a good and a bad checksum, and out-of-range sectors.
 *
 * The host runs it with PSX_HOLD_PADS=BFFF (Cross held on port 1) and a
 * fresh memory-card folder.
 */
#include "guest/lib/testlib.h"

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

#define STAT_RX_READY (1u << 1)
#define CTRL_TX_ENABLE 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u
#define CTRL_ACK_IRQ 0x1000u

#define ACK_POLLS 40000u

static uint32_t s_last_ack_ticks;

static void sio_select(void) {
  guest_write16(SIO_MODE, 0x000D);
  guest_write16(SIO_BAUD, 0x0088);
  guest_write16(SIO_CTRL, CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ);
  guest_delay(200);
}

static void sio_deselect(void) {
  guest_write16(SIO_CTRL, 0);
  guest_delay(400);
}

/* Sends one byte, returns the reply; *acked says whether the device pulled
   /ACK (seen as interrupt 7). */
static uint8_t xfer(uint8_t out, int *acked) {
  guest_write16(SIO_CTRL, guest_read16(SIO_CTRL) | CTRL_ACK);
  guest_irq_ack(1u << GUEST_IRQ_SIO);
  uint32_t t0 = guest_timer_value(2);
  guest_write8(SIO_DATA, out);
  uint32_t polls = 0;
  while (!(guest_read32(SIO_STAT) & STAT_RX_READY) && polls < 100000u) polls++;
  uint8_t in = guest_read8(SIO_DATA);
  int seen = guest_irq_wait(GUEST_IRQ_SIO, ACK_POLLS);
  s_last_ack_ticks = (guest_timer_value(2) - t0) & 0xFFFFu;
  if (acked) *acked = seen;
  return in;
}

/* One whole command; reply bytes into in[], ACK flags into ack[]. */
static void exchange(const uint8_t *out, uint8_t *in, int *ack, int n) {
  sio_select();
  for (int i = 0; i < n; i++) in[i] = xfer(out[i], &ack[i]);
  sio_deselect();
}

static void pad_tests(void) {
  uint8_t in[9];
  int ack[9];
  static const uint8_t poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
  exchange(poll, in, ack, 9);
  check_eq("analog_id", in[1], 0x73);
  check_eq("analog_5a", in[2], 0x5A);
  check_eq("analog_buttons_lo", in[3], 0xFF);
  check_eq("analog_buttons_hi_cross", in[4], 0xBF);
  check("analog_sticks_centred", in[5] == 0x80 && in[6] == 0x80 && in[7] == 0x80 && in[8] == 0x80);
  check("analog_ack_every_byte_but_last", ack[0] && ack[1] && ack[7] && !ack[8]);

  /* ACK interrupt about a byte time plus the ACK delay after the write. */
  sio_select();
  int a = 0;
  xfer(0x01, &a);
  uint32_t ticks = s_last_ack_ticks;
  sio_deselect();
  check("ack_irq7_seen", a);
  guest_check_range("ack_irq7_delay_cycles", ticks, 900, 6000);

  static const uint8_t enter[9] = {0x01, 0x43, 0, 0x01, 0, 0, 0, 0, 0};
  static const uint8_t digital[9] = {0x01, 0x44, 0, 0x00, 0x02, 0, 0, 0, 0};
  static const uint8_t leave[9] = {0x01, 0x43, 0, 0x00, 0, 0, 0, 0, 0};
  exchange(enter, in, ack, 9);
  check_eq("config_enter_reply", in[1], 0x73);
  exchange(digital, in, ack, 9);
  check_eq("config_mode_id", in[1], 0xF3);
  exchange(leave, in, ack, 9);
  static const uint8_t dpoll[5] = {0x01, 0x42, 0, 0, 0};
  exchange(dpoll, in, ack, 5);
  check_eq("digital_id", in[1], 0x41);
  check_eq("digital_5a", in[2], 0x5A);
  check_eq("digital_buttons_hi_cross", in[4], 0xBF);
  check("digital_no_ack_after_last", ack[3] && !ack[4]);
}

static uint8_t s_sector[128];
static uint8_t s_reply[140];
static int s_ack[140];

/* Reads a sector; returns the end byte (0x47 good) or 0 when the card
   aborted after the confirmed address. */
static uint8_t card_read(uint32_t sector, uint8_t *data, uint32_t *confirmed) {
  sio_select();
  int a;
  xfer(0x81, &a);
  xfer(0x52, &a);
  xfer(0, &a);
  xfer(0, &a);
  xfer((uint8_t)(sector >> 8), &a);
  xfer((uint8_t)sector, &a);
  uint8_t ack1 = xfer(0, &a);
  uint8_t ack2 = xfer(0, &a);
  uint32_t msb = xfer(0, &a);
  uint32_t lsb = xfer(0, &a);
  *confirmed = msb << 8 | lsb;
  uint8_t end = 0;
  if (*confirmed != 0xFFFFu) {
    uint8_t sum = (uint8_t)(msb ^ lsb);
    for (int i = 0; i < 128; i++) {
      data[i] = xfer(0, &a);
      sum ^= data[i];
    }
    uint8_t chk = xfer(0, &a);
    end = xfer(0, &a);
    check("card_read_checksum", chk == sum);
  }
  sio_deselect();
  check("card_read_acks", ack1 == 0x5C && ack2 == 0x5D);
  return end;
}

static uint8_t card_write(uint32_t sector, const uint8_t *data, int corrupt) {
  sio_select();
  int a;
  xfer(0x81, &a);
  xfer(0x57, &a);
  xfer(0, &a);
  xfer(0, &a);
  uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
  xfer(msb, &a);
  xfer(lsb, &a);
  uint8_t sum = msb ^ lsb;
  for (int i = 0; i < 128; i++) {
    xfer(data[i], &a);
    sum ^= data[i];
  }
  xfer(corrupt ? (uint8_t)(sum ^ 0x55) : sum, &a);
  xfer(0, &a);
  xfer(0, &a);
  uint8_t end = xfer(0, &a);
  sio_deselect();
  return end;
}

static void card_tests(void) {
  /* This card's identify answer has no acknowledge pair: 04h follows the
     second ID byte directly, and the last byte is not acknowledged. */
  static const uint8_t getid[8] = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
  exchange(getid, s_reply, s_ack, 8);
  check("card_id_bytes", s_reply[2] == 0x5A && s_reply[3] == 0x5D && s_reply[4] == 0x04 && s_reply[5] == 0x00 &&
                             s_reply[6] == 0x00 && s_reply[7] == 0x80);
  check("card_id_last_byte_not_acked", s_ack[6] && !s_ack[7]);
  check("card_flag_fresh", (s_reply[1] & 0x08) != 0);

  uint32_t confirmed = 0;
  uint8_t end = card_read(0, s_sector, &confirmed);
  check_eq("card_read_end", end, 0x47);
  check_eq("card_read_confirmed", confirmed, 0);
  check("card_formatted_header", s_sector[0] == 'M' && s_sector[1] == 'C');

  uint8_t data[128];
  for (int i = 0; i < 128; i++) data[i] = (uint8_t)(i * 3 + 1);
  check_eq("card_write_good", card_write(0x3F, data, 0), 0x47);
  card_read(0x3F, s_sector, &confirmed);
  guest_check_mem("card_write_readback", s_sector, data, 128);

  uint8_t other[128];
  for (int i = 0; i < 128; i++) other[i] = 0xEE;
  check_eq("card_write_bad_checksum", card_write(0x3F, other, 1), 0x4E);
  card_read(0x3F, s_sector, &confirmed);
  guest_check_mem("card_bad_write_left_sector", s_sector, data, 128);

  check_eq("card_write_bad_sector", card_write(0x400, data, 0), 0xFF);
  /* A sector past the card echoes its number, reads as FFh bytes and ends
     with the bad-sector status. */
  end = card_read(0x400, s_sector, &confirmed);
  check_eq("card_read_bad_sector_echo", confirmed, 0x400);
  check_eq("card_read_bad_sector_end", end, 0xFF);
  check_eq("card_read_bad_sector_data", s_sector[5], 0xFF);
}

int main(void) {
  guest_timer_set_mode(2, 0);
  guest_write32(GUEST_I_MASK, 0);
  /* The host applies held pads at each VBlank; wait for the first one. */
  guest_irq_ack(1u << GUEST_IRQ_VBLANK);
  check("first_vblank", guest_irq_wait(GUEST_IRQ_VBLANK, 2000000u));
  pad_tests();
  card_tests();
  return 0;
}
