// Automatch: the server-side queue for a two-player quick match. The client
// asks for the title's rulesets (queue types), queues for one with its disc
// fingerprint, version and mod exemptions, reports its latency to the
// server's probe endpoint with one 14-byte UDP datagram, receives a
// proposal with an opponent and answers it before a deadline; an accepted
// proposal ends in the usual "joined".
//
// State: one static record g_am, changed only by the operations below and
// the automatch server messages. States: idle -> queued (server) -> found
// (server) -> accepted (local accept or server) -> "joined" resets it;
// declines, cancellations and lapses go back to idle or to failed, which a
// new queue request leaves. Called on the thread that pumps the lobby.
#pragma once
#include <cstdint>

#include "net/lobby/lobby_json.h"

constexpr int kLobbyAutomatchRulesets = 8;

struct PsxLobbyAutomatchRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[64];
  int max_slots;  // 2 when the server names none
};

struct PsxLobbyAutomatchFound {
  char opponent_handle[64];
  char discord_username[64];
  char country[4];
  char ruleset_id[48];
  char ruleset_label[64];
  int est_rtt_ms;      // -1 unknown
  int seconds_left;    // set by psx_lobby_automatch_found_get
};

enum {
  kAutomatchIdle = 0,
  kAutomatchQueued = 1,
  kAutomatchFound = 2,
  kAutomatchAccepted = 3,
  kAutomatchFailed = 4,
};

struct PsxLobbyAutomatch {
  int rulesets_ok;
  int rulesets_requested;
  int ruleset_count;
  PsxLobbyAutomatchRuleset rulesets[kLobbyAutomatchRulesets];
  int state;
  char ticket_id[40];
  char match_id[40];
  int queued_secs;
  int pool;
  char error[160];
  PsxLobbyAutomatchFound found;
  int accept_secs;
  uint64_t answer_deadline_ms;  // 0 none
  char probe_host[128];
  int probe_port;
  uint32_t probe_magic;
  int probe_type;  // 200 when the server names none
  int rtt_ms;      // -1 unknown
  uint32_t probe_nonce;
  uint64_t probe_sent_ms;  // 0: no probe in flight
  int probe_socket;        // -1 none
  int rtt_sent;            // the latency was reported for this queue entry
  int queue_requested;     // a queue request waits for its answer
  int room_from_automatch;
};
extern PsxLobbyAutomatch g_am;

// -1 unless connected with a game name; 0 (nothing sent) when already
// asked; else queues the ruleset request.
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyAutomatchRuleset* out);
// Queues for a ruleset (null or empty: the first offered). exemptions is
// split at ';' and newline; pieces of 1..159 characters are declared.
// 0 sent, -1 refused (a fingerprint or exemption failure sets state failed
// with its text).
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
const char* psx_lobby_automatch_error();
int psx_lobby_automatch_room();
// Only in state found: copies the proposal with the seconds left to answer
// (rounded up, 0 once the deadline passed): 1, else 0.
int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out);
// -1 unless connected and in state found; sends the answer.
int psx_lobby_automatch_accept(int accept);
// A local refusal: state failed with reason ("automatch failed" for null).
void psx_lobby_automatch_refuse_local(const char* reason);

// The probe datagram for a magic, type (200 when 0) and nonce: 14 bytes.
void lobby_automatch_probe_datagram(uint32_t magic, int type, uint32_t nonce, uint8_t out[14]);
// The nonce for a monotonic millisecond reading.
uint32_t lobby_automatch_nonce(uint64_t mono_ms);
// Pump stage 1: reads the probe's answer, or gives up 2000 ms after sending.
void lobby_automatch_probe_poll();

// Disconnect: clears the automatch state and closes its probe socket.
void lobby_automatch_clear();
// "welcome": the full reset (state, rulesets, probe, measured latency).
void lobby_automatch_reset_full();
// "joined": remembers whether the room came from an automatch proposal,
// then resets the match.
void lobby_automatch_room_joined();
// The room ended: match reset, the room no longer from automatch.
void lobby_automatch_room_ended();
// An automatch server message: 1 when op was one of them.
int lobby_automatch_handle_op(const char* op, const LobbyJson& msg);
// An "error" reply: 1 when the code ended a pending automatch (nothing else
// is then done with the error).
int lobby_automatch_error(const char* code, const LobbyJson& msg);
