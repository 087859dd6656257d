// PlayStation pad sources (see psx_pad_sources.h). The profile store behind
// input.ini is in memory after its first read, so the per-frame sync costs
// a few string compares per player and writes only when a pad's name moved.
#include "launcher/binds/psx_pad_sources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

namespace {

using binds_text::copy;

// Each function below that is handed the model from outside starts with this test, so under
// another console's profile it changes nothing. Past it, the player's gamepad id is the key to
// everything: sync and launch preparation first give an id to gamepad players without one, then
// use it to find the connected pad and the stored profile. The model holds the name, instance and
// dead zone in use; the save functions copy them to the store, and apply copies name and dead zone
// back.
bool is_psx(const LauncherModel* m) {
    return m && m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx");
}

// Generic names are placeholders that any better name may replace. The compare is case-sensitive,
// so "gamepad" counts as a real name.
bool generic(const char* name) { return !name || !name[0] || !std::strcmp(name, "Gamepad"); }

// Points into the model's settings rather than at a copy, so the text changes when the player's
// source is set again.
const char* id_of(const LauncherModel* m, int p) { return m->settings.gamepad_id[p]; }

// Source 2 is a gamepad and 1 the keyboard. A gamepad player with an empty id has no profile to
// read or write yet.
bool on_gamepad_with_id(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && id_of(m, p)[0];
}

// Player j holds the id: on a gamepad with exactly that (non-empty) id.
bool held_by(const LauncherModel* m, int j, const char* id) {
    return id && id[0] && m->settings.player_source[j] == 2 && !std::strcmp(id_of(m, j), id);
}

// Looks at all players, not just the visible ones, so a hidden player keeps its claim on a pad. An
// empty id is held by nobody.
bool held_by_other(const LauncherModel* m, int k, const char* id) {
    for (int j = 0; j < kLauncherPlayers; ++j)
        if (j != k && held_by(m, j, id)) return true;
    return false;
}

// Unlike held_by_other, only players below k count, which suits a pass that hands out pads in
// player order. For k = 0 the answer is false.
bool held_before(const LauncherModel* m, int k, const char* id) {
    for (int j = 0; j < k; ++j)
        if (held_by(m, j, id)) return true;
    return false;
}

// Pads without a GUID never match. With named set, a matching pad without a name is passed over
// too, so the caller can copy the name unchecked. The result points into the caller's array.
const LauncherPadInfo* pad_with_guid(const LauncherPadInfo* pads, int count, const char* id, bool named) {
    for (int i = 0; i < count; ++i)
        if (pads[i].guid[0] && !std::strcmp(pads[i].guid, id) && (!named || pads[i].name[0])) return &pads[i];
    return nullptr;
}

void take_pad(LauncherModel* m, int k, const LauncherPadInfo& pad) {
    launcher_model_set_source(m, k, 2, pad.instance_id, pad.name, pad.guid);
}

// The first known profile whose id is free (or empty) for player k.
void take_known_profile(LauncherModel* m, int k, const char* path) {
    const int known = rui_psx_pad_binds_known_count(path);
    for (int i = 0; i < known; ++i) {
        char id[40] = "", name[64] = "";
        if (!rui_psx_pad_binds_known_at(path, i, id, sizeof id, name, sizeof name)) continue;
        if (id[0] && held_by_other(m, k, id)) continue;
        if (generic(name)) launcher_pad_generated_name(id, name, sizeof name);
        // Instance 0 stands for no live pad; the sync fills in the real one once a pad with this
        // id is listed.
        launcher_model_set_source(m, k, 2, 0, name, id);
        return;
    }
}

// The name a profile is saved under at Play, with the connected pad of that
// id (when any) giving its instance and, for a name the user did not
// choose, its SDL name.
void save_for_launch(LauncherModel* m, int k, const char* path, const LauncherPadInfo* pads, int count) {
    // A name the user chose comes from the store and wins over everything. Otherwise the connected
    // pad's SDL name comes first, then the model's name, then the generated one.
    const char* id = id_of(m, k);
    const int custom = rui_psx_pad_binds_name_is_custom(path, id);
    char name[64];
    if (custom) {
        rui_psx_pad_binds_name(path, id, name, sizeof name);
        if (!name[0]) launcher_pad_generated_name(id, name, sizeof name);
    } else {
        // This is the fallback for a pad that is not connected; the lookup below overwrites it
        // when the pad is listed with a name.
        if (!generic(m->gamepad_name[k])) copy(name, sizeof name, m->gamepad_name[k]);
        else launcher_pad_generated_name(id, name, sizeof name);
        if (const LauncherPadInfo* pad = pads ? pad_with_guid(pads, count, id, true) : nullptr) {
            copy(name, sizeof name, pad->name);
            copy(m->gamepad_name[k], sizeof m->gamepad_name[k], pad->name);
            m->gamepad_instance[k] = int32_t(pad->instance_id);
        }
    }
    // The custom flag is passed back as it was read, so a launch does not turn a chosen name into
    // an automatic one. A dead zone of 120 is saved as 100.
    rui_psx_pad_binds_save_profile(path, id, name, custom, std::clamp(m->settings.player_deadzone[k], 0, 100));
}

}  // namespace

