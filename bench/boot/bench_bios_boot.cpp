// Boots a disc whose executable ends the run at its entry, through the
// built-in BIOS, with the title screen and with the boot skip, and prints
// for each the guest cycles from reset to the executable's entry and the
// host time for them, as a ratio to real time (guest seconds per host
// second; above 1 the boot runs faster than on the console).
#include "runtime/platform/platform_process.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool boot(const char* hle, const char* label) {
  std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", KESTROVA_DISC};
  std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000", "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy", hle};
  PlatProcessResult r;
  if (!plat_process_run(argv, env, 300000, &r) || r.output.find("tty: DONE pass=0 fail=0") == std::string::npos) {
    std::fprintf(stderr, "bench_bios_boot: the boot did not reach the executable\n%s", r.output.c_str());
    return false;
  }
  unsigned long long frames = 0, cycles = 0;
  double host_s = 0;
  size_t ran = r.output.find("tolvane: ran "), clock = r.output.find("tolvane: guest clock at exit: ");
  if (ran == std::string::npos || clock == std::string::npos ||
      std::sscanf(r.output.c_str() + ran, "tolvane: ran %llu frames in %lf s", &frames, &host_s) != 2 ||
      std::sscanf(r.output.c_str() + clock, "tolvane: guest clock at exit: %llu cycles", &cycles) != 1) {
    std::fprintf(stderr, "bench_bios_boot: no run summary\n%s", r.output.c_str());
    return false;
  }
  const double kCpuHz = 33868800.0;
  double guest_s = double(cycles) / kCpuHz;
  std::printf("bios boot (%s): reset to the executable's entry in %llu guest cycles (%.3f s, %llu frames), "
              "host %.3f s: ratio %.2fx of real time\n",
              label, cycles, guest_s, frames, host_s, host_s > 0 ? guest_s / host_s : 0.0);
  return true;
}

}  // namespace

int main() {
  bool ok = boot("PSX_BIOS_HLE=0", "title screen");
  ok = boot("PSX_BIOS_HLE=1", "boot skip") && ok;
  return ok ? 0 : 1;
}
