// The view dispatcher (draw_ui, see launcher_imgui.h): one borderless window
// over the viewport with the header (brand mark, title block, navigation),
// the glowing divider, the current view's body, the footer and then every
// modal in a fixed order, so that ImGui shows only the topmost.
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_rom_patch.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The header also uses this height to centre the lobby line and to find the bottom of the
// navigation row.
const ImVec2 kNavButton(110, 34);
constexpr float kNavGap = 6;

// The sign-in page's wait: the retry line shows after this long.
constexpr double kSignInRetryAfterSeconds = 20.0;
// Start of the current sign-in wait, meaningful only while s_signin_waiting is true. The steady
// clock keeps the wait right when the system time is changed.
std::chrono::steady_clock::time_point s_signin_started;
bool s_signin_waiting = false;

// Gives null when netplay is not offered, and can also give null when no callbacks are set, so
// callers test the result before using it.
VelmorLauncherCNetplayCallbacks* np(LauncherModel* m) { return m->netplay_offered ? m->netplay_callbacks : nullptr; }

// The results are view numbers for launcher_model_set_view: both netplay views return to 8, all
// others to 0.
int back_target(int view) { return view == kLauncherViewNetplay || view == kLauncherViewNetplayPage ? 8 : 0; }

// Translates the text itself, so callers pass the source text. It wraps only if the caller has
// pushed a wrap position.
void text_dim(const LauncherTheme* t, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
    ImGui::TextUnformatted(launcher_i18n_text(s));
    ImGui::PopStyleColor();
}

// Makes the view follow the session, asked anew each frame. While a session is on, any other view
// is turned back to the lobby; once it ends, the lobby's state is cleared before the view moves to
// the netplay list. Without the in_lobby callback the view is left alone.
void netplay_handoff(LauncherModel* m) {
    VelmorLauncherCNetplayCallbacks* cb = np(m);
    if (!cb || !cb->in_lobby) return;
    const bool session = cb->in_lobby(cb->user) != 0;
    if (session && m->view != kLauncherViewLobby) {
        launcher_model_set_view(m, kLauncherViewLobby);
    } else if (!session && m->view == kLauncherViewLobby) {
        np_lobby_state_clear(m);
        launcher_model_set_view(m, kLauncherViewNetplay);
    }
}

// The lobby's mod line of the header: the enabled listed features.
void lobby_mod_line(LauncherModel* m, char* out, size_t size) {
    const VelmorLauncherCModProvider* p = m->mod_provider;
    if (!p) {
        std::snprintf(out, size, "%s", launcher_i18n_text("LOBBY"));
        return;
    }
    int enabled = 0;
    char first[128] = {};
    // The count is 0 unless both callbacks exist, so the loop body can call feature_get without
    // testing it.
    const int n = p->feature_count && p->feature_get ? p->feature_count(p->user) : 0;
    for (int i = 0; i < n; ++i) {
        VelmorLauncherCModFeature f;
        // Zeroed for each feature, so a field the provider does not fill reads as empty or off.
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->user, i, &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
        // The count is tested before it is raised, so only the first feature's name is stored, or
        // its id if the name is empty. With three enabled the line ends up as "Mods: first +2
        // more".
        if (!enabled++) std::snprintf(first, sizeof first, "%s", f.name[0] ? f.name : f.id);
    }
    if (!enabled) std::snprintf(out, size, "%s", launcher_i18n_text("Mods: vanilla match"));
    else if (enabled == 1) std::snprintf(out, size, launcher_i18n_text("Mods: %s"), first);
    else std::snprintf(out, size, launcher_i18n_text("Mods: %s +%d more"), first, enabled - 1);
}

