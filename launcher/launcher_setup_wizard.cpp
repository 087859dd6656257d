// The first-run setup wizard and its progress modal (see
// launcher_setup_screens.h). One modal, "First-run setup", over everything
// until the model's setup is finished or the player quits: the build tools
// page (only for builds that compile game sources here) and the media page
// (BIOS, game image or disc set, optional preparation). While a background
// job runs it gives way to "Setup progress". The model decides and works;
// this file draws and asks.
//
// The model's names for what the wizard reads: the setup flags are
// setup_wizard_enabled / setup_wizard_open, the toolchain page is step 0 of
// setup_wizard_step (offered while build_dir_resolved), the status and error
// lines are job_status / job_result, the exit request is exit_action.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_discs.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_setup_screens.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

// The two titles are also the ImGui popup ids. OpenPopup, IsPopupOpen and BeginPopupModal must be
// given the same string, or the modal does not appear.
constexpr const char* kWizardTitle = "First-run setup";
constexpr const char* kProgressTitle = "Setup progress";
// Used by the disc-set rows; the single-image picker takes its patterns from the system profile
// instead.
constexpr const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
constexpr const char* kDumpFormats =
    "Tolvane games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release "
    "image (.car) from the game's digital re-release.";

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Only the format is translated; a and b go in as they are. A translation must keep the %s marks
// and their order. A format with one %s ignores b, and text beyond 1023 bytes is cut.
std::string fmt(const char* format, const char* a, const char* b = "") {
    char buf[1024];
    std::snprintf(buf, sizeof buf, tr(format), a, b);
    return buf;
}

// Refers to the item drawn last, so it must directly follow its widget. AllowWhenDisabled matters
// because many of these tips explain why a button is greyed out, and ImGui otherwise reports a
// disabled item as not hovered.
void item_tip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(tr(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    // Recorded under the untranslated text, so the recorded name does not depend on the player's
    // language.
    kit_record_last((std::string("tip:") + text).c_str());
}

// Draws the button greyed out when not enabled and reports a click only when it is enabled, so
// callers can act on the result without repeating the condition.
bool button_enabled(const char* label, ImVec2 size, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = kit_button(label, size);
    ImGui::EndDisabled();
    return clicked && enabled;
}

// Text in a colour, wrapped or not, recorded under its text for the UI tests.
void text_in(const LauncherThemeColor& colour, const std::string& text, bool wrapped = true) {
    // A wrap position of 0 wraps at the right edge of the window's content. TextUnformatted keeps
    // a '%' in a path or host message from being read as a format.
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(colour));
    if (wrapped) ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.c_str());
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    kit_record_last(text.c_str());
}

void heading(const LauncherTheme* t, const std::string& text) { text_in(th_accent(*t), text, false); }

// A text link to a web address (drawn only when the address is set);
// hovering shows the address, a click opens it through the SDL layer.
void web_link(const LauncherTheme* t, const char* label, const std::string& url) {
    if (url.empty()) return;
    // The click is kept before the tooltip is drawn, and the address is opened only once the
    // tooltip has been closed.
    const bool clicked = imgui_text_link(tr(label), th_col(th_link(*t)));
    kit_record_last(label);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(url.c_str());
        ImGui::EndTooltip();
    }
    if (clicked) sdl3::OpenURL(url.c_str());
}

// Shortens a path to the given width in pixels through a 320-byte buffer. The result is for
// display; the stored path stays whole.
std::string elided(const char* path, float width) {
    char out[320];
    elide_left(path, width, out, sizeof out);
    return out;
}

const char* game_title(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "this game"; }
const char* media_noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
// True until an image is set, has a path and has a known size; a size text of "--" counts as not
// verified yet.
bool media_unverified(const LauncherModel* m) {
    return !m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0;
}
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->disc_media == 1; }
// Applies to disc systems only; statuses 0 and 3 count as a refusal. For a cartridge system it is
// false whatever disc_status holds.
bool disc_refused(const LauncherModel* m) { return disc_based(m) && (m->disc_status == 0 || m->disc_status == 3); }

// A job started from a button: this popup gives way to the progress modal.
bool job_took_over(LauncherModel* m) {
    // Must be called while the popup is being built, because CloseCurrentPopup acts on the
    // innermost open one. Callers pass true up at once, so nothing more is drawn into the closing
    // popup and the progress modal can follow.
    if (!m->job_running) return false;
    ImGui::CloseCurrentPopup();
    return true;
}

// The status is shown in the ok colour and the error in the bad one; both can appear together. An
// empty line takes no space, not even its gap.
void draw_status_lines(const LauncherModel* m, const LauncherTheme* t, float before, float between) {
    if (m->job_status[0]) {
        ImGui::Dummy(ImVec2(0, before));
        text_in(th_ok(*t), m->job_status);
    }
    if (m->job_result[0]) {
        ImGui::Dummy(ImVec2(0, between));
        text_in(th_bad(*t), m->job_result);
    }
}

