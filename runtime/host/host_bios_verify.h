// The launcher's BIOS check on this host (the `bios_verify` callback of its
// game information): whether a BIOS image the player picked can run in this
// build, and the sentence the launcher shows for it.
//
// An image must be exactly 512 KB. One whose size and CRC-32 match a
// backend compiled into the program runs as it is; one of the known retail
// images runs through its native BIOS module (runtime/overlay/
// psx_bios_module.h), ready once that module is cached beside the executable
// and otherwise waiting for the launcher's one-time preparation (or, without
// an overlay toolchain, for a generate and rebuild where the build can do
// one); any other 512 KB image is accepted with a warning, since the session
// runs an image no backend matches in the interpreter from its reset vector.
// Without a path the game runs on the bundled OpenBIOS. Main thread.
#pragma once
#include "launcher/velmor_launcher_c.h"

// The executable's folder (relative BIOS paths and the module cache are
// found from it) and whether this build can generate and rebuild itself
// (the game information's prepare_generate or prepare_disc). Copied.
void ae_bios_verify_set_host(const char* exe_dir, bool generation_possible);
// The check: 0 only for a null record; else 1 with the record zeroed and
// usable, warning, needs_prepare and status_text (at most 159 characters)
// filled. Never sets bypassed.
int ae_bios_verify(const char* path, VelmorLauncherCBiosVerify* out);
