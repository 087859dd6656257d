// The plain-record interface between a host and the launcher: the game
// information a host fills before a launcher run (what the game offers and
// which host services exist), the settings record that is read and written
// back, the small result records of host checks, and the two service tables
// reached through the game information: the mod provider (the Mods screens'
// view of the mod catalogue) and the netplay callbacks, each with the records
// its slots fill.
//
// Everything here is plain data with function pointers, so a host drives the
// launcher without sharing a class. A zero or null field always means that
// the thing is not offered; texts and tables the host points to stay owned
// by the host for the whole run, and the launcher writes back only the
// settings record. Fixed character arrays hold NUL-terminated text cut to
// fit. The field order is the interface: records are copied whole (the in-
// game menu posts a complete settings record), so fields are never moved.
// The sizes and the offsets the screens read are pinned by static_asserts;
// the tables are arrays of pointer-sized slots on the 64-bit targets this
// interface serves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(sizeof(void*) == 8, "the launcher tables are laid out for 64-bit hosts");

// Every record and table here is plain data: zeroed with memset, copied with
// memcpy and read through the offsets below.
#define VELMOR_LAUNCHER_PLAIN(T) \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " is a plain record")

struct VelmorLauncherCSettings;
struct VelmorLauncherCNetplayCallbacks;

// One disc of a multi-disc roster (host-owned).
struct VelmorLauncherCDisc {
    int32_t number;         // from 1
    const char* label;
    const char* file_name;  // expected image file name; an empty name ends the roster
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCDisc);
static_assert(sizeof(VelmorLauncherCDisc) == 24 && offsetof(VelmorLauncherCDisc, file_name) == 16);

// Filled by the host's disc check (zeroed by the caller first).
struct VelmorLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;
    int32_t status;  // 0 none, 1 accepted, 2 accepted with a note, 3 not accepted
    int32_t netplay_kind;
    int32_t netplay_ok;
    char fingerprint[65];  // hex
    char message[160];
    int32_t regional_handoff;  // the image belongs to another executable of the package
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCDiscVerify);
static_assert(offsetof(VelmorLauncherCDiscVerify, fingerprint) == 40 &&
              offsetof(VelmorLauncherCDiscVerify, message) == 105 &&
              offsetof(VelmorLauncherCDiscVerify, regional_handoff) == 268 && sizeof(VelmorLauncherCDiscVerify) == 272);

// One known dump of a cartridge game (host-owned, an entry of the game
// information's `rom_fingerprints`). Any of the three digests may be null
// or empty; hexadecimal text compares without letter case.
struct VelmorLauncherCRomFingerprint {
    const char* label;   // shown as "Identified as"
    const char* sha256;  // hex
    const char* sha1;    // hex
    const char* crc32;   // hex
    int32_t supported;   // a dump this build supports
    const char* note;    // appended to the "Wrong ..." explanation
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCRomFingerprint);

// Filled by the host's BIOS check (zeroed first).
struct VelmorLauncherCBiosVerify {
    int32_t usable;
    int32_t warning;
    char status_text[160];
    int32_t needs_prepare;
    int32_t bypassed;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCBiosVerify);
static_assert(offsetof(VelmorLauncherCBiosVerify, needs_prepare) == 168 && sizeof(VelmorLauncherCBiosVerify) == 176);

// Filled by the host's memory-card inspection.
struct VelmorLauncherCMemcard {
    int32_t valid;  // a 128 KB file starting with "MC"
    int32_t blocks_used;
    uint8_t block_used[15];  // non-zero where a save starts
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCMemcard);
static_assert(offsetof(VelmorLauncherCMemcard, block_used) == 8 && sizeof(VelmorLauncherCMemcard) == 24);

// The start of a negotiated netplay match (zero when none), filled by the
// lobby client's fill_launch and read by the netplay hand-off and the
// session start. The first nine fields are what every launcher reads; the
// seat plan and the agreed relay, spectator and memory-card choices follow
// in the lobby's order, then the spectator flag of the room and the match
// identity.
struct VelmorLauncherCNetplayLaunch {
    int32_t valid;         // a record whose first field is 0 is refused
    int32_t slot;          // this peer's session slot (0 is the host)
    int32_t input_player;  // always -1
    char host_endpoint[64];   // local UDP bind address "host:port"
    char guest_endpoint[64];  // remote address to reach; empty for a LAN host
    uint32_t session_id;
    int32_t input_delay;       // frames
    int32_t input_prediction;  // 2..16
    int32_t players;           // seats (at most 4), plus one when the room relays to spectators
    int32_t slot_count;        // session slots in use (host plus guests)
    int32_t slot_mask;         // (1 << slot_count) - 1
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved;  // never set
    int32_t is_spectator;
    int32_t spectator_relay_slot;  // relay slot of a spectator
    int32_t guest_memcard_active;  // the guest's card is slot 2 for everyone
    int32_t host_spectates;
    int32_t slot_plan_present;
    int32_t slot_seats[9];    // lobby seat of session slot 0..8, -1 unused
    int32_t host_transport;   // the match runs through the host's relay
    int32_t has_spectators;
    uint8_t match_id[32];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayLaunch);
