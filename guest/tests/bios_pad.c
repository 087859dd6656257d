/*
 * Pads and GPU services of the BIOS, from a program booted through it.
 *
 * Pads: the pad in port 1 is put in analog mode and the one in port 2 in
 * digital mode (configuration commands sent here directly), then
 * InitPAD2/StartPAD2 buffers must fill at VBlank with status 00h, the
 * reply's ID byte (73h: three halfwords, 41h: one) and the buttons the
 * host holds (PSX_HOLD_PADS=BFFF,7FFF: Cross on port 1, Square on port
 * 2), sticks centred on the analog pad; the pad-enable functions games
 * call at B(5Bh)+884h/+894h turn the polling on and off; StopPAD2 stops
 * the updates; a buffer given a smaller size still gets the whole answer;
 * PAD_init2 with PAD_dr's button word written at each VBlank.
 * GPU: GetGPUStatus, SendGP1Command leaving v0 alone,
 * GPU_cw/GPU_cwp/GPU_dw/gpu_send_dma/send_gpu_linked_list results read back
 * from VRAM, the argument slots GPU_dw and gpu_send_dma leave behind,
 * gpu_sync.
 */
#include "guest/tests/bios_calls.h"

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

static void exchange(int port, const uint8_t *out, int n) {
  uint16_t sel = port ? 0x2000u : 0;
  guest_write16(SIO_MODE, 0x000D);
  guest_write16(SIO_BAUD, 0x0088);
  guest_write16(SIO_CTRL, (uint16_t)(sel | 0x1003u));
  guest_delay(200);
  for (int i = 0; i < n; i++) {
    guest_write16(SIO_CTRL, (uint16_t)(sel | 0x1013u));
    guest_write8(SIO_DATA, out[i]);
    for (uint32_t p = 0; p < 100000u && !(guest_read32(SIO_STAT) & 2u); p++) {
    }
    (void)guest_read8(SIO_DATA);
    for (uint32_t p = 0; p < 40000u && !(guest_read32(SIO_STAT) & 0x200u); p++) {
    }
  }
  guest_write16(SIO_CTRL, 0);
  guest_irq_ack(1u << GUEST_IRQ_SIO);
  guest_delay(400);
}

static void set_mode(int port, int analog) {
  static const uint8_t enter[9] = {0x01, 0x43, 0, 0x01, 0, 0, 0, 0, 0};
  static const uint8_t leave[9] = {0x01, 0x43, 0, 0x00, 0, 0, 0, 0, 0};
  uint8_t led[9] = {0x01, 0x44, 0, (uint8_t)(analog ? 1 : 0), 0x02, 0, 0, 0, 0};
  exchange(port, enter, 9);
  exchange(port, led, 9);
  exchange(port, leave, 9);
}

static uint8_t s_pad1[0x22], s_pad2[0x22];

/* Waits (bounded) for the pad handler to overwrite the status marker. */
static int wait_update(volatile uint8_t *status) {
  *status = 0x55;
  for (uint32_t i = 0; i < 20000000u; i++)
    if (*status != 0x55) return 1;
  return 0;
}

