// The mod fixture plugin, mod_fixture_plugin.so: preloaded (LD_PRELOAD)
// into a copy of the program, whose link exports the mod interface, it
// registers the plugin "fixture.services" when loaded, before the
// program's own static initialisers run (the registry is built on first
// use). A package whose feature owns the plugin switches it on. While it is
// active it
// - chooses the second value of immediate group 0;
// - overrides the guest function at 0x80010100 with one returning 0x1234
//   (a plugin override, "fixture.fixed"), takes the entry of 0x80010140
//   with an entry hook (0x4040) and runs a replacement for 0x80010150
//   (0x5050); a guest-function plugin answers 0x6060 for the function at
//   0x800B0000 where the core dispatcher meets it (a native shard's call
//   out; the guest's own calls do not go there, as the interpreter follows
//   them in place);
// - remaps the guest's accesses of 0x801F0060 from its function at
//   0x80010160, and those of 0x801F0068 from the native shard function at
//   0x800A0000, to the next word;
// - sets t2 to 0x5151 at the instruction site 0x80010200
//   ("addiu t2, zero, 0x51"), which only the stand-in shard offers;
// - switches the draw-distance clamps on ("fixture.clamp" replies what
//   the switch answered, then the register and bound of the site at
//   0x80010184, "addu v0, v0, zero", or "none");
// - makes a resident read at the guest's "jr ra" at 0x80010124 (an
//   instruction hook: a0 LBA, a1 count, a2 the expected last sector, a3
//   where its callback stores 0xC0FFEE01; v0 the result) and answers the
//   first appended LBA in v0 at 0x80010134;
// - appends one disc sector whose data starts "FIXTURE!" and replaces the
//   CD-DA tracks with one held in memory (40 sectors of samples 0x1111)
//   and one from the base image (its LBAs 23 to 25);
// - keeps, at each VBlank, the first 64 bytes of the SPU's CD capture
//   buffer (left) when they changed and are not silent, up to 14 of them
//   ("fixture.capture" replies them in hex, separated by spaces);
// - keeps a 4-byte snapshot record;
// - asks for disc 2 (armed) once "fixture.disc" armed it, or from the
//   start when MOD_FIXTURE_DISC is set;
// - answers the mod commands "fixture.echo" (result: the argument's length;
//   reply: the argument), "fixture.record" (an empty argument replies the
//   record in decimal, a number sets it), "fixture.disc" (arms the disc
//   request), "fixture.osd" (replies whether the OSD showed the disc
//   message before the game started, "early" or "late", then the OSD's
//   message), "fixture.spu" (plays a private voice from a sample bank and
//   uploads "MODSOUND" to sound RAM at 0x3000; replies the active voices)
//   and "fixture.option" (sets a bundled mod's option live: "package
//   feature option value"; replies the setter's result).
// The plugin "fixture.hostout" (a feature's host_output plugin) answers
// "fixture.hostout": the cycle-scale gate's answer, then what it reads
// after writing 0xDEADBEEF at 0x801F0080: the guest word at 0x801F0000,
// the word at 0x801F0080 and the GPU status register.
#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/host/host_osd.h"
#include "runtime/mods/mod_disc.h"
#include "runtime/mods/mod_memory.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_services.h"
#include "runtime/spu/spu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kId[] = "fixture.services";
uint32_t g_record = 0;
bool g_disc_armed = false;
bool g_osd_early = false;
int g_clamp_switch = 0;
const char kDiscMessage[] = "Disc unavailable. Open game menu to choose another.";

void activate(int on) {
  if (!on) return;
  psx_mod_immediate_choose(0, 1);
  g_clamp_switch = psx_mod_draw_distance_clamp_enable(1);
  // Armed from the start, the request meets the boot before the game.
  if (std::getenv("MOD_FIXTURE_DISC")) g_disc_armed = true;
}

int fixed_override(CPUState* ctx) {
  ctx->r[2] = 0x1234;
  return 1;
}

int entry_hook(CPUState* ctx, uint32_t) {
  ctx->r[2] = 0x4040;
  ctx->pc = 0;  // a plain return
  return 1;
}

