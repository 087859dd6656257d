// The Mods screens (see launcher_mods.h): the packages page, the features
// page with its detail pane, the option editors and Quick Mods. Nothing is
// kept between frames but the model's search text and selections, the
// status line (g_mod_status) and the editors' process-wide typing state:
// the lists are read through the provider and rebuilt every frame.
#include "launcher/launcher_mods.h"

#include "launcher/launcher_bios.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"
#include "runtime/platform/sdl3_layer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace {

// Draws the two Mods pages and the Quick Mods card and carries out the provider calls behind their
// controls. Within a frame the path runs one way: entries are copied out of the provider, filtered
// by the model's search text, the selection is moved onto a listed entry, and the detail pane
// drawn last reads that selection. An edit goes straight to the provider, and what the player sees
// next is read back from it, so a refused change falls back by itself. Answers from the file
// pickers arrive through callbacks that hold their own copies of the ids and look the provider up
// again. Messages for the player meet in g_mod_status, which both pages show above or beside their
// lists.
const char* tr(const char* s) { return launcher_i18n_text(s); }

const LauncherThemeColor& c_accent(const LauncherTheme* t) { return th_accent(*t); }
const LauncherThemeColor& c_muted(const LauncherTheme* t) { return th_text_dim(*t); }
const LauncherThemeColor& c_warning(const LauncherTheme* t) { return th_bad(*t); }
const LauncherThemeColor& c_heading(const LauncherTheme* t) { return th_link(*t); }

// The text goes through TextUnformatted, so percent signs in a mod's own name or message are shown
// as they are and never read as a format. The same holds for wrapped_in and wrapped.
void text_in(const LauncherThemeColor& c, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
    kit_record_last(s);
}

// Wrap position 0 means the right edge of the window's content, so the text follows the width of
// the pane it is drawn in.
void wrapped_in(const LauncherThemeColor& c, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(s);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    kit_record_last(s);
}

void wrapped(const char* s) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(s);
    ImGui::PopTextWrapPos();
    kit_record_last(s);
}

void heading(const LauncherTheme* t, const char* s) { text_in(c_heading(t), tr(s)); }

// A state other than 1 or 2 gives null, and callers use that as the test for whether to show a
// badge, a note or a search word at all.
const char* stability_word(int state) { return state == 1 ? "EXPERIMENTAL" : state == 2 ? "DEVELOPER" : nullptr; }
// Anything but 1 gets the developer text, so ask stability_word first: for a state without a word
// this would still return a note.
const char* stability_note(int state) {
    return state == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                        "something looks wrong."
                      : "A work-in-progress instrument rather than a player feature. Released builds do not include "
                        "it -- you are seeing it because this is a local build.";
}

// The BIOS check follows mod changes: a mod can change which BIOS works.
void refresh_bios(LauncherModel* m) {
    // Runs only when the game uses a BIOS and the model has bios_status or bios_verify set;
    // otherwise a mod change costs no check.
    if (m->uses_bios && (m->bios_status || m->bios_verify)) launcher_model_refresh_bios_status(m);
}

const VelmorLauncherCModProvider* provider(const LauncherModel* m) { return m ? m->mod_provider : nullptr; }

// The features page needs this whole set of slots and draws nothing without it. The packages page
// asks the same question to decide whether to show the package's own switch and options, so the
// two pages do not offer both ways of configuring at once.
bool feature_mode(const VelmorLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// The format is looked up in the translations first and must hold exactly one %s, in its
// translated form too. The argument is inserted untranslated, so callers translate it themselves
// where needed, and a message longer than g_mod_status is cut.
void set_status(const char* fmt, const char* arg) {
    std::snprintf(g_mod_status, sizeof g_mod_status, tr(fmt), arg);
}

const char* package_extension(const VelmorLauncherCModProvider* p) {
    return p->package_extension && *p->package_extension ? p->package_extension : ".psxmod";
}

// The install button of both pages.
void draw_install_button(LauncherModel* m) {
    const VelmorLauncherCModProvider* p = provider(m);
    char label[96];
    std::snprintf(label, sizeof label, "%s %s", tr("Install"), package_extension(p));
    const bool go = ImGui::Button(label);
    kit_record_last("Install");
    // The button is drawn even without an install slot; a click then does nothing.
    if (!go || !p->install) return;
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", package_extension(p));
    const char* description = p->package_filter_label && *p->package_filter_label ? p->package_filter_label
                                                                                   : "Tolvane mod package (.psxmod)";
    // The callback keeps only the model pointer and fetches the provider anew, because the answer
    // belongs to a later moment than the click. A null path means nothing was chosen and leaves
    // the status line as it was.
    ui_pick_file(m, tr("Install Mod Package"), {pattern}, description, [m](const char* path) {
        const VelmorLauncherCModProvider* q = provider(m);
        if (!path || !q || !q->install) return;
        if (q->install(q->user, path)) {
            set_status("%s", tr("Package installed. Changes apply when you press PLAY."));
            return;
        }
        const char* why = q->error ? q->error(q->user) : nullptr;
        // The provider's reason is passed as the argument and not as the format, so a percent sign
        // in a file name inside it is harmless. A null or empty reason falls back to the general
        // message.
        set_status("%s", why && *why ? why : tr("The mod operation failed."));
    });
}

// A link that opens its web address in the browser; anything that is not
// an http or https address is shown as plain text and never opened.
void draw_link(const char* label, const char* url, const LauncherTheme* t) {
    if (!mod_link_openable(url)) {
        text_in(c_muted(t), label);
        return;
    }
    text_in(th_link(*t), label);
    // The hover and click questions refer to the last item drawn, so they must directly follow the
    // label's text_in. The underline runs along the bottom edge of that text and appears only
    // while the pointer is on it.
    if (ImGui::IsItemHovered()) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, th_col32(th_link(*t)));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) sdl3::OpenURL(url);
}

// An empty address drops the whole line, label included. With an address but no label the link
// reads "Project page".
void draw_source(const char* label, const char* url, const LauncherTheme* t) {
    if (!url[0]) return;
    text_in(c_muted(t), tr("Source: "));
    ImGui::SameLine(0, 0);
    draw_link(label[0] ? label : tr("Project page"), url, t);
}

// The record is zeroed first, so text fields the provider leaves alone read as empty and numbers
// as 0. A false answer means the record must not be used. The pointer p and its feature_get slot
// are the caller's to check.
bool read_feature(const VelmorLauncherCModProvider* p, int index, VelmorLauncherCModFeature* f) {
    std::memset(f, 0, sizeof *f);
    return p->feature_get(p->user, index, f) != 0;
}

