// game.toml tables of the widescreen engine and of mods: [widescreen] with
// its sub-tables cull, bg2d, backdrop and dome, then [draw_distance] and
// [mod_immediate].
//
// The loader only checks and stores; it never touches guest memory. Every
// table of instruction sites checks the instruction word it expects at the
// site for the form that its consumer can handle, so a game.toml written for
// another build of the title fails here, at start-up, instead of patching
// the wrong instruction later. Duplicate checks compare physical addresses
// (KUSEG, KSEG0 and KSEG1 views of one instruction are one site) within one
// list only.
#include "runtime/config/config_internal.h"

#include <fmt/format.h>

#include <algorithm>

namespace TolvaneV4 {

using namespace cfg_detail;

// MIPS instruction fields.
static uint32_t op_of(uint32_t w) { return w >> 26; }
// The helpers cut fixed bit fields out of a MIPS word: rs is bits 25 to 21, rt 20 to 16, rd 15 to
// 11, shamt 10 to 6. For 0x0085102A (slt r2, r4, r5) they give op 0, rs 4, rt 5, rd 2 and funct
// 0x2A.
static uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
// Only register-format words have an rd field. In an immediate-format word the same bits belong to
// the immediate, so callers test the opcode as well.
static uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
static uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31; }
static uint32_t funct_of(uint32_t w) { return w & 63; }
// Returns the raw 16 bits with no sign extension: an encoded -1 comes back as 65535. The upper
// range checks on immediates below rely on this to refuse negative values.
static uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// Primary opcodes, compared with op_of(). Opcode 0 covers the whole register-format group, so it
// names an instruction only together with a funct value.
static constexpr uint32_t kOpSpecial = 0, kOpRegimm = 1, kOpBeq = 4, kOpBne = 5, kOpAddi = 8, kOpAddiu = 9,
                          kOpSlti = 10, kOpSltiu = 11, kOpOri = 13, kOpLui = 15;
static constexpr uint32_t kFnAnd = 0x24, kFnSlt = 0x2A, kFnSltu = 0x2B;

// The default is returned, and so assigned by the callers, whenever the key is absent; it replaces
// whatever the config field held before. A value of another type is not coerced: as_boolean()
// throws.
static bool bool_key(const toml::value& t, const char* key, bool dflt) {
  const toml::value* v = opt(t, key);
  return v ? v->as_boolean() : dflt;
}

// A list of sites: an absent key keeps the default, a present one (even an
// empty array) replaces it.
static void site_list(const toml::value& t, const char* key, const std::string& prefix, std::vector<uint32_t>& out) {
  if (const toml::value* v = opt(t, key)) out = hex_list(*v, prefix + key);
}

// ---- [widescreen] ----------------------------------------------------------

