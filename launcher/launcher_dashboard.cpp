// The panel registry and the dashboard (see launcher_dashboard.h).
#include "launcher/launcher_dashboard.h"

#include "launcher/launcher_bios.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Decides which launcher panels can be shown and lays out the dashboard from them. A panel is
// looked up by id in kPanelRegistry, its availability test is run against the model, and its draw
// function is called when the test passes or the row has none. The tests run again on each
// draw_dashboard call, so a change in the model shows at the next draw. find_composed puts the
// same test behind a list of ids that the game supplies.
bool avail_identity(const LauncherModel* m) { return m && m->identity_offered; }

// Save kind 2 is enough by itself; kind 1 also needs save_panel_extra, and any other kind has no
// panel.
bool avail_save(const LauncherModel* m) {
    if (!m || !m->profile) return false;
    if (m->profile->save_kind == 2) return true;
    return m->profile->save_kind == 1 && m->save_panel_extra;
}

// One enabled port is enough. An automatic pak state with a ROM path counts as enabled, so
// choosing a ROM brings the panel up.
bool avail_tpak(const LauncherModel* m) {
    if (!m || !m->profile || !m->profile->tpak_supported) return false;
    const int ports = launcher_model_pak_ports(m);
    for (int p = 0; p < ports; ++p)
        if (launcher_model_tpak_enabled(m, p) == 1) return true;
    return false;
}

bool avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}

bool avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }
bool avail_solar(const LauncherModel* m) { return m && m->solar_offered; }

// The empty row must stay last: launcher_panel_find walks the table until it meets a null id.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 2, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const char* launcher_backend_name() { return "Dear ImGui"; }
const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
        if (!std::strcmp(p->id, id)) return p;
    return nullptr;
}

int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return 0;
    if (!row->available) return 1;
    return row->available(model) ? 1 : 0;
}

const LauncherPanel* find_composed(const char* const* list, const char* name, const LauncherModel* model) {
    if (!list || !name) return nullptr;
    for (const char* const* l = list; *l; ++l) {
        if (std::strcmp(*l, name)) continue;
        const LauncherPanel* row = launcher_panel_find(name);
        return row && launcher_panel_available(row, model) ? row : nullptr;
    }
    return nullptr;
}

namespace {

// An unknown id or a failed test draws nothing, so draw_dashboard can name its panels without
// asking first.
void draw_panel(const char* id, LauncherModel* model, const LauncherTheme* theme) {
    const LauncherPanel* row = launcher_panel_find(id);
    if (row && row->draw && launcher_panel_available(row, model)) row->draw(model, theme);
}

}  // namespace

void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float width) {
    const float gap = th_spacing_x(*theme) * 2;
    const float height = ImGui::GetContentRegionAvail().y;
    // A width of 1000 gives 420; at 500 the share would be 210 and is raised to 240.
    const float left_w = std::max(240.0f, std::floor(width * 0.42f));
    // Both heights are set before the game panel is drawn, so its code finds the values of this
    // draw.
    g_game_visible_h = height;
    g_game_fill_h = height;
    if (begin_container("dash_l", ImVec2(left_w, height), 0)) draw_panel("game", model, theme);
    // Stands outside the if because ImGui wants EndChild even when the child reports that nothing
    // is visible.
    ImGui::EndChild();
    ImGui::SameLine(0, gap);
    if (begin_container("dash_r", ImVec2(0, height), 0)) {
        const float ctrl_w = std::floor((ImGui::GetContentRegionAvail().x - gap) * 0.5f);
        if (begin_container("dash_ctrl", ImVec2(ctrl_w, 0), 0)) {
            draw_panel("controller", model, theme);
            draw_panel("tpak", model, theme);
            draw_panel("identity", model, theme);
        }
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
        // The group holds the left edge, so every line of the save panel starts in the second
        // column.
        ImGui::BeginGroup();
        draw_panel("save", model, theme);
        ImGui::EndGroup();
    }
    ImGui::EndChild();
}