static_assert(offsetof(VelmorLauncherCNetplayLaunch, host_endpoint) == 12 &&
              offsetof(VelmorLauncherCNetplayLaunch, session_id) == 140 &&
              offsetof(VelmorLauncherCNetplayLaunch, players) == 152 &&
              offsetof(VelmorLauncherCNetplayLaunch, slot_count) == 156 &&
              offsetof(VelmorLauncherCNetplayLaunch, force_turn) == 168 &&
              offsetof(VelmorLauncherCNetplayLaunch, is_spectator) == 180 &&
              offsetof(VelmorLauncherCNetplayLaunch, slot_seats) == 200 &&
              offsetof(VelmorLauncherCNetplayLaunch, host_transport) == 236 &&
              offsetof(VelmorLauncherCNetplayLaunch, has_spectators) == 240 &&
              offsetof(VelmorLauncherCNetplayLaunch, match_id) == 244 && sizeof(VelmorLauncherCNetplayLaunch) == 276);

// Records the netplay slots fill (the caller clears them first; a slot
// writes the fields it knows).

// One room of the room list.
struct VelmorLauncherCNetplayLobby {
    char id[40];  // LAN rooms: "lan:" and the announcing endpoint
    char name[64];
    char game[64];
    char version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    int32_t rtt_ms;  // -1 unknown
    // Not written by this host; the screens read it as the room kind (1 a
    // room of two linked consoles), so it stays 0.
    int32_t reserved;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t latency_estimated;  // rtt_ms is an estimate (the list shows "~%d ms")
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayLobby);
static_assert(offsetof(VelmorLauncherCNetplayLobby, name) == 40 &&
              offsetof(VelmorLauncherCNetplayLobby, player_count) == 200 &&
              offsetof(VelmorLauncherCNetplayLobby, max_slots) == 204 &&
              offsetof(VelmorLauncherCNetplayLobby, has_password) == 208 &&
              offsetof(VelmorLauncherCNetplayLobby, rtt_ms) == 212 &&
              offsetof(VelmorLauncherCNetplayLobby, reserved) == 216 &&
              offsetof(VelmorLauncherCNetplayLobby, host_country) == 220 &&
              offsetof(VelmorLauncherCNetplayLobby, allow_spectators) == 224 &&
              offsetof(VelmorLauncherCNetplayLobby, spectator_count) == 232 &&
              offsetof(VelmorLauncherCNetplayLobby, latency_estimated) == 236 &&
              sizeof(VelmorLauncherCNetplayLobby) == 240);

// One seat of the room. The lobby's own fields come first; the memory-card
// offer, the mod and file state and the spectator flag that the lobby
// screens show follow them.
struct VelmorLauncherCNetplayMember {
    int32_t slot;
    char name[64];
    char player_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;  // negative unknown
    int32_t is_local;
    int32_t bios_offered;     // the member reported its BIOS offer
    int32_t can_scph1001;     // it can use the retail BIOS of that model
    int32_t prefer_openbios;  // it prefers the replacement BIOS
    int32_t state;            // not written for a service room
    uint64_t value;
    int32_t extra;
    char country[4];
    int32_t memcard_capable;  // the member's launcher can bring a memory card
    int32_t memcard_present;  // it has a slot-1 card
    int32_t memcard_offered;  // it shares that card for the match
    int32_t mods_known;       // the two mod counts below were reported
    int32_t mods_missing;
    int32_t files_missing;
    // Entries "<package id>/<feature id>" separated by ';'.
    char files_missing_list[512];
    int32_t is_spectator;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayMember);
static_assert(offsetof(VelmorLauncherCNetplayMember, name) == 4 &&
              offsetof(VelmorLauncherCNetplayMember, player_id) == 68 &&
              offsetof(VelmorLauncherCNetplayMember, ready) == 108 &&
              offsetof(VelmorLauncherCNetplayMember, bios_offered) == 124 &&
              offsetof(VelmorLauncherCNetplayMember, value) == 144 &&
              offsetof(VelmorLauncherCNetplayMember, country) == 156 &&
              offsetof(VelmorLauncherCNetplayMember, memcard_capable) == 160 &&
              offsetof(VelmorLauncherCNetplayMember, files_missing_list) == 184 &&
              offsetof(VelmorLauncherCNetplayMember, is_spectator) == 696 &&
              sizeof(VelmorLauncherCNetplayMember) == 704);

