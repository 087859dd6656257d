// The start-up overlay worker (see overlay_worker.h).
#include "runtime/overlay/overlay_worker.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "runtime/config/config_loader.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/platform/launch_timing.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/code_provider.h"
#include "runtime/overlay/overlay_backend.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

// Runs the start-up setup of native overlay code in one pass: the capture store and its history,
// the shard cache and blocklist, then the compile command and the code provider. Later steps use
// earlier results, since the store path and the cache folder end up as arguments of a built
// compile command. Environment variables can override the store, the command and its working
// folder. A folder that cannot be created is reported and replaced or left out, while a capture
// store refused twice ends the run with a throw.
bool env_on(const char* name) {
  const char* v = getenv(name);
  // Unset, empty and anything starting with 0 are off, so "01" is off while "no" is on.
  return v && v[0] && v[0] != '0';
}

bool exists(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) a++;
  while (b > a && isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

// With base "/games/demo", "caps/a.json" becomes "/games/demo/caps/a.json". An empty value stays
// empty, so it still reads as unset to the caller.
std::string resolve_against(const std::string& base, const std::string& value) {
  if (value.empty() || value[0] == '/') return value;
  return (fs::path(base.empty() ? "." : base) / value).string();
}

// The two keys of an environment file; true when it sets either.
bool read_env_file(const fs::path& file, std::string* captures, std::string* root) {
  std::ifstream in(file);
  if (!in) return false;
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // The size test keeps a lone quote character, which is its own first and last, from being
    // stripped.
    if (value.size() > 1 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    const std::string folder = file.parent_path().string();
    // Relative values count from the environment file's own folder. A later line replaces an
    // earlier one, and a key with an empty value still counts as found, which ends the caller's
    // search.
    if (key == "PSX_OVERLAY_CAPTURES") *captures = resolve_against(folder, value), found = true;
    else if (key == "PSX_OVERLAY_CAPTURE_ROOT") *root = resolve_against(folder, value), found = true;
  }
  return found;
}

std::string gcc_from_compiler_txt(const std::string& toolchain) {
  std::ifstream in(toolchain + "/compiler.txt");
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Only a first line naming something that exists counts; an empty result makes the built command
  // leave out --gcc.
  return exists(line) ? line : "";
}

}  // namespace

std::string overlay_capture_store_resolve(const std::string& project_dir, const std::string& exe_dir,
                                          const std::string& game_id) {
  std::string captures, root;
  if (const char* v = getenv("PSX_OVERLAY_CAPTURES"); v && v[0]) captures = resolve_against(project_dir, v);
  if (const char* v = getenv("PSX_OVERLAY_CAPTURE_ROOT"); v && v[0]) root = resolve_against(project_dir, v);
  // The files are read only when neither variable gave a value, so the two sources are not mixed.
  if (captures.empty() && root.empty()) {
    bool found = false;
    if (!project_dir.empty())
      for (const char* name : {".tolvane.env", ".env"})
        if (!found) found = read_env_file(fs::path(project_dir) / name, &captures, &root);
    fs::path dir = fs::path(exe_dir.empty() ? "." : exe_dir);
    // Visits the executable's folder and at most seven above it, stopping at the first file that
    // sets a key or where no parent is left.
    for (int i = 0; i < 8 && !found; i++) {
      found = read_env_file(dir / ".tolvane.env", &captures, &root);
      if (!dir.has_parent_path() || dir.parent_path() == dir) break;
      dir = dir.parent_path();
    }
  }
  // A full path beats a root. Root "/caps" with game id "demo" gives
  // "/caps/demo/overlay_captures.json".
  if (!captures.empty()) return captures;
  if (!root.empty()) return (fs::path(root) / game_id / "overlay_captures.json").string();
  return (fs::path(exe_dir.empty() ? "." : exe_dir) / "overlay_captures.json").string();
}

OverlayToolchainPaths overlay_toolchain_paths(const std::string& exe_dir) {
  OverlayToolchainPaths t;
  t.folder = (exe_dir.empty() ? std::string(".") : exe_dir) + "/overlay_toolchain";
  t.interpreter = t.folder + "/python/python";
  t.script = t.folder + "/compile_overlays.py";
  t.generator = t.folder + "/tolvane-game";
  t.include = t.folder + "/include";
  t.tcc = t.folder + "/tcc/tcc";
  t.gcc = gcc_from_compiler_txt(t.folder);
  return t;
}

std::vector<std::string> overlay_worker_built_command(const char* tier, const OverlayToolchainPaths& t,
                                                      const std::string& captures, const std::string& game_toml,
                                                      const std::string& cache_dir, bool cps) {
  std::vector<std::string> a{t.interpreter, t.script, "--captures", captures,
                             "--game-toml", game_toml.empty() ? "game.toml" : game_toml,
                             "--recompiler", t.generator, "--runtime-include", t.include,
                             "--project-root", t.folder, "--out-dir", cache_dir};
  if (cps) a.push_back("--cps");
  a.insert(a.end(), {"--compiler", tier});
  if (!strcmp(tier, "gcc") && !t.gcc.empty()) a.insert(a.end(), {"--gcc", t.gcc});
  if (!strcmp(tier, "tcc")) a.insert(a.end(), {"--tcc", t.tcc});
  return a;
}

