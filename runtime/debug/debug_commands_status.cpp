// Run-time status and control commands: save-state requests and status.
#include "net/netplay/netplay.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/state/savestate.h"

#include <cstring>

namespace {

// The rewind history: on, browser open, blocked for the title, entries held.
void cmd_rewind_status(int id, const char*) {
  const auto flag = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}", id,
                        flag(psx_rewind_enabled()), flag(psx_rewind_is_open()), flag(psx_rewind_title_blocked()),
                        psx_rewind_snap_count());
}

void cmd_savestate(int id, const char* req) {
  if (!debug_has_field(req, "slot")) return debug_reply_error(id, "missing slot");
  const int slot = json_get_int(req, "slot", -1);
  if (slot < 0 || slot >= kSavestateSlots) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "slot %d out of range (0..%d)", slot, kSavestateSlots - 1);
    return debug_reply_error(id, msg);
  }
  char op[16];
  if (!json_get_str(req, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
  const bool save = !std::strcmp(op, "save");
  if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
  if (psx_netplay_active() && !psx_netplay_is_host())
    return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
  const int ok = save ? savestate_request_save(slot) : savestate_request_load(slot);
  if (!ok)
    return debug_reply_error(
        id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*) {
  char fragment[256];
  savestate_status_json(fragment, sizeof fragment);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

}  // namespace

const DebugCommand g_debug_status_commands[] = {
    {"rewind_status", cmd_rewind_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {nullptr, nullptr},
};
