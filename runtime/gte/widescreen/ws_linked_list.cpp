// Display-list prepass and UI groups. When DMA channel 2 starts a linked
// list, the whole list is walked once before any of it runs: every node is
// recorded (address key, header, fingerprint), the primitives of the topmost
// ordering-table layer that draws (the UI layer) become UI items, with the
// panels and parts of the layer below that back or enclose them, and the
// items are joined into groups anchored at a screen edge or the centre.
// While the list then executes, each node is checked against its record; any
// difference discards the items, so no stale pivot is applied.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

// Node and item indexes are stored in 16 bits, so both limits must stay below kNone.
constexpr int kNodes = 8192, kItems = 2048;
constexpr uint16_t kNone = 0xFFFF;
// Stands for the contents of a node without words. The prepass and the node validator must use the
// same value, or every empty node would count as changed.
constexpr uint64_t kEmptyHash = 0x44BD2BD473CCF799ull;

struct Node {
  uint32_t key, header, word_count;
  uint64_t hash;
};

Node s_nodes[kNodes];
int s_node_count = 0;
uint16_t s_order[kNodes];
// The same order as (key << 32 | index) words, searched by the validators.
uint64_t s_sorted[kNodes];
// Per node: the first node of its key (the one a search answers). The
// validators meet the nodes in list order, so the node after the last one
// found is tried before the search.
uint8_t s_first[kNodes];
// Index of the node found last. It is reset when the sorted index is rebuilt.
int s_cursor = 0;
uint32_t s_order_gen = 0;
int s_order_count = -1;
WsUiItem s_items[kItems];
int s_item_count = 0;
uint16_t s_rank = kNone;
int s_dense = 0;
// Changes whenever the recorded nodes are replaced or dropped, which tells find_node to rebuild
// its index. Starting at 1 while s_order_gen starts at 0 makes the first index count as outdated.
uint32_t s_gen = 1;
WsUiRejects s_rej = {};
WsUiRankDrop s_rankdrop[8];
int s_rankdrop_n = 0;
// Indexed by discard reason: 1 a drawn packet differs from its item, 2 a node is unknown, 3 its
// header differs, 4 its word count differs, 5 its contents differ. Slot 0 is unused. Unlike s_rej,
// these counts carry on from one prepass to the next.
uint32_t s_stale_why[6] = {};
uint32_t s_stale_addr = 0;
uint16_t s_ot_rank = kNone;
// Grouping: the union-find parents and a kept flag per item.
uint16_t s_parent[kItems];
uint8_t s_keep[kItems];

void clear_result() {
  // With no items left, the validators return at once, so the rest of the list runs unchecked and
  // untransformed.
  s_item_count = s_node_count = 0;
  s_rank = kNone;
  s_dense = 0;
  s_gen++;
}

int find_root(int i) {
  while (s_parent[i] != i) {
    // Pointing each visited entry at its grandparent shortens the chain for later searches.
    s_parent[i] = s_parent[s_parent[i]];
    i = s_parent[i];
  }
  return i;
}

void join(int a, int b) {
  a = find_root(a);
  b = find_root(b);
  // The lower index becomes the root, so a group's root is its earliest item whatever order the
  // joins happen in.
  if (a != b) s_parent[std::max(a, b)] = uint16_t(std::min(a, b));
}

// The gap between two ranges [a0, a0 + aw) and [b0, b0 + bw): 0 when they
// overlap.
int gap(int a0, int aw, int b0, int bw) { return std::max({0, b0 - (a0 + aw), a0 - (b0 + bw)}); }
// Ranges that merely touch don't overlap, though their gap is 0: [0, 8) and [8, 16) give false
// here.
bool overlap(int a0, int aw, int b0, int bw) { return a0 < b0 + bw && b0 < a0 + aw; }

struct Walk {
  int dx, dw, H, display_w;
  int area_l, area_r;
};

