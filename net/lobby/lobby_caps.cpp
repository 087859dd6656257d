// Match capabilities and offers (see lobby_caps.h). The object and array
// codecs and the local offers are not built yet.
#include "net/lobby/lobby_caps.h"

#include <cstring>

#include "net/lobby/lobby_client.h"

namespace {

const PsxLobbyBiosOffer s_no_bios_offer{};
const PsxLobbyMemcardOffer s_no_memcard_offer{};
const PsxLobbyModOffer s_no_mod_offer{};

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

int parse_match_caps_object(const LobbyJson&, PsxLobbyMatchCaps*) { return 0; }

size_t append_match_caps_json(const PsxLobbyMatchCaps*, char* out, size_t size) {
  if (out && size) out[0] = 0;
  return 0;
}

size_t append_mod_pkg_array(const PsxLobbyModPkg*, int, char* out, size_t size) {
  if (out && size) out[0] = 0;
  return 0;
}

const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &s_no_bios_offer; }
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &s_no_memcard_offer; }
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &s_no_mod_offer; }

void lobby_caps_need_mods_from_error(const LobbyJson&, const char*) {}
