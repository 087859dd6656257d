// Toolchain download and installation against a stand-in release host on
// 127.0.0.1 (toolchain_release_server.py, started on a free port by each
// test and stopped after it), serving archives the test builds with
// libarchive and pins by their digests.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <thread>

#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "launcher/setup/toolchain_install.h"
#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_process.h"
#include "tests/launcher/setup/setup_fixture.h"

namespace {

using namespace setup_test;

// One archive member as a test states it; write_zip turns a vector of these into a real archive in
// the vector's order. The order counts for links, since a later link may lead through an earlier
// one.
struct Entry {
    std::string name;
    std::string data;  // a file's bytes, or a link's target
    char kind;         // 'f' file, 'x' executable file, 'l' symbolic link
};

// The path's extension picks the format: .tar gives a pax tar, anything else a zip. It returns
// void because the ASSERT macros need that, and a failed one leaves this function alone, so the
// caller goes on.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
    fs::create_directories(path.parent_path());
    struct archive* a = archive_write_new();
    if (path.extension() == ".tar") archive_write_set_format_pax_restricted(a);
    else archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        if (e.kind == 'l') {
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_perm(en, 0777);
            archive_entry_set_symlink(en, e.data.c_str());
            // A link's target travels in the header, so the body is declared empty and none is
            // written below.
            archive_entry_set_size(en, 0);
        } else {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, e.kind == 'x' ? 0755 : 0644);
            // The size has to be set before the header is written, because libarchive records it
            // there and holds the body to it.
            archive_entry_set_size(en, la_int64_t(e.data.size()));
        }
        ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << e.name;
        if (e.kind != 'l' && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing writes the archive's trailing records (a zip's central directory), so a digest may
    // be taken or the file read only after this.
    archive_write_close(a);
    archive_write_free(a);
}

// A stub pack's entries under prefix ("" for the archive's top level).
std::vector<Entry> pack_entries(const std::string& prefix, const char* version) {
    // The order here is also the order in which host_describe_toolchain_archive is expected to
    // list the programs; the lld link and the manifest are not in that list.
    std::vector<Entry> v = {{prefix + "bin/cmake", "#!/bin/sh\nexit 0\n", 'x'},
                            {prefix + "bin/clang", clang_stub(true), 'x'},
                            {prefix + "bin/ld.lld", "#!/bin/sh\nexit 0\n", 'x'},
                            {prefix + "bin/lld", "ld.lld", 'l'}};  // a link that stays inside
    // A null version means no manifest at all, which is a different case from a manifest with an
    // unusable name. The version goes into the JSON unescaped, so it must not hold quotes or
    // backslashes.
    if (version)
        v.push_back({prefix + "selkhar-toolchain.json", std::string("{\"version\": \"") + version + "\"}\n", 'f'});
    return v;
}

// Gives the digest as 64 lowercase hex digits, the form that the pin takes and that describing an
// archive returns.
std::string sha256_hex(const fs::path& p) {
    const std::string bytes = read_file(p);
    PlatSha256Ctx c;
    plat_sha256_init(&c);
    plat_sha256_update(&c, bytes.data(), bytes.size());
    uint8_t d[32];
    plat_sha256_final(&c, d);
    char hex[65];
    // Each step writes two digits and a NUL at 2 * i, and the next step overwrites that NUL. The
    // last one, i = 31, writes at 62 and 63 and leaves the final NUL at 64, the last byte of hex.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Gives each test its own server process, cache, project and temporary folder under dir. The
// environment variables and the pin belong to the whole process, so SetUp sets them after the
// server's port is known and TearDown undoes the pin and the three release variables. Tests steer
// the server through files in srv: config.json and files/ go in, port and requests.log come out.
class ToolchainInstallTest : public SetupHostTest {
  protected:
    fs::path srv, cache;
    int port = 0;
    // Owned by the fixture. It stays null if the start fails, and TearDown relies on that because
    // googletest calls it even after a fatal failure in SetUp.
    PlatChild* server = nullptr;

    void SetUp() override {
        // Has to come first, because dir, used below, is not set in this class.
        SetupHostTest::SetUp();
        // A variable that was not set gets no entry in saved_, which lets TearDown tell "restore"
        // from "unset". The list there must name the same variables.
        for (const char* v : {"SELKHAR_TOOLCHAIN_API_URL", "SELKHAR_TOOLCHAIN_WEB_URL", "SELKHAR_TOOLCHAIN_REPO"}) {
            const char* val = std::getenv(v);
            if (val) saved_[v] = val;
            ::unsetenv(v);
        }
        srv = dir / "server";
        fs::create_directories(srv / "files");
        // Written before the server starts, so there is a configuration from its first request on.
        serve("v1.0.15", false);
        PlatChildSpec spec;
        spec.argv = {"python3", TOOLCHAIN_SERVER_PY, srv.string()};
        std::string err;
        server = plat_child_start(spec, &err);
        ASSERT_NE(server, nullptr) << err;
        // Drained on a thread so the server never blocks on its output.
        drain_ = std::thread([c = server] {
            char buf[512];
            // Reads until the child's output ends or fails and throws the bytes away. Killing the
            // child in TearDown is what ends this loop.
            while (plat_child_read(c, buf, sizeof buf) > 0) {
            }
        });
        // Waits at most 200 * 25 ms = 5 s for the port file, looking every 25 ms, so a quick start
        // costs little.
        for (int i = 0; i < 200 && !fs::exists(srv / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(fs::exists(srv / "port")) << "the release stand-in did not start";
        // stoi stops at the first character that is not a digit, so a newline after the number
        // does no harm.
        port = std::stoi(read_file(srv / "port"));
        // The API address gets an extra /api, so the request log shows whether a request went to
        // the API or to the web pages.
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        ::setenv("SELKHAR_TOOLCHAIN_API_URL", (base + "/api").c_str(), 1);
        ::setenv("SELKHAR_TOOLCHAIN_WEB_URL", base.c_str(), 1);
        ::setenv("SELKHAR_TOOLCHAIN_REPO", "owner/packs", 1);
        // A temporary folder of the test's own, so that finding it empty afterwards proves that a
        // download left nothing behind.
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        g_project_root = make_project(dir / "proj").string();
        cache = dir / "selkhar-cache";  // a base with "selkhar" in its path is the shared one
        ::setenv("SELKHAR_TOOLCHAIN_CACHE", cache.c_str(), 1);
        // install_previous puts a symbolic link straight into this folder, so it must exist
        // beforehand.
        fs::create_directories(cache);
    }

    void TearDown() override {
        if (server) {
            // The order matters: the kill ends the output, which lets the drain thread finish; the
            // join then makes sure that nothing reads from the child any more before it is freed.
            // Destroying a std::thread that is still joinable would end the whole test program.
            plat_child_kill(server);
            if (drain_.joinable()) drain_.join();
            plat_child_wait(server);
            plat_child_free(server);
        }
        // An empty pin is the state of an unpinned build, so no test inherits the pin of the one
        // before it.
        toolchain_install_set_pin(ToolchainPin{});
        for (const char* v : {"SELKHAR_TOOLCHAIN_API_URL", "SELKHAR_TOOLCHAIN_WEB_URL", "SELKHAR_TOOLCHAIN_REPO"}) {
            auto it = saved_.find(v);
            if (it != saved_.end()) ::setenv(v, it->second.c_str(), 1);
            else ::unsetenv(v);
        }
        SetupHostTest::TearDown();
    }

    // Sets what the server reports as the latest release. Tests call this while the server runs
    // and expect the next answer to follow it. With api_fail the API gives no tag, and the
    // launcher has to fall back to the release page. The pin is separate and is set by publish.
    void serve(const std::string& tag, bool api_fail) {
        write_file(srv / "config.json",
                   "{\"tag\": \"" + tag + "\", \"api_fail\": " + (api_fail ? "true" : "false") + "}\n");
    }
    // A missing log reads as "", so after forget_requests an empty string means that nothing has
    // been asked since.
    std::string requests() { return fs::exists(srv / "requests.log") ? read_file(srv / "requests.log") : ""; }
    // fs::remove accepts a file that is not there, so this may be called before any request was
    // made.
    void forget_requests() { fs::remove(srv / "requests.log"); }

    // Publishes an archive of entries as the pinned release tag.
    void publish(const std::string& tag, const std::vector<Entry>& entries, const std::string& digest = "") {
        // The file name is the same for every tag, so publishing again replaces the archive served
        // before.
        const fs::path zip = srv / "files/cmake-clang-v1-linux-x64.zip";
        write_zip(zip, entries);
        // Runs after write_zip because the digest is taken from the finished file. Passing a
        // digest pins that value instead, which is how a mismatch is staged. The tag goes into the
        // pin alone; a test that needs the server to report another tag must call serve too.
        toolchain_install_set_pin(
            ToolchainPin{tag, "cmake-clang-v1-linux-x64.zip", digest.empty() ? sha256_hex(zip) : digest});
    }

    // An installed, active pack in the cache: its version folder and latest.
    void install_previous(const char* version) {
        make_pack(cache / version, version);
        // Throws if latest already exists, so a second call in one test needs the old link removed
        // first.
        fs::create_directory_symlink(cache / version, cache / "latest");
    }
    // Checks the previous pack from three sides: the link still names its folder, the resolver
    // finds its bin, and the launcher calls it ready.
    void expect_previous_active(const char* version) {
        EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / version);
        std::string bin;
        ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
        // Compared in canonical form, since a path through latest and one through the version
        // folder mean the same place.
        EXPECT_EQ(fs::canonical(bin), fs::canonical(cache / version / "bin"));
        EXPECT_EQ(host_portable_cmake_ready(), 1);
    }

  private:
    std::map<std::string, std::string> saved_;
    std::thread drain_;
};

TEST_F(ToolchainInstallTest, TheTagComesFromTheAnswerOrFromTheReleasePagesRedirect) {
    char tag[64];
    ASSERT_EQ(host_remote_toolchain_version(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "v1.0.15");
    EXPECT_NE(requests().find("GET /api/repos/owner/packs/releases/latest"), std::string::npos) << requests();
    // The API now fails, so the new tag can come only from the HEAD request to the release page
    // that is checked below.
    serve("v1.0.16", true);
    ASSERT_EQ(host_remote_toolchain_version(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "v1.0.16");
    EXPECT_NE(requests().find("HEAD /owner/packs/releases/latest"), std::string::npos) << requests();
    // A 70-character tag is cut to the launcher's 64-byte buffer, both ways.
    const std::string long_tag = "v" + std::string(69, '7');
    for (bool api_fail : {false, true}) {
        serve(long_tag, api_fail);
        ASSERT_EQ(host_remote_toolchain_version(tag, sizeof tag), 1);
        // 63 characters plus the NUL fill the 64 bytes: "v" and 62 of the 69 sevens.
        EXPECT_EQ(std::string(tag), long_tag.substr(0, 63));
    }
    // One byte has room for the NUL alone, so this counts as a failure and not as an empty tag.
    EXPECT_EQ(host_remote_toolchain_version(tag, 1), 0);
}

TEST_F(ToolchainInstallTest, AnUpdateIsOfferedOnlyForANewerPinnedRelease) {
    publish("v1.0.15", pack_entries("", "1.0.15"));
    install_previous("1.0.14");
    char local[64], remote[64];
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(local, "1.0.14");
    EXPECT_STREQ(remote, "v1.0.15");
    // SELKHAR_TOOLCHAIN_SKIP_UPDATE=0 still asks; 1 asks nothing.
    ::setenv("SELKHAR_TOOLCHAIN_SKIP_UPDATE", "0", 1);
    forget_requests();
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_NE(requests(), "");
    ::setenv("SELKHAR_TOOLCHAIN_SKIP_UPDATE", "1", 1);
    forget_requests();
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    // Skipping clears the local version as well, although the buffer still held 1.0.14 from the
    // call before.
    EXPECT_STREQ(local, "");
    EXPECT_EQ(requests(), "");
    ::unsetenv("SELKHAR_TOOLCHAIN_SKIP_UPDATE");
    // An unpinned build offers nothing and asks nothing.
    toolchain_install_set_pin(ToolchainPin{});
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    // Unlike the skip above, an unpinned build still reports what is installed.
    EXPECT_STREQ(local, "1.0.14");
    EXPECT_EQ(requests(), "");
    // Installed v1.0.15 against the released 1.0.15: nothing newer.
    publish("1.0.15", pack_entries("", "1.0.15"));
    serve("1.0.15", false);
    // install_previous below creates this link again and would throw if it were still there.
    fs::remove(cache / "latest");
    setup_host_reset(&kTestConfig);
    // Set after the reset, so it names the project whatever the reset left in it.
    g_project_root = (dir / "proj").string();
    install_previous("v1.0.15");
    // Leaves v1.0.15 as the one installed version in the cache.
    fs::remove_all(cache / "1.0.14");
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    EXPECT_STREQ(local, "v1.0.15");
    EXPECT_STREQ(remote, "1.0.15");
}

TEST_F(ToolchainInstallTest, ArchiveLayoutsAndVersionFolderNames) {
    struct Case {
        // The label also names the zip and picks out the refused case in the loop, so changing it
        // there means changing it here.
        const char* label;
        std::vector<Entry> entries;
        const char* folder;  // the version folder
        const char* inner;   // the pack inside it ("" when at its top)
    };
    // The folder takes its name from the manifest, not from the archive's own top folder. A slash
    // or space becomes an underscore, so "1.2/beta 3" gives 1.2_beta_3. A missing name, "latest"
    // (the active link's own name) and ".." fall back to offline. Two cases in a row land in
    // offline, so the second installs over a folder that is already there.
    const Case cases[] = {
        {"pack at the top level", pack_entries("", "1.0.15"), "1.0.15", ""},
        {"pack in one top folder", pack_entries("cmake-clang/", "1.0.16"), "1.0.16", ""},
        {"a pack inside one more folder", pack_entries("outer/cmake-clang/", "1.0.17"), "outer", "cmake-clang"},
        {"manifest says latest", pack_entries("", "latest"), "offline", ""},
        {"no manifest", pack_entries("", nullptr), "offline", ""},
        {"1.2/beta 3", pack_entries("p/", "1.2/beta 3"), "1.2_beta_3", ""},
        {"a hidden name", pack_entries("", ".."), "offline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The label "1.2/beta 3" holds a slash, so its zip lands in a subfolder zips/1.2, which
        // write_zip creates.
        const fs::path zip = dir / "zips" / (std::string(c.label) + ".zip");
        write_zip(zip, c.entries);
        char err[256] = {};
        if (std::string(c.label) == "a pack inside one more folder") {
            // Two levels down: found, but not taken.
            EXPECT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 0);
            EXPECT_STREQ(err, "Extracted toolchain but cmake was not found.");
            EXPECT_FALSE(fs::exists(cache / ".staging-host"));
            continue;
        }
        ASSERT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
        const fs::path root = *c.inner ? cache / c.folder / c.inner : cache / c.folder;
        EXPECT_TRUE(fs::exists(root / "bin/cmake"));
        // The link names the version folder itself, so it must have been moved on from the
        // previous case's pack.
        EXPECT_EQ(fs::read_symlink(cache / "latest"), root);
        // The project's link follows the pack installed last (the older one
        // is removed), and so does the stamp inside it.
        EXPECT_EQ(fs::read_symlink(dir / "proj/toolchain"), root);
        std::string stamp;
        ASSERT_TRUE(read_line_file((dir / "proj/toolchain/.tolvane-bin").string(), &stamp, 2048));
        EXPECT_EQ(fs::path(stamp), root / "bin");
        EXPECT_EQ(fs::path(g_cli_toolchain_bin), root / "bin");
        EXPECT_FALSE(fs::exists(cache / ".staging-host"));
        EXPECT_TRUE(fs::exists(cache / ".."));  // never removed
    }
}

TEST_F(ToolchainInstallTest, ModeZeroWithoutAnArchiveRefusesAndAsksNothing) {
    // A pinned pack is there to be fetched, so the empty request log below shows that mode 0 held
    // back, not that there was nothing to get.
    publish("v1.0.15", pack_entries("", "1.0.15"));
    char err[256] = {};
    // Starts at a value that progress does not report, so the check below also proves that the
    // callback ran.
    float last = -2;
    // Without captures the lambda converts to a plain function pointer; its state travels through
    // the user pointer.
    auto progress = [](void* user, float f, const char*) { *static_cast<float*>(user) = f; };
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, progress, &last), 0);
    EXPECT_STREQ(err,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "SELKHAR_TOOLCHAIN_DIR.");
    EXPECT_FLOAT_EQ(last, 0.03f);
    EXPECT_EQ(requests(), "");
    // Without a project root nothing is tried.
    g_project_root.clear();
    // Mode 1 may download, yet the missing project root is refused first.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
}

TEST_F(ToolchainInstallTest, ModeOneDownloadsThePinnedPackWhenNothingIsInstalled) {
    publish("v1.0.15", pack_entries("cmake-clang/", "1.0.15"));
    std::vector<std::string> texts;
    auto progress = [](void* user, float, const char* t) {
        // A null text is kept as "", because building a std::string from null is undefined.
        static_cast<std::vector<std::string>*>(user)->push_back(t ? t : "");
    };
    char err[256] = {};
    ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, progress, &texts), 1) << err;
    EXPECT_NE(requests().find("GET /owner/packs/releases/download/v1.0.15/cmake-clang-v1-linux-x64.zip"),
              std::string::npos);
    // The folder is 1.0.15 from the manifest, not v1.0.15 from the tag, and the archive's
    // cmake-clang/ level is gone.
    EXPECT_TRUE(fs::exists(cache / "1.0.15/bin/cmake"));
    EXPECT_EQ(texts.front(), "Checking for an existing portable toolchain…");
    EXPECT_EQ(texts.back(), "Removing older toolchain installs…");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // the download folder is gone
    // Ready now: a second ensure installs nothing and asks nothing.
    forget_requests();
    // Mode 1 is content with a pack that is ready; mode 2 in the next test replaces one.
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1);
    EXPECT_EQ(requests(), "");
}