void add_item(const Walk& k, const uint32_t* w, uint32_t n, uint32_t cmd_addr, uint16_t rank) {
  const uint32_t op = w[0] >> 24;
  int l, t, r, b;
  bool loose = false;
  if (op >= 0x20 && op <= 0x3F) {
    const bool textured = op & 4, shaded = op & 0x10, quad = op & 8;
    // Words from one vertex to the next: the position, plus a texture coordinate and a colour if
    // present. A shaded textured quad has a step of 3 and its positions at words 1, 4, 7 and 10.
    const uint32_t s = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
    const int nv = quad ? 4 : 3;
    int vx[4], vy[4];
    for (int i = 0; i < nv; i++) {
      const uint32_t at = 1 + uint32_t(i) * s;
      if (at >= n) return;
      parse_vertex(w[at], &vx[i], &vy[i]);
    }
    l = *std::min_element(vx, vx + nv);
    r = *std::max_element(vx, vx + nv);
    t = *std::min_element(vy, vy + nv);
    b = *std::max_element(vy, vy + nv);
    if (!quad) {
      // A loose item has no dependable box of its own. It can't select or back a layer and
      // survives only if select_layers finds it enclosed by kept boxes.
      loose = true;
    } else if (!ws_axis_aligned_quad(vx, vy)) {
      s_rej.not_axis++;
      loose = true;
    }
  } else if (op >= 0x60 && op <= 0x7F) {
    const bool textured = op & 4;
    int x, y, rw, rh;
    parse_vertex(w[1], &x, &y);
    const uint32_t size = (op >> 3) & 3;
    if (size == 1) {
      rw = rh = 1;
    } else if (size == 2) {
      rw = rh = 8;
    } else if (size == 3) {
      rw = rh = 16;
    } else if (textured) {
      if (n < 4) return;
      rw = int(w[3] & 0x3FF);
      rh = int((w[3] >> 16) & 0x1FF);
    } else {
      if (n < 3) return;
      rw = int(std::min<uint32_t>(w[2] & 0xFFFF, 1023));
      rh = int(std::min<uint32_t>(w[2] >> 16, 511));
    }
    // The masked size of a textured rectangle can be 0, for example a width field of 0x400, and
    // there is nothing to group then.
    if (rw == 0 || rh == 0) {
      s_rej.degenerate++;
      return;
    }
    l = x, t = y, r = x + rw, b = y + rh;
  } else {
    s_rej.opcode++;
    return;
  }
  const int iw = r - l, ih = b - t;
  // The first test ignores height, so a thin bar across the display is rejected too. With a width
  // of 320 the margin is 5 pixels: a box from 4 to 316 counts as full width.
  if ((l <= k.dx + k.dw / 64 && r >= k.dx + k.dw - k.dw / 64) || (iw > k.dw / 2 && ih > k.H / 4)) {
    s_rej.too_big++;
    return;
  }
  const int m = t + ih / 2;
  // Items are sorted into rows of 24 lines by their vertical middle, and a middle above the
  // display goes to row 0. A middle of 100 is row 4 and yields 32, which leaves the low three bits
  // free for the kind of primitive.
  const uint32_t band = m < 0 ? 0 : uint32_t((m / 24) % 32) * 8;
  uint32_t key;
  if (op >= 0x60) {
    // Word 2 of a textured rectangle carries the palette in its upper half, so glyphs of one font
    // and row share a key. For an untextured rectangle of variable size that half is the height
    // instead.
    key = band ^ (n > 2 ? (w[2] >> 16) * 0x9E3779B1u : 0) ^ 2;
  } else if (op & 4) {
    // The texture page sits with the second texture coordinate, which a shaded polygon has one
    // word later because of the extra colour.
    const uint32_t page_word = (op & 0x10) ? 5 : 4;
    const uint32_t page = page_word < n ? w[page_word] >> 16 : 0;
    key = band ^ ((page & 0x1FF) << 11) ^ ((w[2] >> 16) * 0x9E3779B1u) ^ 1;
  } else {
    key = m < 0 ? 1 : band ^ 1;
  }
  if (key == 0) key = 1;
  WsUiItem& it = s_items[s_item_count];
  it = WsUiItem{};
  it.key = key;
  // x is stored relative to the display's left edge while y is not. group_and_anchor adds the edge
  // back, so anchor_x is in the same space as the primitive's coordinates.
  it.x = l - k.dx;
  it.w = iw;
  it.y = t;
  it.h = ih;
  it.root = uint32_t(s_item_count);
  // This is the key of the command word itself, not of the node, since one node can hold several
  // primitives. ws_auto_ui_item finds the item by it.
  it.src = psx_gpu_packet_key(cmd_addr);
  it.rank = rank;
  it.op = uint8_t(op);
  it.loose = loose ? 1 : 0;
  // The right edge of the draw area is inclusive, hence the + 1: 0 to 319 covers a 320-wide
  // display.
  it.full_width_draw = k.display_w <= k.area_r - k.area_l + 1 ? 1 : 0;
  it.word_count = n;
  it.hash = ws_packet_hash(w, n);
  s_item_count++;
}

