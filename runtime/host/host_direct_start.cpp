// Direct start of a PS-X EXE (see host_direct_start.h).
//
// The header is read as the console's loader reads it (2048 bytes: initial
// pc at 0x10, gp at 0x14, text address and size at 0x18/0x1C, stack base and
// size at 0x30/0x34) and checked before anything is loaded: a file that is
// too short, lacks the magic or whose text does not fit in RAM is refused
// with a message and exit status 1, and RAM is left untouched.
#include "runtime/host/host_direct_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/platform/platform_file.h"

constexpr size_t kExeHeaderBytes = 2048;
constexpr uint32_t kDefaultStackTop = 0x801FFF00u;

// The CPU context lives for the whole run (the scheduler and fibers keep
// pointers to it).
static CPUState s_ctx;

static uint32_t le32(const std::string& b, size_t off) {
  return (uint32_t)(uint8_t)b[off] | (uint32_t)(uint8_t)b[off + 1] << 8 | (uint32_t)(uint8_t)b[off + 2] << 16 |
         (uint32_t)(uint8_t)b[off + 3] << 24;
}

int host_is_psx_exe(const char* path) {
  std::string data;
  if (!path || !plat_file_read_all(path, &data)) return 0;
  return data.size() >= 8 && memcmp(data.data(), "PS-X EXE", 8) == 0;
}

// "DONE pass=N fail=M": the guest test reporter's last line.
static void on_tty_line(const char* line) {
  if (strncmp(line, "DONE ", 5) != 0) return;
  const char* f = strstr(line, "fail=");
  int ok = f && strtoul(f + 5, nullptr, 10) == 0 && (f[5] >= '0' && f[5] <= '9');
  fflush(stderr);
  fflush(stdout);
  exit(ok ? 0 : 1);
}

static void boot_machine(const char* bios_path) {
  psx_ram_reset_size_request();
  memory_init(bios_path);
  psx_mod_memory_reset_session();
  psx_video_timing_set_pal(0);
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  dma_init();
  memset(&s_ctx, 0, sizeof s_ctx);
  s_ctx.read32 = psx_read_word;
  s_ctx.write32 = psx_write_word;
  s_ctx.read16 = psx_read_half;
  s_ctx.write16 = psx_write_half;
  s_ctx.read8 = psx_read_byte;
  s_ctx.write8 = psx_write_byte;
  s_ctx.ld_pending_reg = 32;
  s_ctx.ld_last_reg = 32;
  memory_set_sr_ptr(&s_ctx.cop0[kCop0Sr]);
  psx_irq_set_cause_ptr(&s_ctx.cop0[kCop0Cause]);
}

int host_direct_start(const char* exe_path, const char* bios_path) {
  std::string exe, err;
  if (!plat_file_read_all(exe_path, &exe, &err)) {
    fprintf(stderr, "tolvane: cannot read %s: %s\n", exe_path, err.c_str());
    return 1;
  }
  if (exe.size() < kExeHeaderBytes || memcmp(exe.data(), "PS-X EXE", 8) != 0) {
    fprintf(stderr, "tolvane: %s is not a PS-X EXE\n", exe_path);
    return 1;
  }
  uint32_t pc = le32(exe, 0x10), gp = le32(exe, 0x14), addr = le32(exe, 0x18), size = le32(exe, 0x1C);
  uint32_t stack = le32(exe, 0x30) + le32(exe, 0x34);
  boot_machine(bios_path);
  uint32_t off = addr & 0x1FFFFFFFu;
  if (size > exe.size() - kExeHeaderBytes || (addr & 0x1F800000u) != 0 || off > memory_get_ram_size() ||
      size > memory_get_ram_size() - off) {
    fprintf(stderr, "tolvane: %s: text [0x%08X, +0x%X) does not fit the file or RAM\n", exe_path, addr, size);
    return 1;
  }
  memcpy(memory_get_ram_ptr() + off, exe.data() + kExeHeaderBytes, size);
  dirty_ram_mark_executable_range(off, size);

  BiosBackendDesc* backend = psx_bios_bundled();
  if (!backend || !psx_bios_activate(backend)) {
    fprintf(stderr, "tolvane: no built-in BIOS backend to run the program\n");
    return 1;
  }
  s_ctx.pc = pc;
  s_ctx.r[28] = gp;
  s_ctx.r[29] = s_ctx.r[30] = stack ? stack : kDefaultStackTop;

  const char* done = getenv("PSX_TEST_EXIT_ON_DONE");
  int exit_on_done = done && done[0] == '1';
  if (exit_on_done) psx_guest_tty_set_line_hook(on_tty_line);
  int r = psx_scheduler_run(&s_ctx);
  fflush(stderr);
  if (exit_on_done) {
    fprintf(stderr, "tolvane: the guest ended without a DONE line\n");
    return 1;
  }
  return r == kSchedEscapeReturnToLobby || r == 0 ? 0 : 1;
}
