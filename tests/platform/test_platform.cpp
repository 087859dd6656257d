#include "runtime/platform/platform_crash.h"
#include "runtime/platform/platform_dl.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"

#include <gtest/gtest.h>

#include "tests/process_gone.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlatformTime, MonotonicClockAdvancesAcrossSleepAndWait) {
  uint64_t a = plat_time_ns();
  plat_sleep_us(2000);
  uint64_t b = plat_time_ns();
  EXPECT_GE(b - a, 2000000u);
  uint64_t deadline = plat_time_ns() + 3000000;
  plat_wait_until_ns(deadline, 1000000);
  EXPECT_GE(plat_time_ns(), deadline);
}

static void bump(void* p) { ((std::atomic<int>*)p)->fetch_add(1); }

TEST(PlatformThread, StartedThreadRunsBeforeJoinReturns) {
  std::atomic<int> n{0};
  PlatThread* t = plat_thread_start(bump, &n, "a-very-long-thread-name");
  ASSERT_NE(t, nullptr);
  plat_thread_join(t);
  EXPECT_EQ(n.load(), 1);
}

TEST(PlatformFile, ReplaceKeepsOldFileWhenTargetFolderIsMissingAndLeavesNoTemporary) {
  fs::path dir = fs::temp_directory_path() / ("kestrova_plat_" + std::to_string(plat_time_ns()));
  fs::create_directories(dir);
  std::string target = (dir / "settings.toml").string();
  ASSERT_TRUE(plat_file_replace_text(target, "a = 1\n"));
  ASSERT_TRUE(plat_file_replace_text(target, "b = 2\n"));
  std::string got;
  ASSERT_TRUE(plat_file_read_all(target, &got));
  EXPECT_EQ(got, "b = 2\n");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) { (void)e; ++entries; }
  EXPECT_EQ(entries, 1);  // no temporary left behind

  std::string err;
  EXPECT_FALSE(plat_file_replace_text((dir / "missing" / "x").string(), "x", &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos);
  EXPECT_FALSE(plat_file_read_all((dir / "nope").string(), &got, &err));
  fs::remove_all(dir);
}

// The folder-handle replace: a link or a folder at the name is left alone
// when asked, an existing file is never replaced under no-clobber, and no
// temporary file is left behind either way.
TEST(PlatformFile, ReplaceAtKeepsLinksAndExistingFilesWhenAsked) {
  fs::path dir = fs::temp_directory_path() / ("kestrova_plat_at_" + std::to_string(plat_time_ns()));
  fs::create_directories(dir);
  std::string got;
  {
    FILE* f = std::fopen((dir / "target").string().c_str(), "wb");
    std::fputs("old", f);
    std::fclose(f);
  }
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  int d = plat_dir_open(dir.string().c_str());
  ASSERT_GE(d, 0);
  EXPECT_EQ(plat_file_replace_at(d, "link", "new", 3, kPlatReplaceKeepSpecial), kPlatReplaceErrRefused);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(plat_file_replace_at(d, "folder", "new", 3, kPlatReplaceKeepSpecial), kPlatReplaceErrRefused);
  EXPECT_EQ(plat_file_replace_at(d, "target", "new", 3, kPlatReplaceNoClobber), kPlatReplaceErrRefused);
  ASSERT_TRUE(plat_file_read_all((dir / "target").string(), &got));
  EXPECT_EQ(got, "old");
  EXPECT_EQ(plat_file_replace_at(d, "fresh", "abc", 3, kPlatReplaceNoClobber), kPlatReplaceOk);
  EXPECT_EQ(plat_file_replace_at(d, "target", "new", 3, kPlatReplaceKeepSpecial | kPlatReplaceSync), kPlatReplaceOk);
  ASSERT_TRUE(plat_file_read_all((dir / "target").string(), &got));
  EXPECT_EQ(got, "new");
  EXPECT_EQ(plat_file_replace_at(d, "a/b", "x", 1, 0), kPlatReplaceErrCreate);
  plat_dir_close(d);
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) { (void)e; ++entries; }
  EXPECT_EQ(entries, 4);  // target, link, folder, fresh and nothing else
  fs::remove_all(dir);
}