static void pads(void) {
  set_mode(0, 1);
  set_mode(1, 0);
  check_eq("init_pad", (uint32_t)bios_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2), 1);
  check("init_pad_zero_fills", s_pad1[0] == 0 && s_pad1[1] == 0 && s_pad2[3] == 0);
  bios_start_pad();
  bios_exit_critical();
  check("pad1_updated", wait_update(s_pad1));
  check("pad2_updated", wait_update(s_pad2));
  check_eq("pad1_status", s_pad1[0], 0x00);
  check_eq("pad1_id_analog", s_pad1[1], 0x73);
  check("pad1_buttons_cross", s_pad1[2] == 0xFF && s_pad1[3] == 0xBF);
  check("pad1_sticks_centred", s_pad1[4] == 0x80 && s_pad1[5] == 0x80 && s_pad1[6] == 0x80 && s_pad1[7] == 0x80);
  check_eq("pad2_status", s_pad2[0], 0x00);
  check_eq("pad2_id_digital", s_pad2[1], 0x41);
  check("pad2_buttons_square", s_pad2[2] == 0xFF && s_pad2[3] == 0x7F);
  check("pad2_reply_length", s_pad2[4] == 0 && s_pad2[5] == 0);
  /* The pad-enable functions games call at B(5Bh)+884h (set) and +894h
     (clear), and SetPadOutput at +7A0h. */
  const uint32_t b5b = ((const uint32_t *)bios_get_b0_table())[0x5B];
  void (*set_output)(void *, uint32_t, void *, uint32_t) = (void (*)(void *, uint32_t, void *, uint32_t))(b5b + 0x7A0);
  void (*enable)(void) = (void (*)(void))(b5b + 0x884);
  void (*disable)(void) = (void (*)(void))(b5b + 0x894);
  static uint8_t s_out[8];
  set_output(s_out, 0, s_out, 0);
  disable();
  s_pad1[0] = 0x55;
  guest_delay(3000000);
  check_eq("clear_pad_enable_flag_stops_polling", s_pad1[0], 0x55);
  enable();
  check("set_pad_enable_flag_polls_again", wait_update(s_pad1));
  bios_stop_pad();
  s_pad1[0] = 0x55;
  guest_delay(3000000);
  check_eq("stop_pad_stops_updates", s_pad1[0], 0x55);
  /* The size given to InitPAD2 bounds only its zero fill: the handler
     stores the whole answer (the digital pad's four bytes here). */
  static uint8_t s_small[0x22];
  memset(s_small, 0xAA, sizeof s_small);
  bios_init_pad(s_pad1, sizeof s_pad1, s_small, 2);
  check("init_pad_zero_fills_size_only", s_small[0] == 0 && s_small[1] == 0 && s_small[2] == 0xAA);
  bios_start_pad();
  check("small_buffer_updated", wait_update(s_small));
  check("small_buffer_whole_answer", s_small[0] == 0 && s_small[1] == 0x41 && s_small[2] == 0xFF && s_small[3] == 0x7F);
  bios_stop_pad();

  static uint32_t s_dr = 0x12345678u;
  check_eq("pad_init_bad_type", (uint32_t)bios_pad_init(0x10000000u, &s_dr, 0, 0), 0);
  check_eq("pad_init", (uint32_t)bios_pad_init(0x20000000u, &s_dr, 0, 0), 2);
  int got = 0;
  for (uint32_t i = 0; i < 20000000u && !got; i++) got = *(volatile uint32_t *)&s_dr != 0x12345678u;
  /* Port 1 is analog (FFFFh in PAD_dr), port 2 digital with Square held,
     its bytes swapped into the upper halfword. */
  check_eq("pad_dr_word", s_dr, 0xFF7FFFFFu);
  bios_stop_pad();
  bios_enter_critical();
}

static uint32_t vram_word(uint32_t x, uint32_t y) {
  bios_gpu_sync();
  const uint32_t cmd[3] = {0xC0000000u, (y << 16) | x, (1u << 16) | 2u};
  bios_gpu_cwp(cmd, 3);
  for (uint32_t i = 0; i < 100000u && !(guest_gpu_stat() & (1u << 27)); i++) {
  }
  return guest_read32(GUEST_GPU_GP0);
}

static uint32_t s_list[4] __attribute__((aligned(4)));

/* SendGP1Command returns nothing and leaves v0 as its caller had it;
   called here with v0 preset, which a C call cannot do. */
static uint32_t send_gp1_v0(uint32_t cmd, uint32_t v0_before) {
  register uint32_t a0 __asm__("$a0") = cmd;
  register uint32_t v0 __asm__("$v0") = v0_before;
  __asm__ volatile(".set push\n\t.set noreorder\n\tjal bios_send_gp1\n\tnop\n\t.set pop"
                   : "+r"(v0), "+r"(a0)
                   :
                   : "$1", "$3", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                     "$25", "$31", "memory");
  return v0;
}

/* GPU_dw and gpu_send_dma leave y, w and h in the caller's argument slots
   at sp+4..sp+0Ch, GPU_dw the end address over src at sp+10h too: called
   with a frame of our own whose slots are read back after the call. */
