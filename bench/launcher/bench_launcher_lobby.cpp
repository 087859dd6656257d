// One lobby-room frame (draw_ui between NewFrame and Render, ImGui without
// a GL back end, the launcher's fonts, a 1280x800 window) for the host of a
// full room: 8 seated players and 4 spectators, a few of them still missing
// mod files, 60 lines of room chat; the room snapshot is taken by the view
// and by the footer as every frame does. lobby_frame_ratio is its CPU time
// over 16.67 ms (goal: at most 0.05).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <imgui.h>

#include "launcher/launcher_imgui.h"
#include "bench/launcher/bench_frame.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"

namespace {

// Draws a scripted lobby room whose answers come from constants and the asked index alone, so each
// frame sees the same room. BM_LobbyFrame puts these functions in a netplay callback table, hangs
// the table on the game info, initialises a model with it and then switches that model to the
// lobby view. The frame lambda is what bench_frame_fraction runs and times. The table, game info
// and theme are locals of the benchmark, so they last until the final frame is done.
constexpr int kSeats = 8;
constexpr int kSpectators = 4;
constexpr int kChatLines = 60;

const char* const kNames[kSeats + kSpectators] = {"Ada", "Bea", "Cyd", "Dov", "Eun", "Fia",
                                                   "Gus", "Hal", "Ivo", "Jun", "Kit", "Lea"};
// member_get picks from this list with i % 6, so that modulus has to follow the number of entries.
const char* const kCountries[] = {"DE", "FR", "JP", "BR", "US", "SE"};

// Fixed answers shared by several table entries: one serves in_lobby, is_host and
// lobby_allow_spectators, while zero also answers the pending launch and the outgoing seat swap.
int one(void*) { return 1; }
int zero(void*) { return 0; }
int seats(void*) { return kSeats; }
int spectator_seats(void*) { return kSpectators; }
int spectators_in(void*) { return kSpectators; }
// Spectators count as members: indices 0 to 7 are players and 8 to 11 spectators, the same split
// spectator_slot uses.
int members(void*) { return kSeats + kSpectators; }
// Spectators sit in the seat indices after the players'.
int spectator_slot(void*, int index) { return kSeats + index; }
// Fills one roster row, or returns 0 and leaves out untouched when the index is outside 0 to 11.
// The record is cleared first, so fields not set below, such as files_missing for most rows, read
// as zero. Row 3, for example, is Dov from BR, not ready, with a latency of 20 + 17 * 3 = 71 ms.
int member_get(void*, int i, VelmorLauncherCNetplayMember* out) {
    if (i < 0 || i >= kSeats + kSpectators) return 0;
    std::memset(out, 0, sizeof *out);
    out->slot = i;
    std::snprintf(out->name, sizeof out->name, "%s", kNames[i]);
    std::snprintf(out->player_id, sizeof out->player_id, "player-%d", i);
    std::snprintf(out->country, sizeof out->country, "%s", kCountries[i % 6]);
    out->is_host = i == 0;
    out->is_local = i == 0;
    out->ready = i % 4 != 3;
    // The local host has no round trip to itself and gets -1; the others run from 37 ms to 207 ms.
    out->latency_ms = i == 0 ? -1 : 20 + 17 * i;
    out->bios_offered = 1;
    out->can_scph1001 = i % 5 != 4;
    out->memcard_capable = 1;
    out->memcard_present = 1;
    out->memcard_offered = i == 1;
    out->mods_known = 1;
    // Both rows are seated players, and the count of 2 matches the two names parted by a semicolon
    // in the list.
    if (i == 2 || i == 6) {
        out->files_missing = 2;
        std::snprintf(out->files_missing_list, sizeof out->files_missing_list,
                      "kestrova.hd_audio/score;kestrova.hd_audio/voices");
    }
    out->is_spectator = i >= kSeats;
    return 1;
}
int chat_count(void*) { return kChatLines; }
int chat_get(void*, int i, VelmorLauncherCNetplayChatMessage* out) {
    if (i < 0 || i >= kChatLines) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%s", kNames[i % kSeats]);
    std::snprintf(out->mid, sizeof out->mid, "m-%d", i);
    std::snprintf(out->from_account, sizeof out->from_account, "player-%d", i % kSeats);
    std::snprintf(out->text, sizeof out->text, "ready when you are, line %d before the match", i);
    out->is_local = i % kSeats == 0;
    out->seq = i;
    return 1;
}
int chat_send(void*, const char*) { return 0; }
int delay(void*) { return 4; }
int move_member(void*, int, int) { return 0; }
int kick_member(void*, int) { return 0; }

void BM_LobbyFrame(benchmark::State& state) {
    LauncherTheme theme;
    ImGuiContext* ctx = bench_launcher_context(&theme, true);
    // Value-initialised, so entries not assigned below stay null.
    VelmorLauncherCNetplayCallbacks np{};
    np.pump = [](void*) {};
    np.in_lobby = one;
    np.is_host = one;
    np.member_count = members;
    np.member_get = member_get;
    np.lobby_max_slots = seats;
    np.lobby_allow_spectators = one;
    np.lobby_max_spectators = spectator_seats;
    np.lobby_spectator_count = spectators_in;
    np.spectator_slot = spectator_slot;
    np.local_is_spectator = zero;
    np.move_member = move_member;
    np.kick_member = kick_member;
    np.chat_count = chat_count;
    np.chat_get = chat_get;
    np.chat_send = chat_send;
    np.input_delay_get = delay;
    np.input_prediction_get = delay;
    np.rollback_get = zero;
    np.launch_pending = zero;
    np.seat_swap_outgoing = zero;
    np.seat_swap_incoming = [](void*, char*, size_t, int*) { return 0; };
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    VelmorLauncherCGameInfo gi{};
    gi.title = "Bench";
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 8;
    gi.netplay_available = 1;
    gi.netplay = &np;
    launcher_model_init(model.get(), nullptr, &gi, nullptr);
    // Same name as member 0, the row member_get marks as local and host.
    std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "Ada");
    model->netplay_mode = 1;
    model->lan_mode = true;
    launcher_model_set_view(model.get(), kLauncherViewLobby);
    auto frame = [&] { bench_ui_frame(model.get(), &theme, 1280, 800); };
    state.counters["lobby_frame_ratio"] = bench_frame_fraction(state, frame, 30, 300);
    // g_th is global while the theme and context end here, so it is cleared before they go.
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_LobbyFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
