// Native BIOS modules (see psx_bios_module.h).
#include "runtime/overlay/psx_bios_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_posix.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/overlay/psx_segment_miss.h"
#include "runtime/platform/platform_dl.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

// An image is recognized by CRC-32 and size together. module_id becomes part of the cache file
// name and the build's --stem argument, so changing one orphans the modules already cached under
// it; label is only handed back to callers.
const KnownBiosImage psx_known_bios_images[kKnownBiosImages] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288},
};

namespace {

constexpr size_t kMaxBiosFile = 8u << 20;
constexpr size_t kMaxModuleBytes = 256u << 20;
constexpr size_t kBuildCommandMax = 6143;

BiosModuleProgressFn s_progress_fn;
void* s_progress_ctx;
// Holds the latest note only, cut to 511 characters. psx_bios_module_last_message returns this
// very buffer, so the text behind a kept pointer changes with the next note.
char s_last_msg[512];
unsigned s_build_time_limit_ms = kBiosModuleBuildTimeLimitMs;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
  printf("psx_bios_module: %s\n", s_last_msg);
  fflush(stdout);
}

void progress(float fraction, const char* text) {
  if (s_progress_fn) s_progress_fn(s_progress_ctx, fraction, text);
}

void set_err(char* err, size_t size, const std::string& text) {
  if (err && size) snprintf(err, size, "%s", text.c_str());
}

// stat follows links, so a link to a regular file passes here. Modules get the stricter
// plat_dl_check_open before they are loaded.
bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const KnownBiosImage* known(uint32_t crc, uint32_t size) {
  for (const KnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc && k.size == size) return &k;
  return nullptr;
}

// The whole BIOS file (1 byte to 8 MB).
bool read_bios(const char* path, std::string* bytes) {
  int64_t size = 0;
  // The size is checked before reading so that an oversized file is never pulled into memory, and
  // again afterwards because the file may have changed in between.
  if (!path || !plat_file_stat(path, &size, nullptr) || size < 1 || size_t(size) > kMaxBiosFile) return false;
  return plat_file_read_all(path, bytes) && !bytes->empty() && bytes->size() <= kMaxBiosFile;
}

// Must stay a prefix of what psx_bios_module_cache_path formats: load_checked requires the module
// to lie under this root.
std::string cache_root(const std::string& exe_dir) { return exe_dir + "/cache/bios"; }

// What probe_toolchain found. use_gcc can be true while gcc is empty: then a compiler is available
// but compiler.txt named no usable one.
struct Toolchain {
  std::string folder, interpreter, script, tcc, gcc;
  bool has_tcc = false, use_gcc = false;
};

bool probe_toolchain(const std::string& exe_dir, Toolchain* t) {
  t->folder = exe_dir + "/overlay_toolchain";
  t->interpreter = t->folder + "/python/python";
  t->script = t->folder + "/bios_module_build.py";
  t->tcc = t->folder + "/tcc/tcc";
  // The interpreter, the build script and tolvane-bios are all required; a compiler alone is not
  // enough.
  if (!regular_file(t->interpreter) || !regular_file(t->script) || !regular_file(t->folder + "/tolvane-bios"))
    return false;
  t->has_tcc = regular_file(t->tcc);
  std::string line;
  // compiler.txt is optional. Its first line names a gcc by path; trailing blanks and line ends
  // are cut, and a path that is no regular file is ignored.
  if (FILE* f = fopen((t->folder + "/compiler.txt").c_str(), "rb")) {
    char buf[1100];
    if (fgets(buf, sizeof buf, f)) line = buf;
    fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!line.empty() && regular_file(line)) t->gcc = line;
  // gcc takes precedence; the tcc in the toolchain folder is used only when no gcc is known.
  t->use_gcc = !t->gcc.empty() || autocompile_toolchain_available();
  return t->use_gcc || t->has_tcc;
}

