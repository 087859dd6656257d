// Render-pass and stereo commands: the transactions' and pairs' statistics
// with the renderer's last plan and last begin record, the renderer's refuse
// switch, and arming of the renderer's pass and pair image dumps. Dumps go
// into a folder inside the debug output folder only (one folder name, made
// there), never to a path of the request's choosing; the renderer refuses
// any other.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/render_pass.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr auto appendf = debug_appendf;
using ull = unsigned long long;
// The size is tested after each capture record is added, so the text may pass this cap by one
// record before the command gives up. Nothing has been sent by then, and the error reply takes the
// place of the whole answer.
constexpr size_t kStereoReplyCap = 65536;
// The error text in dump_target spells out the number 100, so the two have to change together.
constexpr int kStereoDumpMax = 100;

// A fixed text as a JSON value: quoted and escaped, or null.
std::string text_or_null(const char* s) {
  // A null pointer becomes the bare word null, without quotes. That is why the format strings
  // below write %s for these fields with no quotes around it.
  if (!s) return "null";
  char esc[256];
  json_escape_string(esc, sizeof esc, s);
  return std::string("\"") + esc + "\"";
}

// Writes one named member with no comma before or after it, so the pieces on either side must
// bring their own.
void append_rect(std::string& out, const char* name, int x, int y, int w, int h) {
  appendf(out, "\"%s\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d}", name, x, y, w, h);
}

// A request without "on" counts as on, and any nonzero value is folded to 1. The status is read
// after the switch is set, so the reply shows the state that results from it.
void cmd_render_pass_refuse(int id, const char* req) {
  const int on = json_get_int(req, "on", 1) != 0;
  render_pass_force_refuse(on);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
  debug_server_send_line(out.c_str());
}

// Takes two snapshots, the pass statistics and the plan record, and builds one JSON object from
// them piece by piece. Braces opened in one piece are closed in a later one, so a new field must
// go inside the piece whose object it belongs to.
void cmd_render_pass_stats(int id, const char*) {
  RenderPassStats s;
  render_pass_get_stats(&s);
  RenderPassPlanDiag p;
  render_pass_plan_diag(&p);
  std::string out;
  // Several reply keys differ from the field names: wanted is candidates, aborted is faults and
  // discarded is declined. The refused figure is the sum of four counters, so 2 for arguments, 1
  // for status, 0 for GL and 3 for checkpoints shows as 6.
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
          "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
          "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
          "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
          id, ull(s.plans), ull(s.planned), ull(s.candidates),
          ull(s.refused_args + s.refused_status + s.refused_gl + s.checkpoint_failures), ull(s.passes),
          ull(s.faults), ull(s.declined), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs),
          ull(s.device_reads), s.last_device_read, s.last_device_read_width, ull(s.verify_checks),
          ull(s.verify_mismatch));
  // The labels are tied to the array positions 0 to 5, so a change in the order of the counters
  // must be repeated here.
  appendf(out, "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
          ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]),
          ull(s.dropped[5]));
  appendf(out, "\"last_pass_ms\":%.3f,", s.last_pass_ms);
  appendf(out,
          "\"plan\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
          "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
          "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},",
          ull(p.plans), ull(p.frame), ull(p.zero_credit_refusals), p.idle_ms, p.present_ms, p.prior_pass_ms,
          p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms, p.budget_ms, p.wanted, p.planned);
  // Refers into the local snapshot s, so it stays valid and unchanged until the command returns.
  const RenderPassAttempt& a = s.last_refusal;
  // The strings made by text_or_null are temporaries that live until the end of this statement, so
  // their c_str pointers hold for the duration of the call. Don't move such a pointer into a
  // variable.
  appendf(out,
          "\"last_refusal\":{\"reason\":%s,\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%d,"
          "\"alpha_q16\":%u,\"struct_size\":%u,",
          text_or_null(a.reason).c_str(), ull(a.attempt), ull(a.plan), ull(a.guest_cycle), a.status, a.arg,
          a.struct_size);
  append_rect(out, "rect", a.x, a.y, a.w, a.h);
  const RenderPassRendererDiag& g = a.gl;
  appendf(out,
          ",\"gl\":{\"reason\":%s,\"resource\":%s,\"status\":%d,\"active\":%d,\"open_gen\":%d,\"generation\":%d,"
          "\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,"
          "\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,",
          text_or_null(g.reason).c_str(), text_or_null(g.resource).c_str(), g.status, g.active, g.open_gen,
          g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide, g.requested_w,
          g.requested_h, g.capture_w, g.capture_h);
  append_rect(out, "generation_rect", g.gen_x, g.gen_y, g.gen_w, g.gen_h);
  // The three closing braces end gl, last_refusal and the reply itself.
  appendf(out, ",\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}}", g.fbo_status, g.gl_error_before,
          g.gl_error);
  debug_server_send_line(out.c_str());
}

const char* const kBadFolder = "path must be a folder inside the debug output folder (relative, without ..)";