static void read_widescreen_keys(const toml::value& ws, const std::string& P, GameConfig& c) {
  if (auto* v = opt(ws, "sprite_tag_funcs")) c.sprite_tag_funcs = hex_list(*v, "widescreen.sprite_tag_funcs");
  if (auto* v = opt(ws, "sprite_anchor_addr")) c.sprite_anchor_addr = hex_of(*v, "widescreen.sprite_anchor_addr");
  // The test looks at the stored values after both keys are read, not at which keys are present.
  // An explicit anchor of 0 is therefore refused when functions are listed, while an empty
  // function list asks for no anchor.
  if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0)
    fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", P));
  c.hud_sprt_squash = bool_key(ws, "hud_sprt_squash", false);
  c.auto_ui_squash = bool_key(ws, "auto_ui_squash", false);
  // Only the choice is kept, as one boolean. An unknown word is refused rather than treated as
  // "edges", and an absent key leaves the field untouched.
  if (auto* v = opt(ws, "auto_ui_anchor")) {
    const std::string s = str_of(*v);
    if (s != "edges" && s != "in_place")
      fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", P, s));
    c.auto_ui_in_place = s == "in_place";
  }
  if (auto* v = opt(ws, "auto_ui_size")) {
    const std::string s = str_of(*v);
    if (s != "original" && s != "proportional")
      fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", P, s));
    c.auto_ui_proportional = s == "proportional";
  }
  c.full_2d = bool_key(ws, "full_2d", false);
  c.gte_game_mode = bool_key(ws, "gte_game_mode", false);
  c.precise_nclip = bool_key(ws, "precise_nclip", false);

  // The two pointers are kept so that the pairing check can tell an absent key from one whose
  // value is 0 or empty.
  const toml::value* gs_addr = opt(ws, "gameplay_state_addr");
  const toml::value* gs_vals = opt(ws, "gameplay_state_values");
  if (gs_addr) c.gameplay_state_addr = hex_of(*gs_addr, "widescreen.gameplay_state_addr");
  if (gs_vals) c.gameplay_state_values = hex_list(*gs_vals, "widescreen.gameplay_state_values");
  if ((gs_addr != nullptr) != (gs_vals != nullptr))
    fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", P));
  // Needed on top of the pairing check: an empty array counts as present, yet gives no value to
  // compare the state with.
  if (gs_vals && c.gameplay_state_values.empty())
    fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", P));

  // native_wide, like offer further down, is on unless the file turns it off. These defaults apply
  // only when a [widescreen] table exists, because the caller returns early without one.
  c.native_wide = bool_key(ws, "native_wide", true);
  c.nw_hud_corners = bool_key(ws, "nw_hud_corners", false);
  const toml::value* lo = opt(ws, "nw_left_hud_packet_lo");
  const toml::value* hi = opt(ws, "nw_left_hud_packet_hi");
  if (lo) c.nw_left_hud_packet_lo = hex_of(*lo, "widescreen.nw_left_hud_packet_lo");
  if (hi) c.nw_left_hud_packet_hi = hex_of(*hi, "widescreen.nw_left_hud_packet_hi");
  if ((lo != nullptr) != (hi != nullptr))
    fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", P));
  // Testing lo alone is enough, since the pairing check above has already refused a lone key.
  // Equal bounds are refused too.
  if (lo && c.nw_left_hud_packet_lo >= c.nw_left_hud_packet_hi)
    fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", P));

  c.nw_backdrop = bool_key(ws, "nw_backdrop", false);
  c.clear_reveal = bool_key(ws, "clear_reveal", false);
  c.nw_flat_backdrop = bool_key(ws, "nw_flat_backdrop", false);
  c.nw_phase_backdrop = bool_key(ws, "nw_phase_backdrop", false);
  c.nw_textured_edges = bool_key(ws, "nw_textured_edges", false);
  if (auto* v = opt(ws, "nw_textured_edge_scale")) {
    // The range is checked on the 64-bit integer before it is narrowed. 0 is a separate permitted
    // value, so 0, 100 and 400 pass while 50 and 401 do not.
    const int64_t n = v->as_integer();
    if (n != 0 && (n < 100 || n > 400))
      fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", P));
    c.nw_textured_edge_scale = (int32_t)n;
  }
  c.nw_full_mirror = bool_key(ws, "nw_full_mirror", false);

  if (auto* v = opt(ws, "signed_x_bound")) {
    // Holds the physical addresses met so far in this list. It is local, so the same instruction
    // may still appear in a list of another kind.
    std::set<uint32_t> seen;
    for (const toml::value& e : v->as_array()) {
      WidescreenSignedBoundSite s;
      s.address = hex_of(e.at("address"), "widescreen.signed_x_bound.address");
      s.expected = hex_of(e.at("expected"), "widescreen.signed_x_bound.expected");
      const uint32_t op = op_of(s.expected);
      // ADDIU and ORI are accepted only as constant loads, with $zero as source. For example
      // 0x24020140 (addiu r2, $zero, 320) has rs 0, rt 2 and immediate 320, so it passes all three
      // tests.
      if (op == kOpAddiu || op == kOpOri) {
        if (rs_of(s.expected) != 0)
          fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", P));
        if (rt_of(s.expected) == 0)
          fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", P));
        if (imm_of(s.expected) == 0)
          fail(fmt::format(
              "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge", P));
      } else if (op != kOpLui) {
        // LUI is accepted on its opcode alone; the register and immediate tests above do not apply
        // to it.
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", P));
      }
      // insert() reports whether the address was new, so one call both tests and records it.
      // 0x80012340 and 0xA0012340 reduce to the same physical address, and the second is refused.
      if (!seen.insert(phys(s.address)).second)
        fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", P, s.address));
      c.signed_x_bound_sites.push_back(s);
    }
  }
  c.offer_widescreen = bool_key(ws, "offer", true);
  c.offer_ultrawide = bool_key(ws, "offer_ultrawide", false);
  c.adaptive_view = bool_key(ws, "adaptive_view", false);
}

// ---- [widescreen.cull] -----------------------------------------------------

static void read_masked_reject(const toml::value& arr, GameConfig& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : arr.as_array()) {
    WidescreenMaskedRejectSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.masked_reject.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.masked_reject.expected");
    s.reject_mask = hex_of(e.at("reject_mask"), "widescreen.cull.masked_reject.reject_mask");
    // BNE reg, $zero (opcode 5) or BLTZ reg (REGIMM with rt 0): opcodes 1 and 5
    // are the only ones that pass the mask.
    const bool form = (s.expected & 0xEC000000u) == 0x04000000u && rt_of(s.expected) == 0 && rs_of(s.expected) != 0;
    // With r4 as the tested register, 0x14800005 (BNE) and 0x04800005 (BLTZ) pass. BEQ fails the
    // opcode mask, BGEZ has rt 1, and a test of $zero itself fails on rs.
    if (!form || (s.address & 3) != 0 || s.reject_mask == 0)
      fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
    if (!seen.insert(phys(s.address)).second) fail("duplicate masked_reject address");
    c.cull_masked_reject_sites.push_back(s);
    // The size is checked after the push, so the 256th site is accepted and the 257th stops the
    // load.
    if (c.cull_masked_reject_sites.size() > 256) fail("masked_reject supports at most 256 sites");
  }
}

