// The launcher's mod provider: the host's one VelmorLauncherCModProvider
// table over the session's mod package manager. The Mods screens read the
// catalogue through it (installed packages at their selected versions, their
// versions, options, features, resources and the findings of a preview
// plan) and change it through it; every change goes through
// mod_runtime_change_selection, so state.toml holds it before the manager
// in memory does. Installing and removing change the catalogue the same
// way: the edit runs on the candidate copy.
//
// Records are filled the launcher's way: cleared first, texts cut to their
// arrays, 0 for a null record or an index out of range. Main thread only;
// commit runs the start-up commit for the game path on the caller's thread.
#include "launcher/velmor_launcher_c.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_runtime.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TolvaneV4::ModFeature;
using TolvaneV4::ModOption;
using TolvaneV4::ModPackage;
using TolvaneV4::ModPackageManager;
using TolvaneV4::ModResource;
using TolvaneV4::ModSelection;

// Written only by refuse and not cleared by a success, so it is meaningful right after a slot that
// changes something has answered 0. The record getters answer 0 without touching it.
std::string s_error;  // the text `error` answers

// The preview plan of the current selection, for the diagnostics and the
// conflict notes; resolved again after every change the provider makes.
std::unique_ptr<TolvaneV4::ModResolution> s_preview;
// The manager s_preview was resolved from. It is only compared, not followed, so it may outlive
// that manager.
const ModPackageManager* s_preview_of = nullptr;

// N is deduced from the array itself, so a field passed as a plain pointer does not compile.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    // Keeps at most N - 1 bytes and always ends the field with a NUL: "widescreen" in an 8-byte
    // field becomes "widescr". The text goes through "%s" because package texts may hold percent
    // signs of their own.
    std::snprintf(field, N, "%s", text.c_str());
}

// Answers 0 so that a slot can record the reason and fail in one return statement.
int refuse(const std::string& why) {
    s_error = why;
    return 0;
}

// Null when the session has no manager, which is why the slots test it before they look at the
// catalogue.
const ModPackageManager* manager() { return TolvaneV4::mod_runtime_manager(); }

// Answers a copy, and a default selection for an id the player never touched; find is used because
// the manager is const here and a lookup must not add an entry.
ModSelection selection_of(const ModPackageManager& m, const std::string& id) {
    const auto it = m.selections.find(id);
    return it == m.selections.end() ? ModSelection() : it->second;
}

// The package version the player's selection uses.
const ModPackage* selected(const ModPackageManager& m, const std::string& id) { return m.selected_package(id); }

// The index-th installed package id in catalogue order, or null.
const std::string* package_id_at(const ModPackageManager& m, int index) {
    // The negative test has to come first: cast to size_t, -1 would become a huge number and the
    // meaning of the check would rest on that.
    if (index < 0 || size_t(index) >= m.packages.size()) return nullptr;
    auto it = m.packages.begin();
    std::advance(it, index);
    // Points at the key inside the catalogue, so it holds only until the catalogue changes.
    return &it->first;
}

