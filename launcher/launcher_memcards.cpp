// The memory-card slots and the multitap (see launcher_memcards.h). The card
// layout is the one the card module formats with (memcard_format); the
// host's inspection reads cards through that module too.
#include "launcher/launcher_memcards.h"

#include "launcher/launcher_model.h"
#include "runtime/platform/platform_file.h"
#include "runtime/sio/memcard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

void copy_path(char (&out)[512], const char* path) { std::snprintf(out, sizeof out, "%s", path ? path : ""); }

void clear_flags(LauncherModel* m, int slot) {
    m->memcard_created[slot] = false;
    m->memcard_formatted[slot] = false;
    m->memcard_inspected[slot] = false;
}

// The slot's card file: its own path, else cardN.mcd in the host's folder.
const char* card_file(const LauncherModel* m, int slot, char (&in_folder)[600]) {
    const char* path = m->settings.memcard_path[slot];
    if (!path[0] && m->memcard_folder && m->memcard_folder[0]) {
        std::snprintf(in_folder, sizeof in_folder, "%s/card%d.mcd", m->memcard_folder, slot + 1);
        path = in_folder;
    }
    return path;
}

void inspect(LauncherModel* m, int slot) {
    char in_folder[600];
    const char* path = card_file(m, slot, in_folder);
    if (!m->memcard_inspect || !path[0]) return;
    VelmorLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->memcard_inspect(path, &card)) return;
    uint16_t mask = 0;
    for (int k = 0; k < 15; ++k)
        if (card.block_used[k]) mask = uint16_t(mask | (1u << k));
    m->memcard_block_mask[slot] = mask;
    m->memcard_inspected[slot] = true;
    m->memcard_formatted[slot] = card.valid != 0;
}

// More than two players, the PlayStation row, and a pad mode that is not
// fixed to D-Pad (the multitap's analog mode has nothing to drive then).
bool multitap_offered(const LauncherModel* m) { return m && m->max_players > 2 && is_psx(m); }
bool multitap_analog_offered(const LauncherModel* m) {
    return multitap_offered(m) && !(!m->pad_mode_selectable && m->fixed_pad_mode == 2);
}

}  // namespace

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot)) return;
    copy_path(m->settings.memcard_path[slot], path);
    clear_flags(m, slot);
    inspect(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (!m || !valid_slot(slot)) return;
    m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

bool launcher_model_memcard_damaged(const LauncherModel* m, int slot) {
    if (!m || !valid_slot(slot)) return false;
    char in_folder[600];
    const char* path = card_file(m, slot, in_folder);
    int64_t size = 0;
    return path[0] && plat_file_stat(path, &size, nullptr) && size < int64_t(kMemcardBytes);
}

uint16_t launcher_model_memcard_blocks_used(LauncherModel* m, int slot) {
    if (!m || !valid_slot(slot)) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_block_mask[slot];
    // A missing or unreadable file shows as an empty card while the host can
    // inspect: the preview below would pass for real saves.
    if (m->memcard_created[slot] || m->memcard_inspect) return 0;
    if (m->profile && m->profile->memcard_probe && m->profile->memcard_probe(m, slot))
        return m->memcard_block_mask[slot];
    return slot == 0 ? 37 : 9;  // blocks 1, 3 and 6; blocks 1 and 4
}

int velmorui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kMemcardBytes]);
    if (!image) return -1;
    memcard_format(image.get());
    // Created exclusively: an existing card is never overwritten.
    FILE* f = plat_file_open_write(path, true);
    if (!f) return -1;
    bool ok = std::fwrite(image.get(), 1, kMemcardBytes, f) == kMemcardBytes;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // A torn card would be refused as a new card and by the game alike; the
    // file is ours alone since we just created it.
    if (!ok) std::remove(path);
    return ok ? 0 : -1;
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot) || !path || !*path) return;
    if (velmorui_memcard_format_file(path) != 0) return;
    copy_path(m->settings.memcard_path[slot], path);
    clear_flags(m, slot);
    inspect(m, slot);
    m->memcard_created[slot] = true;
}

bool launcher_model_multitap_available(const LauncherModel* m) { return multitap_offered(m); }

bool launcher_model_multitap_enabled(const LauncherModel* m) { return multitap_offered(m) && m->settings.multitap; }

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!multitap_offered(m)) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    const int visible = m->settings.multitap ? std::min(m->max_players, 8) : 2;
    if (m->current_player >= visible) m->current_player = visible - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) { return multitap_analog_offered(m); }

bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return multitap_analog_offered(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (multitap_analog_offered(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int count = std::clamp(int(m->max_players), 1, 8);
    if (m->max_players > 2 && is_psx(m) && !m->settings.multitap) return 2;
    return count;
}

int launcher_model_netplay_room_max_players(const LauncherModel* m, int linked) {
    if (!m) return 2;
    const VelmorLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (m->netplay_offered && np && np->room_max_players) {
        const int answer = np->room_max_players(np->user, linked ? 1 : 0);
        if (answer > 1) return std::min(answer, 8);
    }
    return m->max_players <= 1 ? 2 : std::min(int(m->max_players), 8);
}
