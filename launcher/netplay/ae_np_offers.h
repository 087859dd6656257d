// The local player's offers as the launcher builds them from its settings
// (memory card; BIOS and mods through the lobby client's held offers) for
// the lobby and the LAN lobby.
//
// Built so far: the memory-card offer record, which the launcher sets. Its
// builders from the settings are not built yet. Launcher thread only.
#pragma once

// The memory-card offer: set once the launcher has made one.
struct AeNpMemcardOffer {
  int valid;
  int has_card;
  int share;
};
extern AeNpMemcardOffer g_lnch_memcard_offer;
