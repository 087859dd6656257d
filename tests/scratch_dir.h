// A test program's scratch folder: kestrova_<tag>_<pid> in the temporary
// folder, removed with everything in it when the process ends.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// The folder, made again if a test removed it. One per process: the first
// call's tag names it.
inline std::filesystem::path test_scratch_dir(const std::string& tag) {
  struct Scratch {
    std::filesystem::path dir;
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static Scratch s{std::filesystem::temp_directory_path() / ("kestrova_" + tag + "_" + std::to_string(::getpid()))};
  std::filesystem::create_directories(s.dir);
  return s.dir;
}
