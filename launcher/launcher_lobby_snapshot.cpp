// The lobby room snapshot taken once a frame (seats, spectators, who is not
// ready or still lacks mod files, the local player's own gaps), the local
// player's missing mod files, another player's file labels and the
// "Mod files needed" popup.
//
// The room is read only through the netplay callback table and the mod
// provider; an empty slot counts as "nothing to report". Whether a file is
// missing is the provider's satisfied flag alone: names, sizes and hashes
// are the provider's business, never compared here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_lobby.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_readiness.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"

#include <imgui.h>

bool lobby_platform_psx(const LauncherModel* m) { return m && m->platform_tag && !std::strcmp(m->platform_tag, "psx"); }

// Slot 1 is never shared between players here, so an enabled card is
// always one the player can bring.
int lobby_memcard_offer(const LauncherModel* m) { return m->settings.memcard_enabled[0] ? 1 : 0; }

namespace {

// The key of the last missing-file list the popup saw, and its open flag.
// A longer key means the list gained an entry, which reopens the popup even
// after "Later"; a shrinking list leaves it as it is.
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Appends an entry to a fixed "a, b, c" list; what does not fit is cut
// (the counts beside the lists stay exact).
template <size_t N>
void list_append(char (&list)[N], const char* entry) {
    std::string joined = list;
    if (!joined.empty()) joined += ", ";
    joined += entry;
    size_t keep = std::min(joined.size(), N - 1);
    // A cut list ends on a whole character.
    while (keep < joined.size() && keep > 0 && (static_cast<unsigned char>(joined[keep]) & 0xC0) == 0x80) --keep;
    std::memcpy(list, joined.data(), keep);
    list[keep] = '\0';
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

void add_unique(std::vector<std::string>* labels, const std::string& label) {
    if (std::find(labels->begin(), labels->end(), label) == labels->end()) labels->push_back(label);
}

bool provider_has_resources(const VelmorLauncherCModProvider* p) {
    return p && p->feature_resource_count && p->feature_resource_get;
}

// The seats of the room: the service's count when it gives one (kept in the
// model for the screens that read it), else the model's stored or derived
// room size.
int room_seat_count(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    const int slots = cb->lobby_max_slots ? cb->lobby_max_slots(cb->user) : 0;
    if (slots > 1) {
        m->netplay_room_max_players = slots;
        return std::min(slots, kLobbyMaxSeats);
    }
    int stored = m->netplay_room_max_players;
    if (stored < 1) stored = launcher_model_netplay_room_max_players(m, m->lan_mode ? 1 : 0);
    return stored > 1 ? std::min(stored, kLobbyMaxSeats) : 2;
}

// A room of two linked consoles: the link-mode slot says so (mode 1), or,
// without it, the link flag does. Only rooms of more than three seats.
bool room_is_linked(const VelmorLauncherCNetplayCallbacks* cb, int seat_count) {
    if (seat_count <= 3) return false;
    if (cb->link_mode_get) return cb->link_mode_get(cb->user) == 1;
    if (cb->link_available) return cb->link_available(cb->user) != 0;
    return false;
}

}  // namespace

void np_lobby_snapshot(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb, LobbyRoomSnapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->seat_count = 2;
    if (!m || !cb) return;
    out->local_is_host = cb->is_host && cb->is_host(cb->user) != 0;
    const int members = cb->member_count ? std::max(cb->member_count(cb->user), 0) : 0;
    out->seat_count = room_seat_count(m, cb);

    if (cb->lobby_allow_spectators && cb->lobby_allow_spectators(cb->user)) {
        const int capacity = cb->lobby_max_spectators ? cb->lobby_max_spectators(cb->user) : 0;
        out->spectator_capacity = std::clamp(capacity, 0, kLobbyMaxSpectators);
        out->first_spectator = cb->spectator_slot ? cb->spectator_slot(cb->user, 0) : 0;
        if (out->first_spectator < 1) out->spectator_capacity = 0;
    }

    for (int i = 0; cb->member_get && i < members; ++i) {
        VelmorLauncherCNetplayMember member{};
        if (!cb->member_get(cb->user, i, &member)) continue;
        member.name[sizeof member.name - 1] = '\0';
        member.files_missing_list[sizeof member.files_missing_list - 1] = '\0';
        const bool named = member.name[0] != '\0';
        if (member.is_spectator && out->spectator_capacity > 0) {
            const int at = member.slot - out->first_spectator;
            if (at < 0 || at >= out->spectator_capacity) continue;
            out->spectators[at] = member;
            out->spectator_occupied[at] = named;
        } else if (member.slot >= 0 && member.slot < kLobbyMaxSeats) {
            out->seats[member.slot] = member;
            out->seat_occupied[member.slot] = named;
        }
    }

    for (int s = 0; s < out->seat_count; ++s) {
        if (!out->seat_occupied[s]) continue;
        ++out->seated_count;
        const VelmorLauncherCNetplayMember& p = out->seats[s];
        if (p.is_host) continue;
        bool not_ready;
        if (p.mods_known && (p.is_local || p.mods_missing != 0)) {
            not_ready = !(p.ready && p.mods_missing == 0);
        } else if (p.mods_known && p.files_missing > 0) {
            ++out->needs_files_count;
            char entry[sizeof p.name + 200];
            std::snprintf(entry, sizeof entry, "%s (%s)", p.name, lobby_files_labels(m, p.files_missing_list).c_str());
            list_append(out->needs_files, entry);
            not_ready = !p.ready;
        } else {
            not_ready = !p.ready;
        }
        if (not_ready) {
            ++out->not_ready_count;
            list_append(out->not_ready_names, p.name);
        }
    }

    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, cb);
    out->local_missing_count = int(missing.size());
    for (const LobbyMissingFile& f : missing) list_append(out->local_missing_labels, f.resource.label);