// One chat line (room or service-wide).
struct VelmorLauncherCNetplayChatMessage {
    char name[64];  // the sender's display name
    char mid[40];   // message id
    char from_account[40];
    char text[256];  // after the chat filter
    int32_t is_local;  // the local player sent it
    int32_t status;
    int32_t seq;  // running number of the line
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayChatMessage);
static_assert(offsetof(VelmorLauncherCNetplayChatMessage, mid) == 64 &&
              offsetof(VelmorLauncherCNetplayChatMessage, text) == 144 &&
              offsetof(VelmorLauncherCNetplayChatMessage, is_local) == 400 &&
              offsetof(VelmorLauncherCNetplayChatMessage, seq) == 408 &&
              sizeof(VelmorLauncherCNetplayChatMessage) == 412);

// One player online on the lobby service.
struct VelmorLauncherCNetplayOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayOnlinePlayer);
static_assert(offsetof(VelmorLauncherCNetplayOnlinePlayer, account) == 64 &&
              offsetof(VelmorLauncherCNetplayOnlinePlayer, country) == 104 &&
              offsetof(VelmorLauncherCNetplayOnlinePlayer, lobby_name) == 108 &&
              offsetof(VelmorLauncherCNetplayOnlinePlayer, in_lobby) == 172 &&
              offsetof(VelmorLauncherCNetplayOnlinePlayer, is_local) == 180 &&
              sizeof(VelmorLauncherCNetplayOnlinePlayer) == 184);

// An automatch offer.
struct VelmorLauncherCNetplayFound {
    char handle[64];
    char discord_username[64];
    char country[4];
    char ruleset_label[64];
    int32_t est_rtt_ms;   // -1 unknown
    int32_t accept_secs;  // 15 when the service gives none
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayFound);
static_assert(offsetof(VelmorLauncherCNetplayFound, est_rtt_ms) == 196 && sizeof(VelmorLauncherCNetplayFound) == 204);

// One matchmaking queue.
struct VelmorLauncherCNetplayRuleset {
    char id[48];
    char name[64];
    char description[128];
    char version[48];
    int32_t players;  // 2 when the service gives none
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayRuleset);
static_assert(offsetof(VelmorLauncherCNetplayRuleset, players) == 288 && sizeof(VelmorLauncherCNetplayRuleset) == 292);

// A mod the room needs that is missing locally.
struct VelmorLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    uint64_t size;  // bytes
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayNeedMod);
static_assert(offsetof(VelmorLauncherCNetplayNeedMod, size) == 192 && sizeof(VelmorLauncherCNetplayNeedMod) == 200);

// One mod of the room's plan. The lobby's fields, then the plan entry's
// enabled-feature list (comma-separated feature ids) that the lobby screens
// match against the provider's resources; empty where the lobby gives none.
struct VelmorLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;  // the exact package version is installed locally
    char installed_version[96];
    int32_t builtin;  // the mod ships with the title
    uint32_t size;    // bytes
    char features[192];
    char enabled_features[192];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayLobbyMod);
static_assert(offsetof(VelmorLauncherCNetplayLobbyMod, installed) == 192 &&
              offsetof(VelmorLauncherCNetplayLobbyMod, installed_version) == 196 &&
              offsetof(VelmorLauncherCNetplayLobbyMod, features) == 300 &&
              offsetof(VelmorLauncherCNetplayLobbyMod, enabled_features) == 492 &&
              sizeof(VelmorLauncherCNetplayLobbyMod) == 684);

// A local adapter address (up, not loopback, each address once).
struct VelmorLauncherCNetplayLocalAddress {
    char address[64];  // dotted IPv4
    char adapter[64];  // friendly name
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayLocalAddress);
static_assert(sizeof(VelmorLauncherCNetplayLocalAddress) == 128);

