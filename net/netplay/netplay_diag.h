// Opt-in netplay diagnostics: the per-match JSON-lines file
// "saves/netplay/net_diag.jsonl", the one-line link summary, pad and
// Start-button traces and the CD-ROM bisect trace. Every switch is an
// environment variable read at its first use and cached; with them unset
// nothing is written and each hook costs one cached test.
//
// The rules that turn switch texts into settings are exposed for tests.
//
// Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// PSX_NET_DIAG_HZ: 1000 / min(value, 30) ms; 0 gives 1000; unset, empty
// or not decimal 500.
uint32_t np_diag_interval_from(const char* value);
// "Exactly 1" switches (pad log, pad trace, Start bisect, consumer).
int np_diag_exact_one(const char* value);
// PSX_RB_CD_BISECT: on when the first character is present and not '0';
// an optional "low-high" range with low <= high replaces 150..250.
int np_cd_bisect_window_from(const char* value, uint32_t* low, uint32_t* high);
// Copies text with '"' and '\\' escaped and control characters dropped,
// cut so that out (size bytes) stays terminated and no escape is split.
void np_diag_escape(const char* text, char* out, size_t size);

// Called by the session pump every poll: the diagnostics file and the CD
// bisect's per-tick line.
void psx_netplay_diag_tick();
// The NAT kind of an ICE path name: "lan" without ICE, "pending",
// "failed", "turn", "stun", "host" or "unknown".
const char* np_diag_ice_nat(const char* path);
// One-line link summary for the status display ("inactive" when none).
void psx_netplay_link_diag(char* text, size_t size);

// Pad diagnostics of the local seat (active-low buttons, Start is bit 3).
int np_pad_diag_enabled();
void np_diag_pad_edge(const char* source, int slot, uint32_t tick, uint16_t buttons);
void psx_netplay_pad_trace_dev(int card, int fallback, int host_start, uint16_t buttons);
int np_delay_sync_diag_enabled();

// The Start-bisect switches that other layers consult.
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();

// CD bisect: arm after a media resume (span 0: the configured span).
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);

// Digest-fork recovery bookkeeping of the rollback engine.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