// Loads the module file at path, which must lie under root; want_crc and
// want_size name the image it must have been built from (0: any known one).
BiosBackendDesc* load_checked(const std::string& path, const std::string& root, uint32_t want_crc,
                              uint32_t want_size, std::string* why) {
  if (!regular_file(path)) {
    *why = "module file missing";
    return nullptr;
  }
  PlatCheckedLibrary file;
  std::string err;
  if (!plat_dl_check_open(path, root, kMaxModuleBytes, &file, &err)) {
    *why = err;
    return nullptr;
  }
  // Every check of the file comes before any of its code runs.
  OverlayShardImage img;
  // For failures before the library is opened: releases the checked file and reports why. Once it
  // is open, unload below takes this role.
  auto refuse = [&](const std::string& text) -> BiosBackendDesc* {
    plat_dl_check_close(&file);
    *why = text;
    return nullptr;
  };
  if (!psx_overlay_posix_inspect(file.bytes.data(), file.bytes.size(), &img, &err, kBiosModuleIdentityNoteType))
    return refuse(err);
  if (img.other_note.size() < sizeof(BiosModuleIdentity)) return refuse("not a BIOS module (no identity note)");
  BiosModuleIdentity id;
  // Copied out rather than cast, since the note's bytes in the file buffer need not be aligned for
  // the struct.
  memcpy(&id, img.other_note.data(), sizeof id);
  char text[160];
  if (id.abi_tag != kBiosModuleAbiTag) {
    snprintf(text, sizeof text, "ABI tag %08x != host %08x", id.abi_tag, kBiosModuleAbiTag);
    return refuse(text);
  }
  // The name may fill the whole array without a terminating zero, so its length is bounded by the
  // array.
  const std::string arch(id.arch, strnlen(id.arch, sizeof id.arch));
  if (arch != kOverlayArchTag) return refuse("built for " + arch + ", not " + kOverlayArchTag);
  if (id.codegen_hash != kBiosModuleCodegenHash) {
    snprintf(text, sizeof text, "codegen hash %08x != host %08x", id.codegen_hash, kBiosModuleCodegenHash);
    return refuse(text);
  }
  // With want_crc 0, as psx_bios_module_load passes it, any image of the known table will do;
  // otherwise CRC and size must both equal those of the user's BIOS file.
  const bool image_ok = want_crc ? id.image_crc32 == want_crc && id.image_size == want_size
                                 : known(id.image_crc32, id.image_size) != nullptr;
  if (!image_ok) {
    snprintf(text, sizeof text, "built for the image of CRC %08X (%u bytes), not this one", id.image_crc32,
             id.image_size);
    return refuse(text);
  }
  // From here on code of the module can run, since opening a shared library runs its constructors.
  // Checks that need only the file's bytes belong above this line.
  PlatLibrary* lib = plat_dl_open_checked(&file, &err);
  if (!lib) {
    *why = "cannot load the library: " + err;
    return nullptr;
  }
  auto unload = [&](const char* reason) -> BiosBackendDesc* {
    plat_dl_close(lib);
    *why = reason;
    return nullptr;
  };
  auto abi = (uint32_t (*)())plat_dl_symbol(lib, "psx_bios_module_abi");
  auto hash = (uint32_t (*)())plat_dl_symbol(lib, "psx_bios_module_codegen_hash");
  auto init = (int (*)(const ShardCallbacks*, const BiosModuleHostCallbacks*))plat_dl_symbol(lib, "psx_bios_module_init");
  auto backend_fn = (BiosBackendDesc * (*)()) plat_dl_symbol(lib, "psx_bios_module_backend");
  // All four exports are looked up before the first is called, so a library lacking one is closed
  // without any of them having run.
  if (!abi || !hash || !init || !backend_fn) return unload("not a BIOS module (exports missing)");
  // So far only the identity note has vouched for the tag and the hash; now the loaded code has to
  // report the same values itself.
  if (abi() != kBiosModuleAbiTag) {
    snprintf(text, sizeof text, "ABI tag %08x != host %08x", abi(), kBiosModuleAbiTag);
    return unload(text);
  }
  if (hash() != kBiosModuleCodegenHash) {
    snprintf(text, sizeof text, "codegen hash %08x != host %08x", hash(), kBiosModuleCodegenHash);
    return unload(text);
  }
  BiosModuleHostCallbacks host;
  psx_bios_module_fill_callbacks(&host);
  // The module gets both callback tables before it is asked for its backend. host is a local
  // variable, so its address means nothing to the module once this function returns.
  if (!init(overlay_loader_callbacks(), &host)) return unload("module init refused the callback tables");
  BiosBackendDesc* b = backend_fn();
  // psx_dispatch and psx_dispatch_call answer 0 for a missing entry, so an incomplete backend
  // would do nothing without a message; it is refused here instead.
  if (!b || !b->image || !b->dispatch || !b->dispatch_call) return unload("module descriptor incomplete");
  // Registry searches go by the descriptor's CRC and size. Without this comparison a module could
  // pass as one image by its note and then be found under another.
  if (b->image->crc32 != id.image_crc32 || b->image->size != id.image_size)
    return unload("module descriptor names another image than its identity note");
  // Null and image-less backends were ruled out above, which leaves a full registry as the only
  // reason for 0. On success the library stays open for good: the registry now points into it.
  if (!psx_bios_register(b)) return unload("backend registry full");
  note("loaded %s (%s, CRC %08X)", path.c_str(), b->image->image_id ? b->image->image_id : "?", b->image->crc32);
  return b;
}