TEST_F(ToolchainInstallTest, ModeTwoReplacesLatestAndRemovesOnlyOlderInstalls) {
    install_previous("1.0.14");
    // Has no manifest either, but goes because of its name; the player's pack copy below, also
    // without one, has to stay.
    make_pack(cache / "offline", nullptr);
    make_pack(cache / "1.0.13.broken", "1.0.13");
    write_file(cache / "players-notes/todo.txt", "keep me");
    make_pack(cache / "players-pack-copy/inner", nullptr);  // a pack without a manifest: not ours
    // A leftover of a broken-off install. Its cmake exits with 1, so it would not pass for a
    // working one.
    write_file(cache / ".staging-host/stale/bin/cmake", "#!/bin/sh\nexit 1\n", true);
    publish("v1.0.15", pack_entries("", "1.0.15"));
    char err[256] = {};
    ASSERT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr), 1) << err;
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
    // The path runs through the version folder and not through latest.
    EXPECT_EQ(fs::path(g_toolchain_bin), cache / "1.0.15/bin");
    for (const char* gone : {"1.0.14", "offline", "1.0.13.broken", ".staging-host"})
        EXPECT_FALSE(fs::exists(cache / gone)) << gone;
    EXPECT_EQ(read_file(cache / "players-notes/todo.txt"), "keep me");
    EXPECT_TRUE(fs::exists(cache / "players-pack-copy/inner/bin/cmake"));
}

