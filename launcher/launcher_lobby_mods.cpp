// "Lobby Mods": the modal in which the host picks the mods everyone in the
// room runs, and in which a guest sees the host's set, what of it is
// installed locally and the transfers from the host.
//
// The host's side edits the local mod selection through the model's mod
// provider, one feature at a time, and republishes the room's plan after
// every change (push_match_caps_cb). The guest's side only reads the plan
// the room reports (lobby_mods_get) and asks the service to fetch mods; it
// never installs anything itself: what a transfer brings is the service's
// to check and install through the mod catalogue.
//
// The lobby view draws this every frame while `lobby_mods_open` is set;
// the modal's close box and "Close" clear that flag. The only state kept
// between frames is the pending "get it again" question below. Results and
// refusals land in the mods screens' one status line, g_mod_status. Main
// thread only, inside the frame loop.
#include "launcher/launcher_lobby.h"

#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kModalTitle = "Lobby Mods";
constexpr const char* kRefetchTitle = "Get this mod again?";
constexpr float kHostListW = 520, kHostListH = 300;
constexpr float kPlanListW = 520, kPlanListH = 260;
constexpr float kRowIndent = 24;
constexpr float kHostRunsWrap = 460;

// An installed mod fetched "again" replaces the player's copy with the
// host's, so the arrow of an installed row asks first. The question names
// the mod by id and version, not by its row: the host may change the plan
// while the question is open, and the answer must not fetch another mod.
struct RefetchQuestion {
    bool open_now;  // set by the row's click, opened at the modal's level
    char id[96];
    char version[32];
    char name[96];  // the display name, the id when the plan gives none
};
RefetchQuestion s_refetch = {};

void text_in(const LauncherThemeColor& c, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
    kit_record_last(s);
}

// Wrapped `width` pixels from the cursor: the modal sizes itself to its
// lists, so the texts must not ask for more room than they take.
void wrapped_in(const LauncherThemeColor& c, const char* s, float width = kPlanListW) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(c));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(s);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    kit_record_last(s);
}

void tooltip(const char* s) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(s);
    kit_record_last(s);
    ImGui::EndTooltip();
}

void set_status(const char* fmt, const char* name) {
    std::snprintf(g_mod_status, sizeof g_mod_status, tr(fmt), name);
}

const char* display_name(const VelmorLauncherCNetplayLobbyMod& mod) { return mod.name[0] ? mod.name : mod.id; }

bool read_plan_mod(VelmorLauncherCNetplayCallbacks* cb, int index, VelmorLauncherCNetplayLobbyMod* out) {
    std::memset(out, 0, sizeof *out);
    return cb->lobby_mods_get && cb->lobby_mods_get(cb->user, index, out);
}

int slot_or(VelmorLauncherCNetplayCallbacks* cb, int (*slot)(void*), int fallback) {
    return slot ? slot(cb->user) : fallback;
}

// ---- Host: the room's features ------------------------------------------------------

void toggle_feature(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb, const VelmorLauncherCModFeature& f,
                    bool on) {
    const VelmorLauncherCModProvider* p = m->mod_provider;
    if (!p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0)) {
        mod_note_error(p);
        return;
    }
    // The guests learn the new set only from the republished plan.
    if (cb->push_match_caps_cb) cb->push_match_caps_cb(cb->user);
    if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
}

void draw_feature_options(LauncherModel* m, const VelmorLauncherCModFeature& f) {
    const VelmorLauncherCModProvider* p = m->mod_provider;
    if (!f.enabled || f.option_count <= 0 || !p->feature_option_get) return;
    ImGui::Indent(kRowIndent);
    for (int i = 0; i < f.option_count; ++i) {
        VelmorLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (p->feature_option_get(p->user, f.package_id, f.id, i, &o)) draw_mod_feature_option(m, &f, &o);
    }
    ImGui::Unindent(kRowIndent);
}

