// Fuzz driver for the BIOS's memory-card file system over the directory a
// card holds: the frames come from the player's card file, so any bytes
// may be there. The target takes block 0 (16 frames), walks every chain,
// finds files, then creates, erases, restores and renames on copies. A
// chain must stay inside the card without repeating a block, a file must
// fit its chain, and every change must rewrite only directory frames, each
// with its checksum.
//
// Built with sanitizers and run for a few seconds by CTest
// (fuzz_biosdev mcfs <seconds>): inputs are random mutations of small valid
// directories. A crash, sanitizer report, hang or broken rule is the failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bios/dev/mcfs.h"
#include "tests/fuzz_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::mt19937 g_rng(20270101);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_biosdev: %s\n", what);
  std::abort();
}

// The chain of the file starting at block first, checked; its length or -1.
int checked_chain(const mc_dir* d, int first) {
  uint8_t blocks[MC_BLOCKS];
  const int n = mc_chain(d, first, blocks);
  if (n < 0) return n;
  if (n == 0 || n > MC_BLOCKS || blocks[0] != first) fail("a chain does not start at its first block");
  uint32_t seen = 0;
  for (int i = 0; i < n; i++) {
    if (blocks[i] >= MC_BLOCKS || (seen & (1u << blocks[i]))) fail("a chain leaves the card or repeats a block");
    seen |= 1u << blocks[i];
  }
  const uint32_t size = mc_file_size(d, first, n);
  if (size > uint32_t(n) * MC_BLOCK_BYTES) fail("a file is larger than its chain");
  for (uint32_t pos = 0; pos < size; pos += MC_SECTOR_BYTES) {
    const uint32_t s = mc_file_sector(blocks, n, pos);
    if (s < MC_SECTORS_PER_BLOCK || s >= MC_SECTORS) fail("a file sector lies outside the data blocks");
  }
  if (mc_file_sector(blocks, n, uint32_t(n) * MC_BLOCK_BYTES) != 0xFFFFFFFFu) fail("a sector past the chain");
  return n;
}

void check_dirty(const mc_dir& d, uint32_t dirty) {
  if (dirty & ~0xFFFEu) fail("a change rewrote a frame outside the directory");
  for (int f = 1; f < 16; f++)
    if ((dirty & (1u << f)) && d.frame[f][127] != mc_checksum(d.frame[f])) fail("a rewritten frame lacks its checksum");
}

void fuzz_dir(const uint8_t* data, size_t n) {
  mc_dir d;
  std::memset(&d, 0, sizeof d);
  std::memcpy(&d, data, std::min(n, sizeof d));
  mc_dir_formatted(&d);
  for (int b = -1; b <= MC_BLOCKS; b++) checked_chain(&d, b);
  char name[MC_NAME_MAX + 1] = {};
  const int pick = int(g_rng() % MC_BLOCKS);
  std::strncpy(name, mc_file_name(&d, pick), MC_NAME_MAX);
  for (const char* pattern : {static_cast<const char*>("*"), "?", "B*", static_cast<const char*>(name)})
    for (int deleted = 0; deleted < 2; deleted++)
      for (int b = mc_find(&d, pattern, deleted, 0); b >= 0; b = mc_find(&d, pattern, deleted, b + 1))
        if (b >= MC_BLOCKS) fail("a find returned a block past the card");
  const int free_blocks = mc_free_blocks(&d);

  mc_dir c = d;
  uint32_t dirty = 0;
  const uint32_t want = 1 + g_rng() % MC_BLOCKS;
  const int first = mc_create(&c, "BESLUS-00001FUZZ", want, &dirty);
  check_dirty(c, dirty);
  if (first >= 0) {
    if (checked_chain(&c, first) != int(want)) fail("a created file does not have its blocks");
    if (mc_free_blocks(&c) != free_blocks - int(want)) fail("a created file did not take its blocks from the free ones");
    if (mc_find(&c, "BESLUS-00001FUZZ", 0, 0) != first) fail("a created file cannot be found");
  }
  for (int b = 0; b < MC_BLOCKS; b++) {
    c = d;
    dirty = 0;
    const int chain = checked_chain(&c, b);
    if (mc_erase(&c, b, &dirty) == 0) {
      check_dirty(c, dirty);
      if (chain < 0 || __builtin_popcount(dirty) != chain) fail("an erase changed other frames than its chain");
      dirty = 0;
      mc_undelete(&c, b, &dirty);
      check_dirty(c, dirty);
    }
    dirty = 0;
    if (mc_rename(&c, b, "RENAMED", &dirty) == 0) {
      check_dirty(c, dirty);
      if (mc_find(&c, "RENAMED", 0, 0) != b) fail("a renamed file cannot be found");
    }
  }
}

// A formatted directory, one with a two-block save and a deleted one-block
// file, and one whose chains loop and run past the card.
std::vector<Bytes> seeds() {
  mc_dir d;
  for (uint32_t s = 0; s < 16; s++) mc_format_frame(s, d.frame[s]);
  auto bytes = [](const mc_dir& x) { return Bytes(x.frame[0], x.frame[0] + sizeof x); };
  std::vector<Bytes> out{bytes(d)};
  uint32_t dirty = 0;
  mc_dir saved = d;
  mc_create(&saved, "BESLUS-00001GAME", 2, &dirty);
  int gone = mc_create(&saved, "BESLUS-00001OLD", 1, &dirty);
  mc_erase(&saved, gone, &dirty);
  out.push_back(bytes(saved));
  mc_dir broken = saved;
  broken.frame[2][8] = 1;  // the last block points back at the first
  broken.frame[2][9] = 0;
  broken.frame[5][0] = MC_STATE_FIRST;
  broken.frame[5][8] = 40;  // past the card
  broken.frame[5][9] = 0;
  out.push_back(bytes(broken));
  return out;
}

void mutate(Bytes& v, std::mt19937& rng) {
  static const uint8_t kStates[] = {0x51, 0x52, 0x53, 0xA0, 0xA1, 0xA2, 0xA3, 0x50, 0x00, 0xFF};
  int rounds = 1 + int(rng() % 6);
  for (int r = 0; r < rounds; r++) {
    const size_t frame = 128 * (1 + rng() % 15);
    uint8_t* f = &v[frame];
    switch (rng() % 6) {
      case 0: fuzz_byte_op(v, rng() % v.size(), rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, rng() % v.size(), rng, kFuzzRandomByte); break;
      case 2: f[0] = kStates[rng() % sizeof kStates]; break;  // allocation state
      case 3:
        f[8] = uint8_t(rng() % 17);  // next block
        f[9] = rng() % 4 ? 0 : 0xFF;
        break;
      case 4: fuzz_put_le32(v, frame + 4, rng() % 2 ? uint32_t(rng()) : MC_BLOCK_BYTES * (rng() % 17)); break;  // size
      default: fuzz_byte_op(v, rng() % v.size(), rng, kFuzzCopyRun); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "mcfs") {
    std::fprintf(stderr, "usage: fuzz_biosdev mcfs [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  std::vector<Bytes> pool = seeds();
  const uint64_t runs = fuzz_run_for(seconds, pool, [](Bytes& v, std::mt19937& r) { mutate(v, r); }, fuzz_dir);
  std::printf("fuzz_biosdev mcfs: %llu inputs, no fault\n", (unsigned long long)runs);
  return 0;
}