// The netplay callback table: slot 0 is the user pointer passed first to
// every function; any slot may be null and then disables its feature.
struct VelmorLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, VelmorLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buffer, size_t size);
    int (*external_ip)(void* user, char* buffer, size_t size);
    int (*create)(void* user, const char* room_name, char* endpoint, const char* password,
                  const VelmorLauncherCSettings* settings, int lan, int players);
    int (*join)(void* user, const char* room_id, const char* password, char* endpoint);
    void (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, VelmorLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_slot, int to_slot);
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, const VelmorLauncherCSettings* settings);
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, VelmorLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, VelmorLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int slot);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);
    void (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    void (*force_input_relay_set)(void* user, int on);
    int (*lobby_max_slots)(void* user);
    int (*force_turn_get)(void* user);
    void (*force_turn_set)(void* user, int on);
    int (*rollback_get)(void* user);
    void (*rollback_set)(void* user, int on);
    int (*input_prediction_get)(void* user);
    void (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    void (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);
    int (*need_mods_count)(void* user);
    int (*need_mods_get)(void* user, int index, VelmorLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void* user);
    int (*mod_xfer_start)(void* user);
    void (*mod_xfer_cancel)(void* user);
    int (*mod_xfer_progress)(void* user);
    int (*mod_xfer_failed)(void* user, char* buffer, size_t size);
    int (*link_available)(void* user);
    int (*link_mode_get)(void* user);
    void (*link_mode_set)(void* user, int mode);
    void (*push_match_caps_cb)(void* user);
    int (*lobby_mods_count)(void* user);
    int (*lobby_mods_get)(void* user, int index, VelmorLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*lobby_mods_download)(void* user);
    int (*lobby_mods_can_download)(void* user);
    int (*lobby_mod_fetch)(void* user, int index);
    int (*lobby_mod_progress)(void* user, int index);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);
    int (*seat_swap_incoming)(void* user, char* name, size_t size, int* seat);
    int (*seat_swap_respond)(void* user, int accept);
    int (*seat_swap_outgoing)(void* user);
    void (*seat_swap_clear)(void* user);
    int (*allow_spectators_get)(void* user);
    int (*allow_spectators_set)(void* user, int on);
    int (*lobby_allow_spectators)(void* user);
    int (*lobby_max_spectators)(void* user);
    int (*lobby_spectator_count)(void* user);
    int (*local_is_spectator)(void* user);
    int (*spectator_slot)(void* user, int index);
    void (*memcard_offer_set)(void* user, int has_card, int share);
    int (*guest_memcard_get)(void* user);
    int (*guest_memcard_set)(void* user, int on);
    int (*chat_send)(void* user, const char* text);
    int (*chat_count)(void* user);
    int (*chat_get)(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
    int (*host_can_spectate)(void* user);
    int (*online_count)(void* user);
    int (*online_get)(void* user, int index, VelmorLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(void* user, const char* text);
    int (*server_chat_count)(void* user);
    int (*server_chat_get)(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
    int (*name_rejected)(void* user, const char* name);
    int (*account_available)(void* user);
    int (*account_login_begin)(void* user);
    int (*account_state)(void* user);
    const char* (*account_handle)(void* user);
    const char* (*account_username)(void* user);
    const char* (*account_error)(void* user);
    int (*account_sign_out)(void* user);
    int (*account_set_handle)(void* user, const char* handle);
    int (*chat_report)(void* user, const char* const* lines, int count, const char* player, const char* reason);
    int (*set_blocks)(void* user, const char* blocks);
    void (*list_scope_set)(void* user, int scope);
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    int (*automatch_ruleset_get)(void* user, int index, VelmorLauncherCNetplayRuleset* out);
    int (*automatch_queue)(void* user, const char* ruleset_id);
    int (*automatch_cancel)(void* user);
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    int (*automatch_found_get)(void* user, VelmorLauncherCNetplayFound* out);
    int (*automatch_accept)(void* user, int accept);
    const char* (*automatch_error)(void* user);
    int (*connection_type_count)(void* user);
    const char* (*connection_type_get)(void* user, int index, int* id);
    int (*connection_type_current)(void* user);
    void (*connection_type_set)(void* user, int id);
    int (*room_max_players)(void* user, int linked);
    int (*rollback_for_players)(void* user, int players);
    int (*ingest_launch)(void* user, const char* record, char* error, size_t size);
    int (*relay_host_get)(void* user);
    void (*relay_host_set)(void* user, int on);
    int (*relay_status)(void* user, char* buffer, size_t size);
    void (*launch_ready_set)(void* user, int ready);
    int (*relay_via_ice_get)(void* user);
    void (*relay_via_ice_set)(void* user, int on);
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCNetplayCallbacks);
static_assert(sizeof(VelmorLauncherCNetplayCallbacks) == 125 * sizeof(void*), "the table has 125 slots");
static_assert(offsetof(VelmorLauncherCNetplayCallbacks, connecting) == 45 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, need_mods_count) == 46 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, link_available) == 53 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, push_match_caps_cb) == 56 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, name_rejected) == 89 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, connection_type_count) == 112 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, ingest_launch) == 118 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, launch_ready_set) == 122 * sizeof(void*) &&
              offsetof(VelmorLauncherCNetplayCallbacks, relay_via_ice_set) == 124 * sizeof(void*));

