/*
 * Guest program for the mod services, run with and without the mod
 * fixture plugin: it calls the fixed functions of mod_services_asm.S and
 * stores what they return, counts the disc's tracks, reads the first
 * appended sector when a plugin says where it is, and asks for a resident
 * read of the volume descriptor with no stream and then on a ReadN that has
 * read nothing yet. The results are stored at 0x801F0000 for the host to
 * read (read_ram), one word each:
 *   +0  svc_imm_fn()          +4  svc_fixed_fn()
 *   +8  GetTN's last track    +12 first appended LBA (0 none)
 *   +16 first word of that sector's data
 *   +20 resident read with no stream   +24 resident read on ReadN
 *   +28 the word the resident callback stored   +32 0xD0E once done
 *   +44 svc_entry_fn()        +48 svc_repl_fn()
 * Then it plays track 2 and, once the host writes a non-zero byte at
 * +40 (or after a bound), track 3; +36 says which it asked for last.
 */
#include "guest/lib/testlib.h"

#include "guest/tests/cd_poll.h"

int svc_fixed_fn(void);
int svc_imm_fn(void);
int svc_resident_fn(uint32_t lba, uint32_t count, const void *expected, volatile uint32_t *mark);
uint32_t svc_extent_fn(void);
int svc_entry_fn(void);
int svc_repl_fn(void);

static uint32_t s_expected[512];
static volatile uint32_t s_mark;

int main(void) {
  volatile uint32_t *out = (volatile uint32_t *)0x801F0000u;
  for (int i = 0; i < 13; i++) out[i] = 0;
  out[0] = (uint32_t)svc_imm_fn();
  out[1] = (uint32_t)svc_fixed_fn();
  out[11] = (uint32_t)svc_entry_fn();
  out[12] = (uint32_t)svc_repl_fn();

  uint8_t mode = 0x80;  /* double speed, plain data reads */
  guest_cd_cmd(0x0E, &mode, 1);
  cd_wait();
  guest_cd_cmd(0x13, 0, 0);
  if (cd_wait() == 3 && s_resp_n >= 3) out[2] = s_resp[2];

  const uint32_t extent = svc_extent_fn();
  out[3] = extent;
  if (extent && cd_read_at(extent)) out[4] = s_sector[0];

  /* The volume descriptor, then a resident read of it. */
  check("read_pvd", cd_read_at(16));
  memcpy(s_expected, s_sector, sizeof s_expected);
  out[5] = (uint32_t)svc_resident_fn(16, 1, s_expected, &s_mark);
  setloc(16);
  guest_cd_cmd(0x06, 0, 0);
  cd_wait();  /* ReadN's acknowledge; its first sector is still far off */
  out[6] = (uint32_t)svc_resident_fn(16, 1, s_expected, &s_mark);
  out[7] = s_mark;
  cd_pause();
  out[8] = 0xD0E;

  /* The sound unit on with CD audio, so that it captures the CD input. */
  guest_write16(GUEST_SPU_CNT, 0xC001);
  guest_cd_cmd(0x0C, 0, 0);  /* Demute */
  cd_wait_cmd();
  uint8_t track = 0x02;
  guest_cd_cmd(0x03, &track, 1);
  cd_wait_cmd();
  out[9] = 2;
  for (uint32_t i = 0; i < 4000000u && out[10] == 0; i++) guest_delay(100);
  track = 0x03;
  guest_cd_cmd(0x03, &track, 1);
  cd_wait_cmd();
  out[9] = 3;
  return 0;
}
