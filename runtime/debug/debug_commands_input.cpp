// Input injection commands: pad button and stick overrides, the scripted
// button route and the pads' state as the serial port sees it. Host keys,
// gamepad buttons, the mouse, the host's debug toggles, the host pause and
// the menu's host fields answer from runtime/host (host_debug_commands.cpp).
//
// The overrides and the route live in the debug server's state and reach the
// pads through the override getters the host frame calls once per frame.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/sio/sio.h"

#include <cstring>

namespace {

const char* const kBadConnected = "connected must be -1 (automatic), 0, or 1";
const char* const kBadPadType = "pad_type must be -1 (automatic), 0, 1, or 2";

// Limits before narrowing: 300 becomes 255, where a bare cast would wrap it to 44.
uint8_t clamp_u8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Stick field: -1 or absent leaves it at rest.
bool stick(const char* req, const char* key, uint8_t* out) {
  const int v = json_get_int(req, key, -1);
  // Any negative value counts as not given. The byte is still written, so the caller never packs
  // an unset one.
  if (v < 0) {
    *out = 0x80;
    return false;
  }
  *out = clamp_u8(v);
  return true;
}

// Port 1's axis override from lx, ly, rx, ry: valid when any is given.
void set_axis_override(const char* req) {
  uint8_t a[4];
  bool any = false;
  // The |= matters: a short-circuiting || would skip the later calls once one stick was given and
  // leave their bytes unset.
  any |= stick(req, "lx", &a[0]);
  any |= stick(req, "ly", &a[1]);
  any |= stick(req, "rx", &a[2]);
  any |= stick(req, "ry", &a[3]);
  // lx sits in the lowest byte and ry in the highest, the order in which pad_status takes them
  // apart. With only lx = 255 given, the word is 0x808080FF.
  s_input.axis = uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
  s_input.axis_valid = any ? 1 : 0;
}

// Stops a route that drives port.
void stop_route_on(int port) {
  // The steps and the position stay, so the route can be started again without appending it anew.
  if (s_input_route.port == port) {
    s_input_route.active = 0;
    s_input_route.wait_load = 0;
  }
}

// Pad override shared by press and set_input (frames 0: held until cleared).
void cmd_pad_override(int id, const char* req, bool with_frames) {
  // All checks come before the first write to s_input, so a refused request leaves the running
  // override as it was.
  const int connected = json_get_int(req, "connected", -1);
  if (connected < -1 || connected > 1) return debug_reply_error(id, kBadConnected);
  int buttons;
  if (with_frames) {
    // press takes buttons as a JSON integer, while set_input reads the field through
    // debug_read_addr.
    buttons = json_get_int(req, "buttons", -1);
    if (!debug_has_field(req, "buttons") || buttons < 0) return debug_reply_error(id, "missing buttons");
  } else {
    uint32_t word;
    if (!debug_read_addr(req, "buttons", &word)) return debug_reply_error(id, "missing buttons");
    buttons = int(word);
  }
  const int pad_type = json_get_int(req, "pad_type", -1);
  if (pad_type < -1 || pad_type > 2) return debug_reply_error(id, kBadPadType);
  // press lasts 2 frames unless told otherwise. A negative count is stored as 0 below and so holds
  // the buttons like set_input does.
  const int frames = with_frames ? json_get_int(req, "frames", 2) : 0;
  // Port 2 takes just the connection, the buttons and the frame count; pad type, sticks and
  // triggers in the request have no effect there. Any other port value means port 1.
  if (json_get_int(req, "port", 1) == 2) {
    s_input.connected[1] = connected;
    // The mask keeps a stored word within 0 to 0xFFFF, so it can never be mistaken for the -1 that
    // stands for no override.
    s_input.port2_word = buttons & 0xFFFF;
    s_input.port2_frames = frames < 0 ? 0 : frames;
  } else {
    s_input.connected[0] = connected;
    s_input.pad_type = pad_type;
    s_input.port1_word = buttons & 0xFFFF;
    s_input.port1_frames = frames < 0 ? 0 : frames;
    set_axis_override(req);
    // Only set_input touches the triggers; a press leaves those of an earlier set_input in force.
    // One given trigger makes both valid, with the other at 0.
    if (!with_frames) {
      const bool lt = debug_has_field(req, "lt"), rt = debug_has_field(req, "rt");
      s_input.trig_l = lt ? clamp_u8(json_get_int(req, "lt", 0)) : 0;
      s_input.trig_r = rt ? clamp_u8(json_get_int(req, "rt", 0)) : 0;
      s_input.trig_valid = lt || rt;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_press(int id, const char* req) { cmd_pad_override(id, req, true); }

void cmd_set_input(int id, const char* req) {
  char layer[16];
  // Only the exact layer "host" goes on to the separate host state below. A missing or different
  // layer is an ordinary pad override.
  if (!json_get_str(req, "layer", layer, sizeof layer) || std::strcmp(layer, "host") != 0)
    return cmd_pad_override(id, req, false);
  const int connected = json_get_int(req, "connected", -1);
  if (connected < -1 || connected > 1) return debug_reply_error(id, kBadConnected);
  // Without a buttons field the layer gets the same idle word that clear_input restores.
  uint32_t word = 0xFFFF;
  if (debug_has_field(req, "buttons") && !debug_read_addr(req, "buttons", &word))
    return debug_reply_error(id, "missing buttons");
  s_input.host_buttons = uint16_t(word);
  // The return values are not needed, because one host_valid flag covers the whole layer. Each
  // request replaces all of it: a stick left out returns to 0x80 and a trigger left out to 0,
  // whatever an earlier request set.
  stick(req, "lx", &s_input.host_axes[0]);
  stick(req, "ly", &s_input.host_axes[1]);
  stick(req, "rx", &s_input.host_axes[2]);
  stick(req, "ry", &s_input.host_axes[3]);
  s_input.host_lt = clamp_u8(json_get_int(req, "lt", 0));
  s_input.host_rt = clamp_u8(json_get_int(req, "rt", 0));
  s_input.host_valid = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_clear_input(int id, const char* req) {
  // Port 0, the default, clears both ports. A route on a cleared port is stopped as well, since it
  // would otherwise go on driving the pad.
  const int port = json_get_int(req, "port", 0);
  if (port == 0 || port == 2) {
    stop_route_on(2);
    s_input.port2_word = -1;
    s_input.port2_frames = 0;
    s_input.connected[1] = -1;
  }
  if (port != 2) {
    stop_route_on(port == 0 ? 1 : port);
    s_input.port1_word = -1;
    s_input.port1_frames = 0;
    s_input.axis = 0x80808080u;
    s_input.axis_valid = 0;
    s_input.pad_type = -1;
    s_input.connected[0] = -1;
    // The host layer is cleared along with port 1, so clearing port 2 alone leaves it in force.
    s_input.host_valid = 0;
    s_input.host_buttons = 0xFFFF;
    std::memset(s_input.host_axes, 0x80, sizeof s_input.host_axes);
    s_input.host_lt = s_input.host_rt = 0;
    s_input.trig_valid = 0;
    s_input.trig_l = s_input.trig_r = 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- input route -------------------------------------------------------------------------

void cmd_route_append(int id, const char* req) {
  InputRoute& r = s_input_route;
  // Steps can only be added while the route is stopped; one that runs or waits for its start has
  // to be stopped first.
  if (r.active) return debug_reply_error(id, "input route is active");
  const int frames = json_get_int(req, "frames", 0);
  if (frames <= 0) return debug_reply_error(id, "frames must be positive");
  const int buttons = json_get_int(req, "buttons", -1);
  if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
  // count is also the index of the next free step, so this check must come before the write.
  if (r.count >= kInputRouteSteps) return debug_reply_error(id, "input route is full");
  r.steps[r.count++] = InputRouteStep{uint32_t(frames), uint16_t(buttons)};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, unsigned(r.count));
}

void cmd_route_start(int id, const char* req) {
  InputRoute& r = s_input_route;
  if (r.count <= 0) return debug_reply_error(id, "input route is empty");
  const int port = json_get_int(req, "port", 1);
  if (port != 1 && port != 2) return debug_reply_error(id, "port must be 1 or 2");
  const int at_frame = json_get_int(req, "at_frame", 0);
  const int after_load = json_get_int(req, "after_load", 0);
  // A start waits either for a load or for a frame, not for both.
  if (after_load < 0 || after_load > 1 || (after_load == 1 && at_frame > 0))
    return debug_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
  // Drops the manual override of the port that the route is about to drive. The other port keeps
  // its own, and the triggers and the host layer are not touched.
  if (port == 2) {
    s_input.port2_word = -1;
    s_input.port2_frames = 0;
    s_input.connected[1] = -1;
  } else {
    s_input.port1_word = -1;
    s_input.port1_frames = 0;
    s_input.axis_valid = 0;
    s_input.pad_type = -1;
    s_input.connected[0] = -1;
  }
  r.port = port;
  r.index = 0;
  r.remaining = r.steps[0].frames;
  r.wait_load = after_load;
  // A frame already passed means now: at frame 1000, at_frame 1200 gives 1200 and at_frame 900
  // gives 1000. With after_load the start is not known yet and stays 0.
  r.start_frame = after_load ? 0 : (at_frame > 0 && uint64_t(at_frame) > s_frame_count) ? uint64_t(at_frame)
                                                                                        : s_frame_count;
  r.active = 1;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
      unsigned(r.count), unsigned(port), r.wait_load ? "true" : "false", (unsigned long long)r.start_frame);
}

void cmd_route_stop(int id, const char*) {
  // The steps are kept, and a new start begins again at step 0 however far this run came.
  s_input_route.active = 0;
  s_input_route.wait_load = 0;
  s_input_route.remaining = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_route_clear(int id, const char*) {
  s_input_route.active = 0;
  s_input_route.wait_load = 0;
  s_input_route.remaining = 0;
  s_input_route.index = 0;
  // With count at 0 input_route_start refuses until steps are appended. Unlike append, this
  // command also works on an active route and stops it.
  s_input_route.count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_route_status(int id, const char*) {
  // The port is 0 until a route has been started, and the reply then shows the default, 1.
  const InputRoute& r = s_input_route;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
      "\"remaining\":%u}\n",
      id, r.active ? "true" : "false", unsigned(r.count), unsigned(r.port ? r.port : 1),
      r.wait_load ? "true" : "false", unsigned(r.index), unsigned(r.remaining));
}

// ---- pad state ---------------------------------------------------------------------------

void slot_json(int slot, char* out, size_t size) {
  // Slots count from 0, so slot 0 is port 1 and slot 1 is port 2.
  uint8_t st[4], nc[3];
  sio_get_pad_sticks(slot, st);
  sio_get_pad_negcon(slot, nc);
  const int kind = sio_get_pad_analog(slot);
  std::snprintf(out, size,
                "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                unsigned(sio_get_pad_buttons_slot(slot)) & 0xFFFFu, sio_get_pad_connected(slot) ? "true" : "false",
                kind != kPadDigital ? "true" : "false", kind, st[0], st[1], st[2], st[3], nc[0], nc[1], nc[2],
                sio_get_pad_mode_locked(slot) ? "true" : "false");
}

// Shows the pads' state at the serial port next to the requested overrides. The two can differ
// until the host frame has picked a request up. An override word or pad type of -1 means that none
// is set.
void cmd_pad_status(int id, const char*) {
  char s0[256], s1[256];
  slot_json(0, s0, sizeof s0);
  slot_json(1, s1, sizeof s1);
  const uint32_t a = s_input.axis;
  const DebugInputOverrides& o = s_input;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
      "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
      "\"host_lt\":%u,\"host_rt\":%u}\n",
      id, unsigned(sio_get_pad_buttons()), s0, s1, o.port1_word, o.port1_frames, o.pad_type, o.port2_word,
      o.port2_frames, a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24, o.axis_valid ? "true" : "false",
      o.host_valid ? "true" : "false", unsigned(o.host_buttons), o.host_axes[0], o.host_axes[1], o.host_axes[2],
      o.host_axes[3], unsigned(o.host_lt), unsigned(o.host_rt));
}

}  // namespace

const DebugCommand g_debug_input_commands[] = {
    {"press", cmd_press},
    {"set_input", cmd_set_input},
    {"clear_input", cmd_clear_input},
    {"input_route_append", cmd_route_append},
    {"input_route_start", cmd_route_start},
    {"input_route_stop", cmd_route_stop},
    {"input_route_clear", cmd_route_clear},
    {"input_route_status", cmd_route_status},
    {"pad_status", cmd_pad_status},
    {nullptr, nullptr},
};
