// Netplay hooks (stub bodies until netplay lands).
#include "net/netplay/netplay.h"

#include <cstdlib>

#include "runtime/core/core_hooks.h"

namespace {
int s_active_for_test;
uint32_t s_port_for_test = 0xFFFFFFFFu;
}  // namespace
int psx_netplay_active() { return s_active_for_test; }
void psx_netplay_set_active_for_test(int on, uint32_t local_port) {
  s_active_for_test = on ? 1 : 0;
  s_port_for_test = on ? local_port : 0xFFFFFFFFu;
}
int psx_netplay_is_host() { return 1; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_mod_netplay_savestates_supported() { return 1; }
void psx_netplay_pump() {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}

#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

// Pads reach SIO the same way for local play and for netplay seats, so this
// one is real already.
void psx_pad_apply_to_sio(int slot, const PsxNetPad& pad) {
    if (sio_pad_on_multitap(slot) && !sio_get_multitap_analog()) sio_set_pad_config_capable(slot, 0);
    sio_set_pad_state_slot(slot, pad.buttons);
    if (pad.type == 3) {
        sio_set_pad_sticks(slot, pad.lx, 128, 128, 128);
        sio_set_pad_negcon(slot, pad.rx, pad.ry, pad.ly);
    } else {
        sio_set_pad_sticks(slot, pad.lx, pad.ly, pad.rx, pad.ry);
        sio_set_pad_negcon(slot, 0, 0, 0);
    }
    sio_request_pad_type(slot, pad.type > 3 ? 0 : pad.type);
}
namespace {
int s_resim_for_test;
}  // namespace
int psx_netplay_is_resimulating() { return s_resim_for_test; }
void psx_netplay_set_resimulating_for_test(int on) { s_resim_for_test = on ? 1 : 0; }
void psx_netplay_local_view_clear() {}
void psx_netplay_finish_frame() {}
void psx_netplay_rb_flush_resume() {}
uint32_t psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
uint32_t psx_netplay_rb_episode_target() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
int psx_netplay_catchup_consume_frame() { return 0; }
int psx_netplay_cd_bisect_active() {
  static const int on = [] {
    const char* v = std::getenv("PSX_RB_CD_BISECT");
    return v && v[0] && v[0] != '0' ? 1 : 0;
  }();
  return on;
}
uint32_t psx_netplay_sim_tick() { return 0; }
uint32_t psx_netplay_local_port() { return s_port_for_test; }
uint32_t psx_netplay_input_player() { return 0; }
int psx_netplay_rb_tip_holding() { return 0; }
void netplay_soft_exit(const char*) {}
int psx_start_bisect_enabled() { return 0; }
void psx_start_bisect_log(const char*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) {}
int psx_start_consumer_enabled() { return 0; }
void psx_start_consumer_offline_frame(uint64_t) {}
void psx_start_consumer_note(int, uint64_t, uint16_t) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }

// The machine core reaches netplay only through the hooks it owns.
static const bool s_core_hooks_installed = [] {
  g_psx_netplay_hooks =
      PsxNetplayHooks{psx_netplay_active, psx_netplay_pump, psx_netplay_rb_recover_null_pc, psx_netplay_is_resimulating};
  psx_safe_point_register(kSafePointNetplay, psx_netplay_poll_snap);
  return true;
}();
