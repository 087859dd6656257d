// The netplay pages with the recording netplay table: the actions (the
// service's error codes, the network settings file, the advertised address
// choice, the block list per connection, joining, taking over a match
// start), the modals (Host Lobby's port check, player limits and port
// errors, Player Name's lobby rename and cancel, the report reason, Match
// found's countdown colour) and the chat panel (trimmed sends, ignored
// senders, the seen counter, failed sends), the modals and chat through the
// real frame loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_readiness.h"
#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_ports.h"
#include "net/lobby/velmor_moderation.h"
#include "runtime/platform/platform_process.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"
#include "tests/launcher/ui_test_kit.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {


// A model over the recording table, with the screens' kept state reset and
// the settings file in a scratch folder.
struct NpModel {
    // Declared before m, so it is destroyed after it: the model is initialised with info, and
    // info.netplay points at the table inside this member. Moving it below m would leave the
    // model's destructor running over a dead table.
    RecordingNetplay net;
    VelmorLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    fs::path dir;
    // Builds the model in the order it depends on: info is filled first, launcher_model_init reads
    // it, and only then can a disc be set. Pass with_disc for cases that must be able to start or
    // host a game; without it the model has no game file, which the refused launch case relies on.
    explicit NpModel(const char* tag, bool with_disc = false) {
        dir = test_scratch_dir(tag);
        // Several cases of one test reuse the same tag, and so the same folder. Emptying it here
        // keeps a settings file or disc of the previous case from reaching the next one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        info.title = "T";
        info.platform_name = "PLAYSTATION";
        info.platform_tag = "psx";
        info.max_players = 2;
        info.netplay_available = 1;
        info.netplay = &net.table;
        info.skip_sidecar_files = 1;
        if (with_disc) {
            info.media_noun = "Disc";
            info.disc_verify = accept_disc;
        }
        launcher_model_init(m.get(), nullptr, &info, nullptr);
        if (with_disc) {
            std::ofstream(dir / "Kestrova.cue") << "x";
            launcher_model_set_rom(m.get(), (dir / "Kestrova.cue").c_str());
        }
        np_netplay_view_reset();
        np_set_network_settings_folder(dir.c_str());
        // Done last, so that calls recorded while the model was set up are forgotten. The tests
        // compare exact call counts, and one even checks the size of the whole record.
        net.calls.clear();
    }
    // The settings folder is process-wide, as its setter takes no model. Putting it back to null
    // keeps later tests out of this folder; it also means only one NpModel may be alive at a time,
    // since the first to go would clear the folder of the other. The tests scope their models
    // accordingly.
    ~NpModel() { np_set_network_settings_folder(nullptr); }
};

// Makes one row of the server list, with the fields not set here left zero. The id matters to the
// join tests: one starting with "lan:" is treated as a LAN room at the address that follows,
// another as an online room.
VelmorLauncherCNetplayLobby lobby_row(const char* id, int max_slots, int locked) {
    VelmorLauncherCNetplayLobby l{};
    std::snprintf(l.id, sizeof l.id, "%s", id);
    std::snprintf(l.name, sizeof l.name, "Room");
    l.max_slots = max_slots;
    l.has_password = locked;
    return l;
}

// ---- Actions ------------------------------------------------------------------------------------

TEST(LauncherNetplayActions, EveryErrorCodeGetsItsTextAndIsCleared) {
    // Pairs a service code with the exact status line. The last two rows cover a code without its
    // own text, which is shown after "Lobby error: ". "%s%n" must come out unchanged, which proves
    // that the code is copied as data and never used as a printf format.
    struct Case {
        const char* code;
        const char* status;  // null: the status line is not the check
    } cases[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy velmor-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"lobby_no_answer", "The lobby did not answer. Check the lobby address, or try again later."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"host_relay_spectators", launcher_model_relay_error_text("host_relay_spectators", 0)},
        {"brand_new_code", "Lobby error: brand_new_code"},
        {"%s%n", "Lobby error: %s%n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh model and record for each code, so the count of one clear_last_error call
        // belongs to this code alone and no status text is left from the one before.
        NpModel f("np_errors");
        f.net.texts["last_error"] = c.code;
        np_ingest_last_error(f.m.get(), &f.net.table);
        EXPECT_STREQ(f.m->lobby_status_text, c.status);
        EXPECT_EQ(count_calls(f.net, "clear_last_error()"), 1u);
    }
    // The two texts of relay_unavailable follow the relay flag.
    for (int flag : {0, 1}) {
        NpModel f("np_errors");
        f.net.texts["last_error"] = "relay_unavailable";
        f.net.ints["relay_via_ice_get"] = flag;
        np_ingest_last_error(f.m.get(), &f.net.table);
        EXPECT_STREQ(f.m->lobby_status_text, launcher_model_relay_error_text("relay_unavailable", flag));
    }
    {
        // A refused player name does not go to the status line. The name is wiped, so it cannot be
        // sent again, and the name modal opens with the reason. player_prompt_seeded is set as
        // well, which marks the prompt for a missing name as already given.
        NpModel f("np_errors");
        std::strcpy(f.m->settings.player_name, "Bad");
        f.net.texts["last_error"] = "name_rejected";
        np_ingest_last_error(f.m.get(), &f.net.table);
        EXPECT_STREQ(f.m->player_modal_error, "That name can't be used. Please pick another one.");
        EXPECT_STREQ(f.m->settings.player_name, "");
        EXPECT_TRUE(f.m->player_modal_open);
        EXPECT_TRUE(f.m->player_prompt_seeded);
    }
    {
        // A refused lobby name belongs to Host Lobby, so that modal is opened again with the
        // reason beside the name, where the player can change it.
        NpModel f("np_errors");
        f.net.texts["last_error"] = "lobby_name_rejected";
        np_ingest_last_error(f.m.get(), &f.net.table);
        EXPECT_STREQ(f.m->host_name_error, "That lobby name can't be used. Please rename the lobby.");
        EXPECT_TRUE(f.m->host_modal_open);
    }
    // The service's own message wins when there is one: "Wait 30 s" gives "Matchmaking: Wait 30
    // s". With an empty message the fixed text is used, giving "Matchmaking: Cooldown For
    // Declining".
    for (const char* message : {"", "Wait 30 s"}) {
        NpModel f("np_errors");
        f.net.texts["last_error"] = "cooldown";
        f.net.texts["automatch_error"] = message;
        np_ingest_last_error(f.m.get(), &f.net.table);
        EXPECT_EQ(std::string(f.m->lobby_status_text),
                  std::string("Matchmaking: ") + (message[0] ? message : "Cooldown For Declining"));
    }
    // No error: nothing is cleared.
    NpModel f("np_errors");
    // An empty code means no error. The launcher must not answer it with a clear, or it would make
    // a needless service call each time it looks.
    f.net.texts["last_error"] = "";
    np_ingest_last_error(f.m.get(), &f.net.table);
    EXPECT_EQ(count_calls(f.net, "clear_last_error()"), 0u);
}

