// A netplay callback table double for launcher tests: every one of the 124
// function slots is served by a recorder whose user pointer is the double.
//
// Each call is logged as one line, the slot name and its arguments
// ("input_delay_set(30)", "create("Room", "0.0.0.0:7777", null, settings, 1, 4)";
// a text is quoted or null, an out buffer shows as buf, a record as &record).
// Answers come from a script set by the test:
// - `ints[slot]`: the answer of an int slot (default 0; a get slot answers 1
//   when it filled a record, a buffer slot 1 when it wrote text);
// - `texts[slot]`: the answer of a text slot (default null), or the text a
//   (buffer, size) slot writes, cut to the size;
// - `ints[slot + ".out"]`: the value written through an int* argument;
// - `add_row(slot, record)`: the records a get slot copies out by index
//   (slots without an index use row 0).
// A test nulls a slot of `table` to take it away.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "launcher/velmor_launcher_c.h"

#define RECORDING_NETPLAY_SLOTS(X) \
    X(default_url) X(set_lobby_url) X(connect) X(connected) X(pump) X(set_player_name) X(player_name) \
    X(request_list) X(list_count) X(list_get) X(local_ip) X(external_ip) X(create) X(join) X(leave) X(in_lobby) \
    X(is_host) X(member_count) X(member_get) X(move_member) X(local_ready) X(all_ready) X(set_ready) \
    X(request_start) X(launch_pending) X(clear_launch_pending) X(fill_launch) X(local_address_get) \
    X(kick_member) X(last_error) X(clear_last_error) X(input_delay_get) X(input_delay_set) \
    X(force_input_relay_get) X(force_input_relay_set) X(lobby_max_slots) X(force_turn_get) X(force_turn_set) \
    X(rollback_get) X(rollback_set) X(input_prediction_get) X(input_prediction_set) X(multitap_analog_get) \
    X(multitap_analog_set) X(connecting) X(need_mods_count) X(need_mods_get) X(need_mods_can_transfer) \
    X(mod_xfer_start) X(mod_xfer_cancel) X(mod_xfer_progress) X(mod_xfer_failed) X(link_available) \
    X(link_mode_get) X(link_mode_set) X(push_match_caps_cb) X(lobby_mods_count) X(lobby_mods_get) \
    X(lobby_mods_missing) X(lobby_mods_download) X(lobby_mods_can_download) X(lobby_mod_fetch) \
    X(lobby_mod_progress) X(seat_move_self) X(seat_swap_request) X(seat_swap_incoming) X(seat_swap_respond) \
    X(seat_swap_outgoing) X(seat_swap_clear) X(allow_spectators_get) X(allow_spectators_set) \
    X(lobby_allow_spectators) X(lobby_max_spectators) X(lobby_spectator_count) X(local_is_spectator) \
    X(spectator_slot) X(memcard_offer_set) X(guest_memcard_get) X(guest_memcard_set) X(chat_send) X(chat_count) \
    X(chat_get) X(host_can_spectate) X(online_count) X(online_get) X(server_chat_send) X(server_chat_count) \
    X(server_chat_get) X(name_rejected) X(account_available) X(account_login_begin) X(account_state) \
    X(account_handle) X(account_username) X(account_error) X(account_sign_out) X(account_set_handle) \
    X(chat_report) X(set_blocks) X(list_scope_set) X(automatch_available) X(automatch_ruleset_count) \
    X(automatch_ruleset_get) X(automatch_queue) X(automatch_cancel) X(automatch_state) X(automatch_queued_secs) \
    X(automatch_pool) X(automatch_found_get) X(automatch_accept) X(automatch_error) X(connection_type_count) \
    X(connection_type_get) X(connection_type_current) X(connection_type_set) X(room_max_players) \
    X(rollback_for_players) X(ingest_launch) X(relay_host_get) X(relay_host_set) X(relay_status) \
    X(launch_ready_set) X(relay_via_ice_get) X(relay_via_ice_set)

namespace recording_netplay_detail {

// A slot name carried as a template argument, so one thunk per slot knows
// which slot it serves.
template <size_t N>
struct SlotName {
    char text[N];
    constexpr SlotName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// One argument of a call, as the recorder sees it.
struct Arg {
    enum Kind { Int, Size, Text, Buffer, IntOut, Record, Lines, Settings } kind = Int;
    long long number = 0;
    const char* text = nullptr;
    char* buffer = nullptr;
    int* int_out = nullptr;
    void* record = nullptr;
    size_t record_size = 0;
    const char* const* lines = nullptr;
    const void* settings = nullptr;
};
inline Arg arg(int v) { Arg a; a.kind = Arg::Int; a.number = v; return a; }
inline Arg arg(size_t v) { Arg a; a.kind = Arg::Size; a.number = (long long)v; return a; }
inline Arg arg(const char* t) { Arg a; a.kind = Arg::Text; a.text = t; return a; }
inline Arg arg(char* b) { Arg a; a.kind = Arg::Buffer; a.buffer = b; return a; }
inline Arg arg(int* p) { Arg a; a.kind = Arg::IntOut; a.int_out = p; return a; }
inline Arg arg(const char* const* l) { Arg a; a.kind = Arg::Lines; a.lines = l; return a; }
inline Arg arg(const VelmorLauncherCSettings* s) { Arg a; a.kind = Arg::Settings; a.settings = s; return a; }
template <class R>
    requires std::is_class_v<R>
Arg arg(R* r) {
    Arg a;
    a.kind = Arg::Record;
    a.record = r;
    a.record_size = sizeof(R);
    return a;
}

inline std::string quoted(const char* t) { return t ? "\"" + std::string(t) + "\"" : "null"; }

template <class Fn, SlotName Name>
struct Thunk;

}  // namespace recording_netplay_detail

class RecordingNetplay {
public:
    VelmorLauncherCNetplayCallbacks table{};
    std::vector<std::string> calls;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;

