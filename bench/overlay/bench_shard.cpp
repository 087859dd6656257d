// Native overlay shard dispatch against the interpreter, on stand-in shards
// (tests/overlay/shards): interpreted code calls a guest function that
// returns at once, and one that loops about 1000 instructions, N times each;
// every call runs once natively (through the loader's unit call) and once
// in the interpreter (native execution off), in alternating runs. Prints
// "shard dispatch <function>: ... <R>x" with R = interpreted time / native
// time (the aim: at least 0.25 for the empty function, whose native call
// must not hash its pages while they are unchanged, and at least 2 for the
// loop), and the loader's memory (aim: at most 40 MB).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "shard_fixture_crc.h"
#include "tests/core/core_fixture.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCode = 0x80010000u, kDone = 0x80011000u;
constexpr uint32_t kCalls = 20000;

CPUState g_ctx;
bool g_ready;

void put(uint32_t a, const uint32_t* w, size_t n) {
  for (size_t i = 0; i < n; i++) psx_write_word(a + 4 * (uint32_t)i, w[i]);
}

// The cache with both bench stand-ins, the guest functions in RAM and the
// loader started over it (once per process).
bool setup() {
  if (g_ready) return true;
  boot_core(&g_ctx);
  psx_bios_activate(psx_bios_bundled());
  put(kBenchEmpty, kBenchEmptyWords, 2);
  put(kBenchLoop, kBenchLoopWords, 7);
  const fs::path root = fs::temp_directory_path() / ("kestrova_bench_shard_" + std::to_string(getpid()));
  fs::remove_all(root);
  char tag[64];
  snprintf(tag, sizeof tag, "cg%u_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash, 0u);
  const fs::path dir = root / "BENCH" / "gcc" / kOverlayArchTag / tag;
  fs::create_directories(dir);
  chmod(root.c_str(), 0700);
  struct Shard {
    const char* lib;
    const char* name;
    uint32_t entry, crc, bytes;
  } shards[] = {{"standin_bench_empty.so", "000C0000_00000000.so", kBenchEmpty, kBenchEmptyCrc, 8},
                {"standin_bench_loop.so", "000D0000_00000000.so", kBenchLoop, kBenchLoopCrc, 28}};
  for (const Shard& s : shards) {
    const fs::path so = dir / s.name;
    std::error_code ec;
    fs::copy_file(fs::path(KESTROVA_STANDIN_DIR) / s.lib, so, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    chmod(so.c_str(), 0700);
    char m[128];
    snprintf(m, sizeof m, "F %08X %08X\nR %08X %X\n", s.entry, s.crc, s.entry, s.bytes);
    std::ofstream(dir / (std::string(s.name).substr(0, 17) + ".ranges")) << m;
  }
  overlay_loader_init(root.c_str(), "BENCH", 0);
  g_ready = true;
  return true;
}

// kCalls calls of fn from interpreted code; seconds taken.
double run_calls(uint32_t fn) {
  const uint32_t words[] = {
      0x3C100000u | (kCalls >> 16), 0x36100000u | (kCalls & 0xFFFF),  // lui s0 / ori s0
      0x0C000000u | ((fn >> 2) & 0x03FFFFFF), 0,                       // 1: jal fn; nop
      0x2610FFFFu, 0x1600FFFCu, 0,                                     // addiu s0,-1; bnez s0, 1b; nop
      0x08000000u | ((kDone >> 2) & 0x03FFFFFF), 0};                   // j kDone; nop
  put(kCode, words, sizeof words / 4);
  g_ctx.r[29] = 0x801FF000u;
  auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 1000; round++) {
    dirty_ram_dispatch(&g_ctx, round ? g_ctx.pc : kCode, kDone);
    if (g_ctx.pc == kDone) break;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void bench_fn(benchmark::State& st, uint32_t fn, const char* what) {
  if (!setup()) {
    st.SkipWithError("stand-in shards not built");
    return;
  }
  double secs[2] = {};
  uint64_t native0 = 0;
  OverlayLoaderStatus s;
  for (auto _ : st) {
    for (int native = 0; native < 2; native++) {
      overlay_loader_set_native_exec(native);
      overlay_loader_status(&s);
      native0 = s.disp_native;
      secs[native] += run_calls(fn);
      overlay_loader_status(&s);
      if (native && s.disp_native - native0 != kCalls) {
        fprintf(stderr, "%s\n", overlay_loader_last_msg());
        st.SkipWithError("the stand-in did not run natively");
        return;
      }
    }
  }
  const double r = secs[0] / secs[1];
  st.counters["interp_over_native"] = r;
  fprintf(stderr, "shard dispatch %s: %.1f ns a call interpreted, %.1f ns native: %.2fx\n", what,
          secs[0] / st.iterations() / kCalls * 1e9, secs[1] / st.iterations() / kCalls * 1e9, r);
  fprintf(stderr, "loader memory: %.1f MB\n", overlay_loader_memory_bytes() / 1048576.0);
}

void BM_ShardEmptyFunction(benchmark::State& st) { bench_fn(st, kBenchEmpty, "empty function"); }
void BM_ShardLoop(benchmark::State& st) { bench_fn(st, kBenchLoop, "loop of 1000 instructions"); }
BENCHMARK(BM_ShardEmptyFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShardLoop)->Unit(benchmark::kMillisecond);

}  // namespace
