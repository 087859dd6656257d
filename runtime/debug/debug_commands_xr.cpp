// Stereo bridge commands: the bridge's status, the per-eye views, the input
// and hand snapshots, and enable or recenter. They read the bridge's records
// through its header; only openxr_control changes anything.
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/xr/psx_openxr.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every command here works on a local copy of the bridge's state, formats it as one JSON line that
// carries the request's id, and hands it to debug_server_send_line. The array helpers write values
// only; their callers supply the keys and the separators. append_eyes gives the stats and views
// replies the same eye layout. send_stats answers both openxr_stats and a successful
// openxr_control, so a control request is answered with the state as it stands after the change.
constexpr auto appendf = debug_appendf;

// The text as the inside of a JSON string; fallback when it is empty.
std::string text(const char* field, size_t size, const char* fallback) {
  char bounded[160];
  // The field may fill its array with no terminator, so the scan stops at the array's size and at
  // 159 bytes, which leaves room for the zero added below.
  const size_t n = strnlen(field, size < sizeof bounded ? size : sizeof bounded - 1);
  std::memcpy(bounded, field, n);
  bounded[n] = 0;
  char out[512];
  json_escape_string(out, sizeof out, n ? bounded : fallback);
  return out;
}

void append_floats(std::string& out, const float* v, int n) {
  out += '[';
  // The comma goes in front of all values but the first, so n of 0 gives []. Six significant
  // digits are kept: 1.2345678 is sent as 1.23457.
  for (int i = 0; i < n; ++i) appendf(out, "%s%.6g", i ? "," : "", double(v[i]));
  out += ']';
}

void append_doubles9(std::string& out, const double* v, int n) {
  out += '[';
  // Nine digits follow the point whatever the size of the value, so 0.5 is sent as 0.500000000.
  for (int i = 0; i < n; ++i) appendf(out, "%s%.9f", i ? "," : "", v[i]);
  out += ']';
}

void append_ints(std::string& out, const int32_t* v, int n) {
  out += '[';
  for (int i = 0; i < n; ++i) appendf(out, "%s%d", i ? "," : "", v[i]);
  out += ']';
}

void append_u32s(std::string& out, const uint32_t* v, int n) {
  out += '[';
  // Unsigned format: 0xFFFFFFFF is sent as 4294967295, where append_ints would show -1.
  for (int i = 0; i < n; ++i) appendf(out, "%s%u", i ? "," : "", v[i]);
  out += ']';
}

// By value: the status record is packed, so a view inside it may sit off
// its natural alignment.
void append_view(std::string& out, VrViewRecord v) {
  out += "\"rotation_q12\":";
  // The integers go out raw, with no conversion to floating point; a client has to apply the
  // scales named in the keys.
  append_ints(out, v.rotation_q12, 9);
  out += ",\"translation\":";
  append_ints(out, v.translation, 3);
  out += ",\"projection_q16\":";
  append_ints(out, v.projection_q16, 4);
}

// Per eye: the pose, the field of view and the view record.
void append_eyes(std::string& out, const PSXOpenXRStats& s) {
  for (int e = 0; e < 2; ++e) {
    // The second eye brings its own leading comma, so the caller writes only the brackets around
    // the list.
    appendf(out, "%s{\"eye\":%d,\"position_m\":", e ? "," : "", e);
    append_floats(out, s.pose[e].position, 3);
    out += ",\"orientation_xyzw\":";
    append_floats(out, s.pose[e].orientation, 4);
    out += ",\"fov_lrud\":";
    append_floats(out, s.fov[e], 4);
    out += ',';
    append_view(out, s.view[e]);
    out += '}';
  }
}

using ull = unsigned long long;

void send_stats(int id) {
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  std::string out;
  // The strings returned by text() are temporaries that live until the end of this whole call, so
  // their c_str() pointers are valid here but must not be kept.
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
          "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\"",
          id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
          text(s.stage, sizeof s.stage, "off").c_str(), text(s.runtime, sizeof s.runtime, "").c_str(),
          text(s.last_failure, sizeof s.last_failure, "").c_str());
  // A variadic call does not convert its arguments to suit the format, so the 64-bit fields are
  // cast to the exact type %llu expects. The order of the arguments must follow the order of the
  // keys.
  appendf(out,
          ",\"last_failure_result\":%d,\"last_failure_text\":\"%s\",\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
          "\"failures\":%llu,\"predicted_time\":%llu,\"session_generation\":%llu,"
          "\"submitted_session_generation\":%llu,\"ipd_m\":%.6g,\"origin_up_dot\":%.6g,"
          "\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,\"units_per_meter\":%.6g,\"gl_version\":%llu,"
          "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld",
          s.last_failure_result, psx_openxr_result_name(s.last_failure_result), ull(s.view_flags), ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures),
          ull(s.predicted_time), ull(s.session_generation), ull(s.submitted_session_generation), double(s.ipd_m),
          double(s.origin_up_dot), s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter,
          ull(s.gl_version), ull(s.min_gl_version), ull(s.max_gl_version), (long long)s.swapchain_format);
  out += ",\"eyes\":[";
  append_eyes(out, s);
  // This part first closes the eyes array and at its end closes the whole object.
  appendf(out,
          "],\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,"
          "\"submitted_layer\":%u,\"quad_submitted\":%llu,\"quad_distance_m\":%.6g,\"quad_width_m\":%.6g,"
          "\"quad_height_m\":%.6g,\"submitted_source\":%u,\"native_submitted\":%llu,"
          "\"submitted_native_frame\":%llu,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
          "\"surface_failures\":%llu}",
          ull(s.submitted_pair_id), ull(s.submitted_guest_cycle), ull(s.submitted_predicted_time),
          s.submitted_layer, ull(s.quad_submitted), s.quad_distance_m, s.quad_width_m, s.quad_height_m,
          s.submitted_source, ull(s.native_submitted), ull(s.submitted_native_frame), ull(s.losses),
          s.submitted_surfaces, ull(s.surface_uploads), ull(s.surface_failures));
  debug_server_send_line(out.c_str());
}

