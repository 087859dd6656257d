/*
 * Text for the translation layer to act on, and what the program saw of it:
 *  - show() is called with a0 at a Shift-JIS record; it keeps the pointer
 *    it was given and the bytes there (a translated copy lies below the
 *    caller's sp);
 *  - a second, untranslated record is shown too (for capture);
 *  - a glyph label, an in-place message and a separator are written at
 *    fixed addresses, then enough calls follow for the patch passes;
 *  - a picture is uploaded to VRAM, first half of it, then all of it, and
 *    read back each time.
 * Each observation is one line ("xlate a0 moved", "label kept", ...); the
 * host test knows which to expect for the tables it wrote. Then the
 * program reports DONE and idles until the host quits.
 */
#include "guest/lib/testlib.h"

#define LABEL ((volatile uint8_t *)0x80180000u)
#define MESSAGE ((volatile uint8_t *)0x80180100u)
#define SEPARATOR ((volatile uint8_t *)0x80180200u)
#define XY(x, y) ((uint32_t)(y) << 16 | (uint32_t)(x))

/* かきく, NUL-terminated: translated by the host's table. */
static const uint8_t record[] = {0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD, 0x00};
/* アイウ after a zero byte: no table has it. */
static const uint8_t other[] = {0x00, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00};

static const uint8_t *volatile seen;
static uint8_t seen_bytes[16];
static volatile uint32_t calls;

static __attribute__((noinline)) void show(const uint8_t *p) {
  seen = p;
  for (int i = 0; i < 16; i++) seen_bytes[i] = p[i];
}

static __attribute__((noinline)) void tick(void) { calls++; }

static uint32_t stack_pointer(void) {
  uint32_t sp;
  __asm__ volatile("move %0, $sp" : "=r"(sp));
  return sp;
}

static void line(const char *what, int yes, const char *if_yes, const char *if_no) {
  guest_puts(what);
  guest_puts(yes ? if_yes : if_no);
  guest_putc('\n');
}

static int same(const volatile uint8_t *got, const uint8_t *want, int n) {
  for (int i = 0; i < n; i++)
    if (got[i] != want[i]) return 0;
  return 1;
}

static void upload(int x, int y, int w, int h, const uint16_t *px) {
  guest_gp0(0xA0000000u);
  guest_write32(GUEST_GPU_GP0, XY(x, y));
  guest_write32(GUEST_GPU_GP0, XY(w, h));
  for (int i = 0; i < w * h; i += 2) guest_write32(GUEST_GPU_GP0, px[i] | (uint32_t)px[i + 1] << 16);
}

static void read_back(int x, int y, int w, int h, uint16_t *out) {
  guest_gp0(0xC0000000u);
  guest_write32(GUEST_GPU_GP0, XY(x, y));
  guest_write32(GUEST_GPU_GP0, XY(w, h));
  for (int i = 0; i < 1000 && !(guest_gpu_stat() & GUEST_GPUSTAT_READY_VRAM_SEND); i++) {
  }
  for (int i = 0; i < w * h; i += 2) {
    uint32_t v = guest_read32(GUEST_GPU_GP0);
    out[i] = (uint16_t)v;
    out[i + 1] = (uint16_t)(v >> 16);
  }
}

int main(void) {
  static const uint8_t label_src[] = {0x83, 0x41, 0x83, 0x43, 0x00, 0x00};
  static const uint8_t label_ok[] = {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81}; /* "OK" low byte first, padded */
  static const uint8_t message_src[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
  static const uint8_t message_yes[] = {0x78, 0x82, 0x85, 0x82, 0x93, 0x82, 0x00}; /* "Yes" */
  static const uint8_t hello[] = {0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F, 0x00}; /* "Hello" */
  static const uint16_t picture[8] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10};
  static const uint16_t patched[8] = {0x7C00, 0x7C01, 0x7C02, 0x7C03, 0x03E0, 0x03E1, 0x03E2, 0x03E3};
  static const uint16_t half[4] = {0x0102, 0x0304, 0x090A, 0x0B0C};

  for (int i = 0; i < 6; i++) LABEL[i] = label_src[i];
  for (int i = 0; i < 7; i++) MESSAGE[i] = message_src[i];
  SEPARATOR[0] = 0x40;
  SEPARATOR[1] = 0x81;

  const uint32_t sp = stack_pointer();
  show(record);
  const uint32_t copy = (sp - 0x900u) & ~7u;
  line("xlate a0 ", seen != record, "moved", "kept");
  if (seen != record) {
    check_eq("copy below sp", (uint32_t)seen, copy);
    check("copy holds the translation and its terminator", same(seen_bytes, hello, sizeof hello));
  }
  check("source record unchanged", same(record, (const uint8_t[]){0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD, 0}, 7));
  show(other + 1);
  line("other a0 ", seen != other + 1, "moved", "kept");

  for (int i = 0; i < 1100; i++) tick();
  line("label ", same(LABEL, label_ok, 6), "patched", "kept");
  line("message ", same(MESSAGE, message_yes, 7), "patched", "kept");
  line("separator ", SEPARATOR[0] == 0xFF && SEPARATOR[1] == 0xFF, "patched", "kept");

  uint16_t got[8];
  upload(640, 256, 2, 2, half);
  read_back(640, 256, 2, 2, got);
  line("vram half ", !same((const uint8_t *)got, (const uint8_t *)half, 8), "patched", "kept");
  upload(640, 256, 4, 2, picture);
  read_back(640, 256, 4, 2, got);
  line("vram whole ", same((const uint8_t *)got, (const uint8_t *)patched, 16), "patched", "kept");

  guest_puts("xlate_probe ready\n");
  guest_done();
}
