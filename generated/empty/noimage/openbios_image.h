// The built-in BIOS image when the guest toolchain was not available at
// build time: none. OpenBIOS_dispatch.cpp then publishes a backend with no
// image bytes, no kernel window and no anchors.
#pragma once
