// A mod provider double for launcher tests: a catalogue held in memory behind
// a VelmorLauncherCModProvider table whose user pointer is the double.
//
// Reads fill records the way the host's provider does (record cleared first,
// 0 out of range or for a null record); changes edit the catalogue. Failures
// come on demand: fail_read makes one read of a slot at one index answer 0,
// fail_next makes the next call of a changing slot answer 0 with an error
// text. Every call is counted per slot, so a test can check how often a rule
// asked. A test nulls a slot of `table` to take it away.
#pragma once
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/velmor_launcher_c.h"

class ScriptedModProvider {
public:
    struct Option {
        VelmorLauncherCModOption record{};
        std::vector<VelmorLauncherCModChoice> choices;
    };
    struct Package {
        VelmorLauncherCModPackage record{};
        std::vector<VelmorLauncherCModVersion> versions;
        std::vector<Option> options;
    };
    struct Feature {
        VelmorLauncherCModFeature record{};
        std::vector<Option> options;
        std::vector<VelmorLauncherCModResource> resources;
        std::vector<VelmorLauncherCModDiagnostic> diagnostics;
    };

    std::vector<Package> packages;
    std::vector<Feature> features;
    std::map<std::string, int> calls;  // slot name -> times called
    std::vector<std::string> commits;  // game paths given to commit and commit_netplay
    std::vector<std::string> installs;  // archive paths given to install
    // Every feature_enable as "package/feature=on", in call order.
    std::vector<std::string> enable_log;
    // Every feature_resource_set_path as "package/feature/resource=path".
    std::vector<std::string> resource_log;
    std::string error_text;
    VelmorLauncherCModProvider table{};

