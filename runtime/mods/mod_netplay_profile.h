// The title's trusted netplay profile: one constant record, registered once
// per process by the title or by a mod package that replaces its
// behaviour, stating what the title supports online (rollback, save states,
// aspect modes, texture banks, one loading feature) and which strings
// identify its content. Once the mod runtime commits it for netplay it can
// force delay-sync, forbid save states, choose the renderer, mix its
// version and choices into the session id and join the content identity
// the peers must agree on before a match runs.
//
// Without a registered profile every query answers neutrally and the
// content identity is the execution identity itself; the title compiled
// into this program registers none.
//
// The registered pointer is published once and read without locks from any
// thread; the loading flag is atomic; the other choices are written only on
// the thread that commits mods.
#pragma once
#include <cstdint>

struct PSXModNetplayProfile {
  const char* id;       // required, non-empty
  const char* version;  // required, 1..63 characters
  int rollback_supported;
  int savestates_supported;
  int netplay_bios;     // matches ask the BIOS planning for the built-in BIOS
  int aspect_mask;      // bit 0 native, bit 1 first wide, bit 2 second wide
  const char* aspect_name;  // null or non-empty
  uint64_t (*state_digest)();  // extra digest of the title's state, or null
  int requires_texture_banks;
  // Pairs: both null or both non-empty.
  const char* content_key;
  const char* content_value;
  const char* aspect_key;  // needs aspect_name and content_key
  const char* aspect_value;
  // The one loading feature that stays selectable in a match: all three
  // non-empty (and no content_key), or all null.
  const char* loading_package;
  const char* loading_feature;
  const char* loading_key;
  // Told when the launcher enters (1) or leaves (0) its netplay views, for a
  // profile whose loading follows the lobby; null when it does not ask.
  void (*lobby_view)(int in_netplay_views);
};

// The renderer kind of the OpenGL renderer, the one with texture banks.
constexpr int kNetplayRendererOpenGL = 1;

// Validates and registers the record, which must outlive the process.
// 0 for an invalid record or when another one is registered (the same
// pointer again gives 1).
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
const PSXModNetplayProfile* psx_mod_netplay_profile();
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported();
// 1 unless an active profile forbids save states.
int psx_mod_netplay_savestates_supported();
void psx_mod_netplay_set_active(int flag);
int psx_mod_netplay_is_active();
// The match's session id: id itself without a profile, else mixed with the
// profile's version, aspect and loading choice.
unsigned psx_mod_netplay_session_id(unsigned id);
// "" clears; otherwise 64 hexadecimal characters, kept folded to lower
// case, and only under a profile with a content or loading key.
int psx_mod_netplay_set_options_identity(const char* text);
// The content identity of an execution identity (empty or 64 hexadecimal
// characters) into out (65 bytes, 64 lower-case hex digits or empty). 0 for
// a bad argument.
int psx_mod_netplay_content_identity(const char* execution_identity, char out[65]);
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect();
int psx_mod_netplay_has_state_digest();
uint64_t psx_mod_netplay_state_digest();
int psx_mod_netplay_requires_texture_banks();
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
void psx_mod_netplay_set_loading(int flag);
int psx_mod_netplay_loading();

// Tests only: forgets the registered profile and every choice, so one test
// program can register several.
void psx_mod_netplay_clear_for_test();