void draw_host(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    const VelmorLauncherCModProvider* p = m->mod_provider;
    wrapped_in(th_text_dim(*t), tr("Everyone in this lobby runs the mods you pick here."), kHostListW);
    int rows = 0;
    // An enabled feature's option editors keep the Mods view's columns, which
    // are wider than this list: the list scrolls sideways to reach them.
    if (imgui_begin_child("##lobby_mod_list", ImVec2(kHostListW, kHostListH), kImChildBorders,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        const int count = p->feature_count && p->feature_get ? p->feature_count(p->user) : 0;
        for (int i = 0; i < count; ++i) {
            VelmorLauncherCModFeature f;
            std::memset(&f, 0, sizeof f);
            if (!p->feature_get(p->user, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
            ++rows;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (!p->feature_enable) ImGui::BeginDisabled();
            const bool toggled = ImGui::Checkbox("##en", &on);
            char record[256];
            std::snprintf(record, sizeof record, "en:%s/%s", f.package_id, f.id);
            kit_record_last(record);
            if (!p->feature_enable) ImGui::EndDisabled();
            if (toggled && p->feature_enable) toggle_feature(m, cb, f, on);
            ImGui::SameLine();
            if (f.has_note) {
                text_in(th_bad(*t), "!");
                if (f.note[0] && ImGui::IsItemHovered()) tooltip(f.note);
                ImGui::SameLine();
            }
            ImGui::TextUnformatted(f.name[0] ? f.name : f.id);
            kit_record_last(f.name[0] ? f.name : f.id);
            if (f.package_name[0] || f.package_version[0]) {
                ImGui::SameLine();
                char suffix[200];
                std::snprintf(suffix, sizeof suffix, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                              f.package_version);
                text_in(th_text_dim(*t), suffix);
            }
            draw_feature_options(m, f);
            ImGui::Separator();
            ImGui::PopID();
            ImGui::PopID();
        }
        if (rows == 0)
            text_in(th_text_dim(*t), tr(launcher_mod_listed_feature_count(p) ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                              : "No mod features installed."));
    }
    ImGui::EndChild();
}

// ---- Guest: the host's plan ---------------------------------------------------------

// The per-mod fetch. This build's service has no per-mod slot; the
// refusal text then says that nothing started.
void fetch_mod(VelmorLauncherCNetplayCallbacks* cb, int index, const char* name) {
    const int r = cb->lobby_mod_fetch ? cb->lobby_mod_fetch(cb->user, index) : -1;
    if (r == 0) g_mod_status[0] = '\0';
    else if (r == -2) set_status("Already downloading \xE2\x80\x94 let it finish, then get %s.", name);
    else set_status("Could not start the download for %s.", name);
}

// The square glyph at the right of a row: `fraction` 0..1 draws the
// progress box, a negative one the download arrow over its tray. Answers
// whether the arrow was clicked.
bool draw_row_glyph(const LauncherTheme* t, float fraction, bool faded, const char* record) {
    const float s = ImGui::GetTextLineHeight() + 4;
    const bool clicked = ImGui::InvisibleButton(fraction >= 0 ? "##progress" : "##get", ImVec2(s, s));
    kit_record_last(record);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float thick = std::max(1.0f, 0.09f * s);
    if (fraction >= 0) {
        const float inset = thick;
        const ImVec2 b(a.x + s, a.y + s);
        const float top = b.y - inset - (s - 2 * inset) * std::min(1.0f, fraction);
        dl->AddRectFilled(ImVec2(a.x + inset, top), ImVec2(b.x - inset, b.y - inset), th_col32(th_accent(*t)),
                          0.15f * s);
        dl->AddRect(a, b, th_col32(th_text_dim(*t)), 0.2f * s, 0, thick);
        return false;
    }
    if (hovered) dl->AddRectFilled(a, ImVec2(a.x + s, a.y + s), th_col32(th_accent(*t), 0.14f), 0.2f * s);
    const ImU32 c = faded ? th_col32(th_text_dim(*t), 0.45f) : th_col32(hovered ? th_accent(*t) : th_text(*t));
    const float cx = a.x + s * 0.5f, shaft_top = a.y + s * 0.18f, tip = a.y + s * 0.62f, head = s * 0.2f;
    dl->AddLine(ImVec2(cx, shaft_top), ImVec2(cx, tip), c, thick);
    dl->AddLine(ImVec2(cx - head, tip - head), ImVec2(cx, tip), c, thick);
    dl->AddLine(ImVec2(cx + head, tip - head), ImVec2(cx, tip), c, thick);
    const float tray_l = a.x + s * 0.2f, tray_r = a.x + s * 0.8f, tray_top = a.y + s * 0.66f, tray_y = a.y + s * 0.82f;
    dl->AddLine(ImVec2(tray_l, tray_top), ImVec2(tray_l, tray_y), c, thick);
    dl->AddLine(ImVec2(tray_l, tray_y), ImVec2(tray_r, tray_y), c, thick);
    dl->AddLine(ImVec2(tray_r, tray_y), ImVec2(tray_r, tray_top), c, thick);
    return clicked;
}

// The "host runs" text: one dim line per line of it.
void draw_host_runs(const LauncherTheme* t, const char* text) {
    ImGui::Indent(kRowIndent);
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const int n = end ? int(end - line) : int(std::strlen(line));
        if (n > 0) {
            char shown[240];
            std::snprintf(shown, sizeof shown, tr("host runs: %.*s"), n, line);
            wrapped_in(th_text_dim(*t), shown, kHostRunsWrap);
        }
        line += n + (end ? 1 : 0);
    }
    ImGui::Unindent(kRowIndent);
}

void draw_plan_row(const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb, int index,
                   const VelmorLauncherCNetplayLobbyMod& mod, bool can_download) {
    ImGui::PushID(index);
    char record[160];
    std::snprintf(record, sizeof record, "mark:%s=%s", mod.id, mod.installed ? "OK" : "--");
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(mod.installed ? th_ok(*t) : th_bad(*t)));
    ImGui::TextUnformatted(mod.installed ? "OK" : "--");
    ImGui::PopStyleColor();
    kit_record_last(record);
    ImGui::SameLine();
    ImGui::TextUnformatted(display_name(mod));
    kit_record_last(display_name(mod));

    const int progress = cb->lobby_mod_progress ? cb->lobby_mod_progress(cb->user, index) : -1;
    const char* status = progress == -2            ? tr("download failed")
                         : mod.installed_version[0] ? mod.installed_version
                         : mod.installed            ? ""
                                                    : tr("not installed");
    char detail[320];
    std::snprintf(detail, sizeof detail, "%s%s%s%s", mod.version, status[0] ? "  \xE2\x80\x94 " : "", status,
                  mod.builtin ? tr("  [built-in]") : "");
    if (detail[0]) {
        ImGui::SameLine();
        text_in(th_text_dim(*t), detail);
    }

    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (ImGui::GetTextLineHeight() + 4));
    char tip[320];
    if (progress >= 0 && progress <= 99) {
        std::snprintf(record, sizeof record, "progress:%s", mod.id);
        draw_row_glyph(t, progress / 100.0f, false, record);
        std::snprintf(tip, sizeof tip, tr("Downloading\xE2\x80\xA6 %d%%"), progress);
        if (ImGui::IsItemHovered()) tooltip(tip);
    } else {
        std::snprintf(record, sizeof record, "get:%s", mod.id);
        const bool clicked = draw_row_glyph(t, -1, !can_download, record);
        if (!can_download)
            std::snprintf(tip, sizeof tip, tr("%s %s cannot be downloaded from the host in this build"),
                          display_name(mod), mod.version);
        else if (mod.installed)
            std::snprintf(tip, sizeof tip,
                          tr("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is "
                             "not working)"),
                          display_name(mod), mod.version);
        else
            std::snprintf(tip, sizeof tip, tr("Download %s %s from the host"), display_name(mod), mod.version);
        if (ImGui::IsItemHovered()) tooltip(tip);
        if (clicked && mod.installed) {
            s_refetch.open_now = true;
            std::snprintf(s_refetch.id, sizeof s_refetch.id, "%s", mod.id);
            std::snprintf(s_refetch.version, sizeof s_refetch.version, "%s", mod.version);
            std::snprintf(s_refetch.name, sizeof s_refetch.name, "%s", display_name(mod));
        } else if (clicked) {
            fetch_mod(cb, index, display_name(mod));
        }
    }
    if (mod.features[0]) draw_host_runs(t, mod.features);
    ImGui::Separator();
    ImGui::PopID();
}

