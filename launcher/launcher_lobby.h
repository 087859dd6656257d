// The lobby room before a match: what the lobby view, its seat rows, its
// modals and its footer share.
//
//   launcher_lobby_snapshot.cpp  the room snapshot taken once a frame, the
//                                local player's missing mod files, another
//                                player's file labels, "Mod files needed"
//   launcher_lobby_seats.cpp     one row of the players or spectators table
//   launcher_lobby_mods.cpp      "Lobby Mods" (host: pick the room's mods;
//                                guest: the host's set and its downloads)
//   launcher_lobby_view.cpp      the view, "Lobby Settings" and its room
//                                panel, "Swap seats?", "Game ROM needed",
//                                and the footer with the host's PLAY
//
// Everything reaches the room through the model's netplay callback table;
// any slot may be empty, and each use hides what needs it. Main thread only,
// inside the frame loop.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"

struct LauncherModel;
struct LauncherTheme;

constexpr int kLobbyMaxSeats = 8;
constexpr int kLobbyMaxSpectators = 4;

// Everything the lobby screens show about the room, gathered once a frame.
// Plain data: zero-filled before each use.
struct LobbyRoomSnapshot {
    VelmorLauncherCNetplayMember seats[kLobbyMaxSeats];  // by the member's seat index
    bool seat_occupied[kLobbyMaxSeats];
    VelmorLauncherCNetplayMember spectators[kLobbyMaxSpectators];  // by seat index - first_spectator
    bool spectator_occupied[kLobbyMaxSpectators];
    int seat_count;          // 2..8
    int spectator_capacity;  // 0..4
    int first_spectator;     // seat index of spectator position 0
    int seated_count;
    int not_ready_count;
    char not_ready_names[160];  // joined by ", "
    int needs_files_count;
    char needs_files[256];  // "<name> (<labels>)" entries joined by ", "
    int local_missing_count;
    char local_missing_labels[160];  // joined by ", "
    bool local_game_missing;
    bool local_is_host;
    bool link_room;  // a room of two linked consoles
};
VELMOR_LAUNCHER_PLAIN(LobbyRoomSnapshot);

// One file a lobby mod needs that the local player has not selected.
struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string mod_name;  // the lobby mod's display name
    VelmorLauncherCModResource resource;
};

// One table of the lobby: the players or the spectators.
struct LobbySeatView {
    const VelmorLauncherCNetplayMember* seats;
    const bool* occupied;
    int count;
    int index_base;  // 0 for players, the first spectator seat index for spectators
    bool spectator_table;
    const char* prefix;  // "P" or "S"
};

// ---- Snapshot and mod files (launcher_lobby_snapshot.cpp) ----------------------

void np_lobby_snapshot(LauncherModel* model, VelmorLauncherCNetplayCallbacks* callbacks, LobbyRoomSnapshot* out);
// The files the room's mods need that the local player still has to select,
// each label once.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model,
                                                        VelmorLauncherCNetplayCallbacks* callbacks);
// Readable labels of a member's missing-file list ("<package>/<feature>"
// entries separated by ';'), joined by ", "; "" for an empty list.
std::string lobby_files_labels(const LauncherModel* model, const char* list);
// "Mod files needed": opens when the local list gains an entry.
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme* theme,
                                VelmorLauncherCNetplayCallbacks* callbacks, bool local_is_host);
// The model's platform id is "psx".
bool lobby_platform_psx(const LauncherModel* model);
// The memory-card offer the local player makes: 1 with a slot-1 card enabled.
int lobby_memcard_offer(const LauncherModel* model);

// ---- Seat rows (launcher_lobby_seats.cpp) ----------------------------------------

// One row of a table: begins its own table row (42 high) and fills the six
// columns (drag handle and drop target, seat label, flag and name with the
// P2 memory-card button, status, latency, kick). Failures go to the
// model's lobby_status_text.
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme* theme, VelmorLauncherCNetplayCallbacks* callbacks,
                         const LobbySeatView* view, int row, const LobbySeatView* views, int view_count,
                         bool local_is_host, float line_height);

// The drag payload of a row: the 4-byte seat index.
constexpr const char* kLobbySeatPayload = "NETPLAY_MEMBER_SLOT";

