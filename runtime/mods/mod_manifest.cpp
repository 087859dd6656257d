// The manifest reader: one manifest.toml into one ModPackage, every value
// checked as it is read, stopping at the first problem with one message.
//
// Stages run in a fixed order (header, targets, dependencies and conflicts,
// features, options, resources, constraints, requirements, then patches,
// overlays, plugins, derived discs and the host-only check in
// mod_manifest_entries.cpp), and the order of checks inside each
// stage decides which message a manifest with several faults gets, so the
// order is part of the format: the optional header keys are all read before
// format_version, id, version and name are judged, and so on. Keys the
// reader does not know are ignored, except in a [[requirement]] and the
// small tables of patches and overlays (replace_from, fields, when_integer,
// when_feature).
//
// Failures are exceptions inside: the reader's own (std::runtime_error with
// the message) and the TOML library's (file, syntax, missing key, wrong
// type). read_manifest catches them all at its boundary and reports
// "<manifest path>: <message>" on one line; no exception leaves it. The
// reader keeps no state between calls.
#include "runtime/config/config_internal.h"
#include "runtime/mods/mod_packages_internal.h"

#include <set>
#include <utility>

namespace TolvaneV4 {

// Both ends are accepted. The gate constants below are compared with the package's format_version,
// so a new gate has to stay at or below kMaxFormatVersion, or no manifest that passes the header
// could use the key it guards.
static constexpr int64_t kMinFormatVersion = 1;
static constexpr int64_t kMaxFormatVersion = 11;
static constexpr int32_t kFormatPrepare = 9;
static constexpr int32_t kFormatFeatureChannel = 6;
static constexpr int32_t kFormatFeatureVsync = 11;

static bool http_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Fills the package's own fields and leaves what later stages depend on: format_version for their
// gates, name, author, description and channel for the implicit feature, prepare for input
// resources. It must therefore run first.
void mod_manifest_read_header(ModManifestReader& r, const std::filesystem::path& manifest_path) {
  const toml::value& root = r.root;
  ModPackage& p = r.package;
  // Kept at full width until the range check: stored as 32 bits first,
  // 4294967297 would wrap to 1 and pass.
  const int64_t format_version = mf_int(root, "format_version");
  // An out-of-range number is stored as 0, never as a truncated value. The refusal comes further
  // down and tests the full-width local, so until then the package simply holds 0.
  p.format_version = format_version >= kMinFormatVersion && format_version <= kMaxFormatVersion
                         ? int32_t(format_version)
                         : 0;
  p.id = mf_text(root, "id");
  p.version = mf_text(root, "version");
  p.name = mf_text(root, "name");
  p.author = mf_text_or(root, "author", "");
  // Links are judged while they are read, ahead of format_version. A manifest with format_version
  // 99 and an ftp link is told about the link.
  if (mf_has(root, "author_link")) {
    for (const toml::value& e : mf_tables(root, "author_link")) {
      ModAuthorLink link;
      link.name = mf_text(e, "name");
      link.url = mf_text(e, "url");
      bool repeated = false;
      // Compares with the links already accepted, by exact name; two links may share a URL but not
      // a name.
      for (const ModAuthorLink& earlier : p.author_links) repeated = repeated || earlier.name == link.name;
      if (link.name.empty() || repeated) mod_manifest_fail("empty or duplicate author link name");
      if (!http_url(link.url)) mod_manifest_fail("author link URL must use http or https");
      p.author_links.push_back(std::move(link));
    }
  }
  p.description = mf_text_or(root, "description", "");
  p.license = mf_text_or(root, "license", "");
  p.source_name = mf_text_or(root, "source_name", "");
  p.source_url = mf_text_or(root, "source_url", "");
  // The fallback name is given only when there is a URL to label. A source_name without a URL is
  // kept as written.
  if (!p.source_url.empty()) {
    if (!http_url(p.source_url)) mod_manifest_fail("source URL must use http or https");
    if (p.source_name.empty()) p.source_name = "Project page";
  }
  p.resolver = mf_text_or(root, "resolver", "declarative");
  p.save_compatibility = mf_text_or(root, "save_compatibility", "shared");
  // The key is tested first, so a manifest without it keeps the channel that ModPackage starts
  // with, while a present but unknown name fails.
  if (mf_has(root, "channel") && !mod_channel_from_name(mf_text(root, "channel"), p.channel))
    mod_manifest_fail("channel must be stable, experimental or developer");
  p.folder = manifest_path.parent_path();

  // Tests the wide local and not p.format_version, which already reads 0 for a bad number. Once
  // this passes the two are equal, and the later gates can rely on the 32-bit field.
  if (format_version < kMinFormatVersion || format_version > kMaxFormatVersion)
    mod_manifest_fail("unsupported format_version");
  if (!valid_id(p.id)) mod_manifest_fail("invalid package id");
  if (!parse_semver(p.version).valid) mod_manifest_fail("invalid semantic version");
  if (p.name.empty()) mod_manifest_fail("package name is empty");
  // Two forms pass: exactly "declarative", or text that starts with "builtin:". The default set
  // above already satisfies this, so only a written value can fail.
  if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
    mod_manifest_fail("resolver must be declarative or builtin:<id>");
  if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
    mod_manifest_fail("save_compatibility must be shared or isolated");
  // Read after format_version has been judged, so the gate compares a real version: with
  // format_version 8 a prepare key fails even if its id is valid. An empty value means no
  // preparer, which the resource stage checks again for input_only entries.
  p.prepare = mf_text_lenient(root, "prepare", "");
  if (!p.prepare.empty() && (p.format_version < kFormatPrepare || !valid_id(p.prepare)))
    mod_manifest_fail("media preparation requires format_version 9 and a valid provider id");

  // A missing key is passed over here and caught by the emptiness check after the loop, so no
  // target key and an empty target list get the same message.
  if (mf_has(root, "target")) {
    for (const toml::value& e : mf_tables(root, "target")) {
      ModTarget t;
      t.game_id = mf_text(e, "game_id");
      // Both hashes are optional; an empty string records that the manifest gave none.
      t.exe_sha256 = mf_text_or(e, "exe_sha256", "");
      t.disc_sha256 = mf_text_or(e, "disc_sha256", "");
      if (t.game_id.empty()) mod_manifest_fail("target game_id is empty");
      p.targets.push_back(std::move(t));
    }
  }
  if (p.targets.empty()) mod_manifest_fail("package has no [[target]] entries");

  if (mf_has(root, "dependency")) {
    for (const toml::value& e : mf_tables(root, "dependency")) {
      ModRequirement d;
      d.id = mf_text(e, "id");
      d.version = mf_text_or(e, "version", "*");
      if (!valid_id(d.id)) mod_manifest_fail("invalid dependency id");
      p.dependencies.push_back(std::move(d));
    }
  }
  // The whole list is converted in one call, so an element that is not a string throws from the
  // TOML library before the first id is checked.
  if (mf_has(root, "conflicts")) {
    p.conflicts = toml::find<std::vector<std::string>>(root, "conflicts");
    for (const std::string& c : p.conflicts)
      if (!valid_id(c)) mod_manifest_fail("invalid conflict id");
  }
}

// Must run before options, resources, constraints and requirements, because each of them looks its
// feature up in p.features. Exactly one of two paths fills that list: the implicit feature, or the
// declared entries.
void mod_manifest_read_features(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!r.explicit_features) {
    // A package without [[feature]] has one implicit feature standing for
    // the whole package; selections switch it with the package switch.
    ModFeature f;
    f.id = "legacy";
    f.name = p.name;
    f.author = p.author;
    f.description = p.description;
    f.channel = p.channel;
    // Marks the implicit feature by a flag as well as by its id, since a declared [[feature]]
    // could also be called "legacy".
    f.legacy = true;
    p.features.push_back(std::move(f));
    return;
  }
  std::set<std::string> seen;
  for (const toml::value& e : mf_tables(r.root, "feature")) {
    ModFeature f;
    f.id = mf_text(e, "id");
    f.name = mf_text(e, "name");
    f.author = mf_text_or(e, "author", "");
    f.description = mf_text_or(e, "description", "");
    f.group = mf_text_or(e, "group", "General");
    f.default_enabled = mf_bool_lenient(e, "default_enabled", false);
    f.hidden = mf_bool_lenient(e, "hidden", false);
    f.quick = mf_bool_lenient(e, "quick", false);
    // The version gate comes before the value test, so a format 10 manifest hears about the
    // version whatever value it wrote. "off" is the one accepted value; leaving the key out is how
    // a feature states no wish.
    if (mf_has(e, "vsync")) {
      if (p.format_version < kFormatFeatureVsync) mod_manifest_fail("feature vsync requires format_version 11");
      if (mf_text(e, "vsync") != "off") mod_manifest_fail("feature vsync must be \"off\"");
      f.vsync_off = true;
    }
    // The package channel is the starting value and the feature's own key replaces it. The
    // assignment has to come first, or a feature without the key would not inherit.
    f.channel = p.channel;
    if (mf_has(e, "channel")) {
      if (p.format_version < kFormatFeatureChannel) mod_manifest_fail("per-feature channel requires format_version 6");
      if (!mod_channel_from_name(mf_text(e, "channel"), f.channel))
        mod_manifest_fail("channel must be stable, experimental or developer");
    }
    // The id is validated before the insert, so seen holds only well-formed ids. insert().second
    // is false when the id is already there, which is how a repeat is found in the same
    // expression.
    if (!valid_id(f.id) || !seen.insert(f.id).second) mod_manifest_fail("invalid or duplicate feature id");
    if (f.name.empty()) mod_manifest_fail("feature name is empty");
    p.features.push_back(std::move(f));
  }
  // Reached with an empty list when the feature key exists but holds no entries: the key alone
  // makes explicit_features true, so no implicit feature was added.
  if (p.features.empty()) mod_manifest_fail("package has no [[feature]] entries");
}

