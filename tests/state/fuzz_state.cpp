// Fuzz driver for the machine-state loader: states arrive from files and
// netplay peers, so the compatibility check, the directory pass and the
// apply pass must survive any bytes. Seeds are streams the writer makes of
// a booted machine (compressed, raw, and an older version without the
// game-started section); inputs are random mutations of them, with section
// headers (ids, encodings, lengths) mutated more often than payload bytes.
//
// Built with sanitizers (the loader, the device snapshot readers and the
// device models that run on from a loaded state) and run for a few seconds
// by CTest: fuzz_state <seconds>. A crash, sanitizer report, hang, or a
// machine left changed by a refused load and its rollback is the failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/spu/spu.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "tests/fuzz_bytes.h"
#include "tests/state/machine_boot.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBios = 0x600DB105u;
constexpr uint32_t kEntry = 0x80010000u;
CPUState g_cpu;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_state: %s\n", what);
  std::abort();
}

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Offsets of the section headers of a stream (as far as they can be walked).
std::vector<size_t> section_offsets(const Bytes& s) {
  std::vector<size_t> out;
  if (s.size() < 36) return out;
  size_t off = 36;
  for (uint32_t i = 0; i < rd32(&s[28]) && i < 256 && s.size() - off >= 16; i++) {
    out.push_back(off);
    uint64_t len = rd32(&s[off + 8]) | uint64_t(rd32(&s[off + 12])) << 32;
    if (len > s.size() - off - 16) break;
    off += 16 + size_t(len);
  }
  return out;
}

std::vector<Bytes> seeds() {
  boot_whole_machine(&g_cpu);
  uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<Bytes> out;
  if (boot_state_save_buffer(&g_cpu, kBios, kEntry, &data, &size)) out.emplace_back(data, data + size);
  std::free(data);
  if (boot_state_save_buffer_raw(&g_cpu, kBios, kEntry, &data, &size)) out.emplace_back(data, data + size);
  std::free(data);
  // Version 8: the same raw stream without its game-started section.
  Bytes v8 = out.back();
  for (size_t off : section_offsets(v8)) {
    if (rd32(&v8[off]) != 18) continue;
    v8.erase(v8.begin() + long(off), v8.begin() + long(off + 16 + 4));
    wr32(&v8[4], 8);
    wr32(&v8[28], rd32(&v8[28]) - 1);
    break;
  }
  out.push_back(v8);
  return out;
}

void mutate(Bytes& v, std::mt19937& rng) {
  static const uint32_t kInts[] = {0, 1, 3, 4, 7, 8, 12, 16, 18, 22, 40, 255, 256, 524, 1024, 0xFFFF, 0x100000,
                                   0x4000000, 0x4000001, 0x7FFFFFFF, 0xFFFFFFFF};
  int rounds = 1 + int(rng() % 6);
  for (int r = 0; r < rounds && !v.empty(); r++) {
    size_t at = rng() % v.size();
    switch (rng() % 7) {
      case 0: fuzz_byte_op(v, at, rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, at, rng, kFuzzRandomByte); break;
      case 2:
      case 3: {
        // A section header field: id, encoding, low or high length word.
        std::vector<size_t> offs = section_offsets(v);
        if (offs.empty()) break;
        size_t off = offs[rng() % offs.size()] + 4 * (rng() % 4);
        uint32_t x = rng() % 3 ? kInts[rng() % (sizeof(kInts) / 4)] : rd32(&v[off]) + uint32_t(int(rng() % 9) - 4);
        wr32(&v[off], x);
        break;
      }
      case 4:
        if (rng() % 2) {
          wr32(&v[(rng() % 9) * 4], kInts[rng() % (sizeof(kInts) / 4)]);  // a header word
        } else if (v.size() > 36) {
          v.resize(36 + rng() % (v.size() - 36));
        }
        break;
      case 5: {
        // Copy a whole section over another place (duplicates, reorders).
        std::vector<size_t> offs = section_offsets(v);
        if (offs.size() < 2) break;
        size_t i = rng() % (offs.size() - 1);
        Bytes sec(v.begin() + long(offs[i]), v.begin() + long(offs[i + 1]));
        size_t dst = offs[rng() % offs.size()];
        v.insert(v.begin() + long(dst), sec.begin(), sec.end());
        wr32(&v[28], rd32(&v[28]) + 1);
        break;
      }
      default: fuzz_byte_op(v, at, rng, kFuzzCopyRun); break;
    }
  }
}

Bytes capture() {
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!boot_state_save_buffer_raw(&g_cpu, kBios, kEntry, &data, &size)) fail("the machine cannot be captured");
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

// What the save-state poll and rewind do around every load: a refused load
// is rolled back from a capture taken before, and must leave exactly that
// machine; an accepted one must leave a machine that can be captured and
// loaded again (the next refused load rolls back to it).
void run_one(const uint8_t* data, size_t size) {
  char reason[256];
  boot_state_check_buffer(data, size, kBios, kEntry, reason, sizeof reason);
  const Bytes before = capture();
  if (!boot_state_load_buffer_quiet(data, size, kBios, kEntry, &g_cpu)) {
    if (!boot_state_load_buffer_quiet(before.data(), before.size(), kBios, kEntry, &g_cpu))
      fail("the rollback capture was refused");
    if (capture() != before) fail("a refused load and its rollback changed the machine");
    return;
  }
  // Run every device on from the loaded state for a few milliseconds of
  // guest time: restored indexes and counts are used from here on.
  psx_cycles_charge_raw(200000);
  psx_devices_service_to_now();
  spu_catch_up();
  const Bytes after = capture();
  if (!boot_state_load_buffer_quiet(after.data(), after.size(), kBios, kEntry, &g_cpu))
    fail("a loaded machine's own capture was refused");
  if (capture() != after) fail("a loaded machine's capture does not load back to itself");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::vector<Bytes> pool = seeds();
  if (pool.size() < 3) {
    std::fprintf(stderr, "fuzz_state: the writer made no seed streams\n");
    return 1;
  }
  std::mt19937 rng(20261231);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0, loaded = 0;
  for (auto& s : pool) run_one(s.data(), s.size()), runs++;
  while (std::chrono::steady_clock::now() < until) {
    Bytes v = pool[rng() % pool.size()];
    mutate(v, rng);
    char reason[8];
    run_one(v.data(), v.size());
    loaded += boot_state_check_buffer(v.data(), v.size(), kBios, kEntry, reason, sizeof reason);
    runs++;
  }
  std::printf("fuzz_state: %llu inputs (%llu compatible), no fault\n", (unsigned long long)runs,
              (unsigned long long)loaded);
  return 0;
}
