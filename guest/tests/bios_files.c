/*
 * The BIOS's CD-ROM file access from a program booted through it: open and
 * read this program's own file by name through "cdrom:" (the bytes must
 * equal the text the loader placed in RAM), partial and sector-spanning
 * reads after lseek, names in lower case and without a version, a file in
 * a subdirectory by path and after cd, firstfile/nextfile, the error
 * numbers for a missing file and an unknown device, CdGetLbn,
 * CdReadSector, CdGetStatus, writes to the "tty:" device, the asynchronous seek and read with their
 * completion event, Exec of a routine of this program from a header
 * built here, LoadTest, and finally LoadExec of a second program
 * (CHILD.EXE), which prints its own result and the final DONE line.
 *
 * The disc holds this program as PSX.EXE and again as SELF.BIN and
 * SUB\SELF2.BIN.
 */
#include "guest/tests/bios_calls.h"

extern char _text_start[], _data_start[];

static uint8_t s_buf[16384] __attribute__((aligned(4)));
static bios_direntry s_de;

static uint32_t text_bytes(void) { return (uint32_t)(_data_start - _text_start); }

/* Compares n bytes read at file offset off (past the header) with RAM. */
static int same_as_ram(const uint8_t *got, uint32_t off, uint32_t n) {
  return memcmp(got, _text_start + off, n) == 0;
}

