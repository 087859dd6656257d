// What every seat of a match must boot, and the words for why a match could
// not start or why it ended.
//
// All peers must boot the same BIOS or their consoles diverge from the
// first instruction. Before a match the lobby, the launcher and the LAN
// lobby gather each seat's BIOS offer and call netplay_bios_settle, which
// decides for the whole room: everyone boots the open replacement BIOS
// ("openbios"), everyone boots the same retail dump (named by its CRC-32),
// or the match is refused with a readable reason. Pure functions; any
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

// One seat's offer.
struct NetplayBiosOffer {
  int32_t present;          // an absent seat counts as one without a usable dump
  int32_t can_openbios;     // can boot the open replacement BIOS
  int32_t can_scph1001;     // has a retail dump for this game
  int32_t prefer_openbios;  // the player prefers the open replacement BIOS
  uint32_t retail_crc;      // CRC-32 of that dump; 0 is unknown (no dump)
  int32_t is_local;         // the local player's offer
};

enum NetplayBiosVerdict : int32_t { kNetplayBiosOpen = 0, kNetplayBiosRetail = 1, kNetplayBiosRefused = 2 };

struct NetplayBiosSettlement {
  int32_t verdict;     // NetplayBiosVerdict
  uint32_t crc;        // the agreed dump (retail verdict only, else 0)
  int32_t first;       // refused: the seat without a dump, or the reference
  int32_t second;      // refused over two dumps: the differing seat; else -1
};

// Decides for offers[0..count); no offers give the open BIOS. Returns result.
NetplayBiosSettlement* netplay_bios_settle(NetplayBiosSettlement* result, const NetplayBiosOffer* offers, int count);
// "openbios", "scph1001", or "" for any other verdict.
const char* netplay_bios_token(int verdict);
// Eight lower-case hex digits; CRC 0 gives "". Nothing for a null text or size 0.
void netplay_bios_format_crc(uint32_t crc, char* text, size_t size);
// Spaces and tabs, exactly eight hex digits, then only tabs, spaces and
// line ends; anything else gives 0.
uint32_t netplay_bios_parse_crc(const char* text);
// The known dump's name ("SCPH-1001", ...), else "BIOS %08x".
void netplay_bios_describe_crc(uint32_t crc, char* text, size_t size);
// Why a refused settlement refused ("" for the other verdicts).
void netplay_bios_describe_refusal(const NetplayBiosSettlement* result, const NetplayBiosOffer* offers, int count,
                                   char* text, size_t size);

// The words of an exit reason key ("netplay_peer_disconnect", ...); null
// for a null or unknown key.
const char* netplay_exit_reason_text(const char* key);
// 1 once a boot-digest mismatch first seen at first_ms (0: none) has lasted
// grace_ms (32-bit wrapping milliseconds).
int netplay_boot_mismatch_final(uint32_t first_ms, uint32_t now_ms, uint32_t grace_ms);

// What the launcher tells the player when the match start failed with code.
// error_kind says, after a failed LAN start (-3), what the caller's own probe
// of the endpoints found.
enum NetplayStartErrorKind : int {
  kNetplayStartErrorNone = 0,
  kNetplayStartErrorBind = 1,      // the bind address could not be bound
  kNetplayStartErrorBindText = 2,  // the bind endpoint is not an address and a port
  kNetplayStartErrorSocket = 3,    // no UDP socket could be opened
  kNetplayStartErrorPeer = 4,      // the peer endpoint is unusable
};
void netplay_start_failure_text(int code, int has_netplay, const char* bind, const char* peer, int error_kind,
                                int system_error, const char* system_error_text, char* text, size_t size);