TEST(LauncherNetplayActions, TheNetworkSettingsFileIsReadAndWritten) {
    NpModel f("np_settings");
    fs::create_directories(f.dir / "saves/netplay");
    // One file with several awkward lines: a CRLF ending, whose \r must not end up in the URL, a
    // line without an equals sign, which is skipped without stopping the read, and an empty value.
    // The port on the last line shows that reading went on past them.
    std::ofstream(f.dir / "saves/netplay/network settings")
        << "lobby_url=wss://lobby.example/ws\r\nno equals sign\npreferred_ip=\npreferred_port=7790\n";
    std::strcpy(f.m->host_ip, "10.0.0.2");
    std::strcpy(f.m->preferred_ip, "10.0.0.3");
    np_load_network_settings(f.m.get());
    EXPECT_STREQ(f.m->lobby_url, "wss://lobby.example/ws");
    EXPECT_STREQ(f.m->host_ip, "10.0.0.2");  // an empty preferred_ip leaves both
    EXPECT_STREQ(f.m->preferred_ip, "10.0.0.3");
    EXPECT_STREQ(f.m->host_port, "7790");

    // Written back: preferred_ip, else host_ip.
    f.m->preferred_ip[0] = '\0';
    EXPECT_EQ(np_save_network_settings(f.m.get()), 1);
    std::ifstream in(f.dir / "saves/netplay/network settings");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "lobby_url=wss://lobby.example/ws\npreferred_ip=10.0.0.2\npreferred_port=7790\n");
    // A folder that cannot be made answers 0.
    fs::remove_all(f.dir / "saves");
    // A plain file named saves stands where the folder has to go, so saves/netplay cannot be
    // created. This makes the write fail in the same way whatever user runs the test, which
    // removing permissions would not do for root.
    std::ofstream(f.dir / "saves") << "a file";
    EXPECT_EQ(np_save_network_settings(f.m.get()), 0);
}

TEST(LauncherNetplayActions, TheAdvertisedAddressIsThePreferredOneOrTheFirst) {
    auto address = [](const char* a, const char* label) {
        VelmorLauncherCNetplayLocalAddress r{};
        std::snprintf(r.address, sizeof r.address, "%s", a);
        std::snprintf(r.adapter, sizeof r.adapter, "%s", label);
        return r;
    };
    for (const char* preferred : {"192.168.1.9", "10.9.9.9"}) {
        SCOPED_TRACE(preferred);
        NpModel f("np_addresses");
        f.net.add_row("local_address_get", address("192.168.1.5", "eth0"));
        f.net.add_row("local_address_get", address("192.168.1.9", "wlan0"));
        // The same address under another label. Entries are told apart by address, so three rows
        // give a count of 2.
        f.net.add_row("local_address_get", address("192.168.1.5", "eth0 again"));
        std::strcpy(f.m->preferred_ip, preferred);
        np_refresh_host_ip(f.m.get());
        EXPECT_EQ(f.m->host_ip_count, 2);
        const char* want = std::strcmp(preferred, "192.168.1.9") == 0 ? "192.168.1.9" : "192.168.1.5";
        EXPECT_STREQ(f.m->host_ip, want);
        EXPECT_STREQ(f.m->preferred_ip, want);
    }
    {
        // Without adapter rows the list is built from the single local_ip answer, under the label
        // "Local network", so the player still has one address to choose.
        NpModel f("np_addresses");  // no adapters: the one local address
        f.net.texts["local_ip"] = "172.16.0.4";
        np_refresh_host_ip(f.m.get());
        ASSERT_EQ(f.m->host_ip_count, 1);
        EXPECT_STREQ(f.m->host_ips[0].adapter, "Local network");
        EXPECT_STREQ(f.m->host_ip, "172.16.0.4");
    }
    NpModel f("np_addresses");
    // A table may leave this function null. The refresh must then do without the call and show
    // "Unavailable", a text that np_host_create_enabled refuses as a host address.
    f.net.table.local_ip = nullptr;
    np_refresh_host_ip(f.m.get());
    EXPECT_EQ(f.m->host_ip_count, 0);
    EXPECT_STREQ(f.m->host_ip, "Unavailable");
}

