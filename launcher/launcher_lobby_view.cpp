// The lobby room before a match: the view (seats, spectators, the BIOS the
// room agrees on, seat-swap notes, chat), its modals ("Lobby Settings" with
// the room panel, "Swap seats?", "Game ROM needed"; "Lobby Mods" and "Mod
// files needed" come from their own modules) and the footer with Leave,
// the settings and mods buttons and the host's PLAY.
//
// The view is the one place, beside the footer, where the netplay service
// is pumped while the player sits in a room, and where a pending match
// start is taken over. Everything about the room is read once a frame into
// a LobbyRoomSnapshot; every service slot may be empty and each use hides
// what needs it. Names and texts that come from the room are only ever
// drawn as text, never as a format.
//
// Kept for the process: the time until which seat-swap requests are
// declined without asking, whether the host's match settings were read back
// since the settings were opened, and whether the player put off the
// game-file prompt. Main thread only, inside the frame loop.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_lobby.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

namespace {

// A declined seat-swap request is followed by this long of silent refusals.
constexpr double kSwapDeclineSeconds = 30.0;
// The seats and the chat sit side by side from this content width up.
constexpr float kSideBySideMinWidth = 920.0f;
// From the 920 pixel threshold up, the side column takes 380 and the gap 20, so the seats get at
// least 520. Below it the two are stacked, and the side panel gets the fixed 320 height instead.
constexpr float kSideWidth = 380.0f, kColumnGap = 20.0f;
constexpr float kStackGap = 12.0f, kStackedSideHeight = 320.0f;
constexpr float kFooterBarHeight = 46.0f;
constexpr float kPlayWidth = 210.0f;
// These bounds serve both the editable fields and the values read back from the service, so a
// number outside them reaches neither the model nor the screen by way of the settings modal.
constexpr int kDelayMin = 2, kDelayMax = 20;
constexpr int kPredictionMin = 2, kPredictionMax = 16;

// Compared with ImGui::GetTime(), so 0.0 means no refusal period is running. It outlasts a single
// room; lobby_view_reset is what clears it.
double s_swap_decline_until = 0.0;  // ImGui seconds
// Cleared by the footer whenever the settings button is pressed, which makes the next drawn frame
// of the modal read the service again. While it is set, the host's edits in the model are left
// alone.
bool g_lobby_settings_synced = false;
// Holds the player's "Later" answer. It falls back to false once the game file is no longer
// missing or the room is left, so a file that goes missing again brings the prompt back.
bool s_lobby_rom_dismissed = false;
// The stacked seats child is as tall as its content was last frame.
float s_seats_height = 0.0f;
// The chat draft and its two companions live outside the panel because draw_side passes them in
// again on each frame. np_lobby_state_clear resets all three so that a draft does not carry over
// into the next room.
char s_chat_input[256];
int s_chat_seen = 0;
bool s_chat_refocus = false;

const char kEllipsis[] = "\xE2\x80\xA6";

// Yields null unless netplay is offered, and the callers here return at once on null. The table
// itself being present says nothing about its slots, which still need their own checks.
VelmorLauncherCNetplayCallbacks* netplay(const LauncherModel* m) {
    return m && m->netplay_offered ? m->netplay_callbacks : nullptr;
}

template <size_t N>
void set_text(char (&dst)[N], const char* src) {
    // The size comes from the array type, so this takes real arrays and not pointers. A text that
    // is too long is cut and still terminated, and null becomes an empty string.
    std::snprintf(dst, N, "%s", src ? src : "");
}

void tooltip(const char* key, ImGuiHoveredFlags flags = 0) {
    // Refers to the item submitted last, so the call has to follow its widget directly. Passing
    // the text through "%s" keeps a percent sign in a translation from being read as a conversion.
    if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", launcher_i18n_text(key));
}
// A long help text in a wrapped tooltip.
void help_tooltip(const char* key, float wrap) {
    // Help stays readable on greyed-out controls, which matters to guests, who see the whole
    // settings block disabled.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(launcher_i18n_text(key));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

const char* noun_of(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
const char* title_of(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "this game"; }

// The chosen game file was looked at and refused: a disc the host's check
// did not accept, or a cartridge file that is not the expected dump.
bool game_file_rejected(const LauncherModel* m) {
    // With no file chosen, or no name to show for it, there is nothing to call refused; the caller
    // prints rom_display_name in its message.
    if (!m->rom_set || !m->rom_display_name[0]) return false;
    // Disc and cartridge games keep their result in different fields, so a disc profile returns
    // here and its rom_verdict is not looked at.
    if (m->profile && m->profile->disc_media) return m->disc_status == 3;
    return m->rom_verdict == 3 || m->rom_verdict == 4;
}

// Opens the modal while it is wanted. A second popup opened from the same
// window would replace the one already up, so a wanted modal waits until
// no other popup is open. True while it is drawn (EndPopup follows); no
// longer wanted, an open one closes.
bool modal_begin(const char* id, bool want, bool* close_box = nullptr) {
    // The second test looks for a popup of any id at any level. When several modals are wanted in
    // one frame, the first one drawn takes the free place and the others try again on later
    // frames.
    if (want && !ImGui::IsPopupOpen(id) &&
        !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        ImGui::OpenPopup(id);
    kit_center_next_window();
    if (!ImGui::BeginPopupModal(id, close_box, kKitModalFlags)) return false;
    // ImGui can close a popup this way only from inside its Begin/End pair, so an unwanted modal
    // is entered once more, closed and ended here. The caller must not call EndPopup after a false
    // result.
    if (!want) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// A square "?" button the height of a frame, with its help text.
void help_button(const char* id, const char* text, float wrap) {
    // Uses the frame height for both sides, which lets the room panel reserve exactly
    // GetFrameHeight() for the button when it sizes the field beside it.
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    kit_record_last(id);
    help_tooltip(text, wrap);
}

// ---- Seats child ------------------------------------------------------------------------------

struct SeatTables {
    // Index 0 holds the players and index 1 the spectators. The second entry stays zeroed unless
    // the room has spectator places, in which case view_count is 2.
    LobbySeatView views[2];
    int view_count;
    bool host;
    float line_height;
};

// Draws rows first up to but not including last of one view, so a single view can be split over
// several tables. The row number handed on is still the index within the view: Console B starts at
// row 2, not at 0.
void seat_table(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb, const SeatTables& s,
                const char* id, int view, int first, int last) {
    const LobbySeatView& v = s.views[view];
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    // ImGui wants EndTable only after a BeginTable that returned true, so a table that is clipped
    // away leaves here without it.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(launcher_i18n_text(v.spectator_table ? "Spectator" : "Player"),
                            ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(launcher_i18n_text("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    // The second bound keeps the loop inside the view even if the caller asks for more rows than
    // it has. With 3 seats, a request for rows 2 to 4 draws row 2 alone.
    for (int row = first; row < last && row < v.count; ++row)
        draw_lobby_seat_row(m, t, cb, &v, row, s.views, s.view_count, s.host, s.line_height);
    ImGui::EndTable();
    kit_record_last(id);
}

void draw_player_tables(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                        const LobbyRoomSnapshot& snap, const SeatTables& s) {
    // An ordinary room is one table with all its seats. The "Players" caption appears only when a
    // spectator table follows, since a lone table needs nothing to tell it apart.
    if (!snap.link_room) {
        if (snap.spectator_capacity >= 1) kit_label_in(th_text_dim(*t), "Players");
        seat_table(m, t, cb, s, "lobby_players", 0, 0, snap.seat_count);
        return;
    }
    kit_label_in(th_accent(*t), "PSX-Link lobby");
    ImGui::SameLine(0, 0);
    kit_label_in(th_text_dim(*t), " \xE2\x80\x94 two linked consoles, 2 players each");
    kit_label_in(th_text_dim(*t), "Console A \xE2\x80\x94 Players 1 & 2");
    seat_table(m, t, cb, s, "lobby_players_a", 0, 0, 2);
    ImGui::Spacing();
    kit_label_in(th_text_dim(*t), "Console B \xE2\x80\x94 Players 3 & 4");
    // Console B shows at most the seats with index 2 and 3. In a room of two seats the table has
    // its header and no rows.
    seat_table(m, t, cb, s, "lobby_players_b", 0, 2, std::min(snap.seat_count, 4));
    // The seat count is tested before the seats, so seat 3 is not consulted in a three-seat room.
    // Example: 4 seats with seat 2 free and seat 3 taken is not empty, while 3 seats with seat 2
    // free is.
    const bool b_empty =
        snap.seat_count < 3 || (!snap.seat_occupied[2] && (snap.seat_count == 3 || !snap.seat_occupied[3]));
    if (b_empty) {
        kit_label_in(th_text_dim(*t),
                 "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
        kit_record_last("Console B is empty");
    }
}

// P2 brings their own card to the match: a note under the tables.
void draw_memcard_note(const LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                       const LobbyRoomSnapshot& snap) {
    // More than one seat must exist before index 1 is read. The note also needs a service that
    // handles card offers and a PSX game.
    if (snap.seat_count <= 1 || !snap.seat_occupied[1] || !cb->memcard_offer_set || !lobby_platform_psx(m)) return;
    const VelmorLauncherCNetplayMember& p2 = snap.seats[1];
    // All three must hold: the member can bring a card, has one, and offers it. The room's own
    // switch, tested next, can still hide the note; without that slot the switch counts as on.
    if (!p2.memcard_capable || !p2.memcard_present || !p2.memcard_offered) return;
    if (cb->guest_memcard_get && !cb->guest_memcard_get(cb->user)) return;
    char name[128], text[320];
    emoji_display(p2.name, name, sizeof name);
    // The translated text is itself the format here, so a translation has to keep exactly one %s.
    // The player's name goes in as an argument, and a percent sign in it stays plain text.
    std::snprintf(text, sizeof text,
                  launcher_i18n_text("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this "
                                     "match."),
                  name);
    kit_wrapped_in(th_text_dim(*t), text);
    kit_record_last("P2 brings their memory card");
}

void draw_spectators(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                     const LobbyRoomSnapshot& snap, const SeatTables& s) {
    // Uses the same condition under which draw_seats fills view 1, so the table below does not
    // read an unfilled view.
    if (snap.spectator_capacity < 1) return;
    ImGui::Spacing();
    kit_label_in(th_text_dim(*t), "Spectators");
    seat_table(m, t, cb, s, "lobby_spectators", 1, 0, snap.spectator_capacity);
    bool host_watching = false;
    // The capacity comes from the room, so the walk is also bounded by kLobbyMaxSpectators, the
    // limit for the snapshot's spectator entries.
    for (int i = 0; i < snap.spectator_capacity && i < kLobbyMaxSpectators; ++i)
        if (snap.spectator_occupied[i] && snap.spectators[i].is_host) host_watching = true;
    if (!host_watching) return;
    kit_wrapped_in(th_text_dim(*t),
               launcher_i18n_text(snap.local_is_host ? "You are hosting from the spectator table: you keep save "
                                                       "states and the host controls; your controller is not in "
                                                       "the game."
                                                     : "The host is spectating and still runs the match."));
}

void draw_bios_line(const LauncherModel* m, const LauncherTheme* t, const LobbyRoomSnapshot& snap) {
    if (!lobby_platform_psx(m) || snap.seat_count < 1) return;
    bool agreed = false;
    // The returned text is an untranslated key. It is translated for drawing but recorded as it
    // stands, so the recorded label is the same in every language.
    const char* text = lobby_bios_agreement(&snap, &agreed);
    if (!text) return;
    ImGui::Spacing();
    kit_wrapped_in(agreed ? th_ok(*t) : th_bad(*t), launcher_i18n_text(text));
    kit_record_last(text);
}

void draw_swap_notes(const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    // Without the slot the result is 0, which shows nothing. 1 is a request still waiting, and -1
    // is a refusal that stays on screen until the player presses OK.
    const int outgoing = cb->seat_swap_outgoing ? cb->seat_swap_outgoing(cb->user) : 0;
    if (outgoing == 1) {
        kit_label_in(th_text_dim(*t), "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    } else if (outgoing == -1) {
        kit_label_in(th_bad(*t), "That player kept their seat.");
        ImGui::SameLine();
        if (ImGui::SmallButton(launcher_i18n_text("OK##swapres")) && cb->seat_swap_clear)
            cb->seat_swap_clear(cb->user);
        kit_record_last("OK##swapres");
    } else if (outgoing == 2 && cb->seat_swap_clear) {
        cb->seat_swap_clear(cb->user);
    }
    const double now = ImGui::GetTime();
    if (now < s_swap_decline_until) {
        char text[96];
        // The cast drops the fraction and the added one makes up for it, so the count ends at 1
        // and does not show 0: 29.4 seconds left reads 30, and 0.2 left reads 1.
        std::snprintf(text, sizeof text, launcher_i18n_text("Declining seat requests for another %d s."),
                      int(s_swap_decline_until - now) + 1);
        kit_text_in(th_text_dim(*t), text);
        kit_record_last(text);
    }
}

// Fills the views once and hands them to each table, so a row knows about both tables and not just
// its own. It runs inside the seats child, and in the stacked layout its height is what draw_lobby
// measures afterwards.
void draw_seats(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                const LobbyRoomSnapshot& snap) {
    SeatTables s{};
    // Player seats are numbered from 0 with the prefix P; spectator seats continue the same
    // numbering from first_spectator with the prefix S. The views point into the snapshot, which
    // must outlive the drawing.
    s.views[0] = LobbySeatView{snap.seats, snap.seat_occupied, snap.seat_count, 0, false, "P"};
    s.view_count = 1;
    if (snap.spectator_capacity >= 1) {
        s.views[1] = LobbySeatView{snap.spectators, snap.spectator_occupied, snap.spectator_capacity,
                                   snap.first_spectator, true, "S"};
        s.view_count = 2;
    }
    s.host = snap.local_is_host;
    s.line_height = ImGui::GetTextLineHeight();

    kit_label_in(th_link(*t), "PLAYERS");
    ImGui::SameLine(0, 0);
    char seated[48];
    std::snprintf(seated, sizeof seated, launcher_i18n_text("  %d / %d seated"), snap.seated_count, snap.seat_count);
    kit_text_in(th_text_dim(*t), seated);
    kit_record_last(seated);
    // This line is shared: np_ingest_last_error runs before it on each frame, and lobby_press_play
    // writes both its failure and its "Starting match" text here.
    if (m->lobby_status_text[0]) {
        kit_wrapped_in(th_bad(*t), m->lobby_status_text);
        kit_record_last(m->lobby_status_text);
    }

    draw_player_tables(m, t, cb, snap, s);
    draw_memcard_note(m, t, cb, snap);
    draw_spectators(m, t, cb, snap, s);
    draw_bios_line(m, t, snap);
    draw_swap_notes(t, cb);
    if (snap.local_is_host && (cb->move_member || cb->kick_member)) {
        ImGui::Spacing();
        kit_wrapped_in(th_text_dim(*t),
                   launcher_i18n_text(snap.spectator_capacity >= 1
                                          ? "Drag a row to move a player; drag between the tables to move somebody "
                                            "in or out of play."
                                          : "Drag a row to move a player to another seat."));
    }
}

void draw_side(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    // The panel needs all three chat slots. If one is missing the column still gets its heading
    // and a short explanation, so the layout does not change.
    if (cb->chat_send && cb->chat_count && cb->chat_get) {
        const ChatPanelIo io = {cb->user, cb->chat_send, cb->chat_count, cb->chat_get};
        draw_chat_panel(m, t, io, "lobby_chat", "CHAT",
                        "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                        "Chat is not available in this room.", s_chat_input, &s_chat_seen, &s_chat_refocus);
        return;
    }
    kit_label_in(th_link(*t), "CHAT");
    ImGui::Spacing();
    kit_wrapped_in(th_text_dim(*t), launcher_i18n_text("This build does not have lobby chat."));
}

// ---- Modals ---------------------------------------------------------------------------------

void draw_swap_modal(const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb, const LobbyRoomSnapshot& snap) {
    const char* id = "Swap seats?";
    char name[64] = {};
    int seat = -1;
    const bool incoming = cb->seat_swap_incoming && cb->seat_swap_incoming(cb->user, name, sizeof name, &seat) != 0;
    // The name was filled in by the service, so the last byte is set here whatever was written. An
    // empty name is replaced by "Another player" below.
    name[sizeof name - 1] = '\0';
    const double now = ImGui::GetTime();
    // Requests in this period get the answer 0 at once and open no dialog. The test repeats each
    // frame, so a request still listed on the next frame is refused again.
    const bool declining = incoming && now < s_swap_decline_until;
    if (declining && cb->seat_swap_respond) cb->seat_swap_respond(cb->user, 0);
    if (!modal_begin(id, incoming && !declining)) return;
    char shown[128], text[256];
    emoji_display(name[0] ? name : launcher_i18n_text("Another player"), shown, sizeof shown);
    std::snprintf(text, sizeof text, launcher_i18n_text("%s wants to swap seats with you."), shown);
    ImGui::TextUnformatted(text);
    if (seat >= 0) {
        // Seat numbers run through both tables. With first_spectator at 4, seat 1 is shown as P2,
        // and seat 5 becomes 5 - 4 + 1, shown as S2. A negative seat means the position is
        // unknown, and the line is left out.
        if (snap.spectator_capacity < 1 || seat < snap.first_spectator)
            std::snprintf(text, sizeof text, launcher_i18n_text("They are in P%d; you would move there."), seat + 1);
        else
            std::snprintf(text, sizeof text,
                          launcher_i18n_text("They are watching from S%d; you would move there and they would take "
                                             "your seat."),
                          seat - snap.first_spectator + 1);
        kit_text_in(th_text_dim(*t), text);
        kit_record_last(text);
    }
    ImGui::Spacing();
    if (kit_button("Swap", ImVec2(120, 0))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (kit_button("Keep my seat", ImVec2(140, 0))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user, 0);
        // Counts from the time read at the top of this call. If the service still lists the same
        // request on the next frame, it falls under the period and is refused without the dialog
        // coming back.
        s_swap_decline_until = now + kSwapDeclineSeconds;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_rom_modal(LauncherModel* m, const LauncherTheme* t, const LobbyRoomSnapshot& snap) {
    // Reset before the wish is worked out. "Later" therefore covers just the present gap: once a
    // file has been chosen, losing it again asks anew.
    if (!snap.local_game_missing) s_lobby_rom_dismissed = false;
    // The modal gives way while the file picker is open and returns afterwards if the game is
    // still missing, for instance after a cancelled choice.
    const bool want = snap.local_game_missing && !s_lobby_rom_dismissed && !launcher_picker_open();
    if (!modal_begin("Game ROM needed", want)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    char text[512];
    std::snprintf(text, sizeof text,
                  launcher_i18n_text("Every player runs the match from their own copy of %s. Select your %s so the "
                                     "match can start."),
                  title_of(m), noun_of(m));
    ImGui::TextUnformatted(text);
    if (game_file_rejected(m)) {
        ImGui::Spacing();
        std::snprintf(text, sizeof text, launcher_i18n_text("%s is not a recognized copy of %s."),
                      m->rom_display_name, title_of(m));
        kit_text_in(th_bad(*t), text);
        kit_record_last("is not a recognized copy");
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    char select[96];
    // The part after ## is ImGui's id suffix and is not displayed. A translation has to keep both
    // %s and that suffix.
    std::snprintf(select, sizeof select, launcher_i18n_text("Select %s%s##lobby_rom"), noun_of(m), kEllipsis);
    if (kit_button(select, ImVec2(180, 0))) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (kit_button("Later##lobby_rom", ImVec2(120, 0))) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A frame value field of the settings: typed or stepped values are kept
// within the range, stored and sent on each change and once more when the
// field is left.
void frames_field(const char* id, int32_t* value, int lo, int hi, VelmorLauncherCNetplayCallbacks* cb,
                  void (*send)(void*, int)) {
    ImGui::SetNextItemWidth(140.0f);
    int v = *value;
    const bool changed = ImGui::InputInt(id, &v, 1);
    kit_record_last(id);
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        // Clamping comes before storing and sending, so the model and the service get the same
        // number: 25 typed into the delay field becomes 20 in both. Without a send slot only the
        // model changes.
        v = std::clamp(v, lo, hi);
        *value = v;
        if (send) send(cb->user, v);
    }
}

void draw_connection_type(VelmorLauncherCNetplayCallbacks* cb) {
    // Reading the list, knowing the current entry and choosing another need all four slots. If one
    // is absent the combo is left out.
    if (!cb->connection_type_count || !cb->connection_type_get || !cb->connection_type_current ||
        !cb->connection_type_set)
        return;
    const int n = cb->connection_type_count(cb->user);
    const int current = cb->connection_type_current(cb->user);
    char preview[128];
    // This text stays when no entry matches the current type, or when the matching one has no
    // name, so the preview is not blank.
    set_text(preview, launcher_i18n_text("Unsupported connection type"));
    for (int i = 0; i < n; ++i) {
        // Reset for each entry, so an entry whose type is not filled in does not inherit the type
        // of the one before it.
        int type = -1;
        const char* name = cb->connection_type_get(cb->user, i, &type);
        if (type == current && name) set_text(preview, name);
    }
    if (ImGui::BeginCombo(launcher_i18n_text("Connection type"), preview)) {
        for (int i = 0; i < n; ++i) {
            int type = -1;
            const char* name = cb->connection_type_get(cb->user, i, &type);
            // The index becomes the id, so two entries with the same name, or with none, can still
            // be told apart when clicked.
            ImGui::PushID(i);
            if (ImGui::Selectable(name ? name : "", type == current)) cb->connection_type_set(cb->user, type);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::Spacing();
}

// Match settings shown to a guest follow the room every frame; the host's
// are read once per opening, so what the host is typing is not overwritten.
void read_back_match_settings(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb, bool host) {
    // A guest does not stop here and follows each change the host makes. For the host a second
    // read would put the service's value back over an edit in progress.
    if (host && g_lobby_settings_synced) return;
    // A missing slot leaves the model's own value as it is. A value from the room is clamped as
    // well, so a delay of 30 would show as 20.
    if (cb->input_delay_get)
        m->netplay_input_delay = std::clamp(cb->input_delay_get(cb->user), kDelayMin, kDelayMax);
    if (cb->input_prediction_get)
        m->netplay_input_prediction = std::clamp(cb->input_prediction_get(cb->user), kPredictionMin, kPredictionMax);
    if (cb->rollback_get) m->netplay_rollback = cb->rollback_get(cb->user) != 0;
    // Both relay choices are forced off in a LAN room, whatever the service reports, and are read
    // from the service otherwise.
    if (m->lan_mode) {
        m->netplay_force_relay = false;
        m->netplay_force_turn = false;
    } else {
        if (cb->force_input_relay_get) m->netplay_force_relay = cb->force_input_relay_get(cb->user) != 0;
        if (cb->force_turn_get) m->netplay_force_turn = cb->force_turn_get(cb->user) != 0;
    }
    g_lobby_settings_synced = true;
}

constexpr const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\n"
    "Rollback: D from the round trip (RTT): 0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7, 120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10. Over a TURN relay D is at least 6.\n\n"
    "Delay-sync (Disable Rollback): D = ceil(RTT_ms / 33.3) + 3, min 3, max 20.";
constexpr const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
    "Auto: P = 4 + D, clamped 6..16.";

void draw_match_settings(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb, bool host) {
    // The disabled blocks nest, and ImGui keeps a control disabled when an outer block already is.
    // A guest therefore cannot edit a field even where its manual box is ticked. Each
    // BeginDisabled needs its own EndDisabled, in reverse order.
    ImGui::BeginDisabled(!host);
    draw_connection_type(cb);

    ImGui::TextUnformatted(launcher_i18n_text("Manual Input Delay"));
    ImGui::SameLine();
    kit_label_in(th_text_dim(*t), "(frames)");
    // Ticking this sends nothing. It unlocks the field beside it, and lobby_press_play reads it
    // later: unticked, the field's number is replaced by one worked out from the latencies.
    kit_checkbox("##manual_input_delay", &m->netplay_manual_input_delay);
    tooltip("Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
            "On: use the frame value to the right for every player.",
            ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_manual_input_delay);
    frames_field("##lobby_input_delay", &m->netplay_input_delay, kDelayMin, kDelayMax, cb, cb->input_delay_set);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", kDelayHelp, ImGui::GetFontSize() * 28.0f);

    ImGui::Spacing();
    // Covers the whole prediction block up to its second EndDisabled, since lobby_press_play sets
    // a prediction only with rollback on.
    ImGui::BeginDisabled(!m->netplay_rollback);
    ImGui::TextUnformatted(launcher_i18n_text("Manual Input Prediction"));
    ImGui::SameLine();
    kit_label_in(th_text_dim(*t), "(frames)");
    kit_checkbox("##manual_input_prediction", &m->netplay_manual_input_prediction);
    tooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame "
            "value to the right.\n\nLocked when Disable Rollback is on (delay-sync).",
            ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->netplay_manual_input_prediction);
    frames_field("##lobby_input_prediction", &m->netplay_input_prediction, kPredictionMin, kPredictionMax, cb,
                 cb->input_prediction_set);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", kPredictionHelp, ImGui::GetFontSize() * 28.0f);
    ImGui::EndDisabled();

    if (launcher_model_multitap_analog_available(m)) {
        ImGui::Spacing();
        // The box shows the service's value where there is one and the model's otherwise. It edits
        // a local copy, so the model and the service change only on a click.
        bool on = cb->multitap_analog_get ? cb->multitap_analog_get(cb->user) != 0 : m->netplay_multitap_analog;
        if (kit_checkbox("Multitap analog (hack)", &on)) {
            m->netplay_multitap_analog = on;
            if (cb->multitap_analog_set) cb->multitap_analog_set(cb->user, on ? 1 : 0);
        }
        tooltip("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
                "Off = faithful digital taps. Peers apply the host setting at launch.",
                ImGuiHoveredFlags_AllowWhenDisabled);
    }
    ImGui::EndDisabled();
}

// ---- Footer -----------------------------------------------------------------------------------

void leave_lobby(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    s_lobby_rom_dismissed = false;
    // draw_lobby falls back on lan_mode when the service has no in_lobby slot, so clearing it is
    // what ends the room for the view in that case.
    m->lan_mode = false;
    m->lobby_settings_open = false;
    m->lobby_mods_open = false;
    m->netplay_room_max_players = 0;
    if (cb->leave) cb->leave(cb->user);
    launcher_model_set_view(m, kLauncherViewNetplay);
    // Clears what belongs to this room: the chat draft, the fetched public address and the relay
    // text. The next room starts without them.
    np_lobby_state_clear(m);
}

}  // namespace

// ---- The view -----------------------------------------------------------------------------------

void draw_lobby(LauncherModel* m, const LauncherTheme* t, float) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb || !t) return;
    np_display_size_combo(m);
    // Comes before the reads below, so that the snapshot and the questions to the service see what
    // this pump brought in.
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m, cb);
    // Sent again on each frame, as is the launch state below it. A card or game file changed while
    // sitting in the room thus reaches the service without a separate notification.
    if (cb->memcard_offer_set && lobby_platform_psx(m)) cb->memcard_offer_set(cb->user, lobby_memcard_offer(m), -1);
    if (cb->launch_ready_set) cb->launch_ready_set(cb->user, launcher_model_can_launch(m) ? 1 : 0);
    // Tested before the room check, so a pending start is taken over even when the service no
    // longer reports being in a lobby.
    if (cb->launch_pending && cb->launch_pending(cb->user)) np_try_launch(m);
    const bool in_lobby = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->lan_mode;
    if (!in_lobby) {
        kit_label_in(th_text_dim(*t), "Leaving lobby\xE2\x80\xA6");
        kit_record_last("Leaving lobby");
        return;
    }
    LobbyRoomSnapshot snap;
    // Taken once, after the pump, and handed to the tables and modals, so that they agree with
    // each other within the frame.
    np_lobby_snapshot(m, cb, &snap);

    const float avail = ImGui::GetContentRegionAvail().x;
    const bool side_by_side = avail >= kSideBySideMinWidth;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImVec2 top = ImGui::GetCursorPos();
    // A height of 0 means all the remaining height in ImGui. Stacked, the child uses last frame's
    // measured height, with one frame row as the minimum for the first frame, when nothing has
    // been measured yet.
    const float seats_h = side_by_side ? 0.0f : std::max(s_seats_height, ImGui::GetFrameHeightWithSpacing());
    if (imgui_begin_child("lobby_seats", ImVec2(side_by_side ? avail - (kSideWidth + kColumnGap) : avail, seats_h), 0,
                          side_by_side ? 0 : ImGuiWindowFlags_NoScrollbar)) {
        draw_seats(m, t, cb, snap);
        // The cursor after the last item gives the content's height for the next frame. The
        // stacked child has no scrollbar, so a frame in which the content grew cuts it off briefly
        // and does not flash a bar.
        if (!side_by_side) s_seats_height = ImGui::GetCursorPosY();
    }
    // ImGui requires EndChild whether or not the begin call returned true, which is why it stands
    // outside the if. The same goes for the side child.
    ImGui::EndChild();
    kit_record_last("lobby_seats");
    if (side_by_side) {
        ImGui::SameLine(0, kColumnGap);
    } else {
        // ImGui has already moved the cursor one ItemSpacing below the child. Taking that off and
        // adding kStackGap makes the gap 12 pixels whatever the style says.
        ImGui::SetCursorPos(ImVec2(top.x, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + kStackGap));
    }
    if (imgui_begin_child("lobby_side", ImVec2(side_by_side ? kSideWidth : avail, side_by_side ? 0 : kStackedSideHeight),
                          0))
        draw_side(m, t, cb);
    ImGui::EndChild();
    kit_record_last("lobby_side");
    ImGui::PopStyleColor();

    // Drawn after both children have ended, so the popups belong to the surrounding window. The
    // order is also a priority: with several wanted and none open, the settings come first, then
    // the seat swap, then the game file.
    draw_lobby_settings_modal(m, t, cb, &snap);
    draw_swap_modal(t, cb, snap);
    draw_rom_modal(m, t, snap);
    if (m->mod_provider && m->lobby_mods_open && !launcher_picker_open()) draw_lobby_mods_modal(m, t, cb, &snap);
    // The popup for mod files stays away while the mods window is wanted, and also while the game
    // itself is missing, so the player gets one request at a time.
    if (m->lobby_mods_open) return;
    if (!snap.local_game_missing) draw_lobby_mod_files_popup(m, t, cb, snap.local_is_host);
}

void draw_lobby_settings_modal(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                               const LobbyRoomSnapshot* snap) {
    if (!m || !t || !cb || !snap) return;
    const char* id = "Lobby Settings";
    // The same one-popup rule as in modal_begin. It is written out here because the flag's address
    // also serves as the close box, and ImGui clears the flag itself.
    if (m->lobby_settings_open && !ImGui::IsPopupOpen(id) &&
        !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        ImGui::OpenPopup(id);
    kit_center_next_window();
    // Equal minimum and maximum fix the width at 520, while the height may grow with the content,
    // which differs between LAN and server rooms.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(520, FLT_MAX));
    // The close box clears the flag; a flag cleared elsewhere closes it.
    if (!ImGui::BeginPopupModal(id, &m->lobby_settings_open, kKitModalFlags)) return;
    const bool host = snap->local_is_host;
    draw_lobby_room_panel(m, t, cb);
    ImGui::Dummy(ImVec2(0, 14.0f));
    kit_label_in(th_link(*t), "MATCH SETTINGS");
    if (!host) {
        ImGui::SameLine(0, 0);
        kit_label_in(th_text_dim(*t), " (set by the host)");
    }
    // Must come before the fields are drawn: the footer cleared the sync flag when it opened the
    // modal, and this first read replaces what was left from an earlier opening.
    read_back_match_settings(m, cb, host);
    draw_match_settings(m, t, cb, host);
    ImGui::Spacing();
    if (kit_button("Close##lobby_settings", ImVec2(120, 0))) {
        m->lobby_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Accepts a null service table and then shows what the model knows. LAN rooms show addresses and
// ports and return early; other rooms show the server and, if reported, the relay.
void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb) {
    if (!m || !t) return;
    kit_label_in(th_link(*t), "ROOM");
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    if (m->lan_mode) {
        // "host:port"; a bare host is on the default LAN port.
        char ip[96] = {}, port[16] = {};
        const char* address = m->lan_host_address;
        if (address[0]) {
            const char* colon = std::strrchr(address, ':');
            if (colon) {
                // The precision limits the copy to the part before the last colon: "myhost:7000"
                // gives 6 characters for the address and "7000" for the port. With no address set,
                // both fields stay empty.
                std::snprintf(ip, sizeof ip, "%.*s", int(colon - address), address);
                set_text(port, colon + 1);
            } else {
                set_text(ip, address);
                set_text(port, "7777");
            }
        }
        if (!m->lobby_public_ip_fetched) {
            // Set before the question is asked, so a failed lookup also counts and shows
            // "Unavailable" instead of being repeated every frame. np_lobby_state_clear allows
            // another try.
            m->lobby_public_ip_fetched = true;
            char found[64] = {};
            const bool known = cb && cb->external_ip && cb->external_ip(cb->user, found, sizeof found) && found[0];
            found[sizeof found - 1] = '\0';
            set_text(m->lobby_public_ip, known ? found : "Unavailable");
        }
        kit_label_in(th_text_dim(*t), "LAN IP Address");
        // Places the caption above the port field. With 500 pixels available, the address field
        // takes 396 and the gap 8, so the port field starts at 404, which is 500 - 96.
        ImGui::SameLine(x0 + avail - 96.0f);
        kit_label_in(th_text_dim(*t), "Port");
        ImGui::SetNextItemWidth(avail - 104.0f);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, t);
        ImGui::SameLine(0, 8.0f);
        ImGui::SetNextItemWidth(96.0f);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, t);
        ImGui::Spacing();
        kit_label_in(th_text_dim(*t), "Public IP Address");
        char public_ip[64];
        set_text(public_ip, m->lobby_public_ip);
        ImGui::SetNextItemWidth(avail - ImGui::GetFrameHeight() - 8.0f);
        np_copyable_readonly_input("##lobby_public_ip", public_ip, sizeof public_ip, t);
        ImGui::SameLine(0, 8.0f);
        help_button("?##lobby_port_forwarding",
                    "Playing by Direct IP with someone outside your local network needs UDP port forwarding on "
                    "your router.\n\n"
                    "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this PC's "
                    "LAN IP Address.\n"
                    "2. Remote friends Join Direct with your Public IP and that Port.\n"
                    "3. Players on your local network can keep using the LAN IP Address.\n\n"
                    "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
                    "connect.",
                    360.0f);
        return;
    }
    kit_label_in(th_text_dim(*t), "Lobby Server");
    char server[256];
    const char* url = cb && cb->default_url ? cb->default_url(cb->user) : nullptr;
    // The service's address comes first, then the one in the model, and the plain words last.
    // Empty strings are passed over just like null.
    set_text(server, url && url[0] ? url : m->lobby_url[0] ? m->lobby_url : "lobby server");
    ImGui::SetNextItemWidth(-1.0f);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, t);
    if (cb && cb->relay_status) {
        // Emptied before the call and terminated after it, so a status from an earlier frame
        // cannot remain when the service writes nothing.
        std::memset(m->lobby_relay_status, 0, sizeof m->lobby_relay_status);
        const int on = cb->relay_status(cb->user, m->lobby_relay_status, sizeof m->lobby_relay_status);
        m->lobby_relay_status[sizeof m->lobby_relay_status - 1] = '\0';
        if (on && m->lobby_relay_status[0]) {
            ImGui::Spacing();
            kit_label_in(th_text_dim(*t), "Match Relay");
            kit_wrapped_in(th_text(*t), m->lobby_relay_status);
        }
    }
}

void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* t) {
    // The three frame colours get the same darkened tone, so the field does not light up under the
    // mouse as an editable one would. The alpha is left unchanged.
    ImVec4 bg = t ? th_col(th_panel(*t)) : ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    bg.x *= 0.65f, bg.y *= 0.65f, bg.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, t ? th_col(th_text_dim(*t)) : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    // A read-only ImGui input still allows selecting and copying, which a plain label does not.
    // The text is not changed, so the callers can pass temporary buffers.
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    kit_record_last(id);
    // Has to match the four pushes above; ImGui keeps these colours on a stack shared with
    // everything drawn later.
    ImGui::PopStyleColor(4);
}

void lobby_pick_game_rom(LauncherModel* m) {
    if (m) request_panel_rom_picker(m);
}

// Resets what belongs to one room. The refusal period and the measured seats height are left to
// lobby_view_reset, which also covers the view's own values but takes no model.
void np_lobby_state_clear(LauncherModel* m) {
    s_lobby_rom_dismissed = false;
    s_chat_input[0] = '\0';
    s_chat_seen = 0;
    s_chat_refocus = false;
    // The view's own values above are cleared even without a model.
    if (!m) return;
    m->lobby_settings_open = false;
    m->lobby_mods_open = false;
    // The public address is asked for once per room.
    m->lobby_public_ip_fetched = false;
    m->lobby_public_ip[0] = '\0';
    m->lobby_relay_status[0] = '\0';
}

void lobby_view_reset() {
    s_swap_decline_until = 0.0;
    g_lobby_settings_synced = false;
    s_lobby_rom_dismissed = false;
    s_seats_height = 0.0f;
    s_chat_input[0] = '\0';
    s_chat_seen = 0;
    s_chat_refocus = false;
}

// Reads the player seats, not the spectators. The result is null when nobody is seated or no
// seated member is the host; otherwise it is a translation key, and agreed tells the caller
// whether to colour it as good or bad. The agreed pointer may be null.
const char* lobby_bios_agreement(const LobbyRoomSnapshot* s, bool* agreed) {
    if (agreed) *agreed = false;
    if (!s) return nullptr;
    bool all_scph = true, host_openbios = false, host_seen = false;
    int occupied = 0;
    for (int i = 0; i < s->seat_count && i < kLobbyMaxSeats; ++i) {
        if (!s->seat_occupied[i]) continue;
        const VelmorLauncherCNetplayMember& member = s->seats[i];
        ++occupied;
        // A seat that reports nothing cannot be counted on for the retail
        // BIOS, so it counts as the replacement.
        bool openbios = true;
        // Two separate facts are gathered: whether this member could run the retail BIOS and
        // whether they prefer OpenBIOS. The preference matters only for the host.
        if (member.bios_offered) {
            if (!member.can_scph1001) all_scph = false;
            openbios = member.prefer_openbios != 0;
        } else {
            all_scph = false;
        }
        if (member.is_host) {
            host_seen = true;
            host_openbios = openbios;
        }
    }
    if (!occupied || !host_seen) return nullptr;
    // The host's choice of OpenBIOS settles it even if every player has the retail file. Otherwise
    // one seated member without it is enough to reach the last text, with agreed left false.
    if (host_openbios || all_scph) {
        if (agreed) *agreed = true;
        return host_openbios ? "Host has selected OpenBIOS for this session.\nNote: Save states are not cross "
                               "compatible with SCPH1001 and OpenBIOS sessions"
                             : "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save "
                               "states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    }
    return "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save states are "
           "not cross compatible with SCPH1001 and OpenBIOS sessions";
}

// ---- The footer ---------------------------------------------------------------------------------

const char* lobby_play_blocker(const LobbyRoomSnapshot* s) {
    // The order decides which reason is shown when several apply: first a second player, then this
    // player's own files, then the others'. Null means PLAY may be pressed, and a null snapshot
    // counts as a lone player.
    if (!s || s->seated_count < 2) return "Waiting for another player to join";
    if (s->local_game_missing) return "Select your copy of the game first";
    if (s->local_missing_count > 0) return "Select the files this lobby's mods need first";
    if (s->not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s->needs_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

// Settles the match values in a fixed order: the rollback mode, then the delay, which depends on
// it, then the prediction, which depends on the delay. Only then does it report ready and ask for
// the start, so the request comes after the settings have been sent.
void lobby_press_play(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    if (!m || !cb) return;
    const bool rollback = m->netplay_rollback;
    if (cb->rollback_set) cb->rollback_set(cb->user, rollback ? 1 : 0);
    int worst_ms = 0;  // unknown latencies are negative and never count
    const int members = cb->member_count && cb->member_get ? cb->member_count(cb->user) : 0;
    for (int i = 0; i < members; ++i) {
        VelmorLauncherCNetplayMember member;
        std::memset(&member, 0, sizeof member);
        // The local player is left out, so this is the worst latency among the others. If none is
        // known it stays 0, and the automatic delay comes out as 4.
        if (!cb->member_get(cb->user, i, &member) || member.is_local) continue;
        worst_ms = std::max(worst_ms, int(member.latency_ms));
    }
    // A manual delay is not sent again here, since frames_field sent it when it was edited.
    // Example with 130 ms as the worst: rollback gives delay 8 and prediction 12, while delay-sync
    // gives delay 7 and sends no prediction.
    if (!m->netplay_manual_input_delay && cb->input_delay_set) {
        m->netplay_input_delay = lobby_auto_input_delay(worst_ms, rollback);
        cb->input_delay_set(cb->user, m->netplay_input_delay);
    }
    if (rollback && !m->netplay_manual_input_prediction && cb->input_prediction_set) {
        m->netplay_input_prediction = lobby_auto_input_prediction(m->netplay_input_delay);
        cb->input_prediction_set(cb->user, m->netplay_input_prediction);
    }
    // Ready means no mod files are missing; a service that cannot count them is taken to have none
    // missing.
    if (cb->set_ready) cb->set_ready(cb->user, !cb->lobby_mods_missing || cb->lobby_mods_missing(cb->user) == 0);
    // Anything but 0 is a failure, and so is a missing slot. The message then goes to the status
    // line under the PLAYERS heading, and PLAY can be pressed again.
    if (!cb->request_start || cb->request_start(cb->user, &m->settings) != 0) {
        set_text(m->lobby_status_text,
                 launcher_i18n_text("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    m->lobby_status_text[0] = '\0';
    // The start may already be pending when the request returns, and is then taken over at once.
    // Otherwise draw_lobby finds it on a later frame.
    if (cb->launch_pending && cb->launch_pending(cb->user)) np_try_launch(m);
    else set_text(m->lobby_status_text, launcher_i18n_text("Starting match\xE2\x80\xA6"));
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme* t, float x, float y, float width) {
    VelmorLauncherCNetplayCallbacks* cb = netplay(m);
    if (!cb || !t) return;
    // The footer takes a snapshot of its own, because it is drawn by a separate call and does not
    // share the one in draw_lobby.
    LobbyRoomSnapshot snap;
    np_lobby_snapshot(m, cb, &snap);
    draw_lobby_footer_for(m, t, cb, &snap, x, y, width);
}

void draw_lobby_footer_for(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                           const LobbyRoomSnapshot* snap, float x, float y, float width) {
    if (!m || !t || !cb || !snap) return;
    const bool host = snap->local_is_host;
    ImGui::SetCursorPos(ImVec2(x, y));
    // Four colours are pushed for this one button and popped right after it, before the result is
    // handled, so the early return below leaves the style stack balanced.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = kit_button("Leave Lobby", ImVec2(150, kFooterBarHeight));
    ImGui::PopStyleColor(4);
    if (leave) {
        leave_lobby(m, cb);
        // The snapshot still describes the room just left, so nothing more is drawn from it in
        // this frame.
        return;
    }

    ImGui::SetCursorPos(ImVec2(x + 160.0f, y));
    if (kit_button(host ? "Settings##lobby" : "Room Info##lobby", ImVec2(130, kFooterBarHeight))) {
        // Must be cleared together with opening the modal; otherwise the host would see the values
        // from the last opening instead of the service's.
        g_lobby_settings_synced = false;
        m->lobby_settings_open = true;
    }
    tooltip(host ? "Room address, match settings, and the mod plan" : "Room address and the settings the host chose");
    if (m->mod_provider) {
        ImGui::SetCursorPos(ImVec2(x + 300.0f, y));
        if (kit_button(host ? "Mods##lobby" : "View Mods##lobby", ImVec2(130, kFooterBarHeight)))
            m->lobby_mods_open = true;
        tooltip(host ? "Pick the mods everyone in this lobby will run"
                     : "See the mods the host has enabled for this lobby");
    }

    const float right = x + width - kPlayWidth;
    ImGui::SetCursorPos(ImVec2(right, y));
    if (host) {
        const char* blocker = lobby_play_blocker(snap);
        const bool pressed = neon_cta("##lobby_play", "PLAY", ImVec2(kPlayWidth, kFooterBarHeight), !blocker, true);
        // The button is disabled exactly when there is a reason to show, so the hover test has to
        // accept disabled items.
        if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::SetTooltip("%s", launcher_i18n_text(blocker));
            kit_record_last(blocker);
        }
        if (pressed && !blocker) lobby_press_play(m, cb);
    } else if (snap->local_game_missing) {
        char label[96];
        std::snprintf(label, sizeof label, launcher_i18n_text("Select %s%s"), noun_of(m), kEllipsis);
        if (neon_cta("##lobby_select_rom", label, ImVec2(kPlayWidth, kFooterBarHeight), true, false))
            lobby_pick_game_rom(m);
        tooltip("The match cannot start until you select your copy of the game.");
    } else {
        const char* text = launcher_i18n_text("Waiting for the host to start\xE2\x80\xA6");
        ImGui::SetCursorPos(ImVec2(right, y + (kFooterBarHeight - ImGui::GetTextLineHeight()) * 0.5f));
        kit_text_in(th_text_dim(*t), text);
        kit_record_last("Waiting for the host to start");
    }
}

// Delay-sync sends one frame of lead per 33 ms of latency over a floor of
// three; rollback hides the latency behind prediction and keeps a table.
int lobby_auto_input_delay(int d, bool rollback) {
    // Adding 32 before dividing rounds up: 33 ms gives 1 + 3 = 4, 34 ms gives 2 + 3 = 5, and from
    // 529 ms on the result is held at 20. An unknown latency, 0 or less, gets 4, the same as 1 ms.
    if (!rollback) return d <= 0 ? 4 : std::min((d + 32) / 33 + 3, 20);
    // Each bound belongs to the next step, so 50 ms already gives 5. The steps rely on being
    // tested in rising order.
    if (d < 50) return 4;
    if (d < 80) return 5;
    if (d < 120) return 7;
    if (d < 160) return 8;
    if (d < 200) return 9;
    return 10;
}
// A rollback delay of 4 to 10 gives a prediction of 8 to 14. The cap of 16 is reached from a delay
// of 12, which only a manual delay can bring about when rollback is on.
int lobby_auto_input_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }
