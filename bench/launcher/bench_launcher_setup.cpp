// The setup host's toolchain readiness test with one healthy stub pack (shell
// scripts for cmake, clang and ld.lld in a cache base): the children it
// starts (the --version runs and the compile-and-link smoke test) dominate.
// readiness_fraction is one test as a fraction of one second; the goal is at
// most 0.5.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "launcher/setup/setup_host.h"
#include "launcher/setup/toolchain.h"
#include "runtime/platform/platform_file.h"

namespace {

namespace fs = std::filesystem;

// Lays out throwaway project and toolchain files in a private temporary folder and times the setup
// host on them, once for a readiness test and once for an install from a zip. Both benchmarks
// point SELKHAR_TOOLCHAIN_CACHE into their own folder, and each iteration resets the host and sets
// g_project_root before the clock starts, so only the host call is timed. After the loop they drop
// the variable and delete the folder before reporting a failure. The tools are shell scripts,
// which is why put can set the execute bits and also creates missing parent folders.
void put(const fs::path& p, const char* text, bool exec) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (exec) ::chmod(p.c_str(), 0755);
}

void BM_ToolchainReadiness(benchmark::State& state) {
    const std::string dir = plat_temp_dir_private("bench-setup-");
    if (dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path d(dir);
    put(d / "proj/game.toml", "[game]\n", false);
    put(d / "proj/tolvane/tolvane_cli.py", "\n", false);
    put(d / "cache/1.0.15/bin/cmake", "#!/bin/sh\nexit 0\n", true);
    put(d / "cache/1.0.15/bin/ld.lld", "#!/bin/sh\nexit 0\n", true);
    // The clang stub succeeds at once for --version. Otherwise it walks its arguments, keeps the
    // one after the last -o and creates an empty file there, so "clang a.c -o a.out" leaves an
    // empty a.out. A call without -o ends with a failing status, because the final test is false.
    put(d / "cache/1.0.15/bin/clang",
        "#!/bin/sh\n[ \"$1\" = \"--version\" ] && exit 0\nout=\nwhile [ $# -gt 0 ]; do\n"
        "  [ \"$1\" = \"-o\" ] && out=\"$2\"\n  shift\ndone\n[ -n \"$out\" ] && : > \"$out\"\n",
        true);
    // The version in this file is the same as the folder's name, 1.0.15; change them together.
    put(d / "cache/1.0.15/selkhar-toolchain.json", "{\"version\": \"1.0.15\"}\n", false);
    // Both cache/latest and cache/1.0.15 now lead to the same stub tools.
    fs::create_directory_symlink(d / "cache/1.0.15", d / "cache/latest");
    ::setenv("SELKHAR_TOOLCHAIN_CACHE", (d / "cache").c_str(), 1);
    // Static, so the address passed to setup_host_reset stays good after the function returns.
    static const CodegenHostConfig cfg = {"bench", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, "t",     "e",     nullptr, nullptr, nullptr};
    double total = 0;
    int runs = 0, ready = 1;
    for (auto _ : state) {
        setup_host_reset(&cfg);
        g_project_root = (d / "proj").string();
        const auto t0 = std::chrono::steady_clock::now();
        // One failed run is enough to leave ready at 0 for good. The bitwise and looks at the low
        // bit, so success has to be reported as 1.
        ready &= host_toolchain_is_ready();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    ::unsetenv("SELKHAR_TOOLCHAIN_CACHE");
    fs::remove_all(d);
    if (!ready) state.SkipWithError("the stub pack was not ready");
    // The mean in seconds is already the fraction, since the yardstick is one second.
    state.counters["readiness_fraction"] = runs ? total / runs : 0.0;
}
BENCHMARK(BM_ToolchainReadiness)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// Installing a 20 MB pack archive from disk into the shared cache: unpacking,
// the move into its version folder, "latest", activation (its --version runs
// and smoke test) and the removal of older installs. install_fraction is one
// install as a fraction of one second; the goal is at most 1.
#include <archive.h>
#include <archive_entry.h>

#include <random>

#include "launcher/setup/toolchain_install.h"

namespace {

// Adds one regular file to an open archive: the header, which needs the size beforehand, then the
// data. The permission bits are stored with the entry so that the scripts can come out executable.
// The entry is freed here; the archive stays with the caller.
void zip_add(struct archive* a, const std::string& name, const std::string& data, int perm) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, perm);
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
}

void BM_InstallArchive20MB(benchmark::State& state) {
    const std::string dir = plat_temp_dir_private("bench-install-");
    if (dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path d(dir);
    put(d / "proj/game.toml", "[game]\n", false);
    put(d / "proj/tolvane/tolvane_cli.py", "\n", false);
    const std::string zip = (d / "pack.zip").string();
    {
        // Noise from a fixed seed gives the same payload in each run. The size, 20,971,520 bytes,
        // divides by 8, so the loop leaves no unfilled tail. The enclosing block frees this buffer
        // before the timed installs.
        std::string blob(20u << 20, '\0');
        std::mt19937_64 rng(1);
        for (size_t i = 0; i + 8 <= blob.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&blob[i], &v, 8);
        }
        struct archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        // Entries are stored without compression, so unpacking is a matter of copying about 20 MB
        // rather than inflating it.
        archive_write_zip_set_compression_store(a);
        archive_write_open_filename(a, zip.c_str());
        // All entries sit below one cmake-clang folder; the version appears only in the JSON file,
        // not in any path.
        zip_add(a, "cmake-clang/bin/cmake", "#!/bin/sh\nexit 0\n", 0755);
        zip_add(a, "cmake-clang/bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
        zip_add(a, "cmake-clang/bin/clang",
                "#!/bin/sh\n[ \"$1\" = \"--version\" ] && exit 0\nout=\nwhile [ $# -gt 0 ]; do\n"
                "  [ \"$1\" = \"-o\" ] && out=\"$2\"\n  shift\ndone\n[ -n \"$out\" ] && : > \"$out\"\n",
                0755);
        zip_add(a, "cmake-clang/selkhar-toolchain.json", "{\"version\": \"1.0.15\"}\n", 0644);
        zip_add(a, "cmake-clang/lib/blob.bin", blob, 0644);
        // Closing finishes the zip with its central directory, which has to be on disk before the
        // loop opens the file.
        archive_write_close(a);
        archive_write_free(a);
    }
    ::setenv("SELKHAR_TOOLCHAIN_CACHE", (d / "selkhar-cache").c_str(), 1);
    static const CodegenHostConfig cfg = {"bench", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, "t",     "e",     nullptr, nullptr, nullptr};
    double total = 0;
    int runs = 0, ok = 1;
    for (auto _ : state) {
        // The cache folder is not emptied between iterations. The first install meets an empty
        // cache, and the later ones meet what the run before left there.
        setup_host_reset(&cfg);
        g_project_root = (d / "proj").string();
        char err[256] = {};
        const auto t0 = std::chrono::steady_clock::now();
        ok &= host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    ::unsetenv("SELKHAR_TOOLCHAIN_CACHE");
    fs::remove_all(d);
    if (!ok) state.SkipWithError("the archive did not install");
    state.counters["install_fraction"] = runs ? total / runs : 0.0;
}
BENCHMARK(BM_InstallArchive20MB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