// Untextured fills: flat and shaded quads and rectangles of variable size.
bool is_panel(uint8_t op) { return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63); }

void select_layers(const Walk& k) {
  const uint16_t T = s_rank;
  int S = -1;
  // S becomes the nearest layer below T that holds a box. It need not be T - 1, because layers
  // without such items are skipped.
  for (int i = 0; i < s_item_count; i++)
    if (!s_items[i].loose && s_items[i].rank < T && int(s_items[i].rank) > S) S = s_items[i].rank;
  for (int i = 0; i < s_item_count; i++) s_keep[i] = s_items[i].rank == T && !s_items[i].loose;
  // An item kept in one pass can justify another in the next, such as a frame behind a panel, so
  // the scan repeats until nothing changes. It ends because flags are only ever set here.
  for (bool changed = S >= 0; changed;) {
    changed = false;
    for (int i = 0; i < s_item_count; i++) {
      const WsUiItem& p = s_items[i];
      if (s_keep[i] || p.loose || p.rank != S) continue;
      const bool low = p.w <= k.dw / 4 && p.h <= k.H / 4;
      bool keep = false;
      for (int j = 0; j < s_item_count && !keep; j++) {
        if (!s_keep[j]) continue;
        const WsUiItem& q = s_items[j];
        // A fill is kept when it fully contains a kept item.
        if (is_panel(p.op) && q.x >= p.x && q.x + q.w <= p.x + p.w && q.y >= p.y && q.y + q.h <= p.y + p.h) keep = true;
        // A small item, at most a quarter of the display each way, is kept when it shares columns
        // with a kept one and lies fewer than 5 lines from it.
        if (low && q.x < p.x + p.w && p.x < q.x + q.w && gap(p.y, p.h, q.y, q.h) < 5) keep = true;
      }
      if (keep) {
        s_keep[i] = 1;
        s_rej.backing_panels++;
        changed = true;
      }
    }
  }
  for (int i = 0; i < s_item_count; i++) {
    const WsUiItem& p = s_items[i];
    if (!p.loose || p.rank != T) continue;
    int l = 0, t = 0, r = 0, b = 0;
    bool any = false;
    for (int j = 0; j < s_item_count; j++) {
      const WsUiItem& q = s_items[j];
      // Only kept boxes are considered, never other loose parts, so the outcome doesn't depend on
      // the order of the loose items.
      if (!s_keep[j] || q.loose || !overlap(p.x, p.w, q.x, q.w) || !overlap(p.y, p.h, q.y, q.h)) continue;
      if (!any) {
        l = q.x, t = q.y, r = q.x + q.w, b = q.y + q.h;
        any = true;
      } else {
        l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x + q.w), b = std::max(b, q.y + q.h);
      }
    }
    // The part must fit in the union of the boxes it overlaps, not in a single one: a triangle
    // from 10 to 30 over boxes 0 to 16 and 16 to 40 passes horizontally.
    if (any && p.x >= l && p.x + p.w <= r && p.y >= t && p.y + p.h <= b) {
      s_keep[i] = 1;
      s_rej.enclosed_parts++;
    }
  }
  int n = 0;
  for (int i = 0; i < s_item_count; i++) {
    if (s_keep[i]) {
      // Survivors move down in place, keeping list order, which the neighbour rule in
      // group_and_anchor relies on. Their roots are renumbered because the indexes change.
      s_items[n] = s_items[i];
      s_items[n].root = uint32_t(n);
      n++;
      continue;
    }
    s_rej.rank++;
    // Only the first eight dropped items are kept for the debug output; s_rej.rank counts all of
    // them.
    if (s_rankdrop_n < 8) {
      const WsUiItem& p = s_items[i];
      s_rankdrop[s_rankdrop_n++] = WsUiRankDrop{p.x, p.y, p.w, p.h, p.rank, p.op};
    }
  }
  s_item_count = n;
}

