// The program in a window on an Xvfb display, for the renderer tests: the
// guest GPU programs and the demo as cases, one run that ends in a display
// dump (PSX_TEST_DISPLAY_DUMP: width, height, ARGB pixels), and the debug
// server's wait for a frame and its staged present shot.
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"

struct ProgramCase {
  const char* target;  // under the test data folder
  std::vector<std::string> env;
};

// The repo's guest GPU programs (run to their end) and the demo disc at
// frame 300.
inline std::vector<ProgramCase> program_gpu_cases() {
  return {
      {"guest/gpu_draw.exe", {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"}},
      {"guest/gpu_dma.exe", {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"}},
      {"guest/gpu_exact.exe", {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"}},
      {"demo/demo.cue", {"PSX_TEST_MAX_FRAMES=300"}},
  };
}

struct ProgramRun {
  PlatProcessResult r;
  std::vector<uint8_t> dump;  // the display dump: width, height, ARGB pixels
};

// argv, run with env plus the display's window and the dump into `dump`.
inline ProgramRun program_run_dump(const std::vector<std::string>& argv, std::vector<std::string> env,
                                   const std::string& display, const std::string& dump, unsigned timeout_ms) {
  std::remove(dump.c_str());
  env.push_back("DISPLAY=" + display);
  env.push_back("SDL_VIDEODRIVER=x11");
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("PSX_TEST_DISPLAY_DUMP=" + dump);
  ProgramRun out;
  if (!plat_process_run(argv, env, timeout_ms, &out.r)) out.r.exit_code = -2;
  std::ifstream in(dump, std::ios::binary);
  out.dump.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

// The program's frame once it reached `frame` (or the last one seen when
// `seconds` passed first).
inline uint64_t debug_wait_frame(int port, uint64_t frame, int seconds) {
  uint64_t now = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (now < frame && std::chrono::steady_clock::now() < until) {
    nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false))
      now = f["frame"].get<uint64_t>();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return now;
}

// Stages a present shot into path (relative to the program's folder) and
// waits for it: 2 when written, 1 when it failed, 0 when it was not taken
// (or not staged).
inline uint32_t debug_present_shot(int port, const std::string& path, int tries = 300) {
  nlohmann::json staged = debug_ask(port, "{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"" + path + "\"}");
  if (!staged.value("ok", false)) return 0;
  for (int i = 0; i < tries; ++i) {
    nlohmann::json s = debug_ask(port, "{\"cmd\":\"present_shot_seq\",\"id\":3}");
    if (!s.is_discarded() && s.value("ok", false) && s["seq"] == staged["seq"]) return s["wrote"].get<uint32_t>() + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