// One line of the build's output to the progress callback.
void progress_line(std::string line) {
  size_t lead = 0;
  while (lead < line.size() && line[lead] == ' ') lead++;
  line.erase(0, lead);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // Blank lines and lines containing this text never reach the callback, though run_build has
  // already echoed them to stdout.
  if (line.empty() || line.find("opcode 0x2F") != std::string::npos) return;
  if (line.size() > 199) line.resize(199);
  // Build output is matched by the start of the line. "compile: x" reports 0.3 with the fixed
  // text, "dump: x" reports 0.05 with the line itself, and an unmatched line passes -1, which
  // leaves the fraction alone. The prefixes have to agree with what the build script prints.
  struct Step {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
  } static const kSteps[] = {
      {"dump:", 0.05f, nullptr},
      {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {"compile:", 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {"self-check:", 0.9f, "Checking the built backend\xE2\x80\xA6"},
      {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
  };
  for (const Step& s : kSteps)
    if (!line.compare(0, strlen(s.prefix), s.prefix)) return progress(s.fraction, s.text ? s.text : line.c_str());
  progress(-1.0f, line.c_str());
}

// Runs the build; its exit code, or -1 when it could not start or ran out of time (*why set).
int run_build(const std::vector<std::string>& argv, std::string* why) {
  PlatChildSpec spec;
  spec.argv = argv;
  spec.keep_stdin = true;
  spec.timeout_ms = s_build_time_limit_ms;
  PlatChild* c = plat_child_start(spec, why);
  if (!c) {
    *why = "cannot start bios_module_build.py: " + *why;
    return -1;
  }
  std::string line;
  char buf[511];
  long n;
  // A read ends anywhere, so line carries an unfinished piece over to the next one. For "emit:
  // a\ncomp" followed by "ile: b\n" the callback sees two whole lines.
  while ((n = plat_child_read(c, buf, sizeof buf)) > 0) {
    fwrite(buf, 1, size_t(n), stdout);
    for (long i = 0; i < n; i++) {
      if (buf[i] == '\n') {
        progress_line(line);
        line.clear();
        continue;
      }
      line += buf[i];
      // Output without a newline is passed on in pieces of 1023 bytes, which keeps line from
      // growing without limit.
      if (line.size() >= 1023) {
        progress_line(line);
        line.clear();
      }
    }
  }
  fflush(stdout);
  // The last line may lack its newline.
  if (!line.empty()) progress_line(line);
  const int code = plat_child_wait(c);
  // Asked before plat_child_free, which ends the use of c. The text set here takes the place of
  // the plain exit code in the caller's error.
  if (plat_child_timed_out(c))
    *why = "bios_module_build.py ran past its time limit of " + std::to_string(s_build_time_limit_ms / 1000) +
           " s and was ended";
  plat_child_free(c);
  return code;
}

}  // namespace

int psx_bios_module_supported(const char* exe_dir) {
  Toolchain t;
  // The bundled backend is required because psx_bios_module_acquire refuses to work without one.
  return psx_bios_bundled() && exe_dir && exe_dir[0] && probe_toolchain(exe_dir, &t) ? 1 : 0;
}

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
  const KnownBiosImage* k = size == 524288 ? known(crc32, size) : nullptr;
  return k ? k->label : nullptr;
}

int psx_bios_module_cache_path(const char* exe_dir, const char* module_id, uint32_t crc32, char* buf, size_t size) {
  if (!exe_dir || !module_id || !buf || !size) return 0;
  // ABI tag, codegen hash and CRC are part of the path, so a host with another tag or hash looks
  // for another file instead of finding a stale one. With exe_dir /opt/g, SCPH1001 gives
  // /opt/g/cache/bios/linux-x64/bm2_e060fa62_f0/SCPH1001_37157331.so.
  const int n = snprintf(buf, size, "%s/cache/bios/%s/bm%u_%08x_f%d/%s_%08X.so", exe_dir, kOverlayArchTag,
                         kBiosModuleAbiTag, kBiosModuleCodegenHash, 0, module_id, crc32);
  // snprintf returns the length it wanted to write, so n >= size means a truncated path. The 1399
  // limit holds even when the caller's buffer is larger.
  return n > 0 && size_t(n) < size && n < 1399 ? 1 : 0;
}

int psx_bios_module_is_cached(const char* bios_file, const char* exe_dir) {
  std::string bytes;
  if (!read_bios(bios_file, &bytes)) return 0;
  const KnownBiosImage* k = known(crc32_compute(bytes.data(), bytes.size()), uint32_t(bytes.size()));
  char path[1400];
  // Says only that a file exists at the path. Its contents are checked on loading, so
  // psx_bios_module_acquire may still reject it.
  return k && psx_bios_module_cache_path(exe_dir, k->module_id, k->crc32, path, sizeof path) && regular_file(path);
}

BiosBackendDesc* psx_bios_module_load(const char* path, char* err, size_t err_size) {
  std::string why;
  const std::string p = path ? path : "";
  const size_t cut = p.find_last_of('/');
  // The root is the file's own folder: "/a/m.so" gives "/a", "/m.so" gives "/" and a bare "m.so"
  // gives ".".
  BiosBackendDesc* b = load_checked(p, cut == std::string::npos ? "." : cut ? p.substr(0, cut) : "/", 0, 0, &why);
  if (!b) set_err(err, err_size, why);
  return b;
}

BiosBackendDesc* psx_bios_module_acquire(const char* bios_file, const char* exe_dir, int build, char* err,
                                         size_t err_size) {
  auto fail = [&](const std::string& why) -> BiosBackendDesc* {
    set_err(err, err_size, why);
    return nullptr;
  };
  if (!psx_bios_bundled()) return fail("no bundled backend (setup host)");
  std::string bytes;
  if (!read_bios(bios_file, &bytes)) return fail("cannot read the BIOS file");
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size()), size = uint32_t(bytes.size());
  const KnownBiosImage* k = known(crc, size);
  if (!k) return fail("no shipped profile matches this image (size/CRC)");
  // A backend registered earlier is returned as it is, so repeated calls neither load the module
  // again nor take another of the eight slots.
  for (uint32_t i = 0; BiosBackendDesc* b = psx_bios_registry_at(i); ++i)
    if (b->image && b->image->crc32 == crc && b->image->size == 524288) return b;
  char path[1400];
  if (!exe_dir || !exe_dir[0] || !psx_bios_module_cache_path(exe_dir, k->module_id, crc, path, sizeof path))
    return fail("cache path too long");
  const std::string root = cache_root(exe_dir);
  std::string why;
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is gone is noticed too and cleared
  // from the path before a build.
  if (lstat(path, &st) == 0) {
    if (BiosBackendDesc* b = load_checked(path, root, crc, size, &why)) return b;
    note("cached module %s rejected: %s (rebuilding)", path, why.c_str());
    unlink(path);  // the entry itself: a link is removed, never followed
  }
  if (!build) return fail("not built yet");
  Toolchain t;
  if (!probe_toolchain(exe_dir, &t)) return fail("no overlay toolchain beside the executable (or no compiler)");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so its result is dropped
  // and ec alone decides.
  if (folder.size() > 1199 || (std::filesystem::create_directories(folder, ec), ec))
    return fail("cannot create the module cache folder " + folder);
  // Each path is an argument of its own, so blanks in it need no quoting. The flavor "0"
  // corresponds to the f0 in the cache path.
  std::vector<std::string> argv{t.interpreter, t.script, "--dump",   bios_file,      "--toolchain", t.folder,
                                "--stem",      k->module_id, "--out", path,           "--flavor",    "0",
                                "--arch-abi",  kOverlayArchTag, "--compiler", t.use_gcc ? "gcc" : "tcc"};
  if (!t.use_gcc) argv.insert(argv.end(), {"--tcc", t.tcc});
  else if (!t.gcc.empty()) argv.insert(argv.end(), {"--gcc", t.gcc});
  // This joined text is for the log and the length limit; the child process is started from argv.
  std::string shown;
  for (const std::string& a : argv) shown += (shown.empty() ? "" : " ") + a;
  if (shown.size() > kBuildCommandMax) return fail("build command too long");
  note("building %s backend from %s with %s (one-time; this can take a while)", k->module_id, bios_file,
       t.use_gcc ? "gcc" : "tcc");
  progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
  printf("psx_bios_module: %s\n", shown.c_str());
  fflush(stdout);
  // why may still hold the reason a cached module was rejected. Cleared, a non-empty why after the
  // build can only come from run_build.
  why.clear();
  const int code = run_build(argv, &why);
  if (code != 0) {
    if (!why.empty()) return fail(why);
    return fail("bios_module_build.py exited " + std::to_string(code) + " (see log above)");
  }
  // Exit code 0 is not taken as proof: the file must exist and then pass the same checks as a
  // cached module.
  if (!regular_file(path)) return fail("builder reported success but wrote no module");
  BiosBackendDesc* b = load_checked(path, root, crc, size, &why);
  if (!b) return fail("freshly built module rejected: " + why);
  return b;
}