// True for a package whose one feature is the implicit one. Such a package is shown and changed
// through the package-level option and enable slots; other packages go feature by feature.
bool legacy_only(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// The (package, feature) of the index-th feature over every selected
// package version, in catalogue and manifest order.
bool feature_at(const ModPackageManager& m, int index, const ModPackage** package, const ModFeature** feature) {
    // From here on index counts down across packages. With selected versions holding 2, 0 and 3
    // features, index 3 becomes 1 after the first, stays 1 after the second, and answers the third
    // package's features[1].
    if (index < 0) return false;
    for (const auto& entry : m.packages) {
        const ModPackage* p = selected(m, entry.first);
        if (!p) continue;
        if (size_t(index) < p->features.size()) {
            *package = p;
            *feature = &p->features[size_t(index)];
            return true;
        }
        // Reached only when index is at least this package's feature count, so it cannot go below
        // zero.
        index -= int(p->features.size());
    }
    // The two outputs are left unset here, so the caller may use them only after true.
    return false;
}

// Resolves on first use and keeps the result, because the screens ask for diagnostics record by
// record. The reference, and pointers taken into it, last until the next change or hand-out drops
// the plan.
const TolvaneV4::ModResolution& preview(const ModPackageManager& m) {
    // The address check catches a manager at another place; a change inside the same manager is
    // covered by change, which drops the plan.
    if (!s_preview || s_preview_of != &m) {
        s_preview = std::make_unique<TolvaneV4::ModResolution>(m.resolve(TolvaneV4::mod_runtime_title_id(), "", "", true));
        s_preview_of = &m;
    }
    return *s_preview;
}

// One change of the session's selection (or catalogue); the preview is
// stale afterwards.
int change(const std::function<bool(ModPackageManager&, std::string*)>& edit) {
    std::string why;
    // Dropped before the change is tried, so a refused change costs one more resolve but no
    // finding of the old selection can survive an accepted one.
    s_preview.reset();
    if (TolvaneV4::mod_runtime_change_selection(edit, &why)) return 1;
    // A refusal without a reason still gets a text, so the launcher never shows an empty message
    // for a failed change.
    return refuse(why.empty() ? "the mod catalogue refused the change" : why);
}

// The launcher's record has room for eight links. A package with ten gets its first eight, and the
// count says 8, the number filled rather than the number in the manifest.
void fill_links(VelmorLauncherCModAuthorLink (&out)[8], int32_t* count, const std::vector<TolvaneV4::ModAuthorLink>& links) {
    int n = 0;
    for (const TolvaneV4::ModAuthorLink& l : links) {
        if (n == 8) break;
        put(out[n].label, l.name);
        put(out[n].url, l.url);
        ++n;
    }
    *count = n;
}

// Shared by the package-level and the feature-level getter, so both show an option alike. The
// caller has cleared the record and checked the index.
void fill_option(VelmorLauncherCModOption* out, const ModPackage& p, const ModSelection& sel, const ModOption& o) {
    put(out->id, o.id);
    put(out->label, o.label.empty() ? o.id : o.label);
    put(out->description, o.description);
    put(out->section, o.group);
    // The value in effect under this selection, while default_value below stays the manifest's, so
    // the launcher can tell the two apart.
    put(out->value, TolvaneV4::effective_option_value(p, sel, o.feature, o.id));
    put(out->default_value, o.default_value);
    // The enumerator's number crosses to the launcher as it is, so renumbering the option types
    // changes what the screens receive.
    out->kind = int32_t(o.type);
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = int32_t(o.choices.size());
    // An option is disabled while the option named in disabled_by, looked up in the same feature,
    // has the effective value "true". Any other text, or no such name, leaves it usable.
    out->disabled =
        !o.disabled_by.empty() && TolvaneV4::effective_option_value(p, sel, o.feature, o.disabled_by) == "true";
}

// The options of one feature of a package, in manifest order.
std::vector<const ModOption*> options_of(const ModPackage& p, const std::string& feature) {
    // The position in this list is the option index the launcher uses: p_feature_get counts it and
    // p_feature_option_get indexes it, so both must keep to this one filter. The pointers lead
    // into the package.
    std::vector<const ModOption*> out;
    for (const ModOption& o : p.options)
        if (o.feature == feature) out.push_back(&o);
    return out;
}

std::vector<const ModResource*> resources_of(const ModPackage& p, const std::string& feature) {
    // Hidden resources take no index. With a shown, a hidden and a shown resource, index 1 is the
    // third in the manifest, and p_resource_count answers 2.
    std::vector<const ModResource*> out;
    for (const ModResource& r : p.resources)
        if (r.feature == feature && !r.hidden) out.push_back(&r);
    return out;
}

// Both spellings mean a folder; any other format is checked as a regular file.
bool is_folder_kind(const std::string& format) { return format == "directory" || format == "folder"; }

std::vector<const TolvaneV4::ModResolution::Diagnostic*> diagnostics_of(const ModPackageManager& m, const char* package,
                                                                        const char* feature) {
    // A null or empty feature selects every finding of the package. Only findings filed under the
    // package itself match; those naming it as the other party are picked up by the note in
    // p_feature_get instead.
    std::vector<const TolvaneV4::ModResolution::Diagnostic*> out;
    for (const auto& d : preview(m).diagnostics)
        if (d.package == package && (!feature || !*feature || d.feature == feature)) out.push_back(&d);
    return out;
}

// ---- The slots ---------------------------------------------------------------------------

int p_package_count(void*) {
    const ModPackageManager* m = manager();
    return m ? int(m->packages.size()) : 0;
}

int p_package_get(void*, int index, VelmorLauncherCModPackage* out) {
    if (!out) return 0;
    // Cleared before the first check, so a caller that ignores a 0 reads empty texts and zeros
    // rather than leftovers.
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    const std::string* id = m ? package_id_at(*m, index) : nullptr;
    if (!id) return 0;
    const ModPackage* p = selected(*m, *id);
    const bool pinned_missing = !p;
    // rbegin needs at least one version under the id. remove_version keeps to that by erasing the
    // id together with its last version.
    if (!p) p = &m->packages.at(*id).rbegin()->second;  // a pinned version that is gone: show the newest
    const ModSelection sel = selection_of(*m, *id);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name.empty() ? p->id : p->name);
    put(out->author, p->author);
    fill_links(out->author_links, &out->author_link_count, p->author_links);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_label, p->source_name);
    put(out->source_url, p->source_url);
    // A version shown only as a substitute is never reported as enabled, whatever the selection
    // says about its features.
    out->enabled = !pinned_missing && TolvaneV4::has_enabled_feature(*p, sel);
    // Packages with real features report 0 here, because their options are reached through
    // p_feature_option_get.
    out->option_count = legacy_only(*p) ? int32_t(p->options.size()) : 0;
    out->removable = p->origin == TolvaneV4::ModPackageOrigin::installed;
    return 1;
}