// Checks count and path; a path of one folder name is made inside the
// output folder. False after an error reply.
bool dump_target(int id, const char* req, int max_count, int* count, std::string* folder) {
  *count = json_get_int(req, "count", 1);
  // A max_count of 0 turns the range check off, which lets render_pass_dump accept 0 or a negative
  // count. With 100, the counts 1 and 100 pass while 0 and 101 are answered with an error.
  if (max_count && (*count < 1 || *count > max_count)) {
    debug_reply_error(id, "count must be 1..100");
    return false;
  }
  char path[256];
  // A missing path and an empty one are treated alike. This holds for a disarming render_pass_dump
  // request too, which must still carry a path.
  if (!json_get_str(req, "path", path, sizeof path) || !path[0]) {
    debug_reply_error(id, "missing path");
    return false;
  }
  const char* err = nullptr;
  // A path with a slash or backslash is not created here but handed on unchanged, and the arm call
  // decides whether it is acceptable.
  if (!std::strpbrk(path, "/\\")) debug_make_output_folder(path, &err);  // an existing one is fine
  *folder = path;
  return true;
}

void cmd_render_pass_dump(int id, const char* req) {
  int count = 0;
  std::string folder;
  if (!dump_target(id, req, 0, &count, &folder)) return;
  // A count below 1 disarms.
  if (!render_pass_dump_arm(folder.c_str(), count) && count >= 1) return debug_reply_error(id, kBadFolder);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
  debug_server_send_line(out.c_str());
}

void cmd_stereo_dump(int id, const char* req) {
  int count = 0;
  std::string folder;
  if (!dump_target(id, req, kStereoDumpMax, &count, &folder)) return;
  // The count is already known to lie in 1..100, so each false result is reported as a bad folder.
  if (!render_stereo_dump_arm(folder.c_str(), count)) return debug_reply_error(id, kBadFolder);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
  debug_server_send_line(out.c_str());
}

// The pointer must lead to at least three values, such as one row of a two-by-three view array.
void append_view3(std::string& out, const int32_t* v) { appendf(out, "[%d,%d,%d]", v[0], v[1], v[2]); }

// Joins three sources into one reply: the stereo statistics, the renderer's record of the
// published pair, and its list of captures.
void cmd_stereo_stats(int id, const char*) {
  RenderStereoStats s;
  render_stereo_get_stats(&s);
  std::string out;
  // The hashes go out as 16-digit hex strings, because many JSON readers keep numbers as doubles,
  // which are exact only up to 2^53. The piece ends inside the open eye_view array, which the next
  // three calls fill.
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
          "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
          "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[",
          id, ull(s.attempts), ull(s.published), ull(s.refused), ull(s.failed), ull(s.shed),
          psx_mod_render_stereo_status(), ull(s.last_pair), ull(s.last_pair_cycle), ull(s.eye_cycle[0]),
          ull(s.eye_cycle[1]), ull(s.eye_hash[0]), ull(s.eye_hash[1]));
  append_view3(out, s.eye_view[0]);
  out += ',';
  append_view3(out, s.eye_view[1]);
  appendf(out,
          "],\"last_eye\":%d,\"last_failure\":%s,\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
          "\"last_failed_reason\":%s,\"retained_pair_id\":%llu,\"shedding\":%u,\"shed_streak\":%llu,"
          "\"shed_streak_ms\":%u,\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,"
          "\"budget_ms\":%.3f,\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,"
          "\"checkpoint_ram_bytes\":%llu,\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
          s.current_eye, text_or_null(s.reason).c_str(), ull(s.last_failed_pair), s.last_failed_eye,
          text_or_null(s.last_failed_reason).c_str(), ull(s.last_failed_published), s.shedding, ull(s.shed_streak),
          s.shed_streak_ms, ull(s.shed_streak_max), ull(s.not_presented), ull(s.budget_resets), s.budget_ms,
          s.budget_source, ull(s.checkpoint_saves), ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes),
          ull(s.last_pair_age_ms), s.last_pair_ms, s.avg_pair_ms);
  const RenderPassRendererOps* o = render_pass_renderer();
  uint64_t serial = 0, cycle = 0, presents = 0;
  uint32_t valid = 0, mask = 0, mode = 0, w = 0, h = 0;
  // The callback is optional. Without it the zeros set above stand, and the reply shows valid as
  // 0.
  if (o->stereo_diag) o->stereo_diag(&serial, &cycle, &presents, &valid, &mask, &mode, &w, &h);
  appendf(out,
          "\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
          "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":[",
          valid, ull(serial), ull(cycle), w, h, mask, mode, ull(presents));
  // The callback's presence is the loop condition, so a renderer without it gives an empty
  // captures array. Records are asked for by index from 0 until the callback returns zero.
  for (int i = 0; o->stereo_capture_records; i++) {
    uint64_t cs = 0, cc = 0;
    int32_t cw = 0, ch = 0, views[2][3] = {};
    if (!o->stereo_capture_records(&cs, &cc, &cw, &ch, views, i)) break;
    appendf(out,
            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,\"left_eye\":0,\"right_eye\":1,"
            "\"view_offset\":[",
            i ? "," : "", ull(cs), ull(cc), cw, ch);
    append_view3(out, views[0]);
    out += ',';
    append_view3(out, views[1]);
    out += "]}";
    if (out.size() > kStereoReplyCap) return debug_reply_error(id, "capture metadata response overflow");
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

// New commands go before the null pair, which has to stay last as the end mark.
const DebugCommand g_debug_render_pass_commands[] = {
    {"render_pass_refuse", cmd_render_pass_refuse}, {"render_pass_stats", cmd_render_pass_stats},
    {"render_pass_dump", cmd_render_pass_dump},     {"stereo_stats", cmd_stereo_stats},
    {"stereo_dump", cmd_stereo_dump},               {nullptr, nullptr},
};