void cmd_openxr_stats(int id, const char*) { send_stats(id); }

void cmd_openxr_views(int id, const char*) {
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  std::string out;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
          "\"submitted_predicted_time\":%llu,\"eyes\":[",
          id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
          ull(s.submitted_predicted_time));
  append_eyes(out, s);
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_openxr_input(int id, const char*) {
  PSXOpenXRInput in;
  psx_openxr_input_snapshot(&in);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":", id,
          ull(in.sequence), in.synthetic, in.focused);
  append_u32s(out, in.active, 2);
  // stick is an array of two pairs, [[a,b],[c,d]], while the other arrays in this reply are flat
  // pairs.
  out += ",\"stick\":[";
  append_floats(out, in.stick[0], 2);
  out += ',';
  append_floats(out, in.stick[1], 2);
  out += "],\"trigger\":";
  append_floats(out, in.trigger, 2);
  out += ",\"squeeze\":";
  append_floats(out, in.squeeze, 2);
  out += ",\"trigger_active\":";
  append_u32s(out, in.trigger_active, 2);
  out += ",\"squeeze_active\":";
  append_u32s(out, in.squeeze_active, 2);
  out += ",\"buttons\":";
  append_u32s(out, in.buttons, 2);
  out += ",\"buttons_active\":";
  append_u32s(out, in.buttons_active, 2);
  // p1_source is asked for while the reply is built and is not part of the snapshot, so it can
  // describe a slightly later moment.
  appendf(out, ",\"p1_source\":%d}", mod_controller_source_present(0) ? 1 : 0);
  debug_server_send_line(out.c_str());
}

void cmd_openxr_hands(int id, const char*) {
  PSXOpenXRHands h;
  std::memset(&h, 0, sizeof h);
  // Set after the clear, which would wipe it, and before the call that receives the record.
  h.size = sizeof h;
  // On a zero return the client gets an error reply and nothing is read from h.
  if (!psx_openxr_hands(&h)) {
    debug_reply_error(id, "hand snapshot unavailable");
    return;
  }
  std::string out;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
          "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":",
          id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms);
  append_doubles9(out, h.origin_position, 3);
  out += ",\"origin_orientation_xyzw\":";
  append_doubles9(out, h.origin_orientation, 4);
  out += ",\"pose\":[";
  for (int hand = 0; hand < 2; ++hand) {
    // The reply nests as the record does: pose[hand][p], two entries for each hand.
    out += hand ? ",[" : "[";
    for (int p = 0; p < 2; ++p) {
      const PSXOpenXRHandPose& pose = h.pose[hand][p];
      appendf(out, "%s{\"active\":%u,\"flags\":%u,\"position_m\":", p ? "," : "", pose.active, pose.flags);
      append_floats(out, pose.position, 3);
      out += ",\"orientation_xyzw\":";
      append_floats(out, pose.orientation, 4);
      out += '}';
    }
    out += ']';
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Enabling or disabling is refused while a headset frame is open or a
// render pass draws: either would lose the frame in flight.
int enable_bridge(int on) {
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  // This 0 and a 0 from psx_openxr_enable look the same to the caller, so its error text names
  // both causes.
  if (s.frame_open || g_psx_render_pass_active) return 0;
  return psx_openxr_enable(on);
}

void cmd_openxr_control(int id, const char* req) {
  // Recentering comes first and does not depend on enable: a request with both keys recenters even
  // when the enable is then refused.
  if (json_get_int(req, "recenter", 0) != 0) psx_openxr_recenter();
  // The default of -1 marks a missing key, so such a request changes nothing here and only
  // reports. 0 disables, and any positive value is passed on as 1.
  const int enable = json_get_int(req, "enable", -1);
  if (enable >= 0 && !enable_bridge(enable ? 1 : 0)) {
    debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    return;
  }
  send_stats(id);
}

}  // namespace

// The null pair marks the end of the table, so new commands go in front of it.
const DebugCommand g_debug_xr_commands[] = {
    {"openxr_stats", cmd_openxr_stats},     {"openxr_views", cmd_openxr_views},
    {"openxr_input", cmd_openxr_input},     {"openxr_hands", cmd_openxr_hands},
    {"openxr_control", cmd_openxr_control}, {nullptr, nullptr},
};
