// Installing the committed mod plan: the executable writes kept for the
// passes that apply them, the derived disc built and chosen for mounting,
// and the disc writes and overlays indexed for every sector read
// (mod_disc.cpp), and the native plugins held for the session to activate
// (mod_plugins_runtime.cpp).
//
// Executable writes are applied through the host write path (the code-page
// tracking sees them) in plan order, once the executable is in RAM and
// again after every state load. A pass first judges every span and only
// then writes, so a refused pass leaves RAM as it was: a span already
// holding the write's bytes counts as applied, one holding the guard is
// written, any other is a guard mismatch.
//
// A derived disc is outside input twice over: the decoder is an external
// program and its output a file it wrote. The decoder runs only on a delta
// whose SHA-256 the plan pins, from an argument list (never a shell), with
// a time limit, and its image is used only once its size and SHA-256 match
// the plan; it is published into the cache by one rename.
//
// Main thread for installation; the passes run on the emulation thread,
// which is the main thread of a session.
#include "runtime/mods/mod_plan.h"
#include "runtime/mods/mod_texture_banks.h"

#include "runtime/core/memory.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/mods/mod_disc.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/platform/platform_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace TolvaneV4 {

namespace {

constexpr unsigned kDecoderTimeout_ms = 10u * 60u * 1000u;

struct Installed {
  bool active = false;
  std::vector<ModResolution::Write> exe_writes;  // main_exe writes in plan order
  std::vector<bool> mismatch_reported;           // after-load passes name a mismatch once
  fs::path mounted_disc;                         // the derived disc, or empty
  fs::path texture_pack;                         // the texture session's folder, or empty
};

Installed s_plan;
fs::path s_cache_root;

bool refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string hex_address(uint64_t address) {
  char t[24];
  std::snprintf(t, sizeof t, "%llx", (unsigned long long)address);
  return t;
}

// The decoded image for one derived disc, built or taken from the cache.
bool derive_disc(const ModResolution::DerivedDisc& d, const fs::path& stock, fs::path& out, std::string* error) {
  const std::string who = d.package;
  bool raw = false;
  if (stock.empty() || path_has_extension_ci(stock, ".cue") || path_has_extension_ci(stock, ".chd") ||
      !PS1::ISOReader::FirstFileIsRaw(stock.string(), &raw) || !raw)
    return refuse(error, who + ": derived discs need a single raw disc image");
  const auto matches = [&](const fs::path& image) {
    std::string sha, why;
    int64_t size = 0;
    return read_file_sha256(image, sha, size, &why) && uint64_t(size) == d.output_size && sha == d.output_sha256;
  };
  if (s_cache_root.empty()) return refuse(error, who + ": no mods folder holds derived discs");
  const fs::path folder = s_cache_root / ".derived";
  const fs::path image = folder / (d.output_sha256 + ".bin");
  std::error_code ec;
  if (fs::exists(image, ec) && matches(image)) {
    out = image;
    return true;
  }
  std::string sha, why;
  int64_t size = 0;
  if (!read_file_sha256(d.patch, sha, size, &why)) return refuse(error, who + ": derived disc delta: " + why);
  if (sha != d.patch_sha256) return refuse(error, who + ": derived disc delta checksum failed");
  fs::create_directories(folder, ec);
  const fs::path temp = folder / (d.output_sha256 + ".bin.tmp-" + std::to_string(getpid()));
  fs::remove(temp, ec);
  const char* decoder = std::getenv("TOLVANE_VCDIFF_DECODER");
  PlatProcessResult r;
  const std::vector<std::string> argv = {
      decoder && *decoder ? decoder : "xdelta3", "-d", "-s", stock.string(), d.patch.string(), temp.string()};
  if (!plat_process_run(argv, {}, kDecoderTimeout_ms, &r)) {
    fs::remove(temp, ec);
    return refuse(error, who + ": the VCDIFF decoder " + argv[0] + " cannot be started");
  }
  if (r.exit_code != 0) {
    fs::remove(temp, ec);
    std::string said = r.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (said.size() > 200) said = said.substr(said.size() - 200);
    return refuse(error, who + ": the VCDIFF decoder failed (exit " + std::to_string(r.exit_code) + ")" +
                             (said.empty() ? "" : ": " + said));
  }
  if (!matches(temp)) {
    fs::remove(temp, ec);
    return refuse(error, who + ": derived disc does not match its size and SHA-256");
  }
  fs::rename(temp, image, ec);
  if (ec) {
    fs::remove(temp, ec);
    return refuse(error, who + ": cannot publish the derived disc " + image.string());
  }
  out = image;
  return true;
}

// Where the write's bytes are in host RAM, when all of them are in main RAM.
uint8_t* ram_span(uint64_t address, uint64_t length) {
  const uint64_t segment = address >> 29;
  if (address > 0xFFFFFFFFull || (segment != 0 && segment != 4 && segment != 5)) return nullptr;
  const uint64_t phys = address & 0x1FFFFFFFull;
  const uint64_t size = memory_get_ram_size();
  if (phys >= size || length > size - phys) return nullptr;
  return memory_get_ram_ptr() + phys;
}

enum class SpanState { applied, guard, mismatch };

SpanState judge(const uint8_t* ram, const uint8_t* data, const uint8_t* guard, size_t n) {
  if (std::memcmp(ram, data, n) == 0) return SpanState::applied;
  if (std::memcmp(ram, guard, n) == 0) return SpanState::guard;
  return SpanState::mismatch;
}

void write_span(uint64_t address, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; i++) psx_host_write_byte(uint32_t(address + i), data[i]);
}

}  // namespace