void group_and_anchor(const Walk& k) {
  const int n = s_item_count;
  if (n == 0 || k.dw <= 0) return;
  const bool in_place = ws_auto_ui_in_place_on() != 0;
  for (int i = 0; i < n; i++) s_parent[i] = uint16_t(i);
  // In a dense screen no items are joined. Each stays its own root and all share the centre as
  // horizontal anchor, so the layout shrinks as one piece.
  if (!s_dense) {
    for (int i = 0; i < n; i++) {
      const WsUiItem& a = s_items[i];
      for (int j = i + 1; j < n; j++) {
        const WsUiItem& b = s_items[j];
        const bool same = a.key == b.key, near_v = gap(a.y, a.h, b.y, b.h) <= 4;
        const int hgap = gap(a.x, a.w, b.x, b.w);
        bool together;
        // Neighbours in the list are likely parts of one text or gauge, so closeness in lines is
        // enough even if their keys differ. Items further apart in the list must share columns or
        // have the same key, both with limits, which keeps separate HUD elements from merging.
        if (j == i + 1)
          together = hgap <= 24 && (same || near_v);
        else if (overlap(a.x, a.w, b.x, b.w))
          together = same || near_v;
        else
          together = same && hgap <= 24;
        if (together) join(i, j);
      }
    }
  }
  // Group boxes, kept at each root.
  static int32_t gl[kItems], gr[kItems], gt[kItems], gb[kItems];
  // The inverted limits let the first member set the box. Only entries at a root are filled and
  // read.
  for (int i = 0; i < n; i++) gl[i] = INT32_MAX, gr[i] = INT32_MIN, gt[i] = INT32_MAX, gb[i] = INT32_MIN;
  for (int i = 0; i < n; i++) {
    const int r = find_root(i);
    const WsUiItem& it = s_items[i];
    gl[r] = std::min(gl[r], it.x), gr[r] = std::max(gr[r], it.x + it.w);
    gt[r] = std::min(gt[r], it.y), gb[r] = std::max(gb[r], it.y + it.h);
  }
  for (int i = 0; i < n; i++) {
    const int r = find_root(i);
    int anchor;
    if (s_dense) {
      anchor = k.dw / 2;
    } else if (in_place) {
      // The group shrinks about its own centre and stays where it is instead of moving with a
      // screen edge.
      anchor = gl[r] + (gr[r] - gl[r]) / 2;
    } else {
      // t is six times the group's centre. On a 320-wide display a group from 10 to 90 gives 300 <
      // 640 and the left edge, and one from 230 to 310 gives 1620 > 1280 and the right edge.
      const int64_t t = 3 * int64_t(gl[r]) + 3 * int64_t(gr[r]);
      anchor = t < 2 * int64_t(k.dw) ? 0 : t > 4 * int64_t(k.dw) ? k.dw : k.dw / 2;
    }
    s_items[i].anchor_x = k.dx + anchor;
    s_items[i].root = uint32_t(r);
    // Groups in the upper half hold their top edge and the others their bottom edge. This matters
    // only for the proportional factor, which also scales y.
    s_items[i].anchor_y = (gt[r] + gb[r]) / 2 < k.H / 2 ? gt[r] : gb[r];
  }
  // Split-screen items shared by both halves.
  if (!g_ws.local_viewport_cfg || g_ws.mode == 2 || !gpu_last_frame_vertical_split_screen()) return;
  static uint8_t full[kItems];
  for (int i = 0; i < n; i++) full[i] = 1;
  // One member drawn with a narrower draw area disqualifies its whole group, as it may belong to
  // one half of the split.
  for (int i = 0; i < n; i++) full[find_root(i)] &= s_items[i].full_width_draw;
  for (int i = 0; i < n; i++) {
    const int r = find_root(i);
    // The group must cross the centre line and stay small: on a 320 by 240 display, at most 160
    // wide and 60 tall.
    if (full[r] && gl[r] < k.dw / 2 && k.dw / 2 < gr[r] && gr[r] - gl[r] <= k.dw / 2 && gb[r] - gt[r] <= k.H / 4) {
      s_items[i].shared = 1;
      // Replaces the anchor chosen above, even in in-place mode, because shared_offset measures
      // from the display centre.
      s_items[i].anchor_x = k.dx + k.dw / 2;
    }
  }
}