TEST_F(ToolchainInstallTest, RefusalsLeaveThePreviousPackActive) {
    struct Case {
        const char* label;
        std::vector<Entry> entries;  // the archive (served, or picked when pick is set)
        bool pick;
        // Compared as a prefix, since the message for the absolute entry contains the test's own
        // folder, which differs between runs.
        const char* want;  // the start of the message
    };
    // Takes the vector by value and returns the longer copy, so calls can be nested; the added
    // entry comes after the pack's own.
    auto with = [](std::vector<Entry> v, const Entry& e) {
        v.push_back(e);
        return v;
    };
    const fs::path outside = dir / "outside-target";
    // Each archive holds an otherwise complete pack, so the added entry or the digest is the
    // reason for the refusal. From bin, "../../.." climbs to the top and then two levels beyond
    // it. In the chain, d/l is the top folder, so "d/l/.." for a is one level above it, and a is
    // the link reported. In the pack/ case "../../other/x" reaches the archive's top, which is
    // outside pack; the message says bin/x because the path is counted from the pack.
    const Case cases[] = {
        {"an entry ../x", with(pack_entries("", "1.0.15"), {"../x", "escaped", 'f'}), true,
         "Failed to extract toolchain zip (entry ../x leads outside the folder)."},
        {"an absolute entry", with(pack_entries("", "1.0.15"), {outside.string(), "escaped", 'f'}), true,
         "Failed to extract toolchain zip (entry "},
        {"an outward link", with(pack_entries("", "1.0.15"), {"bin/evil", "../../..", 'l'}), true,
         "Failed to extract toolchain zip (link bin/evil leads outside the folder)."},
        {"an absolute link", with(pack_entries("", "1.0.15"), {"bin/evil", "/etc", 'l'}), true,
         "Failed to extract toolchain zip (link bin/evil leads outside the folder)."},
        // Each target looks inward on its own; followed through the links
        // before it, "a" is the cache folder and bin/escape lies beside it.
        // Inside the archive, but out of the pack's own folder once the
        // pack alone is moved into the cache.
        {"a link out of the pack's folder",
         with(with(pack_entries("pack/", "1.0.15"), {"other/x", "x", 'f'}), {"pack/bin/x", "../../other/x", 'l'}), true,
         "Failed to extract toolchain zip (link bin/x leads outside the folder)."},
        {"a chain of links", with(with(with(with(pack_entries("", "1.0.15"), {"d/l", "..", 'l'}), {"a", "d/l/..", 'l'}),
                                        {"b", "a/..", 'l'}),
                                   {"bin/escape", "../b/tcout", 'l'}), true,
         "Failed to extract toolchain zip (link a leads outside the folder)."},
        {"a digest mismatch", pack_entries("", "1.0.15"), false,
         "The downloaded toolchain does not match the SHA-256 this build pins for cmake-clang-v1-linux-x64.zip; it "
         "was removed."},
    };
    // Installed once, ahead of the loop, so each case also shows that the refusals before it did
    // no damage.
    install_previous("1.0.14");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char err[256] = {};
        int r;
        if (c.pick) {
            // The .tar name makes write_zip produce a tar for the chain of links; the other picked
            // cases are zips.
            const fs::path zip = dir / (std::string(c.label) == "a chain of links" ? "chain_links_only.tar" : "picked.zip");
            write_zip(zip, c.entries);
            r = host_ensure_toolchain_with_progress(2, zip.c_str(), err, sizeof err, nullptr, nullptr);
        } else {
            // The archive itself is good and is served, but the pinned digest does not match it.
            publish("v1.0.15", c.entries, std::string(64, '0'));
            r = host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr);
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(std::string(err).substr(0, std::strlen(c.want)), c.want) << err;
        EXPECT_FALSE(fs::exists(cache / "1.0.15"));
        EXPECT_FALSE(fs::exists(cache / ".staging-host"));
        // Where "../x" would land if it were followed from the staging folder inside the cache.
        EXPECT_FALSE(fs::exists(cache / "x"));
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        expect_previous_active("1.0.14");
    }
    // An unpinned build refuses to download.
    toolchain_install_set_pin(ToolchainPin{});
    // The digest case in the loop did download, so its requests must go before the check that none
    // are made.
    forget_requests();
    char err[256] = {};
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Toolchain download is not configured for this build.");
    EXPECT_EQ(requests(), "");
    expect_previous_active("1.0.14");
    // A server that cannot be reached (a port nothing listens on).
    publish("v1.0.15", pack_entries("", "1.0.15"));
    ::setenv("SELKHAR_TOOLCHAIN_WEB_URL", "http://127.0.0.1:1", 1);
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr), 0);
    // curl's exit code 7 means that it could not connect.
    EXPECT_STREQ(err, "Toolchain download failed (curl exit 7). Check network / curl.");
    expect_previous_active("1.0.14");
    // Nothing but https or a loopback address is asked.
    ::setenv("SELKHAR_TOOLCHAIN_WEB_URL", "http://example.invalid", 1);
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr), 0);
    // curl's exit code 1 is an unsupported protocol. A failed name lookup would give 6, so the
    // address was refused before the host name was looked up.
    EXPECT_STREQ(err, "Toolchain download failed (curl exit 1). Check network / curl.");
    expect_previous_active("1.0.14");
}

