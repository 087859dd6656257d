// The start-up's side of a netplay match: the match configuration filled
// from the defaults, the environment and the command line, the session
// value from the committed mod plan, the start with its failure words, and
// the two ways a match ends: shutdown with the program, and the soft exit
// (a player's own end, or a failure of the match, which ends the program
// with a non-zero status so that it never reads as success).
//
// Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CPUState;
struct HostOptions;
struct PsxNetplayConfig;

// The configuration, in order: psx_netplay_config_defaults,
// psx_netplay_apply_env, then the command line (local slot, input player,
// bind, peer, delay, session id); seats below 2 become 2 and 5 or more 4;
// an input player outside 0..3 becomes the first local player with a
// device; the session value comes from the committed plan. False with a
// message when netplay is asked for without a bind endpoint.
struct VelmorLauncherCNetplayLaunch;
// Copies a launcher's negotiated launch record into the configuration:
// slot, spectator and relay slot, session, relays, mode, guest memory card,
// host spectating, the seat-to-port map, seats, occupied mask, bind, peer.
void host_netplay_apply_launch(const VelmorLauncherCNetplayLaunch& launch, int ice_hub, PsxNetplayConfig* config);
bool host_netplay_config(const HostOptions& options, PsxNetplayConfig* config, std::string* error);
// The session value of a committed plan's fingerprint: its last eight hex
// digits XORed with the guest cycle-scale word when that is not 1 (peers at
// another clock scale run another game). No plan ("") counts as a plan of
// 64 zeros then, so a scale alone is told apart too. Anything else that is
// not 64 hex digits is returned as it is.
std::string host_netplay_session_value(const std::string& fingerprint, uint32_t cycle_scale);
// Commits the title's netplay profile and starts the match, then binds the
// CPU and the guest's saves. On failure prints the start-failure words and
// returns kHostExitNetplay (the profile is released again); else 0.
int host_netplay_start(const PsxNetplayConfig& config, CPUState* ctx);
// After a failed start: the words the player reads. A failed LAN start
// (-3) probes the endpoints itself to say which part failed.
void netplay_start_failure(int code, const PsxNetplayConfig* config, char* text, size_t size);
// The text of the last failed start ("" none), kept for the launcher.
const char* host_netplay_start_failure_text();
// Shuts a match down (nothing without one) and releases the title's
// netplay profile.
void host_netplay_end();
// Ends a match softly: records the reason and the exit origin, restores the
// swap interval, shuts netplay down and prints the reason's words. A match
// the launcher negotiated then returns to the launcher's room: from inside
// the guest's run this does not return; outside it the return is only
// requested (psx_return_to_lobby_requested) and the caller must stop there.
// Any other match ends the process: with kHostExitNetplay for a failure
// reason ("netplay_peer_disconnect" and the others with words of their
// own), else 0 (Escape, window close, quit).
void netplay_soft_exit(const char* reason);
// The reason of the last soft exit ("" none).
const char* host_netplay_exit_reason();
// The words of how the last match the launcher negotiated ended, as printed
// ("" when it ended by the player's own choice or none ended).
const char* host_netplay_room_words();
