// Display-list prepass: the UI items of the list being executed and their
// discard. The walk that records nodes and items, its grouping and the
// per-node validators are not part of this build yet: no list records
// items, so the auto-UI item path finds none.
#include "runtime/gte/widescreen/widescreen.h"

namespace {

constexpr int kItems = 2048;
WsUiItem s_items[kItems];
int s_item_count = 0;
int s_node_count = 0;
uint16_t s_rank = 0xFFFF;
int s_dense = 0;
uint32_t s_gen = 1;
uint32_t s_stale = 0;
uint32_t s_stale_why[6] = {};
uint32_t s_stale_addr = 0;

}  // namespace

const WsUiItem* ws_ui_prepass_items(int* count) {
  if (count) *count = s_item_count;
  return s_items;
}

void ws_ui_prepass_discard(int reason, uint32_t key) {
  s_item_count = s_node_count = 0;
  s_rank = 0xFFFF;
  s_dense = 0;
  s_gen++;
  if (reason >= 1 && reason <= 5) {
    s_stale++;
    s_stale_why[reason]++;
    s_stale_addr = key;
  }
}

void gpu_ws_begin_linked_list() {}
void gpu_ws_end_linked_list() {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
