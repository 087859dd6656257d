// Which mod features and packages the launcher's screens list. A feature's
// manifest can mark it concealed (`hidden`), and a provider can enforce that
// concealment (its `hide_hidden_features` value). The Mods view, the quick
// list on the dashboard and the lobby all ask these four rules, so a feature
// is shown or hidden the same way everywhere.
//
// The rules read only the provider table and feature records of
// velmor_launcher_c.h. A null provider, a missing slot or a failing read is
// never an error: it only decides what is listed, as each rule says.
#pragma once
#include "launcher/velmor_launcher_c.h"

// 1 when the feature is marked concealed and the provider enforces
// concealment; 0 otherwise (also for a null feature or provider).
int launcher_mod_feature_concealed(const VelmorLauncherCModProvider* provider, const VelmorLauncherCModFeature* feature);

// 0 for a null feature; 1 for a feature not marked concealed. A concealed
// feature is listed only while it is enabled and concealment is not enforced,
// so a player can still turn off what is running.
int launcher_mod_feature_listed(const VelmorLauncherCModProvider* provider, const VelmorLauncherCModFeature* feature);

// Whether the row of a package is shown: 0 only when concealment is enforced
// and the package has at least one feature, all of them concealed. Without a
// provider, its feature slots or a package id the package is listed.
int launcher_mod_package_listed(const VelmorLauncherCModProvider* provider, const char* package_id);

// The features launcher_mod_feature_listed accepts; 0 without a provider or
// its feature slots, or when the provider reports none.
int launcher_mod_listed_feature_count(const VelmorLauncherCModProvider* provider);