// The question before an installed mod is fetched again; the answer looks
// the mod up anew in the plan.
void draw_refetch_question(VelmorLauncherCNetplayCallbacks* cb) {
    if (s_refetch.open_now) {
        ImGui::OpenPopup(kRefetchTitle);
        s_refetch.open_now = false;
    }
    if (!ImGui::BeginPopupModal(kRefetchTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char question[256];
    std::snprintf(question, sizeof question,
                  tr("%s %s is already installed. Getting it again replaces your copy with the host's."),
                  s_refetch.name, s_refetch.version);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted(question);
    kit_record_last(question);
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (kit_button("Get again", ImVec2(120, 0))) {
        int index = -1;
        const int count = slot_or(cb, cb->lobby_mods_count, 0);
        for (int i = 0; i < count && index < 0; ++i) {
            VelmorLauncherCNetplayLobbyMod mod;
            if (read_plan_mod(cb, i, &mod) && !std::strcmp(mod.id, s_refetch.id) &&
                !std::strcmp(mod.version, s_refetch.version))
                index = i;
        }
        if (index >= 0) fetch_mod(cb, index, s_refetch.name);
        else set_status("Could not start the download for %s.", s_refetch.name);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (kit_button("Cancel##refetch", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_guest(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    const VelmorLauncherCModProvider* p = m->mod_provider;
    wrapped_in(th_text_dim(*t), tr("The host picks this lobby's mods. You will run this set when the match starts."));
    const int count = slot_or(cb, cb->lobby_mods_count, 0);
    const int missing = slot_or(cb, cb->lobby_mods_missing, 0);
    const int transfer = slot_or(cb, cb->mod_xfer_progress, -1);
    const bool can_download = slot_or(cb, cb->lobby_mods_can_download, 0) != 0;
    bool other_dump = false;
    if (imgui_begin_child("##lobby_plan_list", ImVec2(kPlanListW, kPlanListH), kImChildBorders)) {
        for (int i = 0; i < count; ++i) {
            VelmorLauncherCNetplayLobbyMod mod;
            if (!read_plan_mod(cb, i, &mod)) continue;
            if (mod.installed && !launcher_mod_package_listed(p, mod.id)) continue;
            // The service's status text of a mod that does not load names
            // the game image when the mod was made for another dump.
            if (!mod.installed && std::strstr(mod.installed_version, "image")) other_dump = true;
            draw_plan_row(t, cb, i, mod, can_download);
        }
        if (count <= 0)
            text_in(th_text_dim(*t), tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    }
    ImGui::EndChild();
    draw_refetch_question(cb);

    char line[512];
    if (missing > 0) {
        std::snprintf(line, sizeof line, tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
        wrapped_in(th_bad(*t), line);
        if (other_dump)
            wrapped_in(th_bad(*t), tr("One or more mods target a different dump of this game than yours. Downloading "
                                      "will not help \xE2\x80\x94 the host and you need the same disc image."));
    } else if (count > 0) {
        wrapped_in(th_ok(*t), tr("You have every mod this lobby needs."));
    }
    if (missing > 0 && can_download) {
        std::snprintf(line, sizeof line,
                      tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                         "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only "
                         "accept mods from a host you trust."),
                      missing);
        wrapped_in(th_text_dim(*t), line);
        if (transfer >= 0 && transfer <= 99) {
            ImGui::ProgressBar(transfer / 100.0f, ImVec2(320, 0));
            kit_record_last("##lobby_mods_transfer");
            ImGui::SameLine();
            if (kit_button("Cancel", ImVec2(100, 0)) && cb->mod_xfer_cancel) cb->mod_xfer_cancel(cb->user);
        } else if (kit_button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
            if (cb->lobby_mods_download && cb->lobby_mods_download(cb->user) == 0) g_mod_status[0] = '\0';
            else
                set_status("%s", tr("The download did not start. Leave and re-join to be offered these mods, or "
                                    "install them yourself."));
        }
    } else if (missing > 0) {
        wrapped_in(th_text_dim(*t), tr("This build cannot download mods from the host yet. Install them yourself to "
                                       "play. You can stay in the lobby \xE2\x80\x94 the match simply will not start "
                                       "until every player has them."));
    }
    char reason[256] = {};
    if (cb->mod_xfer_failed && cb->mod_xfer_failed(cb->user, reason, sizeof reason) && reason[0]) {
        reason[sizeof reason - 1] = '\0';
        std::snprintf(line, sizeof line, tr("Transfer failed: %s"), reason);
        wrapped_in(th_bad(*t), line);
    }
}

}  // namespace

void draw_lobby_mods_modal(LauncherModel* model, const LauncherTheme* theme, VelmorLauncherCNetplayCallbacks* callbacks,
                           const LobbyRoomSnapshot* snapshot) {
    if (!model || !theme || !callbacks || !model->mod_provider || !model->lobby_mods_open) {
        s_refetch.open_now = false;  // a click of a closed modal asks nothing later
        return;
    }
    if (!ImGui::IsPopupOpen(kModalTitle)) ImGui::OpenPopup(kModalTitle);
    const ImVec2 centre(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kModalTitle, &model->lobby_mods_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const bool host = snapshot ? snapshot->local_is_host : callbacks->is_host && callbacks->is_host(callbacks->user);
    if (host) draw_host(model, theme, callbacks);
    else draw_guest(model, theme, callbacks);
    if (g_mod_status[0]) wrapped_in(th_bad(*theme), g_mod_status);
    ImGui::Spacing();
    if (kit_button("Close", ImVec2(120, 0))) {
        model->lobby_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
