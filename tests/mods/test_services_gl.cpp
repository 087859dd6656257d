// A live change of the bundled Internal Resolution mod's option on the
// OpenGL renderer, through the program on an Xvfb the test starts: the
// fixture plugin (preloaded) sets the option as the in-game menu does, and
// the host's resolution applier changes the scale live.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/mods/mods_fixture.h"
#include "tests/xvfb_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace mods_test;
using nlohmann::json;

namespace {

constexpr char kFixturePackage[] =
    "format_version = 11\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"services\"\nname = \"Services\"\n[[plugin]]\nfeature = \"services\"\nid = \"fixture.services\"\n";
constexpr char kState[] =
    "format_version = 2\n[[package]]\nid = \"fixture\"\n[[feature]]\npackage_id = \"fixture\"\nid = \"services\"\n"
    "enabled = true\n[[package]]\nid = \"psx.enhancement.internal-resolution\"\n[[feature]]\n"
    "package_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\nenabled = true\n"
    "[feature.values]\nresolution = \"720p\"\n";

}  // namespace

TEST(ModServicesGl, InternalResolutionChangesLive) {
  const std::string disc = kestrova_testdata("mod_services_disc/mod_services_disc.cue");
  if (!fs::exists(disc)) GTEST_SKIP() << "guest toolchain not installed";
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << x.why;
  const fs::path dir = case_dir();
  const fs::path program = dir / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  write_text(dir / "mods" / "installed" / "fixture" / "1.0.0" / "manifest.toml", kFixturePackage);
  fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
           fs::copy_options::recursive);
  write_text(dir / "mods" / "state.toml", kState);
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  auto running = std::async(std::launch::async, [&] {
    PlatProcessResult p;
    if (!plat_process_run({program.string(), "--no-launcher", "--renderer", "opengl", "--memcard-dir", dir.string(),
                           "--debug-port", std::to_string(port), disc},
                          {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                           "LIBGL_ALWAYS_SOFTWARE=1", "PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=100000",
                           std::string("LD_PRELOAD=") + KESTROVA_MOD_FIXTURE},
                          120000, &p))
      p.exit_code = -2;
    return p;
  });
  bool up = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !up && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
       std::chrono::steady_clock::now() < until;) {
    const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    up = !f.is_discarded() && f.value("ok", false);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  json set;
  if (up) {
    set = debug_ask(port,
                    "{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"fixture.option\",\"args\":"
                    "\"psx.enhancement.internal-resolution internal-resolution resolution 1080p\"}");
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":3}");
  }
  const PlatProcessResult r = running.get();
  ASSERT_TRUE(up) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(set["result"], 1) << set;
  EXPECT_NE(r.output.find("tolvane: internal resolution 720p: "), std::string::npos) << r.output;
  // 1080 lines over the 240 of scale 1: 5x.
  EXPECT_NE(r.output.find("tolvane: internal scale 5x (live)\n"), std::string::npos) << r.output;
}