// The integer grid: min <= default <= max, step >= 1, and default on the
// grid that starts at min (the difference taken unsigned, so the full
// signed range does not overflow).
static bool integer_declaration_ok(int64_t min, int64_t max, int64_t step, int64_t def) {
  // These tests also protect the next line: step is at least 1, so the remainder never divides by
  // zero, and def is not below min, so the unsigned difference is the true distance.
  if (min > max || step < 1 || def < min || def > max) return false;
  // With min 10, max 50 and step 15, default 40 gives 30 % 15 = 0 and passes, while 35 gives 25 %
  // 15 = 10 and fails. max itself need not be on the grid: here the last step is 40.
  return (uint64_t(def) - uint64_t(min)) % uint64_t(step) == 0;
}

// Reads each option completely, then makes a second pass for disabled_by. It runs before
// resources, constraints and requirements because their conditions and references are checked
// against p.options.
void mod_manifest_read_options(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "option")) return;
  // Keyed by (feature, id): two features may each have an option of the same id, but one feature
  // may not have it twice.
  std::set<std::pair<std::string, std::string>> seen;
  for (const toml::value& e : mf_tables(r.root, "option")) {
    ModOption o;
    o.feature = mf_owning_feature(r, e);
    o.id = mf_text(e, "id");
    o.label = mf_text(e, "label");
    o.description = mf_text_or(e, "description", "");
    o.group = mf_text_or(e, "group", "General");
    o.disabled_by = mf_text_or(e, "disabled_by", "");
    // The type is fetched before the feature and id are judged, so an entry with no type fails for
    // that even when its feature is unknown too.
    const std::string type = mf_text(e, "type");
    if (!find_feature(p, o.feature)) mod_manifest_fail("option references unknown feature");
    if (!valid_id(o.id) || !seen.insert({o.feature, o.id}).second) mod_manifest_fail("invalid or duplicate option id");
    if (type == "boolean") {
      o.type = ModOptionType::boolean;
      // Defaults of all three types are kept as text, which lets conditions and constraints handle
      // every option value as a string.
      o.default_value = mf_text_lenient(e, "default", "false");
      if (o.default_value != "true" && o.default_value != "false")
        mod_manifest_fail("boolean default must be true or false");
    } else if (type == "choice") {
      o.type = ModOptionType::choice;
      o.default_value = mf_text(e, "default");
      // The choices must be in place before the default is checked, because valid_option_value is
      // given this option to judge against. Without any choice entries the list stays empty.
      if (mf_has(e, "choice")) {
        for (const toml::value& c : mf_tables(e, "choice")) o.choices.push_back({mf_text(c, "value"), mf_text(c, "label")});
      }
      if (!valid_option_value(o, o.default_value)) mod_manifest_fail("choice default is not declared");
    } else if (type == "integer") {
      o.type = ModOptionType::integer;
      // min, max and default are mandatory; only step may be left out, and then every integer
      // between the bounds is on the grid.
      o.min = mf_int(e, "min");
      o.max = mf_int(e, "max");
      const int64_t def = mf_int(e, "default");
      o.step = mf_int_lenient(e, "step", 1);
      if (!integer_declaration_ok(o.min, o.max, o.step, def)) mod_manifest_fail("invalid integer bounds/default");
      // Written back from the parsed number, so the stored text has one decimal form however the
      // manifest spelled it: 0x10 becomes "16".
      o.default_value = std::to_string(def);
    } else {
      mod_manifest_fail("unknown option type");
    }
    p.options.push_back(std::move(o));
  }
  // References may point forward, so they are judged once every option is in.
  for (const ModOption& o : p.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) mod_manifest_fail("option disabled_by references itself");
    // The lookup uses the option's own feature, so an option of the same id in another feature
    // does not count.
    const ModOption* target = find_option(p, o.feature, o.disabled_by);
    if (!target || target->type != ModOptionType::boolean)
      mod_manifest_fail("option disabled_by must name a boolean option in the same feature");
  }
}