static void read_packed_x(const toml::value& arr, GameConfig& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : arr.as_array()) {
    WidescreenPackedXSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.packed_x.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.packed_x.expected");
    const uint32_t w = s.expected;
    // The 0x7FF mask covers shamt and funct together, so a word with a stray shift amount does not
    // count as SLTU. 0x0085102B (sltu r2, r4, r5) leaves 0x2B under the mask and has three
    // non-zero registers, so it passes.
    const bool form = op_of(w) == kOpSpecial && (w & 0x7FF) == kFnSltu && rs_of(w) && rt_of(w) && rd_of(w);
    if (!form || (s.address & 3) != 0) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
    if (!seen.insert(phys(s.address)).second) fail("duplicate packed_x address");
    c.cull_packed_x_sites.push_back(s);
    if (c.cull_packed_x_sites.size() > 256) fail("packed_x supports at most 256 sites");
  }
}

// Recognises the two register-to-register compares. The immediate forms SLTI and SLTIU have
// opcodes of their own, and read_keep() tests for them separately.
static bool is_slt_or_sltu(uint32_t w) {
  return op_of(w) == kOpSpecial && (funct_of(w) == kFnSlt || funct_of(w) == kFnSltu);
}

static void read_keep(const toml::value& arr, const std::string& P, GameConfig& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : arr.as_array()) {
    WidescreenCullKeepSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.keep.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.keep.expected");
    const int64_t result = e.at("result").as_integer();
    const uint32_t op = op_of(s.expected);
    // All four accepted instructions write a compare result of 0 or 1, which is why the result key
    // is limited to those two values.
    if (!(op == kOpSlti || op == kOpSltiu || is_slt_or_sltu(s.expected)))
      fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", P));
    // Checked while still 64 bits wide, so the narrowing on the next line cannot turn an
    // out-of-range number into 0 or 1.
    if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", P));
    s.result = (int32_t)result;
    if (!seen.insert(phys(s.address)).second)
      fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", P, s.address));
    c.cull_keep_sites.push_back(s);
  }
}

static void read_scale(const toml::value& arr, const std::string& P, GameConfig& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : arr.as_array()) {
    WidescreenCullScaleSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.scale.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.scale.expected");
    const std::string operand = str_of(e.at("operand"));
    const int64_t half = e.at("half_extent").as_integer();
    // The operand names one of the two source registers of the compare. That is why immediate
    // compares are refused below: SLTI and SLTIU have a single source register.
    if (operand != "rs" && operand != "rt")
      fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", P));
    // Stored as an index, 0 for rs and 1 for rt. The spelling check above has to come first, or an
    // unknown word would become rs.
    s.operand = operand == "rt" ? 1 : 0;
    if (half < 1 || half > 1024) fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", P));
    s.half_extent = (int32_t)half;
    if (!is_slt_or_sltu(s.expected)) fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", P));
    if (!seen.insert(phys(s.address)).second)
      fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", P, s.address));
    c.cull_scale_sites.push_back(s);
  }
}

static void read_angle(const toml::value& arr, const std::string& P, GameConfig& c) {
  std::set<uint32_t> seen;
  for (const toml::value& e : arr.as_array()) {
    WidescreenAngleSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.angle.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.angle.expected");
    const uint32_t op = op_of(s.expected), imm = imm_of(s.expected);
    // Accepts only a small positive constant load. 0x24020155 has opcode 9, rs 0 and immediate
    // 341, so it passes; 0x24020400 holds 1024 and is refused. A negative constant reads as 0x8000
    // or more and fails the upper bound.
    if (!((op == kOpAddi || op == kOpAddiu) && rs_of(s.expected) == 0 && imm >= 1 && imm <= 1023))
      fail(fmt::format(
          "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", P));
    if ((s.address & 3) != 0) fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", P, s.address));
    if (!seen.insert(phys(s.address)).second)
      fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", P, s.address));
    c.cull_angle_sites.push_back(s);
  }
}

// Throws the sxy entry's own rule text, wrapped with the file and table.
[[noreturn]] static void sxy_fail(const std::string& P, const std::string& msg) {
  fail(fmt::format("{}: [[widescreen.cull.sxy]] {}", P, msg));
}