// Draws from left to right the brand image, the title block and the navigation for the current
// view, then the divider. Items are placed by screen position, so the cursor has to be set back to
// the left edge before the divider.
void draw_header(LauncherModel* m, const LauncherTheme* t, float width) {
    const float font = ImGui::GetFontSize();
    const float title_h = font * 1.55f;
    const bool wordmark = m->profile && m->profile->wordmark_image && *m->profile->wordmark_image;
    // The 22 covers the 2 high gap and the 20 high wordmark below. With a font size of 20 the
    // title takes 31 and the block 53.
    const float block_h = title_h + (wordmark ? 22.0f : ImGui::GetTextLineHeightWithSpacing());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (g_brand.id && g_brand.width > 0 && g_brand.height > 0) {
        const float h = wordmark ? 32.0f : 33.0f;
        const float max_w = wordmark ? 130.0f : 44.0f;
        // Keeps the image's proportions until the width limit applies. Without a wordmark, a 64 by
        // 64 image gets 33 by 33, while a 200 by 100 one would need 66 and is held to 44. The size
        // tests above also keep this division away from zero.
        const float w = std::min(max_w, h * static_cast<float>(g_brand.width) / static_cast<float>(g_brand.height));
        // Centres the image on the title block: a 32 high image in a block of 53 starts 10.5 down.
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (block_h - h) * 0.5f));
        image_fit(&g_brand, w, h);
        ImGui::SameLine(0, 12);
        // SameLine supplies the x position with its gap of 12; the y is put back to the top, as
        // the image may have started lower.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top.y));
    }
    ImGui::BeginGroup();
    // The scale stays with the window until it is changed, so it goes back to 1 straight after the
    // title.
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    // The profile naming a wordmark is not enough; its texture must be loaded too. Otherwise the
    // region name is shown, if there is one.
    if (wordmark && g_wordmark.id) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit(&g_wordmark, 240, 20);
    } else if (m->region_name && *m->region_name) {
        text_dim(t, m->region_name);
    }
    ImGui::EndGroup();
    // Taken after the group closes, so its y is the bottom of the title block. The navigation
    // moves the cursor away from here.
    const ImVec2 after = ImGui::GetCursorScreenPos();

    // Navigation on the title's line, right-aligned.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float row_y = top.y + 6;
    const int view = m->view;
    if (view == kLauncherViewDashboard) {
        struct Nav {
            const char* label;
            int view;
            bool enabled;
            const char* tip;
        } navs[4];
        int n = 0;
        navs[n++] = {"Settings", kLauncherViewSettings, true, nullptr};
        // With a provider present, the button is shown greyed with a tip until the mods can be
        // opened; with no provider it is left out.
        if (m->mod_provider)
            navs[n++] = {"Mods", kLauncherViewMods, launcher_model_can_open_mods(m),
                         "Please select a valid game disc first."};
        if (m->assist_action_count > 0) navs[n++] = {"Assist Tools", kLauncherViewAssist, true, nullptr};
        // Credits: this system's game information carries no credits text.
        const float total = n * kNavButton.x + (n - 1) * kNavGap;
        float x = right - total;
        for (int i = 0; i < n; ++i, x += kNavButton.x + kNavGap) {
            ImGui::SetCursorScreenPos(ImVec2(x, row_y));
            if (!navs[i].enabled) ImGui::BeginDisabled();
            const bool go = kit_button(navs[i].label, kNavButton);
            if (!navs[i].enabled) {
                ImGui::EndDisabled();
                // The tip belongs to the disabled button just drawn, which would not count as
                // hovered without the flag.
                if (navs[i].tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("%s", launcher_i18n_text(navs[i].tip));
            }
            if (go && navs[i].enabled) launcher_model_set_view(m, navs[i].view);
        }
    } else if (view == kLauncherViewLobby) {
        char line[256];
        lobby_mod_line(m, line, sizeof line);
        const ImVec2 ts = ImGui::CalcTextSize(line);
        // Right-aligned by its measured width and centred on the button height: text 16 high sits
        // 9 below the row's top.
        ImGui::SetCursorScreenPos(ImVec2(right - ts.x, row_y + (kNavButton.y - ts.y) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_link(*t)));
        ImGui::TextUnformatted(line);
        ImGui::PopStyleColor();
    } else {
        float x = right - kNavButton.x;
        // The name button appears on these two views only, and only when there are callbacks.
        if ((view == kLauncherViewNetplay || view == kLauncherViewNetplayMode) && np(m)) {
            const char* name = np_display_player_name(m);
            char label[128];
            // ImGui does not display the part from "##" on. The item is recorded under that fixed
            // part, so a test can find the button whatever the player is called.
            std::snprintf(label, sizeof label, "%s##np_name", name && *name ? name : launcher_i18n_text("Set player name"));
            ImGui::SetCursorScreenPos(ImVec2(x - kNavGap - 170, row_y));
            if (ImGui::Button(label, ImVec2(170, 34))) np_open_name_modal(m);
            kit_record_last("##np_name");
        }
        ImGui::SetCursorScreenPos(ImVec2(x, row_y));
        if (kit_button("< Back", kNavButton)) launcher_model_set_view(m, back_target(view));
    }
    // The x works out to top.x, the left edge. The y is the lower of the title block's bottom and
    // the button row's bottom, so the divider crosses neither.
    ImGui::SetCursorScreenPos(ImVec2(after.x - (after.x - top.x), std::max(after.y, row_y + kNavButton.y)));

    // Divider: a fading band with a glow at its centre.
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LauncherThemeColor& c = th_accent(*t);
    const float mid = p.x + width * 0.5f;
    // The colours go clockwise from the upper left corner, so this half rises from 0.15 to 0.9
    // towards the middle and the next one mirrors it.
    dl->AddRectFilledMultiColor(p, ImVec2(mid, p.y + 2), th_col32(c, 0.15f), th_col32(c, 0.9f), th_col32(c, 0.9f),
                                th_col32(c, 0.15f));
    dl->AddRectFilledMultiColor(ImVec2(mid, p.y), ImVec2(p.x + width, p.y + 2), th_col32(c, 0.9f), th_col32(c, 0.15f),
                                th_col32(c, 0.15f), th_col32(c, 0.9f));
    // Three rounded bars over the middle 30 percent of the width, growing by 2, 4 and 6 on each
    // side with opacities of about 0.05, 0.033 and 0.017. They overlap, so the glow is strongest
    // at the line itself.
    for (int n = 1; n <= 3; ++n) {
        const float g = 2.0f * n;
        dl->AddRectFilled(ImVec2(mid - width * 0.15f - g, p.y - g), ImVec2(mid + width * 0.15f + g, p.y + 2 + g),
                          th_col32(c, 0.05f * (4 - n) / 3.0f), g);
    }
    // Shapes in the draw list take no layout space, so the height of the line is reserved here.
    ImGui::Dummy(ImVec2(width, 2));
    ImGui::Dummy(ImVec2(0, 12));
}

