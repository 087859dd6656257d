// Match capabilities and offers (see lobby_caps.h): the room's record, the
// "match_caps" object and package arrays in both directions, the compact
// form handed between processes, the local offers and the need-mods list.
#include "net/lobby/lobby_caps.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_signal.h"
#include "net/netplay/netplay_bios.h"
#include "runtime/mods/mod_runtime.h"

namespace {

// The tail is the fingerprint and package members together. Its fixed text takes 25 characters, so
// with the longest fingerprint of 71 and the longest package array of 8845 it reaches 8941 and
// still fits. Raising the array limit alone could make the tail check fail first.
constexpr size_t kModTailLimit = 8975;       // the mod tail must stay below this
constexpr size_t kModArrayLimit = 8846;      // a package array must stay below this
constexpr size_t kCompactCapsLimit = 9614;   // longest "match_caps" object the compact form takes
constexpr size_t kPlanFingerprintChars = 64; // a plan that lists packages names a SHA-256

// The local offers outlive a room and a connection; only their setters change them. The getters
// return pointers to these records, so a caller sees a later change through a pointer it already
// holds.
PsxLobbyBiosOffer s_bios_offer{};
PsxLobbyMemcardOffer s_memcard_offer{};
PsxLobbyModOffer s_mod_offer{};
// Only the first s_need_mods_count entries have meaning. Each "error" reply passed to
// lobby_caps_need_mods_from_error rebuilds the list.
PsxLobbyModPkg s_need_mods[kLobbyMaxModPkgs];
int s_need_mods_count = 0;
int s_need_mods_can_transfer = 0;

// The set has no quote, backslash, space or control character, which is why append_mod_pkg_array
// can write ids and versions into JSON without escaping. Widening it means escaping there too. The
// feature set below must keep the same property.
bool in_id_set(char c) {
  return c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool in_feature_set(char c) { return in_id_set(c) || c == '+' || c == ',' || c == '=' || c == '~'; }

// An empty string passes, so a field that must be present needs its own test, as the package id
// has.
bool all_in(const char* s, bool (*set)(char)) {
  for (; *s; ++s)
    if (!set(*s)) return false;
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_hex(const char* s) {
  for (; *s; ++s)
    if (!is_hex(*s)) return false;
  return true;
}

// Records can come from callers as raw structs. This must run before a function that reads up to
// the terminator, or the read could leave the field.
bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

bool known_session_bios(const char* s) { return !std::strcmp(s, "openbios") || !std::strcmp(s, "scph1001"); }

// A package's string field read strictly: absent leaves it empty; a value
// that is not a string, holds a control character or does not fit fails.
bool read_pkg_text(const LobbyJson& obj, const char* key, char* out, size_t size) {
  out[0] = 0;
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() >= size) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return true;
}

// The record is zeroed first, so absent members read as empty, 0 or not built in. On failure it
// may be partly filled and must not be used.
bool parse_one_mod_pkg(const LobbyJson& el, PsxLobbyModPkg* p) {
  std::memset(p, 0, sizeof *p);
  if (!el.is_object()) return false;
  if (!read_pkg_text(el, "id", p->id, sizeof p->id) || !read_pkg_text(el, "ver", p->ver, sizeof p->ver) ||
      !read_pkg_text(el, "name", p->name, sizeof p->name) ||
      !read_pkg_text(el, "feats", p->feats, sizeof p->feats))
    return false;
  auto b = el.find("builtin");
  // Unlike a bad size, a "builtin" that is not a boolean does not fail the package; it counts as
  // false.
  p->builtin = b != el.end() && b->is_boolean() && b->get<bool>() ? 1 : 0;
  auto sz = el.find("size");
  if (sz != el.end()) {
    // Only plain unsigned digits: a sign, a fraction or an exponent fails.
    if (!sz->is_number_unsigned()) return false;
    const uint64_t v = sz->get<uint64_t>();
    // The field has 32 bits: 4294967295 is kept, while 4294967296 fails the package instead of
    // wrapping to 0.
    if (v > 0xffffffffull) return false;
    p->size = uint32_t(v);
  }
  // The id is required, but version and features may be empty. The name is not held to a set,
  // since it is escaped when written.
  return p->id[0] && all_in(p->id, in_id_set) && all_in(p->ver, in_id_set) && all_in(p->feats, in_feature_set);
}

// A "mods" array into pkgs: the count, or -1 when malformed.
int parse_mod_pkg_array(const LobbyJson& arr, PsxLobbyModPkg* pkgs) {
  if (!arr.is_array() || arr.size() > size_t(kLobbyMaxModPkgs)) return -1;
  // The array is measured in its compact form, so spacing in the sender's text does not count
  // towards the limit.
  if (arr.dump().size() > kModArrayLimit) return -1;
  int n = 0;
  for (const LobbyJson& el : arr) {
    // One bad package fails the whole array. Those read before it stay in pkgs, so both callers
    // clear their list on -1.
    if (!parse_one_mod_pkg(el, &pkgs[n])) return -1;
    ++n;
  }
  return n;
}

}  // namespace

void lobby_caps_defaults(PsxLobbyMatchCaps* caps) {
  if (!caps) return;
  std::memset(caps, 0, sizeof *caps);
  caps->aspect_num = 4;
  caps->aspect_den = 3;
  caps->input_delay = 6;
  caps->input_prediction = 10;
  caps->guest_memcard = 1;
}

PsxLobbyMatchCaps psx_lobby_match_caps() { return g_lc.match_caps; }

void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
  if (caps) g_lc.match_caps = *caps;
  else lobby_caps_defaults(&g_lc.match_caps);
}