// Checks one entry that describes a chain of ANDs, one per vertex, followed by the branch that
// tests the folded value. The caller passes the same `used` set for every entry, so two entries
// cannot share an instruction, be it an AND or a branch.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& e, const std::string& P, std::set<uint32_t>& used) {
  WidescreenSxyCullSite s;
  const std::string kind = str_of(e.at("kind"));
  // Left without a value because the last branch below never returns: sxy_fail() is marked
  // noreturn. M further down relies on the same thing.
  uint32_t n;
  if (kind == "tri")
    n = 3;
  else if (kind == "quad")
    n = 4;
  else
    sxy_fail(P, "kind must be \"tri\" or \"quad\"");
  s.vertex_count = n;
  for (const toml::value& r : e.at("vertex_regs").as_array()) {
    const int64_t reg = r.as_integer();
    // Register 0 is excluded because $zero always reads as 0 and cannot carry a vertex.
    if (reg < 1 || reg > 31) sxy_fail(P, fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
    s.vertex_regs.push_back((uint32_t)reg);
  }
  s.fold_addresses = hex_list(e.at("fold_addresses"), "widescreen.cull.sxy.fold_addresses");
  s.fold_expected = hex_list(e.at("fold_expected"), "widescreen.cull.sxy.fold_expected");
  s.consumer_address = hex_of(e.at("consumer_address"), "widescreen.cull.sxy.consumer_address");
  s.consumer_expected = hex_of(e.at("consumer_expected"), "widescreen.cull.sxy.consumer_expected");
  // Must come before the loops below, which index all three lists up to n and take walk[0] and
  // fold_expected[0].
  if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
    sxy_fail(P, fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
  // Compares each pair once. If a register could be listed twice, a fold over fewer vertices than
  // `kind` promises would still pass the per-AND checks.
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      if (s.vertex_regs[i] == s.vertex_regs[j]) sxy_fail(P, "vertex_regs must be distinct");

  // The ANDs and the branch are put in one list so that alignment, segment, order and reuse are
  // checked by the same loop.
  std::vector<uint32_t> walk = s.fold_addresses;
  walk.push_back(s.consumer_address);
  const uint32_t first = walk[0];
  for (size_t i = 0; i < walk.size(); i++) {
    const uint32_t a = walk[i];
    // XOR with the first address clears the bits the two have in common. A result above the
    // physical mask means that the segment bits differ, for instance KSEG0 against KSEG1.
    if ((a & 3) != 0 || (a ^ first) > kPhysMask)
      sxy_fail(P, fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
    // Strictly rising addresses also rule out duplicates inside the entry. The order matters to
    // the checks below: the distance subtractions cannot go negative, and fold_expected[0] really
    // is the first AND.
    if (i > 0 && walk[i - 1] >= a) sxy_fail(P, fmt::format("0x{:08X} must follow 0x{:08X}", a, walk[i - 1]));
    if (!used.insert(phys(a)).second)
      sxy_fail(P, fmt::format("address 0x{:08X} is already used by another sxy site", a));
  }
  const uint32_t last = s.fold_addresses[n - 1];
  // Instructions are 4 bytes, so the 16th one starts 60 bytes after the first. The ANDs need not
  // be adjacent; other instructions may lie between them.
  if (last - first > 60) sxy_fail(P, "the AND fold spans more than 16 instructions");
  if (s.consumer_address - last > 16) sxy_fail(P, "consumer_address must be within 4 instructions of the last AND");

  // K is the register in which the fold accumulates. It is taken from the first AND, and the loop
  // then requires each of the others to write it too.
  const uint32_t K = rd_of(s.fold_expected[0]);
  if (K == 0) sxy_fail(P, "the AND fold must not write $zero");
  // A chain that passes for a triangle in r8, r9, r10 with mask r3 is: and r2, r8, r3; and r2, r2,
  // r9; and r2, r2, r10; then bne r2, $zero. Here K is 2, and M is 3 for the first AND and 2 for
  // the others.
  for (uint32_t j = 0; j < n; j++) {
    const uint32_t J = s.fold_expected[j], V = s.vertex_regs[j];
    if (op_of(J) != kOpSpecial || shamt_of(J) != 0 || funct_of(J) != kFnAnd || rd_of(J) != K)
      sxy_fail(P, fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                              J));
    // A vertex in the fold register would be overwritten by the fold, and M could no longer be
    // told from V.
    if (V == K) sxy_fail(P, fmt::format("vertex register {} is the fold register", K));
    uint32_t M;
    // AND is commutative, so the vertex register may be either source; M is the other one. If both
    // sources are V, M equals V and the checks below refuse it.
    if (rs_of(J) == V)
      M = rt_of(J);
    else if (rt_of(J) == V)
      M = rs_of(J);
    else
      sxy_fail(P, fmt::format("fold_expected 0x{:08X} does not read vertex register {}", J, V));
    if (j == 0) {
      const bool is_vertex = std::find(s.vertex_regs.begin(), s.vertex_regs.end(), M) != s.vertex_regs.end();
      // The first AND has no earlier result to build on, so its other source must be the mask.
      // $zero would make the fold 0 whatever the vertices hold, and another vertex or K would not
      // be a mask at all.
      if (M == 0 || M == K || is_vertex)
        sxy_fail(P, fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", J,
                                V));
    } else if (M != K) {
      sxy_fail(P, fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", J,
                              V, K));
    }
  }
  const uint32_t B = s.consumer_expected;
  const bool branch = op_of(B) == kOpBeq || op_of(B) == kOpBne;
  // The branch may name its registers in either order. Since K is known to be non-zero here, a
  // compare of $zero with itself cannot match.
  const bool against_zero = rs_of(B) == K ? rt_of(B) == 0 : (rs_of(B) == 0 && rt_of(B) == K);
  if (!branch || !against_zero)
    sxy_fail(P, fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", B, K));
  return s;
}

