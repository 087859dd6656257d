// The host's disc check: whether a disc image the player picked is one this
// build's title accepts, for the launcher (the `disc_verify` callback of its
// game information) and for the --launcher-disc-check mode.
//
// The identity comes from the disc identity module (identify_disc): the
// title's expected serial (game.toml [game] id), its expected image CRC
// (disc_crc) and accepted TOC fingerprints (required_disc_fps); with none
// of them any bootable image is accepted. The netplay judgement uses the
// title's [netplay] disc rules while netplay is offered. Main thread.
#pragma once
#include <string>

#include "launcher/velmor_launcher_c.h"

namespace TolvaneV4 {
struct GameConfig;
}
struct HostOptions;

// The title whose identity the check applies (null: none, any bootable
// disc) and whether netplay is offered; copied.
void host_disc_check_set_game(const TolvaneV4::GameConfig* game, bool netplay_offered);
// The launcher's disc check: 0 for a null or empty path or a null record,
// else 1 with the record zeroed and filled (status 1 accepted, 3 not, with
// the reason in `message`).
int ae_disc_verify(const char* path, VelmorLauncherCDiscVerify* out);
// The last disc checked and its TOC fingerprint ("" before any).
const std::string& host_disc_check_last_path();
const std::string& host_disc_check_last_fingerprint();
// --launcher-disc-check: checks the disc given on the command line, prints
// one line with the verdict and the reason, and returns the exit status
// (0 accepted, 1 not). No window, no guest.
int host_run_launcher_disc_check(const HostOptions& options);
