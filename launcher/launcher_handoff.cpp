// The negotiated match's hand-off (see launcher_handoff.h).
#include "launcher/launcher_handoff.h"

#include "runtime/platform/platform_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Takes one launch attempt from the environment variable to an exit code and a JSON status file.
// The entry function runs its checks as a chain in which each step needs the one before, and the
// first to fail leaves its reason in a shared error buffer. Failures meet at a single exit that
// logs the reason, writes it as the status and returns 1. The caller's settings and output path
// are written only after the whole chain has passed.
constexpr long kMaxRecordBytes = 4194304;

void set_error(char* err, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

// Reads the whole record into text (zero-terminated); false with the reason.
bool read_record(const char* path, std::vector<char>* text, char* err, size_t err_size) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        set_error(err, err_size, "cannot read the launch record %s", path);
        return false;
    }
    // Stays -1 when the seek fails, so that case is refused by the same range check as an empty
    // file.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size <= 0 || size > kMaxRecordBytes) {
        std::fclose(f);
        set_error(err, err_size, "the launch record %s is empty or too large", path);
        return false;
    }
    try {
        // One byte more than the file: a 10-byte record gets 11 zeroed bytes, and the read fills
        // the first 10, leaving the terminator in place.
        text->assign(static_cast<size_t>(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        set_error(err, err_size, "cannot read the launch record %s", path);
        return false;
    }
    const size_t got = std::fread(text->data(), 1, static_cast<size_t>(size), f);
    std::fclose(f);
    if (got != static_cast<size_t>(size)) {
        set_error(err, err_size, "cannot read the launch record %s", path);
        return false;
    }
    return true;
}

// The answer beside the record, replaced whole: a reader never sees half.
void write_status(const char* record_path, const std::string& bytes) {
    // Without a record path there is no place for an answer; the failure then shows only on stderr
    // and in the return value.
    if (!record_path || !*record_path) return;
    char path[1100];
    std::snprintf(path, sizeof path, "%s.status", record_path);
    plat_file_replace(path, bytes.data(), bytes.size());
}

}  // namespace

std::string launcher_handoff_failure_status(const char* why) {
    std::string s = "{\"ok\":false,\"why\":\"";
    for (const char* p = why ? why : ""; *p; ++p) {
        // Unsigned, because where char is signed the bytes of UTF-8 text would be negative and
        // pass the control character test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) {
            s += ' ';
        } else {
            // The quote in a"b gets a backslash before it, so it cannot end the JSON string early.
            if (c == '"' || c == '\\') s += '\\';
            s += static_cast<char>(c);
        }
    }
    s += "\"}\n";
    return s;
}

int launcher_netplay_handoff(VelmorLauncherCSettings* settings, const VelmorLauncherCGameInfo* gi,
                             const char* initial_game_path, char* out_path, size_t out_path_size) {
    char record_path[1024] = {};
    const char* value = std::getenv("VELMOR_NETPLAY_LAUNCH");
    // Copied before the variable is cleared, since the pointer from getenv may not survive that
    // change.
    std::snprintf(record_path, sizeof record_path, "%s", value ? value : "");
    // Child processes (the game's helpers) must not start the match again.
    static char kCleared[] = "VELMOR_NETPLAY_LAUNCH=";
    // putenv may keep the pointer itself, so the buffer has to be static.
    putenv(kCleared);

    char err[512] = {};
    const VelmorLauncherCNetplayCallbacks* np = gi ? gi->netplay : nullptr;
    const char* game = initial_game_path ? initial_game_path : "";
    VelmorLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    std::vector<char> text;
    bool ok = false;
    if (!np || !np->ingest_launch || !np->fill_launch) {
        set_error(err, sizeof err, "this build of the game cannot start a match it did not negotiate itself; update the game");
    } else if (read_record(record_path, &text, err, sizeof err)) {
        // Zero means success here, while fill_launch and commit_netplay report success with
        // nonzero.
        if (np->ingest_launch(np->user, text.data(), err, sizeof err) != 0) {
            // err is still empty unless the callback wrote its own reason, which is kept.
            if (!err[0]) set_error(err, sizeof err, "the game refused the launch record");
        } else if (!np->fill_launch(np->user, &launch) || !launch.valid) {
            const char* why = np->last_error ? np->last_error(np->user) : nullptr;
            const bool has = why && *why;
            set_error(err, sizeof err, "the game could not settle the match%s%s", has ? ": " : "", has ? why : "");
        } else if (gi->mods && gi->mods->commit_netplay && !gi->mods->commit_netplay(gi->mods->user, game)) {
            set_error(err, sizeof err, "the game's mods could not be cleared for the match");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "netplay handoff: %s\n", err);
        write_status(record_path, launcher_handoff_failure_status(err));
        return 1;
    }
    if (np->clear_launch_pending) np->clear_launch_pending(np->user);
    if (settings) settings->netplay_launch = launch;
    if (out_path && out_path_size) std::snprintf(out_path, out_path_size, "%s", game);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id, launch.slot);
    write_status(record_path, "{\"ok\":true}\n");
    return 0;
}
