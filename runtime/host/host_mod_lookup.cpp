// Mod package lookup by id (see host_mod_lookup.h).
#include "runtime/host/host_mod_lookup.h"

#include <cstring>

// Scans the provider's packages in index order and copies the first exact, case-sensitive id match
// to the caller; without a match the output stays untouched.
int ae_mod_package_get_by_id(const VelmorLauncherCModProvider* provider, const char* id,
                             VelmorLauncherCModPackage* out) {
  if (!provider || !id || !id[0] || !out || !provider->package_count || !provider->package_get) return 0;
  const int n = provider->package_count(provider->user);
  for (int i = 0; i < n; ++i) {
    VelmorLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    // An entry that can't be read is skipped, so the search goes on.
    if (!provider->package_get(provider->user, i, &pkg)) continue;
    if (std::strcmp(pkg.id, id) == 0) {
      *out = pkg;
      return 1;
    }
  }
  return 0;
}
