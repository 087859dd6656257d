// The player's moderation list in a scratch folder: the file's exact text,
// a round trip of both sections, removal, the sections a hand-edited file
// may spell wrong, the limits, the blocked list, and saves interrupted by a
// kill at varied moments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/lobby/velmor_moderation.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_time.h"
#include "tests/scratch_dir.h"

namespace {

// Compared byte for byte with the saved file, so a change to the header in the writer has to be
// repeated here. The text ends in one newline; the tests add "\n[ignored]\n", and that first
// newline is the blank line before the section.
const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

struct Entry {
  std::string id, label;
  int level;
  bool operator==(const Entry& o) const { return id == o.id && label == o.label && level == o.level; }
};

// Reads the list by index, so the result keeps the list's own order. The buffers match the limits
// checked further down: 39 characters of id and 63 of label, plus the terminator. level starts at
// -1 so that an output left unwritten cannot pass for a real level.
std::vector<Entry> entries() {
  std::vector<Entry> out;
  for (int i = 0; i < velmor_moderation_count(); i++) {
    char id[40], label[64];
    int level = -1;
    EXPECT_EQ(velmor_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
    out.push_back({id, label, level});
  }
  return out;
}

// The list belongs to the module, not to the fixture, so entries from an earlier test can still be
// in memory. Each test therefore loads before it checks anything; a load replaces the list.
class Moderation : public ::testing::Test {
 protected:
  // The folder is named after the running test and emptied first, so a file left by an earlier run
  // is not loaded. It has to exist before the test starts, because saving into a missing folder
  // fails.
  void SetUp() override {
    dir_ = (test_scratch_dir("net") / ("moderation_" + std::string(
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ + "/moderation.ini";
  }
  std::string text() {
    std::string t;
    plat_file_read_all(file_, &t);
    return t;
  }
  // A failed ASSERT here returns from this helper only, not from the test. The load count that
  // follows each call is what stops the test then.
  void write(const std::string& t) { ASSERT_TRUE(plat_file_replace_text(file_, t)); }

  std::string dir_, file_;
};

TEST_F(Moderation, BothSectionsRoundTripThroughTheFile) {
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 0);
  EXPECT_EQ(velmor_moderation_count(), 0);
  EXPECT_EQ(velmor_moderation_set("acc-1", "Bo", 1), 0);
  // The two bytes of the accented letter are UTF-8 and must come through unchanged; only the line
  // break is replaced, since it would split the entry over two lines.
  EXPECT_EQ(velmor_moderation_set("acc-2", "Cy\nthe \xc3\xa9lder", 2), 0);  // a line break becomes a space
  EXPECT_EQ(velmor_moderation_set("acc-3", "", 1), 0);
  EXPECT_EQ(velmor_moderation_set("acc-1", "", 2), 0);  // level changed, label kept
  EXPECT_EQ(velmor_moderation_set("acc-3", "Di", 1), 0);
  // Saving groups by level rather than by insertion. In memory the order is acc-1, acc-2, acc-3,
  // but acc-3 is the only one at level 1, so it is written first and the two blocked ones follow
  // in their order.
  EXPECT_EQ(text(), std::string(kHeader) + "\n[ignored]\nacc-3 = Di\n\n[blocked]\nacc-1 = Bo\nacc-2 = Cy the \xc3\xa9lder\n");
  // Read back in file order: the ignored section first.
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 3);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"acc-3", "Di", 1}, {"acc-1", "Bo", 2}, {"acc-2", "Cy the \xc3\xa9lder", 2}}));
  EXPECT_EQ(velmor_moderation_level("acc-1"), 2);
  EXPECT_EQ(velmor_moderation_is_ignored("acc-1"), 1);  // blocked is ignored too
  EXPECT_EQ(velmor_moderation_is_blocked("acc-3"), 0);
  EXPECT_EQ(velmor_moderation_is_ignored("acc-3"), 1);
  // Unknown, empty and null ids all answer level 0, the same as a player who is not listed.
  EXPECT_EQ(velmor_moderation_level("nobody"), 0);
  EXPECT_EQ(velmor_moderation_level(""), 0);
  EXPECT_EQ(velmor_moderation_level(nullptr), 0);
  // An empty list still writes both section headers.
  ASSERT_EQ(velmor_moderation_set("acc-3", nullptr, 0), 0);
  ASSERT_EQ(velmor_moderation_set("acc-1", nullptr, 0), 0);
  ASSERT_EQ(velmor_moderation_set("acc-2", nullptr, 0), 0);
  EXPECT_EQ(text(), std::string(kHeader) + "\n[ignored]\n\n[blocked]\n");
}