int replacement(CPUState* ctx, uint32_t) {
  ctx->r[2] = 0x5050;
  ctx->pc = 0;
  return 1;
}

int guest_fn(CPUState* ctx, uint32_t) {
  ctx->r[2] = 0x6060;
  ctx->pc = ctx->r[31];
  return 1;
}

// Called for every guest load and store while the feature is active, so
// it only compares.
uint32_t remap(CPUState*, uint32_t pc, uint32_t, uint32_t address) {
  const uint32_t p = pc & 0x1FFFFFFFu, a = address & 0x1FFFFFFFu;
  if ((p >= 0x00010160u && p < 0x00010174u && a == 0x001F0060u) || (p == 0x000A0000u && a == 0x001F0068u))
    return address + 4;
  return address;
}

void shard_site_hook(CPUState* ctx, uint32_t) { ctx->r[10] = 0x5151; }

int clamp_cmd(const char*, char* reply, size_t size) {
  uint32_t reg = 0;
  int32_t bound = 0;
  if (psx_draw_distance_clamp_find(0x80010184u, 0x00401021u, &reg, &bound))
    std::snprintf(reply, size, "%d %u %d", g_clamp_switch, reg, bound);
  else
    std::snprintf(reply, size, "%d none", g_clamp_switch);
  return 1;
}

int hostout_cmd(const char*, char* reply, size_t size) {
  const int gate = psx_mod_set_guest_cycle_scale_gate(1);
  psx_mod_write_word(0x801F0080u, 0xDEADBEEFu);
  std::snprintf(reply, size, "%d %08X %08X %08X", gate, psx_mod_read_word(0x801F0000u),
                psx_mod_read_word(0x801F0080u), psx_mod_read_word(0x1F801814u));
  return 1;
}

int resident_cb(void* user) {
  psx_mod_write_word(*static_cast<uint32_t*>(user), 0xC0FFEE01u);
  return 1;
}

constexpr uint32_t kJrRa = 0x03E00008u;

void resident_hook(CPUState* ctx, uint32_t) {
  uint8_t expected[2048];
  for (uint32_t i = 0; i < sizeof expected; i++) expected[i] = uint8_t(psx_mod_read_byte(ctx->r[6] + i));
  uint32_t mark = ctx->r[7];
  ctx->r[2] = uint32_t(psx_mod_resident_cd_read(ctx->r[4], ctx->r[5], expected, resident_cb, &mark));
}

void extent_hook(CPUState* ctx, uint32_t) { ctx->r[2] = mod_runtime_disc_extent_start(); }

void capture(uint8_t* out) { std::memcpy(out, &g_record, 4); }
void restore(const uint8_t* in) { std::memcpy(&g_record, in, 4); }

int disc_request(int* armed) {
  if (!g_disc_armed) return 0;
  *armed = 1;
  return 2;
}

std::vector<std::string> g_captures;

void vblank() {
  spu_catch_up();
  uint8_t cap[64];
  if (g_captures.size() < 14 && spu_ram_peek(0, cap, sizeof cap) == sizeof cap) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    bool silent = true;
    for (uint8_t b : cap) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
      silent = silent && b == 0;
    }
    if (!silent && (g_captures.empty() || g_captures.back() != hex)) g_captures.push_back(hex);
  }
  const char* m = host_osd_message();
  if (!fntrace_is_game_started() && m && std::strstr(m, kDiscMessage)) g_osd_early = true;
}

int echo_cmd(const char* args, char* reply, size_t size) {
  std::snprintf(reply, size, "%s", args);
  return int(std::strlen(args));
}

int record_cmd(const char* args, char* reply, size_t size) {
  if (!*args) {
    std::snprintf(reply, size, "%u", g_record);
    return 0;
  }
  g_record = uint32_t(std::strtoul(args, nullptr, 10));
  std::snprintf(reply, size, "%u", g_record);
  return 1;
}