bool order_less(uint16_t a, uint16_t b) {
  return s_nodes[a].key != s_nodes[b].key ? s_nodes[a].key < s_nodes[b].key : a < b;
}

}  // namespace

int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b) { return order_less(a, b) ? -1 : order_less(b, a) ? 1 : 0; }

uint32_t ws_ui_prepass_generation() { return s_gen; }

const WsUiItem* ws_ui_prepass_items(int* count) {
  if (count) *count = s_item_count;
  return s_items;
}

// Nodes and items go together. Reasons outside 1 to 5 clear the result without touching the stale
// counters.
void ws_ui_prepass_discard(int reason, uint32_t key) {
  clear_result();
  if (reason >= 1 && reason <= 5) {
    s_rej.stale++;
    s_stale_why[reason]++;
    s_stale_addr = key;
  }
}

void gpu_ws_prepass_linked_list(uint32_t start) {
  s_gen++;
  s_item_count = s_node_count = 0;
  s_dense = 0;
  s_rej = WsUiRejects{};
  s_rankdrop_n = 0;
  s_rank = kNone;
  // The old result has been cleared by now, so leaving here means that nothing is transformed or
  // validated.
  if (!ws_auto_ui_squash_on() || g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The draw area starts from the current GPU state and then follows the list's own settings
  // during the walk.
  Walk k{ws_disp_x(), ws_disp_w(), d.height > 0 ? d.height : 240, d.width, draw_area_left, draw_area_right};
  uint16_t rank = kNone;
  uint32_t a = start;
  static uint32_t words[256];
  for (;;) {
    const uint32_t addr = psx_mod_gpu_dma_resolve_address(a);
    const uint32_t header = psx_read_word(addr);
    // This limit also ends a list that links back to itself. A partial record is dropped, since
    // later nodes would be unknown to the validators.
    if (s_node_count >= kNodes) {
      s_rej.cap++;
      clear_result();
      return;
    }
    const uint32_t n = header >> 24;
    Node& nd = s_nodes[s_node_count++];
    nd.key = psx_gpu_packet_key(addr);
    nd.header = header;
    nd.word_count = n;
    if (n == 0) {
      nd.hash = kEmptyHash;
      // An empty node is taken as an ordering-table entry and opens the next layer. Empty,
      // primitive, primitive, empty, primitive puts the first two primitives in rank 0 and the
      // last in rank 1; primitives before the first empty node get no rank and no item.
      rank = rank == kNone ? 0 : uint16_t(rank + 1);
    } else {
      for (uint32_t i = 0; i < n; i++) words[i] = psx_read_word(addr + 4 + 4 * i);
      nd.hash = ws_packet_hash(words, n);
      for (uint32_t l = 0; l < n;) {
        const uint32_t first = words[l], op = first >> 24;
        const bool polyline = op >= 0x40 && op <= 0x5F && (op & 0x08);
        const uint32_t c = polyline ? 0 : gp0_command_word_count(first);
        // Polylines have no fixed length and image uploads are followed by raw data, so the next
        // command can't be located. Only the parsing of this node stops; its hash is already
        // recorded and the walk goes on.
        if (c < 1 || l + c > n || (op >= 0xA0 && op <= 0xBF)) break;
        // Lines and rejected shapes raise the top rank too, so the top layer can end up without
        // items of its own.
        if (op >= 0x20 && op <= 0x7F && rank != kNone && (s_rank == kNone || rank > s_rank)) s_rank = rank;
        if (rank != kNone) {
          if (s_item_count >= kItems)
            s_rej.cap++;
          else
            add_item(k, words + l, std::min<uint32_t>(c, 12), addr + 4 + 4 * l, rank);
        }
        // Later primitives in the list are measured against the new area, which feeds
        // full_width_draw.
        if (op == 0xE3) k.area_l = int(first & 0x3FF);
        if (op == 0xE4) k.area_r = int(first & 0x3FF);
        l += c;
      }
    }
    if ((header & 0xFFFFFF) == 0xFFFFFF) break;
    a = header & 0xFFFFFF;
  }
  if (s_item_count == 0) return;
  select_layers(k);
  // Density is judged after the selection, so dropped items don't count towards the 32.
  s_dense = s_item_count >= 32 && !g_ws.gte_game_mode && !ws_split_gameplay() ? 1 : 0;
  group_and_anchor(k);
}

namespace {

const Node* find_node(uint32_t key) {
  if (s_order_gen != s_gen || s_order_count != s_node_count) {
    // With the key in the upper half and the index in the lower one, a plain integer sort orders
    // by key and then by list position.
    for (int i = 0; i < s_node_count; i++) s_sorted[i] = (uint64_t(s_nodes[i].key) << 32) | uint32_t(i);
    std::sort(s_sorted, s_sorted + s_node_count);
    for (int i = 0; i < s_node_count; i++) {
      s_order[i] = uint16_t(s_sorted[i]);
      s_first[s_order[i]] = i == 0 || (s_sorted[i] >> 32) != (s_sorted[i - 1] >> 32);
    }
    s_order_gen = s_gen;
    s_order_count = s_node_count;
    s_cursor = 0;
  }
  // Only the first node of a key is accepted here, so the shortcut gives the same answer as the
  // search below.
  for (int c = s_cursor; c <= s_cursor + 1 && c < s_node_count; c++)
    if (s_nodes[c].key == key && s_first[c]) {
      s_cursor = c;
      return &s_nodes[c];
    }
  // Searching with index 0 lands on the earliest node of the key, if there is one.
  const uint64_t* it = std::lower_bound(s_sorted, s_sorted + s_node_count, uint64_t(key) << 32);
  if (it == s_sorted + s_node_count || uint32_t(*it >> 32) != key) return nullptr;
  s_cursor = int(uint32_t(*it));
  return &s_nodes[s_cursor];
}

}  // namespace

int ws_ui_prepass_find_node(uint32_t key, uint32_t* header, uint32_t* word_count) {
  const Node* n = find_node(key);
  if (!n) return 0;
  if (header) *header = n->header;
  if (word_count) *word_count = n->word_count;
  return 1;
}

void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header) {
  if (s_item_count == 0) return;
  // The address is resolved as in the prepass; otherwise the keys wouldn't match.
  const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(addr));
  const Node* n = find_node(key);
  if (!n) return ws_ui_prepass_discard(2, key);
  if (n->header != header) ws_ui_prepass_discard(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count) {
  if (s_item_count == 0) return;
  const uint32_t at = psx_mod_gpu_dma_resolve_address(addr);
  const uint32_t key = psx_gpu_packet_key(at);
  const Node* n = find_node(key);
  if (!n) return ws_ui_prepass_discard(2, key);
  // The count is compared before the contents, so a resized node is reported as reason 4 without
  // reading its words.
  if (n->word_count != count) return ws_ui_prepass_discard(4, key);
  uint64_t h = kEmptyHash;
  if (count) {
    static uint32_t words[256];
    for (uint32_t i = 0; i < count && i < 256; i++) words[i] = psx_read_word(at + 4 + 4 * i);
    h = ws_packet_hash(words, std::min<uint32_t>(count, 256));
  }
  if (h != n->hash) ws_ui_prepass_discard(5, key);
}

