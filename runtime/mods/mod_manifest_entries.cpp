// The last stages of the manifest reader: guarded patches of the executable
// and the disc, disc overlays with their payloads, native plugins with their
// netplay class, the older layout's derived discs, and the closing check of
// host-only features. They run after the requirements, in this order, and
// like the earlier stages stop at the first problem with one message; the
// order of the checks inside each entry decides which message a manifest
// with several faults gets.
//
// Two things here touch files: a file overlay's payload is read and hashed
// while the manifest is read (so a damaged or changed payload makes the
// package unreadable), and a derived disc's delta must exist. Both names
// come from the package, so besides the text rule a file that exists must
// resolve, links followed, to a regular file inside the package folder:
// otherwise a link in a package would point the reader, and later the
// disc bytes of a plan, at any file of the machine.
#include "runtime/mods/mod_packages_internal.h"

#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static constexpr int32_t kFormatReplaceFrom = 2;
static constexpr int32_t kFormatTypedMips = 3;
static constexpr int32_t kFormatSparse = 4;  // also when_integer and an overlay's when_feature
static constexpr int32_t kFormatPlugins = 5;
static constexpr int32_t kFormatResourceOverlays = 10;
static constexpr int32_t kFormatHostOnly = 11;

static constexpr int64_t kRawSectorBytes = 2352;
static constexpr int64_t kUserSectorBytes = 2048;
static constexpr int64_t kMaxGuestAddress = 0xFFFFFFFFll;
static constexpr int64_t kMaxSectorIndex = 0xFFFFFFFFll;

