// The host's code-generation entries and this title's configuration of the
// setup host (see host_codegen.h).
#include "runtime/host/host_codegen.h"

#include "launcher/setup/codegen_host.h"
#include "launcher/setup/codegen_rebuild.h"
#include "launcher/setup/codegen_relaunch.h"

// One constant table describes this title to the setup host, and the three functions below are
// thin forwarders to it. The values match their fields by position, so dropping one of the two
// equal "game.toml" entries would shift every later string by one field. Neighbouring literals
// without a comma between them form a single text.
const CodegenHostConfig kCodegenConfig = {
    "Kestrova",
    "KESTROVAVELMOR_PROJECT_ROOT",
    "KESTROVAVELMOR_BUILD_DIR",
    "KESTROVAVELMOR_FORCE_SETUP",
    "tolvane/tolvane_cli.py",
    "game.toml",
    "game.toml",
    "generated/GAME_000.01_dispatch.c",
    "build-release",
    "psx-runtime",
    "Kestrova_Recompiled",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C, then cmake --build. The product lives "
    "under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C, then quits and rebuilds via a helper. "
    "Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local tolvane SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

// Passes the table's address, which stays valid for the whole run because the table has static
// storage.
void psx_game_codegen_setup_apply(VelmorLauncherCGameInfo* info) { tolvane_codegen_host_apply(info, &kCodegenConfig); }

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    tolvane_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { tolvane_codegen_host_relaunch_or_exit(disc_path); }