// The patch box depends only on rom_patch_offered and is drawn even without a mod provider;
// everything after it needs one.
void draw_mods_view(LauncherModel* m, const LauncherTheme* t) {
    if (m->rom_patch_offered) {
        if (imgui_begin_child("##rom_patch", ImVec2(0, 170), kImChildBorders)) {
            eyebrow_tracked("ROM PATCH");
            // The checkbox works on a copy. The setting itself changes through the model's toggle,
            // and the copy is read from it again in the next frame.
            bool on = m->settings.rom_patch_enabled != 0;
            if (kit_checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
            if (kit_button("Browse...")) launcher_pick_rom_patch(m);
            ImGui::SameLine();
            if (kit_button("Clear")) launcher_model_clear_rom_patch(m);
            const char* path = m->settings.rom_patch_path;
            ImGui::TextUnformatted(path[0] ? path : launcher_i18n_text("No patch selected"));
        }
        ImGui::EndChild();
    }
    const VelmorLauncherCModProvider* p = m->mod_provider;
    if (!p) return;
    if (m->status_text[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(*t)));
        ImGui::TextWrapped("%s", m->status_text);
        ImGui::PopStyleColor();
    }
    int failed = 0;
    const int n = p->package_count ? p->package_count(p->user) : 0;
    // The callback is tested in the loop condition, so a provider that counts packages but cannot
    // return them gives no failures.
    for (int i = 0; p->package_get && i < n; ++i) {
        VelmorLauncherCModPackage pkg;
        std::memset(&pkg, 0, sizeof pkg);
        if (p->package_get(p->user, i, &pkg) && pkg.load_problem[0]) ++failed;
    }
    if (failed) {
        char line[128];
        // Either form takes the count as its one argument, so translations of both have to keep
        // the %d.
        std::snprintf(line, sizeof line,
                      launcher_i18n_text(failed == 1 ? "%d mod package could not be loaded"
                                                     : "%d mod packages could not be loaded"),
                      failed);
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(*t)));
        ImGui::TextUnformatted(line);
        ImGui::PopStyleColor();
        text_dim(t, "These are not installed. Fix the manifest and restart, or run: psxmod validate <path>");
    }
    const bool has_features = p->feature_count && p->feature_count(p->user) > 0;
    // Kept between frames and visits, so the page chosen last is shown again.
    static int s_page = 0;  // 0 features, 1 installed packages
    // Without features there are no radio buttons, so the packages page is forced. It stays chosen
    // if features appear later.
    if (!has_features) s_page = 1;
    if (has_features) {
        if (ImGui::RadioButton(launcher_i18n_text("Features"), s_page == 0)) s_page = 0;
        kit_record_last("Features");
        ImGui::SameLine();
        if (ImGui::RadioButton(launcher_i18n_text("Installed packages"), s_page == 1)) s_page = 1;
        kit_record_last("Installed packages");
    }
    if (s_page == 0 && has_features) draw_mod_features(m, t);
    else draw_mod_packages(m, t);
}