// ---- Toolchain page ---------------------------------------------------------------------------

bool draw_toolchain_page(LauncherModel* m, const LauncherTheme* t) {
    // An update is offered only on top of an installed toolchain. With none installed the page
    // keeps its install wording even if a newer pack is known.
    const bool update = m->toolchain_ok && m->toolchain_has_update && !m->toolchain_update_skipped;
    heading(t, tr(update ? "Toolchain update" : "Build tools"));
    text_in(th_text_dim(*t),
            fmt(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                         "install for this session, or install from an offline zip."
                       : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                         "(cmake-clang-v1), or provide a matching zip for offline setup.",
                game_title(m)));
    ImGui::Dummy(ImVec2(0, 12));
    text_in(th_text(*t), tr("1. Portable toolchain"), false);
    text_in(th_text_dim(*t),
            tr("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
               "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
               "asset from the repo below)."));
    // The version line appears once either version is known, with "—" for the other. An offered
    // update turns it to the bad colour.
    if (update || m->toolchain_local_version[0] || m->toolchain_remote_version[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        const char* local = m->toolchain_local_version[0] ? m->toolchain_local_version : "—";
        const char* remote = m->toolchain_remote_version[0] ? m->toolchain_remote_version : "—";
        text_in(update ? th_bad(*t) : th_ok(*t), fmt("Installed: %s   Latest: %s", local, remote), false);
    }
    const std::string releases = setup_toolchain_releases_url();
    // Serves as the visible text of the link below; the full address appears when it is hovered.
    const std::string repo = setup_toolchain_repo_name(releases);
    if (!releases.empty()) {
        ImGui::Dummy(ImVec2(0, 4));
        text_in(th_text_dim(*t), tr("Source / manual download:"), false);
        ImGui::SameLine();
        web_link(t, repo.c_str(), releases);
    }
    ImGui::Dummy(ImVec2(0, 6));
    // kit_checkbox reports a change, and the second test narrows that to switching the box on. An
    // earlier error about a missing zip then no longer applies and is cleared.
    if (kit_checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                     &m->toolchain_auto_download) &&
        m->toolchain_auto_download)
        m->job_result[0] = '\0';
    if (!m->toolchain_auto_download) {
        ImGui::Dummy(ImVec2(0, 8));
        text_in(th_text(*t), tr("Toolchain zip"), false);
        if (!releases.empty()) {
            text_in(th_text_dim(*t), std::string(tr("Select a cmake-clang-v1-*.zip from ")) + repo + tr(" releases."));
            // Keeps the part after the last slash: "owner/name" gives "name", and text without a
            // slash is used whole.
            const std::string name = repo.substr(repo.rfind('/') == std::string::npos ? 0 : repo.rfind('/') + 1);
            web_link(t, ("Open " + name + " releases").c_str(), releases);
        } else {
            text_in(th_text_dim(*t), tr("Select a cmake-clang-v1-*.zip toolchain archive."));
        }
        ImGui::Dummy(ImVec2(0, 4));
        // The mark shows that a zip was picked, not that it is valid. Its contents are looked at
        // when Next is pressed.
        const bool have = m->toolchain_zip_path[0] != '\0';
        state_mark(have, t);
        ImGui::SameLine();
        text_in(have ? th_text(*t) : th_text_dim(*t),
                have ? elided(m->toolchain_zip_path, 320) : tr("(none selected)"), false);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (kit_button("Browse zip…##tc", ImVec2(128, 32))) {
            PickRequest r;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.filter_description = "Toolchain zip archives";
            r.start_folder = m->toolchain_zip_path;
            r.embedded = true;
            // A null path means the picker was cancelled and leaves the earlier choice alone. The
            // callback keeps the model pointer, so the model must outlive the pick.
            r.on_done = [m](const char* path) {
                if (!path) return;
                safe_copy(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
                m->job_result[0] = '\0';
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    draw_status_lines(m, t, 8, 6);
    ImGui::Dummy(ImVec2(0, 14));
    // Evaluated after the checkbox and the zip row, so a box ticked in this frame already counts
    // for the button.
    const bool can = launcher_model_can_advance_toolchain(m);
    if (button_enabled(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), can)) {
        // This may start a job, move to the media page, open the archive question or write a
        // refusal. Only a started job ends the page here; the rest shows through the model's
        // state.
        launcher_model_start_ensure_toolchain(m);
        if (job_took_over(m)) return true;
    }
    // Must come before the Skip button, since the tip belongs to the item drawn last.
    if (!can) item_tip("Enable automatic download or select a toolchain zip");
    if (update) {
        ImGui::SameLine();
        if (kit_button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
        item_tip("Keep the installed toolchain for this session.");
    }
    return false;
}

// ---- Media page -----------------------------------------------------------------------------------

void draw_bios_step(LauncherModel* m, const LauncherTheme* t, int kind) {
    // The kind is the one setup_platform_kind returns. The branches differ only in their texts,
    // apart from the OpenBIOS button that kind 1 gets below.
    const char *name, *empty, *hint, *title;
    if (kind == 2) {
        name = "1. GBA BIOS (required)";
        empty = "(none selected)";
        hint = "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). Setup "
               "packages do not ship a redistributable GBA BIOS.";
        title = "Select GBA BIOS (gba_bios.bin)";
    } else if (kind == 1) {
        name = "1. PlayStation BIOS (optional)";
        empty = "OpenBIOS";
        hint = "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        title = "Select PlayStation BIOS (SCPH1001.BIN)";
    } else {
        name = "1. BIOS";
        empty = "(none selected)";
        hint = "Browse for a BIOS image required by this console.";
        title = "Select BIOS file";
    }
    const char* path = m->settings.bios_path;
    text_in(th_text(*t), tr(name), false);
    text_in(th_text_dim(*t), tr(hint));
    // The mark follows bios_usable, not the path: PlayStation can be ready with no file chosen,
    // and a chosen file can still be unusable.
    state_mark(m->bios_usable, t);
    ImGui::SameLine();
    text_in(path[0] ? th_text(*t) : th_text_dim(*t), path[0] ? elided(path, 300) : tr(empty), false);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    // The last argument marks the request as made from inside a modal.
    if (kit_button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, title, true);
    if (kind == 1) {
        ImGui::SameLine();
        // The empty path stands for OpenBIOS. With no retail file chosen the button is greyed out,
        // and the tip after it says why.
        if (button_enabled("Use OpenBIOS##setup", ImVec2(128, 32), path[0] != '\0'))
            launcher_model_request_bios_path(m, "");
        item_tip(path[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    ImGui::PopStyleVar();
    if (m->bios_status_text[0]) {
        // A rejected BIOS and one that still has to be prepared are both shown as problems; other
        // status texts are dimmed.
        const bool bad = m->bios_rejected || m->bios_needs_prepare;
        text_in(bad ? th_bad(*t) : th_text_dim(*t), m->bios_status_text);
    }
    ImGui::Dummy(ImVec2(0, 12));
}

void draw_disc_set(LauncherModel* m, const LauncherTheme* t, const char* step) {
    // The set counts as complete only when both numbers match: with 1 of 3 discs located, the line
    // below is in the bad colour.
    const int count = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    char line[128];
    std::snprintf(line, sizeof line, tr("%s. Disc images (%d)"), step, count);
    text_in(th_text(*t), line, false);
    std::snprintf(line, sizeof line, tr("%d of %d located"), ready, count);
    text_in(ready < count ? th_bad(*t) : th_ok(*t), line, false);
    ImGui::SameLine();
    text_in(th_text_dim(*t), tr("- all discs are required."), false);
    ImGui::SameLine();
    // The "(?)" text is what the long tip further down hangs on, so no other widget may come
    // between them.
    text_in(th_text_dim(*t), "(?)", false);
    {
        const std::string tool = setup_disc_dump_tool_url();
        std::string tip = std::string(kDumpFormats) + "\n\n" +
                          "A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the "
                          "usual source; you can make your own from the original disc with redumper" +
                          (tool.empty() ? "" : " (" + tool + ")") + ".\n\nAlways point Generate at the .cue when one exists.";
        item_tip(tip.c_str());
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    // One framed row for each disc, plus the child's padding above and below, so the list grows
    // with the set.
    const float rows = ImGui::GetFrameHeightWithSpacing() * float(count);
    if (imgui_begin_child("##setup_discs", ImVec2(0, st.WindowPadding.y * 2 + rows), kImChildBorders)) {
        for (int i = 0; i < count; ++i) {
            // Every row has a button labelled "Browse"; the pushed index gives each its own ImGui
            // id, without which they would clash.
            ImGui::PushID(i);
            const char* label = launcher_model_disc_label(m, i);
            ImGui::AlignTextToFramePadding();
            text_in(th_text(*t), label, false);
            ImGui::SameLine(72);
            // Leaves room for the 88 pixel button and one spacing. With 400 pixels left and a
            // spacing of 8 the path gets 304; in a narrow window it keeps at least 50.
            const float path_w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 88 - st.ItemSpacing.x);
            if (launcher_model_disc_ready(m, i)) {
                const char* path = launcher_model_disc_path(m, i);
                text_in(th_text(*t), elided(path, path_w), false);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
            } else {
                // A disc that is still missing shows the file name to look for, when the model has
                // one, so the player knows what to browse for.
                const char* suggested = launcher_model_disc_suggested_name(m, i);
                if (suggested && suggested[0]) {
                    text_in(th_text_dim(*t), elided(suggested, path_w), false);
                    if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), suggested);
                } else {
                    text_in(th_text_dim(*t), tr("(not selected)"), false);
                }
            }
            // Places the button 88 pixels from the right edge, its own width, so the buttons line
            // up whatever the length of the path.
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
            if (kit_button("Browse", ImVec2(88, 0))) {
                PickRequest r;
                r.title = fmt("Select %s (.cue/.bin/.car/.chd)", label);
                r.patterns.assign(std::begin(kDiscPatterns), std::end(kDiscPatterns));
                r.filter_description = "Disc image (.cue .bin .img .iso .car .chd)";
                r.embedded = true;
                // The row index is captured by value because the loop has moved on when the pick
                // completes. A cancelled pick leaves the disc as it was.
                r.on_done = [m, i](const char* path) {
                    if (path) launcher_model_set_disc_path(m, i, path);
                };
                ui_pick(m, std::move(r));
            }
            ImGui::PopID();
        }
    }
    // Called whatever imgui_begin_child returned, as ImGui requires for child windows.
    ImGui::EndChild();
    // The search needs one located disc as a starting point and at least one missing. For a set of
    // three it is enabled at 1 and 2, and greyed out at 0 and 3.
    const bool can = ready >= 1 && ready < count;
    if (button_enabled("Find other discs", ImVec2(150, 28), can)) {
        // The outcome goes to job_status, which the media page draws further down in the same
        // frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        char status[160];
        if (found > 0) std::snprintf(status, sizeof status, tr("Located %d more disc image(s)."), found);
        else std::snprintf(status, sizeof status, "%s",
                           tr("No sibling disc images found next to the one you picked -- browse for them."));
        safe_copy(m->job_status, sizeof m->job_status, status);
    }
    // Explains only the case with no disc yet. With all discs located the button is greyed out
    // without a tip.
    if (ready == 0) item_tip("Pick one disc first, then this looks for the rest.");
}

void draw_single_image(LauncherModel* m, const LauncherTheme* t, const char* step, int kind) {
    const char* noun = media_noun(m);
    char line[160];
    std::snprintf(line, sizeof line, tr("%s. %s image"), step, noun);
    text_in(th_text(*t), line, false);
    if (kind == 1) {
        const std::string tool = setup_disc_dump_tool_url();
        text_in(th_text_dim(*t),
                std::string(kDumpFormats) +
                    " Note the number of tracks required by this project; multitrack discs are often "
                    "Redump-formatted dumps. You can generate your own from the original disc with redumper" +
                    (tool.empty() ? "" : " (" + tool + ")") +
                    ". You cannot convert a single-track .bin or .iso to multitrack.");
        web_link(t, "Open redumper", tool);
    } else {
        text_in(th_text_dim(*t), tr(kind == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
                                    : kind == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                : "Select your game ROM file."));
    }
    // The mark needs both a verified file and, on disc systems, an accepted disc, so a readable
    // image with a refused layout stays unmarked.
    const bool needed = media_unverified(m) || disc_refused(m);
    state_mark(!needed, t);
    ImGui::SameLine();
    text_in(m->rom_path[0] ? th_text(*t) : th_text_dim(*t),
            m->rom_path[0] ? elided(m->rom_path, 360) : tr("(none selected)"), false);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    char browse[96];
    // The label follows the system's media noun, while the part after "##" is id text that ImGui
    // does not display.
    std::snprintf(browse, sizeof browse, "Browse %s##setup", noun);
    if (kit_button(browse, ImVec2(128, 32))) {
        const std::string title = kind == 1 ? fmt("Select %s (.cue/.bin/.car/.chd)", noun) : fmt("Select %s", noun);
        const LauncherSystemProfile* p = m->profile;
        // The profile's patterns are used only when both the list and its count are present.
        // Otherwise null, 0 and null are passed together, so a count is not sent without its list.
        const bool own = p && p->file_patterns && p->file_pattern_count > 0;
        request_rom_picker(m, title.c_str(), own ? p->file_patterns : nullptr, own ? p->file_pattern_count : 0,
                           own ? p->file_filter_name : nullptr, true);
    }
    ImGui::PopStyleVar();
    if (disc_based(m)) draw_verdict_block(m, t);
    // A warning only: the track image stays selected and nothing is blocked here.
    if (kind == 1 && m->rom_path[0] && setup_is_track_image(m->rom_path)) {
        // Ends just after the last separator of either style, so "C:\games/track01.bin" gives
        // "track01.bin". Without a separator it stays at the start.
        const char* base = m->rom_path;
        for (const char* c = m->rom_path; *c; ++c)
            if (*c == '/' || *c == '\\') base = c + 1;
        text_in(th_bad(*t), fmt("You picked a track image (%s). Prefer the matching .cue in the same folder so "
                                "multitrack discs are handled correctly.",
                                base));
    }
}

// True when a job started and the popup gave way.
bool draw_prepare_step(LauncherModel* m, const LauncherTheme* t, int kind, bool bios_step) {
    // Draws the optional generate or convert step. The host's own note and label win over the
    // built-in texts, which depend on the platform kind.
    ImGui::Dummy(ImVec2(0, 12));
    // The image step comes before this one and the BIOS step exists only on some systems, hence 3
    // with a BIOS and 2 without.
    const char* number = bios_step ? "3" : "2";
    char line[192];
    std::snprintf(line, sizeof line, "%s. %s", number, tr(kind == 1 ? "Generate from disc" : "Convert raw dump (optional)"));
    text_in(th_text(*t), line, false);
    const char* note = m->prepare_disc_note && m->prepare_disc_note[0]
                           ? m->prepare_disc_note
                           : kind == 1 ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                         ".bin/.car) with the local SDK, then verifies digests against the game "
                                         "identity. Always point Generate at the .cue when one exists."
                                       : "If your disc image is a raw dump that this game cannot boot directly, "
                                         "convert it here. Output is written next to the game.";
    text_in(th_text_dim(*t), tr(note));
    // The order matters: the host's label first, then the wording for a build that also rebuilds
    // after generating, then the general texts by kind.
    const char* label = m->prepare_disc_label && m->prepare_disc_label[0] ? m->prepare_disc_label
                        : m->rebuild_game && m->rebuild_after_generate ? "Generate & rebuild…"
                        : kind == 1                                    ? "Prepare disc…"
                                                                       : "Convert raw dump…";
    // The generate job takes the chosen image; a plain preparation converts a picked dump.
    if (m->prepare_generate) {
        const bool can = !media_unverified(m);
        if (button_enabled(label, ImVec2(240, 32), can)) launcher_model_start_prepare_disc(m, m->rom_path);
        if (!can) item_tip(fmt("Select a verified %s first", media_noun(m)).c_str());
    } else if (kit_button(label, ImVec2(240, 32))) {
        PickRequest r;
        if (kind == 1) {
            r.title = "Select disc (.cue/.bin/.car)";
            r.patterns = {"*.cue", "*.bin", "*.car"};
            r.filter_description = "PlayStation disc (.cue/.bin/.car)";
        } else {
            r.title = "Select raw disc dump to convert";
            r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.filter_description = "Disc dump";
        }
        r.embedded = true;
        // The pick may complete in a later frame, after this function has returned. The job it
        // starts is then noticed by draw_setup_wizard_modal, which checks job_running before
        // drawing a page.
        r.on_done = [m](const char* path) {
            if (path) launcher_model_start_prepare_disc(m, path);
        };
        ui_pick(m, std::move(r));
    }
    return job_took_over(m);
}

bool draw_media_page(LauncherModel* m, const LauncherTheme* t) {
    const int kind = setup_platform_kind(m->platform_name);
    const bool needs_bios = m->uses_bios;
    // These two flags and has_prepare select one of three pages: confirming picks for a finished
    // build, ordinary setup, or regen_mode. The last is reached only when a BIOS rebuild is needed
    // and the host offers neither prepare callback.
    const bool confirm_only = launcher_model_setup_media_confirm_only(m);
    const bool regen = launcher_model_setup_needs_bios_regen(m);
    const bool has_prepare = m->prepare_disc || m->prepare_generate;
    const char* noun = media_noun(m);
    bool regen_mode = false;
    if (confirm_only && !regen) {
        heading(t, needs_bios ? fmt("Confirm BIOS and %s", noun) : fmt("Confirm %s", noun));
        if (kind == 1 && needs_bios)
            text_in(th_text_dim(*t),
                    fmt("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                        "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                        "were cleared from settings.",
                        game_title(m)));
        else if (!needs_bios)
            text_in(th_text_dim(*t), fmt("This build is already ready. Confirm a playable %s below — the previous "
                                         "pick was cleared from settings.",
                                         noun));
        else
            text_in(th_text_dim(*t), fmt("This build is already ready. Confirm a BIOS image and a playable %s below — "
                                         "previous picks were cleared from settings.",
                                         noun));
    } else if ((!confirm_only && !regen) || (has_prepare && regen)) {
        heading(t, tr("Setup required"));
        // Each text takes two %s, first the game and then the media noun; a new one must keep that
        // order. Super Nintendo is tested first, so its text mentions no BIOS whatever uses_bios
        // says.
        const char* lead;
        if (kind == 3)
            lead = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                   "legally own this dump).";
        else if (!needs_bios)
            lead = "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                   "dump).";
        else if (kind == 1)
            lead = "%s needs a %s to launch. You must legally own the dumps.";
        else if (kind == 2)
            lead = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                   "(you must legally own these dumps).";
        else
            lead = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                   "own these dumps).";
        text_in(th_text_dim(*t), fmt(lead, game_title(m), noun));
    } else {
        regen_mode = true;
        // A host that prepares the BIOS itself supplies its own title and note; otherwise the page
        // explains the rebuild and the way back to OpenBIOS.
        if (launcher_model_bios_prepare_available(m)) {
            heading(t, launcher_model_bios_prepare_title(m));
            text_in(th_text_dim(*t), launcher_model_bios_prepare_note(m));
        } else {
            heading(t, tr("Rebuild required for this BIOS"));
            text_in(th_text_dim(*t),
                    fmt("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                        "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                        "to play now.",
                        game_title(m)));
        }
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (needs_bios) draw_bios_step(m, t, kind);
    // Without a BIOS step the media step becomes the first one, so the numbering has no gap.
    const char* step = needs_bios ? "2" : "1";
    if (launcher_model_disc_count(m) > 1) draw_disc_set(m, t, step);
    else draw_single_image(m, t, step, kind);
    // A build that only needs its picks confirmed has nothing to generate, so the step is left
    // out. True means a job started and the rest of the page must not be drawn.
    if (!confirm_only && has_prepare && draw_prepare_step(m, t, kind, needs_bios)) return true;
    draw_status_lines(m, t, 0, 0);
    ImGui::Dummy(ImVec2(0, 14));
    // Back exists only where there is a toolchain page to return to. Clearing the skip flag offers
    // a skipped update again, and the old messages go because they belong to this page.
    if (m->build_dir_resolved) {
        if (kit_button("Back", ImVec2(100, 34))) {
            m->setup_wizard_step = 0;
            m->toolchain_update_skipped = false;
            m->job_result[0] = '\0';
            m->job_status[0] = '\0';
        }
        ImGui::SameLine();
    }
    if (regen_mode) {
        const bool prepare = launcher_model_bios_prepare_available(m);
        // Null means the rebuild may start; otherwise the text is the reason, used both to grey
        // out the button and as its tip.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        if (button_enabled(prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild", ImVec2(220, 34),
                           !blocker)) {
            launcher_model_setup_start_bios_regen(m);
            if (job_took_over(m)) return true;
        }
        if (blocker) item_tip(blocker);
        ImGui::SameLine();
        // The way out without a rebuild: it stays enabled even when a blocker stops the button
        // beside it.
        if (kit_button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        item_tip("Play now with the bundled OpenBIOS (no rebuild).");
    } else {
        // The model decides whether setup may finish; the chain further down only looks for a
        // matching explanation.
        const bool can = launcher_model_can_finish_setup(m);
        const std::string label = confirm_only ? (needs_bios ? fmt("Confirm BIOS and %s", noun) : fmt("Confirm %s", noun))
                                               : std::string(tr("Continue to launcher"));
        if (button_enabled(label.c_str(), ImVec2(220, 34), can)) {
            launcher_model_finish_setup(m);
            // Closes the popup in the frame of the click, without waiting for the check of
            // setup_wizard_open after the page.
            ImGui::CloseCurrentPopup();
        }
        if (!can) {
            // The first matching reason wins, from a missing file to a refused disc. A BIOS
            // awaiting preparation is tested before the general BIOS check because its text names
            // the remedy. If none matches, no tip is shown.
            std::string why;
            if (!m->rom_set || !m->rom_path[0]) why = fmt("Select a %s first", noun);
            else if (m->job_running) why = tr("Wait for the current job to finish");
            else if (needs_bios && m->bios_needs_prepare)
                why = tr(launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                                   : "Generate & rebuild with this BIOS first, or "
                                                                     "switch to OpenBIOS");
            else if (needs_bios && !m->bios_usable) why = tr("BIOS check required");
            else if (disc_refused(m)) why = tr("Disc mount / track layout not accepted");
            if (!why.empty()) item_tip(why.c_str());
        }
    }
    ImGui::SameLine();
    return false;
}

// Must be called right before the modal begins, as it applies to the next window. Pivot 0.5 puts
// the window's middle on the point: a work area 1280 wide starting at 0 gives x = 640. Always
// repeats this each frame, so the modal stays centred as its height changes.
void center_next_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

// The measuring callback for setup_status_fit; user points to a float with the wrap width. Passing
// false makes text after "##" count towards the height, as TextUnformatted displays it too.
float text_height(const char* text, void* user) {
    return ImGui::CalcTextSize(text, nullptr, false, *static_cast<float*>(user)).y;
}

// An unset variable becomes "", because a std::string must not be built from a null pointer.
// Callers treat "" as no link.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// ---- Rules ----------------------------------------------------------------------------------------

bool setup_plat_contains_ci(const char* haystack, const char* needle) {
    // An empty needle is found in any haystack that is not empty, but an empty haystack fails
    // before that is considered.
    if (!haystack || !haystack[0] || !needle) return false;
    // Folds A to Z only and leaves other bytes alone, so the result depends on no locale and UTF-8
    // text is compared byte by byte.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Tries each starting point and counts matching characters; reaching the needle's end is a
    // hit. "Sony PlayStation" matches "PLAYSTATION" from offset 5. The test of h[i] stops the
    // count at the haystack's end.
    for (const char* h = haystack; *h; ++h) {
        size_t i = 0;
        while (needle[i] && h[i] && fold(h[i]) == fold(needle[i])) ++i;
        if (!needle[i]) return true;
    }
    return false;
}

int setup_platform_kind(const char* p) {
    if (!p) return 0;
    // The names are searched for inside the text, so "Sony PlayStation" is enough. The first match
    // decides, which gives this kind precedence when a text names several platforms.
    if (setup_plat_contains_ci(p, "PLAYSTATION") || setup_plat_contains_ci(p, "PSX") || setup_plat_contains_ci(p, "PS1"))
        return 1;
    // A plain "Game Boy" matches neither name and ends up as 0.
    if (setup_plat_contains_ci(p, "GAME BOY ADVANCE") || setup_plat_contains_ci(p, "GBA")) return 2;
    if (setup_plat_contains_ci(p, "SUPER NINTENDO") || setup_plat_contains_ci(p, "SNES")) return 3;
    return 0;
}

bool setup_is_track_image(const char* path) {
    if (!path) return false;
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    // A dot before the last separator belongs to a folder: "/dumps.bin/game" has no extension and
    // is not a track image.
    if (!dot || (slash && dot < slash)) return false;
    // Compares everything from the last dot, so "GAME.BIN" matches while "game.bin.bak" does not.
    return lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img");
}

std::string setup_status_fit(const char* text, float max_height, float (*height)(const char* text, void* user),
                             void* user) {
    const std::string whole = text ? text : "";
    // The common case: text that fits is returned without an ellipsis. Null was turned into ""
    // above.
    if (height(whole.c_str(), user) <= max_height) return whole;
    // Moves a cut back to the start of a UTF-8 character: bytes of the form 10xxxxxx continue one.
    // For the two bytes of "é" a cut at 1 becomes 0, so half a character is not shown.
    auto boundary = [&](size_t n) {
        while (n > 0 && n < whole.size() && (static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    // The longest prefix that still fits with the ellipsis, by halving.
    size_t lo = 0, hi = whole.size();
    // lo is the longest length known to fit, or 0, and hi the longest still possible. This relies
    // on the height not shrinking as text is added.
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress: with lo 3 and hi 4, rounding down would give
        // 3 again and the loop would not end.
        const size_t mid = (lo + hi + 1) / 2;
        const std::string trial = whole.substr(0, boundary(mid)) + "…";
        if (height(trial.c_str(), user) <= max_height) lo = mid;
        else hi = mid - 1;
    }
    // If no prefix fits, lo is still 0 and the bare "…" is returned, even when that is taller than
    // the limit.
    return whole.substr(0, boundary(lo)) + "…";
}

std::string setup_toolchain_releases_url() { return env_text("VELMOR_TOOLCHAIN_RELEASES_URL"); }
std::string setup_disc_dump_tool_url() { return env_text("VELMOR_DISC_DUMP_TOOL_URL"); }

std::string setup_toolchain_repo_name(const std::string& url) {
    // "https://host/owner/name/releases" gives "owner/name".
    const size_t scheme = url.find("://");
    // Text without a scheme, the empty string included, is returned unchanged, as is an address
    // with no path after its host.
    if (scheme == std::string::npos) return url;
    // Starts past the three characters of "://", so the slash found is the one that ends the host.
    const size_t start = url.find('/', scheme + 3);
    if (start == std::string::npos) return url;
    std::string path = url.substr(start + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::string tail = "/releases";
    // Trailing slashes are already gone, so "owner/name/releases/" is shortened as well. The path
    // must be longer than the tail, which leaves something in front of it.
    if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        path.resize(path.size() - tail.size());
    // With a host and a bare slash the path is empty; the whole address is then used so that the
    // link still has a text.
    return path.empty() ? url : path;
}

// ---- Modals ----------------------------------------------------------------------------------------

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* t) {
    const char* title = m->job_title[0]                                      ? m->job_title
                        : m->prepare_disc_label && m->prepare_disc_label[0] ? m->prepare_disc_label
                                                                             : "Setup";
    text_in(th_accent(*t), tr(title), false);
    text_in(th_text_dim(*t), fmt("Please wait — %s is working. Do not close this window.", game_title(m)));
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->job_status[0] ? m->job_status : tr("Working…");
    // Measured before the text is drawn and passed by address to text_height, so the fitting uses
    // the width at which the text will wrap.
    float wrap = ImGui::GetContentRegionAvail().x;
    // Room for two lines and one spare pixel. The status is cut to this height, and the space is
    // kept even for a short text.
    const float reserved = ImGui::GetTextLineHeight() * 2 + 1;
    const std::string shown = setup_status_fit(status, reserved, text_height, &wrap);
    // Tested on the full status, not the shortened one, so a warning keeps its colour when its
    // wording is cut off. The comparison is case-sensitive.
    const bool alarm = !std::strncmp(status, "WARNING", 7) || std::strstr(status, "Do not close") ||
                       std::strstr(status, "DO NOT");
    const float top = ImGui::GetCursorPosY();
    text_in(alarm ? th_bad(*t) : th_accent(*t), shown);
    // text_in has already recorded the item under its text, which changes during a job; this adds
    // a fixed name.
    kit_record_last("##setup_status");
    // Sets the cursor from the saved top rather than from the text's end, so the bar does not jump
    // when a status changes between one line and two.
    ImGui::SetCursorPosY(top + reserved);
    ImGui::Dummy(ImVec2(0, 8));
    // An indeterminate job shows the model's pulse.
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_pulse, ImVec2(-FLT_MIN, 14), "");
    kit_record_last("##setup_progress_bar");
    if (m->job_result[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        text_in(th_bad(*t), m->job_result);
    }
}

void draw_setup_progress_modal_2(LauncherModel* m, const LauncherTheme* t) {
    // Opened once, while a job runs and the popup is not open yet. OpenPopup and BeginPopupModal
    // must run at the same ImGui id level, so the wizard's popup has to be ended before this is
    // called.
    if (m->job_running && !ImGui::IsPopupOpen(kProgressTitle)) ImGui::OpenPopup(kProgressTitle);
    center_next_window();
    // Equal minimum and maximum widths fix it at 480 pixels, while the height follows the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(480, 0), ImVec2(480, FLT_MAX));
    if (!ImGui::BeginPopupModal(kProgressTitle, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoSavedSettings))
        return;
    draw_setup_progress_modal(m, t);
    // No cancel: the modal closes when the job has ended.
    if (!m->job_running) ImGui::CloseCurrentPopup();
    // Reached only when BeginPopupModal returned true; the early return above must not call it.
    ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* t) {
    // Also counts a progress modal whose job has ended: it must be drawn once more, since it
    // closes itself from inside.
    const bool progress_open = ImGui::IsPopupOpen(kProgressTitle);
    if (!m->setup_wizard_enabled || !(m->setup_wizard_open || m->job_running || progress_open)) return;
    // Polled before job_running is tested again below, so a change made by the poll already counts
    // in this frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running || progress_open) {
        draw_setup_progress_modal_2(m, t);
        // When the job has just ended, control goes on and the wizard can return in the same
        // frame.
        if (m->job_running) return;
    }
    if (!m->setup_wizard_open) return;
    if (!ImGui::IsPopupOpen(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
    // An embedded file picker is drawn inside the wizard's popup in place of the page, and gets a
    // wider window.
    const bool browsing = g_picker.open && g_picker.embedded;
    center_next_window();
    const float width = browsing ? 720.0f : 640.0f;
    // Equal limits fix the width, and the height may grow to 92 percent of the work area: 920
    // pixels on one 1000 high.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(520.0f, width), 0),
                                        ImVec2(std::max(520.0f, width), ImGui::GetMainViewport()->WorkSize.y * 0.92f));
    if (!ImGui::BeginPopupModal(kWizardTitle, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings))
        return;
    bool gave_way = false;
    // The picker comes first, whatever the step. The build tools page needs both a resolved build
    // directory and step 0, so other builds get the media page even at step 0.
    if (browsing) draw_builtin_rom_picker_contents(m, t, true);
    else if (m->build_dir_resolved && m->setup_wizard_step == 0) gave_way = draw_toolchain_page(m, t);
    else gave_way = draw_media_page(m, t);  // leaves its button row open for Quit
    if (!gave_way) {
        // Quit only records the request in the model. It is offered on every page and under the
        // file picker, but not after a job has taken over.
        if (kit_button("Quit", ImVec2(100, 34))) m->exit_action = kLauncherExitQuit;
        // A model call made by the page may have ended the setup, so the flag is read again after
        // drawing.
        if (!m->setup_wizard_open) ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    // Runs after EndPopup so that the progress modal is opened outside the wizard's popup. Doing
    // it in this frame avoids one with neither modal.
    if (gave_way) draw_setup_progress_modal_2(m, t);
}
