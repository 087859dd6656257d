/*
 * Puts the core into a known starting state for a test, over a patterned BIOS image. The RAM size
 * is chosen before memory is initialised, then the clock, devices and global flags are reset, and
 * the context is wired in last. The image is written at the first boot and its path reused by
 * later ones.
 */
#include "tests/core/core_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/core/timers.h"
#include "runtime/core/psx_video_timing.h"

namespace {
// The folder of this process's test images, removed when the process ends
// (by the process that made it, not by a forked child leaving).
std::string s_image_dir;
pid_t s_image_dir_owner;
void remove_image_dir() {
  if (getpid() != s_image_dir_owner) return;
  std::error_code ec;
  std::filesystem::remove_all(s_image_dir, ec);
}
}  // namespace

std::string write_test_bios(size_t bytes, const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_core_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The exit handler is registered once, as later images share the folder.
  if (s_image_dir.empty()) {
    s_image_dir = dir.string();
    s_image_dir_owner = getpid();
    std::atexit(remove_image_dir);
  }
  std::string path = (dir / name).string();
  std::vector<char> data(bytes);
  // The cast keeps the low byte: i = 36 gives 255, i = 37 gives 262, stored as 6.
  for (size_t i = 0; i < bytes; i++) data[i] = (char)(i * 7 + 3);
  std::ofstream(path, std::ios::binary).write(data.data(), (std::streamsize)data.size());
  return path;
}

void boot_core(CPUState* ctx, bool ram_8mb) {
  psx_ram_reset_size_request();
  if (ram_8mb) psx_mod_set_main_ram_8mb(1);
  static std::string bios = write_test_bios(kPsxBiosRomBytes);
  memory_init(bios.c_str());
  psx_mod_memory_reset_session();
  psx_video_timing_set_pal(0);
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  dma_init();
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_gated(0);
  psx_guest_cycle_scale_set(1);
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_ds_recording = 0;
  g_ram_read_watch_active = 0;
  g_dma_exec_depth = 0;
  g_event_step_conservative = 0;
  // The core receives addresses inside ctx, so ctx must outlive their use; a null ctx skips this
  // wiring.
  if (ctx) {
    psx_cpu_context_init(ctx);
    memory_set_sr_ptr(&ctx->cop0[kCop0Sr]);
    psx_irq_set_cause_ptr(&ctx->cop0[kCop0Cause]);
  }
}