// Works as read_feature does, for packages: zeroed first, false when the provider has none at this
// index, with package_get checked by the caller beforehand.
bool read_package(const VelmorLauncherCModProvider* p, int index, VelmorLauncherCModPackage* pkg) {
    std::memset(pkg, 0, sizeof *pkg);
    return p->package_get(p->user, index, pkg) != 0;
}

// Folds only the 26 ASCII capitals and does not depend on the locale. Bytes of multi-byte UTF-8
// characters lie outside that range and pass through unchanged, so an accented capital matches
// only itself.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A tooltip wrapped at 420 for the item just drawn.
void wrapped_tooltip(const char* text, bool allow_disabled = false) {
    // ImGui reports a disabled item as not hovered unless the flag asks for it. With
    // allow_disabled the description of a greyed-out option can still be read.
    if (!text[0] || !ImGui::IsItemHovered(allow_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// An option's label in the 250 before its field at 260, wrapped there when
// longer (a label of the mod's own may explain its values at length), the
// field beside its first line.
void option_label(const char* label) {
    ImGui::BeginGroup();
    // Wrap positions are x values in the window, so the cursor's x is added to turn 250 into a
    // width: a label starting at x 8 wraps at 258.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 250);
    ImGui::TextUnformatted(label);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    kit_record_last((std::string("label:") + label).c_str());
    ImGui::SameLine(260);
}

// The choice combo of a switch-or-choice editor; true when a choice was
// picked (its value then in value).
bool draw_choice_combo(const char* label, char* value, const std::vector<VelmorLauncherCModChoice>& choices) {
    // The buffer behind value must hold 128 bytes. It is read as the current choice and
    // overwritten only by a pick, so on a false answer it still has the old text.
    option_label(label);
    ImGui::SetNextItemWidth(230);
    const std::string preview = mod_choice_preview(value, choices);
    bool changed = false;
    if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (size_t i = 0; i < choices.size(); ++i) {
            const VelmorLauncherCModChoice& c = choices[i];
            const bool on = std::strcmp(c.value, value) == 0;
            // The position serves as the id, so two choices with the same label remain separate
            // items.
            ImGui::PushID(int(i));
            if (kit_selectable(c.label, on)) {
                std::snprintf(value, 128, "%s", c.value);
                changed = true;
            }
            if (on) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    kit_record_last("##choice");
    return changed;
}

// Text other than "true" shows as off and stays as stored until the player clicks. A stored "1",
// for example, is drawn unticked, and the first click writes "true".
bool draw_switch(const char* label, char* value) {
    bool on = mod_switch_on(value);
    if (!kit_checkbox(label, &on)) return false;
    std::snprintf(value, 128, "%s", on ? "true" : "false");
    return true;
}

}  // namespace

// ---- Rules ---------------------------------------------------------------------------

bool mod_text_contains(const char* search, const std::string& haystack) {
    // The search is one piece of text, spaces included, and is not split into words: "red car"
    // finds "Red Cars" but not "car, red".
    if (!search || !*search) return true;
    return lower(haystack).find(lower(search)) != std::string::npos;
}

bool mod_text_matches(const char* search, const VelmorLauncherCModPackage* pkg) {
    if (!search || !*search) return true;
    // The fields are joined with single spaces, so a search can run from the end of one into the
    // start of the next.
    return mod_text_contains(search, std::string(pkg->name) + " " + pkg->id + " " + pkg->author + " " + pkg->description);
}

bool mod_feature_matches(const char* search, const VelmorLauncherCModFeature* f) {
    if (!search || !*search) return true;
    std::string hay = std::string(f->name) + " " + f->id + " " + f->group + " " + f->author + " " + f->description +
                      " " + f->package_name + " " + f->package_id + " " + f->note;
    // The English word is added whatever language is shown, so "exper" finds the features with
    // state 1. A feature without a stability word adds nothing.
    if (const char* word = stability_word(f->state)) hay += std::string(" ") + word;
    return mod_text_contains(search, hay);
}

// Comparing the group first puts the features of one group next to each other, and
// draw_feature_rows relies on that to draw one header per group. The comparison is by bytes: an
// empty group comes before named ones, and "Zoom" comes before "alpha" because capitals have lower
// codes.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const VelmorLauncherCModFeature& x = a.feature;
    const VelmorLauncherCModFeature& y = b.feature;
    if (int c = std::strcmp(x.group, y.group)) return c < 0;
    if (int c = std::strcmp(x.name, y.name)) return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
    return std::strcmp(x.id, y.id) < 0;
}

bool mod_link_openable(const char* url) {
    if (!url) return false;
    const std::string u = lower(url);
    return (u.rfind("https://", 0) == 0 && u.size() > 8) || (u.rfind("http://", 0) == 0 && u.size() > 7);
}

// Joining the text of all pieces gives the author line back unchanged. For "Foo and Bar" with
// links labelled "Bar" and "Foo", the first round finds Foo at 0 and Bar at 8 and takes Foo; the
// second starts at 3, emits " and " as plain text and then the link Bar. The order of the links
// does not matter here, only where their labels occur.
std::vector<ModAuthorPiece> mod_author_pieces(const char* text, const VelmorLauncherCModAuthorLink* links, int count) {
    std::vector<ModAuthorPiece> out;
    if (!text || !*text) return out;
    const std::string s = text;
    if (count < 1 || !links) {
        out.push_back({s, ""});
        return out;
    }
    size_t pos = 0;
    while (pos < s.size()) {
        size_t best = std::string::npos;
        int which = -1;
        // At most the first eight links are searched, whatever count says.
        for (int i = 0; i < count && i < 8; ++i) {
            // A link needs both label and address. The label check also keeps the loop moving: an
            // empty label would be found at pos itself with length 0, and pos would never advance.
            if (!links[i].label[0] || !links[i].url[0]) continue;
            const size_t at = s.find(links[i].label, pos);
            // The comparison is strict, so of two labels found at the same place the earlier link
            // wins. With "Foo" listed before "Foo Bar", the text "Foo Bar" becomes the link Foo
            // followed by plain " Bar".
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = i;
            }
        }
        // No label occurs in what is left, so the rest becomes one plain piece.
        if (which < 0) {
            out.push_back({s.substr(pos), ""});
            break;
        }
        if (best > pos) out.push_back({s.substr(pos, best - pos), ""});
        out.push_back({links[which].label, links[which].url});
        pos = best + std::strlen(links[which].label);
    }
    return out;
}

void draw_linkified_mod_author(const char* text, const VelmorLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* t) {
    if (!text || !*text) return;
    text_in(c_muted(t), tr("by: "));
    for (const ModAuthorPiece& piece : mod_author_pieces(text, links, count)) {
        ImGui::SameLine(0, 0);
        if (piece.url.empty()) text_in(c_muted(t), piece.text.c_str());
        else draw_link(piece.text.c_str(), piece.url.c_str(), t);
    }
}

bool mod_switch_on(const char* value) { return value && std::strcmp(value, "true") == 0; }

// The text counts only if from_chars consumes all of it: "12" gives 12, while "12x", " 12", "+12",
// an empty text or a number beyond 64 bits gives min. The result is clamped but not snapped to the
// step, so a stored 7 with range 0 to 10 and step 4 is shown as 7 until an edit is committed.
int64_t mod_integer_start(const VelmorLauncherCModOption* o) {
    int64_t v = o->min;
    const char* s = o->value;
    int64_t parsed = 0;
    const char* end = s + std::strlen(s);
    const std::from_chars_result r = std::from_chars(s, end, parsed, 10);
    if (*s && r.ec == std::errc() && r.ptr == end) v = parsed;
    // std::clamp is undefined when its upper bound is below the lower one. Taking the larger of
    // min and max avoids that; a reversed range leaves min as the sole value.
    return std::clamp<int64_t>(v, o->min, std::max(o->min, o->max));
}

// With min 10, max 100 and step 25 the grid is 10, 35, 60, 85. A typed 99 is 89 above min, 89 % 25
// is 14, and 99 - 14 gives 85. A typed 500 is first clamped to 100 and also ends at 85, so max can
// be reached only if it lies on the grid.
int64_t mod_integer_commit(const VelmorLauncherCModOption* o, int64_t typed) {
    const int64_t hi = std::max(o->min, o->max);
    int64_t v = std::clamp<int64_t>(typed, o->min, hi);
    // A step of 0 or less counts as 1, which also keeps the remainder below from dividing by zero.
    const int64_t step = o->step > 0 ? o->step : 1;
    // Counted in unsigned arithmetic: max - min can pass the signed range.
    const uint64_t from_min = uint64_t(v) - uint64_t(o->min);
    // The subtraction cannot fall below min, since the remainder is never larger than the distance
    // from min.
    return int64_t(uint64_t(v) - from_min % uint64_t(step));
}

// The first choice with exactly this value decides. If its label is empty the value is shown, and
// a value that matches no choice is shown raw, so a stale setting stays visible to the player.
std::string mod_choice_preview(const char* value, const std::vector<VelmorLauncherCModChoice>& choices) {
    for (const VelmorLauncherCModChoice& c : choices)
        if (std::strcmp(c.value, value) == 0) return c.label[0] ? c.label : c.value;
    return value;
}

// Exactly these two words mean a folder; any other kind is treated as a file by the picker and the
// button labels.
bool mod_resource_is_folder(const VelmorLauncherCModResource* r) {
    return std::strcmp(r->kind, "directory") == 0 || std::strcmp(r->kind, "folder") == 0;
}

// The order of the tests matters. A satisfied resource is decided first, then the two "nothing
// installed" texts are muted even for a required resource. What remains is a warning if the
// resource is required or has a path that did not satisfy it, and muted if it is optional and
// unset.
ImVec4 mod_resource_status_color(const VelmorLauncherCModResource* r, const LauncherTheme* t) {
    const bool texture_pack = std::strcmp(r->validator, "HD texture pack") == 0;
    if (r->satisfied) return texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : th_col(c_accent(t));
    // These compare the provider's status text as delivered, so a provider that rewords or
    // translates it falls through to the rule below.
    if (!std::strcmp(r->status, "Not installed") || !std::strcmp(r->status, "No texture pack installed"))
        return th_col(c_muted(t));
    return th_col(r->required || r->path[0] ? c_warning(t) : c_muted(t));
}

const char* mod_resource_button_label(const VelmorLauncherCModResource* r) {
    if (!std::strcmp(r->validator, "HD texture pack")) return "Select Texture Pack Folder";
    const bool folder = mod_resource_is_folder(r);
    if (r->path[0]) return folder ? "Change folder" : "Change file";
    return folder ? "Select folder" : "Select file";
}

// On failure out is made an empty string, so a caller that ignores the answer does not read a
// stale address. Both error and out may be null: a null out is itself a failure, and a null error
// just loses the reason.
bool launcher_directory_url(const char* path, char* out, size_t out_size, char* error, size_t error_size) {
    auto fail = [&](const char* why) {
        if (error && error_size) std::snprintf(error, error_size, "%s", why);
        if (out && out_size) out[0] = '\0';
        return false;
    };
    if (!out || !out_size) return fail("No room for the folder address.");
    if (!path || !*path) return fail("No folder was chosen.");
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return fail("The folder path cannot be made absolute.");
    std::string p = absolute.generic_string();
    for (char& c : p)
        if (c == '\\') c = '/';
    // "C:/x" becomes "/C:/x": the address needs an empty host and a path.
    if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
    const std::string url = sdl3::FileUrlFromPath(p);
    // The extra 1 is the closing zero byte: a buffer of 4096 takes an address of up to 4095 bytes.
    // A longer one is refused whole, because a cut address would name a different folder.
    if (url.size() + 1 > out_size) return fail("The folder path is too long.");
    std::memcpy(out, url.c_str(), url.size() + 1);
    return true;
}

// ---- Actions ---------------------------------------------------------------------------

void change_mod_feature(LauncherModel* m, const VelmorLauncherCModFeature* f, bool enable) {
    const VelmorLauncherCModProvider* p = provider(m);
    // The tests run left to right and the provider call comes last, so feature_enable is reached
    // only when the model allows mods and the feature is listed. Any refusal along the way ends in
    // the same error note.
    if (!p || !p->feature_enable || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(p, f) ||
        !p->feature_enable(p->user, f->package_id, f->id, enable ? 1 : 0)) {
        mod_note_error(p);
    } else if (enable) {
        // Asked only after a successful switch-on, starting from resource 0. The feature stays on
        // even if the player cancels each request.
        prompt_missing_mod_resources(m, f->package_id, f->id, 0);
    }
    refresh_bios(m);
}

// Every feature is read before the first one is changed, so a failed read stops the action with
// nothing switched. The switching then works from these copies and does not depend on provider
// indices while the catalogue changes.
void mod_disable_all(LauncherModel* m) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int count = p->feature_count(p->user);
    std::vector<VelmorLauncherCModFeature> all(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        if (!read_feature(p, i, &all[size_t(i)])) {
            mod_note_error(p);
            return;
        }
    std::vector<const VelmorLauncherCModFeature*> done;
    for (const VelmorLauncherCModFeature& f : all) {
        if (launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->user, f.package_id, f.id, 0)) {
            done.push_back(&f);
            continue;
        }
        // The reason is copied before the rollback, because the enable calls that follow may
        // replace the provider's error text.
        const std::string why = p->error ? p->error(p->user) : "";
        // Switched back on in reverse order: if A and B went off and C fails, B is restored first
        // and then A. The answers to these calls are not checked.
        for (auto it = done.rbegin(); it != done.rend(); ++it) p->feature_enable(p->user, (*it)->package_id, (*it)->id, 1);
        if (why.empty()) mod_note_error(p);
        else std::snprintf(g_mod_status, sizeof g_mod_status, "%s", why.c_str());
        return;
    }
    refresh_bios(m);
    set_status("%s", tr("All mod features disabled. Changes apply on PLAY."));
}

