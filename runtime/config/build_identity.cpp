// The build identity (see build_identity.h); build_identity.inc is written
// by cmake/BuildIdentity.cmake whenever a source changes.
#include "runtime/config/build_identity.h"

namespace {
constexpr char kBuildIdentity[] =
#include "build_identity.inc"
    ;
static_assert(sizeof kBuildIdentity == 65, "the build identity is 64 hexadecimal digits");
}  // namespace

const char* psx_build_identity() { return kBuildIdentity; }
