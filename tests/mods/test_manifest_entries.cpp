// The manifest's last sections on manifests and payload files written to
// scratch folders: patches with their value encodings and sparse fields,
// disc overlays with payloads read and hashed, plugins, derived discs and
// the closing host-only check; the rules they share (hex text, the fit of
// an option range, the application order), the bounded file reader and the
// hex digest.
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// Features a and b. a: the integers n (0..255), g (0..20 step 5) and the
// boolean flag; b: the integer m (0..255).
std::string with_features(const std::string& tables, int format_version = 11, const std::string& extra_head = "",
                          const std::string& targets = kTarget) {
  // Top-level keys such as plugin = [] must arrive through extra_head: in TOML a bare key written
  // after a table header belongs to that table. The caller's tables come last, after the features
  // and options they refer to. Option n fills a byte exactly, so an addend of 1 or -1 already
  // breaks a u8 field, while g has only the selectable values 0, 5, 10, 15 and 20.
  return head(extra_head, format_version) + targets +
         "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n"
         "[[option]]\nfeature = \"a\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
         "[[option]]\nfeature = \"a\"\nid = \"g\"\nlabel = \"G\"\ntype = \"integer\"\nmin = 0\nmax = 20\nstep = 5\n"
         "default = 0\n"
         "[[option]]\nfeature = \"a\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n"
         "[[option]]\nfeature = \"b\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n" +
         tables;
}

// A patch of feature a; where says target and address or offset.
std::string patch(const std::string& expected, const std::string& rest,
                  const std::string& where = "target = \"main_exe\"\naddress = 0x80010000\n") {
  // The guard text is pasted in unchanged, so callers can pass malformed hex, blanks or an empty
  // string. Whatever stands in rest follows the patch's own keys; [[patch.fields]] tables must
  // come last in it, because a key written after such a table would belong to the field and no
  // longer to the patch.
  return "[[patch]]\nfeature = \"a\"\n" + where + "expected = \"" + expected + "\"\n" + rest;
}

// Builds an inline table, so the keys are separated by commas and stay on one line, unlike the
// newline-terminated keys that the other helpers take.
std::string replace_from(const std::string& keys) { return "replace_from = { " + keys + " }\n"; }

// Each element is the body of one [[patch.fields]] table. TOML attaches such a table to the latest
// [[patch]] above it, so the result has to follow directly on the patch it is meant for. The order
// of the vector becomes the order of the field records.
std::string fields(const std::vector<std::string>& tables) {
  std::string s;
  for (const std::string& t : tables) s += "[[patch.fields]]\n" + t;
  return s;
}

// LUI $t0, 0 then ORI $t0, $t0, 0, little-endian; the same with the ORI
// reading another register, and a LUI into $zero.
const std::string kLinkedPair = "0000083c00000835";
// Differs from kLinkedPair in a single byte, 08 against 09 in the second word. Length, alignment
// and the LUI stay the same, so a refusal of this guard can only come from the check that ties the
// two registers together.
const std::string kUnlinkedPair = "0000083c00000935";
// Both words name the same register here, so comparing the registers alone would accept the pair.
// It has to be refused for $zero itself: MIPS discards writes to that register, and no value could
// be built in it.
const std::string kZeroLui = "0000003c00000034";

// Stands in for the default address of patch(). Offset 0 is aligned and the guard used with it is
// a linked pair, which leaves the disc target as the one reason why a typed MIPS encoding is
// refused.
const std::string kDisc = "target = \"disc_raw\"\noffset = 0\n";

}  // namespace

