// The canonical text of a plan: every package, feature state, option
// value, write, overlay, derived disc, plugin and resource of a resolved
// plan, one "\n"-ended ASCII line each in a fixed order, whose SHA-256 is
// the plan's fingerprint. Two machines run the same mods exactly when their
// fingerprints are equal, so nothing that differs between machines for the
// same mods (map order, path separators, host-only parts) may reach it.
//
// Host-only features and plugins run on the host of a netplay match only:
// they are left out, so a host-only plugin never makes two peers disagree.
#include "runtime/mods/mod_packages_internal.h"

#include <cstdio>

namespace TolvaneV4 {

namespace {

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

std::string hex_number(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", (unsigned long long)value);
  return text;
}

// The state the plan runs a feature in: its default, replaced by the
// selection's choice when the effective selections hold the package.
bool feature_state(const ModFeature& feature, const ModSelection* selection) {
  if (!selection) return feature.default_enabled;
  if (feature.legacy) return selection->enabled;
  const auto it = selection->features.find(feature.id);
  if (it != selection->features.end() && it->second.explicit_choice) return it->second.enabled;
  return feature.default_enabled;
}

std::string option_value(const ModOption& option, const ModFeature& feature, const ModSelection* selection) {
  if (selection) {
    const std::map<std::string, std::string>* values = nullptr;
    if (feature.legacy) {
      values = &selection->values;
    } else {
      const auto it = selection->features.find(feature.id);
      if (it != selection->features.end()) values = &it->second.values;
    }
    if (values) {
      const auto v = values->find(option.id);
      if (v != values->end()) return v->second;
    }
  }
  return option.default_value;
}

}  // namespace

std::string mod_plan_canonical_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                    const std::string& disc_sha256) {
  std::string text = "source_disc=" + disc_sha256 + "\n";
  for (const ModPackage* package : plan.packages) {
    const bool any = std::any_of(package->features.begin(), package->features.end(),
                                 [](const ModFeature& f) { return !f.host_only; });
    if (!any) continue;
    const auto held = selections.find(package->id);
    const ModSelection* selection = held == selections.end() ? nullptr : &held->second;
    text += package->id + "@" + package->version + "\n";
    for (const ModFeature& feature : package->features) {
      if (feature.host_only) continue;
      text += "feature:" + feature.id + (feature_state(feature, selection) ? "=enabled\n" : "=disabled\n");
      for (const ModOption& option : package->options)
        if (option.feature == feature.id)
          text += "feature:" + feature.id + ":" + option.id + "=" + option_value(option, feature, selection) + "\n";
    }
  }
  for (const ModResolution::Write& w : plan.writes) {
    const std::string target = mod_patch_target_name(w.target);
    if (w.fields.empty()) {
      text += target + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) + ">" + hex_bytes(w.data);
    } else {
      text += "sparse_" + target + "@" + hex_number(w.address) + ":guard=" + hex_bytes(w.expected) + ":owned=";
      for (const ModResolution::Write::Field& f : w.fields)
        text += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    }
    text += ":" + w.package + ":" + w.feature + "\n";
  }
  for (const ModResolution::Overlay& o : plan.overlays)
    text += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
            hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
  for (const ModResolution::DerivedDisc& d : plan.derived_discs)
    text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
            d.output_sha256 + ":" + d.package + "\n";
  for (const ModResolution::Plugin& p : plan.plugins)
    if (!p.host_only) text += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
  for (const ModResolution::Resource& r : plan.resources) {
    text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
    if (r.bytes)
      text += r.format + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
    else
      text += mod_utf8_of(r.path);
    text += "\n";
  }
  return text;
}

}  // namespace TolvaneV4