void mod_remove_package(LauncherModel* m, const char* id, const char* version) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->remove) return;
    if (p->remove(p->user, id, version)) {
        // The selection moves back one place so that it stays in range when the last entry goes:
        // with three packages and index 2 selected, 1 is left selected. Index 0 stays 0, and the
        // packages page moves a selection that is not listed.
        if (m->selected_package > 0) --m->selected_package;
    } else {
        mod_note_error(p);
    }
}

void mod_build_feature_list(LauncherModel* m, ModFeatureList* out) {
    out->items.clear();
    out->rows.clear();
    out->listed = 0;
    out->first_listed = -1;
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->feature_count || !p->feature_get) return;
    const int count = p->feature_count(p->user);
    if (count < 1) {
        m->selected_feature = 0;
        return;
    }
    // Only the upper end is clamped here. A negative index matches no i in the loop, so it counts
    // as not listed and is replaced at the end.
    if (m->selected_feature >= count) m->selected_feature = count - 1;
    out->items.reserve(size_t(count));  // one block: the rows point into it
    bool selection_listed = false;
    ModFeatureListItem item;
    for (int i = 0; i < count; ++i) {
        if (!read_feature(p, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature)) continue;
        ++out->listed;
        // Noted before the search filter, so typing a search that hides the selected feature does
        // not change the selection; its detail stays open beside the filtered list.
        if (i == m->selected_feature) selection_listed = true;
        if (out->first_listed < 0) out->first_listed = i;
        if (!mod_feature_matches(m->mod_search, &item.feature)) continue;
        item.index = i;
        out->items.push_back(item);
    }
    for (const ModFeatureListItem& kept : out->items) out->rows.push_back(&kept);
    std::stable_sort(out->rows.begin(), out->rows.end(),
                     [](const ModFeatureListItem* a, const ModFeatureListItem* b) { return mod_feature_less(*a, *b); });
    if (!selection_listed) {
        // A lost selection goes to the top row as the player sees it. If the search leaves no
        // rows, it goes to the first listed feature in provider order, and with nothing listed it
        // stays as it is.
        if (!out->rows.empty()) m->selected_feature = out->rows.front()->index;
        else if (out->first_listed >= 0) m->selected_feature = out->first_listed;
    }
}

