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
 *   +56 svc_mem_fn(0x3C3C)    +60 svc_clamp_fn()
 *   +64 svc_shard_fn(0x80010140, 0x80010110, 0x24020005, 0x801F0068),
 *       then its t0 (+68) and t1 (+72)
 *   +76 svc_shard_fn(0x80010150, 0x80010200, 0x240A0051, 0x801F0068),
 *       then its t0 (+80) and t2 (+84)
 *   +96..+108 the words at 0x801F0060 to 0x801F006C that svc_mem_fn and
 *       the shard stored to (remapped or not)
 * The shard call runs the four words of the stand-in shards' function,
 * copied to 0x800A0000: v0 = (a0 + 3) * 2 when no shard takes the call;
 * the leaf a stand-in calls out to (v0 = 7) is copied to 0x800B0000.
 * Then it plays track 2 and, once the host writes a non-zero byte at
 * +40 (or after a bound), track 3; +36 says which it asked for last. It
 * ends once the host wrote 2 there (or after a bound), so that the host
 * can look at track 3 playing.
 */
#include "guest/lib/testlib.h"

#include "guest/tests/cd_poll.h"

int svc_fixed_fn(void);
int svc_imm_fn(void);
int svc_resident_fn(uint32_t lba, uint32_t count, const void *expected, volatile uint32_t *mark);
uint32_t svc_extent_fn(void);
int svc_entry_fn(void);
int svc_repl_fn(void);
uint32_t svc_mem_fn(uint32_t value);
uint32_t svc_clamp_fn(void);
uint32_t svc_shard_fn(uint32_t target, uint32_t pc, uint32_t word, uint32_t address);

/* The stand-in shard's function (tests/overlay/shards/shard_fixture.h). */
static const uint32_t k_shard_words[4] = {0x24820003u, 0x00021040u, 0x03E00008u, 0x00000000u};
static const uint32_t k_leaf_words[3] = {0x24020007u, 0x03E00008u, 0x00000000u};

static uint32_t s_expected[512];
static volatile uint32_t s_mark;

int main(void) {
  volatile uint32_t *out = (volatile uint32_t *)0x801F0000u;
  for (int i = 0; i < 28; i++) out[i] = 0;
  out[0] = (uint32_t)svc_imm_fn();
  out[1] = (uint32_t)svc_fixed_fn();
  out[11] = (uint32_t)svc_entry_fn();
  out[12] = (uint32_t)svc_repl_fn();
  out[14] = svc_mem_fn(0x3C3Cu);
  out[15] = svc_clamp_fn();

  volatile uint32_t *shard = (volatile uint32_t *)0x800A0000u;
  volatile uint32_t *leaf = (volatile uint32_t *)0x800B0000u;
  for (int i = 0; i < 4; i++) shard[i] = k_shard_words[i];
  for (int i = 0; i < 3; i++) leaf[i] = k_leaf_words[i];
  out[16] = svc_shard_fn(0x80010140u, 0x80010110u, 0x24020005u, 0x801F0068u);
  out[17] = out[60];
  out[18] = out[61];
  out[19] = svc_shard_fn(0x80010150u, 0x80010200u, 0x240A0051u, 0x801F0068u);
  out[20] = out[60];
  out[21] = out[62];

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
  for (uint32_t i = 0; i < 4000000u && out[10] != 2; i++) guest_delay(100);
  return 0;
}