// Missing members take their defaults; only a value that is not an object, or a malformed "mods"
// array, makes the call fail. *caps is overwritten either way, so a caller that wants to keep its
// old record must parse into a local one, as psx_lobby_decode_match_caps does.
int parse_match_caps_object(const LobbyJson& o, PsxLobbyMatchCaps* caps) {
  if (!caps) return 0;
  lobby_caps_defaults(caps);
  if (!o.is_object()) return 0;
  // Numbers out of range are pulled to the nearest limit and do not fail the record: an input
  // delay of 25 becomes 20, and a prediction of 0 becomes 2.
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  caps->aspect_num = json_get_int(o, "aspect_num", 4);
  caps->aspect_den = json_get_int(o, "aspect_den", 3);
  caps->turbo_loads = json_get_true(o, "turbo_loads");
  // This setting is on by default, so only a value read as 0 turns it off. guest_memcard below
  // follows the same rule.
  caps->bios_hle = json_get_bool(o, "bios_hle", 1) == 0 ? 0 : 1;
  caps->fast_boot = json_get_true(o, "fast_boot");
  caps->auto_skip_fmv = json_get_true(o, "auto_skip_fmv");
  caps->input_delay = clamp(json_get_int(o, "input_delay", 6), 0, 20);
  caps->input_prediction = clamp(json_get_int(o, "input_prediction", 10), 2, 16);
  caps->force_input_relay = json_get_true(o, "force_input_relay");
  char word[16];
  caps->relay_host = json_get_str(o, "relay", word, sizeof word) && !std::strcmp(word, "host") ? 1 : 0;
  caps->relay_via_ice = json_get_str(o, "relay_via", word, sizeof word) && !std::strcmp(word, "ice") ? 1 : 0;
  caps->force_turn = json_get_true(o, "force_turn");
  caps->rollback = json_get_true(o, "rollback");
  caps->multitap_analog = json_get_true(o, "multitap_analog");
  caps->guest_memcard = json_get_bool(o, "guest_memcard", 1) == 0 ? 0 : 1;
  caps->guest_memcard_active = json_get_true(o, "guest_memcard_active");
  if (!json_get_str(o, "language", caps->language, sizeof caps->language)) caps->language[0] = 0;
  // An image name other than the two known ones is dropped, leaving the field empty, and the rest
  // of the record is still used.
  if (!json_get_str(o, "session_bios", caps->session_bios, sizeof caps->session_bios) ||
      !known_session_bios(caps->session_bios))
    caps->session_bios[0] = 0;
  char crc[16];
  // The checksum describes the retail image only. For another choice it keeps the 0 set by the
  // defaults.
  if (!std::strcmp(caps->session_bios, "scph1001") && json_get_str(o, "session_bios_crc", crc, sizeof crc))
    caps->session_bios_crc = netplay_bios_parse_crc(crc);
  if (!json_get_str(o, "mod_plan_fp", caps->mod_plan_fp, sizeof caps->mod_plan_fp) || !all_hex(caps->mod_plan_fp))
    caps->mod_plan_fp[0] = 0;
  auto mods = o.find("mods");
  if (mods != o.end()) {
    const int n = parse_mod_pkg_array(*mods, caps->mods);
    // The scalar fields read so far stay in the record, but valid is still 0, so callers must test
    // valid or the result before using them.
    if (n < 0) {
      caps->mod_count = 0;
      std::memset(caps->mods, 0, sizeof caps->mods);
      return 0;
    }
    caps->mod_count = n;
  }
  caps->valid = 1;
  return 1;
}

