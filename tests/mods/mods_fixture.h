// Manifests and package trees written into the test program's scratch
// folder, one fresh folder per test case.
#pragma once
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// Commits the plan of this case's mods folder holding one package (`id`,
// version 1.0.0) with the selections in `state`, and starts the session's
// plugins; `plugins` of them must be active.
inline void start_plugin_session(const std::string& id, const std::string& manifest, const std::string& state,
                                 int plugins) {
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / id / "1.0.0" / "manifest.toml", manifest);
  write_text(dir / "mods" / "state.toml", state);
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  mod_runtime_set_title("GAME_000.01", nullptr);
  ::testing::internal::CaptureStderr();
  const int r = mod_runtime_commit_plan("", std::vector<uint8_t>(2048, 0x22));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 1) << err;
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_plugins_active_count(), plugins);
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

// What reading one manifest gave.
struct Read {
  bool ok = false;
  std::string message;  // the error without "<path>: "
  TolvaneV4::ModPackage package;
};

// Writes text as a fresh manifest.toml (in the folder vN of the test case,
// numbered from 0 in every case) and reads it; prepare, when given, fills
// that folder first (payload files, links). Every error must be one line
// that starts with the manifest's path.
inline Read read_manifest_text(const std::string& text, const std::function<void(const fs::path&)>& prepare = {}) {
  static int n = 0;
  static fs::path numbered;
  if (numbered != case_dir()) {
    numbered = case_dir();
    n = 0;
  }
  // (appended, not "v" + number: GCC 12 warns falsely on that form)
  std::string folder = "v";
  folder += std::to_string(n++);
  const fs::path path = case_dir() / folder / "manifest.toml";
  write_text(path, text);
  if (prepare) prepare(path.parent_path());
  Read r;
  std::string error;
  r.ok = TolvaneV4::ModPackageManager::read_manifest(path, r.package, &error);
  if (!r.ok) {
    const std::string prefix = path.string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    r.message = error.substr(std::min(error.size(), prefix.size()));
  }
  return r;
}

struct Case {
  const char* what;
  std::string text;
  const char* message;  // "" when the manifest is accepted
  std::function<void(const fs::path&)> prepare;  // fills the manifest's folder first
};

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Read r = read_manifest_text(c.text, c.prepare);
    if (*c.message) {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.message, c.message) << c.what;
    } else {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
  }
}

}  // namespace mods_test