TEST(LauncherNetplayActions, TheBlockListGoesOncePerConnection) {
    NpModel f("np_blocks");
    // The block list is process-wide and not part of the model, so it is loaded from the scratch
    // folder here and the entries are taken out again at the end of the test.
    velmor_moderation_load(f.dir.c_str());
    ASSERT_EQ(velmor_moderation_set("acct-7", "Troll", kVelmorModerationBlocked), 0);
    f.net.ints["connected"] = 1;
    np_push_blocks(f.m.get());
    np_push_blocks(f.m.get());
    EXPECT_EQ(count_calls(f.net, "set_blocks(\"acct-7\")"), 1u);
    // The push made while disconnected sends nothing, but it is what lets the launcher notice the
    // drop. The list counts as unsent from then on, so the next push with a connection sends it
    // again and the count reaches 2.
    f.net.ints["connected"] = 0;  // the connection drops
    np_push_blocks(f.m.get());
    f.net.ints["connected"] = 1;
    np_push_blocks(f.m.get());
    EXPECT_EQ(count_calls(f.net, "set_blocks(\"acct-7\")"), 2u);
    // A changed list goes out at once.
    ASSERT_EQ(velmor_moderation_set("acct-8", "Other", kVelmorModerationBlocked), 0);
    np_push_blocks(f.m.get());
    EXPECT_EQ(count_calls(f.net, "set_blocks(\"acct-7;acct-8\")"), 1u);
    // Flags of 0 take an account off the list. Without this the two blocked accounts would still
    // be there for later tests in the same process.
    velmor_moderation_set("acct-7", "", 0);
    velmor_moderation_set("acct-8", "", 0);
}

TEST(LauncherNetplayActions, JoiningTheSelectedLobby) {
    {
        NpModel f("np_join");
        // Two different failures: -1 means that no row is selected, while 0 with an empty list
        // means that the selected row has gone. Each has its own text, and neither may read a row
        // that does not exist.
        f.m->netplay_selected_room = -1;
        np_join_selected(f.m.get());
        EXPECT_STREQ(f.m->lobby_status_text, "Select a lobby from the server list.");
        f.m->netplay_selected_room = 0;
        np_join_selected(f.m.get());
        EXPECT_STREQ(f.m->lobby_status_text, "Selected lobby is no longer available.");
    }
    {
        NpModel f("np_join");  // a LAN room joined, under the player's own name
        f.net.add_row("list_get", lobby_row("lan:127.0.0.1:7777", 1, 0));
        std::strcpy(f.m->settings.player_name, "Bea");
        f.m->netplay_selected_room = 0;
        np_join_selected(f.m.get());
        EXPECT_TRUE(called(f.net, "join(\"lan:127.0.0.1:7777\", \"\", "));
        // The name has to reach the service before the join does, otherwise the room would see the
        // player under whatever name the service had before.
        EXPECT_LT(call_index(f.net, "set_player_name(\"Bea\")"), call_index(f.net, "join("));
        EXPECT_TRUE(f.m->lan_mode);
        EXPECT_STREQ(f.m->lan_host_address, "127.0.0.1:7777");
        EXPECT_EQ(f.m->netplay_room_max_players, launcher_model_netplay_room_max_players(f.m.get(), 1));
    }
    {
        NpModel f("np_join");  // an online room clears the LAN fields
        f.net.add_row("list_get", lobby_row("abc123", 4, 0));
        // Fields left from an earlier LAN room. If joining an online room did not reset them, the
        // launcher would go on treating it as a LAN room at the old address.
        f.m->lan_mode = true;
        std::strcpy(f.m->lan_host_address, "old");
        f.m->netplay_selected_room = 0;
        np_join_selected(f.m.get());
        EXPECT_FALSE(f.m->lan_mode);
        EXPECT_STREQ(f.m->lan_host_address, "");
        EXPECT_EQ(f.m->netplay_room_max_players, 4);
    }
    {
        NpModel f("np_join");  // locked: the password first
        f.net.add_row("list_get", lobby_row("abc123", 4, 1));
        // A password typed for another room must not be offered for this one, so opening the
        // prompt empties the field. The join itself waits for the answer, which is why no join
        // call may be recorded yet.
        std::strcpy(f.m->join_password, "stale");
        f.m->netplay_selected_room = 0;
        np_join_selected(f.m.get());
        EXPECT_TRUE(f.m->join_password_open);
        EXPECT_STREQ(f.m->join_password, "");
        EXPECT_FALSE(called(f.net, "join("));
    }
    // -3 has its own text, because for a LAN address it means that no room answered there, and the
    // player can be pointed to the server list. -1 stands for the other failures and gets the
    // general text.
    for (int rc : {-3, -1}) {
        NpModel f("np_join");
        f.net.add_row("list_get", lobby_row("lan:10.0.0.1:7777", 2, 0));
        f.net.ints["join"] = rc;
        f.m->netplay_selected_room = 0;
        np_join_selected(f.m.get());
        EXPECT_STREQ(f.m->lobby_status_text,
                     rc == -3 ? "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."
                              : "Could not join lobby.");
    }
}

