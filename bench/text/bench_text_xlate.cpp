// Interpreter speed on the call-heavy guest program (guest/bench/call_bench.S,
// one call in every eleven instructions) with no translation table and with
// a loaded one. With a table every call runs the function-entry hooks and
// the translation's look at the four argument registers; the figures are
// guest MIPS of each, timed alternately in one run, and their ratio
// (table over none), which should stay at or above 0.9.
//
// Measured on the development machine (15 shared cores, load average 16 to
// 23): no table 150-162 guest MIPS, table loaded 137-144, ratio 0.90-0.93.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/overlay/bench_guest.h"
#include "runtime/debug/debug_server.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/text/text_xlate.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> g_exe;
CPUState g_ctx;

// A folder with a table of 2000 entries (and one label that never
// matches, so the pending pass runs every 512th entry), or none.
std::string table_folder(bool with_table) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_xlate_" + std::to_string(getpid()));
  fs::remove_all(dir);
  if (!with_table) return dir.string();
  fs::create_directories(dir / "translations");
  std::ofstream f(dir / "translations" / "bench.toml");
  char hex[16];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(hex, sizeof hex, "82a0%04x", 0x8000 + i);
    f << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Entry " << i << "\"\n";
  }
  f << "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8140\"\nen = \"x\"\n";
  return dir.string();
}

bool run_once(double* seconds, uint64_t* insns) {
  return bench_run_guest_main("call_bench.exe", &g_exe, &g_ctx, seconds, insns);
}

void BM_CallHeavyTranslation(benchmark::State& st) {
  unsetenv("PSX_LANG");
  setenv("PSX_XLATE_CAPTURE", "0", 1);
  double none_s = 0, table_s = 0;
  uint64_t none_n = 0, table_n = 0;
  for (auto _ : st) {
    for (int table = 0; table < 2; ++table) {
      st.PauseTiming();
      text_xlate_init(table_folder(table).c_str(), "en");
      fntrace_hooks_refresh();
      if ((text_xlate_entry_hook_wanted() != 0) != (table != 0) || (g_fntrace_hooks != 0) != (table != 0)) {
        st.SkipWithError("the hooks did not follow the table");
        return;
      }
      st.ResumeTiming();
      double s;
      uint64_t n;
      const bool ok = run_once(&s, &n);
      if (!ok) {
        st.SkipWithError("call_bench.exe not built or did not return from main");
        return;
      }
      (table ? table_s : none_s) += s;
      (table ? table_n : none_n) += n;
    }
  }
  const double none = none_n / none_s / 1e6, table = table_n / table_s / 1e6;
  st.counters["none_MIPS"] = none;
  st.counters["table_MIPS"] = table;
  st.counters["table_over_none"] = table / none;
  std::fprintf(stderr, "call-heavy guest: no table %.1f MIPS, table loaded %.1f MIPS, ratio %.2f\n", none, table,
               table / none);
  fs::remove_all(table_folder(false));
}
BENCHMARK(BM_CallHeavyTranslation)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
