// Installed mod packages as the netplay offers see them through the mod
// provider the host hands the launcher: a package by id, and the text that
// names a feature's chosen options in a lobby mod plan.
#pragma once
#include "launcher/velmor_launcher_c.h"

#include <cstddef>

// 1 and the first package of the provider's list with that id, else 0
// (also for an empty id or no provider).
int ae_mod_package_get_by_id(const VelmorLauncherCModProvider* provider, const char* id,
                             VelmorLauncherCModPackage* out);

// Size of a plan package's features text, terminator included.
constexpr size_t kAeFeatureTextBytes = 384;
// Appends the feature's chosen options to text (a features text of 384
// bytes that ends with the feature's id): "+<option>=<value>" for each
// option the provider lists, in its order. Bytes outside letters, digits
// and "-._/:" are written as "~" and two hex digits, so the text stays in
// the lobby's feature character set and "+", "=" and "," keep their
// meaning. An option that does not fit whole (383 characters at most) ends
// the list. Nothing without the provider's feature options.
void ae_append_feature_options(char* text, const VelmorLauncherCModProvider* provider,
                               const VelmorLauncherCModFeature* feature);
