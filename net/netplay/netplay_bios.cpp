// BIOS agreement and exit reasons (see netplay_bios.h).
#include "net/netplay/netplay_bios.h"

#include <cstdio>
#include <cstring>

namespace {

// Settles which BIOS a match boots from the offers of its seats, and words the texts shown when a
// match cannot start or ends. The settlement starts at the open BIOS and moves to a shared retail
// dump or to a refusal; the refusal text is then built from the two seat indexes it recorded, so
// it needs the same offer array. Checksums travel as eight hexadecimal digits, with 0 standing for
// no dump throughout. The functions keep no state between calls: results go to the caller's
// buffers or are constant strings.
struct KnownDump {
  uint32_t crc;
  const char* name;
};
constexpr KnownDump kKnownDumps[] = {
    {0x37157331u, "SCPH-1001"},
    {0xFF3EEB8Cu, "SCPH-5500"},
    {0x8D8CB7E4u, "SCPH-5501"},
    {0xD786F0B9u, "SCPH-5552"},
};

struct ExitReason {
  const char* key;
  const char* text;
};
constexpr ExitReason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    {"netplay_content_mismatch",
     "The match ended: the players' games differ (mods, their options or the media); choose the same ones and "
     "start again."},
};

// A checksum of 0 disqualifies the offer even when the seat says it can boot the dump, since 0
// means that no dump is known.
bool usable_dump(const NetplayBiosOffer& o) { return o.present && o.can_scph1001 && o.retail_crc != 0; }

// The terminating zero gives -1 like any other non-digit, which lets the checksum parser stop at
// the end of a short text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The printable form of the system's own words, or just the number when
// they are missing, long or carry control or non-ASCII bytes.
void system_error_words(int err, const char* words, char* out, size_t size) {
  bool ok = words && words[0] && std::strlen(words) <= 80;
  // The cast keeps bytes from 0x80 up from turning negative where char is signed. With 80
  // characters at most, the whole phrase fits the callers' 128-byte buffers.
  for (const char* p = words; ok && *p; p++) ok = (unsigned char)*p >= 0x20 && (unsigned char)*p < 0x7F;
  if (ok)
    std::snprintf(out, size, "(system error %d: %s)", err, words);
  else
    std::snprintf(out, size, "(system error %d)", err);
}

}  // namespace

// Takes the first usable dump as the reference and compares each seat with it. Null offers or a
// count below 1 leave the open BIOS as the verdict; a null result is handed straight back.
NetplayBiosSettlement* netplay_bios_settle(NetplayBiosSettlement* result, const NetplayBiosOffer* offers,
                                           int count) {
  if (!result) return result;
  *result = {kNetplayBiosOpen, 0, -1, -1};
  if (!offers || count < 1) return result;
  // May stay -1 when no seat has a usable dump. The loop below then records a problem at seat 0,
  // before the reference would be used as an index.
  int ref = -1;
  for (int i = 0; i < count && ref < 0; i++)
    if (usable_dump(offers[i])) ref = i;
  int first = -1, second = -1;
  bool problem = false;
  bool all_open = true, some_prefer = false, local_insists = false;
  for (int i = 0; i < count; i++) {
    const NetplayBiosOffer& o = offers[i];
    // Only the first problem is kept, but the loop runs on because the three flags below need
    // every seat. With checksums A, A, B the reference is seat 0 and seat 2 differs, giving first
    // 0 and second 2; a seat without a usable dump gives its own index and second -1.
    if (!problem) {
      if (!usable_dump(o)) {
        problem = true;
        first = i;
      } else if (o.retail_crc != offers[ref].retail_crc) {
        problem = true;
        first = ref;
        second = i;
      }
    }
    if (o.present && !o.can_openbios) all_open = false;
    if (o.present && o.prefer_openbios) some_prefer = true;
    if (o.is_local && o.can_scph1001 && !o.prefer_openbios) local_insists = true;
  }
  // Without a common dump the open BIOS is the one choice left, so a single present seat that
  // cannot boot it turns the verdict into a refusal.
  if (problem) {
    if (!all_open) *result = {kNetplayBiosRefused, 0, first, second};
    return result;
  }
  // Every seat holds the same dump: it is used unless all can boot the open
  // BIOS, someone prefers it and the local player does not insist on the dump.
  if (!(all_open && some_prefer && !local_insists)) *result = {kNetplayBiosRetail, offers[ref].retail_crc, -1, -1};
  return result;
}

const char* netplay_bios_token(int verdict) {
  if (verdict == kNetplayBiosOpen) return "openbios";
  if (verdict == kNetplayBiosRetail) return "scph1001";
  return "";
}

// Checksum 0 becomes an empty text, which the parser below reads back as 0.
void netplay_bios_format_crc(uint32_t crc, char* text, size_t size) {
  if (!text || !size) return;
  if (crc)
    std::snprintf(text, size, "%08x", crc);
  else
    text[0] = 0;
}