// An empty list is written as "[]" with length 2, so a return of 0 means failure and not an empty
// list.
size_t append_mod_pkg_array(const PsxLobbyModPkg* pkgs, int count, char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (count < 0 || count > kLobbyMaxModPkgs || (count > 0 && !pkgs)) return 0;
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    const PsxLobbyModPkg& p = pkgs[i];
    if (!terminated(p.id, sizeof p.id) || !terminated(p.ver, sizeof p.ver) || !terminated(p.name, sizeof p.name) ||
        !terminated(p.feats, sizeof p.feats))
      return 0;
    // The same sets are applied as on reading, because these three fields go into the text
    // unescaped. One bad package refuses the whole array, so a plan is never sent with a package
    // left out.
    if (!p.id[0] || !all_in(p.id, in_id_set) || !all_in(p.ver, in_id_set) || !all_in(p.feats, in_feature_set))
      return 0;
    char name[kLobbyEscModName];
    json_escape(p.name, name, sizeof name);
    char el[1024];
    std::snprintf(el, sizeof el, "%s{\"id\":\"%s\",\"ver\":\"%s\",\"name\":\"%s\",\"feats\":\"%s\",\"builtin\":%s,\"size\":%u}",
                  i ? "," : "", p.id, p.ver, name, p.feats, p.builtin ? "true" : "false", unsigned(p.size));
    s += el;
  }
  s += "]";
  if (s.size() >= kModArrayLimit || s.size() >= size) return 0;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return s.size();
}