TEST(LauncherNetplayActions, APendingLaunchIsTakenOverOnlyWhenItCanStart) {
    // One start record for the cases below. The slot is 1 and not 0, so that finding it later in
    // the settings proves that the record was copied and is not just the zero default.
    VelmorLauncherCNetplayLaunch rec{};
    rec.valid = 1;
    rec.slot = 1;
    {
        // A missing disc cannot be put right by trying again at once, so the pending start is
        // cleared as well as refused. Left pending, it would be refused again on each later call.
        // The rfind with position 0 tests only how the status text begins.
        NpModel f("np_launch");  // no verified disc: logged and dropped
        f.net.ints["launch_pending"] = 1;
        f.net.add_row("fill_launch", rec);
        ::testing::internal::CaptureStderr();
        np_try_launch(f.m.get());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("netplay: launch refused: no verified"), std::string::npos) << err;
        EXPECT_EQ(std::string(f.m->lobby_status_text).rfind("Cannot start: select your ", 0), 0u);
        EXPECT_EQ(count_calls(f.net, "clear_launch_pending()"), 1u);
        EXPECT_EQ(f.m->exit_action, kLauncherExitNone);
    }
    {
        // Here the disc is fine and the mod commit fails once. The start stays pending, so the
        // second np_try_launch below repeats it without a new message from the service, and this
        // time the commit goes through.
        NpModel f("np_launch", true);  // the lobby's mods fail here: stays pending
        ASSERT_TRUE(launcher_model_can_launch(f.m.get()));
        ScriptedModProvider mods;
        mods.fail_next("commit_netplay", "missing widescreen 1.2");
        f.m->mod_provider = &mods.table;
        f.net.ints["launch_pending"] = 1;
        f.net.add_row("fill_launch", rec);
        np_try_launch(f.m.get());
        EXPECT_STREQ(f.m->lobby_status_text, "Cannot start: missing widescreen 1.2");
        EXPECT_EQ(count_calls(f.net, "clear_launch_pending()"), 0u);
        EXPECT_EQ(f.m->exit_action, kLauncherExitNone);
        // Then it succeeds: the record is copied and Play is set.
        np_try_launch(f.m.get());
        EXPECT_EQ(count_calls(f.net, "clear_launch_pending()"), 1u);
        EXPECT_EQ(f.m->exit_action, kLauncherExitPlay);
        EXPECT_EQ(f.m->settings.netplay_launch.slot, 1);
        ASSERT_EQ(mods.commits.size(), 1u);
    }
    NpModel f("np_launch", true);  // a record whose first word is 0 is no start
    f.net.ints["launch_pending"] = 1;
    // The pending flag alone is not enough: the record must also be marked valid. An all-zero
    // record changes nothing, and the flag is kept so that a filled record can still be taken up
    // later.
    VelmorLauncherCNetplayLaunch off{};
    f.net.add_row("fill_launch", off);
    np_try_launch(f.m.get());
    EXPECT_EQ(f.m->exit_action, kLauncherExitNone);
    EXPECT_EQ(count_calls(f.net, "clear_launch_pending()"), 0u);
}

TEST(LauncherNetplayActions, CreateLobbyNeedsAPortOf1To65535) {
    NpModel f("np_port", true);
    std::strcpy(f.m->host_ip, "192.168.1.5");
    // Values on both sides of the range, 0 and 65536, then text that only begins with a number, an
    // empty field and a negative one. "065535x" shows that the whole field must be digits: a
    // parser that stops at the x would read 65535 and accept it.
    for (const char* port : {"0", "65536", "77a", "", "-1", "065535x"}) {
        std::snprintf(f.m->host_port, sizeof f.m->host_port, "%s", port);
        EXPECT_FALSE(np_host_create_enabled(f.m.get())) << port;
    }
    std::strcpy(f.m->host_port, "65535");
    EXPECT_TRUE(np_host_create_enabled(f.m.get()));
    // The port is valid by now, so only the address can turn the button off. The two words are
    // texts the address field shows while it has no address, and they must not be taken for one.
    for (const char* ip : {"", "Unavailable", "Detecting..."}) {
        std::snprintf(f.m->host_ip, sizeof f.m->host_ip, "%s", ip);
        EXPECT_FALSE(np_host_create_enabled(f.m.get())) << ip;
    }
}

TEST(LauncherNetplayActions, AReportReasonOutOfRangeShowsTheFirst) {
    NpModel f("np_reason");
    // An index outside the reason list is set back to 0 in the model too, and not just for the
    // label, so that what is shown and what is sent agree. 6 is inside the list and stays.
    f.m->report_reason = 9;
    EXPECT_STREQ(np_report_reason_label(f.m.get()), "Harassment");
    EXPECT_EQ(f.m->report_reason, 0);
    f.m->report_reason = 6;
    EXPECT_STREQ(np_report_reason_label(f.m.get()), "Something else");
}

