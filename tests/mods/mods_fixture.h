// Manifests and package trees written into the test program's scratch
// folder, one fresh folder per test case.
#pragma once
#include "runtime/mods/mod_packages.h"
#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mods_test {

namespace fs = std::filesystem;

// A folder for the running test case, empty at the first call.
inline fs::path case_dir() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "." + t->name();
  for (char& c : name)
    if (c == '/') c = '_';
  static std::string made;
  const fs::path d = test_scratch_dir("mods") / name;
  if (made != name) {
    fs::remove_all(d);
    made = name;
  }
  fs::create_directories(d);
  return d;
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// While feature_id is on, target must be on (and, with an option named, have
// that value).
inline TolvaneV4::ModConstraint requires_feature(const std::string& feature_id, const std::string& target,
                                                 const std::string& option = "", const std::string& value = "") {
  TolvaneV4::ModConstraint c;
  c.feature = feature_id;
  c.kind = TolvaneV4::ModConstraintKind::requires_feature;
  c.requires_feature = target;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

// The header keys a valid manifest needs, with extra top-level lines after
// them; kTarget is its one [[target]] table.
inline std::string head(const std::string& extra = "", int format_version = 11) {
  return "format_version = " + std::to_string(format_version) +
         "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + extra;
}
constexpr const char* kTarget = "[[target]]\ngame_id = \"GAME_000.01\"\n";

// A valid manifest for id and version, with extra tables after the target.
inline std::string manifest_for(const std::string& id, const std::string& version, const std::string& tables = "") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + kTarget +
         tables;
}

}  // namespace mods_test