void launcher_pad_generated_name(const char* id, char* out, int size) {
    if (!out || size <= 0) return;
    if (!id || !id[0]) {
        copy(out, size_t(size), "Controller");
        return;
    }
    const size_t n = std::strlen(id);
    // The id "abcdefg" has 7 characters and is shown whole; one of 16 characters starts at offset
    // 16 - 8 = 8, which leaves its last 8. At exactly 8 the offset is 0, so the whole id follows
    // the ellipsis.
    if (n < 8) std::snprintf(out, size_t(size), "Controller %s", id);
    else std::snprintf(out, size_t(size), "Controller \xE2\x80\xA6%s", id + n - 8);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!is_psx(m)) return;
    const char* path = launcher_binds_psx_pad_path();
    for (int p = 0; p < kLauncherPlayers; ++p) {
        if (!on_gamepad_with_id(m, p) || !generic(m->gamepad_name[p])) continue;
        rui_psx_pad_binds_name(path, id_of(m, p), m->gamepad_name[p], sizeof m->gamepad_name[p]);
        // Tested again because the store may have only a generic name for this id; after this step
        // the player has a name to show.
        if (generic(m->gamepad_name[p]))
            launcher_pad_generated_name(id_of(m, p), m->gamepad_name[p], sizeof m->gamepad_name[p]);
    }
}