// Blanks, tabs, newlines and underscores are skipped wherever they stand, even between the two
// digits of a byte: in the second case 0 and 1 pair up across a tab to give 0x01. An empty text or
// one of separators alone parses to no bytes, so callers that need at least one byte must test for
// that themselves. An odd digit count, a 0x prefix and a sign are failures.
TEST(ModRules, HexBytes) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"DE AD_be ef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {" 0\t1\n_2_3 ", true, {0x01, 0x23}},
      {"", true, {}},
      {"__  ", true, {}},
      {"abc", false, {}},
      {"0x00", false, {}},
      {"0g", false, {}},
      {"-1", false, {}},
  };
  for (const Case& c : cases) {
    // The 0x77 put in beforehand tells three outcomes apart. A failed parse must leave it alone,
    // and a successful one must replace it and not append to it, which the empty text shows: it
    // succeeds and the vector ends up empty.
    std::vector<uint8_t> bytes = {0x77};
    EXPECT_EQ(parse_hex_bytes(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(bytes, c.ok ? c.bytes : std::vector<uint8_t>{0x77}) << c.text;
  }
}

// Covers the words of the two enumerations and the arithmetic that decides whether an option's
// whole range, shifted by the addend, can be stored in an encoding. The patch reader's messages
// about range and addend rest on the same rule.
TEST(ModRules, EncodingWordsAndTheFitOfAnOptionRange) {
  // Starts on a value other than the one parsed next, so the comparison after it proves that the
  // parser wrote its output.
  ModValueEncoding e = ModValueEncoding::u8;
  EXPECT_TRUE(parse_value_encoding("mips_lui_ori_u32", e));
  EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
  // The width is that of the bytes covered in the guard, two instructions of four bytes, and not
  // that of the 32-bit value they carry.
  EXPECT_EQ(mod_value_encoding_width(e), 8);
  // The words are matched exactly: case counts and the byte order suffix is part of the word, so
  // u32 without le is unknown. After each refusal e still holds the value of the last successful
  // parse.
  for (const char* bad : {"U8", "u32", "u16be", ""}) {
    EXPECT_FALSE(parse_value_encoding(bad, e)) << bad;
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
  }
  ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
  EXPECT_TRUE(parse_integer_predicate_op("ge", op));
  EXPECT_EQ(op, ModIntegerPredicateOp::ge);
  // Operators are spelled as words; the symbol is refused, as the manifest case with op "==" also
  // expects.
  EXPECT_FALSE(parse_integer_predicate_op(">=", op));

  // One row gives the option's bounds, the encoding and the addend. The expected answer is true
  // when both min + addend and max + addend lie between 0 and the largest value of the encoding.
  struct Case {
    int64_t min, max;
    ModValueEncoding encoding;
    int64_t addend;
    bool fits;
  };
  // The addend can bring a range back in as well as push it out: -5..10 with 5 becomes 0..15 and
  // fits a u8, and 1..256 with -1 becomes 0..255. The MIPS pair covers eight bytes but its limit
  // is that of a 32-bit value, so 4294967295 + 1 is refused. Near the ends of int64_t a plain
  // addition would be undefined behaviour in C++, so the function has to settle such rows without
  // performing it.
  const Case cases[] = {
      {0, 255, ModValueEncoding::u8, 0, true},
      {0, 255, ModValueEncoding::u8, 1, false},   // 256 is above 255
      {0, 255, ModValueEncoding::u8, -1, false},  // -1 is below 0
      {1, 256, ModValueEncoding::u8, -1, true},
      {0, 255, ModValueEncoding::u16le, 1, true},
      {0, 65535, ModValueEncoding::u16le, 0, true},
      {0, 65536, ModValueEncoding::u16le, 0, false},
      {0, 4294967295, ModValueEncoding::u32le, 0, true},
      {0, 4294967295, ModValueEncoding::mips_lui_ori_u32, 1, false},
      {-5, 10, ModValueEncoding::u8, 5, true},
      // The sums leave the signed range before any bound is reached.
      {0, INT64_MAX, ModValueEncoding::u32le, 1, false},
      {INT64_MIN, 0, ModValueEncoding::u32le, -1, false},
      {0, 10, ModValueEncoding::u32le, INT64_MIN, false},
  };
  for (const Case& c : cases) {
    // Just the type and the two bounds are filled in; everything else keeps its constructed value,
    // so the answer has to follow from these and the two arguments.
    ModOption o;
    o.type = ModOptionType::integer;
    o.min = c.min;
    o.max = c.max;
    // The encoding is cast to int for the failure text because a scoped enumeration has no stream
    // output of its own.
    EXPECT_EQ(option_range_fits_encoding(o, c.encoding, c.addend), c.fits)
        << c.min << ".." << c.max << " + " << c.addend << " as " << int(c.encoding);
  }
}

// The digest is checked against known values first and then serves as the reference for the digest
// that the file reader computes, so the order of the steps matters.
TEST(ModRules, FingerprintTextAndTheBoundedReader) {
  // The published SHA-256 test value for "abc". It also fixes the text form, 64 lowercase hex
  // digits, which is the form that the manifest demands of its hashes.
  EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The empty input has a well-defined digest too, so a correct hash does not show that a payload
  // has content. The overlay cases use this to reach the separate refusal of an empty payload.
  EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const fs::path small = case_dir() / "small.bin";
  // 300000 is not a multiple of 64 or of a larger power of two, so a reader that works in blocks
  // of such a size has to handle a short last block.
  std::string bytes(300000, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values in every 256 steps. The file therefore
  // contains zero bytes and line ends, and a reader that stopped at a NUL or translated newlines
  // would return something else.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7);
  write_text(small, bytes);
  std::string read, sha, error;
  int64_t size = 0;
  ASSERT_TRUE(read_file(small, read, &error)) << error;
  EXPECT_EQ(read, bytes);
  // The second reader hands back digest and size but no content. Both are held against the bytes
  // in memory, which ties it to read_file and fingerprint_text.
  ASSERT_TRUE(read_file_sha256(small, sha, size, &error)) << error;
  EXPECT_EQ(sha, fingerprint_text(bytes));
  EXPECT_EQ(size, int64_t(bytes.size()));

  // A path that is never created. Both readers must report it in the same words with the full
  // path; error still holds the first message at the second call, so a call that failed without
  // setting it would not be noticed there.
  const fs::path missing = case_dir() / "missing.bin";
  EXPECT_FALSE(read_file(missing, read, &error));
  EXPECT_EQ(error, "cannot open " + missing.string());
  EXPECT_FALSE(read_file_sha256(missing, sha, size, &error));
  EXPECT_EQ(error, "cannot open " + missing.string());

  // One byte above 256 MiB, as a sparse file: refused before anything is read.
  const fs::path large = case_dir() / "large.bin";
  // The file has to exist before resize_file can extend it. The added range reads as zeros and,
  // where the file system supports sparse files, takes up next to no disk space.
  write_text(large, "");
  // The sum is formed in uintmax_t, the type resize_file takes. One byte above the limit is the
  // smallest size that must be refused.
  fs::resize_file(large, uintmax_t(kModMaxFileBytes) + 1);
  // A marker for the output string: when the size is refused, the caller's earlier content must
  // still be there, neither cleared nor partly overwritten.
  read = "kept";
  EXPECT_FALSE(read_file(large, read, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_EQ(read, "kept");
  EXPECT_FALSE(read_file_sha256(large, sha, size, &error));
  EXPECT_EQ(error, "archive is too large");
}

// Each row has a name, a manifest and the message expected, where an empty message stands for a
// manifest that loads. Several rows carry two faults on purpose to pin the order of checks:
// replace_from at format 1 also names the unknown option zz, and the format message must win.
// Moving a check in the reader can change the reported message without changing what is accepted.
// Presence counts, not value: a field with replace and addend = 0 is already refused as having
// both.
TEST(ManifestPatches, EveryMessageInCheckOrder) {
  // Two bytes, to match the guard "0000" used with it; with a guard of another length the
  // equal-length message would come up instead.
  const std::string dense = "replace = \"ffff\"\n";
  // The smallest valid dynamic value, one byte from option n. Rows append one more key to it, so
  // that this key is what the expected message is about.
  const std::string u8n = "option = \"n\", encoding = \"u8\"";
  // The range rows sit on both sides of each limit. A raw sector has 2352 bytes: 2349 + 3 ends
  // exactly on it, 2350 + 3 crosses. For user data the limit is 2048, so 2045 passes and 2046
  // fails. 10101763080192 / 2352 is 4294967296, one more than a 32-bit sector index can hold; 2352
  // bytes earlier is the last sector accepted. In memory, 0xFFFFFFFC + 4 reaches exactly 2^32 and
  // passes, a fifth byte does not. Comparisons by lt may use 7, which is off the grid of g, while
  // eq and ne may not.
  expect_cases({
      {"unknown feature", with_features("[[patch]]\nfeature = \"c\"\ntarget = \"disc\"\noffset = 0\n"),
       "patch references unknown feature"},
      {"negative address", with_features(patch("0000", dense, "target = \"main_exe\"\naddress = -1\n")),
       "patch address is negative"},
      {"negative offset", with_features(patch("0000", dense, "target = \"disc_user\"\noffset = -1\n")),
       "patch offset is negative"},
      {"target word case", with_features(patch("0000", dense, "target = \"Disc\"\noffset = 0\n")),
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"empty guard", with_features(patch("", dense)), "patch expected must be non-empty hex"},
      {"guard with 0x", with_features(patch("0x00", dense)), "patch expected must be non-empty hex"},
      {"odd guard", with_features(patch("abc", dense)), "patch expected must be non-empty hex"},
      {"no kind", with_features(patch("0000", "")), "patch requires exactly one of replace, replace_from, or fields"},
      {"two kinds", with_features(patch("0000", dense + replace_from(u8n))),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"replace shorter", with_features(patch("0000", "replace = \"ff\"\n")),
       "patch expected/replace must be equal-length non-empty hex"},
      {"replace empty", with_features(patch("0000", "replace = \"\"\n")),
       "patch expected/replace must be equal-length non-empty hex"},
      {"replace not hex", with_features(patch("0000", "replace = \"zzzz\"\n")),
       "patch expected/replace must be equal-length non-empty hex"},
      {"dense", with_features(patch("00 00", "replace = \"ff_ff\"\n")), ""},

      // replace_from; each format gate comes before the lookup after it.
      {"replace_from at format 1", with_features(patch("0000", replace_from("option = \"zz\", encoding = \"u8\"")), 1),
       "replace_from requires format_version 2"},
      {"replace_from unknown key", with_features(patch("0000", replace_from(u8n + ", size = 1, bits = 2"))),
       "replace_from has unknown field: bits"},
      {"replace_from negative offset", with_features(patch("0000", replace_from(u8n + ", offset = -1"))),
       "replace_from offset must not be negative"},
      {"replace_from encoding", with_features(patch("0000", replace_from("option = \"n\", encoding = \"u24\""))),
       "replace_from encoding is unsupported"},
      {"typed MIPS at format 2",
       with_features(patch(kLinkedPair, replace_from("option = \"zz\", encoding = \"mips_lui_ori_u32\"")), 2),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default at format 2",
       with_features(patch("0000", replace_from(u8n + ", omit_when_default = true")), 2),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default at format 3", with_features(patch("0000", replace_from(u8n + ", omit_when_default = true")), 3),
       ""},
      {"replace_from boolean", with_features(patch("0000", replace_from("option = \"flag\", encoding = \"u8\""))),
       "replace_from must reference a same-feature integer option"},
      {"replace_from other feature", with_features(patch("0000", replace_from("option = \"m\", encoding = \"u8\""))),
       "replace_from must reference a same-feature integer option"},
      {"replace_from past the guard",
       with_features(patch("0000", replace_from("option = \"n\", encoding = \"u16le\", offset = 1"))),
       "replace_from value exceeds expected byte range"},
      {"replace_from at the guard's end",
       with_features(patch("000000", replace_from("option = \"n\", encoding = \"u16le\", offset = 1"))), ""},
      {"replace_from addend 1", with_features(patch("00", replace_from(u8n + ", addend = 1"))),
       "replace_from option range/addend does not fit encoding"},
      {"replace_from addend -1", with_features(patch("00", replace_from(u8n + ", addend = -1"))),
       "replace_from option range/addend does not fit encoding"},
      {"typed MIPS", with_features(patch(kLinkedPair, replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\"")), 3),
       ""},
      {"typed MIPS on the disc",
       with_features(patch(kLinkedPair, replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\""), kDisc)),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS on 12 bytes",
       with_features(patch(kLinkedPair + "00000000", replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS unaligned",
       with_features(patch(kLinkedPair, replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\""),
                           "target = \"main_exe\"\naddress = 0x80010002\n")),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"typed MIPS unlinked",
       with_features(patch(kUnlinkedPair, replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"typed MIPS into $zero",
       with_features(patch(kZeroLui, replace_from("option = \"n\", encoding = \"mips_lui_ori_u32\""))),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},

      // Sparse fields.
      {"fields at format 3", with_features(patch("0000", fields({"option = \"zz\"\nencoding = \"u8\"\n"})), 3),
       "sparse patch fields require format_version 4"},
      {"fields empty", with_features(patch("0000", "fields = []\n")), "sparse patch fields must not be empty"},
      {"field unknown key", with_features(patch("0000", fields({"replace = \"ff\"\nwidth = 1\n"}))),
       "sparse patch field has unknown field: width"},
      {"field negative offset", with_features(patch("0000", fields({"offset = -1\nreplace = \"ff\"\n"}))),
       "sparse patch field offset must not be negative"},
      {"field with both", with_features(patch("0000", fields({"replace = \"ff\"\naddend = 0\n"}))),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"field with neither", with_features(patch("0000", fields({"offset = 1\n"}))),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"empty literal", with_features(patch("0000", fields({"replace = \"\"\n"}))),
       "sparse patch literal field must be non-empty hex"},
      {"option without encoding", with_features(patch("0000", fields({"option = \"n\"\n"}))),
       "sparse dynamic field requires option and encoding"},
      {"addend alone", with_features(patch("0000", fields({"addend = 1\n"}))),
       "sparse dynamic field requires option and encoding"},
      {"field encoding", with_features(patch("0000", fields({"option = \"n\"\nencoding = \"s8\"\n"}))),
       "sparse dynamic field encoding is unsupported"},
      {"field boolean option", with_features(patch("0000", fields({"option = \"flag\"\nencoding = \"u8\"\n"}))),
       "sparse dynamic field must reference a same-feature integer option"},
      {"field addend 1", with_features(patch("0000", fields({"option = \"n\"\nencoding = \"u8\"\naddend = 1\n"}))),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"typed field on the disc",
       with_features(patch(kLinkedPair, fields({"option = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}), kDisc)),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"typed field unaligned",
       with_features(patch("0000" + kLinkedPair, fields({"offset = 2\noption = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"typed field short guard",
       with_features(patch(kLinkedPair, fields({"offset = 4\noption = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"typed field unlinked",
       with_features(patch(kUnlinkedPair, fields({"option = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"typed field at format 4, second pair",
       with_features(patch("00000000" + kLinkedPair, fields({"offset = 4\noption = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}),
                           "target = \"main_exe\"\naddress = 0x80010004\n"),
                     4),
       ""},
      {"literal past the guard", with_features(patch("00000000", fields({"offset = 3\nreplace = \"ffff\"\n"}))),
       "sparse patch field exceeds expected guard"},
      {"u32 past the guard", with_features(patch("000000", fields({"option = \"n\"\nencoding = \"u32le\"\n"}))),
       "sparse patch field exceeds expected guard"},
      {"overlapping literals",
       with_features(patch("00000000", fields({"replace = \"ffff\"\n", "offset = 1\nreplace = \"ff\"\n"}))),
       "sparse patch fields overlap"},
      {"overlap given backwards",
       with_features(patch("00000000", fields({"offset = 1\nreplace = \"ff\"\n", "option = \"n\"\nencoding = \"u16le\"\n"}))),
       "sparse patch fields overlap"},
      {"literal in the pair's opcode half",
       with_features(patch(kLinkedPair, fields({"option = \"n\"\nencoding = \"mips_lui_ori_u32\"\n",
                                                "offset = 2\nreplace = \"ffff\"\n", "offset = 6\nreplace = \"ff\"\n"}))),
       ""},
      {"literal on the ORI immediate",
       with_features(patch(kLinkedPair, fields({"offset = 5\nreplace = \"ff\"\n",
                                                "option = \"n\"\nencoding = \"mips_lui_ori_u32\"\n"}))),
       "sparse patch fields overlap"},
      {"adjacent fields", with_features(patch("00000000", fields({"offset = 2\nreplace = \"ffff\"\n", "replace = \"ffff\"\n"}))),
       ""},

      // The whole range.
      {"raw 3 bytes at 2349 (disc)",
       with_features(patch("000000", "replace = \"ffffff\"\n", "target = \"disc\"\noffset = 2349\n")), ""},
      {"raw 3 bytes at 2350", with_features(patch("000000", "replace = \"ffffff\"\n", "target = \"disc_raw\"\noffset = 2350\n")),
       "disc patch may not cross a sector boundary"},
      {"user 3 bytes at 2045", with_features(patch("000000", "replace = \"ffffff\"\n", "target = \"disc_user\"\noffset = 2045\n")),
       ""},
      {"user 3 bytes at 2046", with_features(patch("000000", "replace = \"ffffff\"\n", "target = \"disc_user\"\noffset = 2046\n")),
       "disc patch may not cross a sector boundary"},
      {"last raw sector", with_features(patch("00", "replace = \"ff\"\n", "target = \"disc_raw\"\noffset = 10101763077840\n")),
       ""},
      {"sector 2^32", with_features(patch("00", "replace = \"ff\"\n", "target = \"disc_raw\"\noffset = 10101763080192\n")),
       "disc patch LBA exceeds runtime index range"},
      {"4 bytes at 0xFFFFFFFC",
       with_features(patch("00000000", "replace = \"ffffffff\"\n", "target = \"main_exe\"\naddress = 0xFFFFFFFC\n")), ""},
      {"5 bytes at 0xFFFFFFFC",
       with_features(patch("0000000000", "replace = \"ffffffffff\"\n", "target = \"main_exe\"\naddress = 0xFFFFFFFC\n")),
       "main_exe patch exceeds 32-bit guest address space"},
      {"address 2^32", with_features(patch("00", "replace = \"ff\"\n", "target = \"main_exe\"\naddress = 0x100000000\n")),
       "main_exe patch exceeds 32-bit guest address space"},

      // Conditions.
      {"when_option alone", with_features(patch("00", "replace = \"ff\"\nwhen_option = \"flag\"\n")),
       "patch condition requires both when_option and when_value"},
      {"condition on another feature", with_features(patch("00", "replace = \"ff\"\nwhen = { m = \"0\" }\n")),
       "patch references unknown option"},
      {"when_integer at format 3",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"zz\", op = \"eq\", value = 0 }\n"), 3),
       "when_integer requires format_version 4"},
      {"when_integer unknown key",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"eq\", value = 0, not = 1 }\n")),
       "when_integer has unknown field: not"},
      {"when_integer op", with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"==\", value = 0 }\n")),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"when_integer boolean",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"flag\", op = \"eq\", value = 0 }\n")),
       "when_integer must reference a same-feature integer option"},
      {"when_integer above max",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"lt\", value = 21 }\n")),
       "when_integer value is outside option bounds"},
      {"when_integer eq off the grid",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"eq\", value = 7 }\n")),
       "when_integer equality value is not selectable"},
      {"when_integer ne off the grid",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"ne\", value = 7 }\n")),
       "when_integer equality value is not selectable"},
      {"when_integer lt off the grid",
       with_features(patch("00", "replace = \"ff\"\nwhen_integer = { option = \"g\", op = \"lt\", value = 7 }\n")), ""},
  });
}

// Checks what the reader stores, with one patch for each way of giving the new bytes: a dense
// replace, a replace_from and sparse fields. The members that belong to the other two ways must
// stay empty, since they are what tells the kinds apart.
TEST(ManifestPatches, RecordsAsRead) {
  // An addend of -0 is an ordinary TOML integer equal to zero, so it has to be accepted. The guard
  // of the third patch is 8 + 2 = 10 bytes long, which leaves room for the u8 field at offset 8
  // behind the instruction pair. Its when_integer stands before the field tables because it would
  // otherwise become a key of the last field.
  const Read r = read_manifest_text(with_features(
      patch("de ad", "replace = \"BEEF\"\norder = -3\nwhen_option = \"flag\"\nwhen_value = \"true\"\n"
                     "when = { n = \"4\" }\n") +
      patch("00000000", replace_from("option = \"n\", encoding = \"u16le\", offset = 2, addend = -0, "
                                     "omit_when_default = true"),
            "target = \"disc\"\noffset = 4704\n") +
      patch(kLinkedPair + "0000",
            "when_integer = { option = \"g\", op = \"ge\", value = 10 }\n" +
                fields({"option = \"n\"\nencoding = \"mips_lui_ori_u32\"\n", "offset = 2\nreplace = \"1234\"\n",
                        "offset = 8\noption = \"n\"\nencoding = \"u8\"\naddend = -0\n"}))));
  // Leaves the test when the manifest was refused; the checks below index into vectors that would
  // then be empty or incomplete.
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<ModPatch>& p = r.package.patches;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].target, ModPatchTarget::main_exe);
  // The address of a main_exe patch and the offset of a disc patch end up in the same member, and
  // target says which one it is. The value is above the signed 32-bit maximum, so it must not be
  // narrowed to such a type.
  EXPECT_EQ(p[0].offset, 0x80010000);
  EXPECT_EQ(p[0].expected, (std::vector<uint8_t>{0xDE, 0xAD}));
  EXPECT_EQ(p[0].replace, (std::vector<uint8_t>{0xBE, 0xEF}));
  EXPECT_EQ(p[0].order, -3);
  // The pair when_option and when_value and the when table are merged into one map, so code that
  // evaluates conditions can look in a single place.
  EXPECT_EQ(p[0].conditions, (std::map<std::string, std::string>{{"flag", "true"}, {"n", "4"}}));
  EXPECT_EQ(p[0].when_option, "flag");  // the smallest id of the map
  EXPECT_EQ(p[0].when_value, "true");
  EXPECT_FALSE(p[0].has_when_integer);

  // The manifest said "disc", which patches accept as another word for disc_raw. Overlays do not:
  // there the same word is refused.
  EXPECT_EQ(p[1].target, ModPatchTarget::disc_raw);
  EXPECT_EQ(p[1].offset, 4704);
  // A patch that draws its value from an option has neither literal bytes nor fields; the bytes
  // cannot be known before the option has a value.
  EXPECT_TRUE(p[1].replace.empty() && p[1].fields.empty());
  EXPECT_EQ(p[1].replace_from_option, "n");
  EXPECT_EQ(p[1].encoding, ModValueEncoding::u16le);
  // The place of the value inside the guard, separate from the patch's own offset: bytes 2 and 3
  // of the four guarded ones.
  EXPECT_EQ(p[1].replace_from_offset, 2);
  EXPECT_TRUE(p[1].omit_when_default);
  EXPECT_EQ(p[1].order, 1);  // its position
  // With no condition given, the single-condition members stay empty along with the map.
  EXPECT_TRUE(p[1].when_option.empty() && p[1].conditions.empty());

  ASSERT_EQ(p[2].fields.size(), 3u);
  EXPECT_TRUE(p[2].replace_from_option.empty());
  // The pair is eight bytes wide, yet the next field may write offsets 2 and 3. For the overlap
  // test a typed pair claims just its two immediates, bytes 0-1 and 4-5. Two rows of the message
  // table show the same limit: literals at 2 and 6 pass, one at 5 overlaps.
  EXPECT_EQ(p[2].fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
  EXPECT_TRUE(p[2].fields[0].replace.empty());
  EXPECT_EQ(p[2].fields[1].offset, 2);
  EXPECT_EQ(p[2].fields[1].replace, (std::vector<uint8_t>{0x12, 0x34}));
  // An empty option marks a literal field, just as an empty replace marks a dynamic one in
  // fields[0].
  EXPECT_TRUE(p[2].fields[1].option.empty());
  EXPECT_EQ(p[2].fields[2].offset, 8);
  EXPECT_EQ(p[2].fields[2].encoding, ModValueEncoding::u8);
  // The flag is needed because a comparison with the value 0 would otherwise look the same as no
  // comparison at all.
  EXPECT_TRUE(p[2].has_when_integer);
  EXPECT_EQ(p[2].when_integer_option, "g");
  EXPECT_EQ(p[2].when_integer_op, ModIntegerPredicateOp::ge);
  EXPECT_EQ(p[2].when_integer_value, 10);

  // Without [[feature]] tables a patch belongs to "legacy", whatever it says.
  const Read legacy = read_manifest_text(head() + kTarget +
                                "[[patch]]\nfeature = \"elsewhere\"\ntarget = \"disc_user\"\noffset = 0\n"
                                "expected = \"00\"\nreplace = \"01\"\n");
  // The owner "elsewhere" is declared nowhere. With feature tables it would be refused as unknown;
  // without them the name in the patch is not looked at.
  ASSERT_TRUE(legacy.ok) << legacy.message;
  EXPECT_EQ(legacy.package.patches[0].feature, "legacy");
  EXPECT_EQ(legacy.package.patches[0].target, ModPatchTarget::disc_user);
}

// The first bad patch decides the message, and patches are read before
// overlays.
TEST(ManifestPatches, FirstFaultDecides) {
  // Four entries, of which the last three are faulty in different ways: an empty replace, an empty
  // guard and an overlay of an unknown feature. Each would give a message of its own, so the one
  // reported shows where reading stopped.
  const Read r = read_manifest_text(with_features(patch("00", "replace = \"ff\"\n") + patch("00", "replace = \"\"\n") +
                                         patch("", "replace = \"ff\"\n") +
                                         "[[overlay]]\nfeature = \"c\"\ntarget = \"disc_raw\"\noffset = 0\n"));
  EXPECT_EQ(r.message, "patch expected/replace must be equal-length non-empty hex");
}

namespace {

// Returns the original positions in the order in which entries with the given orders would be
// applied. For {5, 1, 5} that is {1, 0, 2}: the 1 comes first, and the two fives keep their
// sequence.
std::vector<size_t> applied(const std::vector<int64_t>& orders) {
  // Not one of the package's record types: the sort asks for nothing but an order member. The
  // position is carried along so that the result can be traced back to the input.
  struct Entry {
    size_t position;
    int64_t order;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < orders.size(); i++) entries.push_back({i, orders[i]});
  std::vector<const Entry*> pointers;
  // Addresses are taken after the last push_back into entries. Doing it while the vector still
  // grows would leave them dangling as soon as it reallocates.
  for (const Entry& e : entries) pointers.push_back(&e);
  sort_in_application_order(entries);
  sort_in_application_order(pointers);
  std::vector<size_t> out;
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(entries[i].position, pointers[i]->position);
    out.push_back(entries[i].position);
  }
  return out;
}

}  // namespace

// Lower orders are applied first and equal ones in the sequence of the manifest. For patches to
// the same bytes this decides which value remains, so the sort has to be stable.
TEST(ModRules, ApplicationOrder) {
  EXPECT_EQ(applied({5, 1, 5}), (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(applied({0, 1, 2, 3}), (std::vector<size_t>{0, 1, 2, 3}));
  // Holds both ends of int64_t, so a comparison that subtracted one order from another would
  // overflow. The two sevens at positions 3 and 4 must stay in that sequence.
  EXPECT_EQ(applied({INT64_MAX, -1, INT64_MIN, 7, 7}), (std::vector<size_t>{2, 1, 3, 4, 0}));

  // Through the reader: the orders 5, none (its position, 1) and 5.
  const Read r = read_manifest_text(with_features(patch("00", "replace = \"01\"\norder = 5\n") + patch("00", "replace = \"02\"\n") +
                                         patch("00", "replace = \"03\"\norder = 5\n")));
  ASSERT_TRUE(r.ok) << r.message;
  // A copy, because r is const and the sort rearranges the vector itself.
  std::vector<ModPatch> patches = r.package.patches;
  sort_in_application_order(patches);
  ASSERT_EQ(patches.size(), 3u);
  // The replaced byte identifies each patch after sorting: orders 5, 1, 5 turn 01, 02, 03 into 02,
  // 01, 03.
  EXPECT_EQ(patches[0].replace[0], 0x02);
  EXPECT_EQ(patches[1].replace[0], 0x01);
  EXPECT_EQ(patches[2].replace[0], 0x03);
}

namespace {

// Valid in form, but not the digest of anything written here, so it serves where the reader checks
// only the form and as the wrong hash in the checksum case. It has to stay above kPinned, which is
// built from it: strings at namespace scope in one source file are initialised from top to bottom.
const std::string kSha(64, 'a');
const std::string kPayload = "overlay payload bytes";

// Two targets pinned to a disc (unless told otherwise); feature a has the
// verified file resource "src" of 100 bytes, the unverified file "loose", the
// input "in" and the folder "dir"; feature b the verified file "other".
const std::string kPinned = "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + kSha +
                            "\"\n[[target]]\ngame_id = \"GAME_000.02\"\ndisc_sha256 = \"" + kSha + "\"\n";

// The resources are placed before the caller's tables and the targets default to pinned ones, so a
// plain overlay row does not fail for its targets. Rows about targets pass their own.
std::string with_overlays(const std::string& tables, int format_version = 11, const std::string& targets = kPinned) {
  // Format, size and hash together make a resource usable as an overlay source; "loose" lacks all
  // three. The size of 100 is the bound that the slice rows work against.
  const std::string verified = "format = \"file\"\nsize = 100\nsha256 = \"" + kSha + "\"\n";
  return with_features("[[resource]]\nfeature = \"a\"\nid = \"src\"\nlabel = \"Source\"\n" + verified +
                           "[[resource]]\nfeature = \"a\"\nid = \"loose\"\nlabel = \"Loose\"\n"
                           "[[resource]]\nfeature = \"a\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n"
                           "[[resource]]\nfeature = \"b\"\nid = \"other\"\nlabel = \"Other\"\n" +
                           verified + tables,
                       format_version, "", targets);
}

// File names are written in single quotes, which make a TOML literal string, so data\p.bin reaches
// the reader with its backslash. In double quotes \p would be an invalid escape and the manifest
// would not parse. The offset 4704 is 2 * 2352, the start of a raw sector.
std::string file_overlay(const std::string& file, const std::string& sha, const std::string& extra = "") {
  return "[[overlay]]\nfeature = \"a\"\ntarget = \"disc_raw\"\noffset = 4704\nfile = '" + file + "'\nsha256 = \"" +
         sha + "\"\n" + extra;
}

// The slice text supplies size and, if wanted, resource_offset. The expected_sha256 is always
// written because a resource overlay is refused without it; the row that tests this spells out its
// table by hand.
std::string resource_overlay(const std::string& resource, const std::string& slice, const std::string& extra = "") {
  return "[[overlay]]\nfeature = \"a\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"" + resource + "\"\n" + slice +
         "sha256 = \"" + kSha + "\"\nexpected_sha256 = \"" + kSha + "\"\n" + extra;
}

// Writes the payload into data/p.bin of the manifest's folder.
void payload(const fs::path& folder) { write_text(folder / "data" / "p.bin", kPayload); }

}  // namespace

// Overlay rows may have a fourth element, a function that puts files into the manifest's folder
// before it is read. Rows that fail before a payload is opened can do without it.
TEST(ManifestOverlays, EveryMessageInCheckOrder) {
  // The true digest of the payload, so a row that uses it cannot end in the checksum message once
  // the file is there.
  const std::string good = fingerprint_text(kPayload);
  // With no resource_offset the slice starts at 0: bytes 0 to 9 of the 100.
  const std::string slice = "size = 10\n";
  // Slices may touch the end but not pass it: 60 + 40 = 100 loads, 60 + 41 = 101 is refused. A
  // start at the int64_t maximum with size 1 must be refused as well, where adding the two first
  // would overflow. A when_feature is judged by the form of its ids, so a package that is not
  // installed is no fault. The disc_sha256 of the targets is looked at after the last overlay,
  // which is why a bad second overlay is reported before a target without one.
  expect_cases({
      {"empty array without features", head("overlay = []\n") + kTarget,
       "disc overlays require explicit [[feature]] ownership"},
      {"empty array with features", with_overlays("", 11, std::string(kTarget) + "overlay = []\n"), ""},
      {"unknown feature", with_overlays("[[overlay]]\nfeature = \"c\"\ntarget = \"disc\"\n"),
       "overlay references unknown feature"},
      {"target disc", with_overlays("[[overlay]]\nfeature = \"a\"\ntarget = \"disc\"\noffset = 0\n"),
       "overlay target must be disc_raw or disc_user"},
      {"target main_exe", with_overlays("[[overlay]]\nfeature = \"a\"\ntarget = \"main_exe\"\noffset = 0\n"),
       "overlay target must be disc_raw or disc_user"},
      {"negative offset", with_overlays("[[overlay]]\nfeature = \"a\"\ntarget = \"disc_raw\"\noffset = -1\n"),
       "overlay offset is negative"},
      {"neither source", with_overlays("[[overlay]]\nfeature = \"a\"\ntarget = \"disc_raw\"\noffset = 0\n"),
       "overlay requires exactly one file or resource"},
      {"both sources", with_overlays(file_overlay("data/p.bin", good, "resource = \"src\"\n")),
       "overlay requires exactly one file or resource"},
      {"climbing name", with_overlays(file_overlay("../p.bin", good)), "overlay file path is unsafe"},
      {"drive name", with_overlays(file_overlay("C:p.bin", good)), "overlay file path is unsafe"},
      {"a folder", with_overlays(file_overlay("data", good)), "overlay file path is unsafe", payload},
      // Resource overlays.
      {"resource at format 9", with_overlays(resource_overlay("zz", slice), 9),
       "resource overlays require format_version 10"},
      {"unknown resource", with_overlays(resource_overlay("zz", slice)),
       "overlay requires a verified same-feature file resource"},
      {"unverified resource", with_overlays(resource_overlay("loose", slice)),
       "overlay requires a verified same-feature file resource"},
      {"folder resource", with_overlays(resource_overlay("dir", slice)),
       "overlay requires a verified same-feature file resource"},
      {"other feature's resource", with_overlays(resource_overlay("other", slice)),
       "overlay requires a verified same-feature file resource"},
      {"slice to the end", with_overlays(resource_overlay("src", "resource_offset = 60\nsize = 40\n")), ""},
      {"slice one past", with_overlays(resource_overlay("src", "resource_offset = 60\nsize = 41\n")),
       "overlay resource slice is out of bounds"},
      {"whole resource", with_overlays(resource_overlay("src", "size = 100\n")), ""},
      {"negative slice start", with_overlays(resource_overlay("src", "resource_offset = -1\nsize = 1\n")),
       "overlay resource slice is out of bounds"},
      {"empty slice", with_overlays(resource_overlay("src", "size = 0\n")), "overlay resource slice is out of bounds"},
      {"huge slice start", with_overlays(resource_overlay("src", "resource_offset = 9223372036854775807\nsize = 1\n")),
       "overlay resource slice is out of bounds"},
      // Hashes.
      {"upper-case hash", with_overlays(file_overlay("data/p.bin", std::string(64, 'A'))),
       "overlay hashes must be lowercase SHA-256", payload},
      {"63 characters", with_overlays(file_overlay("data/p.bin", std::string(63, 'a'))),
       "overlay hashes must be lowercase SHA-256", payload},
      {"65 characters", with_overlays(file_overlay("data/p.bin", std::string(65, 'a'))),
       "overlay hashes must be lowercase SHA-256", payload},
      {"upper-case expected hash",
       with_overlays(file_overlay("data/p.bin", good, "expected_sha256 = \"" + std::string(64, 'B') + "\"\n")),
       "overlay hashes must be lowercase SHA-256", payload},
      {"resource without expected",
       with_overlays("[[overlay]]\nfeature = \"a\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"src\"\nsize = 1\n"
                     "sha256 = \"" + kSha + "\"\n"),
       "resource overlay requires expected_sha256"},
      // Payloads.
      {"file without expected", with_overlays(file_overlay("data/p.bin", good)), "", payload},
      {"backslash name", with_overlays(file_overlay("data\\p.bin", good)), "", payload},
      {"empty payload", with_overlays(file_overlay("e.bin", fingerprint_text(""))), "overlay payload is empty",
       [](const fs::path& d) { write_text(d / "e.bin", ""); }},
      {"checksum", with_overlays(file_overlay("data/p.bin", kSha)), "overlay payload checksum failed", payload},
      // when_feature.
      {"when_feature at format 3",
       with_features(file_overlay("data/p.bin", good, "when_feature = { package = \"x\", feature = \"y\", enabled = true }\n"),
                     3, "", kPinned),
       "overlay when_feature requires format_version 4", payload},
      {"when_feature unknown key",
       with_overlays(file_overlay("data/p.bin", good,
                                  "when_feature = { package = \"x\", feature = \"y\", enabled = true, version = \"1\" }\n")),
       "overlay when_feature has unknown field: version", payload},
      {"when_feature invalid id",
       with_overlays(file_overlay("data/p.bin", good, "when_feature = { package = \"X\", feature = \"y\", enabled = true }\n")),
       "overlay when_feature references an invalid id", payload},
      {"when_feature of a package not installed",
       with_features(file_overlay("data/p.bin", good, "when_feature = { package = \"x\", feature = \"y\", enabled = false }\n"),
                     4, "", kPinned),
       "", payload},
      {"condition of another feature", with_overlays(file_overlay("data/p.bin", good, "when = { m = \"1\" }\n")),
       "overlay references unknown option", payload},
      // The targets are judged after every overlay.
      {"a target without disc_sha256",
       with_overlays(file_overlay("data/p.bin", good), 11,
                     "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + kSha + "\"\n" + kTarget),
       "feature disc overlays require an exact disc_sha256 on every [[target]]", payload},
      {"a target without disc_sha256, then a bad overlay",
       with_overlays(file_overlay("data/p.bin", good) + "[[overlay]]\nfeature = \"c\"\n", 11,
                     "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + kSha + "\"\n" + kTarget),
       "overlay references unknown feature", payload},
      {"an upper-case disc_sha256",
       with_overlays(resource_overlay("src", slice), 11,
                     "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + std::string(64, 'A') + "\"\n"),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
  });
}

// These cases depend on what lies in the folder and not just on the text: the file has to be
// there, match its hash and, after links are resolved, still lie within the package.
TEST(ManifestOverlays, PayloadsAreReadHashedAndConfinedToThePackage) {
  const std::string good = fingerprint_text(kPayload);
  // A missing payload: the reader's message, naming the joined path.
  const Read missing = read_manifest_text(with_overlays(file_overlay("data/p.bin", good)));
  EXPECT_FALSE(missing.ok);
  // The folder of the package is filled in even though the read failed, so the test can build the
  // path that the message must contain.
  EXPECT_EQ(missing.message, "cannot open " + (missing.package.folder / "data" / "p.bin").string());

  // A payload changed after its hash was written into the manifest.
  const Read changed = read_manifest_text(with_overlays(file_overlay("data/p.bin", good)),
                                 [](const fs::path& d) { write_text(d / "data" / "p.bin", kPayload + "!"); });
  // The file is one byte longer than the one that was hashed. The manifest states no size for a
  // file overlay, so the digest is what catches the change.
  EXPECT_EQ(changed.message, "overlay payload checksum failed");

  // A link leading out of the package, to a file whose hash matches, and a
  // folder link leading out: refused without reading anything.
  const fs::path outside = case_dir() / "outside.bin";
  // The content matches the hash in the manifest. Without the confinement check both links below
  // would load, so their refusal cannot be put down to a wrong payload.
  write_text(outside, kPayload);
  const Read link_out = read_manifest_text(with_overlays(file_overlay("data/p.bin", good)), [&](const fs::path& d) {
    // create_symlink does not create missing parent folders, so data has to be made first.
    fs::create_directories(d / "data");
    fs::create_symlink(outside, d / "data" / "p.bin");
  });
  // The name data/p.bin is harmless as text; the fault shows only after the link has been
  // resolved.
  EXPECT_EQ(link_out.message, "overlay file path is unsafe");
  // Here the link is a folder in the middle of the path, and the last component is a regular file.
  // Looking at the final file alone would miss it.
  const Read folder_out = read_manifest_text(with_overlays(file_overlay("up/outside.bin", good)),
                                    [&](const fs::path& d) { fs::create_directory_symlink(case_dir(), d / "up"); });
  EXPECT_EQ(folder_out.message, "overlay file path is unsafe");

  // A link that stays inside the package is followed.
  const Read link_in = read_manifest_text(with_overlays(file_overlay("alias.bin", good) +
                                               file_overlay("data/p.bin", good, "order = -1\n")),
                                 [](const fs::path& d) {
                                   // The payload is written before the link to it, so the link has
                                   // an existing target inside the package when the manifest is
                                   // read.
                                   payload(d);
                                   fs::create_symlink(d / "data" / "p.bin", d / "alias.bin");
                                 });
  ASSERT_TRUE(link_in.ok) << link_in.message;
  const std::vector<ModOverlay>& o = link_in.package.overlays;
  ASSERT_EQ(o.size(), 2u);
  // The record keeps the name given in the manifest, joined to the folder, and not the file that
  // the link leads to.
  EXPECT_EQ(o[0].file, link_in.package.folder / "alias.bin");
  // The manifest has no size for this overlay; the value comes from reading the payload.
  EXPECT_EQ(o[0].size, int64_t(kPayload.size()));
  EXPECT_EQ(o[0].sha256, good);
  EXPECT_EQ(o[0].target, ModPatchTarget::disc_raw);
  EXPECT_EQ(o[0].offset, 4704);
  EXPECT_EQ(o[0].order, 0);
  // Reading does not sort: the overlay with order -1 would be applied first but stays second in
  // the vector, where the manifest has it.
  EXPECT_EQ(o[1].order, -1);
  // A file overlay may leave out expected_sha256, and the member is then empty. For a resource
  // overlay the reader insists on it.
  EXPECT_TRUE(o[0].resource.empty() && o[0].expected_sha256.empty());
}

TEST(ManifestOverlays, RecordsAsReadAndTheirOrder) {
  // Three slices of one resource, with the sizes 20, 5 and 6 as their marks for the sort at the
  // end. Their disc ranges coincide and still load together, unlike the fields within one patch,
  // which may not overlap.
  const Read r = read_manifest_text(with_overlays(
      resource_overlay("src", "resource_offset = 10\nsize = 20\n",
                       "order = 2\nwhen = { flag = \"true\" }\n"
                       "when_feature = { package = \"other-pack\", feature = \"hud\", enabled = false }\n") +
      resource_overlay("src", "size = 5\n", "order = 1\n") + resource_overlay("src", "size = 6\n", "order = 2\n")));
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<ModOverlay>& o = r.package.overlays;
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].target, ModPatchTarget::disc_user);
  // The empty file tells a resource overlay from one with its own payload; file overlays have an
  // empty resource instead.
  EXPECT_TRUE(o[0].file.empty());
  EXPECT_EQ(o[0].resource, "src");
  EXPECT_EQ(o[0].resource_offset, 10);
  EXPECT_EQ(o[0].size, 20);
  EXPECT_EQ(o[0].expected_sha256, kSha);
  EXPECT_EQ(o[0].conditions, (std::map<std::string, std::string>{{"flag", "true"}}));
  // Needed beside when_feature_enabled: an explicit "must be disabled", as here, would otherwise
  // be confused with no condition, as in the next overlay.
  EXPECT_TRUE(o[0].has_when_feature);
  EXPECT_EQ(o[0].when_feature_package, "other-pack");
  EXPECT_EQ(o[0].when_feature_feature, "hud");
  EXPECT_FALSE(o[0].when_feature_enabled);
  EXPECT_FALSE(o[1].has_when_feature);

  // Equal orders keep manifest order.
  std::vector<const ModOverlay*> order;
  // Pointers are sorted in place of records, so the package stays const and in manifest order.
  // They are valid while r lives.
  for (const ModOverlay& e : o) order.push_back(&e);
  sort_in_application_order(order);
  // The orders 2, 1, 2 give the sizes 5, 20, 6: the 1 moves to the front, and the two overlays
  // with order 2 keep their sequence.
  EXPECT_EQ(order[0]->size, 5);
  EXPECT_EQ(order[1]->size, 20);
  EXPECT_EQ(order[2]->size, 6);
}

namespace {

// The extra text follows the id directly, so it has to consist of further keys of this plugin
// before any new table starts.
std::string plugin(const std::string& feature, const std::string& id, const std::string& extra = "") {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" + extra;
}

const std::string kHostOnly = "netplay = \"host_only\"\n";

}  // namespace

// The rows pin the refusals and the two format gates, 5 for plugins at all and 11 for host_only
// alone; host_output still loads at format 10. An empty plugin array is enough to trigger the
// ownership and format checks, because the key is present.
TEST(ManifestPlugins, EveryMessageAndTheNetplayClasses) {
  expect_cases({
      {"empty array without features", head("plugin = []\n") + kTarget, "plugins require explicit [[feature]] ownership"},
      {"empty array at format 4", with_features("", 4, "plugin = []\n"), "plugins require format_version 5"},
      {"at format 5", with_features(plugin("a", "kestrova.hud"), 5), ""},
      {"unknown feature", with_features(plugin("c", "kestrova.hud")), "plugin references unknown feature"},
      {"invalid id", with_features(plugin("a", "Kestrova.HUD")), "invalid plugin id"},
      {"unknown class", with_features(plugin("a", "p", "netplay = \"peer\"\n")),
       "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
      {"class case", with_features(plugin("a", "p", "netplay = \"Input\"\n")),
       "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
      {"host_only at format 10", with_features(plugin("a", "p", kHostOnly), 10),
       "plugin netplay = \"host_only\" requires format_version 11"},
      {"host_output at format 10", with_features(plugin("a", "p", "netplay = \"host_output\"\n"), 10), ""},
      {"condition", with_features(plugin("a", "p", "when_value = \"1\"\n")),
       "plugin condition requires both when_option and when_value"},
  });

  // One plugin for each netplay class except host_only, plus two without a class: p.none has no
  // key and p.empty an empty string, which must mean the same.
  const Read r = read_manifest_text(with_features(plugin("a", "p.none") + plugin("a", "p.empty", "netplay = \"\"\norder = 9\n") +
                                         plugin("a", "p.view", "netplay = \"local_view\"\n") +
                                         plugin("b", "p.input", "netplay = \"input\"\nwhen = { m = \"3\" }\n") +
                                         plugin("b", "p.out", "netplay = \"host_output\"\n")));
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<ModPlugin>& p = r.package.plugins;
  // Also keeps the loop below within want, which has exactly five rows.
  ASSERT_EQ(p.size(), 5u);
  // The class is stored as four separate booleans, so each row checks that the right one is set
  // and that the other three are not.
  struct Flags {
    bool local_view, input, host_output, host_only;
  };
  const Flags want[] = {{false, false, false, false}, {false, false, false, false}, {true, false, false, false},
                        {false, true, false, false},  {false, false, true, false}};
  for (size_t i = 0; i < p.size(); i++) {
    EXPECT_EQ(p[i].local_view, want[i].local_view) << p[i].id;
    EXPECT_EQ(p[i].input, want[i].input) << p[i].id;
    EXPECT_EQ(p[i].host_output, want[i].host_output) << p[i].id;
    EXPECT_EQ(p[i].host_only, want[i].host_only) << p[i].id;
  }
  EXPECT_EQ(p[0].order, 0);
  EXPECT_EQ(p[1].order, 9);
  // The default order is the position in the manifest and not a continuation of the last explicit
  // one: after an order of 9 the third plugin gets 2.
  EXPECT_EQ(p[2].order, 2);
  EXPECT_EQ(p[3].feature, "b");
  EXPECT_EQ(p[3].conditions, (std::map<std::string, std::string>{{"m", "3"}}));
  // The feature flag follows from host_only plugins, and this manifest has none; host_output does
  // not set it.
  for (const ModFeature& f : r.package.features) EXPECT_FALSE(f.host_only) << f.id;
}

// A feature with a host_only plugin may have further host_only plugins, but no other plugin,
// resource, patch, requirement or overlay. The rule needs the whole manifest, so it can be judged
// only after the last section has been read, and the sequence of the plugins does not matter: an
// input plugin ahead of the host_only ones is refused too.
TEST(ManifestPlugins, HostOnlyFeaturesOwnNothingElse) {
  const std::string closing = "feature a: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins";
  const std::string two = plugin("a", "p.one", kHostOnly) + plugin("a", "p.two", kHostOnly);
  const std::string res_a = "[[resource]]\nfeature = \"a\"\nid = \"r\"\nlabel = \"R\"\n";
  const std::string res_b = "[[resource]]\nfeature = \"b\"\nid = \"r\"\nlabel = \"R\"\n";
  // The rows point into closing through c_str(), so that string has to stay alive and unchanged
  // until the call returns. The rule is applied to each feature separately: a resource and a plain
  // plugin of b do not affect a, and options or a constraint of a itself are allowed.
  expect_cases({
      {"two host_only plugins", with_features(two), ""},
      {"and a plugin without netplay", with_features(two + plugin("a", "p.three")), closing.c_str()},
      {"and an input plugin", with_features(plugin("a", "p.in", "netplay = \"input\"\n") + two), closing.c_str()},
      {"and a resource", with_features(res_a + two), closing.c_str()},
      {"another feature's resource", with_features(res_b + two + plugin("b", "p.b")), ""},
      {"and a patch", with_features(patch("00", "replace = \"ff\"\n") + two), closing.c_str()},
      {"and a requirement",
       with_features("[[requirement]]\nfeature = \"a\"\npackage = \"base\"\nrequires_feature = \"core\"\n" + two),
       closing.c_str()},
      {"and an overlay",
       with_overlays(resource_overlay("src", "size = 1\n") + plugin("a", "p.one", kHostOnly)), closing.c_str()},
      // Options and constraints of the feature are no contribution.
      {"with options and a constraint",
       with_features("[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n" + two), ""},
  });

  const Read r = read_manifest_text(with_features(res_b + two + plugin("b", "p.b", "netplay = \"host_output\"\n")));
  ASSERT_TRUE(r.ok) << r.message;
  // The reader derives the flag from the plugins; the manifest has no such key for a feature here.
  // Both lookups are dereferenced directly because with_features declares a and b.
  EXPECT_TRUE(find_feature(r.package, "a")->host_only);
  EXPECT_FALSE(find_feature(r.package, "b")->host_only);

  // The second of two failing features is named only when the first passes.
  const Read second = read_manifest_text(with_features(plugin("a", "p.a", kHostOnly) + plugin("b", "p.b", kHostOnly) +
                                              plugin("b", "p.c")));
  EXPECT_EQ(second.message,
            "feature b: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
}

namespace {

// A package without [[feature]] tables, with the legacy boolean option hq.
std::string legacy(const std::string& tables, int format_version = 11) {
  // Derived discs are refused in a manifest with [[feature]] tables, so their cases need this
  // older shape. The option has no feature key, and conditions refer to it by its id alone.
  return head("", format_version) + kTarget + "[[option]]\nid = \"hq\"\nlabel = \"HQ\"\ntype = \"boolean\"\n" + tables;
}

std::string derived(const std::string& patch_name, const std::string& extra = "", int64_t output_size = 4096) {
  // The single quotes again keep a backslash in the name. The patch hash is valid in form but does
  // not belong to the file that delta() writes, and such manifests still load: unlike overlay
  // payloads, the delta is not compared with its hash when the manifest is read.
  return "[[derived_disc]]\npatch = '" + patch_name + "'\npatch_sha256 = \"" + kSha + "\"\noutput_size = " +
         std::to_string(output_size) + "\noutput_sha256 = \"" + std::string(64, 'b') + "\"\n" + extra;
}

// The content is a placeholder and no real delta; for reading the manifest it is enough that the
// file exists.
void delta(const fs::path& folder) { write_text(folder / "deltas" / "d.vcdiff", "delta"); }

}  // namespace

TEST(ManifestDerivedDiscs, EveryMessageAndTheDeltaFile) {
  const fs::path outside = case_dir() / "outside.vcdiff";
  // The file outside the package must exist, or the link to it would be dangling and could be
  // reported as a missing asset.
  write_text(outside, "delta");
  // Two messages divide the path faults. A name that climbs out or a link that leads out is
  // unsafe, while an absent file, a folder and a dangling link within the package are missing
  // assets. That differs from overlays, where a folder counts as unsafe. The missing message
  // repeats the name as the manifest has it, backslash included. The row with the upper-case hash
  // creates no file, so the hash form must be checked before the file is looked for.
  expect_cases({
      {"empty array with features", with_features("", 11, "derived_disc = []\n"),
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"other kind", legacy(derived("deltas/d.vcdiff", "kind = \"bsdiff\"\n")), "derived_disc kind must be vcdiff", delta},
      {"unsafe name", legacy(derived("../d.vcdiff")), "derived_disc patch path is unsafe"},
      {"upper-case hash", legacy("[[derived_disc]]\npatch = \"d\"\npatch_sha256 = \"" + std::string(64, 'A') +
                                 "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n"),
       "derived_disc hashes must be lowercase SHA-256"},
      {"size 0", legacy(derived("deltas/d.vcdiff", "", 0)), "derived_disc output_size must be positive", delta},
      {"condition", legacy(derived("deltas/d.vcdiff", "when_option = \"hq\"\nwhen_value = \"on\"\n")),
       "derived_disc condition has invalid option value", delta},
      {"absent delta", legacy(derived("deltas\\d.vcdiff")), "derived_disc patch asset is missing: deltas\\d.vcdiff"},
      {"a folder", legacy(derived("deltas")), "derived_disc patch asset is missing: deltas", delta},
      {"a link out", legacy(derived("d.vcdiff")), "derived_disc patch path is unsafe",
       [&](const fs::path& d) { fs::create_symlink(outside, d / "d.vcdiff"); }},
      {"a dangling link", legacy(derived("d.vcdiff")), "derived_disc patch asset is missing: d.vcdiff",
       [&](const fs::path& d) { fs::create_symlink(d / "gone", d / "d.vcdiff"); }},
      {"no format gate", legacy(derived("deltas/d.vcdiff"), 1), "", delta},
  });

  // Both entries name the same file, once with a slash and once with a backslash, and only the
  // second one states its kind.
  const Read r = read_manifest_text(legacy(derived("deltas/d.vcdiff", "when = { hq = \"true\" }\n") + derived("deltas\\d.vcdiff",
                                                                                                     "kind = \"vcdiff\"\n")),
                           delta);
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<ModDerivedDisc>& d = r.package.derived_discs;
  ASSERT_EQ(d.size(), 2u);
  // This entry has no kind key, so the value is the default.
  EXPECT_EQ(d[0].kind, "vcdiff");
  EXPECT_EQ(d[0].patch, r.package.folder / "deltas" / "d.vcdiff");
  // The backslash was taken as a folder separator, so both spellings give the same path.
  EXPECT_EQ(d[1].patch, d[0].patch);
  EXPECT_EQ(d[0].patch_sha256, kSha);
  EXPECT_EQ(d[0].output_size, 4096);
  EXPECT_EQ(d[0].output_sha256, std::string(64, 'b'));
  // As with patches, a condition given through the when table also fills the single-condition
  // members.
  EXPECT_EQ(d[0].when_option, "hq");
  EXPECT_EQ(d[0].when_value, "true");
  // The second entry has no condition, and nothing of the first one's may carry over into it.
  EXPECT_TRUE(d[1].conditions.empty() && d[1].when_option.empty());
}