    out->local_game_missing = !launcher_model_can_launch(m);
    out->link_room = room_is_linked(cb, out->seat_count);
}

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, VelmorLauncherCNetplayCallbacks* cb) {
    std::vector<LobbyMissingFile> missing;
    const VelmorLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!provider_has_resources(p) || !cb || !cb->lobby_mods_count || !cb->lobby_mods_get) return missing;
    const int mods = cb->lobby_mods_count(cb->user);
    for (int i = 0; i < mods; ++i) {
        VelmorLauncherCNetplayLobbyMod mod{};
        if (!cb->lobby_mods_get(cb->user, i, &mod) || !mod.installed) continue;
        mod.id[sizeof mod.id - 1] = '\0';
        mod.name[sizeof mod.name - 1] = '\0';
        mod.enabled_features[sizeof mod.enabled_features - 1] = '\0';
        const char* at = mod.enabled_features;
        while (*at) {
            const char* comma = std::strchr(at, ',');
            const std::string feature(at, comma ? size_t(comma - at) : std::strlen(at));
            at = comma ? comma + 1 : at + feature.size();
            if (feature.empty()) continue;
            const int count = p->feature_resource_count(p->user, mod.id, feature.c_str());
            for (int r = 0; r < count; ++r) {
                VelmorLauncherCModResource res{};
                if (!p->feature_resource_get(p->user, mod.id, feature.c_str(), r, &res)) continue;
                if (!res.required || res.satisfied) continue;
                res.label[sizeof res.label - 1] = '\0';
                // One file serves every mod that asks for it under the same label.
                const bool listed = std::any_of(missing.begin(), missing.end(), [&](const LobbyMissingFile& f) {
                    return std::strcmp(f.resource.label, res.label) == 0;
                });
                if (listed) continue;
                missing.push_back({mod.id, feature, mod.name[0] ? mod.name : mod.id, res});
            }
        }
    }
    return missing;
}

std::string lobby_files_labels(const LauncherModel* m, const char* list) {
    std::vector<std::string> labels;
    if (!list) return {};
    const VelmorLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    const char* at = list;
    while (*at) {
        const char* semi = std::strchr(at, ';');
        const std::string entry(at, semi ? size_t(semi - at) : std::strlen(at));
        at = semi ? semi + 1 : at + entry.size();
        const size_t slash = entry.find('/');
        if (entry.empty() || slash == std::string::npos) continue;
        const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
        bool named = false;
        if (provider_has_resources(p)) {
            const int count = p->feature_resource_count(p->user, package.c_str(), feature.c_str());
            for (int r = 0; r < count; ++r) {
                VelmorLauncherCModResource res{};
                if (!p->feature_resource_get(p->user, package.c_str(), feature.c_str(), r, &res) || !res.required)
                    continue;
                res.label[sizeof res.label - 1] = '\0';
                add_unique(&labels, res.label);
                named = true;
            }
        }
        if (!named) add_unique(&labels, feature);
    }
    return join(labels);
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme* t, VelmorLauncherCNetplayCallbacks* cb,
                                bool local_is_host) {
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, cb);
    std::string key;
    for (const LobbyMissingFile& f : missing) {
        key += f.package_id + '\x1f' + f.feature_id + '\x1f' + f.resource.id + '\x1e';
    }
    if (key != s_lobby_files_seen) {
        if (key.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
        if (missing.empty()) s_lobby_files_open = false;
        s_lobby_files_seen = key;
    }

    const char* title = tr("Mod files needed");
    if (s_lobby_files_open && !launcher_picker_open() && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, &s_lobby_files_open,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    if (!s_lobby_files_open) {  // the list emptied while it was shown
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const ImVec4 dim = th_col(th_text_dim(*t)), warning = th_col(th_bad(*t));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    const char* lead = local_is_host ? "Mods enabled for this lobby use files from your own copy of other games. "
                                       "Select them before you start the match."
                                     : "The host enabled mods that use files from your own copy of other games. "
                                       "Select them so the match can start.";
    ImGui::TextUnformatted(tr(lead));
    kit_record_last(lead);
    for (size_t i = 0; i < missing.size(); ++i) {
        const LobbyMissingFile& f = missing[i];
        ImGui::PushID(int(i));
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        kit_record_last(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(dim, "(%s)", f.mod_name.c_str());
        if (f.resource.description[0]) {
            ImGui::PushStyleColor(ImGuiCol_Text, dim);
            ImGui::TextUnformatted(f.resource.description);
            ImGui::PopStyleColor();
        }
        const char* status = f.resource.status[0] ? f.resource.status : tr("Not selected");
        ImGui::PushStyleColor(ImGuiCol_Text, warning);
        ImGui::TextUnformatted(status);
        ImGui::PopStyleColor();
        if (kit_button(f.resource.path[0] ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), &f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    ImGui::Spacing();
    if (kit_button("Later", ImVec2(120, 0))) {
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
