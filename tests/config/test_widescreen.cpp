// game.toml [widescreen] with its cull, bg2d, backdrop and dome sub-tables,
// [draw_distance], [mod_immediate] and the retired [quality] tables.
#include "config_test_util.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// The path handed to the parser along with the parsed text. The tests need it because many of the
// messages begin with it.
constexpr const char* kPath = "/p/game.toml";

// The widescreen tables of a document that holds only them.
GameConfig ws_of(const std::string& text) {
  // Starts from a default GameConfig, so a field the text does not mention shows its default in
  // the result.
  GameConfig c;
  parse_widescreen_tables(parse_text(text), kPath, "/p", c);
  return c;
}

// Returns the message of the error raised while reading the text, or an empty string when it
// loads. The tables below rely on that empty string to mark rows that must be accepted.
std::string ws_error(const std::string& text) {
  return error_of([&] { ws_of(text); });
}

// "/p/game.toml: " followed by the text, the way file-naming messages read.
std::string P(const std::string& s) { return std::string(kPath) + ": " + s; }

// Builds a TOML list of quoted eight-digit hex words. The separator is added once the text is
// longer than the opening bracket, so {0x80010000, 0x80010008} gives ["80010000", "80010008"].
std::string hexs(std::initializer_list<uint32_t> v) {
  std::string o = "[";
  for (uint32_t x : v) o += fmt::format("{}\"{:08X}\"", o.size() > 1 ? ", " : "", x);
  return o + "]";
}

// The triangle fold of the file format's example: vertex registers 8, 9, 10,
// fold register 2, mask in 4, consumer BEQ $2, $zero.
std::string sxy_entry(uint32_t base = 0x80010000, const std::string& second_and = "01221024",
                      uint32_t consumer_gap = 8) {
  // Places the three ANDs at base, base + 8 and base + 16, and the consumer consumer_gap bytes
  // after the last one. With the defaults that is 0x80010000, 0x80010008, 0x80010010 and
  // 0x80010018. The word 01041024 is AND $2, $8, $4; the next two AND $2 with registers 9 and 10.
  // Tests get a faulty entry by changing one part of this valid one.
  return fmt::format("[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
                     "fold_addresses = {}\nfold_expected = [\"01041024\", \"{}\", \"01421024\"]\n"
                     "consumer_address = \"{:08X}\"\nconsumer_expected = \"10400003\"\n",
                     hexs({base, base + 8, base + 16}), second_and, base + 16 + consumer_gap);
}

std::string cone(const std::string& extra = "", const std::string& caps = "[8, 8, 8]",
                 const std::string& masks = "[\"1\", \"2\", \"4\"]") {
  // The extra text goes last but still inside the aspect_cone table, so keys passed there belong
  // to the table. Site entries have to be appended after the result, because a key that follows a
  // [[...sites]] heading belongs to that site instead.
  return "[widescreen.cull.aspect_cone]\nforward_addr = \"800A0000\"\nobject_type_offset = 6\nobject_reg = 4\n"
         "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_count_addrs = [\"800B0000\", \"800B0002\", \"800B0004\"]\n"
         "queue_capacities = " + caps + "\nqueue_type_masks = " + masks + "\n" + extra;
}

}  // namespace

TEST(Widescreen, DefaultsWithoutAndWithAnEmptyTable) {
  // A missing table and an empty one must give the same defaults.
  for (const char* text : {"", "[widescreen]\n"}) {
    GameConfig c = ws_of(text);
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.offer_widescreen);
    EXPECT_FALSE(c.offer_ultrawide || c.adaptive_view || c.auto_ui_in_place || c.auto_screen_x);
    // These two lists are not empty by default, which matters for the stored-keys test: a list in
    // the file replaces the default instead of adding to it.
    EXPECT_EQ(c.cull_screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    EXPECT_EQ(c.aspect_cone_forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.bg2d_ring_cols, 64u);
    EXPECT_EQ(c.bg2d_layer_count, 3u);
    EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.bg2d_count_site, 0u);
  }
}

