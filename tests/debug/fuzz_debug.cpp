// Fuzz driver for the debug server's request handling: request lines go
// through the real loopback socket, the I/O thread and the command table to
// the handlers, while this thread serves the polls as the emulation thread.
// A crash, sanitizer report, a request that gets no answer or a hang is the
// failure.
//
// Built with the debug server's sources compiled again with sanitizers and
// run for a few seconds per target by CTest (fuzz_debug <target> <seconds>):
//   lines     raw byte mutations of small valid request lines
//   commands  every command of the table with fields drawn from the names
//             the handlers read and values at the edges of their ranges
// and, for longer runs by hand:
//   sweep [shard shards]  every command with each field at each edge value
//   pairs [shard shards]  every command with window-bounding field pairs at edges
//   replay LINE...        the given lines, printing each reply
// KESTROVA_FUZZ_GL=1 runs the OpenGL renderer on an EGL surfaceless context
// as well. Between requests the driver feeds the trace rings as a running
// guest would, so the dumps walk filled and wrapped rings.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/event_ring.h"
#include "runtime/debug/kernel_trace.h"
#include "runtime/debug/parity_trace.h"
#include "runtime/gpu/gpu.h"
#include "runtime/host/host_debug_commands.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/debug/debug_client.h"
#include "tests/fuzz_bytes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CPUState g_ctx;
int g_port = 0;
bool g_print = false;

// Commands the driver leaves out: quit ends the process.
bool skipped(const std::string& name) { return name == "quit"; }

std::vector<std::string> command_names() {
  const DebugCommand* const tables[] = {
      g_debug_control_commands, g_debug_memory_commands, g_debug_image_commands, g_debug_status_commands,
      g_debug_input_commands, g_debug_overlay_commands, g_debug_bios_commands,
      g_debug_trace_commands, g_debug_present_commands, g_debug_av_commands, g_debug_device_commands,
      g_debug_cdrom_commands, g_debug_sio_commands, g_debug_check_commands, g_debug_freeze_commands,
      g_debug_event_commands, g_debug_parity_commands, g_debug_gl_commands, g_debug_gl_rth_commands,
      g_debug_pgxp_commands, g_debug_mem_trace_commands, g_debug_code_watch_commands, g_debug_shard_commands,
      g_debug_gl_present_commands, g_debug_vk_commands, g_debug_xr_commands, g_debug_texture_commands,
      g_debug_render_pass_commands, g_debug_ws_commands,
      // The session's own commands, which the host adds to the server.
      g_host_video_debug_commands, g_host_present_debug_commands, g_host_pacing_debug_commands,
      g_host_osd_debug_commands, g_host_fast_debug_commands, g_host_events_debug_commands,
      g_host_pause_debug_commands, g_host_menu_debug_commands, g_host_disc_tray_debug_commands};
  std::vector<std::string> out;
  for (const DebugCommand* t : tables)
    for (const DebugCommand* c = t; c->name; ++c)
      if (!skipped(c->name)) out.push_back(c->name);
  return out;
}

// Field names the handlers read.
const char* const kKeys[] = {
    "count", "n", "on", "frame_lo", "frame_hi", "path", "frame", "addr", "mode", "newest", "byte_seq", "tail", "slot",
    "seq_lo", "lo", "buttons", "before", "y", "reset", "len", "enable", "after", "x", "window", "start", "src",
    "offset", "hi", "end", "arm", "w", "tcb", "seq", "rt", "port", "pct", "pc", "op", "num", "lt", "lba", "kind",
    "h", "frames", "den", "value", "top", "to", "seq_hi", "scale", "lba_lo", "lba_hi", "key", "index", "func_lo",
    "func_hi", "from", "frame_min", "connected", "zero", "yield_only", "y1", "y0", "x1", "x0", "window_ms", "wheel",
    "warmup", "validate", "val", "transitions", "tolerance", "thresh", "thr", "targets", "target_tcb", "target",
    "tap", "tag_rects", "table", "t", "supersample", "sub", "stk_kb", "space", "skip", "since", "set", "sequence",
    "route", "reset_on_load", "replacements", "render", "reload", "record_only", "recenter", "raw",
    "projection_correction", "pc_lo", "pc_hi", "pass", "panel", "pad_type", "out", "only_b7c", "nth", "nd_intro",
    "name", "max_entries", "max_addrs", "max", "m", "lazy", "layer", "internal_resolution", "horizon", "hex", "func",
    "frame_trip", "format", "fn", "extra", "exact", "enabled", "dump", "down", "disarm", "dir", "cyc_lo", "cyc_hi",
    "current_tcb", "clut", "clear", "changed_only", "button", "base_x", "at_frame", "aniso", "alpha", "after_load",
    "address", "adaptive", "action", "ranges", "file", "steps", "size", "addr_hi", "addr_lo", "cpu_mode",
    "culling", "excl", "geometry", "lx", "ly", "position_fallback", "preserve_projection", "rx", "ry", "strength",
    "target_hi", "target_lo", "texture", "threshold"};

