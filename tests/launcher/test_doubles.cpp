// The two service-table doubles the launcher tests drive: they must behave
// like the host's tables (records cleared before a read, 0 out of range,
// refusals with a reason), or tests built on them prove nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

TEST(ScriptedModProvider, ReadsClearRecordsAndChangesFailOnDemand) {
    ScriptedModProvider p;
    // The provider hands back references into its own storage, so later edits through pkg and f
    // change what the table serves.
    ScriptedModProvider::Package& pkg = p.add_package("widescreen", "1.2.0", "Widescreen");
    VelmorLauncherCModVersion v2{};
    ScriptedModProvider::copy_text(v2.version, "1.3.0");
    // 1.3.0 lands at index 1, behind the version add_package made from its own argument, which is
    // why version_get is asked for index 1 below.
    pkg.versions.push_back(v2);
    ScriptedModProvider::Feature& f = p.add_feature("widescreen", "hud");
    ScriptedModProvider::Option o;
    ScriptedModProvider::copy_text(o.record.id, "ratio");
    o.record.kind = 1;
    // Two choices make index 1 the last valid one and index 2 the first out of range. Choice 0
    // stays blank, so a read that ignored the index would not give 21:9.
    o.choices.resize(2);
    ScriptedModProvider::copy_text(o.choices[1].value, "21:9");
    f.options.push_back(o);
    const VelmorLauncherCModProvider& t = p.table;

    VelmorLauncherCModPackage rec;
    // A nonzero fill makes stale bytes visible: a slot that wrote just the name would leave
    // enabled nonzero.
    std::memset(&rec, 0x5A, sizeof rec);
    ASSERT_EQ(t.package_get(t.user, 0, &rec), 1);
    EXPECT_STREQ(rec.name, "Widescreen");
    EXPECT_EQ(rec.enabled, 0);  // the record was cleared, not left with the caller's bytes
    // The refused read must clear the record too, so the fill is repeated before it.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(t.package_get(t.user, t.package_count(t.user), &rec), 0);  // index == count
    EXPECT_EQ(rec.id[0], 0);
    EXPECT_EQ(t.package_get(t.user, -1, &rec), 0);
    EXPECT_EQ(t.package_get(t.user, 0, nullptr), 0);

    VelmorLauncherCModChoice choice{};
    ASSERT_EQ(t.feature_choice_get(t.user, "widescreen", "hud", "ratio", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "21:9");
    EXPECT_EQ(t.feature_choice_get(t.user, "widescreen", "hud", "ratio", 2, &choice), 0);
    EXPECT_EQ(t.feature_choice_get(t.user, "widescreen", "nope", "ratio", 0, &choice), 0);

    // Changes edit the catalogue; a scripted refusal answers 0 once, with its reason.
    p.fail_next("feature_enable", "package is locked");
    EXPECT_EQ(t.feature_enable(t.user, "widescreen", "hud", 1), 0);
    EXPECT_STREQ(t.error(t.user), "package is locked");
    EXPECT_EQ(f.record.enabled, 0);
    // fail_next covers a single call, so the same request now goes through and reaches the
    // catalogue.
    EXPECT_EQ(t.feature_enable(t.user, "widescreen", "hud", 1), 1);
    EXPECT_EQ(f.record.enabled, 1);
    EXPECT_EQ(t.feature_set_option(t.user, "widescreen", "hud", "ratio", nullptr), 0);  // null value changes nothing
    // The feature holds a copy of o, so the value is checked through f; o itself could not show a
    // change.
    EXPECT_EQ(f.options[0].record.value[0], 0);
    EXPECT_EQ(t.select(t.user, "widescreen", "1.3.0"), 1);
    VelmorLauncherCModVersion got{};
    ASSERT_EQ(t.version_get(t.user, "widescreen", 1, &got), 1);
    EXPECT_EQ(got.selected, 1);
    EXPECT_EQ(t.select(t.user, "widescreen", "9.9.9"), 0);
    // The refused call counts as well: one refusal and one success make 2.
    EXPECT_EQ(p.calls["feature_enable"], 2);
}

TEST(RecordingNetplay, EverySlotIsServedAndLoggedWithItsArguments) {
    RecordingNetplay np;
    const VelmorLauncherCNetplayCallbacks& t = np.table;
    ASSERT_EQ(t.user, &np);
    // Copying the table over an array of pointers works only while it holds nothing but pointers,
    // with user first. Slot 0 is that pointer, checked above, so the loop starts at 1. A callback
    // added to the struct needs both 125s raised to be covered.
    void* slots[125];
    std::memcpy(slots, &t, sizeof slots);
    for (int i = 1; i < 125; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;

    VelmorLauncherCSettings settings{};
    char endpoint[96] = "0.0.0.0:7777";
    t.input_delay_set(t.user, 30);
    t.create(t.user, "Room", endpoint, nullptr, &settings, 1, 4);
    t.pump(t.user);
    const char* lines[] = {"m1", "m2"};
    t.chat_report(t.user, lines, 2, "Bob", "spam");
    int seat = -1;
    // Left unset on purpose of the log's form: an output buffer is logged as buf and its size, not
    // by its content, while the endpoint array above is logged as text.
    char name[8];
    t.seat_swap_incoming(t.user, name, sizeof name, &seat);
    VelmorLauncherCNetplayLobby lobby{};
    t.list_get(t.user, 3, &lobby);
    t.list_get(t.user, 0, nullptr);
    const std::vector<std::string> expected = {
        "input_delay_set(30)",
        "create(\"Room\", \"0.0.0.0:7777\", null, settings, 1, 4)",
        "pump()",
        "chat_report([\"m1\", \"m2\"], 2, \"Bob\", \"spam\")",
        "seat_swap_incoming(buf, 8, &int)",
        "list_get(3, &record)",
        "list_get(0, null)",
    };
    // Comparing the whole vector also fixes the order and rules out extra entries: seven calls
    // give seven lines.
    EXPECT_EQ(np.calls, expected);
}

TEST(RecordingNetplay, AnswersComeFromTheScript) {
    RecordingNetplay np;
    const VelmorLauncherCNetplayCallbacks& t = np.table;
    // Unscripted slots answer 0 or null.
    EXPECT_EQ(t.list_count(t.user), 0);
    EXPECT_EQ(t.last_error(t.user), nullptr);

    // The count and the rows are scripted apart; 2 is set by hand to agree with the two rows added
    // below.
    np.ints["list_count"] = 2;
    np.texts["last_error"] = "need_players";
    VelmorLauncherCNetplayLobby rooms[2]{};
    ScriptedModProvider::copy_text(rooms[0].id, "r1");
    ScriptedModProvider::copy_text(rooms[1].id, "lan:192.168.1.4:7777");
    // A field besides the id shows that the whole row reaches the caller.
    rooms[1].latency_estimated = 1;
    np.add_row("list_get", rooms[0]);
    np.add_row("list_get", rooms[1]);
    EXPECT_EQ(t.list_count(t.user), 2);
    EXPECT_STREQ(t.last_error(t.user), "need_players");
    VelmorLauncherCNetplayLobby got{};
    ASSERT_EQ(t.list_get(t.user, 1, &got), 1);
    EXPECT_STREQ(got.id, "lan:192.168.1.4:7777");
    EXPECT_EQ(got.latency_estimated, 1);
    EXPECT_EQ(t.list_get(t.user, 2, &got), 0);

    // Row 0 serves the slots without an index.
    VelmorLauncherCNetplayLaunch launch{};
    launch.valid = 1;
    // A value deep in an array, with the memcmp below, catches a copy that stops early.
    launch.slot_seats[8] = 5;
    np.add_row("fill_launch", launch);
    VelmorLauncherCNetplayLaunch out{};
    ASSERT_EQ(t.fill_launch(t.user, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &launch, sizeof out), 0);

    // Buffers take the scripted text cut to their size; int* takes ".out".
    np.texts["seat_swap_incoming"] = "Alexandria";
    // The plain key is the slot's return value, the key with the suffix is what goes through the
    // int pointer.
    np.ints["seat_swap_incoming.out"] = 2;
    np.ints["seat_swap_incoming"] = 1;
    // Five bytes hold four characters and the terminator, so Alexandria comes back as Alex.
    char name[5];
    int seat = -1;
    EXPECT_EQ(t.seat_swap_incoming(t.user, name, sizeof name, &seat), 1);
    EXPECT_STREQ(name, "Alex");
    EXPECT_EQ(seat, 2);
    np.texts["local_ip"] = "10.0.0.7";
    char ip[64];
    // No number is scripted for local_ip: its text alone makes the slot answer 1.
    EXPECT_EQ(t.local_ip(t.user, ip, sizeof ip), 1);
    EXPECT_STREQ(ip, "10.0.0.7");
}

}  // namespace