static const ModOption* same_feature_integer(const ModPackage& p, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(p, feature, id);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

// The first condition in map order (the smallest option id), which the
// older single-condition fields carry.
template <typename Entry>
static void copy_first_condition(Entry& entry) {
  if (entry.conditions.empty()) return;
  entry.when_option = entry.conditions.begin()->first;
  entry.when_value = entry.conditions.begin()->second;
}

// ---- Patches ---------------------------------------------------------------------

static void read_replace_from(const toml::value& e, const ModPackage& p, ModPatch& patch) {
  if (p.format_version < kFormatReplaceFrom) mod_manifest_fail("replace_from requires format_version 2");
  const toml::value& t = toml::find(e, "replace_from");
  mf_reject_unknown_keys(t, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from");
  patch.replace_from_option = mf_text(t, "option");
  const std::string encoding = mf_text(t, "encoding");
  patch.replace_from_offset = mf_int_or(t, "offset", 0);
  if (patch.replace_from_offset < 0) mod_manifest_fail("replace_from offset must not be negative");
  patch.addend = mf_int_or(t, "addend", 0);
  patch.omit_when_default = mf_bool_or(t, "omit_when_default", false);
  if (!parse_value_encoding(encoding, patch.encoding)) mod_manifest_fail("replace_from encoding is unsupported");
  const bool mips = patch.encoding == ModValueEncoding::mips_lui_ori_u32;
  if ((mips || patch.omit_when_default) && p.format_version < kFormatTypedMips)
    mod_manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
  const ModOption* option = same_feature_integer(p, patch.feature, patch.replace_from_option);
  if (!option) mod_manifest_fail("replace_from must reference a same-feature integer option");
  const int64_t guard = int64_t(patch.expected.size());
  if (patch.replace_from_offset > guard - mod_value_encoding_width(patch.encoding))
    mod_manifest_fail("replace_from value exceeds expected byte range");
  if (!option_range_fits_encoding(*option, patch.encoding, patch.addend))
    mod_manifest_fail("replace_from option range/addend does not fit encoding");
  if (!mips) return;
  if (patch.target != ModPatchTarget::main_exe || guard != 8 || patch.addend != 0 || patch.offset % 4 != 0 ||
      patch.replace_from_offset != 0)
    mod_manifest_fail(
        "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
        "addend");
  if (!mod_linked_lui_ori(patch.expected.data()))
    mod_manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

namespace {
struct Span {
  int64_t start;
  int64_t length;
};
}  // namespace

static void read_fields(const toml::value& e, const ModPackage& p, ModPatch& patch) {
  if (p.format_version < kFormatSparse) mod_manifest_fail("sparse patch fields require format_version 4");
  const toml::array& list = mf_tables(e, "fields");
  if (list.empty()) mod_manifest_fail("sparse patch fields must not be empty");
  const int64_t guard = int64_t(patch.expected.size());
  std::vector<Span> claimed;  // by the fields before this one
  for (const toml::value& f : list) {
    mf_reject_unknown_keys(f, {"offset", "replace", "option", "encoding", "addend"}, "sparse patch field");
    ModPatchField field;
    field.offset = mf_int_or(f, "offset", 0);
    if (field.offset < 0) mod_manifest_fail("sparse patch field offset must not be negative");
    const bool literal = mf_has(f, "replace");
    const bool dynamic = mf_has(f, "option") || mf_has(f, "encoding") || mf_has(f, "addend");
    if (literal == dynamic) mod_manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
    int64_t width = 0;
    bool mips = false;
    if (literal) {
      if (!parse_hex_bytes(mf_text(f, "replace"), field.replace) || field.replace.empty())
        mod_manifest_fail("sparse patch literal field must be non-empty hex");
      width = int64_t(field.replace.size());
    } else {
      if (!mf_has(f, "option") || !mf_has(f, "encoding")) mod_manifest_fail("sparse dynamic field requires option and encoding");
      field.option = mf_text(f, "option");
      if (!parse_value_encoding(mf_text(f, "encoding"), field.encoding))
        mod_manifest_fail("sparse dynamic field encoding is unsupported");
      field.addend = mf_int_or(f, "addend", 0);
      const ModOption* option = same_feature_integer(p, patch.feature, field.option);
      if (!option) mod_manifest_fail("sparse dynamic field must reference a same-feature integer option");
      if (!option_range_fits_encoding(*option, field.encoding, field.addend))
        mod_manifest_fail("sparse dynamic field option range/addend does not fit encoding");
      width = mod_value_encoding_width(field.encoding);
      mips = field.encoding == ModValueEncoding::mips_lui_ori_u32;
      // The address sum is taken unsigned: both parts are non-negative
      // and below 2^63, so it cannot wrap.
      if (mips && (patch.target != ModPatchTarget::main_exe || field.addend != 0 ||
                   (uint64_t(patch.offset) + uint64_t(field.offset)) % 4 != 0 || field.offset > guard - 8 ||
                   !mod_linked_lui_ori(patch.expected.data() + field.offset)))
        mod_manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
    if (field.offset > guard - width) mod_manifest_fail("sparse patch field exceeds expected guard");
    // The LUI/ORI pair writes only the two immediates; the opcode halves
    // stay free for other fields.
    std::vector<Span> spans;
    if (mips) spans = {{field.offset, 2}, {field.offset + 4, 2}};
    else spans = {{field.offset, width}};
    for (const Span& s : spans)
      for (const Span& c : claimed)
        if (s.start < c.start + c.length && c.start < s.start + s.length) mod_manifest_fail("sparse patch fields overlap");
    claimed.insert(claimed.end(), spans.begin(), spans.end());
    patch.fields.push_back(std::move(field));
  }
}

static void read_when_integer(const toml::value& e, const ModPackage& p, ModPatch& patch) {
  if (p.format_version < kFormatSparse) mod_manifest_fail("when_integer requires format_version 4");
  const toml::value& w = toml::find(e, "when_integer");
  mf_reject_unknown_keys(w, {"option", "op", "value"}, "when_integer");
  patch.when_integer_option = mf_text(w, "option");
  const std::string op = mf_text(w, "op");
  patch.when_integer_value = mf_int(w, "value");
  if (!parse_integer_predicate_op(op, patch.when_integer_op))
    mod_manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  const ModOption* option = same_feature_integer(p, patch.feature, patch.when_integer_option);
  if (!option) mod_manifest_fail("when_integer must reference a same-feature integer option");
  const int64_t value = patch.when_integer_value;
  if (value < option->min || value > option->max) mod_manifest_fail("when_integer value is outside option bounds");
  // An equality the player can never select would silently never apply.
  const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
  if (equality && (option->step < 1 || (uint64_t(value) - uint64_t(option->min)) % uint64_t(option->step) != 0))
    mod_manifest_fail("when_integer equality value is not selectable");
  patch.has_when_integer = true;
}

// The whole guarded range must address one place: inside the 32-bit guest
// space, or inside one sector whose index the runtime can hold.
static void check_patch_range(const ModPatch& patch) {
  const int64_t length = int64_t(patch.expected.size());
  if (patch.target == ModPatchTarget::main_exe) {
    if (patch.offset > kMaxGuestAddress || patch.offset + length > kMaxGuestAddress + 1)
      mod_manifest_fail("main_exe patch exceeds 32-bit guest address space");
    return;
  }
  const int64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
  if (patch.offset % sector + length > sector) mod_manifest_fail("disc patch may not cross a sector boundary");
  if (patch.offset / sector > kMaxSectorIndex) mod_manifest_fail("disc patch LBA exceeds runtime index range");
}

void mod_manifest_read_patches(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "patch")) return;
  int64_t position = 0;
  for (const toml::value& e : mf_tables(r.root, "patch")) {
    ModPatch patch;
    patch.feature = mf_owning_feature(r, e);
    if (!find_feature(p, patch.feature)) mod_manifest_fail("patch references unknown feature");
    const std::string target = mf_text(e, "target");
    if (target == "main_exe") {
      patch.target = ModPatchTarget::main_exe;
      patch.offset = mf_int(e, "address");
      if (patch.offset < 0) mod_manifest_fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
      patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
      patch.offset = mf_int(e, "offset");
      if (patch.offset < 0) mod_manifest_fail("patch offset is negative");
    } else {
      mod_manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (!parse_hex_bytes(mf_text(e, "expected"), patch.expected) || patch.expected.empty())
      mod_manifest_fail("patch expected must be non-empty hex");
    const int kinds = int(mf_has(e, "replace")) + int(mf_has(e, "replace_from")) + int(mf_has(e, "fields"));
    if (kinds != 1) mod_manifest_fail("patch requires exactly one of replace, replace_from, or fields");
    if (mf_has(e, "replace")) {
      if (!parse_hex_bytes(mf_text(e, "replace"), patch.replace) || patch.replace.size() != patch.expected.size())
        mod_manifest_fail("patch expected/replace must be equal-length non-empty hex");
    } else if (mf_has(e, "replace_from")) {
      read_replace_from(e, p, patch);
    } else {
      read_fields(e, p, patch);
    }
    check_patch_range(patch);
    patch.order = mf_int_or(e, "order", position);
    read_conditions(e, p, patch.feature, patch.conditions, "patch");
    copy_first_condition(patch);
    if (mf_has(e, "when_integer")) read_when_integer(e, p, patch);
    p.patches.push_back(std::move(patch));
    position++;
  }
}

// ---- Package files -------------------------------------------------------------------

namespace {
enum class PackageFile { missing, outside, not_regular, regular };
}

// What a package-relative file is on disk, every link followed: absent (a
// link to nothing counts as absent), somewhere outside the package folder,
// inside but no regular file, or a regular file inside.
static PackageFile package_file_kind(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return PackageFile::missing;
  if (!mod_path_inside_folder(folder, file)) return PackageFile::outside;
  return fs::is_regular_file(status) ? PackageFile::regular : PackageFile::not_regular;
}

// ---- Disc overlays ----------------------------------------------------------------

static void read_when_feature(const toml::value& e, const ModPackage& p, ModOverlay& overlay) {
  if (p.format_version < kFormatSparse) mod_manifest_fail("overlay when_feature requires format_version 4");
  const toml::value& w = toml::find(e, "when_feature");
  mf_reject_unknown_keys(w, {"package", "feature", "enabled"}, "overlay when_feature");
  overlay.when_feature_package = mf_text(w, "package");
  overlay.when_feature_feature = mf_text(w, "feature");
  overlay.when_feature_enabled = toml::find<bool>(w, "enabled");
  // The package and feature named need not exist (the other package may not
  // be installed); only their ids are judged here.
  if (!valid_id(overlay.when_feature_package) || !valid_id(overlay.when_feature_feature))
    mod_manifest_fail("overlay when_feature references an invalid id");
  overlay.has_when_feature = true;
}

void mod_manifest_read_overlays(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "overlay")) return;
  if (!r.explicit_features) mod_manifest_fail("disc overlays require explicit [[feature]] ownership");
  int64_t position = 0;
  for (const toml::value& e : mf_tables(r.root, "overlay")) {
    ModOverlay overlay;
    overlay.feature = mf_text(e, "feature");
    if (!find_feature(p, overlay.feature)) mod_manifest_fail("overlay references unknown feature");
    const std::string target = mf_text(e, "target");
    if (target == "disc_raw") overlay.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") overlay.target = ModPatchTarget::disc_user;
    else mod_manifest_fail("overlay target must be disc_raw or disc_user");
    overlay.offset = mf_int(e, "offset");
    if (overlay.offset < 0) mod_manifest_fail("overlay offset is negative");
    const bool from_file = mf_has(e, "file");
    if (from_file == mf_has(e, "resource")) mod_manifest_fail("overlay requires exactly one file or resource");
    if (from_file) {
      const std::string name = mf_text(e, "file");
      if (!safe_archive_name(name)) mod_manifest_fail("overlay file path is unsafe");
      overlay.file = mod_package_file(p.folder, name);
      // A missing payload is reported by the read below.
      const PackageFile kind = package_file_kind(p.folder, overlay.file);
      if (kind == PackageFile::outside || kind == PackageFile::not_regular) mod_manifest_fail("overlay file path is unsafe");
    } else {
      if (p.format_version < kFormatResourceOverlays) mod_manifest_fail("resource overlays require format_version 10");
      overlay.resource = mf_text(e, "resource");
      const ModResource* res = find_resource(p, overlay.feature, overlay.resource);
      if (!res || res->input_only || res->format != "file" || res->size == 0 || !valid_sha256_hex(res->sha256))
        mod_manifest_fail("overlay requires a verified same-feature file resource");
      overlay.resource_offset = mf_int_or(e, "resource_offset", 0);
      overlay.size = mf_int(e, "size");
      // res->size is positive and bounded, so the difference cannot wrap.
      if (overlay.resource_offset < 0 || overlay.size <= 0 || overlay.size > res->size - overlay.resource_offset)
        mod_manifest_fail("overlay resource slice is out of bounds");
    }
    overlay.sha256 = mf_text(e, "sha256");
    overlay.expected_sha256 = mf_text_or(e, "expected_sha256", "");
    if (!valid_sha256_hex(overlay.sha256) || (!overlay.expected_sha256.empty() && !valid_sha256_hex(overlay.expected_sha256)))
      mod_manifest_fail("overlay hashes must be lowercase SHA-256");
    if (!from_file && overlay.expected_sha256.empty()) mod_manifest_fail("resource overlay requires expected_sha256");
    if (from_file) {
      // Hashed as it is read, never held whole: only its length is kept.
      std::string digest, why;
      int64_t size = 0;
      if (!read_file_sha256(overlay.file, digest, size, &why)) mod_manifest_fail(why);
      if (size == 0) mod_manifest_fail("overlay payload is empty");
      if (digest != overlay.sha256) mod_manifest_fail("overlay payload checksum failed");
      overlay.size = size;
    }
    if (uint64_t(overlay.offset) + uint64_t(overlay.size) < uint64_t(overlay.offset))
      mod_manifest_fail("overlay range overflows");
    overlay.order = mf_int_or(e, "order", position);
    read_conditions(e, p, overlay.feature, overlay.conditions, "overlay");
    if (mf_has(e, "when_feature")) read_when_feature(e, p, overlay);
    p.overlays.push_back(std::move(overlay));
    position++;
  }
  // An overlay's offsets mean something only on the one disc they were made
  // for, so every title the package names must pin its disc.
  if (p.overlays.empty()) return;
  for (const ModTarget& t : p.targets)
    if (!valid_sha256_hex(t.disc_sha256))
      mod_manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// ---- Plugins, derived discs and the host-only check -------------------------------

void mod_manifest_read_plugins(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "plugin")) return;
  if (!r.explicit_features) mod_manifest_fail("plugins require explicit [[feature]] ownership");
  if (p.format_version < kFormatPlugins) mod_manifest_fail("plugins require format_version 5");
  int64_t position = 0;
  for (const toml::value& e : mf_tables(r.root, "plugin")) {
    ModPlugin plugin;
    plugin.feature = mf_text(e, "feature");
    if (!find_feature(p, plugin.feature)) mod_manifest_fail("plugin references unknown feature");
    plugin.id = mf_text(e, "id");
    if (!valid_id(plugin.id)) mod_manifest_fail("invalid plugin id");
    plugin.order = mf_int_or(e, "order", position);
    const std::string netplay = mf_text_or(e, "netplay", "");
    if (!netplay.empty() && netplay != "local_view" && netplay != "input" && netplay != "host_output" &&
        netplay != "host_only")
      mod_manifest_fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    if (netplay == "host_only" && p.format_version < kFormatHostOnly)
      mod_manifest_fail("plugin netplay = \"host_only\" requires format_version 11");
    plugin.local_view = netplay == "local_view";
    plugin.input = netplay == "input";
    plugin.host_output = netplay == "host_output";
    plugin.host_only = netplay == "host_only";
    read_conditions(e, p, plugin.feature, plugin.conditions, "plugin");
    p.plugins.push_back(std::move(plugin));
    position++;
  }
}

