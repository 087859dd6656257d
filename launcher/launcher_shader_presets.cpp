// The shader preset row of the display panel and the preset list behind it
// (see launcher_settings_view.h). The list is read from disk again each time
// the row draws and each time its combo opens, so presets dropped into the
// folder show without a restart; the folder is small and the walk stays
// well inside a frame.
#include "launcher/launcher_settings_view.h"

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_widgets.h"
#include "runtime/platform/sdl3_layer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Finds the shader presets under assets/shaders, names them for display and lets the player choose
// one. A walk of the folder fills g_shader_presets; the row's combo lists those entries, marks the
// one that is the same file as the stored setting, and hands a pick to the model as a path. The
// current label is looked up in the shared list as it stands, so refresh_shader_presets has to run
// before shader_current_label.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

bool s_base_set = false;
std::string s_base;
// s_root holds a usable path only while this is true; shader_presets_set_base clears it so that
// the next shader_root call works the folder out again.
bool s_root_known = false;
std::string s_root;

// A path given relative to the executable's folder (or the tests' base).
std::string beside_program(const char* relative) {
    return s_base_set ? asset_from(s_base.c_str(), relative) : asset(relative);
}

bool preset_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // above 0x7F can be. "CRT.GLSLP" passes like "crt.glslp".
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glsl" || ext == ".glslp";
}

// Folders and files whose name begins with "_" or "." are the preset
// packs' own parts (pass sources, textures) or hidden ones.
bool hidden_component(const fs::path& relative) {
    // Takes a path relative to the preset folder: with a full path, a dot folder above the root
    // would hide every preset. One marked part at any depth is enough, so "pack/_passes/blur.glsl"
    // is hidden.
    for (const fs::path& part : relative) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
    }
    return false;
}

void tip(const char* text) {
    // The hover test is about the item drawn last, so a call belongs directly after its item.
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    kit_record_last((std::string("tip:") + text).c_str());
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::EndTooltip();
}

}  // namespace

void shader_presets_set_base(const char* base) {
    s_base_set = base != nullptr;
    s_base = base ? base : "";
    s_root_known = false;
}

const std::string& shader_root() {
    if (!s_root_known) {
        s_root = beside_program("assets/shaders");
        s_root_known = true;
    }
    return s_root;
}

// "crt/my-scan_v2.glslp" loses its extension, has its separators turned to spaces and comes out as
// "Crt My Scan V2".
std::string shader_preset_label(const std::string& relative) {
    std::string label = fs::path(relative).replace_extension().generic_string();
    for (char& c : label)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool word_start = true;
    for (char& c : label) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (std::isspace(b)) {
            word_start = true;
        } else {
            // Bytes from 0x80 up are parts of UTF-8 characters and stay as they are; changing one
            // alone would break the character.
            if (word_start && b < 0x80) c = char(std::toupper(b));
            word_start = false;
        }
    }
    return label;
}

void refresh_shader_presets() {
    g_shader_presets.clear();
    const fs::path root = shader_root();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // Errors go to ec instead of being thrown. One while stepping ends the walk, and the presets
    // found up to then are kept.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || !preset_extension(p)) continue;
        const fs::path relative = p.lexically_relative(root);
        if (relative.empty() || hidden_component(relative)) continue;
        g_shader_presets.push_back({shader_preset_label(relative.generic_string()), p.generic_string()});
    }
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

bool shader_path_matches(const std::string& preset_path, const char* chosen) {
    if (!chosen || !chosen[0]) return false;
    // The setting may be a full path or one relative to the program's folder, so both readings are
    // tried. Files are compared, not spellings; a path that no longer exists gives an error and
    // counts as no match.
    for (const std::string& candidate : {std::string(chosen), beside_program(chosen)}) {
        std::error_code ec;
        if (fs::equivalent(preset_path, candidate, ec) && !ec) return true;
    }
    return false;
}

std::string shader_preset_stored_path(const LauncherModel* m, const ShaderPresetEntry& entry) {
    const bool snes = m && m->platform_name && !std::strcmp(m->platform_name, "SUPER NINTENDO");
    // For a preset inside the root, "crt/a.glslp" is stored as "assets/shaders/crt/a.glslp". An
    // empty result or one starting with ".." means the entry is not under the root, and its own
    // path is kept.
    const std::string relative = fs::path(entry.path).lexically_relative(shader_root()).generic_string();
    if (snes || relative.empty() || relative.rfind("..", 0) == 0) return entry.path;
    return "assets/shaders/" + relative;
}

std::string shader_current_label(const LauncherModel* m) {
    const char* chosen = m ? m->settings.shader : "";
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (shader_path_matches(e.path, chosen)) return e.label;
    // A setting that matches no listed preset, such as a file picked from another folder, reads as
    // "Custom".
    return chosen[0] ? "Custom" : "None";
}

void draw_shader_row(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !m->shader_offered) return;
    row_label("Shader", t);
    kit_record_last("row:Shader");
    refresh_shader_presets();
    const std::string current = shader_current_label(m);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room for the three buttons to the right: their texts, padding on both sides of each (6), and
    // the gap before each (3). The combo takes the rest, but at least 80.
    const float buttons = ImGui::CalcTextSize(launcher_i18n_text("Browse")).x +
                          ImGui::CalcTextSize(launcher_i18n_text("Folder")).x +
                          ImGui::CalcTextSize(launcher_i18n_text("Clear")).x + 6 * style.FramePadding.x +
                          3 * style.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - buttons));
    const bool open = ImGui::BeginCombo("##shader_preset", launcher_i18n_text(current.c_str()));
    kit_record_last(("combo:shader_preset=" + current).c_str());
    if (!open && m->settings.shader[0]) tip(m->settings.shader);
    if (open) {
        refresh_shader_presets();
        const bool custom = current == "Custom";
        if (kit_selectable("None", !m->settings.shader[0])) launcher_model_clear_shader_path(m);
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            // A copy, so the entry stays valid through the loop body even if the list were rebuilt
            // by a call in it. The index serves as ID because "a.glsl" and "a.glslp" get the same
            // label.
            const ShaderPresetEntry e = g_shader_presets[i];
            ImGui::PushID(static_cast<int>(i));
            if (kit_selectable(e.label.c_str(), shader_path_matches(e.path, m->settings.shader)))
                launcher_model_set_shader_path(m, shader_preset_stored_path(m, e).c_str());
            tip(e.path.c_str());
            ImGui::PopID();
        }
        if (custom) {
            ImGui::Selectable(launcher_i18n_text("Custom"), true, ImGuiSelectableFlags_Disabled);
            kit_record_last("Custom");
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    // A null path leaves the setting alone. The callback holds the bare model pointer, so the
    // model must still exist when it runs.
    if (kit_button("Browse##shader"))
        ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [m](const char* path) {
                         if (path) launcher_model_set_shader_path(m, path);
                     });
    ImGui::SameLine();
    if (kit_button("Folder##shader")) {
        // The folder ships empty or not at all: made here so the viewer has
        // somewhere to open for the player to drop presets into.
        std::error_code ec;
        fs::create_directories(shader_root(), ec);
        sdl3::OpenFolder(fs::absolute(shader_root(), ec).string().c_str());
    }
    // Belongs to the Folder button and so has to come before the Clear button is drawn.
    tip("Open assets/shaders to add presets.");
    ImGui::SameLine();
    if (kit_button("Clear##shader")) launcher_model_clear_shader_path(m);
}