void gpu_ws_begin_linked_list() { s_ot_rank = kNone; }
void gpu_ws_end_linked_list() { s_ot_rank = kNone; }
// Takes a value from gpu_ws_linked_list_rank; the "no rank" value 0xFFFF survives the round trip.
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_ot_rank = uint16_t(rank); }
void ws_note_linked_list_node(uint32_t word_count) {
  // Must count layers exactly as the prepass does, so that both ranks name the same layer.
  if (word_count == 0) s_ot_rank = s_ot_rank == kNone ? 0 : uint16_t(s_ot_rank + 1);
}
int32_t gpu_ws_linked_list_rank() { return s_ot_rank; }

void ws_ui_prepass_stats(WsUiPrepassStats* out) {
  if (!out) return;
  out->item_count = s_item_count;
  out->node_count = s_node_count;
  out->rank = s_rank;
  out->dense = s_dense;
  out->generation = s_gen;
  out->rejects = s_rej;
  for (int i = 0; i < 6; i++) out->stale_why[i] = s_stale_why[i];
  out->stale_addr = s_stale_addr;
  out->rankdrop_count = s_rankdrop_n;
}

// ---- the UI-group fragment of the debug server -------------------------------------------------

namespace {

// Appends with bounded formatting; false once the buffer would overflow.
bool put(char* buf, int size, int* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool put(char* buf, int size, int* len, const char* fmt, ...) {
  if (*len >= size) return false;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + *len, size_t(size - *len), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= size - *len) {
    // Cuts the text back to its former end, so a piece that doesn't fit leaves no fragment and
    // *len stays valid.
    buf[*len] = '\0';
    return false;
  }
  *len += n;
  return true;
}

}  // namespace