// The keys are copied into a sorted set so that the message does not depend on the table's own
// order: with "zeta" and "beta" both unknown, "beta" is the one reported.
void mf_reject_unknown_keys(const toml::value& table, const std::set<std::string>& known, const std::string& context) {
  std::set<std::string> keys;
  for (const auto& kv : table.as_table()) keys.insert(kv.first);
  for (const std::string& key : keys)
    if (!known.count(key)) mod_manifest_fail(context + " has unknown field: " + key);
}

// Merges two spellings of a condition, the when_option/when_value pair and the when table, into
// one map in which every entry must hold an option of feature_id and a value valid for it. The map
// is not cleared here, so callers pass an empty one. Options must already have been read.
void read_conditions(const toml::value& entry, const ModPackage& package, const std::string& feature_id,
                     std::map<std::string, std::string>& conditions, const std::string& context) {
  const std::string option = mf_text_or(entry, "when_option", "");
  const std::string value = mf_text_or(entry, "when_value", "");
  // An absent key and an empty string count the same, so the pair is either wholly given or wholly
  // left out.
  if (option.empty() != value.empty()) mod_manifest_fail(context + " condition requires both when_option and when_value");
  if (!option.empty()) conditions[option] = value;
  if (mf_has(entry, "when")) {
    // A std::map: the entries come in ascending id order, so of several
    // conflicts the same one is always reported.
    for (const auto& [id, required] : toml::find<std::map<std::string, std::string>>(entry, "when")) {
      const auto it = conditions.find(id);
      // Naming an option in both spellings is allowed if the values agree. With when_option "mode"
      // and when_value "fast", a when table with mode = "fast" passes and mode = "slow" fails.
      if (it != conditions.end() && it->second != required)
        mod_manifest_fail(context + " has conflicting conditions for " + id);
      conditions[id] = required;
    }
  }
  // Validation waits until both spellings are merged, so a conflict is reported before an unknown
  // option or an invalid value.
  for (const auto& [id, required] : conditions) {
    const ModOption* o = find_option(package, feature_id, id);
    if (!o) mod_manifest_fail(context + " references unknown option");
    if (!valid_option_value(*o, required)) mod_manifest_fail(context + " condition has invalid option value");
  }
}

