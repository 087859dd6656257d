// The run's images and the asset and font path rules (see launcher_imgui.h).
#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/velmor_emoji.h"
#include "runtime/platform/sdl3_layer.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns asset names into paths and fills the shared global textures that the screens draw from.
// launcher_textures_load picks file names from the model's profile, with defaults where the
// profile names none, sends each through asset to get a path under the program's base directory,
// and loads it into its global. launcher_textures_free releases that same set again. The model's
// profile and artwork path must be set before the load, since they are read just once there. Font
// lookup is separate: a bundled file first, then fontconfig.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak, g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherPadInfo g_pads[kLauncherMaxPads];
int g_pad_count = 0;

// Same order as g_cart: the loader uses one index for both arrays.
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
const int kExpect[4] = {11, 12, 13, 14};

namespace {

bool is_absolute(const std::string& p) {
    // Either slash counts, and a drive letter counts only with a slash after the colon: "C:/a" is
    // absolute, while "C:a" is joined to the base like a relative name.
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
           (p[2] == '/' || p[2] == '\\');
}

void free_texture(LauncherTexture* t) {
    launcher_texture_free(t);
    *t = LauncherTexture{0, 0, 0};
}

// Gives the file of fontconfig's match, or an empty string when fontconfig is unavailable, the
// pattern does not parse or the match belongs to another family. The family comparison is exact,
// case included, and looks only at the match's first family name.
std::string fontconfig_file(const char* pattern, const char* family) {
    if (!pattern || !FcInit()) return {};
    std::string out;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return {};
    // FcFontMatch expects a pattern that has been through both substitutions; without them the
    // configured rules and default values are not considered.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        // Both strings stay owned by the match, so the path is copied into out before the match is
        // destroyed.
        FcChar8* file = nullptr;
        FcChar8* fam = nullptr;
        // fontconfig always answers with some face: only the asked family counts.
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch && fam &&
            !std::strcmp(reinterpret_cast<const char*>(fam), family) &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            out = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return out;
}

}  // namespace

// ---- Assets ------------------------------------------------------------------------------------------------

std::string asset_from(const char* base, const char* relative) {
    std::string rel = relative ? relative : "";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (is_absolute(rel)) return rel;
    std::string b = base ? base : "";
    std::replace(b.begin(), b.end(), '\\', '/');
    // The separator goes in only between two non-empty parts. Base "C:\app" with "img\a.tga" gives
    // "C:/app/img/a.tga"; an empty base leaves "img/a.tga" relative instead of turning it into
    // "/img/a.tga".
    if (!b.empty() && b.back() != '/' && !rel.empty()) b += '/';
    return b + rel;
}

std::string asset(const char* relative) { return asset_from(sdl3::GetBasePath(), relative); }

std::string launcher_font_path(const char* assets_relative, const char* fontconfig_pattern, int*) {
    const std::string local = asset(assets_relative);
    // Opening the bundled file is the existence test; the system's fonts are asked only when this
    // fails.
    if (FILE* f = std::fopen(local.c_str(), "rb")) {
        std::fclose(f);
        return local;
    }
    if (!fontconfig_pattern) return {};
    std::string family(fontconfig_pattern);
    // The family is the part before the first colon: "Sans:bold" gives "Sans". Without a colon,
    // find returns npos and the whole pattern is kept.
    family = family.substr(0, family.find(':'));
    return fontconfig_file(fontconfig_pattern, family.c_str());
}

void load_pad_texture(LauncherTexture* texture, const std::string& path) {
    unsigned char header[18];
    // Byte 16 of the 18-byte TGA header is the pixel depth. A 32-bit picture is loaded as it is;
    // any other depth, a short file or one that cannot be opened goes to the colour-key loader.
    bool as_is = false;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        as_is = std::fread(header, 1, sizeof header, f) == sizeof header && header[16] == 32;
        std::fclose(f);
    }
    if (as_is) launcher_texture_load(texture, path.c_str());
    else launcher_texture_load_colorkey(texture, path.c_str(), 24);
}

void launcher_textures_load(const LauncherModel* m) {
    const LauncherSystemProfile* prof = m ? m->profile : nullptr;
    const char* boxart = m && m->artwork_path && *m->artwork_path ? m->artwork_path : nullptr;
    launcher_texture_load(&g_boxart, boxart ? asset(boxart).c_str() : asset("assets/img/boxart.tga").c_str());
    const char* pad = prof && prof->pad_image ? prof->pad_image : "pad.tga";
    load_pad_texture(&g_pad, asset((std::string("assets/img/") + pad).c_str()));
    // The mode pictures are pad pictures too: keyed like the generic one.
    if (prof && prof->pad_image_analog)
        load_pad_texture(&g_pad_analog, asset((std::string("assets/img/") + prof->pad_image_analog).c_str()));
    if (prof && prof->pad_image_digital)
        load_pad_texture(&g_pad_digital, asset((std::string("assets/img/") + prof->pad_image_digital).c_str()));
    const char* brand = prof && prof->brand_image ? prof->brand_image : "brand_mark.tga";
    // A null brand_image means the default picture, but an empty one means no brand picture at
    // all.
    if (*brand) launcher_texture_load(&g_brand, asset((std::string("assets/img/") + brand).c_str()).c_str());
    if (prof && prof->wordmark_image && *prof->wordmark_image)
        launcher_texture_load(&g_wordmark, asset((std::string("assets/img/") + prof->wordmark_image).c_str()).c_str());
    // Cartridge and tpak pictures are loaded only for a model with pak ports; otherwise their
    // textures keep their initial state.
    if (launcher_model_pak_ports(m) > 0) {
        for (int i = 0; i < 5; ++i)
            launcher_texture_load(&g_cart[i], asset((std::string("assets/img/") + kCartFiles[i]).c_str()).c_str());
        launcher_texture_load(&g_tpak, asset("assets/img/tpak_empty.tga").c_str());
    }
    launcher_texture_load(&g_verdict_ok, asset("assets/img/verdict_ok.tga").c_str());
    launcher_texture_load(&g_verdict_warn, asset("assets/img/verdict_warn.tga").c_str());
    launcher_texture_load(&g_verdict_bad, asset("assets/img/verdict_bad.tga").c_str());
    launcher_texture_load(&g_verdict_none, asset("assets/img/verdict_none.tga").c_str());
    launcher_texture_load(&g_memcard, asset("assets/img/memcard.tga").c_str());
    // A missing flag sheet is reported but does not stop the launcher.
    if (!velmor_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_textures_free() {
    // Runs without asking the profile, so textures that were never loaded pass through too. A
    // texture added to the loader must be added here as well.
    for (LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok,
                               &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark})
        free_texture(t);
    for (LauncherTexture& t : g_cart) free_texture(&t);
    free_texture(&g_tpak);
}