int p_option_get(void*, const char* package, int index, VelmorLauncherCModOption* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    // The null test on package must come before selected, which builds a std::string from it.
    const ModPackage* p = m && package ? selected(*m, package) : nullptr;
    if (!p || !legacy_only(*p) || index < 0 || size_t(index) >= p->options.size()) return 0;
    fill_option(out, *p, selection_of(*m, package), p->options[size_t(index)]);
    return 1;
}

// Finds an option by feature and id and copies out one of its choices. A null package or option,
// an unknown id and an index past the end all answer 0; clearing the record is left to the
// callers.
int choice_of(const ModPackage* p, const std::string& feature, const char* option, int index,
              VelmorLauncherCModChoice* out) {
    const ModOption* o = p && option ? TolvaneV4::find_option(*p, feature, option) : nullptr;
    if (!o || index < 0 || size_t(index) >= o->choices.size()) return 0;
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
}

int p_choice_get(void*, const char* package, const char* option, int index, VelmorLauncherCModChoice* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    // The package-level slot carries no feature, so the option is looked up under the id "legacy".
    return choice_of(m && package ? selected(*m, package) : nullptr, "legacy", option, index, out);
}

// Counts all versions of the package in the catalogue, whichever one is selected.
int p_version_count(void*, const char* package) {
    const ModPackageManager* m = manager();
    if (!m || !package) return 0;
    const auto it = m->packages.find(package);
    return it == m->packages.end() ? 0 : int(it->second.size());
}

int p_version_get(void*, const char* package, int index, VelmorLauncherCModVersion* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    if (!m || !package || index < 0) return 0;
    const auto it = m->packages.find(package);
    if (it == m->packages.end() || size_t(index) >= it->second.size()) return 0;
    auto v = it->second.begin();
    std::advance(v, index);
    const ModPackage* current = selected(*m, package);
    put(out->version, v->first);
    // Compared by address, not by version text. When the selected version is gone, current is null
    // and no version is marked.
    out->selected = current == &v->second;
    out->bundled = v->second.origin == TolvaneV4::ModPackageOrigin::bundled;
    return 1;
}

int p_install(void*, const char* archive) {
    if (!archive || !*archive) return refuse("no package file was given");
    // The launcher reads the new id and version back from the catalogue, so neither output is
    // asked for.
    return change([&](ModPackageManager& m, std::string* error) {
        return m.install_archive(fs::path(archive), nullptr, nullptr, error);
    });
}

int p_remove(void*, const char* package, const char* version) {
    if (!package || !version) return refuse("no package version was given");
    return change([&](ModPackageManager& m, std::string* error) { return m.remove_version(package, version, error); });
}

int p_enable(void*, const char* package, int on) {
    if (!package) return refuse("no package was given");
    const ModPackageManager* m = manager();
    const ModPackage* p = m ? selected(*m, package) : nullptr;
    // A package of features is turned on and off feature by feature: the
    // whole package means every feature of it.
    if (p && !legacy_only(*p))
        return change([&](ModPackageManager& c, std::string* error) {
            // p belongs to the manager in use while c is the candidate being edited, so the list
            // walked here does not change under the loop. The first refused feature ends the edit
            // with false, and the whole change is refused.
            for (const ModFeature& f : p->features)
                if (!c.set_feature_enabled(package, f.id, on != 0, error)) return false;
            return true;
        });
    // Also taken when the package has no selected version; set_enabled then decides what to
    // answer.
    return change([&](ModPackageManager& c, std::string* error) { return c.set_enabled(package, on != 0, error); });
}