static constexpr int32_t kFormatResources = 5;
static constexpr int32_t kFormatVerifiedMedia = 8;
static constexpr int32_t kFormatSourceBindings = 9;
static constexpr int32_t kFormatConditionalResources = 10;
// Size bounds of verified media: 512 MiB for files, ROMs and 2048-byte disc
// data; for 2336-byte mode-2 sectors, the 450,000 sectors of 100 minutes at
// 75 sectors a second.
static constexpr int64_t kMaxVerifiedMediaBytes = 536870912;   // 0x20000000
static constexpr int64_t kMaxVerifiedMode2Bytes = 1051200000;  // 0x3EA80A00 = 450,000 * 2336

static bool disc_or_rom_format(const std::string& f) { return f == "psx-disc" || f == "n64-rom" || f == "psx-mode2"; }
static bool file_or_folder_format(const std::string& f) { return f == "file" || f == "directory" || f == "folder"; }

// The feature, id, label and format are judged last, after conditions, media identity and source
// bindings. An entry with a bad id and a bad size is told about the size.
void mod_manifest_read_resources(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "resource")) return;
  if (p.format_version < kFormatResources) mod_manifest_fail("resources require format_version 5");
  std::set<std::pair<std::string, std::string>> seen;  // (feature, id) of this section only
  for (const toml::value& e : mf_tables(r.root, "resource")) {
    ModResource res;
    res.feature = mf_owning_feature(r, e);
    res.id = mf_text(e, "id");
    res.label = mf_text(e, "label");
    res.description = mf_text_lenient(e, "description", "");
    res.file_patterns = mf_text_lenient(e, "file_patterns", "");
    res.file_description = mf_text_lenient(e, "file_description", "");
    res.texture_game_id = mf_text_lenient(e, "texture_game_id", "");
    res.format = mf_text_lenient(e, "format", "file");
    res.required = mf_bool_lenient(e, "required", false);

    // The conditions are parsed before their version gate, so in a format 9 manifest a condition
    // on an unknown option gets the unknown option message and a valid one gets the version
    // message.
    read_conditions(e, p, res.feature, res.when, "resource");
    if (!res.when.empty() && p.format_version < kFormatConditionalResources)
      mod_manifest_fail("conditional resources require format_version 10");

    // Any one of the three signs makes the entry verified media, and then both size and sha256 are
    // mandatory: an entry with only a size fails for the missing hash, and a disc or ROM format
    // cannot be declared without an identity.
    if (mf_has(e, "size") || mf_has(e, "sha256") || disc_or_rom_format(res.format)) {
      if (p.format_version < kFormatVerifiedMedia) mod_manifest_fail("verified media requires format_version 8");
      const int64_t size = mf_int(e, "size");
      const std::string sha256 = mf_text(e, "sha256");
      // The format picks the limit: 600,000,000 bytes is accepted for psx-mode2 and refused for
      // psx-disc.
      const int64_t limit = res.format == "psx-mode2" ? kMaxVerifiedMode2Bytes : kMaxVerifiedMediaBytes;
      // Folder formats are left out, because one size and one hash identify a single file.
      const bool format_ok = res.format == "file" || disc_or_rom_format(res.format);
      if (size < 1 || size > limit || !valid_sha256_hex(sha256) || !format_ok)
        mod_manifest_fail("invalid verified media identity or format");
      res.size = size;
      res.sha256 = sha256;
    }

    res.shared_source = mf_text_lenient(e, "shared_source", "");
    res.input_only = mf_bool_lenient(e, "input_only", false);
    res.hidden = mf_bool_lenient(e, "hidden", false);
    res.default_path = mf_text_lenient(e, "default", "");
    // Source bindings. A shipped default is a plain file or folder inside
    // the package; shared_source belongs only to a preparer's input without
    // one; hidden and input_only are format 9.
    if (!res.default_path.empty()) {
      // Disc and ROM formats cannot have a default, and neither can an input_only entry or one
      // with a shared_source.
      if (!safe_archive_name(res.default_path) || res.input_only || !res.shared_source.empty() ||
          !file_or_folder_format(res.format))
        mod_manifest_fail("resource default must be a safe package-relative file or folder");
      // Only hidden raises the required version here; a visible default is accepted from format 5,
      // like the section itself.
      if (res.hidden && p.format_version < kFormatSourceBindings)
        mod_manifest_fail("source bindings require format_version 9");
    } else if (res.input_only) {
      if (p.format_version < kFormatSourceBindings) mod_manifest_fail("source bindings require format_version 9");
      if (!res.shared_source.empty() && !valid_id(res.shared_source))
        mod_manifest_fail("shared_source requires an input resource and valid id");
      // prepare was read by the header stage, so this works wherever the key stands in the
      // manifest.
      if (p.prepare.empty()) mod_manifest_fail("source inputs require a trusted preparer");
    } else if (res.hidden || !res.shared_source.empty()) {
      // At this point the entry is not input_only, so a shared_source fails in every version and
      // the order only picks the message: format 8 gets the version one, format 9 the
      // shared_source one. A merely hidden entry passes from format 9.
      if (p.format_version < kFormatSourceBindings) mod_manifest_fail("source bindings require format_version 9");
      if (!res.shared_source.empty()) mod_manifest_fail("shared_source requires an input resource and valid id");
    }

    if (!find_feature(p, res.feature)) mod_manifest_fail("resource references unknown feature");
    if (!valid_id(res.id) || !seen.insert({res.feature, res.id}).second)
      mod_manifest_fail("invalid or duplicate resource id");
    if (res.label.empty()) mod_manifest_fail("resource label is empty");
    // Media entries had their format limited above, so this catches an unknown format on an entry
    // that gave neither size nor sha256.
    if (!file_or_folder_format(res.format) && !disc_or_rom_format(res.format))
      mod_manifest_fail("unsupported resource format");
    p.resources.push_back(std::move(res));
  }
}

