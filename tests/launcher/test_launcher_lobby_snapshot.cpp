// The lobby room snapshot over the recording netplay table (seat count,
// members placed in seats and spectator places, the not-ready and
// needs-files lists, the two-console room), the local player's missing mod
// files and another player's file labels over the scripted mod provider,
// and "Mod files needed" drawn on a headless ImGui context: when it opens,
// stays closed after "Later", and what its buttons do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_lobby.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

using Copy = ScriptedModProvider;

// The braces zero every field, so a member starts as a plain, seated player who is not ready, not
// host, not local and reports no mods. Tests set the flags they need afterwards. A latency of -1
// stands for unknown.
VelmorLauncherCNetplayMember member(const char* name, int slot) {
    VelmorLauncherCNetplayMember m{};
    Copy::copy_text(m.name, name);
    m.slot = slot;
    m.latency_ms = -1;
    return m;
}

// `features` is one comma-separated string of feature ids, which the lobby code splits itself.
// `installed` is 1 unless a test passes 0 to have the mod passed over.
VelmorLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* name, const char* features, int installed = 1) {
    VelmorLauncherCNetplayLobbyMod m{};
    Copy::copy_text(m.id, id);
    Copy::copy_text(m.name, name);
    Copy::copy_text(m.enabled_features, features);
    m.installed = installed;
    return m;
}

// `satisfied` is set on its own and does not follow from `path`: "/gone/disc.bin" with satisfied 0
// is still a missing file. The path only decides whether the popup offers "Select file" or "Change
// file".
VelmorLauncherCModResource resource(const char* id, const char* label, int required, int satisfied,
                                    const char* path = "") {
    VelmorLauncherCModResource r{};
    Copy::copy_text(r.id, id);
    Copy::copy_text(r.label, label);
    Copy::copy_text(r.path, path);
    r.required = uint32_t(required);
    r.satisfied = uint32_t(satisfied);
    return r;
}

// A model over the provider and the room.
struct Room {
    PanelFrames f;
    ScriptedModProvider mods;
    RecordingNetplay np;
    // The table and the player limit go into `gi` before `init()`. The limit of 4 is the last
    // fallback for the seat count. Without a provider no local file can be reported missing, and
    // file labels fall back to the text after the slash.
    explicit Room(bool with_provider = true) {
        if (with_provider) f.gi.mods = &mods.table;
        f.gi.max_players = 4;
        f.init();
    }
    // Builds a new snapshot from the table as it stands at the call, so a test can change a number
    // or null a slot between two calls and compare the results.
    LobbyRoomSnapshot snapshot() {
        LobbyRoomSnapshot s;
        np_lobby_snapshot(f.m.get(), &np.table, &s);
        return s;
    }
    // Draws nothing but the popup. `host` selects between the two introductory sentences; the
    // entries come from the same list either way.
    void popup(bool host = false) {
        f.draw([&] { draw_lobby_mod_files_popup(f.m.get(), &f.theme, &np.table, host); });
    }
    // Recognises the popup by its "Later" button, which works because the popup is the only thing
    // these tests draw.
    bool popup_shown() const { return f.shown("Later"); }
};

// ---- Snapshot ----------------------------------------------------------------------------

