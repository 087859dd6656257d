// Resolution: the catalogue and the player's selections turned into the
// plan for one title image (ModPackageManager::resolve). It is const and
// touches no file but the payloads and media it reads: the launcher calls
// it after every change to show the consequences, the start-up commit and
// netplay call it for the plan they run and compare.
//
// Bad content never raises: every problem is a line of the plan's errors
// (collisions also a diagnostic), and a plan with errors carries nothing to
// apply. Errors of the package checks stop before anything is gathered;
// those of the contributions are all collected, so the player sees every
// package that fails at once.
//
// Verified media are read at most once per package and resolution (the
// cache below) and shared between the resources and overlays that use them.
#include "runtime/mods/mod_media.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plugins.h"

namespace TolvaneV4 {

namespace {

// True when a single target entry accepts the game and both hashes together; matches are never
// combined across entries. An empty hash in an entry accepts any image, so an entry with game "*"
// and no hashes matches everything, while a package without targets matches nothing.
bool target_matches(const ModPackage& package, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256) {
  for (const ModTarget& t : package.targets)
    if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
        (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256))
      return true;
  return false;
}

// An item of the package runs when its feature exists and is on and its
// when-conditions hold.
bool applies(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
             const std::map<std::string, std::string>& conditions) {
  // An unknown feature id gives a null pointer and the item simply does not apply; no error is
  // raised for it here.
  const ModFeature* feature = find_feature(package, feature_id);
  return feature && is_feature_enabled(package, selection, *feature) &&
         conditions_match(package, selection, feature_id, conditions);
}

// The option's current value is the left operand and the manifest's the right: lt with value 3 and
// declared 5 holds, with 5 and 5 it does not.
bool integer_predicate(ModIntegerPredicateOp op, int64_t value, int64_t declared) {
  switch (op) {
    case ModIntegerPredicateOp::eq:
      return value == declared;
    case ModIntegerPredicateOp::ne:
      return value != declared;
    case ModIntegerPredicateOp::lt:
      return value < declared;
    case ModIntegerPredicateOp::le:
      return value <= declared;
    case ModIntegerPredicateOp::gt:
      return value > declared;
    case ModIntegerPredicateOp::ge:
      return value >= declared;
  }
  // Reached only for an op outside the enumerators; the predicate then does not hold.
  return false;
}

// Loaded media of one package, by (feature, resource): the bytes, or the
// loader's message when loading failed.
struct MediaEntry {
  // Null means the media could not be had. Ownership is shared because a plan resource keeps these
  // bytes after the package's cache is gone.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::string error;
};
using MediaCache = std::map<std::pair<std::string, std::string>, MediaEntry>;

}  // namespace