static uint32_t upload_slots(uint32_t fn, const uint32_t *src, uint32_t w, uint32_t h, uint32_t slots[4]) {
  register uint32_t s0 __asm__("$s0") = fn;
  register const uint32_t *s1 __asm__("$s1") = src;
  register uint32_t *s2 __asm__("$s2") = slots;
  register uint32_t a0 __asm__("$a0") = 48;
  register uint32_t a1 __asm__("$a1") = 120;
  register uint32_t a2 __asm__("$a2") = w;
  register uint32_t a3 __asm__("$a3") = h;
  register uint32_t v0 __asm__("$v0");
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "addiu $sp, $sp, -24\n\t"
      "sw $0, 4($sp)\n\tsw $0, 8($sp)\n\tsw $0, 12($sp)\n\t"
      "jalr $s0\n\t"
      "sw $s1, 16($sp)\n\t"
      "lw $t0, 4($sp)\n\tnop\n\tsw $t0, 0($s2)\n\t"
      "lw $t0, 8($sp)\n\tnop\n\tsw $t0, 4($s2)\n\t"
      "lw $t0, 12($sp)\n\tnop\n\tsw $t0, 8($s2)\n\t"
      "lw $t0, 16($sp)\n\tnop\n\tsw $t0, 12($s2)\n\t"
      "addiu $sp, $sp, 24\n\t"
      ".set pop"
      : "=r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3)
      : "r"(s0), "r"(s1), "r"(s2)
      : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "$31", "memory");
  return v0;
}

static uint32_t s_block[16] __attribute__((aligned(4)));

static void gpu(void) {
  check_eq("get_gpu_status", bios_get_gpu_status(), guest_gpu_stat());
  check_eq("send_gp1_keeps_v0", send_gp1_v0(0x00000000u, 0x5EED1234u), 0x5EED1234u);
  bios_gpu_cw(0xE6000000u);
  const uint32_t fill[3] = {0x020000FFu, (100u << 16) | 0u, (1u << 16) | 16u};
  check_eq("gpu_cwp", (uint32_t)bios_gpu_cwp(fill, 3), 0);
  check_eq("gpu_cwp_fill_red", vram_word(0, 100), 0x001F001Fu);
  static const uint32_t pix[2] = {0x7C1F03E0u, 0x12345678u};
  const uint32_t *end = bios_gpu_dw(32, 100, 2, 2, pix);
  check("gpu_dw_returns_end", end == pix + 2);
  check_eq("gpu_dw_row0", vram_word(32, 100), 0x7C1F03E0u);
  check_eq("gpu_dw_row1", vram_word(32, 101), 0x12345678u);
  uint32_t slots[4];
  uint32_t r = upload_slots((uint32_t)bios_gpu_dw, pix, 2, 2, slots);
  check_eq("gpu_dw_slot_y", slots[0], 120);
  check_eq("gpu_dw_slot_w", slots[1], 2);
  check_eq("gpu_dw_slot_h", slots[2], 2);
  check_eq("gpu_dw_slot_end", slots[3], (uint32_t)(pix + 2));
  check_eq("gpu_dw_frame_returns_end", r, (uint32_t)(pix + 2));
  check_eq("gpu_dw_frame_row1", vram_word(48, 121), 0x12345678u);
  for (uint32_t i = 0; i < 16; i++) s_block[i] = 0x00010001u * (i + 1);
  r = upload_slots((uint32_t)bios_gpu_send_dma, s_block, 16, 2, slots);
  check_eq("gpu_send_dma_returns_gp0", r, 0x1F801810u);
  check_eq("gpu_send_dma_slot_y", slots[0], 120);
  check_eq("gpu_send_dma_slot_w", slots[1], 16);
  check_eq("gpu_send_dma_slot_h", slots[2], 2);
  check_eq("gpu_send_dma_slot_src", slots[3], (uint32_t)s_block);
  check_eq("gpu_sync_after_dma", (uint32_t)bios_gpu_sync(), 0);
  check_eq("gpu_send_dma_last", vram_word(62, 121), 0x00100010u);
  /* One packet: a blue fill, then the end marker. */
  s_list[0] = (3u << 24) | 0x00FFFFFFu;
  s_list[1] = 0x02FF0000u;
  s_list[2] = (110u << 16) | 0u;
  s_list[3] = (1u << 16) | 16u;
  bios_send_gpu_linked_list(s_list);
  check_eq("gpu_sync", (uint32_t)bios_gpu_sync(), 0);
  check_eq("linked_list_fill_blue", vram_word(0, 110), 0x7C007C00u);
}

int main(void) {
  pads();
  gpu();
  return 0;
}