// The search text plays no part here. The rows are copies and carry the provider index, so they
// stay usable while a click on one of them changes the provider.
std::vector<ModFeatureListItem> mod_quick_rows(const VelmorLauncherCModProvider* p) {
    std::vector<ModFeatureListItem> rows;
    if (!p || !p->feature_count || !p->feature_get) return rows;
    const int count = p->feature_count(p->user);
    ModFeatureListItem item;
    for (int i = 0; i < count; ++i) {
        if (!read_feature(p, i, &item.feature) || !item.feature.quick_visible ||
            !launcher_mod_feature_listed(p, &item.feature))
            continue;
        item.index = i;
        rows.push_back(item);
    }
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    return rows;
}

// ---- Resources -------------------------------------------------------------------------

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const VelmorLauncherCModResource* r, std::function<void()> done) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->feature_resource_set_path) {
        // done runs even when nothing can be picked, so a chain of requests waiting for it is not
        // left hanging.
        if (done) done();
        return;
    }
    char title[192];
    std::snprintf(title, sizeof title, tr("Select %s"), r->label[0] ? r->label : r->id);
    // Copied because the answer may come after the caller's records are gone: in
    // prompt_missing_mod_resources the resource is a local that ends with the call.
    const std::string package = package_id, feature = feature_id, resource = r->id, label = r->label[0] ? r->label : r->id;
    auto answer = [m, package, feature, resource, label, done](const char* path) {
        const VelmorLauncherCModProvider* q = provider(m);
        // A null or empty path counts as cancelled. Nothing is stored and the status line stays,
        // but done still runs.
        if (path && *path && q && q->feature_resource_set_path) {
            if (q->feature_resource_set_path(q->user, package.c_str(), feature.c_str(), resource.c_str(), path))
                set_status("%s selected. Changes apply on PLAY.", label.c_str());
            else
                mod_note_error(q);
        }
        if (done) done();
    };
    if (mod_resource_is_folder(r)) ui_pick_folder(m, title, answer);
    else ui_pick_file(m, title, {}, "", answer);
}

// Each call asks for at most one file and returns; the answer starts the next call one index
// further on. With resources 0 satisfied and 1 and 2 missing, it asks for 1, continues from 2,
// asks for that, and the call from 3 finds nothing. Because the index only rises, a cancelled
// request is not repeated. Each call reads the resources again, so one that an earlier answer
// satisfied is skipped.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int from) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int count = p->feature_resource_count(p->user, package_id, feature_id);
    for (int i = std::max(0, from); i < count; ++i) {
        VelmorLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->user, package_id, feature_id, i, &r) || !r.required || r.satisfied) continue;
        // The next request follows this one's answer, whatever it was.
        const std::string package = package_id, feature = feature_id;
        pick_mod_feature_resource(m, package_id, feature_id, &r, [m, package, feature, i] {
            prompt_missing_mod_resources(m, package.c_str(), feature.c_str(), i + 1);
        });
        return;
    }
}