    ScriptedModProvider() {
        table.user = this;
        table.package_count = [](void* u) { return self(u, "package_count").count_packages(); };
        table.package_get = [](void* u, int i, VelmorLauncherCModPackage* out) {
            ScriptedModProvider& p = self(u, "package_get");
            return p.read("package_get", i, p.packages.size(), out, [&] { return p.packages[i].record; });
        };
        table.version_count = [](void* u, const char* pkg) {
            Package* p = self(u, "version_count").package(pkg);
            return p ? int(p->versions.size()) : 0;
        };
        table.version_get = [](void* u, const char* pkg, int i, VelmorLauncherCModVersion* out) {
            ScriptedModProvider& s = self(u, "version_get");
            Package* p = s.package(pkg);
            return s.read("version_get", i, p ? p->versions.size() : 0, out, [&] { return p->versions[i]; });
        };
        table.option_get = [](void* u, const char* pkg, int i, VelmorLauncherCModOption* out) {
            ScriptedModProvider& s = self(u, "option_get");
            Package* p = s.package(pkg);
            return s.read("option_get", i, p ? p->options.size() : 0, out, [&] { return p->options[i].record; });
        };
        table.choice_get = [](void* u, const char* pkg, const char* opt, int i, VelmorLauncherCModChoice* out) {
            ScriptedModProvider& s = self(u, "choice_get");
            Package* p = s.package(pkg);
            Option* o = p ? find_option(p->options, opt) : nullptr;
            return s.read("choice_get", i, o ? o->choices.size() : 0, out, [&] { return o->choices[i]; });
        };
        table.feature_count = [](void* u) { return int(self(u, "feature_count").features.size()); };
        table.feature_get = [](void* u, int i, VelmorLauncherCModFeature* out) {
            ScriptedModProvider& s = self(u, "feature_get");
            return s.read("feature_get", i, s.features.size(), out, [&] { return s.features[i].record; });
        };
        table.feature_option_get = [](void* u, const char* pkg, const char* feat, int i,
                                      VelmorLauncherCModOption* out) {
            ScriptedModProvider& s = self(u, "feature_option_get");
            Feature* f = s.feature(pkg, feat);
            return s.read("feature_option_get", i, f ? f->options.size() : 0, out,
                          [&] { return f->options[i].record; });
        };
        table.feature_choice_get = [](void* u, const char* pkg, const char* feat, const char* opt, int i,
                                      VelmorLauncherCModChoice* out) {
            ScriptedModProvider& s = self(u, "feature_choice_get");
            Feature* f = s.feature(pkg, feat);
            Option* o = f ? find_option(f->options, opt) : nullptr;
            return s.read("feature_choice_get", i, o ? o->choices.size() : 0, out, [&] { return o->choices[i]; });
        };
        table.enable = [](void* u, const char* pkg, int on) {
            ScriptedModProvider& s = self(u, "enable");
            Package* p = s.package(pkg);
            if (!s.change("enable", p != nullptr)) return 0;
            p->record.enabled = on ? 1 : 0;
            for (Feature& f : s.features)
                if (std::strcmp(f.record.package_id, pkg) == 0) f.record.enabled = on ? 1 : 0;
            return 1;
        };
        table.select = [](void* u, const char* pkg, const char* version) {
            ScriptedModProvider& s = self(u, "select");
            Package* p = s.package(pkg);
            bool known = false;
            if (p && version)
                for (const VelmorLauncherCModVersion& v : p->versions) known = known || std::strcmp(v.version, version) == 0;
            if (!s.change("select", known)) return 0;
            for (VelmorLauncherCModVersion& v : p->versions) v.selected = std::strcmp(v.version, version) == 0;
            copy_text(p->record.version, version);
            return 1;
        };
        table.set_option = [](void* u, const char* pkg, const char* opt, const char* value) {
            ScriptedModProvider& s = self(u, "set_option");
            Package* p = s.package(pkg);
            Option* o = p ? find_option(p->options, opt) : nullptr;
            if (!s.change("set_option", o && value)) return 0;
            copy_text(o->record.value, value);
            return 1;
        };
        table.feature_enable = [](void* u, const char* pkg, const char* feat, int on) {
            ScriptedModProvider& s = self(u, "feature_enable");
            s.enable_log.push_back(std::string(pkg ? pkg : "") + "/" + (feat ? feat : "") + "=" + (on ? "1" : "0"));
            Feature* f = s.feature(pkg, feat);
            if (!s.change("feature_enable", f != nullptr)) return 0;
            f->record.enabled = on ? 1 : 0;
            return 1;
        };
        table.feature_set_option = [](void* u, const char* pkg, const char* feat, const char* opt,
                                      const char* value) {
            ScriptedModProvider& s = self(u, "feature_set_option");
            Feature* f = s.feature(pkg, feat);
            Option* o = f ? find_option(f->options, opt) : nullptr;
            if (!s.change("feature_set_option", o && value)) return 0;
            copy_text(o->record.value, value);
            return 1;
        };
        table.feature_set_quick = [](void* u, const char* pkg, const char* feat, int on) {
            ScriptedModProvider& s = self(u, "feature_set_quick");
            Feature* f = s.feature(pkg, feat);
            if (!s.change("feature_set_quick", f != nullptr)) return 0;
            f->record.quick_visible = on ? 1 : 0;
            return 1;
        };
        table.commit = [](void* u, const char* game) {
            ScriptedModProvider& s = self(u, "commit");
            if (!s.change("commit", game != nullptr)) return 0;
            s.commits.push_back(game);
            return 1;
        };
        table.commit_netplay = [](void* u, const char* game) {
            ScriptedModProvider& s = self(u, "commit_netplay");
            if (!s.change("commit_netplay", game != nullptr)) return 0;
            s.commits.push_back(game);
            return 1;
        };
        table.error = [](void* u) { return self(u, "error").error_text.c_str(); };
        table.install = [](void* u, const char* path) {
            ScriptedModProvider& s = self(u, "install");
            if (!s.change("install", path != nullptr)) return 0;
            s.installs.push_back(path);
            return 1;
        };
        table.remove = [](void* u, const char* pkg, const char* version) {
            ScriptedModProvider& s = self(u, "remove");
            Package* p = s.package(pkg);
            if (!s.change("remove", p && version && std::strcmp(p->record.version, version) == 0)) return 0;
            s.packages.erase(s.packages.begin() + (p - s.packages.data()));
            return 1;
        };
        table.diagnostic_count = [](void* u, const char* pkg, const char* feat) {
            Feature* f = self(u, "diagnostic_count").feature(pkg, feat);
            return f ? int(f->diagnostics.size()) : 0;
        };
        table.diagnostic_get = [](void* u, const char* pkg, const char* feat, int i, VelmorLauncherCModDiagnostic* out) {
            ScriptedModProvider& s = self(u, "diagnostic_get");
            Feature* f = s.feature(pkg, feat);
            return s.read("diagnostic_get", i, f ? f->diagnostics.size() : 0, out, [&] { return f->diagnostics[i]; });
        };
        table.feature_resource_count = [](void* u, const char* pkg, const char* feat) {
            Feature* f = self(u, "feature_resource_count").feature(pkg, feat);
            return f ? int(f->resources.size()) : 0;
        };
        table.feature_resource_get = [](void* u, const char* pkg, const char* feat, int i,
                                        VelmorLauncherCModResource* out) {
            ScriptedModProvider& s = self(u, "feature_resource_get");
            Feature* f = s.feature(pkg, feat);
            return s.read("feature_resource_get", i, f ? f->resources.size() : 0, out,
                          [&] { return f->resources[i]; });
        };
        table.feature_resource_set_path = [](void* u, const char* pkg, const char* feat, const char* res,
                                             const char* path) {
            ScriptedModProvider& s = self(u, "feature_resource_set_path");
            Feature* f = s.feature(pkg, feat);
            VelmorLauncherCModResource* r = nullptr;
            for (VelmorLauncherCModResource& x : f ? f->resources : s.no_resources)
                if (res && std::strcmp(x.id, res) == 0) r = &x;
            s.resource_log.push_back(std::string(pkg ? pkg : "") + "/" + (feat ? feat : "") + "/" + (res ? res : "") +
                                     "=" + (path ? path : "(null)"));
            if (!s.change("feature_resource_set_path", r && path)) return 0;
            copy_text(r->path, path);
            r->satisfied = path[0] != 0;
            return 1;
        };
    }
    ScriptedModProvider(const ScriptedModProvider&) = delete;  // table.user points here
    ScriptedModProvider& operator=(const ScriptedModProvider&) = delete;

