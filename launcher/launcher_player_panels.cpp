// The controller panel of the dashboard: player tabs, the player card with
// its pad picture, pad modes, source list, Configure and connection dot, the
// accessory cards and the accessory panel (see launcher_panels.h).
#include "launcher/launcher_panels.h"

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

// Draws the controller part of the dashboard with ImGui, afresh on each call. The model holds the
// settings: drawing reads them and passes clicks on through the model's own functions, followed by
// a binds refresh where the platform needs one. The controller panel shows one player, chosen by
// this zero-based tab index, with that player's accessory card beside or below it; the accessory
// panel lays out the cards of several ports at once. The source list merges remembered, assigned
// and connected gamepads, with one entry for each id.
int s_player_tab = 0;

namespace {

// The accessory kinds: label and body drawer.
struct PakKind {
    const char* label;
    void (*body)(LauncherModel*, const LauncherTheme*, int);
};
// The position in this table is the kind number that pad_kind returns, so the order must match the
// model's values. A null body means that the kind has no card.
const PakKind kPakKinds[] = {{"None", nullptr}, {"Transfer Pak", pak_body_transfer}};
// Has to match the number of rows above, as it bounds both the index check and the picker's loop.
constexpr int kPakKindCount = 2;

bool is_platform(const LauncherModel* m, const char* id) { return m && m->profile && !std::strcmp(m->profile->id, id); }

// Values outside the table become 0, "None", so the result can index kPakKinds directly.
int pad_kind(const LauncherModel* m, int port) {
    const int k = launcher_model_tpak_enabled(m, port);
    return k >= 0 && k < kPakKindCount ? k : 0;
}

// Matches by guid, not by instance. Gamepads of the same model can share a guid, and then the
// first one in g_pads is returned.
const LauncherPadInfo* connected_pad(const char* id) {
    if (!id || !id[0]) return nullptr;
    for (int i = 0; i < g_pad_count; ++i)
        if (!std::strcmp(g_pads[i].guid, id)) return &g_pads[i];
    return nullptr;
}

// The first entry with a given id wins and later ones are dropped, so the order of the calls
// decides which label and state are shown. A full list ignores further entries.
void add_entry(std::vector<SourcePadEntry>& list, const char* id, const char* label, unsigned instance,
               bool connected) {
    if (list.size() >= kSourcePadEntries) return;
    for (const SourcePadEntry& e : list)
        if (!std::strcmp(e.id, id)) return;
    SourcePadEntry e{};
    std::snprintf(e.id, sizeof e.id, "%s", id);
    const bool generic = !label || !label[0] || !std::strcmp(label, "Gamepad");
    std::snprintf(e.label, sizeof e.label, "%s", generic ? "Controller" : label);
    e.instance = instance;
    e.connected = connected;
    list.push_back(e);
}

}  // namespace

// Passes a known count of 0 for platforms other than psx, so the remembered gamepads are not
// looked up there.
std::vector<SourcePadEntry> source_pad_entries(const LauncherModel* m, int player) {
    return source_pad_entries_from(m, player, is_platform(m, "psx") ? launcher_binds_psx_known_count() : 0,
                                   launcher_binds_psx_known_at);
}