// ---- The mod provider --------------------------------------------------------
//
// The Mods screens never touch the mod catalogue: they read and change it
// through this table, filled by the host's mod runtime. A package is named by
// its id, a feature by package id and feature id, an option by its id; texts
// are NUL-terminated UTF-8. A "get" slot clears the whole record, fills it
// and answers 1, or answers 0 (out of range, null record); other function
// slots answer 1 on success and 0 on failure, the reason then read with
// `error`. Records are owned by the caller.

struct VelmorLauncherCModAuthorLink {
    char label[64];
    char url[256];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModAuthorLink);
static_assert(sizeof(VelmorLauncherCModAuthorLink) == 320);

// One installed package, at its selected version.
struct VelmorLauncherCModPackage {
    char id[96];
    char version[32];  // the selected version
    char name[128];
    char author[96];
    VelmorLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;  // at most 8
    char description[512];
    char license[64];
    char source_label[128];
    char source_url[256];
    char load_problem[256];  // left empty by this host
    int32_t enabled;         // the package or any of its features is on
    int32_t option_count;
    int32_t removable;
    int32_t has_load_problem;  // left 0 by this host
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModPackage);
static_assert(offsetof(VelmorLauncherCModPackage, author) == 256 &&
              offsetof(VelmorLauncherCModPackage, author_links) == 352 &&
              offsetof(VelmorLauncherCModPackage, author_link_count) == 2912 &&
              offsetof(VelmorLauncherCModPackage, description) == 2916 &&
              offsetof(VelmorLauncherCModPackage, license) == 3428 &&
              offsetof(VelmorLauncherCModPackage, source_url) == 3620 &&
              offsetof(VelmorLauncherCModPackage, load_problem) == 3876 &&
              offsetof(VelmorLauncherCModPackage, enabled) == 4132 &&
              offsetof(VelmorLauncherCModPackage, removable) == 4140 &&
              sizeof(VelmorLauncherCModPackage) == 4148);

// One feature of a selected package version, in catalogue order.
struct VelmorLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];  // the feature's own, else the package's
    VelmorLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_label[128];  // the package's project page
    char source_url[256];
    char group[96];  // empty: the general group
    char note[256];  // message of the first recorded conflict that names this feature
    int32_t enabled;
    int32_t option_count;
    int32_t has_note;
    int32_t camera_controls;  // left 0 by this host
    // Marked concealed by its manifest: a feature not offered to players,
    // listed only by the rules of launcher_mod_visibility.h.
    int32_t hidden;
    int32_t state;  // 0 stable, 1 experimental, 2 developer
    int32_t quick_visible;  // shown in the dashboard's quick list
    int32_t forces_vsync;   // running it turns vertical sync off
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModFeature);
static_assert(offsetof(VelmorLauncherCModFeature, package_id) == 96 &&
              offsetof(VelmorLauncherCModFeature, name) == 352 &&
              offsetof(VelmorLauncherCModFeature, author_links) == 576 &&
              offsetof(VelmorLauncherCModFeature, description) == 3140 &&
              offsetof(VelmorLauncherCModFeature, group) == 4036 &&
              offsetof(VelmorLauncherCModFeature, note) == 4132 &&
              offsetof(VelmorLauncherCModFeature, enabled) == 4388 &&
              offsetof(VelmorLauncherCModFeature, hidden) == 4404 &&
              offsetof(VelmorLauncherCModFeature, state) == 4408 &&
              offsetof(VelmorLauncherCModFeature, forces_vsync) == 4416 &&
              sizeof(VelmorLauncherCModFeature) == 4420);

// One option of a package or feature with its current value.
struct VelmorLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char section[96];  // the screens group options by it
    char value[128];   // current value as text
    char default_value[128];
    int32_t kind;      // 0 switch, 1 choice, 2 number, 3 text
    int32_t reserved;  // keeps the numbers 8-aligned; 0
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModOption);
static_assert(offsetof(VelmorLauncherCModOption, section) == 736 &&
              offsetof(VelmorLauncherCModOption, value) == 832 &&
              offsetof(VelmorLauncherCModOption, kind) == 1088 &&
              offsetof(VelmorLauncherCModOption, min) == 1096 &&
              offsetof(VelmorLauncherCModOption, choice_count) == 1120 &&
              sizeof(VelmorLauncherCModOption) == 1128);

// One allowed value of a choice option.
struct VelmorLauncherCModChoice {
    char value[128];
    char label[128];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModChoice);
static_assert(sizeof(VelmorLauncherCModChoice) == 256);

// One installed version of a package.
struct VelmorLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t bundled;  // the version ships with the title
    uint8_t reserved[8];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModVersion);
static_assert(offsetof(VelmorLauncherCModVersion, selected) == 32 && sizeof(VelmorLauncherCModVersion) == 48);