    Package& add_package(const char* id, const char* version, const char* name = "") {
        Package p;
        copy_text(p.record.id, id);
        copy_text(p.record.version, version);
        copy_text(p.record.name, name);
        VelmorLauncherCModVersion v{};
        copy_text(v.version, version);
        v.selected = 1;
        p.versions.push_back(v);
        packages.push_back(p);
        return packages.back();
    }
    Feature& add_feature(const char* package_id, const char* id, int hidden = 0, int enabled = 0) {
        Feature f;
        copy_text(f.record.package_id, package_id);
        copy_text(f.record.id, id);
        copy_text(f.record.name, id);
        f.record.hidden = hidden;
        f.record.enabled = enabled;
        features.push_back(f);
        return features.back();
    }

    // The read of `slot` at `index` answers 0 (each time it is asked).
    void fail_read(const std::string& slot, int index) { failing_reads.insert({slot, index}); }
    // The next call of the changing slot answers 0 and leaves `error` behind.
    void fail_next(const std::string& slot, std::string error) { failing_changes[slot] = std::move(error); }
    // The call of the changing slot after `successes` more good ones answers 0.
    void fail_after(const std::string& slot, int successes, std::string error) {
        failing_after[slot] = {successes, std::move(error)};
    }
    void clear_failures() {
        failing_reads.clear();
        failing_changes.clear();
        failing_after.clear();
    }

    template <size_t N>
    static void copy_text(char (&field)[N], const char* text) {
        std::memset(field, 0, N);
        if (text) std::strncpy(field, text, N - 1);
    }

private:
    std::set<std::pair<std::string, int>> failing_reads;
    std::map<std::string, std::string> failing_changes;
    std::map<std::string, std::pair<int, std::string>> failing_after;
    std::vector<VelmorLauncherCModResource> no_resources;

    static ScriptedModProvider& self(void* user, const char* slot) {
        ScriptedModProvider& s = *static_cast<ScriptedModProvider*>(user);
        ++s.calls[slot];
        return s;
    }
    int count_packages() const { return int(packages.size()); }

    template <class Record, class Fetch>
    int read(const char* slot, int index, size_t size, Record* out, Fetch fetch) {
        if (!out) return 0;
        std::memset(out, 0, sizeof *out);
        if (index < 0 || size_t(index) >= size || failing_reads.count({slot, index})) return 0;
        *out = fetch();
        return 1;
    }
    // A change goes ahead when its arguments name something and no failure
    // was scripted for it; a refusal leaves its reason for `error`.
    bool change(const char* slot, bool arguments_ok) {
        auto after = failing_after.find(slot);
        if (after != failing_after.end() && after->second.first-- <= 0) {
            error_text = after->second.second;
            failing_after.erase(after);
            return false;
        }
        auto it = failing_changes.find(slot);
        if (it != failing_changes.end()) {
            error_text = it->second;
            failing_changes.erase(it);
            return false;
        }
        if (!arguments_ok) error_text = std::string(slot) + ": unknown or missing argument";
        return arguments_ok;
    }
    Package* package(const char* id) {
        for (Package& p : packages)
            if (id && std::strcmp(p.record.id, id) == 0) return &p;
        return nullptr;
    }
    Feature* feature(const char* package_id, const char* id) {
        for (Feature& f : features)
            if (package_id && id && std::strcmp(f.record.package_id, package_id) == 0 &&
                std::strcmp(f.record.id, id) == 0)
                return &f;
        return nullptr;
    }
    static Option* find_option(std::vector<Option>& options, const char* id) {
        for (Option& o : options)
            if (id && std::strcmp(o.record.id, id) == 0) return &o;
        return nullptr;
    }
};