void overlay_worker_run(const OverlayWorkerInputs& in) {
  // The whole run is one launch stage; a throw leaves its record not ok.
  TolvaneV4::HostLaunchTimingScope timing(TolvaneV4::kHostLaunchStageOverlayWorker);
  std::string exe_dir = in.exe_path;
  const size_t cut = exe_dir.find_last_of('/');
  // "/opt/demo/tool" gives "/opt/demo", "/tool" gives "/", and a bare "tool" gives ".".
  exe_dir = cut == std::string::npos ? "." : cut == 0 ? "/" : exe_dir.substr(0, cut);
  const std::string cache = exe_dir + "/cache";
  const std::string fallback = exe_dir + "/overlay_captures.json";

  // The capture store and its history.
  std::string store = overlay_capture_store_resolve(in.project_dir, exe_dir, in.game_id);
  std::error_code ec;
  const fs::path store_dir = fs::path(store).parent_path();
  // create_directories also returns false for a folder that already exists, so the comma
  // expression tests ec instead.
  if (!store_dir.empty() && (fs::create_directories(store_dir, ec), ec)) {
    fprintf(stderr, "tolvane: cannot create overlay capture store %s: %s\n", store_dir.string().c_str(),
            ec.message().c_str());
    store = fallback;
  } else {
    store = fs::path(store).lexically_normal().string();
  }
  // The path may be refused here; the file beside the executable then gets one try before the
  // worker gives up.
  if (!overlay_capture_set_path(store.c_str())) {
    store = fallback;
    if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  printf("tolvane: additive overlay capture store = %s (+ .d history)\n", store.c_str());
  std::string persist;
  if (in.capture_history && !in.persist_dir.empty()) {
    const fs::path p = fs::path(in.project_dir.empty() ? "." : in.project_dir) / in.persist_dir;
    // A failure here costs only the history folder: persist stays empty and null is passed on
    // below.
    if (fs::create_directories(p, ec), ec)
      fprintf(stderr, "tolvane: cannot create overlay capture history %s: %s\n", p.string().c_str(),
              ec.message().c_str());
    else persist = p.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    in.game_id.c_str());

  // The shard cache and the native blocklist.
  overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
  if (!in.native_block.empty())
    printf("tolvane: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
           in.native_block.size() == 1 ? "y" : "ies");
  // Autocapture stays off until a compile command is in place near the end.
  overlay_autocapture_set_enabled(0);

  // The toolchain and the compile command.
  const OverlayToolchainPaths t = overlay_toolchain_paths(exe_dir);
  bool usable = false;
  // The override skips the hash check but not the interpreter test; without an interpreter the
  // bundled toolchain is not used.
  if (exists(t.interpreter))
    usable = env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
             autocompile_check_toolchain_hash(t.include.c_str(), overlay_loader_codegen_hash());
  // Needs both something to run (a given command or the bundled toolchain) and a compiler,
  // reported by the autocompile module or named by compiler.txt.
  const int gcc_available =
      (in.has_cmd || usable) && (autocompile_toolchain_available() || !t.gcc.empty()) ? 1 : 0;
  const int kind = overlay_backend_resolve(in.backend.c_str(), gcc_available);
  std::vector<std::string> cmd;
  // In either branch the caller's command wins over the built one. has_cmd is not consulted for
  // tcc, so without cmd_tcc or a usable toolchain cmd stays empty and the gaps go to the
  // interpreter.
  if (kind == kOverlayBackendTcc) {
    if (in.has_cmd_tcc) {
      cmd = in.cmd_tcc;
    } else if (usable) {
      cmd = overlay_worker_built_command("tcc", t, store, in.game_toml, cache, g_psx_cps_mode != 0);
      printf("tolvane: tcc tier using bundled toolchain (%s)\n", t.folder.c_str());
    } else {
      printf("tolvane: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
             t.folder.c_str());
    }
  } else if (in.has_cmd) {
    cmd = in.cmd;
  } else if (usable) {
    cmd = overlay_worker_built_command("gcc", t, store, in.game_toml, cache, g_psx_cps_mode != 0);
    printf("tolvane: gcc tier using bundled toolchain (%s) with %s\n", t.folder.c_str(),
           t.gcc.empty() ? "gcc from PATH" : t.gcc.c_str());
  }
  if (const char* v = getenv("PSX_OVERLAY_AUTOCOMPILE_CMD"); v && v[0]) {
    // A throw from split_command comes before the assignment, so a malformed value leaves the
    // command chosen above in force.
    try {
      cmd = TolvaneV4::split_command(v, "PSX_OVERLAY_AUTOCOMPILE_CMD");
      printf("tolvane: overlay autocompile command overridden by environment\n");
    } catch (const std::exception& e) {
      fprintf(stderr, "tolvane: %s; the environment's command is ignored\n", e.what());
    }
  }
  bool configure = !cmd.empty();
  // Tested after every command source so that it wins over them all. Capture itself stays on; only
  // the compile job and autocapture are left unconfigured.
  if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
    printf("tolvane: overlay autocompile disabled by environment\n");
    configure = false;
  }
  if (configure) {
    autocompile_set_cache_paths(cache.c_str(), store.c_str());
    const char* cwd = getenv("PSX_OVERLAY_AUTOCOMPILE_CWD");
    const std::string folder = cwd && cwd[0] ? std::string(cwd) : in.project_dir;
    autocompile_configure(cmd, folder.empty() ? nullptr : folder.c_str());
    overlay_autocapture_set_enabled(1);
    printf("tolvane: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(kind),
           cache.c_str(), store.c_str());
  }
  fflush(stdout);
  // Also reached without a command, because the provider is set up whether or not overlays can be
  // compiled here.
  code_provider_init(in.backend.empty() ? nullptr : in.backend.c_str(), gcc_available);
  timing.complete();
}
