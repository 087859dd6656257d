// The machine core and the interpreter linked alone: no save-state, rewind,
// self-check, netplay, mod or debug library, only the overlay services and
// the libraries below them, with the device entry points they may call
// given by stand-ins (core_alone_devices.cpp). Every upward hook stays
// empty, and the guest CPU programs still run to the same result as in the
// fully linked twin (guest_run_full), whose hooks are all filled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/platform/platform_process.h"
#include "tests/core/guest_run.h"

namespace {

const char* const kPrograms[] = {"cpu.exe", "cpu_cop0.exe"};

std::string guest_dir() {
  const char* data = getenv("KESTROVA_TEST_DATA");
  return std::string(data ? data : ".") + "/guest/";
}

TEST(CoreAlone, GuestCpuProgramsRunAsInTheFullProgramWithEveryHookEmpty) {
  const std::string dir = guest_dir();
  if (!std::ifstream(dir + kPrograms[0]).good()) GTEST_SKIP() << "guest toolchain not available: " << dir;
  EXPECT_EQ(guest_hooks_line(), "hooks safe=00000 trace=0 state=0 netplay=0 mods=0");

  std::vector<std::string> argv = {KESTROVA_GUEST_RUN_FULL};
  std::vector<std::string> alone;
  for (const char* name : kPrograms) {
    argv.push_back(dir + name);
    GuestRun r = guest_run_program(dir + name, 400);
    ASSERT_TRUE(r.loaded) << name;
    EXPECT_EQ(r.handled, 1) << name;
    EXPECT_NE(r.out.find("DONE pass="), std::string::npos) << name << ": " << r.out;
    EXPECT_NE(r.out.find(" fail=0"), std::string::npos) << name << ": " << r.out;
    alone.push_back(guest_run_line(name, r));
  }

  PlatProcessResult full;
  ASSERT_TRUE(plat_process_run(argv, {}, 120000, &full));
  ASSERT_EQ(full.exit_code, 0) << full.output;
  // Its own lines, whatever else the modules print on the way.
  std::vector<std::string> got;
  std::istringstream lines(full.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("hooks ", 0) == 0) got.push_back(line);
    for (const char* name : kPrograms)
      if (line.rfind(std::string(name) + " ", 0) == 0) got.push_back(line);
  }
  ASSERT_EQ(got.size(), alone.size() + 1) << full.output;
  EXPECT_EQ(got[0], "hooks safe=11111 trace=1 state=1 netplay=1 mods=1 idle=0");
  for (size_t i = 0; i < alone.size(); i++) EXPECT_EQ(got[i + 1], alone[i]);
}

}  // namespace