TEST(Widescreen, KeysAreStored) {
  // Quoted numbers in these tables are read as hex and bare ones as decimal: "200" becomes 0x200,
  // while 400 stays 400. Several values sit at the end of their range, such as an edge scale of
  // 400, a clip edge width of 1024 and 256 guard pixels.
  GameConfig c = ws_of(
      "[widescreen]\nsprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"800A0000\"\nauto_ui_anchor = \"in_place\"\n"
      "auto_ui_size = \"proportional\"\ngameplay_state_addr = \"800C0000\"\ngameplay_state_values = [\"3\"]\n"
      "native_wide = false\nnw_left_hud_packet_lo = \"80100000\"\nnw_left_hud_packet_hi = \"80100100\"\n"
      "nw_textured_edge_scale = 400\noffer = false\noffer_ultrawide = true\n"
      "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"3C020000\"\n"
      "[[widescreen.signed_x_bound]]\naddress = \"80012344\"\nexpected = \"2402FF60\"\n"
      "[widescreen.cull]\nbias_sites = [\"80010002\", \"80010002\"]\nscreen_w_imms = [\"200\"]\nscreen_h_imms = []\n"
      "clip_edge_width = 1024\nguard_pixels = 256\nauto_backdrop = true\n"
      "[widescreen.bg2d]\nring_cols = 1\nlayer_count = 4294967295\ninit_func = \"80020000\"\n"
      "[widescreen.backdrop]\nx_sites = [\"1\", \"1\"]\n[widescreen.dome]\ncall_sites = [\"2\"]\n");
  EXPECT_EQ(c.sprite_anchor_addr, 0x800A0000u);
  EXPECT_TRUE(c.auto_ui_in_place && c.auto_ui_proportional);
  EXPECT_EQ(c.gameplay_state_values, std::vector<uint32_t>{3});
  EXPECT_FALSE(c.native_wide || c.offer_widescreen);
  EXPECT_EQ(c.nw_textured_edge_scale, 400);
  // Stops the test on a wrong count, so the index below cannot run past the end.
  ASSERT_EQ(c.signed_x_bound_sites.size(), 2u);
  // The word of the second entry, which shows that file order is kept. It is ADDIU $2, $zero,
  // -160, so a negative screen edge is accepted.
  EXPECT_EQ(c.signed_x_bound_sites[1].expected, 0x2402FF60u);
  EXPECT_EQ(c.cull_bias_sites.size(), 2u);  // site lists keep duplicates and odd addresses
  EXPECT_EQ(c.cull_screen_w_imms, std::vector<uint32_t>{0x200});
  // An explicit empty list clears the default pair 0xE0 and 0xF1.
  EXPECT_TRUE(c.cull_screen_h_imms.empty());
  EXPECT_EQ(c.cull_clip_edge_width, 1024u);
  EXPECT_EQ(c.cull_guard_pixels, 256u);
  EXPECT_TRUE(c.auto_backdrop);
  // One is a power of two, so it is the smallest ring width that passes.
  EXPECT_EQ(c.bg2d_ring_cols, 1u);
  // The largest 32-bit value is stored whole; one more is refused in the Bg2dMessages test.
  EXPECT_EQ(c.bg2d_layer_count, 0xFFFFFFFFu);
  EXPECT_EQ(c.bg2d_init_func, 0x80020000u);
  EXPECT_EQ(c.backdrop_x_sites.size(), 2u);
  EXPECT_EQ(c.dome_call_sites, std::vector<uint32_t>{2});
}

TEST(Widescreen, TableMessages) {
  // Ends right after "expected = ", so each row supplies the instruction word and any text that
  // follows it.
  const std::string sxb = "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = ";
  // The full message is compared, so a change of wording has to be made here too. In the duplicate
  // row 80012340 and 00012340 count as one address, since the segment bits are ignored, and the
  // message shows the later entry's address as written. Errors about a malformed hex string name
  // the field and carry no file path.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"sprite_tag_funcs = [\"80010000\"]", P("[widescreen] sprite_tag_funcs requires sprite_anchor_addr")},
      {"sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\"",
       P("[widescreen] sprite_tag_funcs requires sprite_anchor_addr")},
      {"auto_ui_anchor = \"Edges\"", P("[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\"")},
      {"auto_ui_size = \"big\"", P("[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\"")},
      {"gameplay_state_addr = \"1\"", P("[widescreen] gameplay_state_addr and gameplay_state_values must be set together")},
      {"gameplay_state_addr = \"1\"\ngameplay_state_values = []", P("[widescreen] gameplay_state_values must not be empty")},
      {"nw_left_hud_packet_hi = \"1\"",
       P("[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together")},
      {"nw_left_hud_packet_lo = \"5\"\nnw_left_hud_packet_hi = \"5\"",
       P("[widescreen] nw_left_hud_packet range is empty or reversed")},
      {"nw_left_hud_packet_lo = \"80100000\"\nnw_left_hud_packet_hi = \"00100000\"",
       P("[widescreen] nw_left_hud_packet range is empty or reversed")},
      {"nw_textured_edge_scale = 99", P("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]")},
      {"nw_textured_edge_scale = 401", P("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]")},
      {"nw_textured_edge_scale = -100", P("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]")},
      {sxb + "\"24020000\"", P("[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge")},
      {sxb + "\"24000010\"", P("[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero")},
      {sxb + "\"34A20010\"", P("[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero")},
      {sxb + "\"8C020000\"", P("[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI")},
      {sxb + "\"3C000000\"\n" + "[[widescreen.signed_x_bound]]\naddress = \"00012340\"\nexpected = \"3C000000\"",
       P("duplicate [[widescreen.signed_x_bound]] address 0x00012340")},
      {"sprite_tag_funcs = [\"q\"]", "config field 'widescreen.sprite_tag_funcs': expected hex string, got 'q' (stoul)"},
  };
  // The row text follows the [widescreen] heading directly, so bare keys land in that table, while
  // rows that start with their own heading open a new one.
  for (const Case& c : cases) EXPECT_EQ(ws_error("[widescreen]\n" + c.text + "\n"), c.want) << c.text;
  // LUI is accepted whatever its register and immediate.
  EXPECT_EQ(ws_of("[widescreen]\n" + sxb + "\"3C000000\"\n").signed_x_bound_sites.size(), 1u);
}

