// The Vulkan renderer's performance ring: vk_perf gives the newest count
// records (default 60, at most 256), oldest first.
#include <string>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/vk/vk_renderer.h"

namespace {

void cmd_vk_perf(int id, const char* req) {
  const int count = json_get_int(req, "count", 60);
  // One record prints in at most about 400 bytes.
  std::string buf;
  if (!debug_reserve(buf, 256 * 400 + 16)) return debug_reply_oom(id);
  buf.resize(256 * 400 + 16);
  if (vk_perf_json(&buf[0], buf.size(), count) < 0) return debug_reply_error(id, "vk_perf: records do not fit");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf.c_str());
}

}  // namespace

const DebugCommand g_debug_vk_commands[] = {
    {"vk_perf", cmd_vk_perf},
    {nullptr, nullptr},
};
