// Shared fixtures of the configuration tests: a scratch project folder with
// a root marker, and small writers for game.toml texts and PS-X EXE images.
#pragma once
#include "runtime/config/config_internal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cfgtest {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed at the end of the test.
// It holds a .gitignore, so it is the project root of files placed in it.
struct ScratchDir {
  fs::path dir;
  ScratchDir() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("kestrova_cfg_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    write(".gitignore", "");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(const std::string& rel, const std::string& text) const {
    fs::path p = dir / rel;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path write_bytes(const std::string& rel, const std::vector<uint8_t>& b) const {
    fs::path p = dir / rel;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream f(dir / rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

// The smallest game.toml that loads: [game] with the four keys that spare
// the executable, and [recompiler] with its seeds.
inline std::string game_toml(const std::string& game_extra = "", const std::string& rest = "") {
  return "[game]\nname = \"Test Title\"\nexe = \"bin/TITLE.EXE\"\nload_address = \"80010000\"\n"
         "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFF00\"\n" +
         game_extra + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + rest;
}

// text with the first from replaced by to (which must be there).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline toml::value parse_text(const std::string& text) {
  std::istringstream in(text);
  return toml::parse(in, "test.toml");
}

// The message of the exception the callable throws, or "" when none.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (8 * i));
}

// A PS-X EXE image: header with the given fields, then size image bytes of 0x11.
inline std::vector<uint8_t> make_exe(uint32_t load, uint32_t entry, uint32_t size, uint32_t stack = 0x801FFF00) {
  std::vector<uint8_t> b(2048 + (size_t)size, 0x11);
  std::fill(b.begin(), b.begin() + 2048, 0);
  memcpy(b.data(), "PS-X EXE", 8);
  put32(b, 0x10, entry);
  put32(b, 0x18, load);
  put32(b, 0x1C, size);
  put32(b, 0x30, stack);
  return b;
}

}  // namespace cfgtest