namespace {

// The caller must have checked that feature_resource_set_path is there, since the clear button
// calls it directly. The resource is a copy taken before drawing, so a new or cleared path shows
// from the next read on.
void draw_resource(LauncherModel* m, const LauncherTheme* t, const VelmorLauncherCModFeature* f,
                   const VelmorLauncherCModResource* r) {
    const VelmorLauncherCModProvider* p = provider(m);
    ImGui::PushID(r->id);
    const char* label = r->label[0] ? r->label : r->id;
    if (r->required) {
        ImGui::TextUnformatted(label);
        kit_record_last(label);
    } else {
        char line[256];
        std::snprintf(line, sizeof line, "%s %s", label, tr("(optional)"));
        ImGui::TextUnformatted(line);
        kit_record_last(line);
    }
    if (r->description[0]) wrapped(r->description);
    ImGui::PushStyleColor(ImGuiCol_Text, mod_resource_status_color(r, t));
    ImGui::PushTextWrapPos(0);
    const char* status = r->status[0] ? r->status : tr("Not selected");
    ImGui::TextUnformatted(status);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    kit_record_last(status);
    if (r->path[0]) {
        // The later of the two separators counts, since a path may mix them: "C:/mods\pack" is
        // shown as "pack". The tooltip has the full path.
        const char* slash = std::max(std::strrchr(r->path, '/'), std::strrchr(r->path, '\\'));
        text_in(c_muted(t), slash ? slash + 1 : r->path);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r->path);
    }
    if (kit_button(mod_resource_button_label(r))) pick_mod_feature_resource(m, f->package_id, f->id, r, nullptr);
    // Only an optional resource can be cleared, and clearing means storing an empty path. For a
    // required one the button above offers nothing but a different choice.
    if (!r->required && r->path[0]) {
        ImGui::SameLine();
        if (kit_button("Clear selection")) {
            if (p->feature_resource_set_path(p->user, f->package_id, f->id, r->id, ""))
                set_status("%s selection cleared. Changes apply on PLAY.", label);
            else
                mod_note_error(p);
        }
    }
    if (mod_resource_is_folder(r) && r->path[0]) {
        ImGui::SameLine();
        if (kit_button("Open folder")) {
            char url[4096], why[256] = {};
            // The address is built first because it tests the path and puts a reason into why. If
            // it fails, the opener is not called and that reason is what the status line shows.
            bool ok = launcher_directory_url(r->path, url, sizeof url, why, sizeof why);
            std::error_code ec;
            const std::string folder = std::filesystem::absolute(std::filesystem::path(r->path), ec).string();
            // The SDL layer's folder opener hands the same file address on.
            if (ok && !sdl3::OpenFolder(folder.c_str())) {
                const char* e = sdl3::GetError();
                std::snprintf(why, sizeof why, "%s", e && *e ? e : tr("The system folder opener failed."));
                ok = false;
            }
            if (ok) set_status("%s opened.", label);
            else set_status("Could not open folder: %s", why);
        }
    }
    ImGui::Spacing();
    ImGui::PopID();
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme* t, const ModFeatureList& list) {
    const VelmorLauncherCModProvider* p = provider(m);
    VelmorLauncherCModFeature f;
    // The feature is read again here and not taken from the list. The list pane was drawn earlier
    // in the same frame, so a row clicked or a box ticked there already shows in this pane.
    if (list.listed == 0 || !read_feature(p, m->selected_feature, &f) || !launcher_mod_feature_listed(p, &f)) {
        text_in(c_muted(t), tr("Install or select a feature to configure it."));
        return;
    }
    text_in(c_accent(t), f.name);
    if (m->quick_mods_enabled && p->feature_set_quick) {
        bool quick = f.quick_visible != 0;
        // The box starts each frame from the provider's value, so a refused change jumps back on
        // the next frame.
        if (kit_checkbox("Show in Quick Mods", &quick) && !p->feature_set_quick(p->user, f.package_id, f.id, quick ? 1 : 0))
            mod_note_error(p);
    }
    if (const char* word = stability_word(f.state)) {
        ImGui::SameLine();
        text_in(f.state == 1 ? c_warning(t) : c_accent(t), tr(word));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        text_in(c_muted(t), f.group);
    }
    char from[320];
    // The space before the version is printed only when there is a version, and a package without
    // a name is shown by its id.
    std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                  f.package_version[0] ? " " : "", f.package_version);
    text_in(c_muted(t), from);
    draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
    draw_source(f.source_label, f.source_url, t);
    if (stability_word(f.state)) {
        wrapped_in(f.state == 1 ? c_warning(t) : c_accent(t), tr(stability_note(f.state)));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        wrapped(f.description);
        ImGui::Spacing();
    }
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        heading(t, "3D camera controls");
        wrapped(tr(f.enabled ? "This mod adds live camera input. Review the current right-stick and keyboard bindings "
                               "before playing."
                             : "Enable this feature to expose its camera bindings on the Controller page."));
        // The test on enabled comes first, so the button is not drawn at all while the feature is
        // off.
        if (f.enabled && kit_button("Review Camera Bindings")) launcher_model_open_config(m, 0);
        ImGui::Spacing();
    }
    if (p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path) {
        const int n = p->feature_resource_count(p->user, f.package_id, f.id);
        if (n > 0) {
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
            heading(t, "Files");
            for (int i = 0; i < n; ++i) {
                VelmorLauncherCModResource r;
                std::memset(&r, 0, sizeof r);
                if (p->feature_resource_get(p->user, f.package_id, f.id, i, &r)) draw_resource(m, t, &f, &r);
            }
        }
    }
    if (f.note[0]) {
        ImGui::Spacing();
        wrapped_in(f.has_note ? c_warning(t) : c_muted(t), f.note);
    }
    if (p->diagnostic_count && p->diagnostic_get) {
        const int n = p->diagnostic_count(p->user, f.package_id, f.id);
        if (n > 0) {
            ImGui::Spacing();
            heading(t, "Validation");
            ImGui::Separator();
            for (int i = 0; i < n; ++i) {
                VelmorLauncherCModDiagnostic d;
                std::memset(&d, 0, sizeof d);
                if (!p->diagnostic_get(p->user, f.package_id, f.id, i, &d)) continue;
                ImGui::PushID(i);
                wrapped_in(d.severity == 2 ? c_warning(t) : c_muted(t), d.message);
                char line[512];
                if (d.resource[0]) {
                    std::snprintf(line, sizeof line, tr("Resource: %s"), d.resource);
                    text_in(c_muted(t), line);
                }
                if (d.feature_id[0]) {
                    std::snprintf(line, sizeof line, tr("Also involved: %s%s%s"), d.package_id,
                                  d.package_id[0] ? " / " : "", d.feature_id);
                    text_in(c_muted(t), line);
                }
                ImGui::PopID();
            }
        }
    }
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string section;
        for (uint32_t i = 0; i < uint32_t(f.option_count); ++i) {
            VelmorLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (!p->feature_option_get(p->user, f.package_id, f.id, int(i), &o)) continue;
            // A heading is drawn when the section differs from that of the option drawn before.
            // The options are not sorted here, so sections coming as A, B, A would show the
            // heading A twice.
            if (section != o.section) {
                section = o.section;
                ImGui::Spacing();
                heading(t, o.section[0] ? o.section : "Configuration");
                ImGui::Separator();
            }
            draw_mod_feature_option(m, &f, &o);
        }
    }
}