TEST(LobbySnapshot, SeatCountFromTheRoomTheStoredSizeOrTheModelRule) {
    struct Case {
        const char* what;
        int max_slots;  // the service's answer
        int stored;     // the model's room size before
        int seats;
        int stored_after;
    };
    // A service count below 2 is taken as no answer; then the stored size is used, then the
    // model's limit. Only a real count is written back, and it is written uncut: 12 shows 8 seats
    // but stores 12. The floor of two seats likewise changes the result alone, so a stored 1 stays
    // 1.
    const Case cases[] = {
        {"the service's count is kept", 3, 2, 3, 3},
        {"above eight seats: eight shown, the count kept", 12, 2, 8, 12},
        {"a count of 1 falls back to the stored size", 1, 5, 5, 5},
        {"no count, no stored size: the model's rule (4 players)", 0, 0, 4, 0},
        {"a stored size of 1 gives two seats", 0, 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room r;
        r.np.ints["lobby_max_slots"] = c.max_slots;
        r.f.m->netplay_room_max_players = c.stored;
        EXPECT_EQ(r.snapshot().seat_count, c.seats);
        EXPECT_EQ(r.f.m->netplay_room_max_players, c.stored_after);
    }
    Room r;
    // A service without this slot is treated like one that gives no count, so the stored 6
    // decides.
    r.np.table.lobby_max_slots = nullptr;
    r.f.m->netplay_room_max_players = 6;
    EXPECT_EQ(r.snapshot().seat_count, 6);
}

TEST(LobbySnapshot, MembersGoToTheirSeatsAndSpectatorPlaces) {
    Room r;
    r.np.ints["lobby_max_slots"] = 4;
    r.np.ints["is_host"] = 1;
    r.np.ints["lobby_allow_spectators"] = 1;
    r.np.ints["lobby_max_spectators"] = 6;  // held to 4
    r.np.ints["spectator_slot"] = 4;
    // The rows are out of slot order on purpose of the checks below: a spectator's place is its
    // slot minus the first spectator slot. Tia in slot 4 gets place 4 - 4 = 0 and Sam in slot 5
    // gets place 1, although Sam's row comes first. Far in slot 9 would get place 5 and is
    // dropped.
    std::vector<VelmorLauncherCNetplayMember> members = {member("Ann", 0), member("Bo", 2), member("Nine", 9),
                                                         member("", 1), member("Sam", 5), member("Far", 9),
                                                         member("Tia", 4)};
    members[4].is_spectator = members[5].is_spectator = members[6].is_spectator = 1;
    for (const auto& m : members) r.np.add_row("member_get", m);
    // Rows are read only up to this number, so it has to match the rows added above.
    r.np.ints["member_count"] = int(members.size());
    const LobbyRoomSnapshot s = r.snapshot();
    EXPECT_TRUE(s.local_is_host);
    EXPECT_EQ(s.spectator_capacity, 4);
    EXPECT_EQ(s.first_spectator, 4);
    EXPECT_TRUE(s.seat_occupied[0]);
    EXPECT_FALSE(s.seat_occupied[1]);  // a nameless member holds no seat
    EXPECT_STREQ(s.seats[2].name, "Bo");
    // The loop runs past the room's four seats up to the array's end. That also shows that the
    // spectators in slots 4 and 5 were not entered as seated players as well.
    for (int i = 3; i < kLobbyMaxSeats; ++i) EXPECT_FALSE(s.seat_occupied[i]) << i;  // seat 9 is left out
    EXPECT_EQ(s.seated_count, 2);
    EXPECT_STREQ(s.spectators[0].name, "Tia");
    EXPECT_STREQ(s.spectators[1].name, "Sam");
    EXPECT_FALSE(s.spectator_occupied[2]);  // S6 (seat 9) is beyond the four places
    EXPECT_FALSE(s.spectator_occupied[3]);

    // A first spectator index below 1 means no spectator table.
    r.np.ints["spectator_slot"] = 0;
    // Only the capacity is checked. The index goes back to 4 before spectators are disallowed, so
    // each of the two conditions is shown to close the table by itself.
    EXPECT_EQ(r.snapshot().spectator_capacity, 0);
    r.np.ints["spectator_slot"] = 4;
    r.np.ints["lobby_allow_spectators"] = 0;
    EXPECT_EQ(r.snapshot().spectator_capacity, 0);
}

TEST(LobbySnapshot, NotReadyAndNeedsFilesLists) {
    Room r(false);
    r.np.ints["lobby_max_slots"] = 6;
    struct Row {
        const char* name;
        int host, local, ready, mods_known, mods_missing, files_missing;
        const char* files;
    };
    // The two lists are judged separately. Bo is in both, Di only in the not-ready list because a
    // missing mod overrides the ready flag, and Ed only in the files list because a missing file
    // does not. The host is in neither despite lacking two mods and two files.
    const Row rows[] = {
        {"Host", 1, 0, 0, 1, 2, 2, "a/x"},  // the host never counts
        {"Me", 0, 1, 1, 1, 0, 0, ""},       // ready, mods in place
        {"Bo", 0, 0, 0, 1, 0, 2, "a/x;;b/y"},
        {"Cy", 0, 0, 0, 0, 0, 0, ""},       // mods not reported, not ready
        {"Di", 0, 0, 1, 1, 1, 0, ""},       // ready but a mod is missing
        {"Ed", 0, 0, 1, 1, 0, 1, "c/z"},    // ready, still lacks a file
    };
    int slot = 0;
    for (const Row& w : rows) {
        VelmorLauncherCNetplayMember m = member(w.name, slot++);
        m.is_host = w.host;
        m.is_local = w.local;
        m.ready = w.ready;
        m.mods_known = w.mods_known;
        m.mods_missing = w.mods_missing;
        m.files_missing = w.files_missing;
        Copy::copy_text(m.files_missing_list, w.files);
        r.np.add_row("member_get", m);
    }
    r.np.ints["member_count"] = slot;
    const LobbyRoomSnapshot s = r.snapshot();
    EXPECT_EQ(s.seated_count, 6);
    EXPECT_EQ(s.not_ready_count, 3);
    EXPECT_STREQ(s.not_ready_names, "Bo, Cy, Di");
    EXPECT_EQ(s.needs_files_count, 2);
    // With no provider to name the resources, each "mod/feature" entry shows the part after its
    // slash. The empty entry between the two semicolons in Bo's list leaves no stray comma.
    EXPECT_STREQ(s.needs_files, "Bo (x, y), Ed (z)");
    EXPECT_EQ(s.local_missing_count, 0);  // no provider
    EXPECT_TRUE(s.local_game_missing);    // no game chosen

    // Seats beyond the room's count are not read for the lists.
    r.np.ints["lobby_max_slots"] = 2;
    // Six members are still reported, but only slots 0 and 1 lie inside the room now. Those are
    // the host and a ready player, so the three waiting names are gone.
    const LobbyRoomSnapshot two = r.snapshot();
    EXPECT_EQ(two.seated_count, 2);
    EXPECT_EQ(two.not_ready_count, 0);
}

TEST(LobbySnapshot, ListsOfManyNamesAreCutNotOverrun) {
    Room r(false);
    r.np.ints["lobby_max_slots"] = 8;
    // Eight names of 60 characters with seven ", " separators come to 8 * 60 + 7 * 2 = 494
    // characters, more than the list holds. The count must still be 8, and a length of exactly the
    // buffer size less one shows that the text fills the buffer and is terminated.
    const std::string name(60, 'n');
    for (int i = 0; i < 8; ++i) r.np.add_row("member_get", member(name.c_str(), i));
    r.np.ints["member_count"] = 8;
    const LobbyRoomSnapshot s = r.snapshot();
    EXPECT_EQ(s.not_ready_count, 8);
    EXPECT_EQ(std::strlen(s.not_ready_names), sizeof s.not_ready_names - 1);
}

TEST(LobbySnapshot, TwoConsoleRoomFromTheLinkSlots) {
    // `mode_slot` and `flag_slot` say whether the table has the function at all; `mode` and `flag`
    // are what it answers when it does.
    struct Case {
        const char* what;
        int seats;
        bool mode_slot, flag_slot;
        int mode, flag;
        bool linked;
    };
    // When the mode slot exists its answer is final, so mode 0 with flag 1 is not linked. The flag
    // counts only when there is no mode slot. The seat count is a condition of its own: with three
    // seats even mode 1 and flag 1 together give no link.
    const Case cases[] = {
        {"no link slots (this build)", 4, false, false, 0, 0, false},
        {"link mode 1", 4, true, true, 1, 0, true},
        {"link mode 0 wins over the flag", 4, true, true, 0, 1, false},
        {"the flag without a mode slot", 4, false, true, 0, 1, true},
        {"three seats are never linked", 3, true, true, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room r;
        r.np.ints["lobby_max_slots"] = c.seats;
        r.np.ints["link_mode_get"] = c.mode;
        r.np.ints["link_available"] = c.flag;
        if (!c.mode_slot) r.np.table.link_mode_get = nullptr;
        if (!c.flag_slot) r.np.table.link_available = nullptr;
        EXPECT_EQ(r.snapshot().link_room, c.linked);
    }
}

// ---- Mod files ---------------------------------------------------------------------------

TEST(LobbyModFiles, LocalMissingFilesFollowTheProvidersSatisfiedFlag) {
    Room r;
    // A resource is reported only if it is required and not satisfied. Of these three that leaves
    // "disc": the music is optional and the BIOS is already chosen.
    r.mods.add_feature("m1", "fa").resources = {resource("disc", "Other game disc", 1, 0),
                                                resource("opt", "Optional music", 0, 0),
                                                resource("bios", "Chosen BIOS", 1, 1)};
    r.mods.add_feature("m1", "fb").resources = {resource("tex", "Texture folder", 1, 0)};
    // The id, feature and package all differ from the first disc and only the label is the same,
    // so this entry shows that repeats are recognised by label.
    r.mods.add_feature("m2", "fc").resources = {resource("disc2", "Other game disc", 1, 0)};
    r.mods.add_feature("m3", "fd").resources = {resource("x", "Not installed here", 1, 0)};
    // The doubled and the trailing comma give empty feature ids, which must be skipped without
    // ending the walk before "fb".
    r.np.add_row("lobby_mods_get", lobby_mod("m1", "Mod One", "fa,,fb,"));
    r.np.add_row("lobby_mods_get", lobby_mod("m2", "Mod Two", "fc"));
    // Installed is 0 here, so the required file of "fd" is not asked of this player.
    r.np.add_row("lobby_mods_get", lobby_mod("m3", "Mod Three", "fd", 0));
    r.np.ints["lobby_mods_count"] = 3;

    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(r.f.m.get(), &r.np.table);
    ASSERT_EQ(missing.size(), 2u);  // the second "Other game disc" is listed once
    // Of two entries with the same label the first in lobby order stays, so the disc belongs to
    // "m1" and not to "m2".
    EXPECT_EQ(missing[0].package_id, "m1");
    EXPECT_EQ(missing[0].feature_id, "fa");
    EXPECT_EQ(missing[0].mod_name, "Mod One");
    EXPECT_STREQ(missing[0].resource.id, "disc");
    EXPECT_EQ(missing[1].feature_id, "fb");
    EXPECT_STREQ(missing[1].resource.label, "Texture folder");

    const LobbyRoomSnapshot s = r.snapshot();
    EXPECT_EQ(s.local_missing_count, 2);
    EXPECT_STREQ(s.local_missing_labels, "Other game disc, Texture folder");

    // Without the provider's resource slots or the room's mod slots nothing is missing.
    const auto resource_get = r.mods.table.feature_resource_get;
    r.mods.table.feature_resource_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(r.f.m.get(), &r.np.table).empty());
    r.mods.table.feature_resource_get = resource_get;
    r.np.table.lobby_mods_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(r.f.m.get(), &r.np.table).empty());
}

