// BIOS profile reader: one TOML file describing a BIOS image for the code
// generator (where it loads and starts, its dispatch vectors and aliases,
// the ROM spans it copies to RAM, its install slots and the two addresses
// the runtime exports). Shares the value readers and conventions of the
// game.toml loader; nothing at run time calls it.
#include "runtime/config/config_internal.h"
#include "runtime/config/config_paths.h"

#include <fmt/format.h>

#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

using namespace cfg_detail;

// The ROM named in the profile, or a file of the same model in its folder
// or the bios folder beside it when the named file is not there.
static fs::path find_rom(const fs::path& resolved) {
  std::error_code ec;
  const bool usable = fs::exists(resolved, ec) && !fs::is_directory(resolved, ec);
  if (resolved.empty() || usable) return resolved;
  const std::string token = bios_model_token(resolved);
  const fs::path parent = resolved.parent_path();
  fs::path hit = resolve_bios_rom(token, parent);
  if (hit.empty()) hit = resolve_bios_rom(token, parent / "bios");
  return hit.empty() ? resolved : hit;
}

static std::string file_name_part(const std::string& s) {
  size_t p = s.find_last_of("/\\");
  return p == std::string::npos ? s : s.substr(p + 1);
}

BiosConfig load_bios_config(const fs::path& path) {
  BiosConfig b;
  b.config_path = host_path_is_absolute(path) ? path : fs::absolute(path);
  const std::string P = b.config_path.string();
  std::error_code ec;
  if (!fs::exists(b.config_path, ec)) fail(fmt::format("config file not found: {}", P));
  b.project_root = find_project_root(b.config_path);
  toml::value root;
  try {
    root = parse_toml_file(b.config_path);
  } catch (const TomlSyntaxError& e) {
    fail(fmt::format("TOML syntax error in {}: {}", P, e.what()));
  }
  if (root.contains("runtime"))
    fail(fmt::format("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
                     "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                     "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                     "deliver_event_ret enables the kernel-call HLE tier.)",
                     P));

  const toml::value* prog = opt(root, "program");
  if (!prog) prog = opt(root, "game");
  if (!prog) fail(fmt::format("{}: missing [program] (or [game]) block", P));
  b.name = str_of(prog->at("name"));
  if (auto* v = opt(*prog, "id")) b.id = str_of(*v);
  std::string rom_text;
  if (auto* v = opt(*prog, "rom"))
    rom_text = str_of(*v);
  else if (auto* e = opt(*prog, "exe"))
    rom_text = str_of(*e);
  else
    fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", P));
  b.rom = find_rom(host_resolve(b.project_root, fs::path(rom_text)));
  b.load_address = hex_of(prog->at("load_address"), "program.load_address");
  b.entry_pc = b.load_address;
  if (auto* v = opt(*prog, "entry_pc")) b.entry_pc = hex_of(*v, "program.entry_pc");
  b.text_size = hex_of(prog->at("text_size"), "program.text_size");
  if (auto* img = opt(*prog, "image")) {
    if (auto* v = opt(*img, "sha256")) b.image_sha256 = str_of(*v);
    if (auto* v = opt(*img, "redistributable")) b.redistributable = v->as_boolean();
  }

  const toml::value* rc = opt(root, "recompiler");
  if (!rc) fail(fmt::format("{}: missing [recompiler] block", P));
  const toml::value* seeds = opt(*rc, "seeds");
  if (!seeds) fail(fmt::format("{}: [recompiler] missing 'seeds' field", P));
  b.seeds = host_resolve(b.project_root, fs::path(str_of(*seeds)));
  b.out_dir = host_resolve(b.project_root, "generated");
  if (auto* v = opt(*rc, "out_dir")) b.out_dir = host_resolve(b.project_root, fs::path(str_of(*v)));
  if (auto* v = opt(*rc, "strict")) b.strict = v->as_boolean();
  if (auto* v = opt(*rc, "out_stem"))
    b.out_stem = str_of(*v);
  else
    b.out_stem = derive_out_stem(file_name_part(rom_text));

  if (auto* v = opt(*rc, "bios_vectors")) {
    for (const toml::value& e : v->as_array()) {
      BiosConfig::VectorTable t;
      t.ram_addr = hex_of(e.at("ram_addr"), "bios_vectors.ram_addr");
      t.index_reg = (uint32_t)e.at("index_reg").as_integer();
      t.table_rom_addr = hex_of(e.at("table_rom_addr"), "bios_vectors.table_rom_addr");
      t.table_count = (uint32_t)e.at("table_count").as_integer();
      if (auto* r = opt(e, "table_ram_addr")) t.table_ram_addr = hex_of(*r, "bios_vectors.table_ram_addr");
      b.bios_vectors.push_back(t);
    }
  }
  if (auto* v = opt(*rc, "bios_aliases")) {
    for (const toml::value& e : v->as_array())
      b.bios_aliases.push_back(
          {hex_of(e.at("ram_addr"), "bios_aliases.ram_addr"), hex_of(e.at("target_key"), "bios_aliases.target_key")});
  }
  if (auto* am = opt(*rc, "address_model")) {
    if (auto* m = opt(*am, "normalize_mask"))
      if (hex_of(*m, "address_model.normalize_mask") != kPhysMask)
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", P));
    if (auto* cp = opt(*am, "copy")) {
      for (const toml::value& e : cp->as_array()) {
        BiosConfig::CopyRegion r;
        r.name = str_of(e.at("name"));
        r.rom_lo = hex_of(e.at("rom_lo"), "address_model.copy.rom_lo");
        r.rom_hi = hex_of(e.at("rom_hi"), "address_model.copy.rom_hi");
        r.ram_lo = hex_of(e.at("ram_lo"), "address_model.copy.ram_lo");
        r.runtime_base = hex_of(e.at("runtime_base"), "address_model.copy.runtime_base");
        const std::string key = str_of(e.at("dispatch_key"));
        if (key != "ram" && key != "rom")
          fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", P, r.name,
                           key));
        r.dispatch_ram = key == "ram";
        if (auto* k = opt(e, "kernel_bless")) r.kernel_bless = k->as_boolean();
        b.copies.push_back(r);
      }
    }
  }
  if (auto* v = opt(*rc, "install_slots")) {
    for (const toml::value& e : v->as_array()) {
      BiosConfig::InstallSlot s;
      s.ram_addr = hex_of(e.at("ram_addr"), "install_slots.ram_addr");
      if (auto* l = opt(e, "len")) s.len = hex_of(*l, "install_slots.len");
      if (auto* r = opt(e, "resume")) {
        const std::string w = str_of(*r);
        if (w == "jalr")
          s.resume = 0;
        else if (w == "fallthrough")
          s.resume = 1;
        else if (w == "none")
          s.resume = 2;
        else
          fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                           P, s.ram_addr, w));
      }
      b.install_slots.push_back(s);
    }
  }
  if (auto* ex = opt(*rc, "runtime_exports")) {
    if (auto* v = opt(*ex, "shell_entry_phys")) b.shell_entry_phys = hex_of(*v, "runtime_exports.shell_entry_phys");
    if (auto* v = opt(*ex, "deliver_event_ret")) b.deliver_event_ret = hex_of(*v, "runtime_exports.deliver_event_ret");
  }
  return b;
}

}  // namespace TolvaneV4