// One finding of the resolved plan.
struct VelmorLauncherCModDiagnostic {
    int32_t severity;     // 2 warning
    char resource[192];   // the resource it concerns, or empty
    char message[512];
    char package_id[96];  // another package involved, or empty
    char feature_id[96];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModDiagnostic);
static_assert(offsetof(VelmorLauncherCModDiagnostic, message) == 196 && sizeof(VelmorLauncherCModDiagnostic) == 900);

// A file or folder a feature needs from the player, with its current state.
struct VelmorLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];    // the chosen file, empty when none
    char status[256];   // "Selected", "Not selected" or a validator's message
    char kind[128];     // "directory", "folder" or a file kind
    char validator[128];
    uint32_t required;
    uint32_t satisfied;  // the chosen path passed its check
    char status_label[64];
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModResource);
static_assert(offsetof(VelmorLauncherCModResource, path) == 736 &&
              offsetof(VelmorLauncherCModResource, status) == 1760 &&
              offsetof(VelmorLauncherCModResource, required) == 2272 &&
              sizeof(VelmorLauncherCModResource) == 2344);

// The mod provider table: 35 pointer-sized slots. Slot 0 is the user pointer
// passed first to every function; any slot may be null and then hides the
// control that needs it. Slots 22 and 23 are texts and slot 30 holds two
// 32-bit values, not functions.
struct VelmorLauncherCModProvider {
    void* user;
    int (*package_count)(void* user);
    int (*package_get)(void* user, int index, VelmorLauncherCModPackage* out);
    int (*option_get)(void* user, const char* package, int index, VelmorLauncherCModOption* out);
    int (*choice_get)(void* user, const char* package, const char* option, int index, VelmorLauncherCModChoice* out);
    int (*version_count)(void* user, const char* package);
    int (*version_get)(void* user, const char* package, int index, VelmorLauncherCModVersion* out);
    int (*install)(void* user, const char* archive_path);
    int (*remove)(void* user, const char* package, const char* version);
    int (*enable)(void* user, const char* package, int on);
    int (*select)(void* user, const char* package, const char* version);
    int (*set_option)(void* user, const char* package, const char* option, const char* value);
    // Writes the selection, then resolves and prepares the plan for the game
    // image; may run on the mod commit job's worker thread.
    int (*commit)(void* user, const char* game_path);
    const char* (*error)(void* user);
    // Features of every selected package version (in a netplay session that
    // fixes the mod set, only those the session loads).
    int (*feature_count)(void* user);
    int (*feature_get)(void* user, int index, VelmorLauncherCModFeature* out);
    int (*feature_option_get)(void* user, const char* package, const char* feature, int index,
                              VelmorLauncherCModOption* out);
    int (*feature_choice_get)(void* user, const char* package, const char* feature, const char* option, int index,
                              VelmorLauncherCModChoice* out);
    int (*feature_enable)(void* user, const char* package, const char* feature, int on);
    int (*feature_set_option)(void* user, const char* package, const char* feature, const char* option,
                              const char* value);
    int (*diagnostic_count)(void* user, const char* package, const char* feature);
    int (*diagnostic_get)(void* user, const char* package, const char* feature, int index,
                          VelmorLauncherCModDiagnostic* out);
    const char* package_extension;     // null or empty: ".psxmod"
    const char* package_filter_label;  // null or empty: "Tolvane mod package (.psxmod)"
    // Commits the mod set a negotiated match fixed; non-zero on success.
    int (*commit_netplay)(void* user, const char* game_path);
    int (*feature_resource_count)(void* user, const char* package, const char* feature);
    int (*feature_resource_get)(void* user, const char* package, const char* feature, int index,
                                VelmorLauncherCModResource* out);
    int (*feature_resource_set_path)(void* user, const char* package, const char* feature, const char* resource,
                                     const char* path);
    void* reserved_28;
    void* reserved_29;
    // Non-zero: features their manifest marks concealed are hidden.
    uint32_t hide_hidden_features;
    // Non-zero: prepare_request and prepare_revision prepare content before launch.
    uint32_t prepares_content;
    // Asks for the game's content to be prepared; 1 means already prepared.
    int (*prepare_request)(void* user, const char* game_path);
    int (*prepare_revision)(void* user, const char* game_path, uint64_t* revision);
    int (*feature_set_quick)(void* user, const char* package, const char* feature, int on);
    void* reserved_34;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCModProvider);
static_assert(sizeof(VelmorLauncherCModProvider) == 35 * sizeof(void*), "the table has 35 slots");
static_assert(offsetof(VelmorLauncherCModProvider, error) == 13 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, feature_count) == 14 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, diagnostic_get) == 21 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, package_extension) == 22 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, package_filter_label) == 23 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, commit_netplay) == 24 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, feature_resource_set_path) == 27 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, hide_hidden_features) == 30 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, prepares_content) == 30 * sizeof(void*) + 4 &&
              offsetof(VelmorLauncherCModProvider, prepare_request) == 31 * sizeof(void*) &&
              offsetof(VelmorLauncherCModProvider, feature_set_quick) == 33 * sizeof(void*));