int p_select(void*, const char* package, const char* version) {
    if (!package || !version) return refuse("no package version was given");
    return change([&](ModPackageManager& m, std::string* error) { return m.select_version(package, version, error); });
}

int p_set_option(void*, const char* package, const char* option, const char* value) {
    if (!package || !option || !value) return refuse("a package, an option and a value are needed");
    return change([&](ModPackageManager& m, std::string* error) { return m.set_option(package, option, value, error); });
}

int p_commit(void*, const char* game_path, bool netplay) {
    if (!game_path || !*game_path) return refuse("no game image was chosen");
    std::vector<uint8_t> exe;
    bool is_disc = false;
    std::string why;
    // Gives the executable's bytes and whether the path is a disc image; both are needed for the
    // plan, so a failed read ends the commit before the plan is touched.
    if (!TolvaneV4::mod_runtime_read_boot_exe(game_path, &exe, &is_disc, &why)) return refuse(why);
    // The path is passed on only for a disc. For a bare executable the plan gets an empty path
    // together with the executable's bytes.
    if (!mod_runtime_commit_plan(is_disc ? game_path : std::string(), exe, netplay))
        return refuse("the mod plan could not be committed (see the log)");
    return 1;
}

// The table's commit slots carry no netplay flag, so each of these two fixes it for p_commit.
int p_commit_game(void* u, const char* game_path) { return p_commit(u, game_path, false); }
int p_commit_netplay(void* u, const char* game_path) { return p_commit(u, game_path, true); }

// The pointer leads into s_error and is good only until the next refusal, so the launcher must
// copy a text it wants to keep.
const char* p_error(void*) { return s_error.c_str(); }

// Must count just as feature_at walks, skipping packages without a selected version; otherwise the
// last indexes would find nothing or some features could not be reached.
int p_feature_count(void*) {
    const ModPackageManager* m = manager();
    if (!m) return 0;
    int n = 0;
    for (const auto& entry : m->packages)
        if (const ModPackage* p = selected(*m, entry.first)) n += int(p->features.size());
    return n;
}

int p_feature_get(void*, int index, VelmorLauncherCModFeature* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    const ModPackage* p = nullptr;
    const ModFeature* f = nullptr;
    if (!m || !feature_at(*m, index, &p, &f)) return 0;
    // feature_at only answers selected versions, so the package here is the one the selection
    // applies to.
    const ModSelection sel = selection_of(*m, p->id);
    put(out->id, f->id);
    put(out->package_id, p->id);
    put(out->package_version, p->version);
    put(out->package_name, p->name);
    // The implicit feature appears under its package's name. Either kind falls back to its id, so
    // the entry has a title even when the manifest gives no name.
    put(out->name, f->legacy ? (p->name.empty() ? p->id : p->name) : (f->name.empty() ? f->id : f->name));
    const bool own_author = !f->author.empty();
    put(out->author, own_author ? f->author : p->author);
    // The links belong to the package's author, so they are left out when the feature names an
    // author of its own.
    if (!own_author) fill_links(out->author_links, &out->author_link_count, p->author_links);
    put(out->description, f->legacy ? p->description : f->description);
    put(out->source_label, p->source_name);
    put(out->source_url, p->source_url);
    // The general group is the screens' empty group.
    put(out->group, f->group == "General" ? std::string() : f->group);
    // A conflict is noted on both features in it, since either side of the finding may match. The
    // record holds one note, so the first match wins; p_diagnostic_get lists the findings filed
    // under the feature.
    for (const auto& d : preview(*m).diagnostics)
        if ((d.package == p->id && d.feature == f->id) || (d.other_package == p->id && d.other_feature == f->id)) {
            put(out->note, d.message);
            out->has_note = 1;
            break;
        }
    out->enabled = TolvaneV4::is_feature_enabled(*p, sel, *f);
    // Counted with the filter p_feature_option_get indexes, so each index below this count finds
    // an option.
    out->option_count = int32_t(options_of(*p, f->id).size());
    out->hidden = f->hidden;
    // The channel's number goes out unchanged, as the option kind does.
    out->state = int32_t(f->channel);
    out->quick_visible = m->quick_visible(p->id, f->id);
    out->forces_vsync = f->vsync_off;
    return 1;
}