TEST(WidescreenCull, SiteTableMessages) {
  // Makes one array entry; joining several results gives several sites of the table.
  auto tbl = [](const char* kind, const std::string& body) {
    return fmt::format("[[widescreen.cull.{}]]\n{}\n", kind, body);
  };
  // The two keys shared by the site kinds. Kinds that need more get them appended by the row.
  auto addr_exp = [](uint32_t a, uint32_t e) { return fmt::format("address = \"{:08X}\"\nexpected = \"{:08X}\"\n", a, e); };
  std::string packed256;
  // The loop makes 257 entries, one more than the limit. The step of 4 keeps the addresses aligned
  // and distinct, so the count is the only thing left to refuse.
  for (uint32_t i = 0; i < 257; i++) packed256 += tbl("packed_x", addr_exp(0x80010000 + 4 * i, 0x0043102B));
  // The masked_reject and packed_x messages come without the file path, so they are not wrapped in
  // P.
  const std::string mr_msg = "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask";
  const std::string px_msg = "packed_x needs aligned SLTU rd,rs,rt with nonzero registers";
  // The words differ from valid ones in a single field. 14400000 is BNE $2, $zero and passes,
  // 14000000 tests $zero itself and fails; 04400010 is BLTZ and passes, 04410010 is BGEZ and
  // fails. For angle sites the immediate 0x100 is 256 and passes, while 0x400 is 1024, one above
  // the limit. Addresses that differ only in segment, such as 80010000 and A0010000, are
  // duplicates within one kind.
  struct Case {
    std::string body, want;  // want "" = loads
  } cases[] = {
      {"[widescreen.cull]\nclip_edge_width = 0", P("[widescreen.cull] clip_edge_width must be 1..1024")},
      {"[widescreen.cull]\nguard_pixels = -1", P("[widescreen.cull] guard_pixels must be in [0, 256]")},
      {"[widescreen.cull]\nactivation_guard_pixels = 257", P("[widescreen.cull] activation_guard_pixels must be in [0, 256]")},
      {tbl("masked_reject", addr_exp(0x80010000, 0x14400000) + "reject_mask = \"1\""), ""},
      {tbl("masked_reject", addr_exp(0x80010000, 0x04400010) + "reject_mask = \"1\""), ""},
      {tbl("masked_reject", addr_exp(0x80010000, 0x14000000) + "reject_mask = \"1\""), mr_msg},
      {tbl("masked_reject", addr_exp(0x80010000, 0x04410010) + "reject_mask = \"1\""), mr_msg},
      {tbl("masked_reject", addr_exp(0x80010002, 0x14400000) + "reject_mask = \"1\""), mr_msg},
      {tbl("masked_reject", addr_exp(0x80010000, 0x14400000) + "reject_mask = \"0\""), mr_msg},
      {tbl("masked_reject", addr_exp(0x80010000, 0x14400000) + "reject_mask = \"1\"") +
           tbl("masked_reject", addr_exp(0xA0010000, 0x14400000) + "reject_mask = \"2\""),
       "duplicate masked_reject address"},
      {tbl("packed_x", addr_exp(0x80010000, 0x0043102B)), ""},
      {tbl("packed_x", addr_exp(0x80010000, 0x0003102B)), px_msg},
      {tbl("packed_x", addr_exp(0x80010000, 0x0043102A)), px_msg},
      {tbl("packed_x", addr_exp(0x80010000, 0x0043102B)) + tbl("packed_x", addr_exp(0x00010000, 0x0043102B)),
       "duplicate packed_x address"},
      {packed256, "packed_x supports at most 256 sites"},
      {tbl("keep", addr_exp(0x80010002, 0x0043106A) + "result = 1"), ""},  // SLT with shamt, unaligned: fine
      {tbl("keep", addr_exp(0x80010000, 0x28420010) + "result = 0"), ""},
      {tbl("keep", addr_exp(0x80010000, 0x24420010) + "result = 0"),
       P("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU")},
      {tbl("keep", addr_exp(0x80010000, 0x0043102A) + "result = 2"), P("[[widescreen.cull.keep]] result must be 0 or 1")},
      {tbl("keep", addr_exp(0x80010000, 0x0043102A) + "result = -1"), P("[[widescreen.cull.keep]] result must be 0 or 1")},
      {tbl("keep", addr_exp(0x80010000, 0x0043102A) + "result = 0") +
           tbl("keep", addr_exp(0x00010000, 0x0043102A) + "result = 0"),
       P("duplicate [[widescreen.cull.keep]] address 0x00010000")},
      {tbl("scale", addr_exp(0x80010000, 0x0043102A) + "operand = \"rd\"\nhalf_extent = 1"),
       P("[[widescreen.cull.scale]] operand must be rs or rt")},
      {tbl("scale", addr_exp(0x80010000, 0x0043102A) + "operand = \"rt\"\nhalf_extent = 1025"),
       P("[[widescreen.cull.scale]] half_extent must be 1..1024")},
      {tbl("scale", addr_exp(0x80010000, 0x28420010) + "operand = \"rt\"\nhalf_extent = 1"),
       P("[[widescreen.cull.scale]] expected must be SLT/SLTU")},
      {tbl("scale", addr_exp(0x80010000, 0x0043102B) + "operand = \"rs\"\nhalf_extent = 1") +
           tbl("scale", addr_exp(0xA0010000, 0x0043102B) + "operand = \"rs\"\nhalf_extent = 1"),
       P("duplicate [[widescreen.cull.scale]] address 0xA0010000")},
      {tbl("angle", addr_exp(0x80010000, 0x24020100)), ""},
      {tbl("angle", addr_exp(0x80010000, 0x24020000)),
       P("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]")},
      {tbl("angle", addr_exp(0x80010000, 0x24020400)),
       P("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]")},
      {tbl("angle", addr_exp(0x80010000, 0x27A20100)),
       P("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]")},
      {tbl("angle", addr_exp(0x80010001, 0x24020100)), P("cull-angle address 0x80010001 is not instruction-aligned")},
      {tbl("angle", addr_exp(0x80010000, 0x24020100)) + tbl("angle", addr_exp(0x00010000, 0x20020100)),
       P("duplicate cull-angle address 0x00010000")},
      // One address in two kinds is two sites.
      {tbl("keep", addr_exp(0x80010000, 0x0043102A) + "result = 0") + tbl("angle", addr_exp(0x80010000, 0x24020100)),
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ws_error("[widescreen]\n" + c.body), c.want) << c.body;
  // The matching accepted case: exactly 256 sites still load.
  std::string ok256;
  for (uint32_t i = 0; i < 256; i++) ok256 += tbl("packed_x", addr_exp(0x80010000 + 4 * i, 0x0043102B));
  EXPECT_EQ(ws_of("[widescreen]\n" + ok256).cull_packed_x_sites.size(), 256u);
}

TEST(WidescreenCull, SxyFoldPattern) {
  // The second entry swaps the operands of its middle AND: 01221024 reads $9 and then $2, 00491024
  // reads $2 and then $9.
  GameConfig c = ws_of("[widescreen]\n" + sxy_entry() + sxy_entry(0x80020000, "00491024"));
  ASSERT_EQ(c.cull_sxy_sites.size(), 2u);  // the vertex register may stand in rs or rt
  EXPECT_EQ(c.cull_sxy_sites[0].vertex_count, 3u);
  EXPECT_EQ(c.cull_sxy_sites[0].vertex_regs, (std::vector<uint32_t>{8, 9, 10}));
  // The last AND is at 0x80010010 and the default gap is 8 bytes.
  EXPECT_EQ(c.cull_sxy_sites[0].consumer_address, 0x80010018u);

  const std::string W = P("[[widescreen.cull.sxy]] ");
  // A short name for replaced, so the rows stay readable. The search texts include their quotes or
  // brackets, which keeps a replacement to one whole value.
  auto with = [](std::string e, const std::string& from, const std::string& to) { return replaced(e, from, to); };
  // The valid entry that most rows below change.
  const std::string e = sxy_entry();
  // A row may need two changes to reach the rule it tests. For the fold register clash the vertex
  // list gets register 2, and the first AND becomes 00441024, which reads $2 and $4; otherwise
  // that AND would fail for not reading its vertex register. The entry based at 00010010 collides
  // with the third AND of the first entry at 80010010, as the segment is ignored there. Inside one
  // entry, however, the addresses must share a segment and rise strictly.
  struct Case {
    std::string text, want;
  } cases[] = {
      {with(e, "\"tri\"", "\"quadr\""), W + "kind must be \"tri\" or \"quad\""},
      {with(e, "[8, 9, 10]", "[8, 32, 10]"), W + "vertex_regs: 32 is not a GPR 1..31"},
      {with(e, "[8, 9, 10]", "[8, 9]"), W + "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
      {with(e, "[8, 9, 10]", "[8, 8, 10]"), W + "vertex_regs must be distinct"},
      {with(e, "\"80010008\"", "\"00010008\""),
       W + "0x00010008 must be word-aligned and in the segment of the first AND"},
      {with(e, "\"80010008\"", "\"80010000\""), W + "0x80010000 must follow 0x80010000"},
      {e + sxy_entry(0x00010010), W + "address 0x00010010 is already used by another sxy site"},
      {sxy_entry(0x80010000, "01221024", 20), W + "consumer_address must be within 4 instructions of the last AND"},
      {with(e, "\"01041024\"", "\"01040024\""), W + "the AND fold must not write $zero"},
      {with(e, "\"01421024\"", "\"01421025\""),
       W + "fold_expected 0x01421025 must be `and r, ...` with the same destination as the first AND"},
      {with(with(e, "[8, 9, 10]", "[2, 9, 10]"), "\"01041024\"", "\"00441024\""), W + "vertex register 2 is the fold register"},
      {with(e, "\"01221024\"", "\"01621024\""), W + "fold_expected 0x01621024 does not read vertex register 9"},
      {with(e, "\"01041024\"", "\"01091024\""),
       W + "first AND 0x01091024 must combine vertex register 8 with a separate mask register"},
      {with(e, "\"01041024\"", "\"01001024\""),
       W + "first AND 0x01001024 must combine vertex register 8 with a separate mask register"},
      {with(e, "\"01221024\"", "\"01241024\""),
       W + "fold_expected 0x01241024 must combine vertex register 9 with the fold register 2"},
      {with(e, "\"10400003\"", "\"10430003\""),
       W + "consumer_expected 0x10430003 must be beq/bne of the fold register 2 against $zero"},
  };
  for (const Case& c : cases) EXPECT_EQ(ws_error("[widescreen]\n" + c.text), c.want) << c.text;
  // A gap of 16 bytes is four instructions, the most allowed; the row with 20 bytes is five and
  // fails.
  EXPECT_EQ(ws_of("[widescreen]\n" + sxy_entry(0x80010000, "01221024", 16)).cull_sxy_sites.size(), 1u);
  // 14020003 is BNE $zero, $2, so both the branch kind and the operand order may vary.
  EXPECT_EQ(ws_of("[widescreen]\n" + with(e, "\"10400003\"", "\"14020003\"")).cull_sxy_sites.size(), 1u);

  // A quad whose ANDs span 64 bytes, and the 65th entry.
  std::string quad = "[[widescreen.cull.sxy]]\nkind = \"quad\"\nvertex_regs = [8, 9, 10, 11]\nfold_addresses = " +
                     hexs({0x80010000, 0x80010004, 0x80010008, 0x80010040}) +
                     "\nfold_expected = [\"01041024\", \"01221024\", \"01421024\", \"01621024\"]\n"
                     "consumer_address = \"80010044\"\nconsumer_expected = \"10400003\"\n";
  // The first and last AND are 0x40 bytes apart, which makes 17 instruction words counted from one
  // to the other. The consumer follows directly after, so its own distance is within the limit.
  EXPECT_EQ(ws_error("[widescreen]\n" + quad), W + "the AND fold spans more than 16 instructions");
  std::string many;
  // Entries are 0x100 bytes apart and each uses less than that, so none share an address and only
  // the count is at fault.
  for (uint32_t i = 0; i < 65; i++) many += sxy_entry(0x80010000 + 0x100 * i);
  EXPECT_EQ(ws_error("[widescreen]\n" + many), P("[[widescreen.cull.sxy]] supports at most 64 sites"));
}

TEST(WidescreenCull, AspectCone) {
  // 28420200 is SLTI $2, $2, 0x200. Its immediate serves as the threshold when the site gives
  // none.
  const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010000\"\nexpected = \"28420200\"\n";
  // The first site takes its values from the table and the instruction, while the second sets its
  // own threshold and x_reg. The second needs cosine_threshold because SLT compares two registers
  // and has no immediate.
  GameConfig c = ws_of("[widescreen]\n" + cone("forward_offsets = [4, 0, 2]\nqueue_reserve = 7\n") + site +
                       "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80010004\"\nexpected = \"0043102A\"\n"
                       "cosine_threshold = 700\nx_reg = 9\nqueue_guard = \"no\"\n");
  // The offsets keep the order of the file, since each position stands for one axis.
  EXPECT_EQ(c.aspect_cone_forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
  EXPECT_EQ(c.aspect_cone_queue_reserve, 7u);
  EXPECT_EQ(c.aspect_cone_object_type_offset, 6u);
  ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
  EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 512);  // the SLTI immediate
  EXPECT_EQ(c.aspect_cone_sites[0].x_reg, 5);              // the table's register
  EXPECT_EQ(c.aspect_cone_sites[1].cosine_threshold, 700);
  EXPECT_EQ(c.aspect_cone_sites[1].x_reg, 9);
  EXPECT_TRUE(c.aspect_cone_sites[1].queue_guard);  // a string counts as absent
  // An empty sites list is accepted, whereas leaving the key out altogether is an error, as the
  // row with cone() alone shows.
  EXPECT_TRUE(ws_of("[widescreen]\n" + cone("sites = []\n")).aspect_cone_sites.empty());

  const std::string T = P("[widescreen.cull.aspect_cone] ");
  // Faults of a single site carry this heading, faults of the table the one above.
  const std::string S = P("[[widescreen.cull.aspect_cone.sites]] ");
  // Some rows depend on small sums. Masks 3 and 1 share bit 0, so they overlap even though they
  // are not neighbours in the list. A reserve of 8 fails against the capacities 16, 8 and 16
  // because it must be below the smallest. The immediate FC00 is signed, giving -1024, which is
  // outside 1 to 1023. The z_reg = 40 row puts the key after the site heading, so it is reported
  // as a site fault.
  struct Case {
    std::string text, want;
  } cases[] = {
      {cone("forward_offsets = [0, 2, 2]\n") + site,
       T + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
      {cone("forward_offsets = [0, 2]\n") + site, T + "forward_offsets must contain exactly three values"},
      {cone("forward_offsets = [0, -2, 4]\n") + site, T + "forward_offsets values must be non-negative"},
      {cone("", "[8, 8, 0]") + site, T + "queue_capacities values must be in [1, 32767]"},
      {cone("queue_reserve = 8\n", "[16, 8, 16]") + site, T + "queue_reserve must be smaller than every queue capacity"},
      {cone("", "[8, 8, 8]", "[\"3\", \"4\", \"1\"]") + site, T + "queue_type_masks must not overlap"},
      {cone("", "[8, 8, 8]", "[\"3\", \"2\", \"4\"]") + site, T + "queue_type_masks must not overlap"},
      {cone("hysteresis_pixels = 257\n") + site, T + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {replaced(cone(), "object_type_offset = 6", "object_type_offset = 65536") + site,
       T + "object_type_offset must be in [0, 65535]"},
      {replaced(cone(), "y_reg = 7", "y_reg = 32") + site, T + "register indices must be in [0, 31]"},
      {replaced(cone(), "\"800A0000\"", "\"800A0001\"") + site, T + "forward_addr must be halfword-aligned"},
      {replaced(cone(), "\"800B0002\"", "\"800B0003\"") + site, T + "queue_count_addrs values must be halfword-aligned"},
      {cone(), T + "requires at least one [[...sites]] entry"},
      {cone() + replaced(site, "28420200", "0043102A"),
       S + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone() + replaced(site, "28420200", "2842FC00"),
       S + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone() + replaced(site, "28420200", "2C420200"), S + "expected must be signed SLTI or SLT"},
      {cone() + site + "z_reg = 40\n", S + "z_reg must be in [0, 31]"},
      {cone() + replaced(site, "80010000", "80010002"), P("aspect-cone address 0x80010002 is not instruction-aligned")},
      {cone() + site + replaced(site, "80010000", "A0010000"), P("duplicate aspect-cone address 0xA0010000")},
  };
  for (const Case& c : cases) EXPECT_EQ(ws_error("[widescreen]\n" + c.text), c.want) << c.text;
}

TEST(WidescreenBackground, Bg2dMessages) {
  EXPECT_EQ(ws_of("[widescreen.bg2d]\nring_cols = 128\n").bg2d_ring_cols, 128u);
  // 96 is 64 + 32, so it is positive but not a power of two. Zero is caught by the
  // positive-integer rule and gets the other message.
  EXPECT_EQ(ws_error("[widescreen.bg2d]\nring_cols = 96\n"), "widescreen.bg2d.ring_cols must be a power of two");
  EXPECT_EQ(ws_error("[widescreen.bg2d]\nring_cols = 0\n"), "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
  // 4294967296 is 2 to the power of 32, one more than a 32-bit field can hold.
  EXPECT_EQ(ws_error("[widescreen.bg2d]\npacket_cap = 4294967296\n"),
            "widescreen.bg2d.packet_cap must be a positive 32-bit integer");
  EXPECT_EQ(ws_error("[widescreen.bg2d]\nlayer_count = -3\n"),
            "widescreen.bg2d.layer_count must be a positive 32-bit integer");
  EXPECT_EQ(ws_error("[widescreen.bg2d]\ncap_site = \"x\"\n"),
            "config field 'widescreen.bg2d.cap_site': expected hex string, got 'x' (stoul)");
  // bg2d is a number here and not a table, so the error comes from the TOML library. Only the
  // start of its text is looked for, because the rest is the library's own wording.
  EXPECT_NE(ws_error("[widescreen]\nbg2d = 5\n").find("toml::value::contains(key): "), std::string::npos);
}

TEST(ModSites, DrawDistanceClamps) {
  // reg and max are 64-bit so that a row can write values that do not fit the parsed fields.
  auto clamp = [](uint32_t a, uint32_t e, int64_t reg, int64_t max) {
    return fmt::format("[[draw_distance.clamp]]\naddress = \"{:08X}\"\nexpected = \"{:08X}\"\nreg = {}\nmax = {}\n", a,
                       e, reg, max);
  };
  auto clamps = [](const std::string& t) { return parse_draw_distance_clamps(parse_text(t), kPath); };
  // Gives the error text for a document, empty when it parses.
  auto err = [&](const std::string& t) { return error_of([&] { clamps(t); }); };
  // 24440010 is ADDIU $4, $2, 16, which reads register 2. 00041080 is SLL $2, $4, 2, which reads
  // register 4. The first max is the lowest signed 32-bit value and must be accepted.
  auto v = clamps(clamp(0x80010000, 0x24440010, 2, -2147483648LL) + clamp(0x80010004, 0x00041080, 4, 7));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].max, INT32_MIN);
  EXPECT_EQ(v[1].reg, 4u);
  // Register 4 is what this ADDIU writes, and only a register it reads can be clamped.
  EXPECT_EQ(err(clamp(0x80010000, 0x24440010, 4, 1)),
            P("draw-distance clamp at 0x80010000: expected 0x24440010 must be an ALU instruction that reads reg 4"));
  EXPECT_EQ(err(clamp(0x80010000, 0x00041080, 0, 1)), P("draw-distance clamp at 0x80010000: reg must be 1..31"));
  // LUI writes register 4 but has no source register, so no reg value fits it.
  EXPECT_EQ(err(clamp(0x80010000, 0x3C040010, 4, 1)),
            P("draw-distance clamp at 0x80010000: expected 0x3C040010 must be an ALU instruction that reads reg 4"));
  // 2147483648 is one above the largest signed 32-bit value.
  EXPECT_EQ(err(clamp(0x80010000, 0x24440010, 2, 2147483648LL)),
            P("draw-distance clamp at 0x80010000: max is not a signed 32-bit value"));
  EXPECT_EQ(err(clamp(0x80010002, 0x24440010, 2, 1)), P("draw-distance clamp address 0x80010002 is not instruction-aligned"));
  // The two addresses differ only in their segment bits and so count as one.
  EXPECT_EQ(err(clamp(0x80010000, 0x24440010, 2, 1) + clamp(0x00010000, 0x24440010, 2, 1)),
            P("duplicate draw-distance clamp address 0x00010000"));

  // Each row asks whether a word reads a register in the sense the clamp needs. 00851021 is ADDU
  // $2, $4, $5: true for 4 and 5, false for its destination 2. DIV (0085001A) and LW (8C820000) do
  // read register 4, but they are not accepted as clampable instructions and so give false.
  struct Read {
    uint32_t word, reg;
    bool reads;
  } reads[] = {{0x24440010, 2, true},  {0x24440010, 4, false}, {0x00041080, 4, true}, {0x00041080, 0, false},
               {0x00851021, 4, true},  {0x00851021, 5, true},  {0x00851021, 2, false}, {0x3C040010, 4, false},
               {0x00A4102A, 5, true},  {0x0085001A, 4, false}, {0x8C820000, 4, false}, {0x38440010, 2, true}};
  for (const Read& r : reads) EXPECT_EQ(draw_distance_clamp_reads(r.word, r.reg), r.reads) << std::hex << r.word;
}

TEST(ModSites, ModImmediateSites) {
  // The list of values is passed as ready TOML text, so rows can hold empty, overlong or wrongly
  // typed lists.
  auto site = [](uint32_t a, uint32_t e, int64_t group, const std::string& values) {
    return fmt::format("[[mod_immediate.sites]]\naddress = \"{:08X}\"\nexpected = \"{:08X}\"\ngroup = {}\nvalues = {}\n",
                       a, e, group, values);
  };
  auto sites = [](const std::string& t) { return parse_mod_immediate_sites(parse_text(t), kPath); };
  auto err = [&](const std::string& t) { return error_of([&] { sites(t); }); };
  // Groups 0 and 63 are the ends of the allowed range. Values may be written signed or unsigned as
  // long as they fit 16 bits: 65535 is stored as 0xFFFF and -32768 as 0x8000.
  auto v = sites(site(0xA0010000, 0x8C820000, 63, "[65535, -32768]") + site(0x80010000, 0x24420001, 0, "[1]"));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].values, (std::vector<uint16_t>{0xFFFF, 0x8000}));
  // The same address with another expected word is another site.
  EXPECT_EQ(sites(site(0x80010000, 0x24420001, 0, "[1]") + site(0x00010000, 0x24420002, 0, "[1]")).size(), 2u);
  // One value more than the limit of 15.
  const std::string sixteen = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
  struct Case {
    std::string text, want;
  } cases[] = {
      {site(0x80123456, 0x24420001, 0, "[1]"), P("mod_immediate site 0x80123456: address is not instruction-aligned")},
      {site(0x00800000, 0x24420001, 0, "[1]"), P("mod_immediate site 0x00800000: address is not main RAM")},
      {site(0xC0000000, 0x24420001, 0, "[1]"), P("mod_immediate site 0xC0000000: address is not main RAM")},
      {site(0x80010000, 0x9C820000, 0, "[1]"),
       P("mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)")},
      {site(0x80010000, 0x24420001, 64, "[1]"), P("mod_immediate site 0x80010000: group must be 0..63")},
      {site(0x80010000, 0x24420001, -1, "[1]"), P("mod_immediate site 0x80010000: group must be 0..63")},
      {site(0x80010000, 0x24420001, 0, "[]"), P("mod_immediate site 0x80010000: values must list at least one immediate")},
      {site(0x80010000, 0x24420001, 0, sixteen), P("mod_immediate site 0x80010000: at most 15 values")},
      {site(0x80010000, 0x24420001, 0, "[65536]"), P("mod_immediate site 0x80010000: value 65536 does not fit 16 bits")},
      {site(0x80010000, 0x24420001, 0, "[1]") + site(0x00010000, 0x24420001, 0, "[2]"),
       P("duplicate mod_immediate site 0x00010000")},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.text), c.want) << c.text;
  // A fraction is refused by the TOML library while the list is read, so only the start of that
  // message is checked.
  EXPECT_NE(err(site(0x80010000, 0x24420001, 0, "[1.5]")).find("toml::value::as_integer(): "), std::string::npos);
}