TEST(LauncherNetplayChat, SendingTrimsTheTextAndKeepsItOnFailure) {
    NpModel f("np_chat_send");
    // Filled by position, so the order must match ChatPanelIo: the user pointer, then send, count
    // and get. The panel reaches the service only through these, which lets one send routine serve
    // any chat that has the same functions.
    const ChatPanelIo io = {f.net.table.user, f.net.table.server_chat_send, f.net.table.server_chat_count,
                            f.net.table.server_chat_get};
    char input[256] = "  word  ";
    EXPECT_EQ(chat_panel_send(f.m.get(), io, input, sizeof input, "Server chat is not available right now."), 1);
    EXPECT_EQ(count_calls(f.net, "server_chat_send(\"word\")"), 1u);
    EXPECT_STREQ(input, "");
    std::strcpy(input, "    ");
    EXPECT_EQ(chat_panel_send(f.m.get(), io, input, sizeof input, "x"), 0);
    EXPECT_EQ(f.net.calls.size(), 1u);  // only spaces: nothing sent
    // A negative answer means the line was not taken. The typed text must then survive for another
    // try, and the message passed by the caller goes to the status line. In the first call the
    // field was emptied because the send had succeeded.
    f.net.ints["server_chat_send"] = -1;
    std::strcpy(input, "hello");
    EXPECT_EQ(chat_panel_send(f.m.get(), io, input, sizeof input, "Server chat is not available right now."), 0);
    EXPECT_STREQ(input, "hello");
    EXPECT_STREQ(f.m->lobby_status_text, "Server chat is not available right now.");
}

// ---- Through the frame loop ---------------------------------------------------------------------

// A driver on the recording table with an accepted disc, in online mode.
struct NpUi {
    // Comes before d for the same reason as in NpModel: the driver's info points at this table,
    // and the driver must be gone before the table is.
    RecordingNetplay net;
    UiDriver d;
    fs::path dir;
    explicit NpUi(const char* tag) {
        dir = test_scratch_dir(tag);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "Kestrova.cue") << "x";
        d.info.netplay_available = 1;
        d.info.netplay = &net.table;
        d.info.media_noun = "Disc";
        d.info.disc_verify = accept_disc;
        d.info.skip_sidecar_files = 1;
        np_netplay_view_reset();
        np_set_network_settings_folder(dir.c_str());
    }
    ~NpUi() { np_set_network_settings_folder(nullptr); }
    // The disc and names are set after d.open, since they go into the model that the driver then
    // has. The room name follows the default form made from the player name, "Ada's Lobby", which
    // the rename test depends on. A failed open returns false before the model is touched.
    bool open(int w = 1280, int h = 720) {
        if (!d.open(w, h)) return false;
        launcher_model_set_rom(d.model.get(), (dir / "Kestrova.cue").c_str());
        std::strcpy(d.model->settings.player_name, "Ada");
        std::strcpy(d.model->room_name, "Ada's Lobby");
        return true;
    }
};

TEST(LauncherNetplayUi, HostLobbyLimitsAndPortErrors) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    NpUi u("np_ui_host");
    // LAN rooms of 2 here, online rooms of 4.
    u.net.table.room_max_players = [](void*, int linked) { return linked ? 2 : 4; };
    // The recorded create refuses with -4 until a later step sets it to 0. The launcher words this
    // one code in two ways, by the kind of room being hosted.
    u.net.ints["create"] = -4;
    u.net.texts["local_ip"] = "127.0.0.1";
    ASSERT_TRUE(u.open());
    // The steps are queued here and run in order by run() at the end, so whatever a step captures
    // by reference must still exist then. The model is set up directly and not by clicks, which
    // keeps the test to the modal itself.
    u.d.then([](UiDriver& d) {
        launcher_model_set_view(d.model.get(), kLauncherViewNetplay);
        d.model->netplay_mode = 1;
        d.model->host_lan_room = true;
        std::strcpy(d.model->host_port, "47913");
        d.model->host_modal_open = true;
    });
    // Items are looked up by the format string given to the interface and not by the text on
    // screen, so the %d stays in the name.
    u.d.wait_item("(LAN / Direct IP rooms are %d-player)");
    u.d.then([](UiDriver& d) {
        EXPECT_NE(launcher_ui_test_find("Host online for up to %d players."), nullptr);
        EXPECT_EQ(d.model->host_max_players, 2);
        EXPECT_STREQ(d.model->host_ip, "127.0.0.1");
    });
    u.d.click("Create Lobby");
    u.d.wait_until([](UiDriver&) { return np_host_modal_error()[0] != 0; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(np_host_modal_error(), "Port 47913 is already in use. Choose a different port for this LAN lobby.");
        EXPECT_TRUE(d.model->host_modal_open);
        EXPECT_TRUE(called(u.net, "create(\"Ada's Lobby\", \"127.0.0.1:47913\", \"\", settings, 1, 2)"));
        // A LAN room never connects to the lobby server: the name goes first.
        EXPECT_LT(call_index(u.net, "set_player_name(\"Ada\")"), call_index(u.net, "create("));
        // The online kind of the same refusal.
        d.model->host_lan_room = false;
        d.model->host_max_players = 4;
    });
    // The room kind was changed in the model behind the interface's back. The LAN hint disappears
    // only once the modal has been drawn again, so looking for it at once could still find the old
    // frame's item.
    u.d.wait_frames(2);
    u.d.then([](UiDriver&) {
        EXPECT_EQ(launcher_ui_test_find("(LAN / Direct IP rooms are %d-player)"), nullptr);
    });
    u.d.click("Create Lobby");
    u.d.wait_until([](UiDriver&) { return std::strstr(np_host_modal_error(), "No free UDP port") != nullptr; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(np_host_modal_error(), "No free UDP port near 47913. Try again.");
        EXPECT_TRUE(called(u.net, "create(\"Ada's Lobby\", \"127.0.0.1:"));
        EXPECT_TRUE(called(u.net, "input_delay_set("));
        // Then the service takes it.
        u.net.ints["create"] = 0;
        (void)d;
    });
    u.d.click("Create Lobby");
    u.d.wait_until([](UiDriver& d) { return !d.model->host_modal_open; });
    u.d.then([&u](UiDriver& d) {
        // Success is what fills these fields: the room limit is that of an online room, the
        // address used becomes the preferred one, the old error is gone and the settings file has
        // been written.
        EXPECT_EQ(d.model->netplay_room_max_players, 4);
        EXPECT_STREQ(d.model->preferred_ip, "127.0.0.1");
        EXPECT_STREQ(np_host_modal_error(), "");
        EXPECT_TRUE(fs::exists(u.dir / "saves/netplay/network settings"));
    });
    u.d.quit();
    EXPECT_EQ(u.d.run(), kLauncherExitQuit) << u.d.failure;
}