// An integer key, or nullptr when absent or (for the keys where the file
// format says so) of another type.
static const toml::value* int_or_absent(const toml::value& t, const char* key) {
  const toml::value* v = opt(t, key);
  // A value of another type counts as absent and does not stop the load. The caller then keeps its
  // own default.
  return v && v->is_integer() ? v : nullptr;
}

// Reads the table in dependency order: the shared registers first, because sites inherit them, and
// queue_reserve before the capacities it is compared with.
static void read_aspect_cone(const toml::value& t, const std::string& P, GameConfig& c) {
  const std::string T = P + ": [widescreen.cull.aspect_cone]";
  c.aspect_cone_forward_addr = hex_of(t.at("forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
  const int32_t type_off = (int32_t)t.at("object_type_offset").as_integer();
  const int32_t regs[4] = {(int32_t)t.at("object_reg").as_integer(), (int32_t)t.at("x_reg").as_integer(),
                           (int32_t)t.at("z_reg").as_integer(), (int32_t)t.at("y_reg").as_integer()};
  // Both stay 0 when their keys are absent or not integers, and 0 passes the range check below.
  int32_t hysteresis = 0, reserve = 0;
  if (auto* v = int_or_absent(t, "hysteresis_pixels")) hysteresis = (int32_t)v->as_integer();
  if (auto* v = int_or_absent(t, "queue_reserve")) reserve = (int32_t)v->as_integer();
  if (type_off < 0 || type_off > 65535) fail(T + " object_type_offset must be in [0, 65535]");
  // 0 is accepted here, unlike in the sxy vertex registers.
  for (int32_t r : regs)
    if (r < 0 || r > 31) fail(T + " register indices must be in [0, 31]");
  if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
    fail(T + " hysteresis_pixels and queue_reserve must be in [0, 256]");
  if (c.aspect_cone_forward_addr & 1) fail(T + " forward_addr must be halfword-aligned");
  c.aspect_cone_object_type_offset = (uint32_t)type_off;
  c.aspect_cone_object_reg = (uint32_t)regs[0];
  c.aspect_cone_x_reg = (uint32_t)regs[1];
  c.aspect_cone_z_reg = (uint32_t)regs[2];
  c.aspect_cone_y_reg = (uint32_t)regs[3];
  c.aspect_cone_hysteresis_pixels = (uint32_t)hysteresis;
  c.aspect_cone_queue_reserve = (uint32_t)reserve;

  // Fetches a required array and insists on three elements, so the index loops in three_ints and
  // three_hex stay in range.
  auto three = [&](const char* key) -> const toml::array& {
    const toml::array& a = t.at(key).as_array();
    if (a.size() != 3) fail(fmt::format("{} {} must contain exactly three values", T, key));
    return a;
  };
  auto three_ints = [&](const char* key, std::array<uint32_t, 3>& out) {
    const toml::array& a = three(key);
    for (int i = 0; i < 3; i++) {
      const int32_t v = (int32_t)a[i].as_integer();
      if (v < 0) fail(fmt::format("{} {} values must be non-negative", T, key));
      out[i] = (uint32_t)v;
    }
  };
  auto three_hex = [&](const char* key, std::array<uint32_t, 3>& out) {
    const toml::array& a = three(key);
    for (int i = 0; i < 3; i++) out[i] = hex_of(a[i], std::string("widescreen.cull.aspect_cone.") + key);
  };
  if (t.contains("forward_offsets")) {
    std::array<uint32_t, 3> off;
    three_ints("forward_offsets", off);
    // Sorting a copy allows any order of the three offsets while refusing repeats: [0, 4, 2] sorts
    // to [0, 2, 4] and passes, [0, 2, 2] does not. The unsorted array is stored, because its order
    // says which offset belongs to X, Z and Y.
    std::array<uint32_t, 3> sorted = off;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::array<uint32_t, 3>{0, 2, 4})
      fail(T + " forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
    c.aspect_cone_forward_offsets = off;
  }
  three_hex("queue_count_addrs", c.aspect_cone_queue_count_addrs);
  three_ints("queue_capacities", c.aspect_cone_queue_capacities);
  three_hex("queue_type_masks", c.aspect_cone_queue_type_masks);
  const auto& masks = c.aspect_cone_queue_type_masks;
  // Each queue is checked against the earlier ones only, which covers each pair once: queue 1
  // against 0, then queue 2 against 0 and 1 combined.
  for (int q = 0; q < 3; q++) {
    if (c.aspect_cone_queue_count_addrs[q] & 1) fail(T + " queue_count_addrs values must be halfword-aligned");
    const uint32_t cap = c.aspect_cone_queue_capacities[q];
    if (cap < 1 || cap > 32767) fail(T + " queue_capacities values must be in [1, 32767]");
    // A reserve equal to the capacity would leave no usable entry. With a capacity of 100, a
    // reserve of 99 is the largest accepted.
    if (c.aspect_cone_queue_reserve >= cap) fail(T + " queue_reserve must be smaller than every queue capacity");
    if ((q == 1 && (masks[0] & masks[1])) || (q == 2 && (masks[2] & (masks[0] | masks[1]))))
      fail(T + " queue_type_masks must not overlap");
  }

  const toml::value* sites = opt(t, "sites");
  if (!sites) fail(T + " requires at least one [[...sites]] entry");
  const std::string S = P + ": [[widescreen.cull.aspect_cone.sites]]";
  std::set<uint32_t> seen;
  for (const toml::value& e : sites->as_array()) {
    WidescreenAspectConeSite s;
    s.address = hex_of(e.at("address"), "widescreen.cull.aspect_cone.sites.address");
    s.expected = hex_of(e.at("expected"), "widescreen.cull.aspect_cone.sites.expected");
    bool has_default = false;
    int32_t threshold = 0;
    // The mask keeps opcode, shamt and funct and ignores the three registers. SLTU differs in
    // funct and SLTIU in opcode, so the unsigned compares are refused.
    if ((s.expected & 0xFC0007FFu) == kFnSlt) {
      // SLT compares two registers: the cosine must be given.
    } else if (op_of(s.expected) == kOpSlti) {
      has_default = true;
      // SLTI carries its own threshold: an immediate of 0x0200 gives 512. A negative immediate
      // reads as 32768 or more and is refused below, unless cosine_threshold replaces it.
      threshold = (int32_t)imm_of(s.expected);
    } else {
      fail(S + " expected must be signed SLTI or SLT");
    }
    // An explicit key overrides the SLTI immediate and is the only source for SLT. A value that is
    // not an integer is ignored, which leaves SLT without a threshold and makes the next check
    // fail.
    if (auto* v = int_or_absent(e, "cosine_threshold")) has_default = true, threshold = (int32_t)v->as_integer();
    if (!has_default || threshold < 1 || threshold > 1023)
      fail(S + " cosine_threshold must be in [1, 1023] (and is required for SLT)");
    s.cosine_threshold = threshold;
    // The pointers lead into the local `s`, so the loop fills it directly. The rows must stay in
    // the order of regs[], object, x, z, y, because the loop uses one index for both.
    const std::pair<const char*, int32_t*> reg_keys[] = {
        {"object_reg", &s.object_reg}, {"x_reg", &s.x_reg}, {"z_reg", &s.z_reg}, {"y_reg", &s.y_reg}};
    for (int i = 0; i < 4; i++) {
      *reg_keys[i].second = regs[i];
      // A site may replace single registers; those it leaves out keep the value from the table.
      if (auto* v = opt(e, reg_keys[i].first)) {
        const int32_t r = (int32_t)v->as_integer();
        if (r < 0 || r > 31) fail(fmt::format("{} {} must be in [0, 31]", S, reg_keys[i].first));
        *reg_keys[i].second = r;
      }
    }
    // A value that is not a boolean is skipped and the field keeps its initial value, unlike
    // bool_key(), which would throw.
    if (auto* v = opt(e, "queue_guard"); v && v->is_boolean()) s.queue_guard = v->as_boolean();
    if (s.address & 3) fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", P, s.address));
    if (!seen.insert(phys(s.address)).second)
      fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", P, s.address));
    c.aspect_cone_sites.push_back(s);
  }
}

static void read_cull(const toml::value& cull, const std::string& P, GameConfig& c) {
  const std::string pre = "widescreen.cull.";
  // Pairs each plain address list with its key. These lists carry no expected instruction word, so
  // nothing is checked against one here.
  const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
      {"bias_sites", &c.cull_bias_sites},
      {"bias_lower_sites", &c.cull_bias_lower_sites},
      {"range_sites", &c.cull_range_sites},
      {"a1_sites", &c.cull_a1_sites},
      {"screen_x_sites", &c.cull_screen_x_sites},
      {"slti_sites", &c.cull_slti_sites},
      {"slti_lower_sites", &c.cull_slti_lower_sites},
      {"bltz_sites", &c.cull_bltz_sites},
      {"negsub_sites", &c.cull_negsub_sites},
      {"vxrange_sites", &c.cull_vxrange_sites},
      {"depth_sites", &c.cull_depth_sites},
      {"plane_nx_sites", &c.cull_plane_nx_sites},
      {"xclip_load_sites", &c.cull_xclip_load_sites},
      {"nclip_keep_sites", &c.cull_nclip_keep_sites},
      {"nclip_exact_sites", &c.cull_nclip_exact_sites},
      {"branch_keep_sites", &c.cull_branch_keep_sites},
      {"bgez_sites", &c.cull_bgez_sites},
      {"clip_edge_x_load_sites", &c.cull_clip_edge_x_load_sites},
  };
  for (const auto& l : lists) site_list(cull, l.first, pre, *l.second);
  if (auto* v = opt(cull, "clip_edge_width")) {
    const int64_t w = v->as_integer();
    if (w < 1 || w > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", P));
    c.cull_clip_edge_width = (uint32_t)w;
  }
  if (auto* v = opt(cull, "masked_reject")) read_masked_reject(*v, c);
  if (auto* v = opt(cull, "packed_x")) read_packed_x(*v, c);
  if (auto* v = opt(cull, "keep")) read_keep(*v, P, c);
  if (auto* v = opt(cull, "sxy")) {
    // Declared outside the loop so that it outlives each call and catches an instruction claimed
    // by two different entries.
    std::set<uint32_t> used;
    for (const toml::value& e : v->as_array()) {
      c.cull_sxy_sites.push_back(parse_sxy_cull_site(e, P, used));
      if (c.cull_sxy_sites.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", P));
    }
  }
  if (auto* v = opt(cull, "scale")) read_scale(*v, P, c);
  if (auto* v = opt(cull, "angle")) read_angle(*v, P, c);
  if (auto* v = opt(cull, "aspect_cone")) read_aspect_cone(*v, P, c);
  const std::pair<const char*, uint32_t*> guards[] = {{"guard_pixels", &c.cull_guard_pixels},
                                                      {"activation_guard_pixels", &c.cull_activation_guard_pixels}};
  for (const auto& g : guards) {
    if (auto* v = opt(cull, g.first)) {
      const int64_t n = v->as_integer();
      // Checked as a 64-bit value, so a negative number is refused before the cast could make it a
      // huge unsigned one.
      if (n < 0 || n > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", P, g.first));
      *g.second = (uint32_t)n;
    }
  }
  site_list(cull, "screen_w_imms", pre, c.cull_screen_w_imms);
  site_list(cull, "screen_h_imms", pre, c.cull_screen_h_imms);
  c.auto_screen_x = bool_key(cull, "auto_screen_x", false);
  c.auto_backdrop = bool_key(cull, "auto_backdrop", false);
}

// ---- [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome] ----------

static void read_bg2d(const toml::value& t, GameConfig& c) {
  const std::pair<const char*, uint32_t*> hex_keys[] = {
      {"count_site", &c.bg2d_count_site},
      {"startcol_site", &c.bg2d_startcol_site},
      {"startx_site", &c.bg2d_startx_site},
      {"stream_left_site", &c.bg2d_stream_left_site},
      {"stream_right_site", &c.bg2d_stream_right_site},
      {"bufbase_site", &c.bg2d_bufbase_site},
      {"cap_site", &c.bg2d_cap_site},
      {"layer_base", &c.bg2d_layer_base},
      {"ring_base", &c.bg2d_ring_base},
      {"map_size_addr", &c.bg2d_map_size_addr},
      {"layer_stride_addr", &c.bg2d_layer_stride_addr},
  };
  // A key that is absent leaves its field as it was. No pairing between these keys is enforced
  // here.
  for (const auto& k : hex_keys)
    if (auto* v = opt(t, k.first)) *k.second = hex_of(*v, std::string("widescreen.bg2d.") + k.first);
  const std::pair<const char*, uint32_t*> int_keys[] = {{"ring_cols", &c.bg2d_ring_cols},
                                                        {"layer_count", &c.bg2d_layer_count},
                                                        {"layer_struct_stride", &c.bg2d_layer_struct_stride},
                                                        {"packet_cap", &c.bg2d_packet_cap}};
  for (const auto& k : int_keys) {
    if (auto* v = opt(t, k.first)) {
      const int64_t n = v->as_integer();
      // The lower bound of 1 matters to the power-of-two test below, which a ring_cols of 0 would
      // pass.
      if (n < 1 || n > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", k.first));
      *k.second = (uint32_t)n;
    }
  }
  // A power of two has a single bit set, so n & (n - 1) is 0: 64 & 63 gives 0, while 48 & 47 gives
  // 32 and is refused. The test sits outside the loop and so also covers a value that did not come
  // from the file.
  if ((c.bg2d_ring_cols & (c.bg2d_ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
  if (auto* v = opt(t, "init_func")) c.bg2d_init_func = hex_of(*v, "widescreen.bg2d.init_func");
}

// Fills the config in place, table by table. When a check fails, the exception leaves the fields
// read so far already changed, so a config from a failed load is only partly filled.
void parse_widescreen_tables(const toml::value& root, const std::string& P, const std::filesystem::path&,
                             GameConfig& c) {
  const toml::value* ws = opt(root, "widescreen");
  // Without the table nothing is written, and the fields keep what the config already held.
  if (!ws) return;
  read_widescreen_keys(*ws, P, c);
  if (auto* cull = opt(*ws, "cull")) read_cull(*cull, P, c);
  if (auto* bg = opt(*ws, "bg2d")) read_bg2d(*bg, c);
  if (auto* bd = opt(*ws, "backdrop")) {
    site_list(*bd, "x_sites", "widescreen.backdrop.", c.backdrop_x_sites);
    site_list(*bd, "unsquash_funcs", "widescreen.backdrop.", c.backdrop_unsquash_funcs);
  }
  if (auto* dome = opt(*ws, "dome")) site_list(*dome, "call_sites", "widescreen.dome.", c.dome_call_sites);
}

// ---- [draw_distance], [mod_immediate] --------------------------------------

bool draw_distance_clamp_reads(uint32_t w, uint32_t reg) {
  // Excluding $zero also keeps out the all-zero NOP word, which decodes as a shift of register 0.
  if (reg < 1 || reg > 31) return false;
  const uint32_t op = op_of(w);
  if (op >= 8 && op <= 14) return rs_of(w) == reg;  // ADDI..XORI; LUI reads no register
  if (op != kOpSpecial) return false;
  const uint32_t fn = funct_of(w);
  // Shifts by a constant take their input from rt; their rs field is not a source.
  if (fn == 0 || fn == 2 || fn == 3) return rt_of(w) == reg;  // SLL, SRL, SRA
  // Variable shifts, ADD to NOR, and the two compares read both registers, so a match on either is
  // enough.
  if (fn == 4 || fn == 6 || fn == 7 || (fn >= 0x20 && fn <= 0x27) || fn == kFnSlt || fn == kFnSltu)
    return rs_of(w) == reg || rt_of(w) == reg;
  return false;
}

// Returns an empty list when the table or its clamp array is absent. The first invalid entry ends
// the load, so no partial list is returned.
std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value& root, const std::string& P) {
  std::vector<DrawDistanceClamp> out;
  const toml::value* dd = opt(root, "draw_distance");
  if (!dd) return out;
  const toml::value* clamps = opt(*dd, "clamp");
  if (!clamps) return out;
  std::set<uint32_t> seen;
  for (const toml::value& e : clamps->as_array()) {
    DrawDistanceClamp d;
    d.address = hex_of(e.at("address"), "draw_distance.clamp.address");
    d.expected = hex_of(e.at("expected"), "draw_distance.clamp.expected");
    const int64_t reg = e.at("reg").as_integer();
    const int64_t max = e.at("max").as_integer();
    if (d.address & 3)
      fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", P, d.address));
    if (!seen.insert(phys(d.address)).second)
      fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", P, d.address));
    if (reg < 1 || reg > 31) fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", P, d.address));
    // The limit is a signed 32-bit number, so it has to be written in that range: 0xFFFFFFFF in
    // the file is 4294967295 and is refused, while -1 is accepted.
    if (max < INT32_MIN || max > INT32_MAX)
      fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", P, d.address));
    d.reg = (uint32_t)reg;
    d.max = (int32_t)max;
    // Comes after the range check on reg, so the narrowed d.reg is exact. It ties the entry to its
    // instruction: a clamp on a register that the instruction does not read is refused.
    if (!draw_distance_clamp_reads(d.expected, d.reg))
      fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads "
                       "reg {}",
                       P, d.address, d.expected, d.reg));
    out.push_back(d);
  }
  return out;
}

// Returns the text of the first broken rule, or an empty string when the site is acceptable. It
// does not throw, so the caller can add the file and address to the message.
std::string mod_immediate_site_error(const ModImmediateSite& s) {
  if (s.address & 3) return "address is not instruction-aligned";
  // The mask tests address bits 23 to 28, so the offset must lie in the first 8 MB, and the upper
  // bound shuts out KSEG2. 0x80010000 passes; 0x1F800000 and 0x80800000 are refused.
  if ((s.address & 0x1F800000u) != 0 || s.address > 0xBFFFFFFFu) return "address is not main RAM";
  const uint32_t op = op_of(s.expected);
  // Each accepted opcode keeps a 16-bit immediate in its low half. Branches also have one but are
  // left out, and 0x27 is excluded from the load and store range.
  if (!((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x2B && op != 0x27)))
    return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  if (s.group > 63) return "group must be 0..63";
  if (s.values.empty()) return "values must list at least one immediate";
  if (s.values.size() > 15) return "at most 15 values";
  return "";
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root, const std::string& P) {
  std::vector<ModImmediateSite> out;
  const toml::value* mi = opt(root, "mod_immediate");
  if (!mi) return out;
  const toml::value* sites = opt(*mi, "sites");
  if (!sites) return out;
  // The key is the physical address together with the expected word. One address may therefore be
  // listed again for a different word; only the same pair is a duplicate.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const toml::value& e : sites->as_array()) {
    ModImmediateSite s;
    s.address = hex_of(e.at("address"), "mod_immediate.sites.address");
    s.expected = hex_of(e.at("expected"), "mod_immediate.sites.expected");
    s.group = (uint32_t)e.at("group").as_integer();  // a negative group wraps above 63 and is refused below
    for (const toml::value& v : e.at("values").as_array()) {
      const int64_t n = v.as_integer();
      // The range joins the signed and unsigned 16-bit ranges, so an immediate can be written
      // either way: -1 and 65535 are both stored as 0xFFFF.
      if (n < -32768 || n > 65535)
        fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", P, s.address, n));
      s.values.push_back((uint16_t)(n & 0xFFFF));
    }
    // Runs once the values are read, because the rules also cover how many there are: 1 to 15.
    const std::string err = mod_immediate_site_error(s);
    if (!err.empty()) fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", P, s.address, err));
    if (!seen.insert({phys(s.address), s.expected}).second)
      fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", P, s.address));
    // The move hands over the values vector without copying it. It must stay last, as the checks
    // above still read `s`.
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace TolvaneV4