// The text starts with a comma because it is a member to be placed after another one inside an
// object. Only a valid record is written, and each failure leaves out as an empty string.
size_t append_match_caps_json(const PsxLobbyMatchCaps* caps, char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (size <= 7 || !caps || !caps->valid) return 0;
  if (!terminated(caps->language, sizeof caps->language) ||
      !terminated(caps->session_bios, sizeof caps->session_bios) ||
      !terminated(caps->mod_plan_fp, sizeof caps->mod_plan_fp) || caps->mod_count > kLobbyMaxModPkgs)
    return 0;
  // Only the characters a language tag may hold; "en" when none remain.
  char lang[16];
  // Other characters are skipped, not replaced: "en US" becomes "enUS". Stopping at 15 leaves room
  // for the terminator in lang.
  size_t ln = 0;
  for (const char* c = caps->language; *c && ln < 15; ++c)
    if (*c == '-' || *c == '_' || (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))
      lang[ln++] = *c;
  lang[ln] = 0;
  if (!ln) std::strcpy(lang, "en");
  const bool bios_known = known_session_bios(caps->session_bios);
  const bool retail = !std::strcmp(caps->session_bios, "scph1001");
  char crc[16];
  // The checksum is written as that of 0 unless the retail image is chosen, so a stale value in
  // the record does not go out.
  netplay_bios_format_crc(retail ? caps->session_bios_crc : 0, crc, sizeof crc);
  std::string tail;
  const bool fp_hex = caps->mod_plan_fp[0] && all_hex(caps->mod_plan_fp);
  // A record with neither a hex fingerprint nor packages gets no tail at all. With packages but no
  // usable fingerprint, the fingerprint is written empty, and psx_lobby_decode_match_caps refuses
  // that text.
  if (fp_hex || caps->mod_count > 0) {
    static char pkgs[kModArrayLimit];
    if (!append_mod_pkg_array(caps->mods, caps->mod_count > 0 ? caps->mod_count : 0, pkgs, sizeof pkgs)) return 0;
    tail = std::string(",\"mod_plan_fp\":\"") + (fp_hex ? caps->mod_plan_fp : "") + "\",\"mods\":" + pkgs;
    if (tail.size() >= kModTailLimit) return 0;
  }
  const char* relay = "";
  // The relay members appear only when the host relays. Whether ICE is named depends on the local
  // preference and on ICE being available at this moment, not on the record's relay_via_ice.
  if (caps->relay_host)
    relay = psx_lobby_relay_via_ice_pref() && psx_lobby_ice_available() ? "\"relay\":\"host\",\"relay_via\":\"ice\","
                                                                         : "\"relay\":\"host\",";
  auto w = [](int v) { return v ? "true" : "false"; };
  const int n = std::snprintf(
      out, size,
      ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,"
      "\"fast_boot\":%s,\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,%s\"force_input_relay\":%s,"
      "\"force_turn\":%s,\"rollback\":%s,\"multitap_analog\":%s,\"guest_memcard\":%s,\"guest_memcard_active\":%s,"
      "\"language\":\"%s\",\"session_bios\":\"%s\",\"session_bios_crc\":\"%s\"%s}",
      caps->aspect_num, caps->aspect_den, w(caps->turbo_loads), w(caps->bios_hle), w(caps->fast_boot),
      w(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction, relay, w(caps->force_input_relay),
      w(caps->force_turn), w(caps->rollback), w(caps->multitap_analog), w(caps->guest_memcard),
      w(caps->guest_memcard_active), lang, bios_known ? caps->session_bios : "", crc, tail.c_str());
  // snprintf returns the length it needed, so n equal to size already means the text was cut. Half
  // an object must not be sent, so out is emptied.
  if (n < 0 || size_t(n) >= size) {
    out[0] = 0;
    return 0;
  }
  return size_t(n);
}

int psx_lobby_encode_match_caps(char* out, size_t size) {
  if (!out || size <= 15) {
    if (out && size) out[0] = 0;
    return 0;
  }
  static char member[kLobbyQueueTextBytes];
  const size_t n = append_match_caps_json(&g_lc.match_caps, member, sizeof member);
  // The member's leading comma joins it to "v", giving {"v":1,"match_caps":{...}}. A cut result is
  // emptied, so the receiving process never gets a partial text.
  if (!n || std::snprintf(out, size, "{\"v\":1%s}", member) >= int(size)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out) {
  if (!text || !out) return 0;
  LobbyJson j;
  if (!lobby_json_parse(text, &j)) return 0;
  const LobbyJson* o = json_get_object(j, "match_caps");
  if (!o || o->dump().size() > kCompactCapsLimit) return 0;
  // Parsing goes into a local record, so *out is untouched unless every check passes.
  PsxLobbyMatchCaps caps;
  if (!parse_match_caps_object(*o, &caps) || !caps.valid) return 0;
  if (caps.mod_count > 0 && std::strlen(caps.mod_plan_fp) != kPlanFingerprintChars) return 0;
  *out = caps;
  return 1;
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
  if (!psx_lobby_connected() || !g_lc.in_room || !g_lc.is_host || !caps || !caps->valid) return -1;
  static char member[kLobbyQueueTextBytes];
  if (!append_match_caps_json(caps, member, sizeof member)) return -1;
  static char msg[kLobbyQueueTextBytes];
  if (lobby_msg_set_match_caps(member, msg, sizeof msg) < 0) return -1;
  // A full send queue is refused before lobby_send is called.
  if (g_lc.send_count >= kLobbySendQueueTexts) return -1;
  if (!lobby_send(msg)) return -1;
  // The room's record changes only after the message was accepted for sending; a failed call
  // leaves the settings the host had before.
  g_lc.match_caps = *caps;
  return 0;
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
  if (!offer) {
    s_bios_offer = PsxLobbyBiosOffer{};
    return;
  }
  s_bios_offer = *offer;
  // An offer that allows neither image still boots the replacement BIOS.
  if (s_bios_offer.present && !s_bios_offer.can_openbios && !s_bios_offer.can_scph1001) s_bios_offer.can_openbios = 1;
}
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
  s_memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{};
}
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
  if (!offer) {
    std::memset(&s_mod_offer, 0, sizeof s_mod_offer);
    return;
  }
  s_mod_offer = *offer;
  // Only the count is corrected, for example 20 to 12. The package fields are copied unchecked,
  // and append_mod_pkg_array checks them when it writes them.
  if (s_mod_offer.count < 0) s_mod_offer.count = 0;
  if (s_mod_offer.count > kLobbyMaxModPkgs) s_mod_offer.count = kLobbyMaxModPkgs;
}