void mod_plan_set_cache_folder(const fs::path& mods_root) { s_cache_root = mods_root; }

bool install_plan(const ModResolution& plan, const PreparedPlanInputs& inputs, std::string* error) {
  uninstall_plan();
  if (!plan.ok) return refuse(error, plan.errors.empty() ? "mod plan was not resolved" : plan.errors.front());
  Installed next;
  next.active = true;
  for (const ModResolution::DerivedDisc& d : plan.derived_discs)
    if (!derive_disc(d, inputs.disc_path, next.mounted_disc, error)) return false;
  const fs::path disc = next.mounted_disc.empty() ? inputs.disc_path : next.mounted_disc;
  bool disc_contents = !plan.overlays.empty();
  for (const ModResolution::Write& w : plan.writes) {
    if (w.target == ModPatchTarget::main_exe)
      next.exe_writes.push_back(w);
    else
      disc_contents = true;
  }
  if (disc_contents) {
    PS1::ISOReader reader;
    const bool open = !disc.empty() && reader.Open(disc.string());
    if (!mod_disc_install(plan, open ? &reader : nullptr, error)) return false;
  }
  // Plugins append their extents and tracks after this image.
  mod_disc_note_base_disc(disc.string());
  next.mismatch_reported.assign(next.exe_writes.size(), false);
  // The first texture pack that holds anything configures the texture session.
  for (const ModResolution::Resource& r : plan.resources) {
    if (r.texture_game_id.empty() || (r.format != "directory" && r.format != "folder")) continue;
    std::error_code ec;
    if (fs::is_directory(r.path, ec) && !fs::is_empty(r.path, ec) && !ec) {
      next.texture_pack = r.path;
      break;
    }
  }
  // The native plugins last: held for the session, which activates them.
  if (!mod_plugins_install(plan.plugins, error)) {
    mod_disc_uninstall();
    return false;
  }
  s_plan = std::move(next);
  return true;
}

void uninstall_plan() {
  mod_plugins_uninstall();
  mod_disc_uninstall();
  mod_disc_note_base_disc("");
  mod_texture_banks_clear();
  s_plan = Installed{};
}

bool mod_plan_installed() { return s_plan.active; }

fs::path mod_plan_mounted_disc() { return s_plan.mounted_disc; }

fs::path mod_plan_texture_pack() { return s_plan.texture_pack; }

bool mod_plan_apply_executable_writes(bool after_load, std::string* error) {
  if (!s_plan.active || s_plan.exe_writes.empty()) return true;
  // Judge every span first: a refused pass writes nothing.
  struct Todo {
    uint64_t address;
    const uint8_t* data;
    size_t n;
  };
  std::vector<Todo> todo;
  std::vector<bool> skip(s_plan.exe_writes.size(), false);
  for (size_t i = 0; i < s_plan.exe_writes.size(); i++) {
    const ModResolution::Write& w = s_plan.exe_writes[i];
    const std::string where = "main_exe:0x" + hex_address(w.address);
    const std::string who = w.package + "/" + w.feature;
    uint8_t* ram = ram_span(w.address, w.expected.size());
    if (!ram) {
      if (!after_load) return refuse(error, who + ": executable write outside main RAM at " + where);
      if (!s_plan.mismatch_reported[i])
        std::fprintf(stderr, "tolvane: mod plan: %s: executable write outside main RAM at %s\n", who.c_str(),
                     where.c_str());
      s_plan.mismatch_reported[i] = true;
      skip[i] = true;
      continue;
    }
    std::vector<Todo> mine;
    bool bad = false;
    if (w.fields.empty()) {
      const SpanState s = judge(ram, w.data.data(), w.expected.data(), w.data.size());
      if (s == SpanState::mismatch)
        bad = true;
      else if (s == SpanState::guard)
        mine.push_back({w.address, w.data.data(), w.data.size()});
    } else {
      for (const ModResolution::Write::Field& f : w.fields) {
        const SpanState s = judge(ram + f.offset, f.bytes.data(), w.expected.data() + f.offset, f.bytes.size());
        if (s == SpanState::mismatch)
          bad = true;
        else if (s == SpanState::guard)
          mine.push_back({w.address + f.offset, f.bytes.data(), f.bytes.size()});
      }
    }
    if (bad) {
      if (!after_load) return refuse(error, who + ": executable guard mismatch at " + where);
      // A state from before this code was loaded, or of other code: the
      // write is skipped, and said so once.
      if (!s_plan.mismatch_reported[i])
        std::fprintf(stderr, "tolvane: mod plan: %s: executable guard mismatch at %s (skipped after the state load)\n",
                     who.c_str(), where.c_str());
      s_plan.mismatch_reported[i] = true;
      continue;
    }
    todo.insert(todo.end(), mine.begin(), mine.end());
  }
  for (const Todo& t : todo) write_span(t.address, t.data, t.n);
  return true;
}

}  // namespace TolvaneV4