// The callback runs synchronously on the thread that is inside psx_bios_module_acquire; ctx is
// passed back unchanged, and a null fn turns reporting off.
void psx_bios_module_set_progress(BiosModuleProgressFn fn, void* ctx) {
  s_progress_fn = fn;
  s_progress_ctx = ctx;
}

const char* psx_bios_module_last_message() { return s_last_msg; }

void psx_bios_module_fill_callbacks(BiosModuleHostCallbacks* t) {
  if (!t) return;
  memset(t, 0, sizeof *t);
  t->size = sizeof *t;
  // The slot numbers are a contract with modules already built: reordering entries would make a
  // module call or read the wrong thing. Slots not assigned below stay null from the memset.
  void** s = t->slot;
  s[0] = (void*)&psx_arith_overflow;
  s[1] = (void*)&psx_break;
  s[2] = (void*)&psx_unaligned_access;
  s[3] = (void*)&psx_rfe_escape_check;
  s[4] = (void*)&dirty_ram_dispatch;
  s[5] = (void*)&dirty_ram_is_dirty;
  s[6] = (void*)&dirty_ram_text_native_ok;
  s[7] = (void*)&psx_kernel_bless_dispatchable;
  s[8] = (void*)&psx_game_address_in_text;
  s[9] = (void*)&fntrace_is_game_started;
  s[10] = (void*)&psx_trace_fn_entry;
  s[11] = (void*)&debug_server_trace_dispatch;
  s[12] = (void*)&psx_trace_probe;
  s[13] = (void*)&psx_segment_miss_record_kind;
  s[14] = (void*)&g_psx_bios_hle_hook;
  s[15] = (void*)&g_psx_dispatch_depth;
  s[16] = (void*)&g_dispatch_static_hits;
  s[17] = (void*)&g_debug_current_func_addr;
  s[18] = (void*)&g_psx_bail_flattened;
  s[19] = (void*)&g_psx_ram_mask;
  s[20] = (void*)&s_frame_count;
  s[21] = (void*)&g_psx_mod_guest_functions;
  s[22] = (void*)&psx_mod_dispatch_guest_function;
}

// Takes effect for builds started afterwards, since run_build copies the limit into the child's
// settings when it starts.
void psx_bios_module_test_set_build_time_limit_ms(unsigned ms) { s_build_time_limit_ms = ms; }
