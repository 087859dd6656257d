// The selection file, root / "state.toml": the player's selections, the
// quick-list visibility per feature and the shared source bindings, read
// with the TOML library and written as text by hand (format_version 2; a
// format 1 file, which has no [[feature]] tables, is read and written back
// as 2).
//
// The file is replaced through the platform's temporary file and rename, so
// a failed save leaves state.toml as it was. A failed read leaves what was
// read before the failure in the manager; the save that follows keeps the
// unreadable file as state.toml.bak before it replaces it, because the
// partial selection it writes would otherwise silently drop the rest.
#include "runtime/config/config_internal.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static constexpr int kStateFormatWritten = 2;

std::string quote_toml(const std::string& text) { return toml_quote_string(text); }

// Keys of the value and resource tables are written bare when TOML reads
// them back as the same one key. The identifier rule admits ".", which a
// bare key would turn into a dotted one (a nested table), and keys read
// from a file need not follow the rule at all: those are quoted.
static std::string toml_key(const std::string& key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? key : quote_toml(key);
}

static void put_table(std::string& out, const char* header, const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return;
  out += header;
  out += '\n';
  for (const auto& [key, value] : entries) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

static const char* bool_text(bool b) { return b ? "true" : "false"; }

static std::string state_text(const ModPackageManager& m) {
  std::string out = "format_version = " + std::to_string(kStateFormatWritten) + "\n";
  if (!m.quick_mods.empty()) {
    out += "\n[quick_mods]\n";
    for (const auto& [key, shown] : m.quick_mods) out += quote_toml(key) + " = " + bool_text(shown) + "\n";
  }
  if (!m.shared_source_paths.empty()) {
    out += "\n[sources]\n";
    for (const auto& [name, path] : m.shared_source_paths)
      out += quote_toml(name) + " = " + quote_toml(path.string()) + "\n";
  }
  for (const auto& [id, selection] : m.selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
    const ModPackage* package = m.find_selected(id, selection);
    if (package && package->features.size() == 1 && package->features[0].legacy) {
      out += std::string("enabled = ") + bool_text(selection.enabled) + "\n";
      put_table(out, "[package.values]", selection.values);
    }
  }
  for (const auto& [id, selection] : m.selections) {
    const ModPackage* package = m.find_selected(id, selection);
    for (const auto& [feature_id, f] : selection.features) {
      // A choice is written as made; otherwise the manifest's default, so
      // that the file reads back with the same features on.
      bool enabled = f.enabled;
      if (!f.explicit_choice && package)
        if (const ModFeature* feature = find_feature(*package, feature_id)) enabled = feature->default_enabled;
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
             "\nenabled = " + bool_text(enabled) + "\n";
      put_table(out, "[feature.values]", f.values);
      put_table(out, "[feature.resources]", f.resources);
    }
  }
  return out;
}

static bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool ModPackageManager::save_state(std::string* error) const {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());
  const fs::path path = root / "state.toml";
  std::string why;
  // A file whose presence cannot be told is treated as present: reading it
  // then fails and the save is refused rather than risk it.
  if (keep_unreadable_state && (fs::exists(path, ec) || ec)) {
    fs::path kept = path;
    kept += ".bak";
    std::string old;
    if (!plat_file_read_all(path.string(), &old, &why) ||
        !plat_file_replace(kept.string(), old.data(), old.size(), &why))
      return fail(error, "cannot keep the unreadable " + path.string() + " as " + kept.string() + ": " + why);
  }
  const std::string text = state_text(*this);
  if (!plat_file_replace(path.string(), text.data(), text.size(), &why))
    return fail(error, "cannot publish state: " + why);
  keep_unreadable_state = false;
  return true;
}

// The text of a value-table scalar: a string as it is, a boolean as "true"
// or "false", an integer in decimal.
static bool scalar_text(const toml::value& v, std::string& out) {
  if (v.is_string()) out = v.as_string().str;
  else if (v.is_boolean()) out = bool_text(v.as_boolean());
  else if (v.is_integer()) out = std::to_string(v.as_integer());
  else return false;
  return true;
}

static std::map<std::string, std::string> scalar_table(const toml::value& entry, const char* key, const char* message) {
  std::map<std::string, std::string> out;
  if (!entry.contains(key)) return out;
  for (const auto& [k, v] : toml::find(entry, key).as_table())
    if (!scalar_text(v, out[k])) mod_manifest_fail(message);
  return out;
}

static bool bool_or(const toml::value& table, const char* key, bool fallback) {
  return table.contains(key) ? toml::find<bool>(table, key) : fallback;
}

bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  quick_mods.clear();
  shared_source_paths.clear();
  keep_unreadable_state = false;
  const fs::path path = root / "state.toml";
  std::error_code ec;
  // A file whose presence cannot be told is read, so that its failure is
  // reported rather than taken for no selection.
  if (!fs::exists(path, ec) && !ec) return true;
  const std::string name = path.string();
  try {
    const toml::value doc = parse_toml_file(path);
    const int64_t format = toml::find<toml::integer>(doc, "format_version");
    if (format != 1 && format != 2) mod_manifest_fail("unsupported state format_version");
    if (doc.contains("quick_mods"))
      for (const auto& [key, v] : toml::find(doc, "quick_mods").as_table())
        if (v.is_boolean()) quick_mods[key] = v.as_boolean();
    if (doc.contains("sources")) {
      for (const auto& [key, v] : toml::find(doc, "sources").as_table()) {
        if (!valid_id(key) || !v.is_string()) mod_manifest_fail("invalid shared source binding");
        shared_source_paths[key] = fs::path(v.as_string().str);
      }
    }
    if (doc.contains("package")) {
      for (const toml::value& e : mf_tables(doc, "package")) {
        const std::string id = mf_text(e, "id");
        if (!valid_id(id)) mod_manifest_fail("invalid state package id");
        ModSelection s;
        s.version = mf_text_or(e, "version", "");
        s.enabled = bool_or(e, "enabled", false);
        s.values = scalar_table(e, "values", "state option values must be scalar");
        selections[id] = std::move(s);
      }
    }
    if (format == 2 && doc.contains("feature")) {
      for (const toml::value& e : mf_tables(doc, "feature")) {
        const std::string package_id = mf_text(e, "package_id");
        const std::string id = mf_text(e, "id");
        if (!valid_id(package_id) || !valid_id(id)) mod_manifest_fail("invalid state feature identity");
        ModFeatureSelection f;
        f.enabled = toml::find<bool>(e, "enabled");
        f.explicit_choice = true;
        f.values = scalar_table(e, "values", "state feature option values must be scalar");
        if (e.contains("resources")) {
          for (const auto& [key, v] : toml::find(e, "resources").as_table()) {
            if (!valid_id(key)) mod_manifest_fail("invalid state feature resource id");
            if (!v.is_string()) mod_manifest_fail("state feature resource paths must be strings");
            f.resources[key] = v.as_string().str;
          }
        }
        selections[package_id].features[id] = std::move(f);
      }
    }
    return true;
  } catch (const std::exception& e) {
    keep_unreadable_state = true;
    return fail(error, name + ": " + toml_error_one_line(e.what(), name));
  }
}

}  // namespace TolvaneV4