static constexpr int32_t kFormatConstraints = 3;
static constexpr int32_t kFormatRequiresFeature = 4;
static constexpr int32_t kFormatRequirements = 7;

// Expects c.feature to be set and known, since every listed option is looked up there. The order
// of the options array is the order the constraint speaks of.
static void read_ordered_integer(const toml::value& e, const ModPackage& p, ModConstraint& c) {
  c.kind = ModConstraintKind::ordered_integer;
  const std::string direction = mf_text(e, "direction");
  c.options = toml::find<std::vector<std::string>>(e, "options");
  if (direction == "nondecreasing") c.direction = ModConstraintDirection::nondecreasing;
  else if (direction == "nonincreasing") c.direction = ModConstraintDirection::nonincreasing;
  else mod_manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
  if (c.options.size() < 2) mod_manifest_fail("ordered_integer requires at least two options");
  std::set<std::string> listed;
  for (const std::string& id : c.options) {
    const ModOption* o = find_option(p, c.feature, id);
    if (!o || o->type != ModOptionType::integer)
      mod_manifest_fail("ordered_integer must reference same-feature integer options");
    // The lookup comes first, so an unknown id listed twice is reported as a bad reference and not
    // as a duplicate.
    if (!listed.insert(id).second) mod_manifest_fail("ordered_integer contains a duplicate option");
  }
  // A package whose own defaults break its order could never be switched
  // on untouched: refused here, with the message a player would get.
  std::string why;
  // Stands in for a player's selection by answering each id with its declared default. The loop
  // above has already found every listed id, so the empty string is only a fallback.
  const auto declared_default = [&](const std::string& id) {
    const ModOption* o = find_option(p, c.feature, id);
    return o ? o->default_value : std::string();
  };
  // Needs kind, direction and options complete. For nondecreasing, defaults 3 then 5 hold, while 5
  // then 3 are refused and why carries the reason into the message.
  if (!constraint_satisfied(p, c, declared_default, &why)) mod_manifest_fail("constraint defaults are invalid: " + why);
}

