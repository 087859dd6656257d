// Pieces of the mod package code shared between its files: the manifest
// reader's parsed document, typed reads with the TOML library's strictness
// and the stages read_manifest runs in order, and the catalogue's tree copy.
// Only the subsystem's own files, its tests and its fuzz target include this
// header.
#pragma once
#include "runtime/mods/mod_packages.h"

#include <toml.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TolvaneV4 {

// A manifest being read: the document, the package it fills, and whether
// the manifest has a top-level `feature` key (explicit feature ownership;
// without it every entry belongs to the implicit feature "legacy").
struct ModManifestReader {
  const toml::value& root;
  ModPackage& package;
  bool explicit_features = false;
};

// Raises one of the reader's messages; read_manifest puts the path in front.
[[noreturn]] inline void mod_manifest_fail(const std::string& message) { throw std::runtime_error(message); }

// Typed reads. A required key that is missing, or any present key of
// another TOML type than asked, fails with the TOML library's own error,
// except for the lenient reads, which fall back to their default.
inline bool mf_has(const toml::value& table, const char* key) { return table.contains(key); }
inline std::string mf_text(const toml::value& table, const char* key) { return toml::find<std::string>(table, key); }
inline std::string mf_text_or(const toml::value& table, const char* key, const std::string& fallback) {
  return table.contains(key) ? toml::find<std::string>(table, key) : fallback;
}
inline std::string mf_text_lenient(const toml::value& table, const char* key, const std::string& fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_string() ? v.as_string().str : fallback;
}
inline bool mf_bool_lenient(const toml::value& table, const char* key, bool fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_boolean() ? v.as_boolean() : fallback;
}
inline int64_t mf_int(const toml::value& table, const char* key) { return toml::find<toml::integer>(table, key); }
inline int64_t mf_int_or(const toml::value& table, const char* key, int64_t fallback) {
  return table.contains(key) ? int64_t(toml::find<toml::integer>(table, key)) : fallback;
}
inline bool mf_bool_or(const toml::value& table, const char* key, bool fallback) {
  return table.contains(key) ? toml::find<bool>(table, key) : fallback;
}
inline int64_t mf_int_lenient(const toml::value& table, const char* key, int64_t fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_integer() ? v.as_integer() : fallback;
}
// An array of tables (written [[key]]); an element that is not a table fails
// when it is read as one (toml::find on it).
inline const toml::array& mf_tables(const toml::value& table, const char* key) {
  return toml::find(table, key).as_array();
}

// Refuses a table holding a key outside known with "<context> has unknown
// field: <key>". The library's tables are unordered: the keys are sorted
// first, so of two unknown keys the same one is always reported.
void mf_reject_unknown_keys(const toml::value& table, const std::set<std::string>& known, const std::string& context);

// The owning feature of a section entry: its `feature` key (required) when
// the manifest declares features, else "legacy" without reading the key.
inline std::string mf_owning_feature(const ModManifestReader& reader, const toml::value& entry) {
  return reader.explicit_features ? mf_text(entry, "feature") : "legacy";
}

// Stages of read_manifest, in the order it runs them. Each fills its part of
// reader.package and raises on the first problem.
void mod_manifest_read_header(ModManifestReader& reader, const std::filesystem::path& manifest_path);
void mod_manifest_read_features(ModManifestReader& reader);
void mod_manifest_read_options(ModManifestReader& reader);
void mod_manifest_read_resources(ModManifestReader& reader);
void mod_manifest_read_constraints(ModManifestReader& reader);
void mod_manifest_read_requirements(ModManifestReader& reader);
void mod_manifest_read_patches(ModManifestReader& reader);
void mod_manifest_read_overlays(ModManifestReader& reader);
void mod_manifest_read_plugins(ModManifestReader& reader);
void mod_manifest_read_derived_discs(ModManifestReader& reader);
// Last: a feature owning a host_only plugin may own nothing else, and is
// then marked host_only.
void mod_manifest_check_host_only(ModManifestReader& reader);

// The when-condition keys of one entry (when_option with when_value, and the
// table `when`) into conditions, each checked against the options of
// feature_id. context is the section's key ("resource", "requirement",
// "patch", "overlay", "plugin", "derived_disc") and begins every message.
void read_conditions(const toml::value& entry, const ModPackage& package, const std::string& feature_id,
                     std::map<std::string, std::string>& conditions, const std::string& context);

// read_manifest on a text already in memory, named path in messages and
// with path's folder as the package folder (the fuzz target's way in).
bool mod_read_manifest_text(const std::string& text, const std::filesystem::path& path, ModPackage& package,
                            std::string* error);

// The stored selection of a package id, or a default one (never an entry
// made for the asking).
inline const ModSelection& mod_selection_or_default(const std::map<std::string, ModSelection>& selections,
                                                    const std::string& package_id) {
  static const ModSelection none;
  const auto it = selections.find(package_id);
  return it == selections.end() ? none : it->second;
}

// Path texts in the selection (state.toml) are UTF-8 whatever the platform's
// own path encoding; these convert at that boundary.
inline std::filesystem::path mod_path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string mod_utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// ---- Resolution's parts -------------------------------------------------------

// "main_exe", "disc_raw" or "disc_user".
const char* mod_patch_target_name(ModPatchTarget target);
// The site a collision names: "<target>:0x<address>-0x<address + 1>",
// lowercase hexadecimal without leading zeros.
std::string mod_overlap_site(ModPatchTarget target, uint64_t address);
// One chosen patch as a guarded write of the package (appended, or none
// when it changes nothing); false with its message in errors when an
// option's value cannot be encoded, the patch then dropped.
bool mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors);
// Plugins, then writes, then overlays of the plan checked against those
// kept before them: duplicates dropped, every collision a diagnostic and
// the same text in errors, an ill-formed write an error alone.
void mod_merge_plan(ModResolution& plan);
// The canonical text of a plan whose packages, writes, overlays, derived
// discs, plugins and resources are final; selections are the effective
// ones the plan was resolved from.
std::string mod_plan_canonical_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                    const std::string& disc_sha256);

// Copies the folder tree at from to to (which must not exist), symbolic
// links as links, never following one: a link in a package tree must not
// pull files from outside the mods root. On failure whatever was copied is
// removed again and ec says why.
void mod_copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace TolvaneV4