int p_feature_option_get(void*, const char* package, const char* feature, int index, VelmorLauncherCModOption* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    const ModPackage* p = m && package && feature ? selected(*m, package) : nullptr;
    // An unknown feature is turned away here, before its empty option list is indexed.
    if (!p || !TolvaneV4::find_feature(*p, feature)) return 0;
    const std::vector<const ModOption*> options = options_of(*p, feature);
    if (index < 0 || size_t(index) >= options.size()) return 0;
    fill_option(out, *p, selection_of(*m, package), *options[size_t(index)]);
    return 1;
}

int p_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                         VelmorLauncherCModChoice* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    // Tested apart from the others because choice_of takes the feature as a std::string, which
    // must not be built from null.
    if (!feature) return 0;
    return choice_of(m && package ? selected(*m, package) : nullptr, feature, option, index, out);
}

// Neither name may be null; both callers refuse that first. An unknown package or feature answers
// false, which sends the call on to the feature-level setter.
bool is_legacy(const char* package, const char* feature) {
    const ModPackageManager* m = manager();
    const ModPackage* p = m ? selected(*m, package) : nullptr;
    const ModFeature* f = p ? TolvaneV4::find_feature(*p, feature) : nullptr;
    return f && f->legacy;
}

int p_feature_enable(void*, const char* package, const char* feature, int on) {
    if (!package || !feature) return refuse("no feature was given");
    // The implicit feature of a package without features is the package.
    const bool legacy = is_legacy(package, feature);
    // The legacy answer was taken from the manager in use before the edit began, so the edit
    // itself only has to pick the matching setter.
    return change([&](ModPackageManager& m, std::string* error) {
        return legacy ? m.set_enabled(package, on != 0, error) : m.set_feature_enabled(package, feature, on != 0, error);
    });
}

int p_feature_set_option(void*, const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return refuse("a feature, an option and a value are needed");
    const bool legacy = is_legacy(package, feature);
    return change([&](ModPackageManager& m, std::string* error) {
        return legacy ? m.set_option(package, option, value, error)
                      : m.set_feature_option(package, feature, option, value, error);
    });
}

int p_diagnostic_count(void*, const char* package, const char* feature) {
    const ModPackageManager* m = manager();
    // The count and p_diagnostic_get both use diagnostics_of on the same kept preview, so the
    // indexes agree as long as no change comes between the calls.
    return m && package ? int(diagnostics_of(*m, package, feature).size()) : 0;
}

int p_diagnostic_get(void*, const char* package, const char* feature, int index, VelmorLauncherCModDiagnostic* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    if (!m || !package) return 0;
    const auto found = diagnostics_of(*m, package, feature);
    if (index < 0 || size_t(index) >= found.size()) return 0;
    const TolvaneV4::ModResolution::Diagnostic& d = *found[size_t(index)];
    // Each finding goes out with the same severity.
    out->severity = 2;
    put(out->resource, d.site);
    put(out->message, d.message);
    // These two name the other party of the conflict, since the launcher already knows which
    // package and feature it asked about.
    put(out->package_id, d.other_package);
    put(out->feature_id, d.other_feature);
    return 1;
}

int p_resource_count(void*, const char* package, const char* feature) {
    const ModPackageManager* m = manager();
    const ModPackage* p = m && package && feature ? selected(*m, package) : nullptr;
    return p ? int(resources_of(*p, feature).size()) : 0;
}