// Progress report of a long host action: fraction 0..1, or -1 for none.
typedef void (*VelmorLauncherCProgressFn)(void* user, float fraction, const char* text);

// What the game offers and which host services exist. Zeroed by the host,
// then filled; read by the launcher for the whole run.
struct VelmorLauncherCGameInfo {
    const char* title;
    const char* region_name;
    uint32_t rom_crc32;
    int32_t rom_crc32_set;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1_hex;
    uint64_t rom_sha1_count;
    int32_t has_widescreen;
    int32_t max_players;
    int32_t has_msu1;
    const char* msu1_patch_path;
    const char* msu1_patch_note;
    const char* sram_path;
    const char* platform_name;
    const char* platform_tag;
    const char* config_path;
    const char* binds_path;
    int32_t pad_modes_enabled;
    int32_t pad_mode_selectable;
    int32_t fixed_pad_mode;
    int32_t pak_panel;
    int32_t aspect_flags;
    int32_t has_window_size;
    int32_t has_renderer_choice;
    int32_t has_internal_resolution;
    int32_t has_antialiasing;
    int32_t has_texture_filter;
    int32_t has_screen_kind;
    int32_t has_frame_interp;
    int32_t has_spu_hq;
    int32_t has_skip_fmv;
    int32_t has_turbo_loads;
    int32_t uses_bios;
    int32_t deadzone_steps;
    const char* media_noun;
    const char* const* language_labels;
    int32_t language_count;
    int (*disc_verify)(const char* path, VelmorLauncherCDiscVerify* out);
    int (*memcard_inspect)(const char* path, VelmorLauncherCMemcard* out);
    void* mod_prepare_state;
    const char* const* aspect_labels;
    int32_t aspect_count;
    int32_t has_aspect_row;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t tpak_ports;
    void* tpak_inspect;
    int32_t controller_view_flag;
    int32_t mouse_supported;
    int32_t has_integer_scale;
    int32_t has_hdpack;
    const char* password_path;
    const char* password_aux_a;
    const char* password_sidecar_path;
    void* password_aux_b;
    int32_t password_min_size;
    int32_t password_offset;
    int32_t has_zapper;
    int32_t has_solar_sensor;
    int32_t has_adaptive_view;
    int32_t netplay_available;
    VelmorLauncherCNetplayCallbacks* netplay;
    int32_t netplay_return;
    const char* netplay_room_name;
    int32_t open_setup;
    int (*bios_verify)(const char* path, VelmorLauncherCBiosVerify* out);
    int (*prepare_disc)(const char* source, char* out_path, size_t out_size, char* message, size_t message_size);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* rom_cache_name;
    void (*persist_setup)(void* user, const char* game_path, const char* bios_path);
    void* persist_setup_user;
    VelmorLauncherCModProvider* mods;
    int32_t gyro_supported;
    int32_t has_scaling_filter;
    int32_t has_affine_filter;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_available;
    const char* generate_label;
    const char* generate_progress;
    const char* generate_done;
    int (*prepare_generate)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                            VelmorLauncherCProgressFn progress, void* user);
    int (*rebuild_game)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                        VelmorLauncherCProgressFn progress, void* user);
    int32_t rebuild_after_generate;
    int32_t relaunch_after_rebuild;
    const char* rebuild_progress;
    const char* rebuild_exit_note;
    int (*pgo_optimize)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                        VelmorLauncherCProgressFn progress, void* user);
    const char* pgo_progress;
    const char* pgo_exit_note;
    int (*fmv_timing_optimize)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                               VelmorLauncherCProgressFn progress, void* user);
    const char* fmv_timing_progress;
    const char* fmv_timing_exit_note;
    int32_t setup_required;
    int32_t build_dir_resolved;
    int (*toolchain_is_ready)();
    // mode 0 install from zip_path, 1 download, 2 update (the job's toolchain mode)
    int (*ensure_toolchain)(int mode, const char* zip_path, char* message, size_t message_size,
                            VelmorLauncherCProgressFn progress, void* user);
    int32_t has_rewind;
    int32_t has_vsync;
    int32_t setup_wizard;
    int (*toolchain_update_available)(char* local_version, size_t local_size, char* remote_version,
                                      size_t remote_size);
    const char* (*toolchain_repair_note)();
    const char* const* aspect_ratio_labels;
    const int32_t* aspect_ratio_values;
    VelmorLauncherCSettings* default_settings;
    int32_t assist_controls_title;
    const char* assist_note;
    void* assist_extra;
    int32_t host_binds;
    const char* const* assist_labels;
    int32_t assist_count;
    int32_t identity_offered;
    const char* identity_note;
    int32_t has_shader;
    int32_t has_fmv_filter;
    const int32_t* assist_key_defaults;  // 8 key codes
    const int32_t* assist_pad_defaults;  // 8 pad codes
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t has_rom_patch;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const VelmorLauncherCDisc* discs;
    int32_t disc_count;
    const char* window_icon;
    void (*persist_setup_discs)(void* user, const char* const* paths, int count, const char* bios_path);
    int32_t has_virtual_stylus;
    int32_t has_frame_blend;
    int32_t has_run_ahead;
    int32_t has_display_aspect;
    int32_t skip_config_ini;
    int32_t has_hotkeys;
    int32_t has_scanlines;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    const char* const* game_file_list;
    int32_t game_file_count;
    void* game_file_picker;
    const char* bios_name;
    const char* const* bios_pick_list;
    int32_t bios_pick_count;
    void* bios_pick_user;
    int (*bios_status)(void* user, const char* path, char* text, size_t size);
    void* bios_status_user;
    int32_t skip_sidecar_files;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t render_pipeline_offered;
    void (*netplay_lobby_view)(int in_netplay_views);
    int (*bios_prepare)(void* user, const char* path, VelmorLauncherCProgressFn progress, char* message,
                        size_t message_size);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done;
    int32_t assist_chord_action;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const void* rom_fingerprints;
    int32_t rom_fingerprint_count;
    const char* rom_verdict_note;
    int (*rom_describe_unknown)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* rom_describe_user;
    int32_t fast_forward_scale;
    int32_t disc_selection_locked;
    const char* artwork_path;
    int32_t save_panel_extra;
    int32_t pipeline_toggles_offered;
    // A picked toolchain archive's SHA-256 and the programs in it, shown to
    // the player before it is installed; null: a picked archive is refused.
    int (*describe_toolchain_archive)(const char* zip_path, char* sha256, size_t sha_size, char* runs,
                                      size_t runs_size, char* message, size_t message_size);
    // The folder where a card slot without a file of its own has its card
    // (card1.mcd, card2.mcd), as the game plugs it in; null: none.
    const char* memcard_folder;
    // How the match the player comes back from ended, in the player's words
    // ("" or null: nothing to say), for the room's status line.
    const char* netplay_end_words;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCGameInfo);