const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &s_bios_offer; }
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &s_memcard_offer; }
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &s_mod_offer; }

void lobby_caps_need_mods_from_error(const LobbyJson& msg, const char* code) {
  // Clearing comes before the code is looked at, so a different error, or a null code, also
  // removes the list of an earlier "need_mods".
  s_need_mods_count = 0;
  s_need_mods_can_transfer = 0;
  std::memset(s_need_mods, 0, sizeof s_need_mods);
  if (!code || std::strcmp(code, "need_mods") != 0) return;
  s_need_mods_can_transfer = json_get_true(msg, "can_transfer");
  const LobbyJson* arr = json_get_array(msg, "need_mods");
  if (!arr) return;
  const int n = parse_mod_pkg_array(*arr, s_need_mods);
  if (n < 0) {
    std::memset(s_need_mods, 0, sizeof s_need_mods);
    return;
  }
  s_need_mods_count = n;
}

int psx_lobby_need_mods_count() { return s_need_mods_count; }
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out) {
  if (!out || index < 0 || index >= s_need_mods_count) return 0;
  *out = s_need_mods[index];
  return 1;
}
int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_mod_xfer_start() { return -1; }
void psx_lobby_mod_xfer_cancel() {}
int psx_lobby_mod_xfer_progress() { return -1; }
int psx_lobby_mod_xfer_failed(char* reason, size_t size) {
  if (reason && size) reason[0] = 0;
  return 0;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string* fingerprint,
                                              std::string* error) {
  // The plan is built from exactly one package, so none or several are refused here. On this path
  // the fingerprint is cleared, so a caller cannot go on with an old one. Both output pointers may
  // be null here.
  if (!caps || !caps->valid || caps->mod_count != 1 || !caps->mods[0].id[0]) {
    if (fingerprint) fingerprint->clear();
    if (error) *error = "the match capabilities carry no single settings package";
    return false;
  }
  const PsxLobbyModPkg& pkg = caps->mods[0];
  // strnlen bounds each read by its field, so a field filled to its last byte without a terminator
  // is not read past its end.
  return mod_runtime_package_plan_fingerprint(std::string(pkg.id, strnlen(pkg.id, sizeof pkg.id)),
                                              std::string(pkg.ver, strnlen(pkg.ver, sizeof pkg.ver)),
                                              std::string(pkg.feats, strnlen(pkg.feats, sizeof pkg.feats)),
                                              fingerprint, error);
}
