// Run-time control of the fast paths: the locked fast forward, load turbo,
// the discarding of sound during turbo, and the state of the automatic
// movie skip.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_session.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/audio_out.h"

namespace {

// Switches the fast paths by writing globals that the rest of the emulator shares, and reports
// them back as JSON. The manual turbo latch is set by one command and only read by another, while
// the load turbo and sound sink commands set and report in one. This first handler takes "enabled"
// or, failing that, "on"; it rejects a request with neither, and stores any non-zero value as 1.
void cmd_turbo(int id, const char* req) {
  const char* key = debug_has_field(req, "enabled") ? "enabled" : debug_has_field(req, "on") ? "on" : nullptr;
  if (!key) return debug_reply_error(id, "missing enabled");
  g_manual_turbo_latched = json_get_int(req, key, 0) != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_manual_turbo_latched);
}

void cmd_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_manual_turbo_latched);
}

// Only an exact 0 or 1 changes the switch. A missing n reads as -1, so that request, like one with
// 2, just returns the current state.
void cmd_turbo_loads(int id, const char* req) {
  const int n = json_get_int(req, "n", -1);
  if (n == 0 || n == 1) g_turbo_loads_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                        "\"turbo_frames\":%llu}",
                        id, g_turbo_loads_enabled, cdrom_load_in_progress() ? 1 : 0, fntrace_is_game_started() ? 1 : 0,
                        (unsigned long long)g_turbo_loads_frames);
}

// The enabled key is the setting made here, while active is a separate flag that this command only
// reports.
void cmd_turbo_audio_sink(int id, const char* req) {
  const int n = json_get_int(req, "n", -1);
  if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                        g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                        (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_fmv_state(int id, const char*) {
  const char* path = host_game_config_path();
  char shown[1024];
  // The path goes inside a JSON string, where a raw backslash or quote would break the reply. A
  // null path is shown as the text (null).
  json_escape_string(shown, sizeof shown, path ? path : "(null)");
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  // A negative result becomes 0xFFFF. Pad bits are active low, so that reads as no button pressed.
  const int pad = sio_get_pad_buttons_slot(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,"
                        "\"fmv_skip_no_xa_hold\":%d,\"fmv_skip_total_table\":%u,\"fmv_skip_movie_id\":%u,"
                        "\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%llu,"
                        "\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,"
                        "\"pad1\":\"0x%04X\"}",
                        id, shown, g_auto_skip_fmv, g_fmv_skip_no_xa_hold, g_fmv_skip_total_table, g_fmv_skip_movie_id,
                        mdec_get_decode_count(), m.decode_macroblocks, (unsigned long long)m.dma_out_words,
                        cdrom_xa_stream_active() ? 1 : 0, (unsigned long long)cdrom_get_dataready_fires(),
                        (unsigned long long)cdrom_get_irq_delivered(), unsigned(pad < 0 ? 0xFFFF : pad));
}

}  // namespace

// The null pair ends the table and must stay last.
const DebugCommand g_debug_fast_commands[] = {
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"fmv_state", cmd_fmv_state},
    {nullptr, nullptr},
};