static_assert(offsetof(VelmorLauncherCGameInfo, netplay) == 400 && offsetof(VelmorLauncherCGameInfo, mods) == 488 &&
              offsetof(VelmorLauncherCGameInfo, netplay_lobby_view) == 1040 &&
              sizeof(VelmorLauncherCGameInfo) == 1216);

// The player's settings, in and out.
struct VelmorLauncherCSettings {
    int32_t output_method;  // 0 SDL, 1 SDL software, 2 OpenGL
    int32_t window_scale;
    int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t enable_audio;
    int32_t audio_freq;
    int32_t volume;
    int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad
    int32_t player_deadzone[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];  // 1 Analog, 2 D-Pad, or a profile pad-mode id
    int32_t display_aspect;
    int32_t window_width;
    int32_t renderer_index;  // index into the game information's renderer list
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128];
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_enabled;
    int32_t keyboard_mouse;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_binds[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char player_name[64];
    VelmorLauncherCNetplayLaunch netplay_launch;
    char gamepad_id[8][40];
    float gyro_sensitivity;
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t key_binds[8][24];
    int32_t pad_binds[8][24];
    int32_t fast_forward_speed;
    int32_t assist_key_binds[8];
    int32_t assist_pad_binds[8];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char identity_name[64];
    char shader[512];
    int32_t fmv_filter;
    int32_t vsync;
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source[512];
    char rom_patch_sha1[41];
    char rom_patch_crc32[9];
    int32_t rewind_enabled;
    int32_t boot_disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer[64];
    int32_t gamepad_slot[8];
    int32_t scanlines;
    int32_t scanline_strength_pct;
    int32_t netplay_view_index;
    int32_t internal_resolution;
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t fast_forward_toggle;
};
VELMOR_LAUNCHER_PLAIN(VelmorLauncherCSettings);
// The launch record is embedded here, so its growth moves every later field;
// host and launcher agree only by being built from this one header.
static_assert(offsetof(VelmorLauncherCSettings, player_name) == 7032 &&
              offsetof(VelmorLauncherCSettings, netplay_launch) == 7096 &&
              offsetof(VelmorLauncherCSettings, gamepad_id) == 7372 && sizeof(VelmorLauncherCSettings) == 11184);