static void files(void) {
  int fd = bios_open("cdrom:\\SELF.BIN;1", 1);
  check("open_by_name", fd >= 0);
  check_eq("read_header", (uint32_t)bios_read(fd, s_buf, 2048), 2048);
  check("header_magic", memcmp(s_buf, "PS-X EXE", 8) == 0);
  check_eq("read_text", (uint32_t)bios_read(fd, s_buf, 4096), 4096);
  check("text_equals_ram", same_as_ram(s_buf, 0, 4096));
  check_eq("lseek_set", (uint32_t)bios_lseek(fd, 2048 + 1000, 0), 2048 + 1000);
  check_eq("read_partial", (uint32_t)bios_read(fd, s_buf + 1, 3000), 3000);
  check("partial_equals_ram", same_as_ram(s_buf + 1, 1000, 3000));
  check_eq("lseek_cur", (uint32_t)bios_lseek(fd, -3000, 1), 2048 + 1000);
  check_eq("read_again", (uint32_t)bios_read(fd, s_buf, 100), 100);
  check("read_again_equals_ram", same_as_ram(s_buf, 1000, 100));
  uint32_t whole = text_bytes() & ~2047u;
  if (whole > sizeof s_buf) whole = sizeof s_buf;
  bios_lseek(fd, 2048, 0);
  check_eq("read_sectors", (uint32_t)bios_read(fd, s_buf, whole), whole);
  check("sectors_equal_ram", same_as_ram(s_buf, 0, whole));
  check_eq("close", (uint32_t)bios_close(fd), (uint32_t)fd);
  check_eq("read_closed_fails", (uint32_t)bios_read(fd, s_buf, 16), 0xFFFFFFFFu);
  check_eq("closed_errno", (uint32_t)bios_get_errno(), 0x09);

  fd = bios_open("cdrom:\\self.bin", 1);
  check("open_lower_case_no_version", fd >= 0);
  bios_close(fd);
  fd = bios_a_open("cdrom:\\SELF.BIN;1", 1);
  check("a0_open", fd >= 0);
  check_eq("a0_read", (uint32_t)bios_a_read(fd, s_buf, 8), 8);
  check("a0_read_magic", memcmp(s_buf, "PS-X EXE", 8) == 0);
  bios_a_close(fd);

  check_eq("missing_file", (uint32_t)bios_open("cdrom:\\NOPE.BIN;1", 1), 0xFFFFFFFFu);
  check_eq("missing_errno", (uint32_t)bios_get_errno(), 0x02);
  check_eq("unknown_device", (uint32_t)bios_open("nodev:\\X", 1), 0xFFFFFFFFu);
  check_eq("unknown_device_errno", (uint32_t)bios_get_errno(), 0x13);

  fd = bios_open("cdrom:\\SUB\\SELF2.BIN;1", 1);
  check("open_in_subdirectory", fd >= 0);
  bios_read(fd, s_buf, 16);
  check("subdirectory_file_bytes", memcmp(s_buf, "PS-X EXE", 8) == 0);
  bios_close(fd);
  check_eq("cd_sub", (uint32_t)bios_cd("cdrom:\\SUB"), 1);
  fd = bios_open("cdrom:SELF2.BIN;1", 1);
  check("open_relative_after_cd", fd >= 0);
  bios_close(fd);
  check_eq("cd_root", (uint32_t)bios_cd("cdrom:\\"), 1);
  check_eq("cd_missing", (uint32_t)bios_cd("cdrom:\\NODIR"), 0);

  int n = 0, seen_self = 0;
  uint32_t self_sector = 0, self_size = 0;
  for (bios_direntry *d = bios_firstfile("cdrom:\\*", &s_de); d && n < 32; d = bios_nextfile(&s_de), n++) {
    if (memcmp(d->name, "SELF.BIN", 8) == 0) {
      seen_self = 1;
      self_sector = d->sector;
      self_size = d->size;
    }
  }
  check("firstfile_lists_root", n >= 5 && seen_self);
  check("firstfile_size", self_size >= 2048 + text_bytes());
  check_eq("cd_get_lbn", (uint32_t)bios_cd_get_lbn("\\SELF.BIN;1"), self_sector);
  check("firstfile_pattern", bios_firstfile("cdrom:\\SYS*", &s_de) && memcmp(s_de.name, "SYSTEM.CNF", 10) == 0);
  check("firstfile_subdirectory", bios_firstfile("cdrom:\\SUB\\*", &s_de) && memcmp(s_de.name, "SELF2.BIN", 9) == 0 &&
                                      bios_nextfile(&s_de) == 0);

  check_eq("cd_read_sector", (uint32_t)bios_cd_read_sector(1, 16, s_buf), 1);
  check("cd_read_sector_pvd", memcmp(s_buf + 1, "CD001", 5) == 0);
  int st = bios_cd_get_status();
  check("cd_get_status_motor_on", st >= 0 && (st & 0x02));

  fd = bios_open("tty:", 2);
  check("tty_open", fd >= 0);
  static const char kLine[] = "tty device line\n";
  check_eq("tty_write", (uint32_t)bios_write(fd, kLine, sizeof kLine - 1), sizeof kLine - 1);
  bios_close(fd);
}

static void async_read(void) {
  bios_exit_critical();
  uint32_t ev = bios_open_event(0xF0000003u, 0x20, 0x2000, 0);
  bios_enable_event(ev);
  uint8_t msf[3] = {0x00, 0x02, 0x16}; /* LBA 16 */
  check_eq("async_seek_started", (uint32_t)bios_cd_async_seekl(msf), 1);
  int done = 0;
  for (uint32_t i = 0; i < 20000000u && !done; i++) done = bios_test_event(ev);
  check("async_seek_event", done);
  memset(s_buf, 0, 2048);
  check_eq("async_read_started", (uint32_t)bios_cd_async_read_sector(1, s_buf, 0x80), 1);
  done = 0;
  for (uint32_t i = 0; i < 20000000u && !done; i++) done = bios_test_event(ev);
  check("async_read_event", done);
  check("async_read_pvd", memcmp(s_buf + 1, "CD001", 5) == 0);
}

/* Exec's entry for the header built below: keeps the registers Exec set
   and returns without touching its stack. */