    RecordingNetplay();
    RecordingNetplay(const RecordingNetplay&) = delete;  // table.user points here
    RecordingNetplay& operator=(const RecordingNetplay&) = delete;

    template <class Record>
    void add_row(const std::string& slot, const Record& row) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&row);
        rows[slot].emplace_back(bytes, bytes + sizeof row);
    }

    // Logs the call and answers it from the script (called by the thunks).
    template <class R, class... A>
    R answer(const char* slot, A... args) {
        using recording_netplay_detail::Arg;
        const std::vector<Arg> a = {recording_netplay_detail::arg(args)...};
        std::string line = std::string(slot) + "(";
        bool filled = false, has_record = false, wrote_text = false;
        for (size_t i = 0; i < a.size(); ++i) {
            const bool sized = i + 1 < a.size() && a[i + 1].kind == Arg::Size;
            if (i) line += ", ";
            switch (a[i].kind) {
            case Arg::Int:
            case Arg::Size: line += std::to_string(a[i].number); break;
            case Arg::Text: line += recording_netplay_detail::quoted(a[i].text); break;
            case Arg::Buffer:
                line += sized || !a[i].buffer ? (a[i].buffer ? "buf" : "null")
                                              : recording_netplay_detail::quoted(a[i].buffer);
                if (sized && a[i].buffer && a[i + 1].number > 0 && texts.count(slot)) {
                    const size_t size = size_t(a[i + 1].number);
                    std::strncpy(a[i].buffer, texts[slot].c_str(), size - 1);
                    a[i].buffer[size - 1] = '\0';
                    wrote_text = true;
                }
                break;
            case Arg::IntOut:
                line += a[i].int_out ? "&int" : "null";
                if (a[i].int_out && ints.count(std::string(slot) + ".out")) *a[i].int_out = ints[std::string(slot) + ".out"];
                break;
            case Arg::Lines: {
                const int count = i + 1 < a.size() && a[i + 1].kind == Arg::Int ? int(a[i + 1].number) : 0;
                line += "[";
                for (int k = 0; a[i].lines && k < count; ++k) line += (k ? ", " : "") + recording_netplay_detail::quoted(a[i].lines[k]);
                line += "]";
                break;
            }
            case Arg::Settings: line += a[i].settings ? "settings" : "null"; break;
            case Arg::Record: {
                line += a[i].record ? "&record" : "null";
                has_record = true;
                const long long index = i > 0 && a[i - 1].kind == Arg::Int ? a[i - 1].number : 0;
                auto it = rows.find(slot);
                if (a[i].record && it != rows.end() && index >= 0 && size_t(index) < it->second.size() &&
                    it->second[size_t(index)].size() == a[i].record_size) {
                    std::memcpy(a[i].record, it->second[size_t(index)].data(), a[i].record_size);
                    filled = true;
                }
                break;
            }
            }
        }
        calls.push_back(line + ")");
        if constexpr (std::is_same_v<R, int>) {
            auto it = ints.find(slot);
            if (it != ints.end()) return it->second;
            return has_record ? int(filled) : int(wrote_text);
        } else if constexpr (std::is_same_v<R, const char*>) {
            auto it = texts.find(slot);
            return it == texts.end() ? nullptr : it->second.c_str();
        }
    }

private:
    std::map<std::string, std::vector<std::vector<unsigned char>>> rows;
};

namespace recording_netplay_detail {
template <class R, class... A, SlotName Name>
struct Thunk<R (*)(void*, A...), Name> {
    static R call(void* user, A... args) {
        return static_cast<RecordingNetplay*>(user)->template answer<R>(Name.text, args...);
    }
};
}  // namespace recording_netplay_detail

inline RecordingNetplay::RecordingNetplay() {
    table.user = this;
#define RECORDING_NETPLAY_SET(slot) table.slot = &recording_netplay_detail::Thunk<decltype(table.slot), #slot>::call;
    RECORDING_NETPLAY_SLOTS(RECORDING_NETPLAY_SET)
#undef RECORDING_NETPLAY_SET
}

// What a test asks of the log: whether a call starting with `prefix` was
// made, how often exactly `call` was made, and the index of the first call
// starting with `prefix` (the number of calls when none).
inline bool called(const RecordingNetplay& net, const std::string& prefix) {
    return std::any_of(net.calls.begin(), net.calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}
inline size_t count_calls(const RecordingNetplay& net, const std::string& call) {
    return size_t(std::count(net.calls.begin(), net.calls.end(), call));
}
inline size_t call_index(const RecordingNetplay& net, const std::string& prefix) {
    return size_t(std::find_if(net.calls.begin(), net.calls.end(),
                               [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) -
                  net.calls.begin());
}