// Works in two steps per visible player: a gamepad player without an id is given one, then name
// and instance are refreshed from the pad with that id, or from the profile when it is unplugged.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPadInfo* pads, int pad_count) {
    if (!is_psx(m)) return;
    const char* path = launcher_binds_psx_pad_path();
    const int n = launcher_model_visible_player_count(m);
    if (n < 1) return;
    const bool connected = pads && pad_count >= 1;
    const int count = connected ? std::min(pad_count, kLauncherMaxPads) : 0;
    for (int k = 0; k < n && k < kLauncherPlayers; ++k) {
        if (m->settings.player_source[k] != 2) continue;
        if (!id_of(m, k)[0]) {
            if (connected) {
                // The first pad is the fallback when each listed GUID is empty or taken. With one
                // pad and two players lacking an id, both end up on it.
                const LauncherPadInfo* pick = &pads[0];
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] && !held_by_other(m, k, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                take_pad(m, k, *pick);
            } else {
                take_known_profile(m, k, path);
            }
        }
        // The id can still be empty here, when the chosen pad has no GUID or no free profile was
        // known. There is then nothing to look up.
        if (!id_of(m, k)[0]) continue;
        const char* id = id_of(m, k);
        const LauncherPadInfo* pad = connected ? pad_with_guid(pads, count, id, false) : nullptr;
        if (pad) {
            // Refreshed on every call, since the id stays with the player across a reconnect while
            // the instance belongs to the current connection.
            m->gamepad_instance[k] = int32_t(pad->instance_id);
            if (rui_psx_pad_binds_name_is_custom(path, id)) {
                char name[64];
                rui_psx_pad_binds_name(path, id, name, sizeof name);
                if (name[0]) copy(m->gamepad_name[k], sizeof m->gamepad_name[k], name);
            } else if (!generic(pad->name)) {
                // The old name is compared with the name as stored in the model, after copy has
                // fitted it to the buffer. Comparing with pad->name itself would make an overlong
                // name look new on every frame and rewrite input.ini each time.
                char previous[64];
                copy(previous, sizeof previous, m->gamepad_name[k]);
                copy(m->gamepad_name[k], sizeof m->gamepad_name[k], pad->name);
                // Only a change is written: the sync runs every frame.
                if (std::strcmp(previous, m->gamepad_name[k]) != 0)
                    rui_psx_pad_binds_remember(path, id, pad->name, -1);
            }
        } else {
            // For an unplugged pad the stored name is preferred, then whatever real name the model
            // already has, and the generated name only when both are generic.
            char name[64];
            rui_psx_pad_binds_name(path, id, name, sizeof name);
            if (!generic(name)) copy(m->gamepad_name[k], sizeof m->gamepad_name[k], name);
            else if (generic(m->gamepad_name[k]))
                launcher_pad_generated_name(id, m->gamepad_name[k], sizeof m->gamepad_name[k]);
            // The id is kept, so the same pad is picked up again when it returns.
            m->gamepad_instance[k] = 0;
        }
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!is_psx(m)) return;
    // Here the index is 0-based and clamped, so -1 acts on the first player; the functions taking
    // a 1-based player number refuse a bad one instead. The display reload wants the 1-based
    // number, hence p + 1.
    const int p = std::clamp(player_index, 0, kLauncherPlayers - 1);
    if (!on_gamepad_with_id(m, p)) return;
    const char* path = launcher_binds_psx_pad_path();
    char name[64];
    rui_psx_pad_binds_name(path, id_of(m, p), name, sizeof name);
    if (!generic(name)) copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
    m->settings.player_deadzone[p] = rui_psx_pad_binds_deadzone(path, id_of(m, p));
    reload_player_display(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    if (!on_gamepad_with_id(m, p)) return;
    const char* path = launcher_binds_psx_pad_path();
    char name[64];
    if (!generic(m->gamepad_name[p])) copy(name, sizeof name, m->gamepad_name[p]);
    else launcher_pad_generated_name(id_of(m, p), name, sizeof name);
    // Saving keeps the stored custom flag: only the name and dead zone come from the model.
    rui_psx_pad_binds_save_profile(path, id_of(m, p), name, rui_psx_pad_binds_name_is_custom(path, id_of(m, p)),
                                   std::clamp(m->settings.player_deadzone[p], 0, 100));
    // Writes the name back so that a generic name in the model becomes the generated one just
    // saved.
    copy(m->gamepad_name[p], sizeof m->gamepad_name[p], name);
    reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* new_name) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers || !new_name || !new_name[0]) return;
    const int p = player - 1;
    if (!on_gamepad_with_id(m, p)) return;
    rui_psx_pad_binds_rename(launcher_binds_psx_pad_path(), id_of(m, p), new_name);
    copy(m->gamepad_name[p], sizeof m->gamepad_name[p], new_name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    if (!on_gamepad_with_id(m, p)) return;
    // A copy: switching the first player to the keyboard clears its id.
    char id[40];
    copy(id, sizeof id, id_of(m, p));
    rui_psx_pad_binds_delete(launcher_binds_psx_pad_path(), id);
    // Several players can share one id, so each of them is moved to the keyboard, and all displays
    // are reloaded afterwards.
    for (int j = 0; j < kLauncherPlayers; ++j)
        if (held_by(m, j, id)) launcher_model_set_source(m, j, 1, 0, nullptr, nullptr);
    for (int q = 1; q <= kLauncherPlayers; ++q) reload_player_display(m, q);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers) return;
    // The save takes no player and so covers the whole key table; the player number only picks the
    // display to reload.
    rui_psx_binds_save(g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path
                                                                             : "keybinds.ini");
    reload_player_display(m, player);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(launcher_binds_psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* id_out, int id_size, char* name_out, int name_size) {
    return rui_psx_pad_binds_known_at(launcher_binds_psx_pad_path(), index, id_out, id_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char* id) {
    if (!id || !id[0]) return 0;
    return rui_psx_pad_binds_name_is_custom(launcher_binds_psx_pad_path(), id);
}

// Covers all players, hidden ones included, unlike the per-frame sync. Without a connected pad, a
// player lacking an id is left as it is and nothing is saved for it.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPadInfo* pads, int pad_count) {
    if (!is_psx(m)) return;
    const char* path = launcher_binds_psx_pad_path();
    const bool connected = pads && pad_count >= 1;
    const int count = connected ? std::min(pad_count, kLauncherMaxPads) : 0;
    for (int k = 0; k < kLauncherPlayers; ++k) {
        if (m->settings.player_source[k] != 2) continue;
        if (!id_of(m, k)[0] && connected) {
            // The first player takes the first pad; later ones take the first pad no earlier
            // player holds, or the first pad again when none is left. With pads A and B and three
            // players without ids, they get A, B and A.
            const LauncherPadInfo* pick = &pads[0];
            if (k > 0)
                for (int i = 0; i < count; ++i)
                    if (!held_before(m, k, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
            take_pad(m, k, *pick);
        }
        if (id_of(m, k)[0]) save_for_launch(m, k, path, connected ? pads : nullptr, count);
    }
}
