// The native file pickers: the dialog layer over stand-in zenity and kdialog
// scripts on a test PATH (arguments verbatim, answers, cancels, crashes),
// the filter check with its warning box, the tri-state results, and Debian's
// real zenity on the test's own Xvfb answered by xdotool.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_files.h"
#include "runtime/platform/platform_process.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/xdotool_answer.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_boxes;
void record_box(const char* title, const char* text) { g_boxes.push_back(std::string(title) + "|" + text); }

// Keeps a test's warning boxes in g_boxes as "title|text" instead of showing them. It must live as
// long as the picker calls it watches; the constructor empties the list, so boxes of an earlier
// test do not count.
struct BoxRecorder {
    BoxRecorder() {
        g_boxes.clear();
        launcher_files_set_warning_box(record_box);
    }
    ~BoxRecorder() { launcher_files_set_warning_box(nullptr); }
};

// Compares whole arguments, not parts of them, so an option and its value must have arrived joined
// in one argument to be found.
bool has(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

TEST(LauncherFiles, TitlesTravelAsOneArgumentAndNothingRuns) {
    BoxRecorder boxes;
    DialogStandins d;
    const fs::path here = d.dir / "cwd";
    fs::create_directories(here);
    const fs::path old = fs::current_path();
    fs::current_path(here);
    d.answer("/games/GAME.CUE");
    char out[512];
    // The title closes a double quote and then tries both forms of command substitution. Had a
    // shell seen it, touch would have left x or y in the fresh working folder, which is checked
    // below.
    const char* title = "\"; $(touch x) `touch y`";
    EXPECT_EQ(launcher_try_pick_file(title, nullptr, 0, nullptr, out, sizeof out), 1);
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    fs::current_path(old);
    EXPECT_STREQ(out, "/games/GAME.CUE");  // the stand-in's standard error stays out
    const std::vector<std::string> a = d.args();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0], "zenity");
    EXPECT_TRUE(has(a, "--file-selection"));
    EXPECT_TRUE(has(a, std::string("--title=") + title)) << a.size();
    EXPECT_FALSE(fs::exists(here / "x"));
    EXPECT_FALSE(fs::exists(here / "y"));
    EXPECT_TRUE(g_boxes.empty());
}

TEST(LauncherFiles, TheFilterAcceptsTheCueAndRefusesTheBinWithTheBox) {
    BoxRecorder boxes;
    DialogStandins d;
    const char* pats[] = {"*.cue", "*.chd"};
    char out[512];
    d.answer("/games/GAME.CUE");
    EXPECT_EQ(launcher_try_pick_file("Select disc", pats, 2, "PlayStation discs", out, sizeof out), 1);
    EXPECT_STREQ(out, "/games/GAME.CUE");
    EXPECT_TRUE(has(d.args(), "--file-filter=PlayStation discs | *.cue *.chd"));
    EXPECT_TRUE(g_boxes.empty());
    d.answer("/games/game.bin");
    // The dialog itself succeeded here; the check afterwards refuses the .bin. The caller sees the
    // same 0 and empty buffer as for a cancel, and the warning box makes the difference.
    EXPECT_EQ(launcher_try_pick_file("Select disc", pats, 2, "PlayStation discs", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0],
              "Select disc|That file type is not allowed for this picker.\nPlease choose a file matching the filter "
              "(for PlayStation discs, select the .cue sheet).");
    // A save dialog takes what the player typed: no filter check.
    d.answer("/games/memory.bin");
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, pats, 2, nullptr, out, sizeof out), 1);
    EXPECT_TRUE(has(d.args(), "--save"));
    EXPECT_TRUE(has(d.args(), "--confirm-overwrite"));
    EXPECT_TRUE(has(d.args(), "--title=Save file"));
}