TEST(LauncherNetplayUi, PlayerNameRenamesADefaultLobbyNameAndCancelWithoutANameLeaves) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    NpUi u("np_ui_name");
    ASSERT_TRUE(u.open());
    u.d.then([](UiDriver& d) {
        launcher_model_set_view(d.model.get(), kLauncherViewNetplay);
        d.model->netplay_mode = 1;
        // The room name is still the default of the old player name, so saving "Bea" turns it into
        // "Bea's Lobby". The second round sets "Friday Night" instead, a name the player chose,
        // and it must survive the change to "Cy".
        std::strcpy(d.model->room_name, "Ada's Lobby");
        np_open_name_modal(d.model.get());
        EXPECT_STREQ(d.model->netplay_name_edit, "Ada");
        std::strcpy(d.model->netplay_name_edit, "Bea");
    });
    u.d.wait_frames(3);
    u.d.click("Save##player");
    u.d.wait_until([](UiDriver& d) { return !d.model->player_modal_open; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(d.model->settings.player_name, "Bea");
        EXPECT_STREQ(d.model->room_name, "Bea's Lobby");
        EXPECT_TRUE(called(u.net, "set_player_name(\"Bea\")"));
        std::strcpy(d.model->room_name, "Friday Night");
        np_open_name_modal(d.model.get());
        std::strcpy(d.model->netplay_name_edit, "Cy");
    });
    u.d.wait_frames(3);
    u.d.click("Save##player");
    u.d.wait_until([](UiDriver& d) { return !d.model->player_modal_open; });
    u.d.then([](UiDriver& d) {
        EXPECT_STREQ(d.model->settings.player_name, "Cy");
        EXPECT_STREQ(d.model->room_name, "Friday Night");
        // No name at all: the view asks once, and Cancel leaves netplay.
        d.model->settings.player_name[0] = '\0';
        // With an empty name and this flag false the view opens the prompt by itself, which the
        // next step waits for. The flag then keeps it from asking again on each frame.
        d.model->player_prompt_seeded = false;
    });
    u.d.wait_until([](UiDriver& d) { return d.model->player_modal_open; });
    u.d.wait_frames(3);
    u.d.click("Cancel##player");
    u.d.wait_until([](UiDriver& d) { return d.model->view == kLauncherViewDashboard; });
    u.d.then([](UiDriver& d) {
        // Cancel resets the flag along with closing the modal. Were it left set, the player could
        // come back to netplay without a name and not be asked.
        EXPECT_FALSE(d.model->player_modal_open);
        EXPECT_FALSE(d.model->player_prompt_seeded);
    });
    u.d.quit();
    EXPECT_EQ(u.d.run(), kLauncherExitQuit) << u.d.failure;
}

// The offer the Match found test's table gives, its seconds set by the test.
int s_found_secs = 6;
// A table function is a plain function pointer and cannot capture anything, so the seconds come
// from a variable at namespace scope that a step can change while the loop runs. Returning 1 says
// that there is an offer.
int found_get(void*, VelmorLauncherCNetplayFound* out) {
    std::memset(out, 0, sizeof *out);
    std::strcpy(out->handle, "Rival");
    out->est_rtt_ms = -1;
    out->accept_secs = s_found_secs;
    return 1;
}