// Works in phases: settle the effective selections, pick the participating packages, check them,
// order them, gather their contributions, then merge and fingerprint. Later phases rely on earlier
// ones, so ok is set only at the very end with no error recorded. With preview, packages that name
// a preparer contribute neither their resources nor the overlays cut from them, but their patches,
// plugins and file overlays are still gathered.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
  ModResolution plan;
  // Unmet requirements are failures of the plan: each diagnostic's text
  // goes to errors too. Its "requirement:" key is not a text for the
  // player, so the notes stay apart.
  std::vector<std::string> notes;
  const size_t diagnostics_before = plan.diagnostics.size();
  std::map<std::string, ModSelection> effective =
      effective_selections(&plan.implicit_features, &plan.diagnostics, &notes);
  // Runs before the merge near the end, so only the diagnostics of effective_selections are copied
  // and later ones are not entered twice.
  for (size_t i = diagnostics_before; i < plan.diagnostics.size(); i++)
    plan.errors.push_back(plan.diagnostics[i].message);

  // ---- Participating packages ----
  std::map<std::string, const ModPackage*> participating;
  for (const auto& entry : packages) {
    const std::string& id = entry.first;
    const auto held = effective.find(id);
    const ModSelection& selection = mod_selection_or_default(effective, id);
    const ModPackage* package = find_selected(id, selection);
    if (!package) {
      // Only a package with an entry in the effective selections is an error when no version is
      // found; one without an entry is passed over quietly.
      if (held != effective.end()) plan.errors.push_back("selected package/version is not installed: " + id);
      continue;
    }
    // Tested before the target, so an installed package for another game does no harm as long as
    // all its features are off.
    if (!has_enabled_feature(*package, selection)) continue;
    if (!target_matches(*package, game_id, exe_sha256, disc_sha256)) {
      plan.errors.push_back("package does not target this game/image: " + id);
      continue;
    }
    participating[id] = package;
  }

  // ---- Package checks ----
  for (const auto& [id, package] : participating) {
    const ModSelection& selection = mod_selection_or_default(effective, id);
    // A dependency counts only when it participates: installed but switched off is reported just
    // like absent. The version is compared only once the package is known to be there.
    for (const ModRequirement& d : package->dependencies) {
      const auto other = participating.find(d.id);
      if (other == participating.end())
        plan.errors.push_back(id + " requires enabled package " + d.id);
      else if (!version_satisfies(other->second->version, d.version))
        plan.errors.push_back(id + " requires " + d.id + " " + d.version);
    }
    // One side naming the other is enough, since each participating package has its own list
    // checked.
    for (const std::string& c : package->conflicts)
      if (participating.count(c)) plan.errors.push_back(id + " conflicts with " + c);
    std::string subject, reason;
    if (!package_constraints_satisfied(*package, selection, &subject, &reason))
      plan.errors.push_back(id + "/" + subject + ": " + reason);
    // Only stored values are checked, and only for features that are on. An option without a
    // stored value is skipped, and a bad stored value is an error rather than being replaced by
    // the default. Legacy features keep their values on the package's selection, others under
    // their own feature entry.
    if (effective.count(id)) {
      for (const ModOption& option : package->options) {
        const ModFeature* feature = find_feature(*package, option.feature);
        if (!feature || !is_feature_enabled(*package, selection, *feature)) continue;
        const std::map<std::string, std::string>* values = nullptr;
        if (feature->legacy) {
          values = &selection.values;
        } else {
          const auto entry = selection.features.find(option.feature);
          if (entry != selection.features.end()) values = &entry->second.values;
        }
        if (!values) continue;
        const auto value = values->find(option.id);
        if (value != values->end() && !valid_option_value(option, value->second))
          plan.errors.push_back(id + "/" + option.feature + ": invalid value for " + option.id);
      }
    }
    // The rfind from position 0 is a prefix test, and 8 is the length of "builtin:", so
    // "builtin:abc" looks up "abc". Passing this check is what lets the contributions phase fetch
    // the resolver with at(), which would throw on a missing id.
    if (package->resolver.rfind("builtin:", 0) == 0) {
      const std::string resolver_id = package->resolver.substr(8);
      if (!builtin_resolvers().count(resolver_id))
        plan.errors.push_back(id + ": built-in resolver is unavailable: " + resolver_id);
    }
  }

  // ---- Order: dependencies first, ties by id ----
  {
    // Depth-first walk that appends a package only after its dependencies. If a needs c and b, the
    // walk from a appends b, c, a; the later visits to b and c find them done and return.
    enum class Visit { unvisited, visiting, done };
    std::map<std::string, Visit> state;
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
      Visit& s = state[id];
      if (s == Visit::done) return;
      if (s == Visit::visiting) {
        // Meeting a package still being visited closes a cycle. With a needing b and b needing a,
        // the second visit to a reports it and returns, which ends the recursion; the order built
        // meanwhile is dropped by the error check below.
        plan.errors.push_back("dependency cycle includes " + id);
        return;
      }
      s = Visit::visiting;
      const ModPackage* package = participating.at(id);
      std::vector<std::string> deps;
      // Absent dependencies were already reported above and are left out here, because visiting
      // one would make participating.at() throw.
      for (const ModRequirement& d : package->dependencies)
        if (participating.count(d.id)) deps.push_back(d.id);
      // Sorting makes the order independent of how the manifest lists its dependencies, so equal
      // selections give the same plan order.
      std::sort(deps.begin(), deps.end());
      for (const std::string& d : deps) visit(d);
      state[id] = Visit::done;
      plan.packages.push_back(package);
    };
    for (const auto& entry : participating) visit(entry.first);
  }
  // The packages were already appended during the walk, so they must be cleared for a failed plan
  // to carry nothing. The errors and diagnostics stay for the caller.
  if (!plan.errors.empty()) {
    plan.packages.clear();
    return plan;
  }

  // ---- Contributions ----
  const ModBuiltinResolverContext context{&participating, &effective};
  for (const ModPackage* package : plan.packages) {
    const std::string& id = package->id;
    const ModSelection& selection = mod_selection_or_default(effective, id);
    const bool prepared_media = preview && !package->prepare.empty();
    // Keys hold no package id, so the cache must stay local to one package; otherwise two packages
    // with equal feature and resource ids would share bytes.
    MediaCache cache;
    // A verified resource's media, through the cache; null with the
    // loader's message (possibly empty) when they cannot be had.
    const auto media = [&](const ModResource& resource, std::string& error) {
      const auto key = std::make_pair(resource.feature, resource.id);
      auto it = cache.find(key);
      if (it == cache.end()) {
        MediaEntry entry;
        const std::filesystem::path path =
            effective_resource_path(*package, selection, resource.feature, resource.id,
                                    generated_resource_default(id, resource.feature, resource.id));
        // With no path nothing is loaded and the entry keeps null bytes and an empty message, so
        // callers must supply a text of their own.
        if (!path.empty())
          load_mod_media(path, resource.format, resource.size, resource.sha256, entry.bytes, &entry.error);
        // Failures are cached as well: a second use gets the same message without another read.
        it = cache.emplace(key, std::move(entry)).first;
      }
      error = it->second.error;
      return it->second.bytes;
    };

    if (package->resolver.rfind("builtin:", 0) == 0) {
      // A resolver that failed with its own message needs no second one.
      const ModBuiltinResolverFn& fn = builtin_resolvers().at(package->resolver.substr(8));
      // Comparing the error count before and after tells whether the resolver explained its own
      // failure. Its writes go straight into the plan, in package order.
      const size_t errors_before = plan.errors.size();
      if (!fn(*package, selection, context, plan.writes, plan.errors) && plan.errors.size() == errors_before)
        plan.errors.push_back(id + ": built-in resolver failed");
    } else {
      // Derived discs come only from a package whose first feature is a legacy one and whose
      // selection is enabled; their conditions are evaluated under the feature id "legacy".
      if (!package->features.empty() && package->features[0].legacy && selection.enabled)
        for (const ModDerivedDisc& d : package->derived_discs)
          if (conditions_match(*package, selection, "legacy", d.conditions))
            plan.derived_discs.push_back(
                {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, id});
      std::vector<const ModPatch*> chosen;
      for (const ModPatch& p : package->patches) {
        if (!applies(*package, selection, p.feature, p.conditions)) continue;
        // A value that is not a canonical integer leaves the patch out, just as a predicate that
        // does not hold; neither is an error.
        if (p.has_when_integer) {
          int64_t value = 0;
          if (!parse_canonical_int64(effective_option_value(*package, selection, p.feature, p.when_integer_option),
                                     value) ||
              !integer_predicate(p.when_integer_op, value, p.when_integer_value))
            continue;
        }
        chosen.push_back(&p);
      }
      sort_in_application_order(chosen);
      for (const ModPatch* p : chosen) mod_patch_to_write(*package, selection, *p, plan.writes, plan.errors);
    }

    // Overlays.
    std::vector<const ModOverlay*> overlays;
    for (const ModOverlay& o : package->overlays) {
      if (prepared_media && !o.resource.empty()) continue;
      if (!applies(*package, selection, o.feature, o.conditions)) continue;
      if (o.has_when_feature) {
        // A package that does not participate counts as off. An overlay that wants the other
        // feature disabled is therefore kept when that package is missing, and one that wants it
        // enabled is dropped.
        bool on = false;
        const auto other = participating.find(o.when_feature_package);
        if (other != participating.end()) {
          const ModFeature* f = find_feature(*other->second, o.when_feature_feature);
          on = f && is_feature_enabled(*other->second, mod_selection_or_default(effective, other->first), *f);
        }
        if (on != o.when_feature_enabled) continue;
      }
      overlays.push_back(&o);
    }
    sort_in_application_order(overlays);
    for (const ModOverlay* o : overlays) {
      const std::string who = id + "/" + o->feature;
      std::vector<uint8_t> payload;
      if (!o->resource.empty()) {
        const ModResource* resource = find_resource(*package, o->feature, o->resource);
        std::string error;
        std::shared_ptr<const std::vector<uint8_t>> bytes = resource ? media(*resource, error) : nullptr;
        const uint64_t at = uint64_t(o->resource_offset), size = uint64_t(o->size);
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes of media,
        // offset 90 and size 20, only 10 bytes remain and the overlay is refused.
        if (!bytes || at > bytes->size() || size > bytes->size() - at) {
          plan.errors.push_back(who + ": " +
                                (error.empty() ? "overlay resource is unavailable or out of bounds" : error));
          continue;
        }
        payload.assign(bytes->begin() + std::ptrdiff_t(at), bytes->begin() + std::ptrdiff_t(at + size));
      } else {
        std::string bytes, error;
        if (!read_file(o->file, bytes, &error)) {
          plan.errors.push_back(who + ": " + error);
          continue;
        }
        payload.assign(bytes.begin(), bytes.end());
      }
      // The digest covers the payload as applied. For an overlay cut from a resource that is the
      // slice, whereas the resource's own digest covers the whole media, so both checks are
      // needed.
      if (payload.size() != uint64_t(o->size) ||
          fingerprint_text(std::string(payload.begin(), payload.end())) != o->sha256) {
        plan.errors.push_back(who + ": overlay payload changed after installation");
        continue;
      }
      plan.overlays.push_back(
          {o->target, uint64_t(o->offset), std::move(payload), o->sha256, o->expected_sha256, id, o->feature});
    }

    // Plugins.
    std::vector<const ModPlugin*> plugins;
    for (const ModPlugin& p : package->plugins)
      if (applies(*package, selection, p.feature, p.conditions)) plugins.push_back(&p);
    sort_in_application_order(plugins);
    for (const ModPlugin* p : plugins) {
      // An unregistered plugin fails the plan, but the loop goes on so that further problems are
      // listed too.
      if (!mod_plugin_registered(p->id)) {
        plan.errors.push_back(id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
        continue;
      }
      plan.plugins.push_back({p->id, id, p->feature, p->local_view, p->input, p->host_output, p->host_only});
    }

    // Resources.
    if (!prepared_media) {
      for (const ModResource& r : package->resources) {
        if (r.input_only || !applies(*package, selection, r.feature, r.when)) continue;
        const std::filesystem::path path = effective_resource_path(*package, selection, r.feature, r.id,
                                                                   generated_resource_default(id, r.feature, r.id));
        // An optional resource without a path is left out of the plan without an error.
        if (path.empty()) {
          if (r.required) plan.errors.push_back(id + "/" + r.feature + ": required resource not selected: " + r.id);
          continue;
        }
        ModResolution::Resource resource{id, r.feature, r.id, path, r.format, r.sha256, nullptr, r.texture_game_id};
        // A resource that declares no digest goes into the plan by path alone, with null bytes;
        // with a digest, its bytes must load or the plan fails.
        if (!r.sha256.empty()) {
          std::string error;
          resource.bytes = media(r, error);
          if (!resource.bytes) {
            plan.errors.push_back(id + "/" + r.feature + ": " + r.id + ": " + error);
            continue;
          }
        }
        plan.resources.push_back(std::move(resource));
      }
    }
  }

  // ---- Global checks ----
  if (plan.derived_discs.size() > 1) {
    std::string ids;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
    plan.errors.push_back("more than one derived-disc provider is active: " + ids);
  }
  // Must come before the error test and the fingerprint, so that whatever the merge reports still
  // fails the plan and the fingerprint describes the merged result.
  mod_merge_plan(plan);

  if (plan.errors.empty()) {
    // The canonical text reads the effective selections, so it has to be built before the next
    // line moves them away.
    plan.fingerprint = fingerprint_text(mod_plan_canonical_text(plan, effective, disc_sha256));
    plan.selections = std::move(effective);
    plan.ok = true;
  } else {
    // Fingerprint and selections are left unfilled here, while errors and diagnostics survive to
    // be shown.
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
  }
  return plan;
}

std::string ModPackageManager::feature_option_value(const ModResolution& resolution, const std::string& package_id,
                                                    const std::string& feature_id, const std::string& option_id) const {
  // The package version comes from the manager's current selection, but the option values come
  // from the resolution. A failed resolution has no selections, so the default selection is used
  // for it; an unselected package gives an empty string.
  const ModPackage* package = selected_package(package_id);
  if (!package) return std::string();
  return effective_option_value(*package, mod_selection_or_default(resolution.selections, package_id), feature_id,
                                option_id);
}

}  // namespace TolvaneV4
