// The player's netplay identity (see ae_np_identity.h).
#include "launcher/netplay/ae_np_identity.h"

#include <cstdio>
#include <cstring>

#include "net/vask/vask_account.h"
#include "runtime/config/user_settings.h"
#include "runtime/platform/path_text.h"
#include "runtime/platform/platform_process.h"

std::string g_lnch_settings_path;
std::string g_lnch_argv0;

namespace {
std::string s_synced_url;  // the URL last handed to the account client
}  // namespace

void ae_np_save_identity(const char* player_name, const char* lobby_url) {
  if (g_lnch_settings_path.empty()) return;
  TolvaneV4::UserSettings s = TolvaneV4::load_user_settings(g_lnch_settings_path);
  if (s.parse_failed) return;  // the player's file stays as it is
  if (player_name && player_name[0]) {
    s.player_name = player_name;
    s.has_player_name = true;
  }
  if (lobby_url && lobby_url[0]) {
    s.lobby_url = lobby_url;
    s.has_lobby_url = true;
  }
  TolvaneV4::save_user_settings(g_lnch_settings_path, s);
}

void velmor_netplay_account_sync(const char* lobby_url) {
  if (!lobby_url || !lobby_url[0] || s_synced_url == lobby_url) return;
  if (s_synced_url.empty()) {
    // An account file from before lives beside the executable; the account
    // client takes it over from there.
    char path[512];
    if (ae_np_exe_dir_path(nullptr, "netplay_secret", path, sizeof path)) vask_account_set_secret_path(path);
  }
  s_synced_url = lobby_url;
  vask_account_init(lobby_url);
}

int ae_np_exe_dir_path(void*, const char* name, char* out, size_t size) {
  if (!out || !name) return 0;
  // Without a recorded program path, the running executable's own file.
  const std::string dir = exe_dir_from_argv(g_lnch_argv0.empty() ? plat_self_exe_path() : g_lnch_argv0);
  const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
  if (path.size() + 1 > size) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

void ae_np_json_escaped(std::string* text, const char* value) {
  if (!text) return;
  *text += '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value ? value : ""); *p; p++) {
    if (*p < 32) {
      *text += ' ';
      continue;
    }
    if (*p == '"' || *p == '\\') *text += '\\';
    *text += char(*p);
  }
  *text += '"';
}
