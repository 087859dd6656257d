// The one table through which the launcher's netplay screens reach the
// lobby client and the LAN lobby. Each ae_np_ function decides per call
// which back end answers: the LAN lobby while this process hosts or has
// joined a LAN room (g_lnch_hosting_lan, g_lnch_joined_lan), the online
// lobby client otherwise. Slots not offered stay null; the launcher treats
// a null slot as a feature that is not there. Launcher or host main thread
// only.
#pragma once
#include "launcher/velmor_launcher_c.h"

#include <cstdint>

extern VelmorLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
// Follows "in a room" (LAN, or an online room): a change empties the LAN
// chat ring.
extern bool g_lnch_chat_was_seated;

// Fills the slots set at game-information time (56 onwards, and the mod
// transfer slots only with content negotiation on). Slots 1 to 45 are set
// statically. Called by the host's game-information fill.
void ae_np_fill_runtime_slots(VelmorLauncherCNetplayCallbacks* table);

// Cleans a chat text into out (256 bytes): at most 255 bytes, line feed and
// carriage return as spaces, other bytes below 32 dropped. Its length.
int ae_np_clean_chat_text(const char* text, char out[256]);

// The slots, for the host's own callers and tests.
void ae_np_pump(void* user);
int ae_np_set_ready(void* user, int ready);
int ae_np_input_delay_get(void* user);
void ae_np_input_delay_set(void* user, int frames);
int ae_np_input_prediction_get(void* user);
void ae_np_input_prediction_set(void* user, int frames);
int ae_np_rollback_get(void* user);
void ae_np_rollback_set(void* user, int on);
int ae_np_guest_memcard_get(void* user);
int ae_np_guest_memcard_set(void* user, int on);
int ae_np_chat_send(void* user, const char* text);
int ae_np_chat_count(void* user);
int ae_np_chat_get(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
int ae_np_list_count(void* user);
int ae_np_list_get(void* user, int index, VelmorLauncherCNetplayLobby* out);

// Tests: the time source of the pump's ready re-announcement (milliseconds;
// null restores the steady clock); what was announced is forgotten.
void ae_np_set_clock_for_test(uint32_t (*now_ms)());
