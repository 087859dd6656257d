/*
 * CD-ROM drive from the guest's side, on a disc that holds this program:
 * GetStat, Setloc, SeekL, ReadN with the sectors taken by DMA channel 3,
 * Pause, Init, GetID, GetTN and GetTD. The drive is polled through its
 * interrupt flag register, so the program needs no interrupt handler.
 *
 * The bytes read are checked against what the disc writer put there: the
 * ISO-9660 descriptor, the root directory entry of this program, and the
 * program's own text, which the loader copied into RAM from the same
 * sectors.
 */
#include "guest/lib/testlib.h"

#include "guest/tests/cd_poll.h"

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }


int main(void) {
  guest_cd_cmd(0x01, 0, 0);
  check_eq("getstat_int3", (uint32_t)cd_wait(), 3);
  check("getstat_motor_on", s_resp_n == 1 && (s_resp[0] & 0x02));

  uint8_t mode = 0x80;
  guest_cd_cmd(0x0E, &mode, 1);
  check_eq("setmode_int3", (uint32_t)cd_wait(), 3);

  guest_cd_cmd(0x0A, 0, 0);
  check_eq("init_int3", (uint32_t)cd_wait(), 3);
  check_eq("init_int2", (uint32_t)cd_wait(), 2);
  guest_cd_cmd(0x0E, &mode, 1);
  cd_wait();

  guest_cd_cmd(0x1A, 0, 0);
  check_eq("getid_int3", (uint32_t)cd_wait(), 3);
  check_eq("getid_int2", (uint32_t)cd_wait(), 2);
  check("getid_sce", s_resp_n == 8 && s_resp[4] == 'S' && s_resp[5] == 'C' && s_resp[6] == 'E');

  guest_cd_cmd(0x13, 0, 0);
  check_eq("gettn_int3", (uint32_t)cd_wait(), 3);
  check("gettn_tracks", s_resp_n == 3 && s_resp[1] == 0x01 && s_resp[2] == 0x02);
  uint8_t t1 = 0x01;
  guest_cd_cmd(0x14, &t1, 1);
  check_eq("gettd_int3", (uint32_t)cd_wait(), 3);
  check("gettd_track1", s_resp_n == 3 && s_resp[1] == 0x00 && s_resp[2] == 0x02);

  /* Volume descriptor at 16, then the root directory. */
  setloc(16);
  guest_cd_cmd(0x15, 0, 0);
  check_eq("seekl_int3", (uint32_t)cd_wait(), 3);
  check_eq("seekl_int2", (uint32_t)cd_wait(), 2);
  guest_cd_cmd(0x06, 0, 0);
  check_eq("readn_int3", (uint32_t)cd_wait(), 3);
  check("readn_pvd", read_one() && memcmp((uint8_t *)s_sector + 1, "CD001", 5) == 0);
  uint32_t root = le32((uint8_t *)s_sector + 158);
  guest_cd_cmd(0x09, 0, 0);
  check_eq("pause_int3", (uint32_t)cd_wait_cmd(), 3);
  check_eq("pause_int2", (uint32_t)cd_wait_cmd(), 2);

  setloc(root);
  guest_cd_cmd(0x06, 0, 0);
  cd_wait();
  check("readn_root", read_one());
  guest_cd_cmd(0x09, 0, 0);
  cd_wait_cmd();
  cd_wait_cmd();
  uint32_t exe_lba = 0;
  const uint8_t *d = (const uint8_t *)s_sector;
  for (uint32_t off = 0; off + 33 < 2048 && d[off];) {
    if (d[off + 32] >= 12 && memcmp(d + off + 33, "GAME_000.01;", 12) == 0) exe_lba = le32(d + off + 2);
    off += d[off];
  }
  check("root_lists_program", exe_lba != 0);

  /* The program's header sector, then its first text sector, which must
     equal the text the loader placed in RAM. */
  setloc(exe_lba);
  guest_cd_cmd(0x06, 0, 0);
  cd_wait();
  check("read_exe_header", read_one() && memcmp(s_sector, "PS-X EXE", 8) == 0);
  uint32_t t_addr = s_sector[6];
  check("read_exe_text", read_one());
  guest_check_mem("exe_text_matches_ram", s_sector, (const void *)t_addr, 2048);
  guest_cd_cmd(0x09, 0, 0);
  cd_wait_cmd();
  cd_wait_cmd();
  return 0;
}