TEST(ModSites, RetiredTablesAndReadingOrder) {
  ScratchDir d;
  // Goes through load_game_config on a real file, because the order in which tables are read shows
  // only in a full load.
  auto load_err = [&](const std::string& text) {
    return error_of([&] { load_game_config(d.write("game.toml", text)); });
  };
  const std::string retired =
      ": [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] keys "
      "are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
      "docs/config_schema.md)";
  // An empty [quality] table is already enough for the refusal; its content plays no part.
  EXPECT_EQ(load_err(game_toml("", "[quality]\n")), (d.dir / "game.toml").string() + retired);
  // The bare key has to stand before the first heading, or it would belong to the last table. A
  // quality entry that is not a table is refused with the same message.
  EXPECT_EQ(load_err("quality = 1\n" + game_toml()), (d.dir / "game.toml").string() + retired);
  // A [runtime] fault comes before a [draw_distance] fault, a [widescreen] fault before both.
  const std::string bad_clamp = "[[draw_distance.clamp]]\naddress = \"80010002\"\nexpected = \"0\"\nreg = 1\nmax = 0\n";
  // Both tables are faulty and only the first fault met is reported, so the message reveals the
  // reading order. The [runtime] message has no file path in front.
  EXPECT_EQ(load_err(game_toml("", "[runtime]\ndebug_port = -1\n" + bad_clamp)),
            "[runtime] debug_port out of range (0..65535): -1");
  // Here [runtime] is written first in the file, yet the [widescreen] fault is reported, so the
  // order is fixed by the loader and not by the text.
  EXPECT_EQ(load_err(game_toml("", "[runtime]\ndebug_port = -1\n[widescreen]\nnw_textured_edge_scale = 1\n")),
            (d.dir / "game.toml").string() + ": [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
}