void mod_manifest_read_derived_discs(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "derived_disc")) return;
  if (r.explicit_features)
    mod_manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  for (const toml::value& e : mf_tables(r.root, "derived_disc")) {
    ModDerivedDisc disc;
    disc.kind = mf_text_or(e, "kind", "vcdiff");
    const std::string patch = mf_text(e, "patch");
    disc.patch_sha256 = mf_text(e, "patch_sha256");
    disc.output_size = mf_int(e, "output_size");
    disc.output_sha256 = mf_text(e, "output_sha256");
    if (disc.kind != "vcdiff") mod_manifest_fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) mod_manifest_fail("derived_disc patch path is unsafe");
    disc.patch = mod_package_file(p.folder, patch);
    if (!valid_sha256_hex(disc.patch_sha256) || !valid_sha256_hex(disc.output_sha256))
      mod_manifest_fail("derived_disc hashes must be lowercase SHA-256");
    if (disc.output_size < 1) mod_manifest_fail("derived_disc output_size must be positive");
    read_conditions(e, p, "legacy", disc.conditions, "derived_disc");
    copy_first_condition(disc);
    switch (package_file_kind(p.folder, disc.patch)) {
      case PackageFile::outside: mod_manifest_fail("derived_disc patch path is unsafe");
      case PackageFile::regular: break;
      default: mod_manifest_fail("derived_disc patch asset is missing: " + patch);
    }
    p.derived_discs.push_back(std::move(disc));
  }
}

template <typename List>
static bool names_feature(const List& list, const std::string& feature) {
  for (const auto& entry : list)
    if (entry.feature == feature) return true;
  return false;
}

// A host-only feature runs only on the host of a match and is left out of
// the plan text the peers compare, so it may change nothing the peers would
// have to agree on.
void mod_manifest_check_host_only(ModManifestReader& r) {
  ModPackage& p = r.package;
  for (ModFeature& f : p.features) {
    bool host_only = false, other = false;
    for (const ModPlugin& plugin : p.plugins) {
      if (plugin.feature != f.id) continue;
      (plugin.host_only ? host_only : other) = true;
    }
    if (!host_only) continue;
    if (other || names_feature(p.patches, f.id) || names_feature(p.overlays, f.id) || names_feature(p.resources, f.id) ||
        names_feature(p.requirements, f.id))
      mod_manifest_fail("feature " + f.id +
                        ": a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
    f.host_only = true;
  }
}

}  // namespace TolvaneV4