// Values at the edges of what the handlers take.
const char* const kValues[] = {
    "0", "1", "-1", "2", "3", "4", "7", "8", "16", "255", "256", "1023", "1024", "4096", "65535", "65536",
    "2147483647", "-2147483648", "2147483648", "4294967295", "4294967296", "18446744073709551615",
    "-9223372036854775808", "1e300", "-1e300", "0.5", "true", "false", "null", "[]", "{}", "[1,2,3]",
    "\"\"", "\"0\"", "\"0x80000000\"", "\"0x801FFFFF\"", "\"0x1F800000\"", "\"0x1F8003FF\"", "\"0x1F801800\"",
    "\"0xFFFFFFFF\"", "\"0x100000000\"", "\"0xFFFFFFFFFFFFFFFF\"", "\"-1\"", "\"2147483647\"", "\"4294967295\"",
    "\"x\"", "\"abc\"", "\"00ff\"", "\"0\\u0000\"", "\"..\"", "\"../x\"", "\"/tmp/x\"", "\"a/b\"", "\"a\"",
    "\"out.png\"", "\"0x80010000,0x80020000\"", "\"0,4294967295;1,2\"", "\"ALL\"", "\"on\"", "\"off\"",
    "\"cross\"", "\"start\"", "\"up\"", "\"0x10\"", "\"010\"", "\" 12\"", "\"99999999999999999999\"",
    "\"nan\"", "\"inf\"", "\"-inf\"", "1e39", "\"1e39\""};

// Requests that once broke a handler in a way only the sanitizers show;
// every target runs them first.
const char* const kRegressions[] = {
    "{\"cmd\":\"openxr_stats\"}",
    "{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":1e300}",
    "{\"cmd\":\"dump_buffer\",\"y\":2147483647}",
    "{\"cmd\":\"vram_peek\",\"x\":2147483647,\"y\":2147483647}",
};

// The sweep's values: the edges where an int, a 32-bit word or a count ends.
const char* const kEdges[] = {"2147483647", "-2147483648", "4294967295", "-1", "1e300", "\"0xFFFFFFFF\"",
                              "\"18446744073709551615\"", "[[[[]]]]", "\"nan\"", "\"inf\"", "1e39"};

template <size_t N>
const char* pick(const char* const (&a)[N], std::mt19937& rng) {
  return a[rng() % N];
}

std::string random_request(const std::vector<std::string>& names, std::mt19937& rng) {
  std::string r = "{\"id\":" + std::to_string(int(rng() % 1000)) + ",\"cmd\":\"" + names[rng() % names.size()] + "\"";
  int fields = int(rng() % 6);
  for (int i = 0; i < fields; ++i) r += std::string(",\"") + pick(kKeys, rng) + "\":" + pick(kValues, rng);
  return r + "}";
}

// Byte mutations, and splices of values, keys and deep nesting.
void mutate(std::string& s, std::mt19937& rng) {
  std::vector<uint8_t> v(s.begin(), s.end());
  int rounds = 1 + int(rng() % 6);
  for (int r = 0; r < rounds && !v.empty(); r++) {
    size_t at = rng() % v.size();
    switch (rng() % 7) {
      case 0: fuzz_byte_op(v, at, rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, at, rng, kFuzzRandomByte); break;
      case 2: fuzz_byte_op(v, at, rng, kFuzzCopyRun); break;
      case 3: v.resize(at + 1); break;
      case 4: {
        std::string w = rng() & 1 ? pick(kValues, rng) : std::string("\"") + pick(kKeys, rng) + "\":";
        v.insert(v.begin() + long(at), w.begin(), w.end());
        break;
      }
      case 5: {
        size_t depth = 1 + rng() % 3000;
        std::string w(depth, rng() & 1 ? '[' : '{');
        v.insert(v.begin() + long(at), w.begin(), w.end());
        break;
      }
      default: {
        std::string w(1 + rng() % 9000, 'A');
        v.insert(v.begin() + long(at), w.begin(), w.end());
        break;
      }
    }
  }
  s.assign(v.begin(), v.end());
}

