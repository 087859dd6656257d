/*
 * Runs a PS-X EXE on a freshly booted core and reduces the outcome to one line of text. Booting
 * comes before loading, because the loader writes into the RAM and registers that the boot sets
 * up. The dispatch loop then runs until the text holds DONE, a dispatch is not handled or the
 * rounds run out.
 */
#include "tests/core/guest_run.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/guest_tty.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}
}  // namespace

bool guest_load_exe(const std::string& path, CPUState* c) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The length test also keeps the header reads below in bounds.
  if (b.size() < 2048 || memcmp(b.data(), "PS-X EXE", 8) != 0) return false;
  uint32_t addr = le32(b, 0x18), size = le32(b, 0x1C);
  // Subtracting the header size cannot wrap after the test above. With 2 MB of RAM, address
  // 0x80010000 masks to 0x10000, leaving room for 0x1F0000 bytes.
  if (size > b.size() - 2048 || (addr & 0x1FFFFFFF) + size > memory_get_ram_size()) return false;
  memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFFF), b.data() + 2048, size);
  c->pc = le32(b, 0x10);
  c->r[28] = le32(b, 0x14);
  uint32_t sp = le32(b, 0x30) + le32(b, 0x34);
  // A zero stack sum falls back to 256 bytes below the end of 2 MB RAM.
  c->r[29] = c->r[30] = sp ? sp : 0x801FFF00;
  return true;
}

std::string guest_tty_text() {
  // Shared by all calls and limits the text to 65536 bytes; the returned string is a copy.
  static uint8_t buf[1 << 16];
  uint64_t total = 0;
  uint64_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
  return std::string((const char*)buf, (size_t)n);
}

GuestRun guest_run_program(const std::string& exe, int max_rounds) {
  GuestRun r;
  CPUState c;
  boot_core(&c);
  psx_guest_tty_reset();
  r.loaded = guest_load_exe(exe, &c);
  if (!r.loaded) return r;
  // Starting values, subtracted below so that the result covers this run alone.
  const uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
  r.handled = 1;
  for (int round = 0; round < max_rounds; round++) {
    if (dirty_ram_dispatch(&c, c.pc, 0) != kDirtyRamHandled) {
      r.handled = 0;
      break;
    }
    // Searches the whole text, so a DONE split between rounds is found. Running out of rounds
    // leaves handled at 1.
    if (guest_tty_text().find("DONE") != std::string::npos) break;
  }
  r.cycles = psx_cycle_count - c0;
  r.insns = g_dirty_ram_insns_run - i0;
  memcpy(r.regs, c.r, sizeof r.regs);
  r.pc = c.pc;
  r.hi = c.hi;
  r.lo = c.lo;
  r.ram_crc = crc32_compute(memory_get_ram_ptr(), memory_get_ram_size());
  r.out = guest_tty_text();
  return r;
}

std::string guest_run_line(const char* name, const GuestRun& r) {
  char head[160];
  snprintf(head, sizeof head, "%s loaded=%d handled=%d cycles=%llu insns=%llu pc=%08X hi=%08X lo=%08X ram=%08X", name,
           r.loaded ? 1 : 0, r.handled, (unsigned long long)r.cycles, (unsigned long long)r.insns, r.pc, r.hi, r.lo,
           r.ram_crc);
  std::string line = head;
  char reg[12];
  for (uint32_t v : r.regs) {
    snprintf(reg, sizeof reg, " %08X", v);
    line += reg;
  }
  // The printed text, its line breaks shown, so the run stays one line.
  line += " out=";
  for (char ch : r.out) line += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return line;
}

// Each safe point slot adds one digit, so a filled slot then an empty one gives 10. A named group
// shows 1 only if every pointer tested for it is set.
std::string guest_hooks_line() {
  std::string line = "hooks safe=";
  for (PsxSafePointFn fn : g_psx_safe_points) line += fn ? '1' : '0';
  auto flag = [&](const char* name, bool filled) { line += std::string(" ") + name + "=" + (filled ? "1" : "0"); };
  flag("trace", g_psx_trace_hooks.event_aux && g_psx_trace_hooks.interp_call && g_psx_trace_hooks.crash_report);
  flag("state", g_psx_state_hooks.selfcheck_enabled != nullptr);
  flag("netplay", g_psx_netplay_hooks.pump && g_psx_netplay_hooks.recover_null_pc);
  flag("mods", g_psx_mod_hooks.context_save && g_psx_mod_hooks.dispatch_guest_function);
  return line;
}