// The environment's locale decides the set, not the process's own "C"
// locale (which the program never leaves), and a short buffer cuts the name.
TEST(PlatformFile, NameCharsetFollowsTheEnvironmentLocale) {
  const char* saved = getenv("LC_ALL");
  const std::string kept = saved ? saved : "";
  char set[32];
  setenv("LC_ALL", "C.UTF-8", 1);
  plat_file_name_charset(set, sizeof set);
  EXPECT_STREQ(set, "UTF-8");
  setenv("LC_ALL", "C", 1);
  plat_file_name_charset(set, sizeof set);
  EXPECT_STREQ(set, "ANSI_X3.4-1968");
  char shortbuf[5];
  plat_file_name_charset(shortbuf, sizeof shortbuf);
  EXPECT_STREQ(shortbuf, "ANSI");
  if (saved)
    setenv("LC_ALL", kept.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(PlatformDl, MissingLibraryReportsTheLoaderMessage) {
  std::string err;
  EXPECT_EQ(plat_dl_open("/nonexistent/libnothing.so", &err), nullptr);
  EXPECT_FALSE(err.empty());
  PlatLibrary* self = plat_dl_open("libc.so.6", &err);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(plat_dl_symbol(self, "strlen"), nullptr);
  EXPECT_EQ(plat_dl_symbol(self, "no_such_symbol_here"), nullptr);
  plat_dl_close(self);
}

#include "runtime/platform/platform_fiber.h"

#include <csetjmp>

namespace {
struct FiberTrip {
  PlatFiber* main = nullptr;
  PlatFiber* other = nullptr;
  std::string log;
};
void fiber_body(void* p) {
  FiberTrip* t = (FiberTrip*)p;
  t->log += "b1 ";
  plat_fiber_switch(t->main);
  // A long jump that stays on this fiber's own stack.
  jmp_buf jb;
  volatile int pass = 0;
  if (setjmp(jb) == 0) {
    pass = 1;
    longjmp(jb, 1);
  }
  t->log += pass ? "b2 " : "?? ";
  plat_fiber_switch(t->main);
  for (;;) plat_fiber_switch(t->main);
}
}  // namespace

TEST(PlatformFiber, TwoFibersRoundTripKeepEachOthersStacks) {
  FiberTrip t;
  t.main = plat_fiber_convert_thread();
  ASSERT_NE(t.main, nullptr);
  EXPECT_EQ(plat_fiber_convert_thread(), t.main);
  t.other = plat_fiber_create(100 * 1024, fiber_body, &t);
  ASSERT_NE(t.other, nullptr);
  EXPECT_GE(plat_fiber_stack_bytes(t.other), 100u * 1024);
  int local = 41;
  plat_fiber_switch(t.other);
  t.log += "m1 ";
  local++;
  plat_fiber_switch(t.other);
  t.log += "m2";
  EXPECT_EQ(local, 42);
  EXPECT_EQ(t.log, "b1 m1 b2 m2");
  EXPECT_EQ(plat_fiber_current(), t.main);
  plat_fiber_switch(t.main);  // switch to self is a no-op
  plat_fiber_destroy(t.other);
}

#include "runtime/platform/platform_process.h"

#include <csignal>
#include <thread>

// The first stop signal is only recorded; the same signal again at once (a
// group kill after the direct one) is the same request; a later one ends
// the process as if no handler were installed.
TEST(PlatformProcessDeathTest, StopSignalIsRecordedThenASecondOneEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat_stop_signals_install();
            if (plat_stop_requested() != kPlatStopNone) std::_Exit(3);
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            if (plat_stop_requested() != kPlatStopTerminate) std::_Exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::raise(SIGINT);
            std::_Exit(5);
        },
        testing::KilledBySignal(SIGINT), "");
}

