// Windows command-line quoting (checked against a splitter with the
// standard Windows rules written here) and the relaunch of a running
// program, which must come back with the same arguments and none of the
// descriptors the first instance held.
#include "runtime/platform/platform_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The standard Windows splitting of a command line (the rules of
// CommandLineToArgvW for the arguments after the program name): 2n
// backslashes and a quote give n backslashes and toggle quoting, 2n + 1
// give n and a literal quote, backslashes elsewhere are literal, and space
// or tab outside quotes separate arguments.
std::vector<std::string> windows_split(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && !(!quoted && (line[i] == ' ' || line[i] == '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

std::string quoted(const char* arg) {
    char buf[256];
    size_t n = psx_win_cmdline_quote(arg, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST(WinCmdline, QuotesOnlyWhatNeedsIt) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a b\\", "\"a b\\\\\""},
        {"ab\\", "ab\\"},
        {"\\\\\"", "\"\\\\\\\\\\\"\""},  // two backslashes and a quote: five backslashes and the quote
        {"a\\\\b c", "\"a\\\\b c\""},     // backslashes before another character stay as they are
        {"", "\"\""},
        {nullptr, "\"\""},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"v\vtab", "\"v\vtab\""},
        {"C:\\Program Files\\Kestrova\\", "\"C:\\Program Files\\Kestrova\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST(WinCmdline, BufferRulesCutAndStillReportTheLength) {
    const char* arg = "a b";  // "a b" quoted is 5 characters
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(psx_win_cmdline_quote(arg, buf, 5), 5u);  // one byte too small
    EXPECT_STREQ(buf, "\"a b");
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(psx_win_cmdline_quote(arg, buf, 1), 5u);
    EXPECT_EQ(buf[0], 0);  // not even the opening quote
    EXPECT_EQ(buf[1], 'X');
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(psx_win_cmdline_quote(arg, buf, 0), 5u);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(psx_win_cmdline_quote(arg, nullptr, 100), 5u);
    EXPECT_EQ(psx_win_cmdline_quote(arg, buf, 6), 5u);
    EXPECT_STREQ(buf, "\"a b\"");
}

TEST(WinCmdline, JoinedLineSplitsBackIntoTheSameArguments) {
    const std::vector<std::vector<const char*>> sets = {
        {"kestrova.exe", "--disc", "C:\\Games\\Kestrova Disc 1.cue"},
        {"k", "", "a\"b", "\\\\\"", "end\\", "sp ace\\", "x\\y", "\"", "\\", "tab\tx", "q\"\"q"},
        {"k", "\\\\server\\share\\", "say \"hi\" \\\"there\\\""},
    };
    for (const auto& set : sets) {
        char* line = psx_win_cmdline_join(int(set.size()), set.data());
        ASSERT_NE(line, nullptr);
        std::vector<std::string> back = windows_split(line);
        std::vector<std::string> want(set.begin(), set.end());
        EXPECT_EQ(back, want) << line;
        std::free(line);
    }
    char* empty = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    const char* with_null[] = {"k", nullptr, "x"};
    char* line = psx_win_cmdline_join(3, with_null);
    EXPECT_STREQ(line, "k \"\" x");
    std::free(line);
}

TEST(Relaunch, NewInstanceHasTheSameArgumentsAndNoneOfTheDescriptors) {
    PlatProcessResult r;
    const std::vector<std::string> argv = {RELAUNCH_PROBE, "a b", "", "q\"uote", "--flag"};
    ASSERT_TRUE(plat_process_run(argv, {}, 20000, &r));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    int first = 0, second = 0, argc = 0, sock = -1, file = -1;
    const char* out = r.output.c_str();
    ASSERT_EQ(std::sscanf(out, "first pid=%d\nsecond pid=%d argc=%d", &first, &second, &argc), 3) << r.output;
    EXPECT_EQ(first, second);  // the same process, the program image replaced
    EXPECT_EQ(argc, 5);
    EXPECT_NE(r.output.find("\narg[a b]\narg[]\narg[q\"uote]\narg[--flag]\n"), std::string::npos) << r.output;
    const char* fds = std::strstr(out, "socket_open=");
    ASSERT_NE(fds, nullptr) << r.output;
    ASSERT_EQ(std::sscanf(fds, "socket_open=%d file_open=%d", &sock, &file), 2);
    EXPECT_EQ(sock, 0);
    EXPECT_EQ(file, 0);
}

}  // namespace