// Feeds the rings the dump commands read, as a running guest would, so the
// commands walk filled and wrapped rings too.
void feed(std::mt19937& rng) {
  const uint32_t pc = 0x80010000u + (rng() % 0x1000) * 4;
  g_ctx.pc = pc;
  g_ctx.r[29] = 0x801FFF00u - (rng() % 64) * 16;
  g_ctx.r[31] = pc + 8;
  for (int i = 0; i < 8; ++i) {
    const uint32_t a = rng(), b = rng();
    switch (rng() % 12) {
      case 0: debug_server_record_frame(); break;
      case 1: event_ring_record(1 + rng() % 10, a); break;
      case 2: psx_bioscall_record(0xA0 + (a % 3) * 0x10, b % 0x60, pc, a, b, 0, 0, pc + 8); break;
      case 3: psx_unknown_dispatch_record(pc, pc & 0x1FFFFFFF, pc + 8, a, b); break;
      case 4: debug_server_log_thread_event(a % 4, &g_ctx, 0x80100000u + (a % 4) * 0xC0, 0x80100000u + (b % 4) * 0xC0, pc); break;
      case 5: debug_server_log_restore_event(1 + a % 4, pc, b); break;
      case 6: debug_server_log_sio_write(0x1F801040u + (a % 16), b, 2); break;
      case 7: device_trace_note(a % 11, b); break;
      case 8: kernel_trace_bios_call(&g_ctx, 0xB0, 7 + a % 7, pc); break;
      case 9: kernel_trace_thread_ctx(&g_ctx, 0x80100000u + (a % 4) * 0xC0, b % 3); break;
      case 10: debug_server_log_probe(a % 8, pc); break;
      default: psx_host_write_byte(0x80000000u + a % 0x200000u, b); break;
    }
  }
}