TEST(LauncherNetplayUi, ReportAndMatchFound) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    NpUi u("np_ui_report");
    // The test lowers this to 5 on the way, so it is set again here; otherwise a repeated run in
    // the same process would start with the urgent colour and never see the normal one.
    s_found_secs = 6;
    u.net.table.automatch_found_get = found_get;
    ASSERT_TRUE(u.open());
    u.d.then([](UiDriver& d) {
        launcher_model_set_view(d.model.get(), kLauncherViewNetplay);
        d.model->netplay_mode = 2;
        std::strcpy(d.model->report_message_id, "m-1");
        std::strcpy(d.model->report_player_name, "Troll");
        // Out of range on purpose: the modal must show "Harassment" and the report must carry
        // "harassment", so the corrected index is the one that is sent.
        d.model->report_reason = 9;
        d.model->report_modal_open = true;
    });
    u.d.wait_item("Harassment");
    // For this call 0 means sent and another value means failure. The modal then stays open with
    // its error, so the same button can be clicked again once the answer has been set to 0.
    u.d.then([&u](UiDriver&) { u.net.ints["chat_report"] = 1; });
    u.d.click("Send Report");
    u.d.wait_until([](UiDriver& d) { return d.model->report_error[0] != 0; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(d.model->report_error, "Could not send the report. Are you still connected?");
        EXPECT_TRUE(called(u.net, "chat_report([\"m-1\"], 1, \"harassment\", \"\")"));
        u.net.ints["chat_report"] = 0;
    });
    u.d.click("Send Report");
    u.d.wait_until([](UiDriver& d) { return !d.model->report_modal_open; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(d.model->lobby_status_text, "Report sent to the moderation queue.");
        u.net.ints["automatch_state"] = 2;  // a match is offered
    });
    u.d.wait_item("Auto-declines in (text)");
    u.d.then([](UiDriver& d) {
        EXPECT_TRUE(d.model->match_found_open);
        s_found_secs = 5;
    });
    // The test name of the line carries its colour. 6 seconds still gives the normal text colour
    // and 5 gives the error colour, so the change lies exactly between these two values.
    u.d.wait_item("Auto-declines in (error)");
    u.d.click("Accept");
    u.d.wait_until([&u](UiDriver&) { return count_calls(u.net, "automatch_accept(1)") >= 1; });
    // The modal follows the service's state: 2 opened it, and leaving that state closes it. The
    // step plays the part of the service moving on after the accept.
    u.d.then([&u](UiDriver&) { u.net.ints["automatch_state"] = 0; });
    u.d.wait_until([](UiDriver& d) { return !d.model->match_found_open; });
    u.d.quit();
    EXPECT_EQ(u.d.run(), kLauncherExitQuit) << u.d.failure;
}

// The server chat: an ignored sender's lines are gone, one's own stay, and
// the seen counter follows the newest line.
int s_chat_lines = 2;
int chat_count(void*) { return s_chat_lines; }
int chat_get(void*, int index, VelmorLauncherCNetplayChatMessage* out) {
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, index == 1 ? "Ada" : "Troll");
    std::snprintf(out->mid, sizeof out->mid, "m-%d", index);
    std::snprintf(out->from_account, sizeof out->from_account, "acct-ignored");
    std::snprintf(out->text, sizeof out->text, "line %d", index);
    out->is_local = index == 1;
    out->seq = 40 + index;
    return 1;
}

TEST(LauncherNetplayUi, ServerChatHidesIgnoredSendersAndFollowsNewLines) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    NpUi u("np_ui_chat");
    s_chat_lines = 2;
    u.net.ints["connected"] = 1;
    u.net.table.server_chat_count = chat_count;
    u.net.table.server_chat_get = chat_get;
    u.net.ints["server_chat_send"] = -1;
    ASSERT_TRUE(u.open(1280, 800));
    u.d.then([&u](UiDriver& d) {
        // After the frame loop loaded the player's own list.
        velmor_moderation_load(u.dir.c_str());
        EXPECT_EQ(velmor_moderation_set("acct-ignored", "Troll", kVelmorModerationIgnored), 0);
        launcher_model_set_view(d.model.get(), kLauncherViewNetplay);
        d.model->netplay_mode = 2;
    });
    u.d.wait_item("chat:m-1");
    u.d.then([](UiDriver& d) {
        EXPECT_EQ(launcher_ui_test_find("chat:m-0"), nullptr);  // ignored
        // The counter holds the newest line's sequence number and not the number of lines: two
        // lines give 41. The third line also comes from the ignored sender, yet the counter must
        // move to 42, or a hidden line would count as unread for good.
        EXPECT_EQ(d.model->server_chat_seen, 41);
        s_chat_lines = 3;
    });
    u.d.wait_until([](UiDriver& d) { return d.model->server_chat_seen == 42; });
    u.d.then([](UiDriver& d) { std::strcpy(d.model->server_chat_input, "  hi  "); });
    u.d.click("Send");
    u.d.wait_until([](UiDriver& d) { return d.model->lobby_status_text[0] != 0; });
    u.d.then([&u](UiDriver& d) {
        EXPECT_STREQ(d.model->lobby_status_text, "Server chat is not available right now.");
        // The failed send keeps the text but in its trimmed form: "  hi  " was typed, "hi" was
        // offered to the service and "hi" is what remains in the field.
        EXPECT_STREQ(d.model->server_chat_input, "hi");
        EXPECT_TRUE(called(u.net, "server_chat_send(\"hi\")"));
    });
    u.d.quit();
    EXPECT_EQ(u.d.run(), kLauncherExitQuit) << u.d.failure;
    velmor_moderation_set("acct-ignored", "", 0);
}

}  // namespace

