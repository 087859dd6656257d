// The Mods screens: the packages page (install, list, detail, versions,
// removal, package options), the features page (a grouped, sorted,
// searchable list with the detail of one feature: files, conflicts,
// findings and options), the option editors both pages share and the Quick
// Mods card of the saves panel. They read and change the catalogue only
// through the model's VelmorLauncherCModProvider table; a slot the provider
// leaves null hides the control that needs it. Every change is stored by
// the provider at once and takes effect when the player presses PLAY.
//
// The draw functions are declared in launcher_imgui.h; this header holds
// the rules they are built from, so that tests and the bench reach them.
// Main thread only, inside the frame loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"

struct LauncherModel;
struct LauncherTheme;
struct ImVec4;

// One row of the features list, built afresh every frame.
struct ModFeatureListItem {
    int32_t index;  // the feature's provider index: what the model keeps as the selection
    VelmorLauncherCModFeature feature;
};

// The features list of one frame: the copies of the kept features (in
// provider order) and the rows over them in mod_feature_less order, how
// many features are listed at all (search aside) and the first listed index
// (-1 none). The rows point into items, so only the pointers are sorted.
// Building it also moves the model's selection onto a listed feature.
struct ModFeatureList {
    std::vector<ModFeatureListItem> items;
    std::vector<const ModFeatureListItem*> rows;
    int listed = 0;
    int first_listed = -1;
};
void mod_build_feature_list(LauncherModel* model, ModFeatureList* out);

// Search rules: an empty search matches; otherwise the search, lower-cased
// byte by byte, must occur in the lower-cased haystack.
bool mod_text_contains(const char* search, const std::string& haystack);
// The package rule: haystack "name id authors description".
bool mod_text_matches(const char* search, const VelmorLauncherCModPackage* package);
// The feature rule: name, id, group, authors, description, package name,
// package id, conflict text and the stability word.
bool mod_feature_matches(const char* search, const VelmorLauncherCModFeature* feature);
// The list order: group, name, package id, feature id, each byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);

// The author line cut into pieces: plain text (url empty) and linked names.
struct ModAuthorPiece {
    std::string text;
    std::string url;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char* text, const VelmorLauncherCModAuthorLink* links, int count);
void draw_linkified_mod_author(const char* text, const VelmorLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* theme);
// Only http and https addresses are links; any other is shown as text.
bool mod_link_openable(const char* url);

// Turns one feature on or off through the provider, then asks for the
// files it still lacks and refreshes the BIOS check.
void change_mod_feature(LauncherModel* model, const VelmorLauncherCModFeature* feature, bool enable);
// "Disable all": every feature that is on and not concealed goes off; a
// failure turns the ones already switched back on.
void mod_disable_all(LauncherModel* model);
// The removal confirmed in "Remove mod package?".
void mod_remove_package(LauncherModel* model, const char* package_id, const char* version);
// The features that Quick Mods lists: quick-visible and listed, sorted.
std::vector<ModFeatureListItem> mod_quick_rows(const VelmorLauncherCModProvider* provider);

// ---- Option editors ----------------------------------------------------------------
void draw_mod_feature_option(LauncherModel* model, const VelmorLauncherCModFeature* feature,
                             const VelmorLauncherCModOption* option);
// Draw the editor, write the new text into value_out (128 bytes) and
// answer whether the value changed this frame.
bool draw_mod_integer_option(const VelmorLauncherCModOption* option, char* value_out);
bool draw_mod_text_option(const VelmorLauncherCModOption* option, char* value_out);
// A switch is on exactly for "true".
bool mod_switch_on(const char* value);
// The number editor's starting value (a text that is not a whole base-10
// number counts as min) and its commit (clamped, then snapped down to the
// step grid counted from min).
int64_t mod_integer_start(const VelmorLauncherCModOption* option);
int64_t mod_integer_commit(const VelmorLauncherCModOption* option, int64_t typed);
// The choice combo's preview text for the current value.
std::string mod_choice_preview(const char* value, const std::vector<VelmorLauncherCModChoice>& choices);

// ---- Files a feature needs ------------------------------------------------------------
ImVec4 mod_resource_status_color(const VelmorLauncherCModResource* resource, const LauncherTheme* theme);
const char* mod_resource_button_label(const VelmorLauncherCModResource* resource);
bool mod_resource_is_folder(const VelmorLauncherCModResource* resource);
// Opens the file or folder picker for one resource and stores the choice
// with feature_resource_set_path; done (may be empty) runs after the answer.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const VelmorLauncherCModResource* resource, std::function<void()> done);
// After a feature was turned on: one request per required resource that
// is not satisfied, from resource index `from` on, one after another.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int from);
// A folder path as a "file://" address with every byte but the unreserved
// ones and "/" percent-encoded; false with a reason in error.
bool launcher_directory_url(const char* path, char* out, size_t out_size, char* error, size_t error_size);