// One end of a drag: the member (null for a free seat), whether its row is
// in the spectator table, and the seat index sent to the service.
struct LobbySeatRef {
    const VelmorLauncherCNetplayMember* member;
    bool spectator;
    int seat;
};
// The seat-move slots of the table a drop may use; host_can_spectate is
// that slot's answer (false when the slot is empty).
struct LobbyDropSlots {
    bool move_member;
    bool seat_move_self;
    bool seat_swap_request;
    bool host_can_spectate;
};
enum LobbyDropAction : int {
    kLobbyDropNothing = 0,
    kLobbyDropMoveMember,    // move_member (source seat, target seat)
    kLobbyDropMoveSelf,      // seat_move_self (target seat)
    kLobbyDropSwapRequest,   // seat_swap_request (target seat)
    kLobbyDropSeatTaken,     // an occupied seat and no swap request: "%s%d is taken."
    kLobbyDropHostMustPlay,  // the room cannot run the match with the host spectating
};
// What dropping the dragged row on the target row does.
LobbyDropAction lobby_drop_action(LobbySeatRef source, LobbySeatRef target, bool local_is_host,
                                  const LobbyDropSlots& slots);
// Whether a row can be dragged: another player's only by the host with
// move_member; one's own also with seat_move_self or seat_swap_request.
bool lobby_seat_draggable(const VelmorLauncherCNetplayMember* member, bool local_is_host, const LobbyDropSlots& slots);
// Carries out a drop of the row of seat index source_seat (looked up among
// the views) on row target_row of target_view: calls the slot the drop
// action names and writes a failure into lobby_status_text.
void lobby_seat_drop(LauncherModel* model, VelmorLauncherCNetplayCallbacks* callbacks, const LobbySeatView* views,
                     int view_count, int source_seat, const LobbySeatView* target_view, int target_row,
                     bool local_is_host);

// ---- Lobby Mods (launcher_lobby_mods.cpp) ----------------------------------------

// Drawn while lobby_mods_open is set and no file picker is active.
void draw_lobby_mods_modal(LauncherModel* model, const LauncherTheme* theme, VelmorLauncherCNetplayCallbacks* callbacks,
                           const LobbyRoomSnapshot* snapshot);

// ---- View, modals and footer (launcher_lobby_view.cpp) ---------------------------

// The "ROOM" block at the top of "Lobby Settings".
void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme* theme, VelmorLauncherCNetplayCallbacks* callbacks);
// A read-only text field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* theme);
// The game-file pick request of the game panel, from the lobby.
void lobby_pick_game_rom(LauncherModel* model);
// PLAY's automatic input delay from the highest latency of the other
// players (0 when none is known), and the prediction from that delay.
int lobby_auto_input_delay(int max_latency_ms, bool rollback);
int lobby_auto_input_prediction(int input_delay);
// The view's pieces over a given snapshot (draw_lobby and draw_lobby_footer
// take their own): "Lobby Settings" while lobby_settings_open is set, and
// the footer bar at (x, y) of the given width.
void draw_lobby_settings_modal(LauncherModel* model, const LauncherTheme* theme,
                               VelmorLauncherCNetplayCallbacks* callbacks, const LobbyRoomSnapshot* snapshot);
void draw_lobby_footer_for(LauncherModel* model, const LauncherTheme* theme, VelmorLauncherCNetplayCallbacks* callbacks,
                           const LobbyRoomSnapshot* snapshot, float x, float y, float width);
// The first reason the host's PLAY stays disabled, as its tooltip; null
// when the match may start.
const char* lobby_play_blocker(const LobbyRoomSnapshot* snapshot);
// The host pressed PLAY: the match settings from the latencies, the ready
// flag, then the start request and its outcome on the status line.
void lobby_press_play(LauncherModel* model, VelmorLauncherCNetplayCallbacks* callbacks);
// The BIOS line under the tables from the occupied player seats: its text,
// with *agreed set when it reads as agreement; null when there is nothing
// to say (no seat taken, or the host not among them).
const char* lobby_bios_agreement(const LobbyRoomSnapshot* snapshot, bool* agreed);
// Forgets what the view keeps for the process (the swap-decline time, the
// host's settings read once, the dismissed game-file prompt); tests.
void lobby_view_reset();
