// The chat filter and the chat report: folding, separators and boundaries,
// whole and fragment words, filler and repeats, the limits that leave a line
// alone, the switch; the report's golden text, its cuts and its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/vask/vask_chat_filter.h"
#include "net/vask/vask_chat_report.h"
#include "tests/net/unsafe_text_cases.h"

namespace {

// The tests' own list: whole words of three and four letters, a fragment, a
// word written with a space, and words in Greek and Cyrillic.
constexpr char kTestWords[] =
    "darn\nheck\nbah\n~frag\r\n\n  \nfoo bar\nτέρας\nДУРАК\n";

class ChatFilter : public ::testing::Test {
 protected:
  void SetUp() override { vask_chat_filter_set_words_for_test(kTestWords); }
  void TearDown() override { vask_chat_filter_set_words_for_test(nullptr); }
};

std::string filtered(const std::string& in, int* count, size_t capacity = 4200) {
  std::string buf = in;
  buf.resize(capacity > in.size() ? capacity : in.size() + 1, '\0');
  *count = vask_chat_filter_apply(&buf[0], capacity);
  return std::string(buf.c_str());
}

TEST_F(ChatFilter, TheListIsParsedAndFolded) {
  EXPECT_EQ(vask_chat_filter_word_count(), 7);  // blank lines skipped
  EXPECT_EQ(vask_chat_filter_enabled(), 1);
}

TEST_F(ChatFilter, ListedWordsAreMaskedOneStarPerCharacter) {
  struct Case {
    const char* in;
    const char* out;
    int count;
  } cases[] = {
      {"darn", "****", 1},
      {"oh DARN it", "oh **** it", 1},
      {"daaaarn!", "*******!", 1},           // repeats absorbed
      {"d.a.r.n", "*******", 1},             // filler inside a word of four letters
      {"d a-r_n", "*******", 1},
      {"b.a.h", "b.a.h", 0},                 // three letters: no filler
      {"baaah", "*****", 1},                 // but repeats
      {"darned", "darned", 0},               // inside a longer lower-case word
      {"undarn", "undarn", 0},
      {"xDARN", "xDARN", 0},
      {"XDARN", "X****", 1},                 // a capital is a separator before a word
      {"darnS", "****S", 1},                 // and after it
      {"d4rn h3ck", "**** ****", 2},         // look-alike digits
      {"h\xc3\xa9" "ck", "****", 1},         // an accent: four bytes of five
      {"\xef\xbd\x84\xef\xbd\x81\xef\xbd\x92\xef\xbd\x8e", "****", 1},  // fullwidth
      {"megafragger", "mega*****er", 1},     // a fragment inside a word, its last letter repeated
      {"FRAGfrag", "********", 2},
      {"fragdarn", "****darn", 1},           // a mask is no boundary for the next word
      {"foobar foo bar", "****** *******", 2},  // a space between letters is filler
      {"\xce\xa4\xce\x88\xce\xa1\xce\x91\xce\xa3", "*****", 1},  // ΤΈΡΑΣ
      {"\xd0\xb4\xd1\x83\xd1\x80\xd0\xb0\xd0\xba.", "*****.", 1}, // дурак
      {"nothing here", "nothing here", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    int count = -1;
    EXPECT_EQ(filtered(c.in, &count), c.out) << c.in;
    EXPECT_EQ(count, c.count) << c.in;
  }
}

TEST_F(ChatFilter, LongOrMalformedLinesAreLeftAsTheyAre) {
  int count = -1;
  // 1024 code points are read; 1025 are not.
  const std::string at_limit = "darn " + std::string(1019, 'a');
  EXPECT_EQ(filtered(at_limit, &count).substr(0, 5), "**** ");
  EXPECT_EQ(count, 1);
  const std::string over = "darn " + std::string(1020, 'a');
  EXPECT_EQ(filtered(over, &count), over);
  EXPECT_EQ(count, 0);
  // Counted in code points, not bytes: 1024 two-byte characters are read.
  std::string wide = "darn ";
  for (int i = 0; i < 1019; i++) wide += "\xc3\xa9";
  EXPECT_EQ(filtered(wide, &count).substr(0, 5), "**** ");
  EXPECT_EQ(count, 1);
  for (const char* bad : {"darn \xc3", "darn \xe2\x82", "darn \xc0\xae", "darn \xed\xa0\x80", "darn \xff"}) {
    EXPECT_EQ(filtered(bad, &count), bad);
    EXPECT_EQ(count, 0);
  }
  // The text ends at its first zero within the capacity.
  char buf[8] = {'d', 'a', 'r', 'n', 0, 'd', 'a', 'r'};
  EXPECT_EQ(vask_chat_filter_apply(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "****");
  EXPECT_EQ(std::string(buf + 5, 3), "dar");
  // Without a zero inside the capacity the result still ends inside it.
  char full[4] = {'d', 'a', 'r', 'n'};
  EXPECT_EQ(vask_chat_filter_apply(full, sizeof full), 1);
  EXPECT_STREQ(full, "***");
  EXPECT_EQ(vask_chat_filter_apply(nullptr, 10), 0);
}

TEST_F(ChatFilter, CopyCutsOnACharacterBoundaryThenFilters) {
  char out[8];
  EXPECT_EQ(vask_chat_filter_copy("heck yes", out, sizeof out), 1);
  EXPECT_STREQ(out, "**** ye");
  // Seven bytes of room end inside the accent: the copy stops before it and
  // is still filtered.
  EXPECT_EQ(vask_chat_filter_copy("darn  \xc3\xa9", out, sizeof out), 1);
  EXPECT_STREQ(out, "****  ");
  EXPECT_EQ(vask_chat_filter_copy(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(ChatFilter, TheSwitchTurnsItOff) {
  for (const char* value : {"no", "0", "False", "N"}) {
    setenv("VASK_CHAT_FILTER", value, 1);
    vask_chat_filter_set_words_for_test(kTestWords);
    EXPECT_EQ(vask_chat_filter_enabled(), 0) << value;
    int count = -1;
    EXPECT_EQ(filtered("darn", &count), "darn");
    EXPECT_EQ(count, 0);
  }
  setenv("VASK_CHAT_FILTER", "yes", 1);
  vask_chat_filter_set_words_for_test(kTestWords);
  EXPECT_EQ(vask_chat_filter_enabled(), 1);
  unsetenv("VASK_CHAT_FILTER");
  // An empty list is a filter that is off.
  vask_chat_filter_set_words_for_test("\n\n");
  EXPECT_EQ(vask_chat_filter_enabled(), 0);
}

TEST(ChatFilterFold, EveryBlockOfTheTableFolds) {
  struct Row {
    unsigned in, out;
  } rows[] = {
      // ASCII letters, digits and signs
      {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'|', 'l'}, {'!', 'i'}, {'1', 'i'}, {'$', 's'}, {'5', 's'}, {'+', 't'},
      {'7', 't'}, {'0', 'o'}, {'3', 'e'}, {'4', 'a'}, {'@', 'a'}, {'2', '2'}, {'.', '.'},
      // Latin-1
      {0xC0, 'a'}, {0xC6, 'a'}, {0xC7, 'c'}, {0xD0, 'd'}, {0xD1, 'n'}, {0xD7, 0xD7}, {0xD8, 'o'}, {0xDE, 't'},
      {0xDF, 's'}, {0xE9, 'e'}, {0xF7, 0xF7}, {0xFE, 't'}, {0xFF, 'y'}, {0xBF, 0xBF},
      // Latin Extended-A, both ends and across the run of l's
      {0x100, 'a'}, {0x107, 'c'}, {0x131, 'i'}, {0x133, 'j'}, {0x138, 'k'}, {0x139, 'l'}, {0x142, 'l'},
      {0x143, 'n'}, {0x14B, 'n'}, {0x152, 'o'}, {0x158, 'r'}, {0x160, 's'}, {0x165, 't'}, {0x16F, 'u'},
      {0x175, 'w'}, {0x178, 'y'}, {0x17D, 'z'}, {0x17F, 's'},
      // Greek
      {0x391, 0x3B1}, {0x3A3, 0x3C3}, {0x3A9, 0x3C9}, {0x3C2, 0x3C3}, {0x386, 0x3B1}, {0x388, 0x3B5}, {0x389, 0x3B7},
      {0x38A, 0x3B9}, {0x38C, 0x3BF}, {0x38E, 0x3C5}, {0x38F, 0x3C9}, {0x3AC, 0x3B1}, {0x3AF, 0x3B9}, {0x3CC, 0x3BF},
      {0x3CE, 0x3C9}, {0x3B1, 0x3B1},
      // Cyrillic
      {0x410, 0x430}, {0x42F, 0x44F}, {0x401, 0x435}, {0x451, 0x435}, {0x404, 0x454}, {0x406, 0x456}, {0x407, 0x457},
      {0x490, 0x491}, {0x430, 0x430},
      // fullwidth
      {0xFF01, 'i'}, {0xFF04, 's'}, {0xFF10, 'o'}, {0xFF14, 'a'}, {0xFF20, 'a'}, {0xFF0E, '.'}, {0xFF21, 'a'},
      {0xFF3A, 'z'}, {0xFF3C, '\\'}, {0xFF41, 'a'}, {0xFF5A, 'z'}, {0xFF5C, 'l'}, {0xFF5E, '~'}, {0xFF5F, 0xFF5F},
      // the euro sign and something else
      {0x20AC, 'e'}, {0x4E00, 0x4E00},
  };
  for (const Row& r : rows) EXPECT_EQ(vask_chat_filter_fold(r.in), r.out) << std::hex << r.in;
}

TEST(ChatFilterShipped, TheCompiledInListMasksAndSparesTheUsualNames) {
  vask_chat_filter_set_words_for_test(nullptr);
  ASSERT_GT(vask_chat_filter_word_count(), 100);
  EXPECT_EQ(vask_chat_filter_enabled(), 1);
  int count = -1;
  EXPECT_EQ(filtered("what the fuck", &count), "what the ****");
  EXPECT_EQ(filtered("Scunthorpe therapist peacock", &count), "Scunthorpe therapist peacock");
  EXPECT_EQ(count, 0);
}

// ---- reports ------------------------------------------------------------------------------

const char* const kContext[6] = {"Kestrova", "1.2.0", "psx", "lobby.example", "L1", "lobby"};

TEST(ChatReport, TheReportNamesReasonNoteContextAndTheGivenIds) {
  char buf[2048];
  const char* ids[] = {"", "m1", nullptr};
  size_t n = vask_chat_report_build(buf, sizeof buf, ids, 3, "", "said \"x\"\n\x01", kContext);
  const std::string expected =
      R"({"op":"chat_report","v":1,"reason":"other","note":"said \"x\"\n\u0001","game":"Kestrova",)"
      R"("game_version":"1.2.0","platform":"psx","server":"lobby.example","lobby":"L1","scope":"lobby","mids":["m1"]})";
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(n, expected.size());

  // No context at all: six empty texts; reason kept; ids after the 16th
  // are not read.
  const char* many[17];
  for (int i = 0; i < 16; i++) many[i] = "";
  many[15] = "m16";
  many[16] = "m17";
  n = vask_chat_report_build(buf, sizeof buf, many, 17, "spam", nullptr, nullptr);
  EXPECT_STREQ(buf, R"({"op":"chat_report","v":1,"reason":"spam","note":"","game":"","game_version":"",)"
                    R"("platform":"","server":"","lobby":"","scope":"","mids":["m16"]})");
}

TEST(ChatReport, FieldsCarryNoControlsOrDirectionChanges) {
  for (const unsafe_text::Case& c : unsafe_text::cases()) {
    SCOPED_TRACE(c.what);
    const std::string text = "a" + c.utf8 + "b";
    const char* context[6] = {text.c_str(), "1.2.0", "psx", "lobby.example", text.c_str(), "lobby"};
    const char* ids[] = {"m1"};
    char buf[2048];
    ASSERT_GT(vask_chat_report_build(buf, sizeof buf, ids, 1, "spam", text.c_str(), context), 0u);
    EXPECT_EQ(std::string(buf), R"({"op":"chat_report","v":1,"reason":"spam","note":")" + c.kept + R"(","game":")" +
                                    c.kept + R"(","game_version":"1.2.0","platform":"psx","server":"lobby.example",)"
                                    R"("lobby":")" + c.kept + R"(","scope":"lobby","mids":["m1"]})");
  }
}

TEST(ChatReport, NotesAndIdsAreCutAndBadRequestsFail) {
  char buf[2048];
  const char* ids[] = {"a", "b"};
  // The note is cut at 500 bytes, before a character that does not fit.
  const std::string note = std::string(499, 'n') + "\xc3\xa9" + "tail";
  ASSERT_GT(vask_chat_report_build(buf, sizeof buf, ids, 2, "r", note.c_str(), kContext), 0u);
  EXPECT_NE(std::string(buf).find("\"note\":\"" + std::string(499, 'n') + "\","), std::string::npos);
  const std::string plain(600, 'p');
  ASSERT_GT(vask_chat_report_build(buf, sizeof buf, ids, 2, "r", plain.c_str(), kContext), 0u);
  EXPECT_NE(std::string(buf).find("\"note\":\"" + std::string(500, 'p') + "\","), std::string::npos);
  // An id is cut to 95 escaped bytes, never inside an escape.
  const std::string long_id = std::string(94, 'i') + "\"x";
  const char* one[] = {long_id.c_str()};
  ASSERT_GT(vask_chat_report_build(buf, sizeof buf, one, 1, "r", "", kContext), 0u);
  EXPECT_NE(std::string(buf).find("[\"" + std::string(94, 'i') + "\"]}"), std::string::npos) << buf;

  const char* empty[] = {"", nullptr};
  EXPECT_EQ(vask_chat_report_build(buf, sizeof buf, empty, 2, "r", "", kContext), 0u);
  EXPECT_EQ(vask_chat_report_build(buf, sizeof buf, ids, 0, "r", "", kContext), 0u);
  EXPECT_EQ(vask_chat_report_build(buf, sizeof buf, nullptr, 2, "r", "", kContext), 0u);
  EXPECT_EQ(vask_chat_report_build(nullptr, 2048, ids, 2, "r", "", kContext), 0u);
  EXPECT_EQ(vask_chat_report_build(buf, 63, ids, 2, "r", "", kContext), 0u);
  // A report that does not fit is not written at all.
  EXPECT_EQ(vask_chat_report_build(buf, 200, ids, 2, "r", plain.c_str(), kContext), 0u);
  EXPECT_STREQ(buf, "");
}

}  // namespace