TEST(LauncherFiles, FilterCheckTable) {
    // The extension runs from the last dot of the last path component, and case is ignored.
    // "/a/x.tar.gz" therefore has the extension ".gz", which "*.gz" accepts and "*.tar.gz" does
    // not. A bare "*" or "*.*" takes names without a dot, while "*." matches nothing, not even
    // "x.".
    struct Case {
        const char* path;
        std::vector<const char*> pats;
        bool want;
    } cases[] = {
        {"/a/GAME.CUE", {"*.cue", "*.chd"}, true},
        {"C:\\a\\game.Chd", {"*.cue", "*.chd"}, true},
        {"/a/game.bin", {"*.cue", "*.chd"}, false},
        {"/a/README", {"*.cue"}, false},          // no dot, a "*." pattern given
        {"/a/README", {"*.cue", "*"}, true},
        {"/a/README", {"*.*"}, true},
        {"/a/x.tar.gz", {"*.gz"}, true},          // from the last dot
        {"/a/x.tar.gz", {"*.tar.gz"}, false},
        {"/a.d/README", {"*.d"}, false},          // the folder's dot does not count
        {"/a/x.cue", {}, true},
        {"/a/x.cue", {nullptr, ""}, true},        // null and empty patterns are skipped
        {"/a/x.cue", {"*."}, false},
        {"/a/x.", {"*."}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_file_filter_accepts(c.path, c.pats.data(), int(c.pats.size())), c.want) << c.path;
    const char* one[] = {"*.cue"};
    EXPECT_TRUE(launcher_file_filter_accepts("/a/README", one, -1));  // a negative count passes no pattern
}

TEST(LauncherFiles, CancelCrashMissingProgramAndNullBufferResults) {
    BoxRecorder boxes;
    DialogStandins d;
    // The buffer starts with old text so that an empty string afterwards proves the picker cleared
    // it, on a cancel (0) as well as on a crash (-1).
    char out[512] = "stale";
    d.mode("cancel");
    EXPECT_EQ(launcher_try_pick_folder_in("Pick", "/tmp", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    d.mode("crash");
    std::strcpy(out, "stale");
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    // Drops the arguments recorded so far, so that the empty list below shows the null buffer and
    // the zero size were refused before a dialog was started.
    d.forget();
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 512), -1);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
    EXPECT_TRUE(d.args().empty());  // nothing was opened
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
    {
        // With no dialog program on the PATH the result is -1, not the 0 of a cancel, so a caller
        // can tell that the player was never asked.
        DialogStandins none(std::vector<std::string>{});
        EXPECT_EQ(launcher_native_file_picker_available(), 0);
        EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
    }
    EXPECT_TRUE(g_boxes.empty());
}

TEST(LauncherFiles, AnAnswerLongerThanTheBufferIsRefusedNotCut) {
    BoxRecorder boxes;
    DialogStandins d;
    // The path has 1 + 600 + 4 = 605 characters, and the buffer takes 511 and the terminator. A
    // shortened path would name a different file, so the answer is refused whole.
    const std::string longer = "/" + std::string(600, 'a') + ".cue";
    d.answer(longer);
    char out[512];
    EXPECT_EQ(launcher_try_pick_file("Select disc", nullptr, 0, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("at most 511 characters"), std::string::npos) << g_boxes[0];
    const std::string fits = "/" + std::string(506, 'a') + ".cue";  // 511 characters
    d.answer(fits);
    EXPECT_EQ(launcher_try_pick_file("Select disc", nullptr, 0, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fits);
}

TEST(LauncherFiles, KdialogInAKdeSessionElseZenity) {
    DialogStandins d({"zenity", "kdialog"});
    const char* desk = std::getenv("XDG_CURRENT_DESKTOP");
    // The value is copied because a later setenv may invalidate the pointer getenv returned; after
    // that desk serves just to tell whether the variable was set.
    const std::string saved = desk ? desk : "";
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    d.answer("/saves");
    char out[512];
    EXPECT_EQ(launcher_try_pick_folder_in("Capture folder", "/srv/caps", out, sizeof out), 1);
    std::vector<std::string> a = d.args();
    ASSERT_GE(a.size(), 5u);
    EXPECT_EQ(a[0], "kdialog");
    EXPECT_EQ(a[1], "--title");
    EXPECT_EQ(a[2], "Capture folder");
    EXPECT_EQ(a[3], "--getexistingdirectory");
    EXPECT_EQ(a[4], "/srv/caps");
    const char* pats[] = {"*.cue"};
    d.answer("/g/x.cue");
    EXPECT_EQ(launcher_try_pick_file("Disc", pats, 1, "Discs", out, sizeof out), 1);
    a = d.args();
    EXPECT_TRUE(has(a, "--getopenfilename"));
    EXPECT_TRUE(has(a, "Discs (*.cue)"));
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    EXPECT_EQ(launcher_try_pick_file("Disc", pats, 1, "Discs", out, sizeof out), 1);
    EXPECT_EQ(d.args()[0], "zenity");
    if (desk) setenv("XDG_CURRENT_DESKTOP", saved.c_str(), 1);
    else unsetenv("XDG_CURRENT_DESKTOP");
}

// Debian's zenity on the test's own Xvfb, answered by xdotool: Ctrl+L opens
// the location field, the path typed and Return choose it; Escape cancels.
TEST(LauncherFiles, RealZenityAnsweredByXdotool) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    const std::string zenity = plat_path_search("zenity", std::getenv("PATH"));
    const std::string xdotool = plat_path_search("xdotool", std::getenv("PATH"));
    ASSERT_FALSE(zenity.empty()) << "zenity is not installed (tools/setup.sh installs it)";
    ASSERT_FALSE(xdotool.empty()) << "xdotool is not installed (tools/setup.sh installs it)";
    const char* old_display = std::getenv("DISPLAY");
    const std::string saved = old_display ? old_display : "";
    setenv("DISPLAY", x.display.c_str(), 1);
    const fs::path dir = fs::temp_directory_path() / ("kestrova_zenity_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "GAME.CUE";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the dialog is asked for it.
    std::ofstream(file) << "FILE \"game.bin\" BINARY\n";
    // Starts the answering thread for the window with the given title; the returned thread must be
    // joined before the test goes on.
    auto answer = [&](const std::string& title, std::vector<std::vector<std::string>> steps) {
        return xdotool_answer(xdotool, x.display, title, std::move(steps));
    };
    char out[512];
    const char* pats[] = {"*.cue"};
    // The answer has to be under way before the pick, because the pick blocks until the dialog
    // closes. The two dialogs have different titles, so the second thread cannot take the first
    // window for its own.
    std::thread t = answer("Kestrova pick test",
                           {{"key", "ctrl+l"}, {"type", "--delay", "30", file.string()}, {"key", "Return"}});
    const int r = launcher_try_pick_file("Kestrova pick test", pats, 1, "Discs", out, sizeof out);
    t.join();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::string(out), file.string());
    std::thread t2 = answer("Kestrova cancel test", {{"key", "Escape"}});
    std::strcpy(out, "stale");
    EXPECT_EQ(launcher_try_pick_file("Kestrova cancel test", pats, 1, "Discs", out, sizeof out), 0);
    t2.join();
    EXPECT_STREQ(out, "");
    if (old_display) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
    fs::remove_all(dir);
}

}  // namespace
