// A suite of runs of the program on the demo disc: every test skipped
// without the demo (no guest toolchain), and a folder of the suite's own,
// dir_ (kestrova_<tag>_<pid> in the temporary folder), fresh at the suite's
// start and removed at its end.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/guest_run.h"

template <const char* kTag>
class DemoProgramSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string name = "kestrova_" + std::string(kTag) + "_" + std::to_string(::getpid());
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (!std::filesystem::exists(kestrova_testdata("demo/demo.cue"))) GTEST_SKIP() << "guest toolchain not installed";
  }
  static inline std::filesystem::path dir_;
};