// Walks the sorted rows in runs: i is the first row of a group and end the first row after it. For
// groups Audio, Audio, Video the runs are rows 0 to 1 and row 2, each under its own header.
void draw_feature_rows(LauncherModel* m, const LauncherTheme* t, const ModFeatureList& list) {
    const bool searching = m->mod_search[0] != '\0';
    size_t i = 0;
    while (i < list.rows.size()) {
        const char* group = list.rows[i]->feature.group;
        size_t end = i;
        while (end < list.rows.size() && !std::strcmp(list.rows[end]->feature.group, group)) ++end;
        ImGui::PushID(group[0] ? group : "##general");
        // Forced open on each frame of a search, so that a match cannot stay hidden under a header
        // the player has folded.
        if (searching) ImGui::SetNextItemOpen(true);
        const char* title = group[0] ? group : tr("General");
        const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
        kit_record_last(title);
        if (open) {
            for (size_t r = i; r < end; ++r) {
                const ModFeatureListItem& row = *list.rows[r];
                const VelmorLauncherCModFeature& f = row.feature;
                // Package id and feature id are both pushed, because two packages may use the same
                // feature id and their boxes would otherwise share one widget id.
                ImGui::PushID(f.package_id);
                ImGui::PushID(f.id);
                bool on = f.enabled != 0;
                // The rows are copies made before drawing, so a change to the provider in the
                // middle of the loop does not disturb it. The row shows its new state when the
                // list is next built.
                if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, &f, on);
                char record[256];
                std::snprintf(record, sizeof record, "enabled:%s/%s", f.package_id, f.id);
                kit_record_last(record);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s %s\n%s%s%s", tr(f.enabled ? "Disable" : "Enable"), f.name, f.description,
                                      f.note[0] ? "\n" : "", f.note);
                ImGui::SameLine();
                if (f.has_note) {
                    text_in(c_warning(t), "!");
                    if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
                    ImGui::SameLine();
                }
                if (const char* word = stability_word(f.state)) {
                    text_in(f.state == 1 ? c_warning(t) : c_accent(t), f.state == 1 ? "EXP" : "DEV");
                    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", tr(word), tr(stability_note(f.state)));
                    ImGui::SameLine();
                }
                char text[320];
                std::snprintf(text, sizeof text, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                              f.package_version[0] ? "  " : "", f.package_version);
                if (ImGui::Selectable(text, row.index == m->selected_feature, 0, ImVec2(0, 44)))
                    m->selected_feature = row.index;
                std::snprintf(record, sizeof record, "row:%s/%s", f.package_id, f.id);
                kit_record_last(record);
                ImGui::PopID();
                ImGui::PopID();
            }
        }
        ImGui::PopID();
        i = end;
    }
    // Listed features that the search has hidden get a different message from an empty catalogue.
    if (list.rows.empty())
        text_in(c_muted(t), tr(list.listed > 0 ? "No matching features." : "No mod features installed."));
}

}  // namespace

// ---- Option editors --------------------------------------------------------------------

namespace {
// Holds the number of one integer field between frames, along with the stored text it belongs to,
// so that a change of the stored value can be noticed.
struct IntegerTyping {
    int64_t number;
    std::string from;  // the value text the number was started from
};
// Process-wide, by widget id: what is being typed survives the frames in
// which the stored value is drawn again.
std::map<ImGuiID, IntegerTyping>& integer_table() {
    // Allocated once and never deleted, so the table lives until the process ends. Entries are not
    // removed either: one stays for each widget id that was ever drawn.
    static auto* table = new std::map<ImGuiID, IntegerTyping>();
    return *table;
}
// One buffer serves all text options. A field that is not being edited has it refilled from its
// stored value just before it is drawn.
char s_text_buffer[128];
// The widget id of the text field being edited, or 0 for none.
ImGuiID s_text_editing = 0;
}  // namespace

bool draw_mod_integer_option(const VelmorLauncherCModOption* o, char* value_out) {
    option_label(o->label);
    const ImGuiID id = ImGui::GetID("##integer");
    IntegerTyping& typing = integer_table()[id];
    // While the stored text stays the same, the number keeps what the player has typed. Once the
    // stored text changes, through a commit here or in any other way, the number starts again from
    // it.
    if (typing.from != o->value) {
        typing.from = o->value;
        typing.number = mod_integer_start(o);
    }
    const int64_t step = o->step > 0 ? o->step : 1;
    // The field and its -/+ buttons side by side: ImGui's own step buttons
    // mark the wrong item as edited while a number is typed.
    const float button = ImGui::GetFrameHeight();
    const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
    // Field, gaps and both buttons together take 230, the width of the other editors. With a
    // button of 20 and a gap of 4 the field gets 230 - 48 = 182.
    ImGui::SetNextItemWidth(std::max(1.0f, 230 - 2 * (button + gap)));
    bool edited = ImGui::InputScalar("##integer", ImGuiDataType_S64, &typing.number, nullptr, nullptr, "%" PRId64);
    kit_record_last("##integer");
    // Both questions refer to the last item, so they must be asked before the buttons are drawn;
    // afterwards they would answer for a button.
    const bool leave_after_edit = ImGui::IsItemDeactivatedAfterEdit();
    const bool typing_now = ImGui::IsItemActive();
    ImGui::SameLine(0, gap);
    if (ImGui::Button("-", ImVec2(button, button))) {
        // Stops at the lowest 64-bit number, as signed overflow would be undefined. The comparison
        // adds step to INT64_MIN, which cannot overflow because step is at least 1; the plus
        // button mirrors this at the top end.
        typing.number = typing.number < INT64_MIN + step ? INT64_MIN : typing.number - step;
        edited = true;
    }
    kit_record_last("##integer-");
    ImGui::SameLine(0, gap);
    if (ImGui::Button("+", ImVec2(button, button))) {
        typing.number = typing.number > INT64_MAX - step ? INT64_MAX : typing.number + step;
        edited = true;
    }
    kit_record_last("##integer+");
    // A typed number is committed when the field is left, a button press at once. Committing on
    // each key would spoil the typing: with min 10, the first digit of "50" would be clamped from
    // 5 to 10 before the 0 arrived.
    if (!leave_after_edit && !(edited && !typing_now)) return false;
    typing.number = mod_integer_commit(o, typing.number);
    std::snprintf(value_out, 128, "%lld", static_cast<long long>(typing.number));
    return true;
}

bool draw_mod_text_option(const VelmorLauncherCModOption* o, char* value_out) {
    option_label(o->label);
    ImGui::SetNextItemWidth(230);
    const ImGuiID id = ImGui::GetID("##text");
    // Skipped for the field being edited, since refilling the buffer from the stored value would
    // work against the typing.
    if (s_text_editing != id) std::snprintf(s_text_buffer, sizeof s_text_buffer, "%s", o->value);
    ImGui::InputText("##text", s_text_buffer, sizeof s_text_buffer);
    kit_record_last("##text");
    if (ImGui::IsItemActivated()) s_text_editing = id;
    bool changed = false;
    // The text is handed on only when the player leaves the field after changing it, so the
    // provider is not called for each key. At most 127 bytes fit.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(value_out, 128, "%s", s_text_buffer);
        changed = true;
    }
    if (ImGui::IsItemDeactivated()) s_text_editing = 0;
    return changed;
}