extern uint32_t g_exec_seen[5];
uint32_t g_exec_seen[5] = {1, 1, 1, 1, 1};
void exec_probe_entry(void);
__asm__(".text\n.globl exec_probe_entry\n.set push\n.set noreorder\nexec_probe_entry:\n"
        "  lui $t0, %hi(g_exec_seen)\n  addiu $t0, $t0, %lo(g_exec_seen)\n"
        "  sw $sp, 0($t0)\n  sw $fp, 4($t0)\n  sw $gp, 8($t0)\n  sw $a0, 12($t0)\n"
        "  jr $ra\n  sw $a1, 16($t0)\n.set pop\n");

/* Exec clears exactly the bss words the header names, sets sp and fp to
   stack base plus offset only when a base is given, sets gp, passes the two
   parameters and returns 1 with the caller's sp and gp back. */
static void exec_header(void) {
  static uint32_t bss[8];
  static const struct {
    uint32_t bss_bytes, s_addr, s_size;
  } kCases[] = {{16, 0x801F0000u, 0x40}, {0, 0x801F0000u, 0}, {4, 0, 0x80}, {0, 0, 0}};
  for (uint32_t c = 0; c < sizeof kCases / sizeof kCases[0]; c++) {
    static bios_exe_hdr h;
    memset(&h, 0, sizeof h);
    for (uint32_t i = 0; i < 8; i++) bss[i] = 0xFFFFFFFFu;
    h.pc0 = (uint32_t)exec_probe_entry;
    h.gp0 = 0x12345678u;
    h.b_addr = (uint32_t)bss;
    h.b_size = kCases[c].bss_bytes;
    h.s_addr = kCases[c].s_addr;
    h.s_size = kCases[c].s_size;
    volatile uint32_t here = 0;
    uint32_t gp_before;
    __asm__ volatile("move %0, $gp" : "=r"(gp_before));
    int r = bios_exec(&h, 0x11, 0x22 + c);
    uint32_t gp_after;
    __asm__ volatile("move %0, $gp" : "=r"(gp_after));
    uint32_t cleared = 0;
    while (cleared < 8 && bss[cleared] == 0) cleared++;
    uint32_t sp = g_exec_seen[0], local = (uint32_t)&here;
    int sp_ok = h.s_addr ? sp == h.s_addr + h.s_size && g_exec_seen[1] == sp : sp < local && sp + 1024 > local;
    if (!(r == 1 && cleared == h.b_size / 4 && bss[cleared] == 0xFFFFFFFFu && sp_ok &&
          g_exec_seen[2] == 0x12345678u && g_exec_seen[3] == 0x11 && g_exec_seen[4] == 0x22 + c &&
          gp_after == gp_before)) {
      guest_fail_begin("exec_header");
      guest_puts(" case ");
      guest_print_udec(c);
      guest_puts(" cleared ");
      guest_print_udec(cleared);
      for (uint32_t i = 0; i < 5; i++) {
        guest_putc(' ');
        guest_print_hex(g_exec_seen[i]);
      }
      guest_putc('\n');
    }
  }
}

int main(void) {
  /* After the boot's SetConf the kernel's five CD events hold the first
     blocks again, so this program's first event is the sixth. */
  uint32_t ev = bios_open_event(0xF3000000u, 1, 0x2000, 0);
  check_eq("first_event_after_kernel_cd_events", ev, 0xF1000005u);
  bios_close_event(ev);
  files();
  async_read();
  exec_header();
  static bios_exe_hdr hdr;
  /* The child loads where this program runs: only its header here. */
  uint32_t pc = bios_load_test("cdrom:\\CHILD.EXE;1", &hdr);
  check("load_test_child", pc != 0 && pc == hdr.pc0 && hdr.t_addr >= 0x80010000u && hdr.t_size > 0);
  if (guest_fail_count() == 0) guest_puts("PASS parent_checks\n");
  bios_load_exec("cdrom:\\child.exe", 0x801FFF00u, 0);
  guest_fail("load_exec_returned", "");
  return 0;
}
