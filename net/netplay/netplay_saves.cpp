// The sandboxes of a match and the memory-card blob (see netplay_saves.h
// and netplay_match.h).
#include "net/netplay/netplay_saves.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "net/vask/vask_proto.h"
#include "runtime/sio/memcard.h"
#include "runtime/state/savestate.h"

namespace {

constexpr char kSandboxFolder[] = "netplay";
constexpr char kSandboxFallback[] = "saves/netplay";
constexpr char kHostCardFile[] = "guest_card2.mcd";
constexpr size_t kPathChars = 512;

// The save-state configuration the guest sandbox replaced. The BIOS token
// and word sum are remembered here: the sandbox configures none, so they
// can no longer be read back when it is left.
char s_saved_token[64];
uint32_t s_saved_wordsum;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The save-state root, or the save-state folder when no root is set,
// without trailing separators.
void sandbox_root(char* out, size_t size) {
  const char* root = savestate_root_dir();
  if (!root || !root[0]) root = savestate_dir();
  std::snprintf(out, size, "%s", root ? root : "");
  size_t n = std::strlen(out);
  while (n > 0 && is_sep(out[n - 1])) out[--n] = '\0';
}

void sandbox_folder(char* out, size_t size) {
  char root[kPathChars];
  sandbox_root(root, sizeof root);
  if (root[0])
    std::snprintf(out, size, "%s/%s", root, kSandboxFolder);
  else
    std::snprintf(out, size, "%s", kSandboxFallback);
}

const char* card_path(int card) {
  const char* path = nullptr;
  memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
  return path ? path : "";
}

}  // namespace

void np_enter_guest_sandbox() {
  if (g_np.guest_sandbox) return;
  savestate_get_integrity(&g_np.save_integrity[0], &g_np.save_integrity[1]);
  std::snprintf(g_np.saved_state_dir, sizeof g_np.saved_state_dir, "%s", savestate_root_dir());
  std::snprintf(s_saved_token, sizeof s_saved_token, "%s", savestate_bios_token());
  s_saved_wordsum = savestate_openbios_wordsum();
  for (int card = 0; card < 2; ++card)
    std::snprintf(g_np.saved_card_path[card], sizeof g_np.saved_card_path[card], "%s", card_path(card));
  char folder[kPathChars];
  sandbox_folder(folder, sizeof folder);
  savestate_configure(folder, g_np.save_integrity[0], g_np.save_integrity[1], nullptr, 0);
  memcard_rebind_dir(folder);
  // A slot without a file gets one in the sandbox too, so that nothing the
  // match writes can land beside the guest's own cards.
  for (int card = 0; card < 2; ++card) {
    if (card_path(card)[0]) continue;
    char path[kPathChars + 16];
    std::snprintf(path, sizeof path, "%s/card%d.mcd", folder, card + 1);
    memcard_rebind_path(card, path);
  }
  g_np.guest_sandbox = 1;
  std::printf("tolvane: netplay guest sandbox -> %s\n", folder);
  std::fflush(stdout);
}

void np_enter_host_card_sandbox() {
  if (g_np.host_card_sandbox) return;
  std::snprintf(g_np.saved_card_path[1], sizeof g_np.saved_card_path[1], "%s", card_path(1));
  g_np.card2_had_path = g_np.saved_card_path[1][0] ? 1 : 0;
  char root[kPathChars], path[kPathChars + 32];
  sandbox_root(root, sizeof root);
  if (root[0])
    std::snprintf(path, sizeof path, "%s/%s/%s", root, kSandboxFolder, kHostCardFile);
  else
    std::snprintf(path, sizeof path, "%s/%s", kSandboxFallback, kHostCardFile);
  memcard_flush(1);
  memcard_rebind_path(1, path);
  g_np.host_card_sandbox = 1;
  std::printf("tolvane: netplay host slot-2 -> guest card (%s)\n", path);
  std::fflush(stdout);
}

void np_leave_sandboxes() {
  if (g_np.guest_sandbox) {
    memcard_flush_all();
    for (int card = 0; card < 2; ++card)
      memcard_rebind_path(card, g_np.saved_card_path[card][0] ? g_np.saved_card_path[card] : nullptr);
    memcard_reload_bound();
    // The save folder goes back even when none was configured before: the
    // sandbox must not stay the guest's save folder after the match.
    savestate_configure(g_np.saved_state_dir, g_np.save_integrity[0], g_np.save_integrity[1],
                        s_saved_token[0] ? s_saved_token : nullptr, s_saved_wordsum);
    g_np.guest_sandbox = 0;
  }
  if (g_np.host_card_sandbox) {
    memcard_flush(1);
    memcard_rebind_path(1, g_np.card2_had_path ? g_np.saved_card_path[1] : nullptr);
    memcard_reload_bound();
    g_np.host_card_sandbox = 0;
  }
}

void psx_netplay_bind_guest_saves() {
  if (!g_np.active || !g_np.session) return;
  savestate_get_integrity(&g_np.save_integrity[0], &g_np.save_integrity[1]);
  if (g_np.local_slot != 0)
    np_enter_guest_sandbox();
  else if (g_np.guest_card)
    np_enter_host_card_sandbox();
}

uint32_t np_mc_blob_crc(uint32_t* crc, uint8_t** blob) {
  if (crc) *crc = 0;
  if (blob) *blob = nullptr;
  uint8_t* b = static_cast<uint8_t*>(std::calloc(1, kNetplayCardBlobBytes));
  if (!b) return 0;
  for (int card = 0; card < 2; ++card) {
    if (!memcard_is_present(card)) continue;
    b[card] = 1;
    if (memcard_export_raw(card, b + 4 + size_t(card) * kMemcardBytes) != 0) {
      std::free(b);
      return 0;
    }
  }
  if (crc) *crc = vask_checksum(b, kNetplayCardBlobBytes);
  if (blob)
    *blob = b;
  else
    std::free(b);
  return kNetplayCardBlobBytes;
}