namespace {

// "Join Direct" on the launcher's own netplay table against a LAN room that
// a second program (lan_harness) hosts on 127.0.0.1: the host sees the
// second member, the launcher is in a LAN room at that address.
TEST(LauncherNetplayUi, JoinDirectJoinsARoomASecondProgramHosts) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    const fs::path dir = test_scratch_dir("np_ui_direct");
    fs::remove_all(dir);
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "me");
    // The host program and this one get separate folders, so that neither finds the other's files
    // and the two meet only over the network.
    ae_np_lan_set_program_path((dir / "me" / "kestrova").c_str());
    // The search starts at a port taken from the process id, so that test processes running side
    // by side tend to begin at different places. Process 1234 starts at 41000 + 1234 * 4 = 45936.
    // The result is 0 or less when no port is found.
    const int port = launcher_udp_find_free_port(41000 + unsigned(::getpid() % 2000) * 4, 64);
    ASSERT_GT(port, 0);
    const std::string done = (dir / "done").string(), port_text = std::to_string(port);
    PlatChildSpec spec;
    // The host's whole script: create the room, wait for two members, hold the room until the done
    // file appears, then leave. The file is what keeps the room open while the launcher is still
    // joining.
    spec.argv = {LAN_HARNESS, (dir / "host").string(), "Host", "create:Den:127.0.0.1:" + port_text + "::2",
                 "members:2:60000", "wait:" + done + ":60000", "leave"};
    spec.timeout_ms = 120000;
    std::string err;
    PlatChild* host = plat_child_start(spec, &err);
    ASSERT_NE(host, nullptr) << err;
    std::string out;
    // Adds whatever the host has printed to out and returns the read's result. Both loops stop at
    // 0 or less, so a host that ends early fails a check on its output and does not leave the test
    // reading forever.
    auto read_some = [&] {
        char buf[512];
        const long n = plat_child_read(host, buf, sizeof buf);
        if (n > 0) out.append(buf, size_t(n));
        return n;
    };
    // The room is up once the host said so.
    while (out.find("create ") == std::string::npos && read_some() > 0) {
    }
    ASSERT_NE(out.find("create 0"), std::string::npos) << out;

    np_netplay_view_reset();
    np_set_network_settings_folder(dir.string().c_str());
    // The launcher's own table gets its runtime functions here, before the driver is opened with
    // it. In this test nothing is recorded: the calls reach real sockets.
    ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks);
    UiDriver d;
    d.info.netplay_available = 1;
    d.info.netplay = &g_lnch_netplay_callbacks;
    d.info.max_players = 2;
    d.info.media_noun = "Disc";
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    // A real join takes as long as the other program and the network need, so this test sets its
    // own frame limit where the others keep the driver's default.
    d.frame_limit = 1200;
    ASSERT_TRUE(d.open());
    std::ofstream(dir / "Kestrova.cue") << "x";
    launcher_model_set_rom(d.model.get(), (dir / "Kestrova.cue").c_str());
    std::strcpy(d.model->settings.player_name, "Ada");
    d.then([&port_text](UiDriver& u) {
        launcher_model_set_view(u.model.get(), kLauncherViewNetplay);
        u.model->netplay_mode = 1;
        std::strcpy(u.model->direct_address_edit, "127.0.0.1");
        std::snprintf(u.model->direct_port, sizeof u.model->direct_port, "%s", port_text.c_str());
        u.model->join_direct_open = true;
    });
    d.wait_item("Join##direct");
    d.wait_frames(3);
    d.click("Join##direct");
    // Either outcome ends the wait: the modal closes on success, or an error text appears. Waiting
    // only for the close would turn a refused join into a run to the frame limit; this way the
    // next step reports the error text itself.
    d.wait_until([](UiDriver& u) { return !u.model->join_direct_open || u.model->join_direct_error[0]; });
    d.then([&port_text](UiDriver& u) {
        EXPECT_STREQ(u.model->join_direct_error, "");
        EXPECT_TRUE(u.model->lan_mode);
        EXPECT_EQ(std::string(u.model->lan_host_address), "127.0.0.1:" + port_text);
        EXPECT_EQ(g_lnch_netplay_callbacks.in_lobby(nullptr), 1);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    // Lets the host go, and only after the launcher's run has ended. The rest of its output is
    // then read to the end before the wait and the free, because the line about two members that
    // is checked below may still be in it.
    std::ofstream(done) << "";
    while (read_some() > 0) {
    }
    plat_child_wait(host);
    plat_child_free(host);
    EXPECT_NE(out.find("members 2"), std::string::npos) << out;
    // The table, the program path and the settings folder are process-wide. The room is left and
    // both paths are reset, so a later test does not start inside this lobby or write to this
    // folder.
    if (g_lnch_netplay_callbacks.leave) g_lnch_netplay_callbacks.leave(nullptr);
    ae_np_lan_set_program_path(nullptr);
    np_set_network_settings_folder(nullptr);
}

}  // namespace