TEST_F(ToolchainInstallTest, LinksThatStayInsideThroughOtherLinksInstall) {
    std::vector<Entry> v = pack_entries("", "1.0.15");
    v.push_back({"d/l", "..", 'l'});            // the pack's own top
    v.push_back({"share", "d/l/bin", 'l'});     // its bin, through d/l
    v.push_back({"bin/tools", "../share", 'l'});
    const fs::path tar = dir / "inward.tar";
    write_zip(tar, v);
    char err[256] = {};
    ASSERT_EQ(host_install_toolchain_from_zip(tar.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
    // bin/tools goes to ../share, share to d/l/bin, and d/l to the top, which ends at bin itself.
    // The link therefore leads back to the folder that holds it, and code that walks the pack
    // while following links would go round in circles.
    EXPECT_EQ(fs::canonical(cache / "1.0.15/bin/tools"), fs::canonical(cache / "1.0.15/bin"));
}

TEST_F(ToolchainInstallTest, APickedArchiveIsDescribedByItsDigestAndItsPrograms) {
    const fs::path zip = dir / "picked.zip";
    write_zip(zip, pack_entries("p/", "1.0.15"));
    char sha[65], runs[256], err[256] = {};
    ASSERT_EQ(host_describe_toolchain_archive(zip.c_str(), sha, sizeof sha, runs, sizeof runs, err, sizeof err), 1)
        << err;
    EXPECT_EQ(sha, sha256_hex(zip));
    // Paths are given as they stand in the archive, with the p/ prefix that an install would drop.
    EXPECT_STREQ(runs, "p/bin/cmake, p/bin/clang, p/bin/ld.lld");
    // Cut to the buffer, and nothing is installed by describing.
    char small[12];
    ASSERT_EQ(host_describe_toolchain_archive(zip.c_str(), sha, sizeof sha, small, sizeof small, err, sizeof err), 1);
    EXPECT_STREQ(small, "p/bin/cmake");
    EXPECT_FALSE(fs::exists(cache / "1.0.15"));
    EXPECT_EQ(host_describe_toolchain_archive((dir / "none.zip").c_str(), sha, sizeof sha, runs, sizeof runs, err,
                                              sizeof err),
              0);
    EXPECT_EQ(std::string(err), "Toolchain zip not found: " + (dir / "none.zip").string());
    // The digest from the call before is cleared on failure, so a caller cannot show it for the
    // wrong file.
    EXPECT_STREQ(sha, "");
    write_file(dir / "junk.zip", "not an archive at all", false);
    EXPECT_EQ(host_describe_toolchain_archive((dir / "junk.zip").c_str(), sha, sizeof sha, runs, sizeof runs, err,
                                              sizeof err),
              0);
    // The first 30 characters are the fixed part of the message, up to and including the space
    // after "zip".
    EXPECT_EQ(std::string(err).substr(0, 30), "Cannot read the toolchain zip ");
}

TEST_F(ToolchainInstallTest, AStaleStagingFolderIsClearedBeforeExtracting) {
    // This leftover has bin/cmake at its top but no manifest. If it were taken for the new pack,
    // there would be no 1.0.15 folder with a manifest below.
    write_file(cache / ".staging-host/bin/cmake", "#!/bin/sh\nexit 0\n", true);  // a pack of its own, once
    const fs::path zip = dir / "picked.zip";
    write_zip(zip, pack_entries("", "1.0.15"));
    char err[256] = {};
    ASSERT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
    EXPECT_FALSE(fs::exists(cache / ".staging-host"));
    EXPECT_TRUE(fs::exists(cache / "1.0.15/selkhar-toolchain.json"));
    EXPECT_EQ(host_install_toolchain_from_zip((dir / "none.zip").c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "Toolchain zip not found: " + (dir / "none.zip").string());
    // A readable archive without a pack gets its own message, different from the one for a file
    // that is not there.
    write_zip(zip, {{"README", "no pack here", 'f'}});
    EXPECT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Toolchain zip missing bin/cmake.");
}

}  // namespace
