// BIOS dispatch source of the empty translated image: no translated BIOS
// functions, an empty BIOS dispatch table, and the built-in backend whose two
// dispatch slots run the guest-call dispatcher (which hands every target to
// the interpreter). The backend describes the system's own BIOS, built from
// bios/ at build time: its image, kernel window, anchors, kernel bodies and
// patch ranges come from the generated openbios_image.h. The code
// generator's output replaces this file.
#include "runtime/core/dispatch.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/psx_bios_backend.h"

#include "openbios_image.h"

void psx_game_dispatch_install();

uint32_t OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t target) { return psx_dispatch_impl(ctx, target, 0); }

uint32_t OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t ret) {
  return psx_dispatch_impl(ctx, target, ret);
}

#ifdef OPENBIOS_HAVE_IMAGE
BiosBackendDesc OpenBIOS_psx_bios_backend = {
    &kOpenBiosImage,     OpenBIOS_psx_dispatch,
    OpenBIOS_psx_dispatch_call,
    kOpenBiosBodies,     sizeof kOpenBiosBodies / sizeof kOpenBiosBodies[0],
    kOpenBiosPatchRanges, sizeof kOpenBiosPatchRanges / sizeof kOpenBiosPatchRanges[0]};
const uint8_t* psx_bios_builtin_rom_image() { return kOpenBiosRom; }
#else
// Built without the guest toolchain: no image, no kernel window, no anchors.
static const BiosImageDesc OpenBIOS_image = {0, 0, 0, 0, 0, 524288, 0, 0, "", "OPENBIOS", 1, 0};
BiosBackendDesc OpenBIOS_psx_bios_backend = {&OpenBIOS_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
                                             nullptr, 0, nullptr, 0};
const uint8_t* psx_bios_builtin_rom_image() { return nullptr; }
#endif

BiosBackendDesc* const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count = 1;

namespace {
struct OpenBIOSDispatchInit {
  OpenBIOSDispatchInit() {
    g_psx_cps_mode = 1;
    psx_dispatch_install_bios_table(nullptr, 0);
    psx_game_dispatch_install();
  }
} s_init;
}  // namespace