TEST_F(Moderation, RemovingTheSecondOfThreeMovesTheLastIntoItsPlace) {
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 0);
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(velmor_moderation_set(id, id, 1), 0);
  // Level 0 means removal, and the label plays no part in it.
  ASSERT_EQ(velmor_moderation_set("b", "", 0), 0);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"a", "a", 1}, {"c", "c", 1}}));
  EXPECT_EQ(text(), std::string(kHeader) + "\n[ignored]\na = a\nc = c\n\n[blocked]\n");
  EXPECT_EQ(velmor_moderation_set("b", "", 0), -1);  // nothing to remove
}

TEST_F(Moderation, AHandEditedFileIsReadByItsRules) {
  // Lines count only under an exact section header. "[Ignored]" and "[blocked] extra" match
  // neither one and leave the reader outside a section, so the entries after them are dropped. An
  // entry splits at its first "=" and both halves lose surrounding blanks, tabs and the carriage
  // return.
  write("a0 = before any section\n"
        "  [Ignored]\nskipped = capital I\n"
        "[ignored]\n"
        "  \t x1 \t=  Label = with equals \t\r\n"
        "# comment = no\n; comment = no\n\n"
        "x2\n"
        " = no id\n" +
        std::string(40, 'L') + " = too long\n" + std::string(39, 'K') + " = " + std::string(70, 'v') +
        "\n"
        "[blocked]\n"
        "y1=Yo\n"
        "[blocked] extra\nz9 = nowhere\n");
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 4);
  // A line without "=" is an id with an empty label. An id of 40 characters is skipped whole,
  // whereas a label of 70 is cut to 63.
  EXPECT_EQ(entries(), (std::vector<Entry>{{"x1", "Label = with equals", 1},
                                           {"x2", "", 1},
                                           {std::string(39, 'K'), std::string(63, 'v'), 1},
                                           {"y1", "Yo", 2}}));
  EXPECT_EQ(velmor_moderation_level("skipped"), 0);
  EXPECT_EQ(velmor_moderation_level("z9"), 0);
}

TEST_F(Moderation, TheListHoldsFiveHundredTwelveAndRefusesWhatItCannotKeep) {
  std::string t = "[blocked]\n";
  for (int i = 0; i < 520; i++) t += "id" + std::to_string(i) + " = n\n";
  write(t);
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 512);  // reading stops at 512
  EXPECT_EQ(velmor_moderation_set("one-more", "x", 1), -1);
  EXPECT_EQ(velmor_moderation_count(), 512);
  EXPECT_EQ(velmor_moderation_set("id3", "", 1), 0);  // an existing one still changes
  // Removing one entry makes room for exactly one new one: 512 becomes 511, "one-more" brings it
  // back to 512, and the next is refused.
  ASSERT_EQ(velmor_moderation_set("id3", "", 0), 0);
  EXPECT_EQ(velmor_moderation_set("one-more", "x", 1), 0);
  EXPECT_EQ(velmor_moderation_count(), 512);
  EXPECT_EQ(velmor_moderation_set("one-more-again", "x", 1), -1);
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 512);

  // This folder is never created. Loading from it gives an empty list without an error, and saving
  // into it later returns -2.
  ASSERT_EQ(velmor_moderation_load((dir_ + "/empty").c_str()), 0);
  // Most of these ids could not be read back as themselves: "a=b" would return as "a", "#a" as a
  // comment, "[a]" as a header, " a" without its space. The last has 40 characters, one over the
  // limit, and levels run from 0 to 2.
  struct Bad {
    const char* id;
    int level;
  } bad[] = {{"", 1}, {nullptr, 1}, {"a=b", 1}, {"a\nb", 1}, {"#a", 1}, {"[a]", 1}, {" a", 1}, {"ok", 3},
             {"ok", -1}, {"0123456789012345678901234567890123456789", 1}};
  for (const Bad& b : bad) EXPECT_EQ(velmor_moderation_set(b.id, "x", b.level), -1) << (b.id ? b.id : "(null)");
  EXPECT_EQ(velmor_moderation_count(), 0);
  // A folder that does not exist: the change is made, the file is not.
  EXPECT_EQ(velmor_moderation_set("ok", "x", 1), -2);
  EXPECT_EQ(velmor_moderation_count(), 1);
}