// One request; its reply must come (an answer line or the server's refusal).
void run(const std::string& line) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = plat_socket_connect_loopback(g_port);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz_debug: no connection\n");
    std::abort();
  }
  const std::string bytes = line + "\n";
  plat_socket_send_all(fd, bytes.data(), bytes.size(), 1 << 20, 2000, 5000);
  plat_socket_set_blocking(fd, 0);
  std::string reply;
  for (;;) {
    debug_server_poll();
    int ready = 0;
    if (plat_socket_wait_readable(&fd, 1, 1, &ready) > 0) {
      char buf[65536];
      long n = plat_socket_recv(fd, buf, sizeof buf);
      if (n == 0 || n == -1) break;
      if (n > 0) reply.append(buf, size_t(n));
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (secs > 10) {
      std::fprintf(stderr, "fuzz_debug: no answer within %.1f s: %s\n", secs, line.substr(0, 400).c_str());
      std::abort();
    }
  }
  plat_socket_close(fd);
  if (g_print) std::printf("%.1f ms: %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3, reply.substr(0, 2000).c_str());
  // Every reply line is a JSON object.
  for (size_t at = 0; at < reply.size();) {
    size_t nl = reply.find('\n', at);
    if (nl == std::string::npos) nl = reply.size();
    const std::string part = reply.substr(at, nl - at);
    at = nl + 1;
    if (part.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(part, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      std::fprintf(stderr, "fuzz_debug: reply is not JSON: %s\n  to: %s\n", part.substr(0, 600).c_str(),
                   line.substr(0, 400).c_str());
      std::abort();
    }
  }
  // synth_recurse is the one command that answers nothing.
  if (reply.empty() && line.find_first_not_of(" \t\r") != std::string::npos && line[0] != '\n' &&
      line.find("synth_recurse") == std::string::npos) {
    std::fprintf(stderr, "fuzz_debug: no reply to: %s\n", line.substr(0, 400).c_str());
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string target = argc > 1 ? argv[1] : "";
  if (target != "lines" && target != "commands" && target != "replay" && target != "sweep" &&
      target != "pairs") {
    std::fprintf(stderr, "usage: fuzz_debug lines|commands [seconds] [seed]\n       fuzz_debug sweep|pairs 0 [shard shards]\n       fuzz_debug replay LINE...\n");
    return 2;
  }
  double seconds = argc > 2 && target != "replay" ? std::atof(argv[2]) : 3.0;
  uint64_t runs = 0;
  uint32_t seed = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 0)) : 12345u;
  memory_init(nullptr);
  gpu_init();
  // KESTROVA_FUZZ_GL=1: the OpenGL renderer runs too (EGL surfaceless), so
  // the commands that reach it take their full paths.
  static std::vector<uint16_t> gl_vram(1024 * 512);
  if (const char* gl = std::getenv("KESTROVA_FUZZ_GL"); gl && gl[0] == '1') {
    std::string why;
    if (!gl_test_context_make(&why) || !gl_test_renderer_start(gl_vram.data(), 2)) {
      std::fprintf(stderr, "fuzz_debug: no OpenGL context: %s\n", why.c_str());
      return 1;
    }
  }
  std::memset(&g_ctx, 0, sizeof g_ctx);
  debug_server_set_cpu(&g_ctx);
  const fs::path dir = fs::temp_directory_path() / ("kestrova_fuzz_debug_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  debug_server_set_output_dir(dir.string().c_str());
  // Every way out stops the server and removes the output folder.
  auto finish = [&](int status, const char* what) {
    debug_server_shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (what) std::printf("fuzz_debug %s: %llu requests, no fault\n", what, (unsigned long long)runs);
    return status;
  };
  g_port = debug_test_server_start(31);
  if (!g_port) {
    std::fprintf(stderr, "fuzz_debug: no port\n");
    return finish(1, nullptr);
  }
  debug_server_set_reply_timeout_ms(8000);
  const std::vector<std::string> names = command_names();
  std::mt19937 rng(seed);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < 20000; ++i) feed(rng);
  for (const char* r : kRegressions) run(r), runs++;
  if (target == "sweep") {
    // Every command with every field at every edge value, one field at a
    // time: shard k of n takes the commands k, k + n, ...
    const size_t shard = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0;
    const size_t shards = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 1;
    for (size_t c = shard; c < names.size(); c += shards) {
      for (const char* k : kKeys)
        for (const char* v : kEdges) {
          run("{\"id\":1,\"cmd\":\"" + names[c] + "\",\"" + k + "\":" + v + "}");
          runs++;
        }
      feed(rng);
    }
    return finish(0, "sweep");
  }
  if (target == "pairs") {
    // Every command with the field pairs that bound a window, both at edges.
    static const char* const kPairs[][2] = {{"start", "end"},   {"lo", "hi"},         {"offset", "len"},
                                            {"offset", "count"}, {"seq_lo", "seq_hi"}, {"frame_lo", "frame_hi"},
                                            {"x", "w"},          {"y", "h"},           {"before", "after"},
                                            {"addr", "len"},     {"addr", "count"},    {"from", "to"}};
    static const char* const kEnds[] = {"2147483647", "-2147483648", "4294967295", "-1", "0"};
    const size_t shard = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0;
    const size_t shards = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 1;
    for (size_t c = shard; c < names.size(); c += shards) {
      for (const auto& p : kPairs)
        for (const char* a : kEnds)
          for (const char* b : kEnds) {
            run("{\"id\":1,\"cmd\":\"" + names[c] + "\",\"" + p[0] + "\":" + a + ",\"" + p[1] + "\":" + b + "}");
            runs++;
          }
      feed(rng);
    }
    return finish(0, "pairs");
  }
  if (target == "replay") {
    // Runs the given request lines in order and prints each reply.
    g_print = true;
    for (int i = 2; i < argc; ++i) run(argv[i]);
    return finish(0, nullptr);
  }
  if (target == "commands")
    for (const std::string& n : names) run("{\"id\":1,\"cmd\":\"" + n + "\"}"), runs++;
  while (std::chrono::steady_clock::now() < until) {
    std::string line = random_request(names, rng);
    if (target == "lines") mutate(line, rng);
    if (std::getenv("KESTROVA_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", line.substr(0, 300).c_str());
    run(line);
    feed(rng);
    runs++;
  }
  return finish(0, target.c_str());
}
