// The launcher's account slots (see ae_np_account.h).
#include "launcher/netplay/ae_np_account.h"

#include <cstdio>
#include <cstring>

#include "launcher/netplay/ae_np_identity.h"
#include "launcher/netplay/ae_np_settings.h"
#include "launcher/netplay/ae_np_status.h"
#include "launcher/velmor_launcher_c.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_rooms.h"
#include "net/vask/vask_account.h"

namespace {

// Connects the launcher's netplay callback table to the account client and keeps the lobby's
// display name in step with the signed-in handle. The fill functions install the callbacks, while
// the pump step moves the account forward and is called repeatedly. Reading the state through its
// callback also logs changes, using s_last_state to notice them.
int s_last_state = -1;  // the state the last ae_np_account_state call saw

int ae_np_account_available(void*) { return vask_account_available(); }
int ae_np_account_login_begin(void*) {
  // Zero means accepted, so the log turns 0 into accepted=1; the caller still gets the raw result.
  const int r = vask_account_login_begin();
  std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", r == 0 ? 1 : 0);
  std::fflush(stderr);
  return r;
}
const char* ae_np_account_handle(void*) { return vask_account_handle(); }
const char* ae_np_account_username(void*) { return vask_account_username(); }
const char* ae_np_account_error(void*) { return vask_account_error(); }
int ae_np_account_sign_out(void*) { return vask_account_sign_out(); }
int ae_np_account_set_handle(void*, const char* h) { return vask_account_set_handle(h); }

}  // namespace

int ae_np_account_state(void*) {
  const int state = vask_account_state();
  // Logs on a change, not on each poll. A second failure while the state stays at error adds no
  // line.
  if (state != s_last_state) {
    s_last_state = state;
    std::fprintf(stderr, "netplay.account: state=%d\n", state);
    if (state == kVaskAccountError) std::fprintf(stderr, "netplay.account: failure=%s\n", vask_account_error());
    std::fflush(stderr);
  }
  return state;
}

void ae_np_account_pump_step() {
  velmor_netplay_account_sync(g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str());
  vask_account_pump();
  // Read after the pump, so a sign-in completed by it takes effect in this same step.
  if (vask_account_state() != kVaskAccountSignedIn) return;
  const char* h = vask_account_handle();
  // An empty handle leaves the display name alone, and the comparison avoids setting an unchanged
  // name at every step.
  if (h[0] && std::strcmp(h, psx_lobby_display_name()) != 0) psx_lobby_set_display_name(h);
}

void ae_np_fill_address_slots(VelmorLauncherCNetplayCallbacks* t) {
  if (!t) return;
  t->local_ip = ae_np_local_ip;
  t->external_ip = ae_np_external_ip;
  t->local_address_get = ae_np_local_address_get;
}

void ae_np_fill_account_slots(VelmorLauncherCNetplayCallbacks* t) {
  // A null table is ignored; slots not assigned here keep their values.
  if (!t) return;
  t->account_available = ae_np_account_available;
  t->account_login_begin = ae_np_account_login_begin;
  t->account_state = ae_np_account_state;
  t->account_handle = ae_np_account_handle;
  t->account_username = ae_np_account_username;
  t->account_error = ae_np_account_error;
  t->account_sign_out = ae_np_account_sign_out;
  t->account_set_handle = ae_np_account_set_handle;
  t->relay_status = ae_np_relay_status;
}