// Wants exactly eight digits, in either case, with blanks allowed around them; anything else gives
// 0. "8d8cb7e4" followed by a line feed parses, while seven or nine digits do not.
uint32_t netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  uint32_t crc = 0;
  for (int i = 0; i < 8; i++) {
    int v = hex_value(p[i]);
    // Leaving at the first non-digit also keeps the loop from reading past the terminator of a
    // short text.
    if (v < 0) return 0;
    crc = crc << 4 | uint32_t(v);
  }
  for (p += 8; *p; p++)
    if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
  return crc;
}

void netplay_bios_describe_crc(uint32_t crc, char* text, size_t size) {
  if (!text || !size) return;
  for (const KnownDump& d : kKnownDumps)
    if (d.crc == crc) {
      std::snprintf(text, size, "%s", d.name);
      return;
    }
  std::snprintf(text, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettlement* result, const NetplayBiosOffer* offers, int count,
                                   char* text, size_t size) {
  if (!text || !size) return;
  text[0] = 0;
  if (!result || result->verdict != kNetplayBiosRefused) return;
  // A second index of -1 marks a seat without a usable dump, so there are no two images to name
  // and the general text is used.
  const bool pair = offers && result->first >= 0 && result->first < count && result->second >= 0 &&
                    result->second < count;
  if (pair) {
    char a[32], b[32];
    netplay_bios_describe_crc(offers[result->first].retail_crc, a, sizeof a);
    netplay_bios_describe_crc(offers[result->second].retail_crc, b, sizeof b);
    std::snprintf(text, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  a, b);
  } else {
    std::snprintf(text, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                  "OpenBIOS.");
  }
}

// Keys must match exactly, including case; an unknown or null key gives null, so the caller has to
// be ready for that.
const char* netplay_exit_reason_text(const char* key) {
  if (!key) return nullptr;
  for (const ExitReason& r : k_reasons)
    if (!std::strcmp(r.key, key)) return r.text;
  return nullptr;
}

int netplay_boot_mismatch_final(uint32_t first_ms, uint32_t now_ms, uint32_t grace_ms) {
  // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFF00 to
  // 0x00000100 it is 512. A first_ms of 0 means that no mismatch is being timed.
  return first_ms != 0 && uint32_t(now_ms - first_ms) >= grace_ms ? 1 : 0;
}

void netplay_start_failure_text(int code, int has_netplay, const char* bind, const char* peer, int error_kind,
                                int system_error, const char* system_error_text, char* text, size_t size) {
  if (!text || !size) return;
  if (!bind) bind = "";
  if (!peer) peer = "";
  char host[64] = "", port[64] = "";
  // Splits at the last colon: ":7000" gives port 7000 and the host shown as 0.0.0.0. Without a
  // colon both parts stay empty.
  if (const char* colon = std::strrchr(bind, ':')) {
    size_t n = size_t(colon - bind);
    // Leaves room for the terminator in the 64-byte host buffer.
    if (n > 63) n = 63;
    std::memcpy(host, bind, n);
    host[n] = 0;
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
    std::snprintf(port, sizeof port, "%s", colon + 1);
  }
  const int e = system_error;
  if (!has_netplay) {
    std::snprintf(text, size, "This build has no netplay: it was built without the netplay library.");
  } else if (code == -3 && error_kind == kNetplayStartErrorBind) {
    // Permission denied: 13 is the POSIX number, 10013 the Winsock one.
    if (e == 13 || e == 10013) {
      std::snprintf(text, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                    "allow this port. Choose another port and start again.",
                    port, host, e);
    } else if (e == 48 || e == 98 || e == 10048) {
      std::snprintf(text, size,
                    "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                    "operating system holds that port. Choose another port and start again.",
                    port, host, e);
    } else if (e == 49 || e == 99 || e == 10049) {
      std::snprintf(text, size,
                    "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                    "computer's addresses. Check the listen address and start again.",
                    host, e);
    } else {
      char words[128];
      system_error_words(e, system_error_text, words, sizeof words);
      std::snprintf(text, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, words);
    }
  } else if (code == -3 && error_kind == kNetplayStartErrorSocket) {
    char words[128];
    system_error_words(e, system_error_text, words, sizeof words);
    std::snprintf(text, size, "Netplay could not open a network socket %s.", words);
  } else if (code == -3 && error_kind == kNetplayStartErrorBindText) {
    std::snprintf(text, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
  } else if (code == -3 && error_kind == kNetplayStartErrorPeer) {
    std::snprintf(text, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                  peer);
  } else if (code == -3) {
    std::snprintf(text, size, "Netplay could not start its connection on %.60s.", bind);
  } else if (code == -7) {
    std::snprintf(text, size,
                  "Netplay needs the host's match key: put it in a file and name the file with --net-key-file (or "
                  "PSX_NET_KEY_FILE), or ask for an open match with --net-open-match.");
  } else if (code == -4) {
    std::snprintf(text, size, "Netplay could not start the online connection.");
  } else {
    std::snprintf(text, size, "Netplay could not start (code %d).", code);
  }
}