#include "runtime/platform/platform_memory.h"

#include <sys/mman.h>
#include <unistd.h>

// A committed range is resident at once and keeps what it held, including
// an unaligned start and end that cut a page.
TEST(PlatformMemory, CommitMakesEveryPageResidentAndKeepsTheContents) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE)), pages = 64;
  void* m = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  unsigned char* b = static_cast<unsigned char*>(m);
  b[5 * page + 7] = 0xA5;
  b[40 * page] = 0x5A;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(m, pages * page, resident.data()), 0);
  int before = 0;
  for (unsigned char r : resident) before += r & 1;
  EXPECT_LE(before, 2);

  plat_memory_commit(b + 3, pages * page - 10);
  ASSERT_EQ(mincore(m, pages * page, resident.data()), 0);
  for (size_t i = 0; i < pages; i++) EXPECT_EQ(resident[i] & 1, 1) << "page " << i;
  EXPECT_EQ(b[5 * page + 7], 0xA5);
  EXPECT_EQ(b[40 * page], 0x5A);
  EXPECT_EQ(b[3], 0);
  plat_memory_commit(nullptr, 100);  // nothing to do
  munmap(m, pages * page);
}

// Another thread's stack is unwound by the signal its handler takes, and the
// frames name this program; the calling thread's own capture is refused.
static std::atomic<int> s_capture_spin{1};
static void __attribute__((noinline)) spin_until_released() {
  while (s_capture_spin.load()) plat_sleep_us(200);
}
static void spin_thread(void* tid) {
  static_cast<std::atomic<uint64_t>*>(tid)->store(plat_thread_kernel_id());
  spin_until_released();
}

TEST(PlatformCrash, StackCaptureOfAnotherThreadNamesThisProgram) {
  plat_stack_capture_install();
  std::atomic<uint64_t> tid{0};
  PlatThread* t = plat_thread_start(spin_thread, &tid, "capture-target");
  ASSERT_NE(t, nullptr);
  while (!tid.load()) plat_sleep_us(100);
  uint64_t pcs[128];
  int n = plat_stack_capture(tid.load(), pcs, 128, 500);
  s_capture_spin.store(0);
  plat_thread_join(t);
  ASSERT_GT(n, 2);
  bool in_program = false;
  for (int i = 0; i < n; ++i) {
    const char *sym, *mod;
    uint64_t disp, rva;
    plat_symbolise(pcs[i], &sym, &disp, &mod, &rva);
    in_program |= std::string(mod).find("test_platform") != std::string::npos;
  }
  EXPECT_TRUE(in_program);
  EXPECT_EQ(plat_stack_capture(plat_thread_kernel_id(), pcs, 128, 10), -1);
}

