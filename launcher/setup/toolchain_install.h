// Fetching and installing a portable toolchain pack: the update check
// against the release repository's latest tag, the pinned archive's
// download, the installation of a downloaded or picked archive into the
// shared toolchain cache (a staging folder, one folder per version,
// "latest", the project's link and stamp, activation, removal of older
// installs, progress), and host_ensure_toolchain_with_progress, the
// game-info slot `ensure_toolchain` that the wizard's toolchain job calls.
//
// Trust: a downloaded pack's cmake, clang and Python run right after the
// install, so the archive must match the SHA-256 that the build pins for
// this platform before anything is unpacked (a mismatch is refused and the
// file removed), and requests go only over https, or plain http to a
// loopback address. Unpacking refuses entries with absolute paths, ".."
// parts, links leading out of the staging folder (followed through the
// links before them, and once more on disk) and special files. An archive
// the player picked has no digest to match: the launcher shows its SHA-256
// and the programs in it, and installs it only when the player agrees.
//
// The release identity is a setting: SELKHAR_TOOLCHAIN_API_URL,
// SELKHAR_TOOLCHAIN_WEB_URL and SELKHAR_TOOLCHAIN_REPO ("owner/name")
// replace the built-in hosts and repository. The pin (release tag, archive
// name, SHA-256) comes with the build (the KESTROVA_TOOLCHAIN_PIN_* cache
// variables); without one the update check offers nothing and automatic
// download is refused, while installing a picked archive still works.
//
// HTTP runs in process through libcurl, archives unpack in process through
// libarchive. Runs on the background job (ensure) or the launcher thread
// (update check), never both at once; the host state is setup_host.h's.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/velmor_launcher_c.h"

// What the build pins for this platform's pack; all empty when nothing is
// published for it.
struct ToolchainPin {
    std::string tag;      // release tag, such as "v1.0.15"
    std::string archive;  // archive file name in that release
    std::string sha256;   // 64 hex digits
};
// Replaces the pin in use, the build's (a program that publishes its own
// packs, or a test serving its own archives).
void toolchain_install_set_pin(const ToolchainPin& pin);

// 1 with the latest release tag in buf (cut to size - 1 characters).
int host_remote_toolchain_version(char* buf, size_t size);
// The active pack's version, or "".
void host_local_toolchain_version(char* buf, size_t size);
// The game-info slot toolchain_update_available: 1 when a newer pack than
// the installed one is released (and this build can fetch it); both
// versions are returned for display.
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size);
// The game-info slot describe_toolchain_archive: the archive's SHA-256 (64
// hex digits) and its programs (the executable files, ", " between them,
// cut to runs_size - 1), for the player to confirm before installing.
// 1 on success, else 0 with the reason in err.
int host_describe_toolchain_archive(const char* archive, char* sha256, size_t sha_size, char* runs,
                                    size_t runs_size, char* err, size_t err_size);
int host_download_and_install_toolchain(VelmorLauncherCProgressFn progress, void* user, char* err, size_t err_size);
int host_install_toolchain_from_zip(const char* archive, VelmorLauncherCProgressFn progress, void* user, char* err,
                                    size_t err_size);
// Mode 0: find or repair what is installed, else install the given
// archive, never download; 1: the same, downloading when no archive is
// given; 2: update, always installing or downloading a new pack. 1 when a
// usable toolchain is active at the end, else 0 with the reason in err.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_size,
                                        VelmorLauncherCProgressFn progress, void* user);