int disc_cmd(const char*, char* reply, size_t size) {
  g_disc_armed = true;
  std::snprintf(reply, size, "armed");
  return 1;
}

int osd_cmd(const char*, char* reply, size_t size) {
  const char* m = host_osd_message();
  std::snprintf(reply, size, "%s %s", g_osd_early ? "early" : "late", m ? m : "");
  return 1;
}

int spu_cmd(const char*, char* reply, size_t size) {
  uint8_t adpcm[32] = {};
  adpcm[16 + 1] = 0x03;  // loop end and repeat: the voice keeps playing
  const int bank = psx_mod_spu_sample_bank(7, adpcm, sizeof adpcm);
  const SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
  const int played = psx_mod_spu_private_voice_play(2, 7, &p, 0);
  const int uploaded = psx_mod_spu_upload(0x3000, "MODSOUND", 8);
  std::snprintf(reply, size, "%u", psx_mod_spu_private_voice_active());
  return bank && played && uploaded ? 1 : 0;
}

int capture_cmd(const char*, char* reply, size_t size) {
  std::string all;
  for (const std::string& c : g_captures) all += (all.empty() ? "" : " ") + c;
  std::snprintf(reply, size, "%s", all.c_str());
  return int(g_captures.size());
}

int option_cmd(const char* args, char* reply, size_t size) {
  char package[96] = "", feature[64] = "", option[64] = "", value[64] = "";
  if (std::sscanf(args, "%95s %63s %63s %63s", package, feature, option, value) != 4) {
    std::snprintf(reply, size, "need package feature option value");
    return 0;
  }
  const int r = psx_mod_set_option_live(package, feature, option, value);
  std::snprintf(reply, size, "%d", r);
  return r;
}

std::vector<uint8_t> extent_sector() {
  std::vector<uint8_t> s(2336, 0x5A);
  std::memcpy(s.data() + 8, "FIXTURE!", 8);  // the user data follows the subheader's two copies
  return s;
}

const bool kRegistered = [] {
  const std::vector<uint8_t> extent = extent_sector();
  const std::vector<uint8_t> pcm(40 * 2352, 0x11);
  return psx_mod_register_activation_plugin(kId, activate) &&
         psx_mod_register_override_plugin(kId, "fixture.fixed", 0x80010100u, fixed_override, nullptr, 0, -1) &&
         psx_mod_register_function_entry_plugin(kId, 0x80010140u, entry_hook) &&
         psx_mod_register_function_replacement_plugin(kId, 0x80010150u, replacement) &&
         psx_mod_register_guest_function_plugin(kId, 0x800B0000u, guest_fn) &&
         psx_mod_register_memory_address_plugin(kId, remap) &&
         psx_mod_register_instruction_plugin(kId, 0x80010200u, 0x240A0051u, shard_site_hook) &&
         psx_mod_register_command_plugin("fixture.hostout", "fixture.hostout", hostout_cmd) &&
         psx_mod_register_instruction_plugin(kId, 0x80010124u, kJrRa, resident_hook) &&
         psx_mod_register_instruction_plugin(kId, 0x80010134u, kJrRa, extent_hook) &&
         psx_mod_register_snapshot_plugin(kId, 4, capture, restore, nullptr) &&
         psx_mod_register_disc_request_plugin(kId, disc_request) && psx_mod_register_vblank_plugin(kId, vblank) &&
         psx_mod_register_command_plugin(kId, "fixture.echo", echo_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.clamp", clamp_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.record", record_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.disc", disc_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.osd", osd_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.spu", spu_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.option", option_cmd) &&
         psx_mod_register_command_plugin(kId, "fixture.capture", capture_cmd) &&
         psx_mod_register_disc_extent_plugin(kId, extent.data(), 1) &&
         psx_mod_register_cdda_track_plugin(kId, pcm.data(), 40) &&
         psx_mod_register_cdda_image_track_plugin(kId, 23, 3);
}();

}  // namespace

// The program can tell the fixture was loaded (and registered) from this.
extern "C" int mod_fixture_plugin_registered() { return kRegistered ? 1 : 0; }
