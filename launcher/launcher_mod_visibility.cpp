// The mod visibility rules (see launcher_mod_visibility.h). Called by the
// launcher screens on the main thread, once or more per frame; each call walks
// the provider's features afresh, since the player may change them between
// frames and the provider keeps no cursor.
#include "launcher/launcher_mod_visibility.h"

#include <cstring>

namespace {

bool enforces_concealment(const VelmorLauncherCModProvider* provider) {
    return provider && provider->hide_hidden_features != 0;
}

// Reads feature `index` into a cleared record; a failed read is no row.
bool read_feature(const VelmorLauncherCModProvider* provider, int index, VelmorLauncherCModFeature* out) {
    std::memset(out, 0, sizeof *out);
    return provider->feature_get(provider->user, index, out) != 0;
}

}  // namespace

int launcher_mod_feature_concealed(const VelmorLauncherCModProvider* provider, const VelmorLauncherCModFeature* feature) {
    return feature && feature->hidden && enforces_concealment(provider) ? 1 : 0;
}

int launcher_mod_feature_listed(const VelmorLauncherCModProvider* provider, const VelmorLauncherCModFeature* feature) {
    if (!feature) return 0;
    if (!feature->hidden) return 1;
    if (enforces_concealment(provider)) return 0;
    return feature->enabled ? 1 : 0;
}

int launcher_mod_package_listed(const VelmorLauncherCModProvider* provider, const char* package_id) {
    if (!provider || !provider->feature_count || !provider->feature_get || !package_id ||
        !enforces_concealment(provider))
        return 1;
    const int count = provider->feature_count(provider->user);
    bool matched = false;
    VelmorLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        if (!read_feature(provider, i, &feature) || std::strcmp(feature.package_id, package_id) != 0) continue;
        matched = true;
        if (!launcher_mod_feature_concealed(provider, &feature)) return 1;
    }
    // A package whose features are all concealed is hidden; one without any
    // feature (or whose reads all failed) stays listed.
    return matched ? 0 : 1;
}

int launcher_mod_listed_feature_count(const VelmorLauncherCModProvider* provider) {
    if (!provider || !provider->feature_count || !provider->feature_get) return 0;
    const int count = provider->feature_count(provider->user);
    int listed = 0;
    VelmorLauncherCModFeature feature;
    for (int i = 0; i < count; ++i)
        if (read_feature(provider, i, &feature) && launcher_mod_feature_listed(provider, &feature)) ++listed;
    return listed;
}