// Links two features of the same package, optionally down to one value of one option. The required
// feature must exist before its option can be looked up.
static void read_requires_feature(const toml::value& e, const ModPackage& p, ModConstraint& c) {
  c.kind = ModConstraintKind::requires_feature;
  // The section opens at format 3 but this kind needs 4, so a format 3 manifest can use
  // ordered_integer alone.
  if (p.format_version < kFormatRequiresFeature)
    mod_manifest_fail("requires_feature constraints require format_version 4");
  c.requires_feature = mf_text(e, "requires_feature");
  if (!find_feature(p, c.requires_feature)) mod_manifest_fail("requires_feature references unknown feature");
  c.requires_option = mf_text_lenient(e, "requires_option", "");
  c.requires_value = mf_text_lenient(e, "requires_value", "");
  if (c.requires_option.empty() != c.requires_value.empty())
    mod_manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
  // Without an option the constraint asks only for the feature, and both strings stay empty to say
  // so.
  if (c.requires_option.empty()) return;
  // The option belongs to the required feature, not to the owning one.
  const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
  if (!o) mod_manifest_fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value)) mod_manifest_fail("requires_feature references invalid option value");
}

void mod_manifest_read_constraints(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "constraint")) return;
  if (p.format_version < kFormatConstraints) mod_manifest_fail("constraints require format_version 3");
  for (const toml::value& e : mf_tables(r.root, "constraint")) {
    ModConstraint c;
    // The feature key is mandatory here, unlike for options and resources, which go through
    // mf_owning_feature. It is checked before either helper runs, because the helpers use it or
    // report against it.
    c.feature = mf_text(e, "feature");
    const std::string kind = mf_text(e, "kind");
    if (!find_feature(p, c.feature)) mod_manifest_fail("constraint references unknown feature");
    if (kind == "ordered_integer") read_ordered_integer(e, p, c);
    else if (kind == "requires_feature") read_requires_feature(e, p, c);
    else mod_manifest_fail("unknown constraint kind");
    p.constraints.push_back(std::move(c));
  }
}

