// A guest program plays a tone through the memory map: it uploads an ADPCM
// block, programs a voice and keys it on with ordinary stores, and the
// interpreter's clock drives the mix. The frequency of the mixed output is
// measured here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/platform/platform_file.h"
#include "runtime/spu/spu.h"

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

std::string tty_text() {
  std::vector<uint8_t> buf(kGuestTtyRingBytes);
  uint64_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), nullptr);
  return std::string(buf.begin(), buf.begin() + (long)n);
}

TEST(SpuGuest, ToneProgramPlaysAtItsPitch) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "built without the mipsel cross compiler";
#else
  const char* root = getenv("KESTROVA_TEST_DATA");
  std::string path = std::string(root ? root : "testdata") + "/guest/spu_tone.exe";
  std::string exe, err;
  ASSERT_TRUE(plat_file_read_all(path, &exe, &err)) << err;
  ASSERT_GT(exe.size(), 2048u);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(exe.data());
  uint32_t pc = le32(h + 0x10), text = le32(h + 0x18), size = le32(h + 0x1C);
  ASSERT_LE(2048u + size, exe.size());
  memset(memory_get_ram_ptr(), 0, memory_get_ram_size());
  memcpy(memory_get_ram_ptr() + (text & 0x1FFFFF), h + 2048, size);

  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  psx_guest_tty_reset();
  CPUState c;
  psx_cpu_context_init(&c);
  for (uint64_t n = 0; n < 40000000; n++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) ? c.pc : next;
    if ((n & 0xFFFF) == 0 && tty_text().find("DONE") != std::string::npos) break;
  }
  std::string out = tty_text();
  EXPECT_NE(out.find("DONE pass=6 fail=0"), std::string::npos) << out;

  // What the guest's clock mixed: a square wave repeating every 28 samples.
  int frames = spu_output_available();
  ASSERT_GT(frames, 28 * 20);
  std::vector<int16_t> pcm((size_t)frames * 2);
  spu_output_pop(pcm.data(), frames);
  int first = -1, last = -1, rises = 0;
  for (int i = 1; i < frames; i++)
    if (pcm[(i - 1) * 2] < 0 && pcm[i * 2] >= 0) {
      if (first < 0) first = i;
      last = i;
      rises++;
    }
  ASSERT_GT(rises, 10);
  double hz = (rises - 1) * 44100.0 / (last - first);
  EXPECT_NEAR(hz, 44100.0 / 28.0, 1.0);
#endif
}

}  // namespace