TEST(PlatformCrash, MemoryMapAndTextBoundsDescribeThisProgram) {
  static PlatMapping maps[1024];
  static char pool[65536];
  int n = plat_memory_map_read(maps, 1024, pool, sizeof pool);
  ASSERT_GT(n, 0);
  const uint64_t here = uint64_t(uintptr_t(&plat_memory_map_read));
  bool found = false;
  for (int i = 0; i < n; ++i)
    if (here >= maps[i].start && here < maps[i].end) found = maps[i].executable && maps[i].path[0] == '/';
  EXPECT_TRUE(found);
  uint64_t base = 0, lo = 0, hi = 0;
  ASSERT_TRUE(plat_self_text_bounds(&base, &lo, &hi));
  EXPECT_GE(here, base + lo);
  EXPECT_LT(here, base + hi);
  PlatUtcTime t;
  plat_utc_now(&t);
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

// A started child: its argument list reaches it untouched by any shell, it
// runs in its own folder with the environment it was given, below normal
// priority, in a group of its own; one that cannot start says why.
namespace {
std::string read_all(PlatChild* c) {
  std::string out;
  char buf[64];
  long n;
  while ((n = plat_child_read(c, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}
}  // namespace

TEST(PlatformChild, ArgumentsFolderEnvironmentPriorityAndStartFailures) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_child_" + std::to_string(getpid()));
  fs::create_directories(dir / "bin");
  std::vector<std::string> env{"ONLY=this", "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"};
  PlatChildSpec spec;
  spec.argv = {"sh", "-c",
               "printf '%s|' \"$1\" \"$(pwd)\" \"$ONLY\" \"${HOME:-nohome}\" \"$(cut -d' ' -f19 /proc/$$/stat)\" "
               "\"$(($(cut -d' ' -f5 /proc/$$/stat) == $$))\"; read x || echo eof",
               "x", "a b; rm -rf / $(id) `id` \"q\""};
  spec.cwd = dir.string();
  spec.env = &env;
  std::string err;
  PlatChild* c = plat_child_start(spec, &err);
  ASSERT_NE(c, nullptr) << err;
  std::string out = read_all(c);
  EXPECT_EQ(plat_child_wait(c), 0);
  EXPECT_FALSE(plat_child_timed_out(c));
  plat_child_free(c);
  EXPECT_EQ(out, "a b; rm -rf / $(id) `id` \"q\"|" + fs::canonical(dir).string() + "|this|nohome|10|1|eof\n");

  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
    std::string why;
  } cases[] = {
      {{"no-such-program-here"}, "", "no-such-program-here is not found on PATH"},
      {{(dir / "missing").string()}, "", (dir / "missing").string() + ": No such file or directory"},
      {{"/bin/sh"}, (dir / "nowhere").string(), "cannot enter the working folder " + (dir / "nowhere").string()},
      {{}, "", "no program given"},
  };
  for (const Case& k : cases) {
    spec.argv = k.argv;
    spec.cwd = k.cwd;
    err.clear();
    EXPECT_EQ(plat_child_start(spec, &err), nullptr);
    EXPECT_NE(err.find(k.why), std::string::npos) << err;
  }
  // A program of this folder's PATH entry.
  std::ofstream(dir / "bin" / "tool") << "#!/bin/sh\necho tool ran\nexit 4\n";
  fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
  EXPECT_EQ(plat_path_search("tool", env[1].c_str() + 5), (dir / "bin" / "tool").string());
  EXPECT_EQ(plat_path_search("tool", "/usr/bin"), "");
  spec.argv = {"tool"};
  spec.cwd.clear();
  c = plat_child_start(spec, &err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(read_all(c), "tool ran\n");
  EXPECT_EQ(plat_child_wait(c), 4);
  plat_child_free(c);
  fs::remove_all(dir);
}

// Past its time limit the child's whole group is ended; a kill from another
// thread ends a child that is being read.
TEST(PlatformChild, TheTimeLimitAndAKillEndTheWholeGroup) {
  PlatChildSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 600 & echo $!; wait"};
  spec.timeout_ms = 200;
  std::string err;
  PlatChild* c = plat_child_start(spec, &err);
  ASSERT_NE(c, nullptr) << err;
  const std::string out = read_all(c);
  EXPECT_EQ(plat_child_wait(c), -1);
  EXPECT_TRUE(plat_child_timed_out(c));
  plat_child_free(c);
  const pid_t helper = pid_t(std::stol(out));
  EXPECT_TRUE(test_process_gone(helper));

  spec.argv = {"/bin/sh", "-c", "sleep 600"};
  spec.timeout_ms = 0;
  c = plat_child_start(spec, &err);
  ASSERT_NE(c, nullptr) << err;
  std::thread killer([&] {
    plat_sleep_us(50000);
    plat_child_kill(c);
  });
  EXPECT_EQ(read_all(c), "");
  EXPECT_EQ(plat_child_wait(c), -1);
  killer.join();
  plat_child_kill(c);  // waited for: nothing is sent
  plat_child_free(c);
}

// A child's environment with a few values of its own leaves the program's
// environment as it is; a private temporary folder is new, the user's
// alone, and never the same name twice.
TEST(PlatformChild, EnvironmentOverridesAndPrivateTemporaryFolders) {
  ::setenv("KESTROVA_TEST_ENV_A", "old", 1);
  ::unsetenv("KESTROVA_TEST_ENV_B");
  const std::vector<std::string> env =
      plat_environ_with({"KESTROVA_TEST_ENV_A=new", "KESTROVA_TEST_ENV_B=b=c", "=bad", "no_equals"});
  int a = 0, b = 0;
  for (const std::string& e : env) {
    if (e.rfind("KESTROVA_TEST_ENV_A=", 0) == 0) a += e == "KESTROVA_TEST_ENV_A=new" ? 1 : 100;
    if (e.rfind("KESTROVA_TEST_ENV_B=", 0) == 0) b += e == "KESTROVA_TEST_ENV_B=b=c" ? 1 : 100;
    EXPECT_NE(e, "=bad");
    EXPECT_NE(e, "no_equals");
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_STREQ(std::getenv("KESTROVA_TEST_ENV_A"), "old");
  EXPECT_EQ(std::getenv("KESTROVA_TEST_ENV_B"), nullptr);
  ::unsetenv("KESTROVA_TEST_ENV_A");

  const std::string one = plat_temp_dir_private("kestrova-test-"), two = plat_temp_dir_private("kestrova-test-");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  EXPECT_NE(one, two);
  struct stat st;
  ASSERT_EQ(::stat(one.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove(one);
  std::filesystem::remove(two);
  std::string err;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", "/no/such/folder", 1);
  EXPECT_EQ(plat_temp_dir_private("x-", &err), "");
  EXPECT_NE(err.find("/no/such/folder/x-XXXXXX"), std::string::npos) << err;
  if (tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// A detached start outlives nobody's wait: its output lands in the log, it
// runs in a session of its own, and a program that cannot start says why.
// The start time names one process; an exec replaces this one.
TEST(PlatformChild, DetachedStartsStartTimesAndExecInPlace) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrova_detached_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "log").string();
  std::string err;
  const long pid = plat_spawn_detached({"/bin/sh", "-c", "echo \"$PWD $(ps -o sid= -p $$)\"; echo err >&2"},
                                       dir.string(), nullptr, log, &err);
  ASSERT_GT(pid, 0) << err;
  std::string text;
  for (int i = 0; i < 200 && text.find("err\n") == std::string::npos; ++i) {
    plat_sleep_us(10000);
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text.rfind(dir.string() + " ", 0), 0u) << text;
  const long sid = std::atol(text.substr(text.find(' ') + 1).c_str());
  EXPECT_GT(sid, 0) << text;
  EXPECT_NE(sid, long(::getsid(0))) << "still in this process's session";
  EXPECT_NE(text.find("err\n"), std::string::npos);
  EXPECT_EQ(plat_spawn_detached({(dir / "missing").string()}, "", nullptr, "", &err), -1);
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
  EXPECT_EQ(plat_spawn_detached({"/bin/true"}, (dir / "no-folder").string(), nullptr, "", &err), -1);
  EXPECT_NE(err.find("cannot enter the working folder"), std::string::npos) << err;

  const uint64_t self = plat_process_start_ticks(plat_process_id());
  EXPECT_GT(self, 0u);
  EXPECT_EQ(plat_process_start_ticks(plat_process_id()), self);
  EXPECT_EQ(plat_process_start_ticks(1L << 30), 0u);

  EXPECT_EXIT(plat_exec_replace({"/bin/sh", "-c", "[ \"$PWD\" = / ] && exit 7"}, "/"), ::testing::ExitedWithCode(7), "");
  plat_exec_replace({(dir / "missing").string()}, "");
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::remove_all(dir);
}
