// A known retail BIOS given with --bios, through the player's executable
// started from a link in a temporary folder: the system's own BIOS ROM with
// its last four bytes forging the CRC-32 of the first known image
// (0x37157331). Without a module in the cache beside the link the start says
// why and the image runs as any other; with the stand-in module there its
// backend is loaded and the demo disc boots through it; a truncated module
// is rejected, deleted, and the start says "not built yet".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/guest_run.h"
#include "tests/overlay/bios/forge_crc.h"

namespace fs = std::filesystem;

namespace {

TEST(BiosModuleProgram, AForgedKnownImageRunsWithTheCachedModulesBackend) {
  if (!fs::exists(KESTROVA_BIOS_ROM) || !fs::exists(kestrova_testdata("demo/demo.cue")))
    GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = fs::temp_directory_path() / ("kestrova_bios_module_program_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  kestrova_place_program(KESTROVA_PROGRAM, dir / "kestrova");
  std::ifstream in(KESTROVA_BIOS_ROM, std::ios::binary);
  std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rom.size(), 524288u);
  forge_crc32(&rom, 0x37157331u);
  const fs::path bios = dir / "scph1001.bin";
  std::ofstream(bios, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
  const fs::path module = dir / "cache/bios/linux-x64/bm2_e060fa62_f0/SCPH1001_37157331.so";
  auto run = [&] {
    std::vector<std::string> argv{(dir / "kestrova").string(), "--headless", "--bios", bios.string(),
                                  kestrova_testdata("demo/demo.cue")};
    PlatProcessResult r;
    if (!plat_process_run(argv, {"PSX_TEST_MAX_FRAMES=150", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 120000,
                          &r))
      r.exit_code = -2;
    return r;
  };
  const std::string not_built = "tolvane: BIOS " + bios.string() + " is the SCPH-1001 image; its native backend: not built yet";

  PlatProcessResult r = run();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(not_built), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(CRC-32 37157331) matches no backend"), std::string::npos) << r.output;

  fs::create_directories(module.parent_path());
  fs::copy_file(KESTROVA_STANDIN_BIOS_MODULE, module);
  chmod(module.c_str(), 0700);
  r = run();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("psx_bios_module: loaded " + module.string() + " (SCPH1001, CRC 37157331)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("is the SCPH1001 image"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("BIOS boot (SCPH1001) of the disc"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("tty: kestrova demo: scene"), std::string::npos) << "the demo runs: " << r.output;

  fs::resize_file(module, 4096);
  r = run();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("psx_bios_module: cached module " + module.string() + " rejected: "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(not_built), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(module));
  fs::remove_all(dir);
}

}  // namespace
