// The few places where this build's Dear ImGui (1.86, Debian's libimgui-dev)
// differs from the newer ImGui that the launcher's screens and the in-game
// menu are written for, each answered once here:
//
// - Child regions take a border flag, not child flags: imgui_begin_child
//   turns kImChildBorders into the border argument and
//   kImChildAlwaysUseWindowPadding into the window flag of that name.
//   Automatic child heights do not exist; callers give a height.
// - There is no text-link widget or TextLink colour: imgui_text_link draws
//   the label in the caller's link colour, underlines it while hovered and
//   answers a click, as a selectable would.
// - The navigation cursor's colour is ImGuiCol_NavHighlight
//   (kImColNavCursor).
// - Keys reach ImGui through io.KeysDown indexed by the key map: the SDL
//   back end fills it from SDL scan codes; imgui_map_sdl_scancodes sets the
//   same map for a host that feeds keys itself. Gamepad navigation reads
//   io.NavInputs, which the SDL back end fills from the first game controller
//   while ImGuiConfigFlags_NavEnableGamepad is set.
// - Fonts have no rasterizer density: imgui_font_density raises the
//   oversampling with the density instead (2 x 2 at density 1).
// - Letting a later item overlap the last one is SetItemAllowOverlap after
//   the item (imgui_allow_overlap_last_item).
// - ImWchar is 16 bits wide: code points above U+FFFF cannot be glyphs.
// - Whether the last item has keyboard or pad focus (not the mouse's) reads
//   the context's highlight flag (imgui_last_item_nav_focused).
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

static_assert(IMGUI_VERSION_NUM == 18600, "written for the data layout of Dear ImGui 1.86");

enum : int {
    kImChildBorders = 1 << 0,
    kImChildAlwaysUseWindowPadding = 1 << 1,
};

constexpr ImGuiCol kImColNavCursor = ImGuiCol_NavHighlight;

inline bool imgui_begin_child(const char* id, const ImVec2& size, int child_flags, ImGuiWindowFlags flags = 0) {
    if (child_flags & kImChildAlwaysUseWindowPadding) flags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
    return ImGui::BeginChild(id, size, (child_flags & kImChildBorders) != 0, flags);
}

// A text link: true when clicked. The label is drawn as text, never as a
// format string.
inline bool imgui_text_link(const char* label, const ImVec4& link_colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, link_colour);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1),
                                            ImGui::ColorConvertFloat4ToU32(link_colour), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

inline void imgui_map_sdl_scancodes(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = 43;
    io.KeyMap[ImGuiKey_LeftArrow] = 80;
    io.KeyMap[ImGuiKey_RightArrow] = 79;
    io.KeyMap[ImGuiKey_UpArrow] = 82;
    io.KeyMap[ImGuiKey_DownArrow] = 81;
    io.KeyMap[ImGuiKey_PageUp] = 75;
    io.KeyMap[ImGuiKey_PageDown] = 78;
    io.KeyMap[ImGuiKey_Home] = 74;
    io.KeyMap[ImGuiKey_End] = 77;
    io.KeyMap[ImGuiKey_Insert] = 73;
    io.KeyMap[ImGuiKey_Delete] = 76;
    io.KeyMap[ImGuiKey_Backspace] = 42;
    io.KeyMap[ImGuiKey_Space] = 44;
    io.KeyMap[ImGuiKey_Enter] = 40;
    io.KeyMap[ImGuiKey_Escape] = 41;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 88;
    io.KeyMap[ImGuiKey_A] = 4;
    io.KeyMap[ImGuiKey_C] = 6;
    io.KeyMap[ImGuiKey_V] = 25;
    io.KeyMap[ImGuiKey_X] = 27;
    io.KeyMap[ImGuiKey_Y] = 28;
    io.KeyMap[ImGuiKey_Z] = 29;
}

// True when the key (an ImGuiKey_ of the key map) went down this frame.
inline bool imgui_key_pressed(ImGuiKey key, bool repeat = true) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

inline void imgui_font_density(ImFontConfig& cfg, float density) {
    const int o = 2 * static_cast<int>(std::ceil(density > 1.0f ? density : 1.0f));
    cfg.OversampleH = cfg.OversampleV = o > 8 ? 8 : o;
}

inline void imgui_allow_overlap_last_item() { ImGui::SetItemAllowOverlap(); }

inline bool imgui_last_item_nav_focused() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g && ImGui::IsItemFocused() && !g->NavDisableHighlight;
}