// Reads what a feature of this package needs from a feature of another package. Only the owning
// feature and the conditions can be looked up; the other side is checked for form alone.
void mod_manifest_read_requirements(ModManifestReader& r) {
  ModPackage& p = r.package;
  if (!mf_has(r.root, "requirement")) return;
  // Comes before the version gate, so a format 3 manifest without [[feature]] is told about
  // ownership first.
  if (!r.explicit_features) mod_manifest_fail("requirements require explicit [[feature]] ownership");
  if (p.format_version < kFormatRequirements) mod_manifest_fail("requirements require format_version 7");
  // Has to list every key the loop reads, including the three that read_conditions takes; a key
  // added to the loop but not here would be refused as unknown.
  static const std::set<std::string> kKnown = {"feature",  "package",     "version",   "requires_feature",
                                               "when",     "when_option", "when_value"};
  for (const toml::value& e : mf_tables(r.root, "requirement")) {
    // Done before any value is read, so a misspelled optional key such as "verison" is reported
    // instead of quietly leaving the version at "*".
    mf_reject_unknown_keys(e, kKnown, "requirement");
    ModFeatureRequirement q;
    q.feature = mf_text(e, "feature");
    if (!find_feature(p, q.feature)) mod_manifest_fail("requirement references unknown feature");
    q.package = mf_text(e, "package");
    q.requires_feature = mf_text(e, "requires_feature");
    // An absent version means any, written "*". An empty one is refused below and does not fall
    // back to that.
    q.version = mf_text_lenient(e, "version", "*");
    if (!valid_id(q.package) || !valid_id(q.requires_feature)) mod_manifest_fail("requirement references an invalid id");
    if (q.package == p.id)
      mod_manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
    if (q.version.empty()) mod_manifest_fail("requirement version is empty");
    // Whether that package, version and feature exist is judged when
    // selections are applied: the other package may not be installed yet.
    read_conditions(e, p, q.feature, q.conditions, "requirement");
    p.requirements.push_back(std::move(q));
  }
}

// Parse (a file, or a text for the fuzz target) and every stage, inside the
// one boundary that turns any failure into the reported line.
template <typename Parse>
static bool read_manifest_guarded(const std::filesystem::path& path, ModPackage& package, std::string* error,
                                  Parse parse) {
  // Serves both as the prefix of the message and as the name handed to toml_error_one_line.
  const std::string name = path.string();
  try {
    package = ModPackage{};
    // Parsing happens inside the try, after the package has been reset. A missing file or a syntax
    // error therefore takes the same path as a failed check, and nothing from the caller's earlier
    // package survives.
    const toml::value root = parse();
    // The stages write through the reader into the caller's package, so after a failure it holds
    // whatever was read up to that point; its contents count only when the result is true. The
    // mere presence of the feature key decides explicit_features.
    ModManifestReader reader{root, package, root.contains("feature")};
    // Each stage leans on earlier ones: options look up features, resources look up options and
    // prepare, constraints use option defaults. Moving a call breaks those lookups as well as
    // changing which message is reported.
    mod_manifest_read_header(reader, path);
    mod_manifest_read_features(reader);
    mod_manifest_read_options(reader);
    mod_manifest_read_resources(reader);
    mod_manifest_read_constraints(reader);
    mod_manifest_read_requirements(reader);
    mod_manifest_read_patches(reader);
    mod_manifest_read_overlays(reader);
    mod_manifest_read_plugins(reader);
    mod_manifest_read_derived_discs(reader);
    mod_manifest_check_host_only(reader);
    return true;
  } catch (const std::exception& e) {
    // error may be null when the caller wants only the result. On success it is left untouched, so
    // old text in it is not cleared.
    if (error) *error = name + ": " + toml_error_one_line(e.what(), name);
  } catch (...) {
    // Catches a thrown object that is not a std::exception and so has no what() to quote.
    if (error) *error = name + ": unexpected error";
  }
  return false;
}

// The lambda delays the parse until the guarded function calls it, so errors from opening the file
// are caught there too.
bool ModPackageManager::read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error) {
  return read_manifest_guarded(path, package, error, [&] { return parse_toml_file(path); });
}

// Runs the same stages on text already in memory. The path still matters: it names the source in
// messages, and its parent becomes the package folder.
bool mod_read_manifest_text(const std::string& text, const std::filesystem::path& path, ModPackage& package,
                            std::string* error) {
  return read_manifest_guarded(path, package, error, [&] { return parse_toml_text(text, path.string()); });
}

}  // namespace TolvaneV4