TEST(LobbyModFiles, LabelsOfAnotherPlayersList) {
    Room without(false);
    struct Case {
        const char* list;
        const char* labels;
    };
    // Entries are split at semicolons and then at the first slash, which is why "p/f/g" gives
    // "f/g". An entry without a slash is dropped, and a label that has already been listed is not
    // repeated.
    const Case plain[] = {{"a/x;;b/y", "x, y"}, {"", ""}, {";;", ""}, {"noslash;c/z", "z"}, {"a/x;a/x", "x"},
                          {"p/f/g", "f/g"}};
    for (const Case& c : plain) EXPECT_EQ(lobby_files_labels(without.f.m.get(), c.list), c.labels) << c.list;
    EXPECT_EQ(lobby_files_labels(without.f.m.get(), nullptr), "");

    Room with;
    // For a feature the provider knows, the labels of its required resources are used. "Save file"
    // is listed although it is satisfied here, since that flag describes this player's files and
    // not the other player's. "Extra" is optional and left out.
    with.mods.add_feature("a", "x").resources = {resource("r1", "Game disc", 1, 0), resource("r2", "Extra", 0, 0),
                                                 resource("r3", "Save file", 1, 1)};
    with.mods.add_feature("b", "y").resources = {resource("r4", "Optional", 0, 0)};  // none required
    with.mods.add_feature("c", "z").resources = {resource("r5", "Game disc", 1, 0)};
    // "b/y" has no required resource and "q/w" is unknown to the provider, so both fall back to
    // the feature id. In the last row "Game disc" comes from two features but appears once.
    const Case named[] = {{"a/x", "Game disc, Save file"}, {"b/y", "y"}, {"a/x;c/z;q/w", "Game disc, Save file, w"}};
    for (const Case& c : named) EXPECT_EQ(lobby_files_labels(with.f.m.get(), c.list), c.labels) << c.list;
}