// On psx the sources are added by priority: remembered gamepads, then the player's own, then
// whatever else is connected. Taking the lookup as a parameter lets the list be built from any set
// of remembered gamepads.
std::vector<SourcePadEntry> source_pad_entries_from(const LauncherModel* m, int player, int known,
                                                    SourceKnownAtFn known_at) {
    std::vector<SourcePadEntry> list;
    if (!m) return list;
    // The index goes straight into the per-player settings arrays, so it is brought into range
    // first.
    player = std::clamp(player, 0, kLauncherPlayers - 1);
    if (is_platform(m, "psx")) {
        for (int i = 0; i < known && known_at && list.size() < kSourcePadEntries; ++i) {
            char id[40] = {}, name[64] = {};
            // A failed lookup or an empty id skips that entry without ending the loop.
            if (!known_at(i, id, sizeof id, name, sizeof name) || !id[0]) continue;
            const LauncherPadInfo* pad = connected_pad(id);
            const char* label = name;
            // A connected gamepad's reported name replaces the remembered one, unless the user
            // named it or the reported name is only the generic "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(id) && pad->name[0] && std::strcmp(pad->name, "Gamepad"))
                label = pad->name;
            add_entry(list, id, label, pad ? pad->instance_id : 0, pad != nullptr);
        }
        const char* own = m->settings.gamepad_id[player];
        // Keeps the assigned gamepad in the list while it is unplugged, so the current choice
        // stays visible. If the remembered ones already include it, add_entry drops this copy.
        if (m->settings.player_source[player] == 2 && own[0]) {
            const LauncherPadInfo* pad = connected_pad(own);
            add_entry(list, own, m->gamepad_name[player], static_cast<unsigned>(m->gamepad_instance[player]),
                      pad != nullptr);
        }
        for (int i = 0; i < g_pad_count; ++i)
            if (g_pads[i].guid[0]) add_entry(list, g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
    } else {
        // Other platforms list connected gamepads only.
        for (int i = 0; i < g_pad_count; ++i)
            if (g_pads[i].guid[0]) add_entry(list, g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
    }
    return list;
}

// Source 2 means a gamepad. An id left in the settings of a player who now uses another source
// does not count, so that gamepad stays free to pick.
bool source_pad_taken(const LauncherModel* m, int player, const char* id) {
    if (!m || !id || !id[0]) return false;
    for (int p = 0; p < kLauncherPlayers; ++p)
        if (p != player && m->settings.player_source[p] == 2 && !std::strcmp(m->settings.gamepad_id[p], id))
            return true;
    return false;
}

// Returns a seat counted from 1. The launch data's slot comes first, then the member list searched
// by player name, and 1 is the answer when neither helps.
int player_netplay_seat(const LauncherModel* m) {
    const VelmorLauncherCNetplayCallbacks* cb = m ? m->netplay_callbacks : nullptr;
    if (!cb) return 1;
    if (cb->fill_launch) {
        VelmorLauncherCNetplayLaunch launch{};
        // Slots count from 0, so slot 1 is seat 2. A negative slot falls through to the search by
        // name.
        if (cb->fill_launch(cb->user, &launch) && launch.slot >= 0) return launch.slot + 1;
    }
    // The name saved in the settings goes before the one the netplay callback offers.
    const char* local = m->settings.player_name[0] ? m->settings.player_name
                        : cb->player_name                   ? cb->player_name(cb->user)
                                                            : nullptr;
    if (local && local[0] && cb->member_count && cb->member_get) {
        const int n = cb->member_count(cb->user);
        for (int i = 0; i < n; ++i) {
            VelmorLauncherCNetplayMember mem{};
            if (!cb->member_get(cb->user, i, &mem) || std::strcmp(mem.name, local)) continue;
            // A member without a slot is seated by its place in the list: index 2 gives seat 3.
            return (mem.slot >= 0 ? mem.slot : i) + 1;
        }
    }
    return 1;
}

// Source values are 0 for none, 1 for keyboard and 2 for gamepad. The caller must have the combo
// open, since only its rows are drawn here.
void draw_source_selectables(LauncherModel* m, int player) {
    const bool psx = is_platform(m, "psx");
    const int src = m->settings.player_source[player];
    if (kit_selectable("None", src <= 0)) {
        launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // Only the first player can have the mouse, so only that player gets two keyboard rows;
    // keyboard_mouse tells which of them is selected.
    if (player == 0 && m->mouse_supported) {
        if (kit_selectable("Keyboard + Mouse", src == 1 && m->settings.keyboard_mouse))
            launcher_model_set_mouse_source(m, 1);
        if (kit_selectable("Keyboard", src == 1 && !m->settings.keyboard_mouse)) launcher_model_set_mouse_source(m, 0);
    } else if (kit_selectable("Keyboard", src == 1)) {
        launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // On nes the list ends with the keyboard rows.
    if (is_platform(m, "nes")) return;
    const std::vector<SourcePadEntry> list = source_pad_entries(m, player);
    if (list.empty()) {
        ImGui::BeginDisabled();
        kit_selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const SourcePadEntry& e = list[i];
        // ImGui hides the part after ## but uses it for the widget's id. Two gamepads both
        // labelled "Controller" thus stay separate rows, ##pad0 and ##pad1.
        char text[160];
        if (e.connected)
            std::snprintf(text, sizeof text, "%s##pad%zu", e.label, i);
        else
            std::snprintf(text, sizeof text, "%s %s##pad%zu", e.label, launcher_i18n_text("(disconnected)"), i);
        const bool selected = src == 2 && !std::strcmp(m->settings.gamepad_id[player], e.id);
        // A gamepad that another player has is shown greyed out, and the test after the row also
        // ignores a pick of it.
        const bool taken = source_pad_taken(m, player, e.id);
        if (taken) ImGui::BeginDisabled();
        const bool picked = kit_selectable(text, selected);
        if (taken) ImGui::EndDisabled();
        if (!picked || taken) continue;
        // The source is stored before the profile is applied, and the refresh comes last so that
        // it sees the outcome of both.
        launcher_model_set_source(m, player, 2, e.instance, e.label, e.id);
        if (psx) {
            launcher_binds_apply_psx_pad_profile(m, player);
            launcher_binds_refresh(m);
        } else if (is_platform(m, "snes")) {
            // The snes call gets the player counted from 1, the psx call above the plain index.
            launcher_binds_apply_snes_pad_profile(m, player + 1);
            launcher_binds_refresh(m);
        } else if (is_platform(m, "n64")) {
            launcher_binds_refresh(m);
        }
    }
}

void pak_kind_picker(LauncherModel* m, int player, float width) {
    ImGui::PushID("pak");
    const int kind = pad_kind(m, player);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", launcher_i18n_text(kind == 1 ? "Transfer Pak" : "None"))) {
        // The model call toggles, so choosing the kind already in use must not reach it: that
        // would switch the accessory off. A toggle is enough only while there are two kinds.
        for (int k = 0; k < kPakKindCount; ++k)
            if (kit_selectable(kPakKinds[k].label, k == kind) && k != kind) launcher_model_toggle_tpak(m, player);
        ImGui::EndCombo();
    }
    kit_record_last("##pakkind");
    ImGui::PopID();
}

// Draws an outer and an inner box, each with an id made from the player number. panel_box_end runs
// whatever panel_box_begin returned, so the two stay paired.
void draw_pak_card(LauncherModel* m, const LauncherTheme* t, int player, float width) {
    const int kind = pad_kind(m, player);
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", player);
    if (panel_box_begin(id, width, false, true)) {
        std::snprintf(id, sizeof id, "pak%d", player);
        if (panel_box_begin(id, 0, true, false)) {
            ImGui::PushID(player);
            char head[96];
            std::snprintf(head, sizeof head, "%s %d - %s", launcher_i18n_text("PLAYER"), player + 1,
                          launcher_i18n_text(kPakKinds[kind].label));
            // Only ASCII letters are raised. The bytes of other UTF-8 characters lie outside a to
            // z, so translated text is not damaged.
            for (char* c = head; *c; ++c)
                if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
            eyebrow_tracked(head);
            // "None" has no body, which leaves just the heading.
            if (kPakKinds[kind].body) kPakKinds[kind].body(m, t, player);
            ImGui::PopID();
        }
        panel_box_end();
    }
    panel_box_end();
}

void draw_player_panel(LauncherModel* m, const LauncherTheme* t, int p, float width) {
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    if (panel_box_begin(id, width, true, false)) {
        ImGui::PushID(p);
        char head[96];
        // In netplay the first local player may sit elsewhere, so the heading shows the seat in
        // the session and not the local number.
        if (p == 0 && m->netplay_active)
            std::snprintf(head, sizeof head, "%s %d / %s", launcher_i18n_text("PLAYER"), player_netplay_seat(m),
                          launcher_i18n_text("NETPLAY"));
        else
            std::snprintf(head, sizeof head, "%s %d", launcher_i18n_text("PLAYER"), p + 1);
        eyebrow_tracked(head);
        kit_record_last(head);

        // The pad picture.
        const int src = m->settings.player_source[p];
        const LauncherSystemProfile* prof = m->profile;
        // The platform's own modes are used only if there is at least one; otherwise the Analog
        // and D-Pad pair below applies.
        const bool has_modes = prof && prof->pad_modes && prof->pad_mode_count > 0;
        const bool picture = prof && prof->pad_image_analog && prof->pad_image_digital;
        const LauncherTexture* tex = &g_pad;
        // Mode 2 shows the digital picture. So does the keyboard, unless the platform brings its
        // own modes. Without both pictures in the profile the general one stays.
        if (picture)
            tex = ((src != 1 || has_modes) && m->settings.pad_mode[p] != 2) ? &g_pad_analog : &g_pad_digital;
        const float row_w = ImGui::GetContentRegionAvail().x;
        // Centres the 120 wide picture: a row of 300 moves it right by 90. Narrower rows keep it
        // at the left edge.
        if (row_w > 120) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (row_w - 120) / 2);
        image_fit(tex, 120, 78);
        ImGui::Dummy(ImVec2(0, 6));

        // Pad modes.
        if (m->pad_modes_enabled && m->pad_mode_selectable) {
            struct Mode {
                int value;
                const char* label;
            } modes[8];
            int count = 0;
            if (has_modes) {
                for (int i = 0; i < prof->pad_mode_count && count < 8; ++i)
                    modes[count++] = {prof->pad_modes[i].id, prof->pad_modes[i].label};
            } else {
                modes[count++] = {1, "Analog"};
                modes[count++] = {2, "D-Pad"};
            }
            // Shares the row after taking off the gaps of 4: two modes in 300 get 148 each. Either
            // branch above leaves count at 1 or more, so the division is sound.
            const float bw = (row_w - (count - 1) * 4.0f) / count;
            for (int i = 0; i < count; ++i) {
                if (i) ImGui::SameLine(0, 4);
                ImGui::PushID(i);
                // Read once before the button, because a click changes the mode; the push and pop
                // of the colour below must follow the same value.
                const bool sel = m->settings.pad_mode[p] == modes[i].value;
                // In the default pair, the keyboard cannot choose Analog.
                const bool disabled = src == 1 && !has_modes && modes[i].value == 1;
                if (sel) ImGui::PushStyleColor(ImGuiCol_Button, th_col(th_accent(*t)));
                if (disabled) ImGui::BeginDisabled();
                if (kit_button(modes[i].label, ImVec2(bw, 28))) launcher_model_set_pad_mode(m, p, modes[i].value);
                if (disabled) ImGui::EndDisabled();
                if (sel) ImGui::PopStyleColor();
                ImGui::PopID();
            }
            ImGui::Dummy(ImVec2(0, 6));
        }

        // Source.
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##src", launcher_i18n_text(launcher_model_player_src_label(m, p)))) {
            draw_source_selectables(m, p);
            ImGui::EndCombo();
        }
        kit_record_last("##src");
        ImGui::Dummy(ImVec2(0, 4));

        // Configure and the connection dot.
        const float s = t->space_s;
        const float half = (row_w - s) / 2;
        if (kit_button("Configure", ImVec2(half, 32))) launcher_model_open_config(m, p);
        ImGui::SameLine(0, s);
        // Any chosen source counts here, the keyboard included.
        const bool assigned = src > 0;
        const char* status = launcher_i18n_text(assigned ? "connected" : "not assigned");
        const float tw = ImGui::CalcTextSize(status).x;
        // The text starts 18 after the dot's left edge, so the pair is centred as one group. In a
        // cell that is too narrow it starts at the left edge.
        const float group = tw + 18;
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const float x = cell.x + std::max(0.0f, (half - group) / 2);
        const float line = ImGui::GetTextLineHeight();
        const float y = cell.y + (32 - line) / 2;
        const ImU32 col = th_col32(assigned ? th_ok(*t) : th_text_dim(*t));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 dot(x + 5, y + line / 2);
        if (assigned)
            dl->AddCircleFilled(dot, 5, col);
        else
            dl->AddCircle(dot, 5, col, 0, 1.5f);
        dl->AddText(ImVec2(x + 18, y), col, status);
        // Drawing through the draw list does not move ImGui's layout, so this reserves the cell
        // and gives kit_record_last an item to record.
        ImGui::Dummy(ImVec2(half, 32));
        kit_record_last(status);

        if (p < launcher_model_pak_ports(m)) {
            ImGui::Dummy(ImVec2(0, 6));
            pak_kind_picker(m, p, row_w);
        }
        ImGui::PopID();
    }
    panel_box_end();
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* t) {
    if (!m || m->controller_panel_hidden) return;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    // The number of visible players can shrink between calls, so a tab that no longer exists falls
    // back to the first.
    if (s_player_tab >= n || s_player_tab < 0) s_player_tab = 0;
    if (n > 1) {
        // As many tabs a row as fit whole "PLAYER n" labels (all of them at
        // 120 or less each when the row is wide enough); the rest wrap.
        const float avail = ImGui::GetContentRegionAvail().x;
        char widest[48];
        // Uses the highest player number as the measure for all the tabs.
        std::snprintf(widest, sizeof widest, "%s %d", launcher_i18n_text("PLAYER"), n);
        const float need = ImGui::CalcTextSize(widest).x + 2 * ImGui::GetStyle().FramePadding.x;
        int per_row = n;
        while (per_row > 1 && (avail - (per_row - 1) * 4.0f) / per_row < need) --per_row;
        // With 400 available, 8 players and 90 needed, five a row would give 76.8 each and four
        // give 97, so the tabs wrap after four and are 97 wide.
        const float w = std::min(120.0f, (avail - (per_row - 1) * 4.0f) / per_row);
        for (int i = 0; i < n; ++i) {
            if (i % per_row) ImGui::SameLine(0, 4);
            char label[48];
            // With ### ImGui takes the id from that part on alone, so the tab keeps its identity
            // when the language changes the label.
            std::snprintf(label, sizeof label, "%s %d###ptab%d", launcher_i18n_text("PLAYER"), i + 1, i);
            const bool shown = i == s_player_tab;
            if (shown) {
                ImGui::PushStyleColor(ImGuiCol_Button, th_col(th_accent(*t)));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_col(th_accent(*t)));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_col(th_accent(*t)));
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_cta_text(*t)));
            } else {
                ImGui::PushStyleColor(ImGuiCol_Button, th_col(th_frame(*t)));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_col(th_hover(*t)));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_col(th_accent(*t)));
                ImGui::PushStyleColor(ImGuiCol_Text,
                                      th_col(m->settings.player_source[i] != 0 ? th_text(*t) : th_text_dim(*t)));
            }
            // Both branches above push four colours, which matches the single pop of four.
            if (kit_button(label, ImVec2(w, 30))) s_player_tab = i;
            ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(0, t->space_s));
    }
    // Read after the tabs, so a click shows the new player in the same pass.
    const int p = s_player_tab;
    const float g = t->space_m;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Players beyond the accessory ports have no card, and their panel takes the whole width.
    if (p >= launcher_model_pak_ports(m)) {
        if (panel_box_begin("pc", 0, false, true)) draw_player_panel(m, t, p, 0);
        panel_box_end();
        return;
    }
    // Decided before the player panel is drawn, whose picker may change the kind. draw_pak_card
    // reads the kind again and copes with one that has no body.
    const bool has_card = kPakKinds[pad_kind(m, p)].body != nullptr;
    // Side by side only when both halves get at least 300: a gap of 16 needs 616. Otherwise the
    // card goes below.
    if (avail >= 600 + g) {
        const float w = (avail - g) / 2;
        draw_player_panel(m, t, p, w);
        if (has_card) {
            ImGui::SameLine(0, g);
            draw_pak_card(m, t, p, w);
        }
    } else {
        draw_player_panel(m, t, p, 0);
        if (has_card) {
            ImGui::Dummy(ImVec2(0, g));
            draw_pak_card(m, t, p, 0);
        }
    }
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* t) {
    int ports[4];
    int count = 0;
    const int limit = launcher_model_pak_ports(m);
    // Collects only ports whose kind has a body, at most four to fit the array.
    for (int p = 0; p < limit && count < 4; ++p)
        if (kPakKinds[pad_kind(m, p)].body) ports[count++] = p;
    if (!count) return;
    const float g = t->space_m;
    const float width = ImGui::GetContentRegionAvail().x;
    // As many columns as fit at 300 each, but no more than there are cards. A width of 640 with
    // gaps of 16 gives 656 / 316, so two columns of (640 - 16) / 2 = 312.
    const int c = std::clamp(static_cast<int>(std::floor((width + g) / (300 + g))), 1, count);
    float w = (width - (c - 1) * g) / c;
    if (w < 1) w = width;
    for (int i = 0; i < count; ++i) {
        // Cards within a row are joined by SameLine; the first card of each later row gets a
        // vertical gap instead.
        if (i % c) ImGui::SameLine(0, g);
        else if (i) ImGui::Dummy(ImVec2(0, g));
        draw_pak_card(m, t, ports[i], w);
    }
}
