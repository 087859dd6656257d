// A player's selection judged against one package version: whether a
// feature is on, the effective value of an option, whether when-conditions
// match, and whether the package's constraints hold.
//
// Everything here is a pure function of its arguments and never raises:
// the launcher's setters call these on a candidate copy of a selection
// before they commit it, resolution calls them for every package of a plan,
// and the manifest reader checks constraint defaults through
// constraint_satisfied. Values are compared as the texts they are stored
// as; only ordered_integer constraints read them as integers, and a text
// that is not a canonical integer makes such a constraint fail rather than
// pass.
#include "runtime/mods/mod_packages.h"

namespace TolvaneV4 {

bool is_feature_enabled(const ModPackage& /*package*/, const ModSelection& selection, const ModFeature& feature) {
  if (feature.legacy) return selection.enabled;
  const auto it = selection.features.find(feature.id);
  if (it != selection.features.end() && it->second.explicit_choice) return it->second.enabled;
  return feature.default_enabled;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
  if (const ModFeature* feature = find_feature(package, feature_id)) {
    const std::map<std::string, std::string>* values = nullptr;
    if (feature->legacy) {
      values = &selection.values;
    } else {
      const auto it = selection.features.find(feature_id);
      if (it != selection.features.end()) values = &it->second.values;
    }
    if (values) {
      const auto v = values->find(option_id);
      if (v != values->end()) return v->second;
    }
  }
  const ModOption* option = find_option(package, feature_id, option_id);
  return option ? option->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const std::map<std::string, std::string>& conditions) {
  for (const auto& [option_id, value] : conditions)
    if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
  return true;
}

static void set_message(std::string* message, const std::string& text) {
  if (message) *message = text;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueFn& value_of,
                          std::string* message) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  // Messages name options as the player sees them.
  const auto shown = [&](const std::string& option_id) {
    const ModOption* o = find_option(package, constraint.feature, option_id);
    return o ? o->label : option_id;
  };
  const bool nonincreasing = constraint.direction == ModConstraintDirection::nonincreasing;
  for (size_t i = 1; i < constraint.options.size(); i++) {
    const std::string& previous_id = constraint.options[i - 1];
    const std::string& next_id = constraint.options[i];
    int64_t previous = 0, next = 0;
    if (!parse_canonical_int64(value_of(previous_id), previous) || !parse_canonical_int64(value_of(next_id), next)) {
      set_message(message, "constraint references a non-integer value");
      return false;
    }
    if (nonincreasing ? previous < next : next < previous) {
      set_message(message, shown(previous_id) + (nonincreasing ? " must be greater than or equal to "
                                                                : " must be less than or equal to ") +
                               shown(next_id));
      return false;
    }
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
  const ModFeature* owner = find_feature(package, constraint.feature);
  if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
      return constraint_satisfied(
          package, constraint,
          [&](const std::string& option_id) {
            return effective_option_value(package, selection, constraint.feature, option_id);
          },
          message);
    case ModConstraintKind::requires_feature: {
      const ModFeature* target = find_feature(package, constraint.requires_feature);
      const std::string target_name = target && !target->name.empty() ? target->name : constraint.requires_feature;
      if (!target || !is_feature_enabled(package, selection, *target)) {
        set_message(message, "requires " + target_name + " to be enabled");
        return false;
      }
      if (constraint.requires_option.empty()) return true;
      if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
          constraint.requires_value)
        return true;
      const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
      const std::string option_name = option && !option->label.empty() ? option->label : constraint.requires_option;
      set_message(message, "requires " + target_name + " " + option_name + " = " + constraint.requires_value);
      return false;
    }
  }
  set_message(message, "unsupported constraint kind");
  return false;
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message) {
  for (const ModConstraint& c : package.constraints) {
    if (runtime_constraint_satisfied(package, selection, c, message)) continue;
    if (failing_feature) *failing_feature = c.feature;
    return false;
  }
  return true;
}

}  // namespace TolvaneV4