// ---- "Mod files needed" ------------------------------------------------------------------

TEST(LobbyModFilesPopup, OpensWhenTheListGainsAnEntryOnly) {
    Room r;
    r.mods.add_feature("m1", "fa").resources = {resource("r1", "First disc", 1, 0),
                                                resource("r2", "Second disc", 1, 0)};
    r.np.add_row("lobby_mods_get", lobby_mod("m1", "Mod One", "fa"));
    // The row exists but the count hides it, so the popup starts from an empty list and the later
    // change to 1 is a real gain.
    r.np.ints["lobby_mods_count"] = 0;
    r.popup();  // an empty list: closed, and the seen list forgotten
    EXPECT_FALSE(r.popup_shown());

    r.np.ints["lobby_mods_count"] = 1;
    r.popup();
    ASSERT_TRUE(r.popup_shown());
    EXPECT_TRUE(r.f.shown("First disc"));
    EXPECT_TRUE(r.f.shown("Second disc"));
    EXPECT_TRUE(r.f.shown("The host enabled mods that use files from your own copy of other games. "
                          "Select them so the match can start."));
    // The click needs the same drawing code as `popup()`, because the button has to be drawn while
    // it is pressed.
    ASSERT_TRUE(r.f.click("Later", [&] { draw_lobby_mod_files_popup(r.f.m.get(), &r.f.theme, &r.np.table, false); }));
    r.popup();
    EXPECT_FALSE(r.popup_shown());

    // One file selected elsewhere: the shorter list keeps it closed.
    r.mods.features[0].resources[0].satisfied = 1;
    r.popup();
    EXPECT_FALSE(r.popup_shown());
    // The file goes missing again: the list gained an entry, so it reopens,
    // though not over the built-in file browser.
    r.mods.features[0].resources[0].satisfied = 0;
    g_picker.open = true;
    r.popup();
    EXPECT_FALSE(r.popup_shown());
    // The gain noticed while the browser was open must not have been used up: the list is the same
    // in the next frames, yet the popup opens. The reset also clears the global picker for the
    // tests that follow.
    builtin_picker_reset();
    r.popup();
    EXPECT_TRUE(r.popup_shown());
    // Everything selected: it closes by itself.
    r.mods.features[0].resources[0].satisfied = 1;
    r.mods.features[0].resources[1].satisfied = 1;
    r.popup();
    EXPECT_FALSE(r.popup_shown());
}

