// The stereo bridge of a build without an OpenXR backend (see psx_openxr.h).
#include "runtime/xr/psx_openxr.h"

int psx_openxr_session_active(void*, int) { return 0; }
int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_end(int, PsxOpenXRCopyFn) { return 0; }
int psx_openxr_compiled_in() { return 0; }