int psx_ws_ui_groups_json(char* buf, int size) {
  if (!buf || size < 1) return 0;
  buf[0] = '\0';
  const bool squeezed = g_ws.xnum != g_ws.xden;
  const bool widened = !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43();
  // Mode 0 reports active whenever the factors differ, even for a native scene or a native 4:3
  // picture.
  const int active = squeezed && (g_ws.mode == 0 || widened) ? 1 : 0;
  const WsUiRejects& r = s_rej;
  int len = 0;
  if (!put(buf, size, &len,
           "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
           "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
           "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
           "\"enclosed_parts\":%u,\"n\":%u,",
           active, ws_auto_ui_squash_on(), s_dense, s_rank == kNone ? -1 : int(s_rank), ws_disp_x(), ws_disp_w(), 24,
           r.opcode, r.not_axis, r.degenerate, r.too_big, r.cap, r.rank, r.stale, s_stale_why[1], s_stale_why[2],
           s_stale_why[3], s_stale_why[4], s_stale_why[5], s_stale_addr, r.backing_panels, r.enclosed_parts,
           unsigned(s_item_count)))
    return len;
  if (!put(buf, size, &len, "\"rank_dropped\":[")) return len;
  // The loop stops while 120 bytes are still free, so entries are left out whole when space runs
  // short.
  for (int i = 0; i < s_rankdrop_n && size - len >= 120; i++) {
    const WsUiRankDrop& d = s_rankdrop[i];
    put(buf, size, &len, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
        unsigned(d.op), unsigned(d.rank), d.x, d.w, d.y, d.h);
  }
  if (!put(buf, size, &len, "],\"items\":[")) return len;
  for (int i = 0; i < s_item_count && size - len >= 220; i++) {
    const WsUiItem& it = s_items[i];
    // The row number as in add_item, but not multiplied by 8: a middle of 100 shows as 4.
    const int band = it.y + it.h / 2 < 0 ? 0 : ((it.y + it.h / 2) / 24) % 32;
    put(buf, size, &len,
        "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%u,"
        "\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
        i ? "," : "", unsigned(i), unsigned(it.op), it.key, it.root, it.x, it.w, it.y, it.h, unsigned(band),
        it.op > 0x5F ? 2u : 1u, it.anchor_x, it.src);
  }
  put(buf, size, &len, "]");
  return len;
}
