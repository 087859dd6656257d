// One netplay-view frame (draw_ui between NewFrame and Render, ImGui
// without a GL back end, the launcher's fonts, a 1280x800 window) over a
// connected online service of 200 lobbies, 200 players online and 100 server
// chat lines: netplay_frame_ratio is its CPU time over 16.67 ms (goal: at
// most 0.1).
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

// Answers for an invented online server, computed from the row index so that each frame draws the
// same lists. BM_NetplayViewFrame installs them in a callback table, passes that table to the
// model through the game info, selects the netplay view and hands a frame lambda to
// bench_frame_fraction for timing. The getters return 0 for an index outside their list and 1 once
// a row is filled; the bounds written in them must stay equal to what the matching count functions
// return.
int answer_one(void*) { return 1; }
int lobbies(void*) { return 200; }
// Writes only the fields named here; the others keep what the caller put in the record. Lobby 3,
// for example, has a password (3 % 3 is 0), a round trip of 23 ms and spectators allowed (3 % 2 is
// 1).
int lobby_get(void*, int i, VelmorLauncherCNetplayLobby* out) {
    if (i < 0 || i >= 200) return 0;
    std::snprintf(out->id, sizeof out->id, "room-%d", i);
    std::snprintf(out->name, sizeof out->name, "Lobby number %d", i);
    std::snprintf(out->host_country, sizeof out->host_country, "DE");
    out->player_count = 1;
    out->max_slots = 4;
    out->has_password = i % 3 == 0;
    // Each fifth lobby, starting with 0, has -1 instead of a round trip; the others run from 21 to
    // 219 ms.
    out->rtt_ms = i % 5 ? 20 + i : -1;
    out->allow_spectators = i % 2;
    out->max_spectators = 4;
    return 1;
}
int online(void*) { return 200; }
// A quarter of the players, 50 of 200, are shown as sitting in a lobby, and player 0 is the local
// one.
int online_get(void*, int i, VelmorLauncherCNetplayOnlinePlayer* out) {
    if (i < 0 || i >= 200) return 0;
    std::snprintf(out->name, sizeof out->name, "Player %d", i);
    std::snprintf(out->account, sizeof out->account, "acct-%d", i);
    std::snprintf(out->country, sizeof out->country, "FR");
    out->in_lobby = i % 4 == 0;
    out->is_local = i == 0;
    return 1;
}
int chat_lines(void*) { return 100; }
// Line i is spoken by acct-i, so the hundred speakers are the first hundred rows of online_get.
int chat_get(void*, int i, VelmorLauncherCNetplayChatMessage* out) {
    if (i < 0 || i >= 100) return 0;
    std::snprintf(out->name, sizeof out->name, "Player %d", i);
    std::snprintf(out->mid, sizeof out->mid, "m-%d", i);
    std::snprintf(out->from_account, sizeof out->from_account, "acct-%d", i);
    std::snprintf(out->text, sizeof out->text, "good game, line %d of the evening's chat", i);
    out->seq = i;
    return 1;
}
int chat_send(void*, const char*) { return 0; }

void BM_NetplayViewFrame(benchmark::State& state) {
    LauncherTheme theme;
    ImGuiContext* ctx = bench_launcher_context(&theme, true);
    VelmorLauncherCNetplayCallbacks np{};
    np.connected = answer_one;
    np.list_count = lobbies;
    np.list_get = lobby_get;
    np.online_count = online;
    np.online_get = online_get;
    np.server_chat_count = chat_lines;
    np.server_chat_get = chat_get;
    np.server_chat_send = chat_send;
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    VelmorLauncherCGameInfo gi{};
    gi.title = "Bench";
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    gi.netplay_available = 1;
    gi.netplay = &np;
    launcher_model_init(model.get(), nullptr, &gi, nullptr);
    std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "Bench");
    model->netplay_mode = 2;
    launcher_model_set_view(model.get(), kLauncherViewNetplay);
    auto frame = [&] { bench_ui_frame(model.get(), &theme, 1280, 800); };
    state.counters["netplay_frame_ratio"] = bench_frame_fraction(state, frame, 30, 300);
    // Cleared before the local theme and the context end, because g_th outlives this function.
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_NetplayViewFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
