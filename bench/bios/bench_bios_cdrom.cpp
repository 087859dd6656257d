// Boots the CD-ROM read benchmark disc through the BIOS and prints the
// guest time of reading 1 MB through "cdrom:" at double speed as a ratio
// to the drive's nominal 300 KB/s (1.0: as fast as the drive delivers;
// seek and per-sector overhead make it lower), with the host time beside.
#include "runtime/platform/platform_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", KESTROVA_DISC};
  std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000", "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy"};
  PlatProcessResult r;
  auto t0 = std::chrono::steady_clock::now();
  if (!plat_process_run(argv, env, 300000, &r)) {
    std::fprintf(stderr, "bench_bios_cdrom: cannot run %s\n", KESTROVA_PROGRAM);
    return 1;
  }
  double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  size_t p = r.output.find("bench: cdrom_read vblanks=");
  unsigned vblanks = 0, bytes = 0;
  if (p == std::string::npos ||
      std::sscanf(r.output.c_str() + p, "bench: cdrom_read vblanks=%u bytes=%u", &vblanks, &bytes) != 2 ||
      vblanks == 0 || bytes == 0) {
    std::fprintf(stderr, "bench_bios_cdrom: no result line (does the program boot discs through the BIOS?)\n%s",
                 r.output.c_str());
    return 1;
  }
  const double kVblankHz = 59.94;
  const double kNominalBytesPerS = 300.0 * 1024.0;
  double guest_s = vblanks / kVblankHz;
  double nominal_s = bytes / kNominalBytesPerS;
  std::printf("bios cdrom: read %u bytes in %.3f s guest (%u VBlanks), nominal %.3f s at 300 KB/s: ratio %.3f; "
              "host run %.2f s\n",
              bytes, guest_s, vblanks, nominal_s, nominal_s / guest_s, host_s);
  return 0;
}