void draw_credits(const LauncherTheme* t) {
    if (imgui_begin_child("credits_page", ImVec2(0, 0), 0)) {
        eyebrow_tracked("CREDITS");
        // The game information of this system carries no credits text.
        ImGui::PushTextWrapPos(0);
        text_dim(t, "Credits have not been supplied for this title.");
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
}

// The account state is read each frame and picks the page: 2 moves on to the lobby list, 1 shows
// the wait, and anything else offers the sign-in button. Missing callbacks count as 0, and
// pressing the button then does nothing.
void draw_sign_in(LauncherModel* m, const LauncherTheme* t) {
    VelmorLauncherCNetplayCallbacks* cb = np(m);
    eyebrow_tracked("SIGN IN");
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(launcher_i18n_text(
        "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and any "
        "other that uses it."));
    text_dim(t,
             "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick those "
             "to play without signing in.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 16));
    const int state = cb && cb->account_state ? cb->account_state(cb->user) : 0;
    // Starts a login; a return of 0 counts as success and restarts the clock. After a successful
    // retry, the retry line therefore goes away for another 20 seconds.
    auto begin = [&] {
        if (cb && cb->account_login_begin && cb->account_login_begin(cb->user) == 0) {
            s_signin_waiting = true;
            s_signin_started = std::chrono::steady_clock::now();
        }
    };
    if (state == 2) {
        // Signed in: on to the online lobby list, which connects and lists.
        std::snprintf(m->lobby_status_text, sizeof m->lobby_status_text, "%s",
                      launcher_i18n_text("Connecting to lobby server\xE2\x80\xA6"));
        s_signin_waiting = false;
        m->netplay_mode = 2;
        m->lobby_listed = false;
        // Only the view number changes here. The rest of this page is still drawn, and the new
        // view's body follows in the next frame.
        launcher_model_set_view(m, kLauncherViewNetplay);
    } else if (state == 1) {
        // Covers a login found already pending that was not started by the button here: its wait
        // is counted from the first frame that sees it.
        if (!s_signin_waiting) {
            s_signin_waiting = true;
            s_signin_started = std::chrono::steady_clock::now();
        }
        ImGui::TextUnformatted(launcher_i18n_text("Waiting for Discord\xE2\x80\xA6"));
        ImGui::PushTextWrapPos(0);
        text_dim(t, "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s_signin_started).count();
        if (waited >= kSignInRetryAfterSeconds) {
            text_dim(t, "Still waiting. If the browser never opened, or you closed the page, start again:");
            if (kit_button("Retry Discord Sign In")) begin();
        }
        ImGui::PopTextWrapPos();
    } else {
        // Cleared before the button is drawn, because begin may set it again in the same frame. It
        // also gives the next wait a fresh start time.
        s_signin_waiting = false;
        if (kit_button("Sign in with Discord")) begin();
        const char* err = cb && cb->account_error ? cb->account_error(cb->user) : nullptr;
        if (err && *err) {
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(*t)));
            ImGui::TextWrapped("%s", err);
            ImGui::PopStyleColor();
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    // Leaving does not end a pending login or reset its clock; coming back while the state is
    // still 1 goes on with the same wait.
    if (kit_button("Back")) launcher_model_set_view(m, kLauncherViewNetplayMode);
}

// Draws one view inside the body child. A number without a case of its own falls back to the
// dashboard.
void draw_body(LauncherModel* m, const LauncherTheme* t, float width) {
    switch (m->view) {
    case kLauncherViewSettings: draw_settings(m, t, width); break;
    case kLauncherViewController: {
        // The controller view is a panel looked up by name in the profile's list; with no profile,
        // no match or no draw function, the body stays empty.
        const LauncherPanel* row =
            find_composed(m->profile ? m->profile->controller_panels : nullptr, "controller_config", m);
        if (row && row->draw) row->draw(m, t);
        break;
    }
    case kLauncherViewNetplay: draw_netplay(m, t, width); break;
    case kLauncherViewMods: draw_mods_view(m, t); break;
    case kLauncherViewAssist: draw_assist_tools(m, t, width); break;
    case kLauncherViewCredits: draw_credits(t); break;
    case kLauncherViewLobby: draw_lobby(m, t, width); break;
    case kLauncherViewNetplayMode: draw_netplay_mode_page(m, t, width); break;
    case kLauncherViewNetplayPage: draw_sign_in(m, t); break;
    default: draw_dashboard(m, t, width); break;
    }
}

}  // namespace

// Draws the whole interface for one frame, so it has to run inside an ImGui frame. The backdrop
// comes first and shows through the window, whose own background is fully transparent.
void draw_ui(LauncherModel* m, const LauncherTheme* t, float width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##launcher", nullptr, flags);
    // Begin has already used both settings, so they are dropped here to keep them from reaching
    // the windows drawn inside.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Measured inside the window, so its padding is already taken off. The header, body and footer
    // share this width, which is at least 1.
    const float inner = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    (void)width;
    // Has to come before the header, so that the header and body both see the view the session
    // calls for. A navigation click in the header can still change the view, and the body then
    // draws the new one in the same frame.
    netplay_handoff(m);
    draw_header(m, t, inner);
    // Keeps 92 for the footer: 700 left gives a body of 608. In a very small window the body still
    // gets 80.
    const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
    // The body itself is see-through; the panels in it keep their own
    // background, so the backdrop's accent band does not show through them.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool body = ImGui::BeginChild("body", ImVec2(inner, body_h), false);
    // Popped right after the child begins, so that panels inside it get their normal background
    // back.
    ImGui::PopStyleColor();
    if (body) draw_body(m, t, inner);
    ImGui::EndChild();
    draw_footer(m, t, inner);
    // The modals are called on every frame, whatever the view, and outside the body child, so they
    // do not depend on whether the body was drawn.
    draw_setup_wizard_modal(m, t);
    draw_bios_switch_modal(m, t);
    draw_bios_play_modal(m, t);
    draw_pgo_modal(m, t);
    draw_fmv_timing_modal(m, t);
    draw_toolchain_confirm_modal(m, t);
    draw_builtin_picker_modal(m, t);
    draw_skip_modal(m, t);
    draw_netplay_player_modal(m, t);
    draw_np_network_modal(m, t);
    draw_netplay_host_modal(m, t);
    draw_np_join_modal(m, t);
    draw_np_join_direct_modal(m, t);
    draw_netplay_automatch_modal(m, t);
    draw_np_blocked_modal(m, t);
    draw_netplay_report_modal(m, t);
    draw_restore_defaults_modal(m, t);
    // Closes the window for every Begin, whatever that call returned.
    ImGui::End();
}