void draw_mod_feature_option(LauncherModel* m, const VelmorLauncherCModFeature* f, const VelmorLauncherCModOption* o) {
    const VelmorLauncherCModProvider* p = provider(m);
    // The editors use fixed names such as "##integer" and "##text". The option id on the stack is
    // what tells them apart, and the typing state is keyed by the resulting id.
    ImGui::PushID(o->id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o->value);
    const bool disabled = o->disabled != 0;
    if (disabled) ImGui::BeginDisabled();
    // The group makes label and field one item, so the tooltip after it answers to the pointer
    // over either of them.
    ImGui::BeginGroup();
    bool changed = false;
    // Kind 0 is a switch, 1 a choice and 3 a text; every other kind gets the integer editor.
    if (o->kind == 0) {
        changed = draw_switch(o->label, value);
    } else if (o->kind == 1) {
        std::vector<VelmorLauncherCModChoice> choices;
        // Without a choice slot the list stays empty, and the combo then shows the raw stored
        // value and offers nothing.
        for (int i = 0; p && p->feature_choice_get && i < o->choice_count; ++i) {
            VelmorLauncherCModChoice c;
            std::memset(&c, 0, sizeof c);
            if (p->feature_choice_get(p->user, f->package_id, f->id, o->id, i, &c)) choices.push_back(c);
        }
        changed = draw_choice_combo(o->label, value, choices);
    } else if (o->kind == 3) {
        changed = draw_mod_text_option(o, value);
    } else {
        changed = draw_mod_integer_option(o, value);
    }
    ImGui::EndGroup();
    if (disabled) ImGui::EndDisabled();
    wrapped_tooltip(o->description, true);
    if (!disabled && changed && p && p->feature_set_option) {
        if (!p->feature_set_option(p->user, f->package_id, f->id, o->id, value)) mod_note_error(p);
        // Done after a refused change too; the check reads the state as it is and does not depend
        // on the answer.
        refresh_bios(m);
    }
    ImGui::PopID();
}

// ---- Pages -----------------------------------------------------------------------------

void draw_mod_features(LauncherModel* m, const LauncherTheme* t) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!feature_mode(p)) return;
    draw_install_button(m);
    ImGui::SameLine();
    // Handled before the list is built further down, so the rows of this frame already show the
    // features as off. The search field gains in the same way: a letter typed now filters this
    // frame's list.
    if (kit_button("Disable all")) mod_disable_all(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    kit_record_last("##mod_search");
    if (g_mod_status[0]) wrapped_in(c_warning(t), g_mod_status);
    ImGui::Spacing();

    ModFeatureList list;
    mod_build_feature_list(m, &list);
    if (imgui_begin_child("##mod_feature_list", ImVec2(330, 0), kImChildBorders)) draw_feature_rows(m, t, list);
    // EndChild is called whatever the begin call answered, as ImGui requires for child windows.
    // Moving it inside the if would unbalance the window stack when the pane is clipped.
    ImGui::EndChild();
    ImGui::SameLine();
    if (imgui_begin_child("##mod_feature_detail", ImVec2(0, 0), kImChildBorders)) draw_feature_detail(m, t, list);
    ImGui::EndChild();
}

namespace {

void draw_package_options(LauncherModel* m, const LauncherTheme* t, const VelmorLauncherCModPackage* pkg) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p->option_get) return;
    std::string section;
    for (uint32_t i = 0; i < uint32_t(pkg->option_count); ++i) {
        VelmorLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!p->option_get(p->user, pkg->id, int(i), &o)) continue;
        // The page's search also filters the options, over label, package id, author, description
        // and section. This comes before the heading test, so a section whose options are all
        // filtered out leaves no empty heading.
        if (m->mod_search[0]) {
            char rest[640];
            std::snprintf(rest, sizeof rest, "%s %s", o.description, o.section);
            if (!mod_text_contains(m->mod_search, std::string(o.label) + " " + pkg->id + " " + pkg->author + " " + rest))
                continue;
        }
        if (section != o.section) {
            section = o.section;
            ImGui::Spacing();
            heading(t, o.section[0] ? o.section : "General");
            ImGui::Separator();
        }
        ImGui::PushID(o.id);
        char value[128];
        std::snprintf(value, sizeof value, "%s", o.value);
        ImGui::BeginGroup();
        bool changed = false;
        if (o.kind == 0) {
            changed = draw_switch(o.label, value);
        } else if (o.kind == 1) {
            std::vector<VelmorLauncherCModChoice> choices;
            for (int c = 0; p->choice_get && c < o.choice_count; ++c) {
                VelmorLauncherCModChoice ch;
                std::memset(&ch, 0, sizeof ch);
                if (p->choice_get(p->user, pkg->id, o.id, c, &ch)) choices.push_back(ch);
            }
            changed = draw_choice_combo(o.label, value, choices);
        } else if (o.kind == 3) {
            changed = draw_mod_text_option(&o, value);
        } else {
            changed = draw_mod_integer_option(&o, value);
        }
        ImGui::EndGroup();
        wrapped_tooltip(o.description);
        // An option whose provider has no set_option slot can be clicked but not stored, and shows
        // its old value again on the next frame.
        if (changed && p->set_option) {
            if (!p->set_option(p->user, pkg->id, o.id, value)) mod_note_error(p);
            refresh_bios(m);
        }
        ImGui::PopID();
    }
}

