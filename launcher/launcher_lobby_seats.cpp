// One row of the lobby's players or spectators table, and the seat moves
// made by dragging a row onto another.
//
// A row is a full-width selectable (the drop target) with a small drag
// handle over its first cell; the handle carries the row's seat index as a
// "NETPLAY_MEMBER_SLOT" payload. Where a drop leads (move another player,
// move oneself, ask the seat's player to swap, or refuse) is decided by
// lobby_drop_action alone, from the two rows and the slots the table has;
// lobby_seat_drop calls the slot it names and writes a refusal into the
// model's lobby_status_text, which the lobby view shows under its heading.
//
// Member records come from the network: names are drawn as plain text in
// their emoji display form and only ever passed as format arguments. Every
// slot of the netplay table may be empty; a control that needs one is
// drawn inert. Test texts are recorded only while the UI test flag is on,
// so a lobby frame allocates nothing for them. Main thread only, inside
// the lobby view's tables.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_lobby.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"

namespace {

constexpr float kRowHeight = 42.0f;
constexpr float kHandleWidth = 28.0f;
constexpr float kKickSize = 34.0f;
constexpr float kCardWidth = 26.0f, kCardHeight = 18.0f;
// The handle's lines and the card glyph when nothing can be done with them.
constexpr float kFaintAlpha = 0.45f;
constexpr const char* kBootEmoji = "\xF0\x9F\xA5\xBE";

void set_status(LauncherModel* m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m->lobby_status_text, sizeof m->lobby_status_text, fmt, ap);
    va_end(ap);
}

LobbyDropSlots drop_slots(const VelmorLauncherCNetplayCallbacks* cb, bool ask_spectate) {
    LobbyDropSlots s{};
    s.move_member = cb->move_member != nullptr;
    s.seat_move_self = cb->seat_move_self != nullptr;
    s.seat_swap_request = cb->seat_swap_request != nullptr;
    s.host_can_spectate = ask_spectate && cb->host_can_spectate && cb->host_can_spectate(cb->user) != 0;
    return s;
}

const VelmorLauncherCNetplayMember* member_at(const LobbySeatView* v, int row) {
    return row >= 0 && row < v->count && v->occupied[row] ? &v->seats[row] : nullptr;
}

// ---- Recording for the UI tests -----------------------------------------------------------

// The last item under its seat label and a part: "P2##kick" for a widget,
// "P2:Needs files" for a text (sep ":").
void record(const char* seat_label, const char* what, const char* sep = "") {
    if (!launcher_ui_test_on()) return;
    kit_record_last((std::string(seat_label) + sep + what).c_str());
}
// A tooltip over the last item (also while it is disabled), recorded as
// "tip:" and its text.
void item_tip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
    if (launcher_ui_test_on()) kit_record_last((std::string("tip:") + text).c_str());
}


// Moves the cursor down so that a text line sits in the middle of the row.
void centre_line(float line_height) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (kRowHeight - line_height) * 0.5f));
}

// ---- Cells --------------------------------------------------------------------------------

// The drag handle: three short lines, dim when the row can be dragged.
void draw_handle_lines(const LauncherTheme* t, ImVec2 top, bool draggable) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = draggable ? th_col32(th_text_dim(*t)) : th_col32(th_text_dim(*t), kFaintAlpha);
    const float cx = top.x + kHandleWidth * 0.5f, cy = top.y + kRowHeight * 0.5f;
    for (float dy : {-4.0f, 0.0f, 4.0f}) dl->AddLine(ImVec2(cx - 7, cy + dy), ImVec2(cx + 7, cy + dy), col, 1.5f);
}

// What the drag shows under the cursor: seat, name and the row's standing.
void drag_preview(const LauncherTheme* t, const LobbySeatView* v, const VelmorLauncherCNetplayMember& member,
                  const char* seat_label, const char* name) {
    ImGui::TextUnformatted(seat_label);
    ImGui::SameLine(0, 28);
    ImGui::TextUnformatted(name);
    ImGui::SameLine(0, 28);
    const char* standing = member.is_host ? "Host" : v->spectator_table ? "Watching" : "Connected";
    kit_text_in(th_ok(*t), launcher_i18n_text(standing));
}