TEST(LobbyModFilesPopup, EntriesAndTheirButtons) {
    Room r;
    r.mods.add_feature("m1", "fa").resources = {resource("r1", "First disc", 1, 0),
                                                resource("r2", "Second disc", 1, 0, "/gone/disc.bin")};
    Copy::copy_text(r.mods.features[0].resources[1].status, "Selected path is missing");
    r.np.add_row("lobby_mods_get", lobby_mod("m1", "Mod One", "fa"));
    r.np.ints["lobby_mods_count"] = 0;
    r.popup(true);
    r.np.ints["lobby_mods_count"] = 1;
    r.popup(true);
    ASSERT_TRUE(r.popup_shown());
    EXPECT_TRUE(r.f.shown("Mods enabled for this lobby use files from your own copy of other games. "
                          "Select them before you start the match."));
    EXPECT_TRUE(r.f.shown("Select file"));  // the first entry has no path
    EXPECT_TRUE(r.f.shown("Change file"));  // the second has one

    // "Select file" asks for the first entry's file and stores the answer.
    {
        DialogStandins dialogs;
        dialogs.answer("/tmp/first.bin");
        ASSERT_TRUE(r.f.click("Select file",
                              [&] { draw_lobby_mod_files_popup(r.f.m.get(), &r.f.theme, &r.np.table, true); }));
    }
    // The log line reads package/feature/resource=path, so it shows that the answer went to the
    // clicked entry.
    EXPECT_EQ(r.mods.resource_log, (std::vector<std::string>{"m1/fa/r1=/tmp/first.bin"}));
    // The shorter list keeps the popup open, now with the second entry alone.
    r.popup(true);
    // Opening needs a new entry, but staying open needs only a list that is not empty. Storing the
    // path satisfied the first file, which leaves one entry.
    EXPECT_TRUE(r.popup_shown());
    EXPECT_FALSE(r.f.shown("First disc"));
    EXPECT_TRUE(r.f.shown("Second disc"));
    r.np.ints["lobby_mods_count"] = 0;
    r.popup(true);
    EXPECT_FALSE(r.popup_shown());
}

}  // namespace