int p_resource_get(void*, const char* package, const char* feature, int index, VelmorLauncherCModResource* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const ModPackageManager* m = manager();
    const ModPackage* p = m && package && feature ? selected(*m, package) : nullptr;
    if (!p) return 0;
    const std::vector<const ModResource*> list = resources_of(*p, feature);
    if (index < 0 || size_t(index) >= list.size()) return 0;
    const ModResource& r = *list[size_t(index)];
    put(out->id, r.id);
    put(out->label, r.label.empty() ? r.id : r.label);
    put(out->description, r.description);
    // The path in effect for the resource; empty means that none is set, and the status below
    // tells that apart from a path that leads nowhere.
    const fs::path path = m->feature_resource_path(package, feature, r.id);
    put(out->path, path.string());
    put(out->kind, r.format);
    put(out->validator, r.texture_game_id.empty() ? std::string() : "HD texture pack");
    out->required = r.required;
    std::error_code ec;
    const bool folder = is_folder_kind(r.format);
    // The error_code forms make an unreadable path count as not there instead of throwing through
    // the launcher's C table. The kind must match too: a file chosen for a folder resource shows
    // "Selected path is missing".
    const bool there = !path.empty() && (folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec));
    out->satisfied = there;
    put(out->status, path.empty() ? "Not selected" : there ? "Selected" : "Selected path is missing");
    return 1;
}

int p_resource_set_path(void*, const char* package, const char* feature, const char* resource, const char* path) {
    if (!package || !feature || !resource || !path) return refuse("a feature, a resource and a path are needed");
    return change([&](ModPackageManager& m, std::string* error) {
        // A null path was refused above, so an empty string is the one way to ask for clearing.
        if (*path) return m.set_feature_resource_path(package, feature, resource, fs::path(path), error);
        // An empty path clears the player's choice: the default stands again.
        const ModPackage* owner = m.selected_package(package);
        // The names are checked first because the operator[] calls below would otherwise add empty
        // entries for a misspelt package or feature to the selection.
        if (!owner || !TolvaneV4::find_resource(*owner, feature, resource)) {
            if (error) *error = std::string("unknown resource: ") + package + "/" + feature + "/" + resource;
            return false;
        }
        // Erasing an entry that is not there does nothing, so clearing twice also succeeds.
        m.selections[package].features[feature].resources.erase(resource);
        return true;
    });
}

int p_feature_set_quick(void*, const char* package, const char* feature, int on) {
    if (!package || !feature) return refuse("no feature was given");
    return change([&](ModPackageManager& m, std::string* error) {
        // No legacy branch here: the flag is stored by package and feature id, the pair
        // p_feature_get reads it back with.
        return m.set_quick_visible(package, feature, on != 0, error);
    });
}

// Built at compile time: other modules take the table's address during
// their own static initialisation.
constexpr VelmorLauncherCModProvider make_table() {
    // Starts with every slot null and every flag zero, so anything not assigned below stays that
    // way. feature_set_quick is one of these until the provider is handed out.
    VelmorLauncherCModProvider t = {};
    t.package_count = p_package_count;
    t.package_get = p_package_get;
    t.option_get = p_option_get;
    t.choice_get = p_choice_get;
    t.version_count = p_version_count;
    t.version_get = p_version_get;
    t.install = p_install;
    t.remove = p_remove;
    t.enable = p_enable;
    t.select = p_select;
    t.set_option = p_set_option;
    t.commit = p_commit_game;
    t.error = p_error;
    t.feature_count = p_feature_count;
    t.feature_get = p_feature_get;
    t.feature_option_get = p_feature_option_get;
    t.feature_choice_get = p_feature_choice_get;
    t.feature_enable = p_feature_enable;
    t.feature_set_option = p_feature_set_option;
    t.diagnostic_count = p_diagnostic_count;
    t.diagnostic_get = p_diagnostic_get;
    t.commit_netplay = p_commit_netplay;
    t.feature_resource_count = p_resource_count;
    t.feature_resource_get = p_resource_get;
    t.feature_resource_set_path = p_resource_set_path;
    return t;
}

// constinit turns a table that needs run-time initialisation into a compile error. It is not
// const, because the quick slot and the hide flag are written later.
constinit VelmorLauncherCModProvider s_table = make_table();

}  // namespace

VelmorLauncherCModProvider* TolvaneV4::mod_runtime_launcher_provider() {
    // Handed out once per launcher run: the manager may have been built
    // again since the last one, so the preview is resolved afresh.
    s_preview.reset();
    // Filled in on each hand-out; a repeated call writes the same pointer, so the table stays
    // valid for holders of its address.
    s_table.feature_set_quick = p_feature_set_quick;
    return &s_table;
}

// Any non-zero value becomes 1. The flag lives in the table and a hand-out does not reset it, so
// it may be set before or after the provider is fetched.
void TolvaneV4::mod_runtime_set_hide_hidden_features(int hide) { s_table.hide_hidden_features = hide ? 1 : 0; }