// With features set, the package is only described here and can be given another version or
// removed; switching and options belong to the features page. The caller has checked the provider
// and its package_get slot.
void draw_package_detail(LauncherModel* m, const LauncherTheme* t, bool features) {
    const VelmorLauncherCModProvider* p = provider(m);
    VelmorLauncherCModPackage pkg;
    if (!read_package(p, m->selected_package, &pkg) || !launcher_mod_package_listed(p, pkg.id)) {
        text_in(c_muted(t), tr("Install or select a package to configure it."));
        return;
    }
    text_in(c_accent(t), pkg.name);
    ImGui::SameLine();
    text_in(c_muted(t), pkg.version);
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, t);
    if (pkg.description[0]) wrapped(pkg.description);
    draw_source(pkg.source_label, pkg.source_url, t);
    if (pkg.license[0]) {
        char line[96];
        std::snprintf(line, sizeof line, tr("License: %s"), pkg.license);
        text_in(c_muted(t), line);
    }
    ImGui::Spacing();
    bool same_line = false;
    if (!features) {
        bool on = pkg.enabled != 0;
        if (kit_checkbox("Enabled", &on)) {
            // A missing enable slot is treated like a refused change and noted as an error.
            if (!p->enable || !p->enable(p->user, pkg.id, on ? 1 : 0)) mod_note_error(p);
            refresh_bios(m);
        }
        same_line = true;
    }
    // The version list appears only when there is more than one version to choose from, and only
    // if all three slots exist.
    if (p->version_count && p->version_get && p->select && p->version_count(p->user, pkg.id) > 1) {
        if (same_line) ImGui::SameLine();
        same_line = true;
        ImGui::SetNextItemWidth(170);
        const int n = p->version_count(p->user, pkg.id);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            for (int i = 0; i < n; ++i) {
                VelmorLauncherCModVersion v;
                std::memset(&v, 0, sizeof v);
                if (!p->version_get(p->user, pkg.id, i, &v)) continue;
                ImGui::PushID(i);
                if (kit_selectable(v.version, v.selected != 0) && !p->select(p->user, pkg.id, v.version))
                    mod_note_error(p);
                if (v.selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        kit_record_last("##mod_version");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
    }
    if (pkg.removable) {
        if (same_line) ImGui::SameLine();
        // The same translated title must go to OpenPopup and BeginPopupModal at the same level of
        // the id stack, because ImGui finds the popup by that id. If one of them changes alone,
        // the question never opens.
        if (kit_button("Remove")) ImGui::OpenPopup(tr("Remove mod package?"));
        if (ImGui::BeginPopupModal(tr("Remove mod package?"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            char line[256];
            std::snprintf(line, sizeof line, tr("Remove %s %s from this installation?"), pkg.name, pkg.version);
            ImGui::TextUnformatted(line);
            kit_record_last(line);
            if (kit_button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (kit_button("Remove##confirm", ImVec2(110, 0))) {
                // The id and version come from the local copy, so they stay valid while the
                // provider drops the package from its catalogue.
                mod_remove_package(m, pkg.id, pkg.version);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Separator();
    if (!features) draw_package_options(m, t, &pkg);
}

}  // namespace

void draw_mod_packages(LauncherModel* m, const LauncherTheme* t) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->package_count || !p->package_get) return;
    const bool features = feature_mode(p);
    draw_install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), m->mod_search, sizeof m->mod_search);
    kit_record_last("##mod_search");
    if (g_mod_status[0]) {
        ImGui::SameLine();
        text_in(c_warning(t), g_mod_status);
    }
    ImGui::Spacing();

    if (imgui_begin_child("##mod_list", ImVec2(300, 0), kImChildBorders)) {
        const int count = p->package_count(p->user);
        int first_listed = -1, drawn = 0;
        bool selection_listed = false;
        if (count < 1) text_in(c_muted(t), tr("No matching packages."));
        for (int i = 0; i < count; ++i) {
            VelmorLauncherCModPackage pkg;
            if (!read_package(p, i, &pkg) || !launcher_mod_package_listed(p, pkg.id)) continue;
            // Taken before the search filter, as on the features page: hiding the selected package
            // by a search leaves it selected and its detail open.
            if (i == m->selected_package) selection_listed = true;
            if (first_listed < 0) first_listed = i;
            if (!mod_text_matches(m->mod_search, &pkg)) continue;
            ++drawn;
            ImGui::PushID(i);
            char text[196];
            if (features) std::snprintf(text, sizeof text, "%s\n%s", pkg.name, pkg.version);
            else
                std::snprintf(text, sizeof text, "%s\n%s  %s", pkg.name, pkg.version,
                              tr(pkg.enabled ? "[enabled]" : "[disabled]"));
            if (ImGui::Selectable(text, i == m->selected_package, 0, ImVec2(0, 52))) m->selected_package = i;
            char record[128];
            std::snprintf(record, sizeof record, "package:%s", pkg.id);
            kit_record_last(record);
            if (pkg.has_load_problem) wrapped_in(c_warning(t), pkg.load_problem);
            ImGui::PopID();
        }
        if (count >= 1 && !drawn) text_in(c_muted(t), tr("No matching packages."));
        // Runs after the loop and before the detail pane, so the pane reads a listed package in
        // this same frame; the highlight in the list follows on the next one. The first listed
        // package is taken in provider order, whether or not the search shows it.
        if (first_listed >= 0 && !selection_listed) m->selected_package = first_listed;
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (imgui_begin_child("##mod_detail", ImVec2(0, 0), kImChildBorders)) draw_package_detail(m, t, features);
    ImGui::EndChild();
}

void draw_quick_mods(LauncherModel* m, const LauncherTheme* t) {
    const VelmorLauncherCModProvider* p = provider(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    eyebrow_tracked("Quick Mods");
    const std::vector<ModFeatureListItem> rows = mod_quick_rows(p);
    // Asked once and kept, because a click inside the loop may change the answer, and
    // BeginDisabled and EndDisabled must come in pairs.
    const bool can_open = launcher_model_can_open_mods(m);
    if (!can_open) ImGui::BeginDisabled();
    // The list as tall as its rows (one at least): a child of automatic
    // height inside a card that takes its content's height would keep
    // the card at the height of its heading alone.
    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // Three rows at a row height of 24 give 72, and an empty list still gets the height of one
    // row.
    const float list_h = row_h * static_cast<float>(std::max<size_t>(1, rows.size()));
    if (imgui_begin_child("##quick_mod_list", ImVec2(0, list_h), 0)) {
        for (const ModFeatureListItem& row : rows) {
            const VelmorLauncherCModFeature& f = row.feature;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            bool toggled = ImGui::Checkbox("##enabled", &on);
            char record[256];
            std::snprintf(record, sizeof record, "quick:%s/%s", f.package_id, f.id);
            kit_record_last(record);
            bool hovered = ImGui::IsItemHovered();
            ImGui::SameLine();
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(f.name);
            ImGui::PopTextWrapPos();
            kit_record_last(f.name);
            // A click on the name works like a click on the box. While the card is disabled this
            // stays silent, since ImGui does not report a disabled item as hovered and so not as
            // clicked.
            if (ImGui::IsItemClicked()) {
                on = !on;
                toggled = true;
            }
            hovered = hovered || ImGui::IsItemHovered();
            if (toggled) change_mod_feature(m, &f, on);
            // A feature with a note shows that note; any other shows the current status line, so
            // the result of the last change can be read here without opening the Mods pages. If
            // the text is empty there is no tooltip.
            const char* tip = f.has_note ? f.note : g_mod_status;
            if (hovered && tip[0]) ImGui::SetTooltip("%s", tip);
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (!can_open) ImGui::EndDisabled();
    (void)t;
}