// The P2 memory-card button after the name of seat index 1.
void draw_memcard_button(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                         const VelmorLauncherCNetplayMember& member, const char* name, const char* seat_label,
                         float name_top, bool local_is_host) {
    const bool mine = member.is_local != 0;
    const bool allowed = cb->guest_memcard_get ? cb->guest_memcard_get(cb->user) != 0 : true;
    const bool capable = member.memcard_capable != 0;
    const bool has_card = capable && member.memcard_present;
    const bool card_in = allowed && has_card && member.memcard_offered;
    // The host's click goes through guest_memcard_set: without that slot
    // the host has nothing to switch.
    const bool host_can_set = local_is_host && cb->guest_memcard_set;
    const bool clickable = mine ? has_card : host_can_set && (has_card ? !allowed || card_in : !allowed);

    const float line_mid = name_top + ImGui::GetTextLineHeight() * 0.5f;
    ImGui::SameLine(0, 10);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, line_mid - kCardHeight * 0.5f));
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(kCardWidth, kCardHeight));
    record(seat_label, "##p2_memcard");
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float rounding = kCardHeight * 0.18f;
    ImU32 col;
    if (card_in) {
        col = th_col32(th_accent(*t));
        dl->AddRectFilled(a, b, th_col32(th_accent(*t), hovered ? 0.55f : 0.35f), rounding);
    } else if (has_card || (!allowed && capable)) {
        col = th_col32(hovered && clickable ? th_text(*t) : th_text_dim(*t));
    } else {
        col = th_col32(th_text_dim(*t), kFaintAlpha);
    }
    dl->AddRect(a, b, col, rounding, 0, 1.5f);
    // The card's label: a small block in its upper left.
    dl->AddRectFilled(ImVec2(a.x + 4, a.y + 4), ImVec2(a.x + kCardWidth * 0.55f, a.y + kCardHeight * 0.5f), col, 1.0f);

    if (pressed && clickable) {
        if (mine) {
            if (cb->memcard_offer_set) cb->memcard_offer_set(cb->user, lobby_memcard_offer(m), member.memcard_offered ? 0 : 1);
        } else {
            cb->guest_memcard_set(cb->user, card_in ? 0 : 1);
        }
    }

    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    char tip[512];
    if (card_in) {
        std::snprintf(tip, sizeof tip,
                      launcher_i18n_text("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 "
                                         "for everyone this match. The host's slot-2 card is not used.%s"),
                      name, clickable ? launcher_i18n_text("\nClick to turn it off.") : "");
    } else if (!capable) {
        std::snprintf(tip, sizeof tip, launcher_i18n_text("%s's launcher cannot bring a memory card (older build)."),
                      name);
    } else if (!allowed) {
        std::snprintf(tip, sizeof tip,
                      launcher_i18n_text("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses "
                                         "the\nhost's slot choices only.%s"),
                      host_can_set ? launcher_i18n_text("\nClick to allow P2's card.") : "");
    } else if (has_card && mine) {
        std::snprintf(tip, sizeof tip, "%s",
                      launcher_i18n_text("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this "
                                         "match (needed for games like Yu-Gi-Oh! where each\nplayer duels from their "
                                         "own card). Click to turn it on."));
    } else if (has_card) {
        std::snprintf(tip, sizeof tip,
                      launcher_i18n_text("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                      name, name);
    } else if (mine) {
        std::snprintf(tip, sizeof tip, "%s",
                      launcher_i18n_text("No memory card enabled in your slot 1. Enable one on the\ndashboard to "
                                         "bring it to the match."));
    } else {
        std::snprintf(tip, sizeof tip, launcher_i18n_text("%s has no slot-1 memory card to bring."), name);
    }
    item_tip(tip);
}

// The status cell: its word and colour, first match wins.
void draw_status(const LauncherModel* m, const LauncherTheme* t, const LobbySeatView* v,
                 const VelmorLauncherCNetplayMember* member, const char* seat_label) {
    const char* text;
    const LauncherThemeColor* col;
    if (!member) {
        text = "Waiting", col = &th_text_dim(*t);
    } else if (member->is_host) {
        text = "Host", col = &th_ok(*t);
    } else if (v->spectator_table) {
        text = "Watching", col = &th_text_dim(*t);
    } else if (!member->mods_known) {
        if (member->ready) text = "Connected", col = &th_ok(*t);
        else text = "Not ready", col = &th_bad(*t);
    } else if (member->mods_missing > 0) {
        text = "Needs mods", col = &th_bad(*t);
    } else if (member->files_missing > 0) {
        text = "Needs files", col = &th_bad(*t);
    } else if (member->ready) {
        text = "Connected", col = &th_ok(*t);
    } else {
        text = "Not ready", col = &th_bad(*t);
    }
    kit_text_in(*col, launcher_i18n_text(text));
    record(seat_label, text, ":");
    if (!member || !ImGui::IsItemHovered()) return;

    // Tooltips only for what a player can act on; a host's row shows its BIOS.
    const bool lacks_mods = member->mods_known && member->mods_missing > 0;
    const bool lacks_files = member->mods_known && member->files_missing > 0;
    if (v->spectator_table) {
        item_tip(launcher_i18n_text("Runs the match in sync. Its controllers do not reach the game."));
    } else if (!member->is_host && !member->ready && !lacks_mods && !lacks_files) {
        item_tip(launcher_i18n_text("Has not selected their copy of the game yet."));
    } else if (!member->is_host && lacks_files && !lacks_mods) {
        char list[sizeof member->files_missing_list + 1];
        std::memcpy(list, member->files_missing_list, sizeof member->files_missing_list);
        list[sizeof member->files_missing_list] = '\0';
        const std::string labels = lobby_files_labels(m, list);
        char tip[640];
        std::snprintf(tip, sizeof tip, launcher_i18n_text("Has to select: %s"), labels.c_str());
        item_tip(tip);
    } else if (member->bios_offered) {
        char tip[96];
        std::snprintf(tip, sizeof tip, launcher_i18n_text("BIOS: %s%s"), member->prefer_openbios ? "OpenBIOS" : "SCPH-1001",
                      member->can_scph1001 ? "" : launcher_i18n_text(" (no SCPH dump)"));
        item_tip(tip);
    }
}

// The kick cell: a button for the host over a guest's row, else an inert
// outline whose tooltip says why.
void draw_kick(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
               const LobbySeatView* v, const VelmorLauncherCNetplayMember* member, int seat, const char* seat_label,
               const char* name, bool local_is_host) {
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(cell.x + std::max(0.0f, (avail - kKickSize) * 0.5f), cell.y + 4));
    const bool can_kick = member && !member->is_host && local_is_host && cb->kick_member;
    char boot[16];
    emoji_display(kBootEmoji, boot, sizeof boot);
    const ImVec2 boot_size = ImGui::CalcTextSize(boot);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (can_kick) {
        const bool kick = ImGui::Button("##kick", ImVec2(kKickSize, kKickSize));
        record(seat_label, "##kick");
        const ImVec2 a = ImGui::GetItemRectMin();
        dl->AddText(ImVec2(a.x + (kKickSize - boot_size.x) * 0.5f, a.y + (kKickSize - boot_size.y) * 0.5f),
                    th_col32(th_text(*t)), boot);
        if (ImGui::IsItemHovered()) item_tip(launcher_i18n_text("Kick player"));
        if (kick && cb->kick_member(cb->user, seat) != 0)
            set_status(m, launcher_i18n_text("Could not kick %s."), name);
        return;
    }
    ImGui::Dummy(ImVec2(kKickSize, kKickSize));
    record(seat_label, "##kick_off");
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRect(a, b, th_col32(th_border(*t)), ImGui::GetStyle().FrameRounding);
    dl->AddText(ImVec2(a.x + (kKickSize - boot_size.x) * 0.5f, a.y + (kKickSize - boot_size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const char* why = !local_is_host         ? "Only the host can kick"
                      : !member              ? (v->spectator_table ? "Open seat" : "Open slot")
                      : member->is_host      ? "Cannot kick the host"
                                             : "Kick unavailable";
    item_tip(launcher_i18n_text(why));
}

}  // namespace

// ---- Drops --------------------------------------------------------------------------------

LobbyDropAction lobby_drop_action(LobbySeatRef source, LobbySeatRef target, bool local_is_host,
                                  const LobbyDropSlots& slots) {
    if (!source.member || source.seat == target.seat) return kLobbyDropNothing;
    if (!source.member->is_local) return local_is_host && slots.move_member ? kLobbyDropMoveMember : kLobbyDropNothing;

    // The local player's own row. The host leaving or re-entering play is a
    // move the room must allow: the host still runs the match.
    const bool host_may_spectate = slots.host_can_spectate && slots.move_member;
    if (local_is_host) {
        if (target.spectator && !source.spectator)
            return host_may_spectate ? kLobbyDropMoveMember : kLobbyDropHostMustPlay;
        if (source.spectator && !target.spectator && host_may_spectate) return kLobbyDropMoveMember;
    } else if (source.spectator && !target.spectator && target.member && target.member->is_host) {
        // Taking the host's seat sends the host to the spectator table.
        if (!slots.host_can_spectate) return kLobbyDropHostMustPlay;
    }
    if (!target.member) return kLobbyDropMoveSelf;
    return slots.seat_swap_request ? kLobbyDropSwapRequest : kLobbyDropSeatTaken;
}

bool lobby_seat_draggable(const VelmorLauncherCNetplayMember* member, bool local_is_host, const LobbyDropSlots& slots) {
    if (!member) return false;
    const bool host_moves = local_is_host && slots.move_member;
    if (!member->is_local) return host_moves;
    return host_moves || slots.seat_move_self || slots.seat_swap_request;
}

void lobby_seat_drop(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb, const LobbySeatView* views,
                     int view_count, int source_seat, const LobbySeatView* target_view, int target_row,
                     bool local_is_host) {
    if (!m || !cb || !views || !target_view || target_row < 0 || target_row >= target_view->count) return;
    const LobbySeatView* from = nullptr;
    for (int i = 0; i < view_count && !from; ++i)
        if (source_seat >= views[i].index_base && source_seat < views[i].index_base + views[i].count) from = &views[i];
    if (!from) return;
    const VelmorLauncherCNetplayMember* src = member_at(from, source_seat - from->index_base);
    const VelmorLauncherCNetplayMember* dst = member_at(target_view, target_row);
    const int target_seat = target_view->index_base + target_row;
    const int target_number = target_row + 1;
    // host_can_spectate is asked only for the drops it decides.
    const bool self_across = src && src->is_local && from->spectator_table != target_view->spectator_table;
    const LobbySeatRef source{src, from->spectator_table, source_seat};
    const LobbySeatRef target{dst, target_view->spectator_table, target_seat};
    switch (lobby_drop_action(source, target, local_is_host, drop_slots(cb, self_across))) {
    case kLobbyDropNothing: break;
    case kLobbyDropMoveMember:
        if (cb->move_member(cb->user, source_seat, target_seat) != 0)
            set_status(m, launcher_i18n_text("Could not move %.*s to %s%d."), int(sizeof src->name), src->name,
                       target_view->prefix, target_number);
        break;
    case kLobbyDropMoveSelf:
        if (!cb->seat_move_self || cb->seat_move_self(cb->user, target_seat) != 0)
            set_status(m, launcher_i18n_text("Could not move to %s%d (seat refused by the host)."), target_view->prefix,
                       target_number);
        break;
    case kLobbyDropSwapRequest:
        if (cb->seat_swap_request(cb->user, target_seat) != 0)
            set_status(m, launcher_i18n_text("Could not ask %.*s to swap seats."), int(sizeof dst->name), dst->name);
        break;
    case kLobbyDropSeatTaken:
        set_status(m, launcher_i18n_text("%s%d is taken."), target_view->prefix, target_number);
        break;
    case kLobbyDropHostMustPlay:
        set_status(m, "%s", launcher_i18n_text("This room cannot run the match with the host in the spectator table."));
        break;
    }
}

// ---- The row ------------------------------------------------------------------------------

void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                         const LobbySeatView* v, int row, const LobbySeatView* views, int view_count,
                         bool local_is_host, float line_height) {
    if (!m || !t || !cb || !v || row < 0 || row >= v->count) return;
    const VelmorLauncherCNetplayMember* member = member_at(v, row);
    const int seat = v->index_base + row;
    char seat_label[16];
    std::snprintf(seat_label, sizeof seat_label, "%s%d", v->prefix ? v->prefix : "", row + 1);
    // The record's texts need not be terminated: terminated copies.
    char raw_name[sizeof member->name + 1] = "", player_id[sizeof member->player_id + 1] = "";
    char name[192] = "";
    if (member) {
        std::memcpy(raw_name, member->name, sizeof member->name);
        std::memcpy(player_id, member->player_id, sizeof member->player_id);
        emoji_display(raw_name, name, sizeof name);
    }

    ImGui::PushID(seat);
    ImGui::TableNextRow(0, kRowHeight);

    // Column 0: the whole row is the drop target; the handle sits over it.
    ImGui::TableSetColumnIndex(0);
    const ImVec2 cell0 = ImGui::GetCursorScreenPos();
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kRowHeight));
    record(seat_label, "##member_row_drop");
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kLobbySeatPayload)) {
            if (p->DataSize == int(sizeof(int))) {
                int source_seat;
                std::memcpy(&source_seat, p->Data, sizeof source_seat);
                lobby_seat_drop(m, cb, views, view_count, source_seat, v, row, local_is_host);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorScreenPos(cell0);
    const bool draggable = lobby_seat_draggable(member, local_is_host, drop_slots(cb, false));
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(kHandleWidth, kRowHeight));
    record(seat_label, "##member_drag_handle");
    draw_handle_lines(t, ImGui::GetItemRectMin(), draggable);
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            ImGui::SetDragDropPayload(kLobbySeatPayload, &seat, sizeof seat);
            drag_preview(t, v, *member, seat_label, name);
            ImGui::EndDragDropSource();
        }
    }

    // Column 1: the seat label.
    ImGui::TableSetColumnIndex(1);
    centre_line(line_height);
    ImGui::TextUnformatted(seat_label);

    // Column 2: flag and name, or the open seat.
    ImGui::TableSetColumnIndex(2);
    centre_line(line_height);
    if (member) {
        np_draw_country_flag(t, member->country);
        ImGui::TextUnformatted(name);
        record(seat_label, name, ":");
        // The menu's popup, while open, is the last item: keep the name's.
        const float name_top = ImGui::GetItemRectMin().y;
        if (!member->is_local) np_player_menu(m, t, player_id, raw_name, nullptr);
        // Two programs of one folder share a player name: the room says
        // which of the two is this one.
        if (member->is_local) {
            ImGui::SameLine(0, 6);
            kit_text_in(th_text_dim(*t), launcher_i18n_text("(you)"));
            record(seat_label, "(you)", ":");
        }
        if (!v->spectator_table && seat == 1 && cb->memcard_offer_set && lobby_platform_psx(m))
            draw_memcard_button(m, t, cb, *member, name, seat_label, name_top, local_is_host);
    } else {
        const char* open = v->spectator_table ? "Open seat" : "Open slot";
        kit_text_in(th_text_dim(*t), launcher_i18n_text(open));
        record(seat_label, open, ":");
    }

    // Column 3: status.
    ImGui::TableSetColumnIndex(3);
    centre_line(line_height);
    draw_status(m, t, v, member, seat_label);

    // Column 4: latency of the other players.
    ImGui::TableSetColumnIndex(4);
    centre_line(line_height);
    if (member && !member->is_local && member->latency_ms >= 0) {
        char ms[24];
        std::snprintf(ms, sizeof ms, "%d ms", member->latency_ms);
        ImGui::TextUnformatted(ms);
        record(seat_label, ms, ":");
    } else {
        kit_text_in(th_text_dim(*t), "\xE2\x80\x94");
        record(seat_label, "\xE2\x80\x94", ":");
    }

    // Column 5: kick.
    ImGui::TableSetColumnIndex(5);
    draw_kick(m, t, cb, v, member, seat, seat_label, raw_name, local_is_host);
    ImGui::PopID();
}
