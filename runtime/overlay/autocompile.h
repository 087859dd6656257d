// The overlay compile job: turns overlay captures into native overlay
// shards without stopping the game.
//
// On request it starts the configured compile command as a child (from its
// argument list, never through a shell; its own process group, below normal
// priority, a time limit) and reads everything it prints through one pipe.
// Two kinds of line matter:
//   PSX_SHARD_PUBLISHED <path>      a finished shard that may be loaded now
//   PSX_SHARD_RESULT ok=N failed=N skipped=N [name=N ...]   the final counts
// A prepare thread loads and checks each announced shard while the child
// runs; the emulation thread commits at most one prepared shard per VBlank
// (autocompile_poll_main). Once the child ended and every announcement was
// taken in, the shard cache is rescanned. A run is good only when its result
// line says nothing failed, every announced shard was taken and the child
// exited 0; failed runs delay the next start (1 s doubling to 300 s), and
// after three in a row a report is given once per process.
//
// The child's environment is this process's, without VELMOR_NETPLAY_LAUNCH,
// plus PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES (when set),
// PSX_OVERLAY_LIVE_AUTOCOMPILE=1, PSX_OVERLAY_FLAVOR=0 and
// PSX_OVERLAY_ARCH_ABI=linux-x64; with a cache folder TEMP, TMP and TMPDIR
// name its "tmp" folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest compile command, counted as its arguments joined by single spaces.
constexpr size_t kAutocompileCmdMax = 8191;
// Time limit of one compile child.
constexpr unsigned kAutocompileTimeLimitMs = 30u * 60u * 1000u;

// Start-up: the command (empty: not configured) and the child's working
// folder (null or "": this process's). A command over the limit is refused
// with a message and autocompile stays off. Checks that the command's
// program resolves and that its --recompiler and --runtime-include paths
// exist; a failed check sets the degraded reason and prints a warning.
void autocompile_configure(const std::vector<std::string>& argv, const char* cwd);
// The shard cache folder and the capture file handed to the child (null: none).
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
// 0 when include_dir/overlay_codegen_hash.h names another codegen hash than
// expected (degraded), else 1.
int autocompile_check_toolchain_hash(const char* include_dir, uint32_t expected);
// Whether gcc, cc or clang is on PATH (the first answer is kept).
int autocompile_toolchain_available();
int autocompile_configured();
// Nonzero while a run is running or being taken in.
int autocompile_busy();
// Starts a child; nonzero when one was started.
int autocompile_request();
// Emulation thread, once per VBlank.
void autocompile_poll_main();
// Ends the child and the threads and drops everything queued.
void autocompile_shutdown();
// The first degraded reason, null when there is none.
const char* autocompile_degraded_reason();
// The status object; the length written (snprintf-like).
int autocompile_status_json(char* buf, size_t size);

// For tests: the clock of the retry delays (null: the host's), the time
// limit of a child, and the PATH answer forgotten.
void autocompile_test_set_clock(uint64_t (*now_ms)());
void autocompile_test_set_time_limit_ms(unsigned ms);
void autocompile_test_forget_toolchain_answer();
