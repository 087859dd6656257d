// The host's disc check (see host_disc_check.h).
//
// A disc is accepted when the boot path can read its executable through
// SYSTEM.CNF (so Play would start it) and every identity the title names
// holds. The reasons are the disc reader's own messages for an image that
// cannot be read, else one sentence naming the identity that failed.
#include "runtime/host/host_disc_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/config/config_loader.h"
#include "runtime/disc/disc_identity.h"
#include "runtime/host/host_session.h"

namespace {

struct CheckedTitle {
    bool set = false;
    bool netplay = false;
    std::string name;
    std::string expected_serial;
    bool has_crc = false;
    uint32_t crc = 0;
    std::vector<std::string> fingerprints;
    TolvaneV4::NetplayDiscExpect expect;
};
CheckedTitle g_title;
std::string g_last_path, g_last_fingerprint;

// The reason with the picked path shortened to its file name: the record
// holds 159 characters, and a long folder would cut the reason itself off
// (the launcher shows the file's name beside it).
std::string with_file_name(std::string text, const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return text;
    const std::string name = path.substr(slash + 1);
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), name);
    return text;
}

// A boot-image reader's failure in a player's words: the file cannot be
// read as a disc image at all, or it is one but holds no game to start.
std::string player_sentence(const std::string& reader, const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (reader.rfind("cannot open disc image ", 0) == 0 || reader.rfind("cannot read ", 0) == 0)
        return name + " cannot be read as a disc image: the file is damaged, incomplete or of another kind.";
    return name + " is not a PlayStation game disc that can start: no game was found on it.";
}

void copy_cut(char* dst, size_t size, const std::string& text) {
    std::snprintf(dst, size, "%s", text.c_str());
}

}  // namespace

void host_disc_check_set_game(const TolvaneV4::GameConfig* game, bool netplay_offered) {
    g_title = CheckedTitle{};
    g_title.netplay = netplay_offered;
    if (!game) return;
    g_title.set = true;
    g_title.name = game->name;
    g_title.expected_serial = game->id;
    g_title.has_crc = game->has_disc_crc;
    g_title.crc = game->disc_crc;
    g_title.fingerprints = game->required_disc_fps;
    g_title.expect.require_full_cue = game->require_cue;
    g_title.expect.track_count = game->required_tracks;
    g_title.expect.check_lead_out = game->has_required_leadout_lba;
    g_title.expect.lead_out_lba = uint32_t(game->required_leadout_lba);
    g_title.expect.toc_fingerprint = game->required_disc_fp;
}

int ae_disc_verify(const char* path, VelmorLauncherCDiscVerify* out) {
    if (!path || !path[0] || !out) return 0;
    std::memset(out, 0, sizeof *out);
    const CheckedTitle& t = g_title;
    TolvaneV4::DiscIdentity id;
    try {
        id = TolvaneV4::identify_disc(path, t.expected_serial, t.crc, t.has_crc, t.has_crc,
                                      t.netplay ? &t.expect : nullptr);
    } catch (const std::exception& e) {
        id.error = e.what();  // a path the file system refuses to name
    }
    g_last_path = path;
    g_last_fingerprint = id.toc_fingerprint;
    copy_cut(out->serial, sizeof out->serial, id.serial.empty() ? t.expected_serial : id.serial);
    copy_cut(out->region, sizeof out->region, id.region);
    copy_cut(out->fingerprint, sizeof out->fingerprint, id.toc_fingerprint);
    out->identified = id.iso_header_found ? 1 : 0;
    out->netplay_ok = !t.netplay || id.netplay_ok ? 1 : 0;

    std::string why;
    BootImage boot;
    char text[192];
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        why = "This disc image was not found: " + std::string(path) + ". It may have been moved or deleted.";
    } else if (std::string reader; !host_read_boot_image(path, &boot, &reader)) {
        // The reader's sentence names its layers (image kind, container,
        // file system); the player gets one sentence about the file, and the
        // terminal keeps the reader's for a report.
        std::fprintf(stderr, "tolvane: disc check: %s\n", reader.c_str());
        why = player_sentence(reader, path);
    } else if (!id.expected_serial_given ? false : !id.expected_serial_found) {
        std::snprintf(text, sizeof text, "This is not the disc %s needs: its serial %s was not found on it.",
                      t.name.empty() ? "this game" : t.name.c_str(), t.expected_serial.c_str());
        why = text;
    } else if (t.has_crc && !id.crc_matches) {
        std::snprintf(text, sizeof text, "Disc image CRC32 %08X does not match the expected %08X.", id.crc32, t.crc);
        why = id.crc_computed ? text : id.error;
    } else if (!t.fingerprints.empty() &&
               std::find(t.fingerprints.begin(), t.fingerprints.end(), id.toc_fingerprint) == t.fingerprints.end()) {
        why = "Disc TOC fingerprint does not match any dump this build accepts.";
    }
    if (why.empty()) {
        out->status = 1;
        if (t.netplay && !id.netplay_ok) copy_cut(out->message, sizeof out->message, id.netplay_message);
    } else {
        out->status = 3;
        copy_cut(out->message, sizeof out->message, with_file_name(why, path));
    }
    return 1;
}

const std::string& host_disc_check_last_path() { return g_last_path; }
const std::string& host_disc_check_last_fingerprint() { return g_last_fingerprint; }

int host_run_launcher_disc_check(const HostOptions& opt) {
    // The start-up overlay worker starts only with a session; in this mode
    // none runs, so there is nothing to join before the answer.
    TolvaneV4::GameConfig game;
    bool have_game = false;
    if (!opt.game.empty()) {
        try {
            game = TolvaneV4::load_game_config(opt.game);
            have_game = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane: %s: %s\n", opt.game.c_str(), e.what());
            return 1;
        }
    }
    host_disc_check_set_game(have_game ? &game : nullptr, false);
    VelmorLauncherCDiscVerify r;
    if (!ae_disc_verify(opt.disc.c_str(), &r)) {
        std::printf("disc check: refused: no disc given\n");
        return 1;
    }
    const bool ok = r.status == 1 || r.status == 2;
    std::string detail = r.message[0] ? r.message : "";
    if (ok && detail.empty()) {
        detail = r.serial[0] ? std::string("serial ") + r.serial : std::string("no serial");
        if (r.region[0]) detail += std::string(", region ") + r.region;
    }
    std::printf("disc check: %s: %s\n", ok ? "accepted" : "refused", detail.c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}