TEST_F(Moderation, TheBlockedListJoinsWholeIdsThatFit) {
  ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 0);
  ASSERT_EQ(velmor_moderation_set("aa", "", 2), 0);
  ASSERT_EQ(velmor_moderation_set("ig", "", 1), 0);
  ASSERT_EQ(velmor_moderation_set("bbb", "", 2), 0);
  ASSERT_EQ(velmor_moderation_set("c", "", 2), 0);
  // The capacity includes the terminator. "aa;bbb;c" is 8 characters and needs 9 bytes; with 8 the
  // last id is left out whole, and "aa;bbb" still fits in exactly 7. The return value stays at the
  // full length, 8, so a caller can tell that something was cut.
  struct Case {
    size_t capacity;
    const char* text;
  } cases[] = {{64, "aa;bbb;c"}, {9, "aa;bbb;c"}, {8, "aa;bbb"}, {7, "aa;bbb"}, {6, "aa"}, {3, "aa"}, {2, ""}, {1, ""}};
  for (const Case& c : cases) {
    char buf[64];
    // Filled with 'x' so that the terminator can only come from the call, even when the result is
    // empty.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(velmor_moderation_blocked_list(buf, c.capacity), 8u) << c.capacity;
    EXPECT_STREQ(buf, c.text) << c.capacity;
  }
  EXPECT_EQ(velmor_moderation_blocked_list(nullptr, 0), 8u);
}

TEST_F(Moderation, AKilledSaveLeavesTheOldListOrTheNew) {
  std::string t = "[ignored]\ntoggle = T\n";
  for (int i = 0; i < 300; i++) t += "keep" + std::to_string(i) + " = label of entry " + std::to_string(i) + "\n";
  write(t);
  // Indexed by level; slot 0 stays unused because only levels 1 and 2 get past the ASSERT below.
  int seen[3] = {};
  for (int round = 0; round < 24; round++) {
    SCOPED_TRACE(round);
    PlatChildSpec spec;
    spec.argv = {MODERATION_WRITER, dir_};
    spec.lower_priority = false;
    spec.timeout_ms = 30000;
    std::string err;
    PlatChild* child = plat_child_start(spec, &err);
    ASSERT_NE(child, nullptr) << err;
    std::string out;
    char buf[128];
    long n;
    // The writer's first line shows that it has loaded the list, so the delay runs from that point
    // and not from process start.
    while (out.find('\n') == std::string::npos && (n = plat_child_read(child, buf, sizeof buf)) > 0)
      out.append(buf, size_t(n));
    ASSERT_EQ(out, "ready 301\n");
    // The delays differ from round to round: round 0 waits 0 us, round 7 waits 11200 and round 23
    // waits 12800.
    plat_sleep_us(uint64_t(round % 8) * 1500 + uint64_t(round) * 100);
    plat_child_kill(child);
    // The child must be gone before the folder is read, or it could still be writing during the
    // checks.
    plat_child_wait(child);
    plat_child_free(child);

    // A half-written file would show up here as fewer than 301 entries: toggle plus keep0 to
    // keep299.
    ASSERT_EQ(velmor_moderation_load(dir_.c_str()), 301);
    const int level = velmor_moderation_level("toggle");
    ASSERT_TRUE(level == 1 || level == 2) << level;
    seen[level]++;
    EXPECT_EQ(velmor_moderation_level("keep299"), 1);
    char label[64];
    // Index 300 is the last of the 301. Null outputs are accepted for the parts the caller does
    // not want.
    ASSERT_EQ(velmor_moderation_get(300, nullptr, 0, label, sizeof label, nullptr), 1);
    // The killed writer's temporary file is swept by the next load.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string(), "moderation.ini");
  }
  // The writer got to save in both states: the kills came mid-run.
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
}

}  // namespace
