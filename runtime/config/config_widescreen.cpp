// [widescreen] tables, draw-distance clamps and mod immediate sites.
#include "runtime/config/config_internal.h"

namespace TolvaneV4 {

void parse_widescreen_tables(const toml::value&, const std::string&, const std::filesystem::path&, GameConfig&) {}
std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value&, const std::string&) { return {}; }
std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value&, const std::string&) { return {}; }

}  // namespace TolvaneV4
