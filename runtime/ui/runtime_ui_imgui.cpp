// The ImGui menu renderer (see runtime_ui_imgui.h).
//
// Written against Dear ImGui 1.86: keys are queried through the user key
// indices the host maps into io.KeyMap (ImGui::GetKeyIndex), as that
// version has no named-key input of its own. Per frame only: nothing is
// kept between frames beyond what is written into the model (row, in_page,
// the edit text and flag, the status countdown).
#include "runtime/ui/runtime_ui_imgui.h"

#include "runtime/ui/launcher_theme.h"
#include "runtime/ui/runtime_ui.h"

#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Upper limits of the desktop window and the total space left around it. On a 1280x720 display the
// window is min(1232, 780) by min(672, 680), so 780x672.
constexpr float kNormalWindowW = 780, kNormalWindowH = 680, kNormalMargin = 48;
// Window widths from which sections and items stand side by side; below them one pane shows either
// the list or the page. With the 48 pixel margin, the desktop layout splits from a display width
// of 688.
constexpr float kTwoPaneNormal = 640, kTwoPaneTouch = 900;
constexpr float kSectionListW = 190;

// alpha_scale multiplies the theme's own alpha rather than replacing it, so a colour that is
// already translucent stays proportionally so.
ImVec4 col(const LauncherThemeColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
ImU32 col32(const LauncherThemeColor& c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(col(c, alpha_scale));
}

bool touch_layout(const VelmorRuntimeUi* ui) { return (ui->desc.flags & 1u) != 0; }

// Scales the metrics of the touch layout so rows are 92 to 124 pixels high.
void scale_for_touch(LauncherTheme* t, float L) {
    // One factor scales all the metrics, so spacing and rounding keep their proportion to the row.
    // With L = 1200 the target is 102; a row_height of 40 would give k = 2.55. row_height must not
    // be zero, and it is scaled last although k is already fixed here.
    const float k = std::clamp(0.085f * L, 92.0f, 124.0f) / t->row_height;
    t->space_s *= k;
    t->space_m *= k;
    t->space_l *= k;
    t->rounding_s *= k;
    t->rounding_l *= k;
    t->row_height *= k;
}

// The displayed value of an item in this renderer's words.
void value_text(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* it, char* out, size_t size) {
    // Actions and texts are handled before the integer lookup below, because neither is displayed
    // as a number.
    if (it->kind == VELMOR_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (it->kind == VELMOR_RUNTIME_UI_TEXT) {
        velmor_runtime_ui_current_text(ui, it, out, size);
        if (!out[0]) std::snprintf(out, size, "(not set)");
        return;
    }
    int v = 0;
    // A zero return means there is no value to show, so v is not used and the row says so instead
    // of showing 0.
    if (!velmor_runtime_ui_current_value(ui, it, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (it->kind == VELMOR_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
        return;
    }
    // A choice without a label table skips this block and is printed as a plain number at the end.
    if (it->kind == VELMOR_RUNTIME_UI_CHOICE && it->choices) {
        const char* label = nullptr;
        // With choice_values the label is the one at the first position whose value equals v.
        // Without it the value counts up from min: min = 1 and v = 3 give index 2, the third
        // label.
        if (it->choice_values) {
            for (size_t i = 0; i < it->choice_count && !label; i++)
                if (it->choice_values[i] == v) label = it->choices[i];
        } else {
            // The subtraction is done in long long because v - min could overflow an int when min
            // is very negative. The range check then rejects values on both sides of the table,
            // which show as "Unavailable".
            const long long idx = (long long)v - it->min;
            if (idx >= 0 && idx < (long long)it->choice_count) label = it->choices[idx];
        }
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
        return;
    }
    // This one setting is kept in hundredths and shown as a factor: 125 prints as "1.25x".
    if (it->key && std::strcmp(it->key, "input.gyro_sensitivity") == 0)
        std::snprintf(out, size, "%.2fx", v / 100.0);
    else
        std::snprintf(out, size, "%d", v);
}

// Shows another section without moving the selection between list and page: in_page is put back to
// what it was, whatever entering the section did to it.
void preview_section(VelmorRuntimeUi* ui, size_t s) {
    const int in_page = ui->in_page;
    velmor_runtime_ui_enter_section(ui, s);
    ui->in_page = in_page;
}

void draw_sections(VelmorRuntimeUi* ui, const LauncherTheme& t, bool tap_mode) {
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(int(s));
        const bool current = s == ui->section;
        // The section name doubles as the ImGui ID, so the pushed index is what keeps two sections
        // of the same name apart. Width 0 makes the row span the pane.
        const bool clicked = ImGui::Selectable(ui->sections[s], current, 0, ImVec2(0, t.row_height));
        const bool hovered = ImGui::IsItemHovered();
        // In the one-pane list only a click opens the section's page; hovering just previews it.
        // In the two-pane layout both click and hover preview, and the current section is left
        // alone so that it is not entered again on every frame.
        if (tap_mode && clicked) {
            velmor_runtime_ui_enter_section(ui, s);
        } else if ((clicked || hovered) && !current) {
            preview_section(ui, s);
        }
        ImGui::PopID();
    }
}

// Must run before velmor_runtime_ui_adjust_current, which is given no row index and so depends on
// the selection held in the model.
void select_row(VelmorRuntimeUi* ui, size_t i) {
    ui->row = i;
    ui->in_page = 1;
}

void draw_items(VelmorRuntimeUi* ui, const LauncherTheme& t, bool touch) {
    const float gap = touch ? 12.0f : 6.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const size_t count = velmor_runtime_ui_page_entry_count(ui);
    for (size_t i = 0; i < count; ++i) {
        char name[kVelmorUiFolderBytes];
        name[0] = 0;
        // A null item with a name is a folder, and a null item without one is skipped. The name is
        // cleared first so that text left in the buffer cannot pass for a folder.
        const VelmorRuntimeUiItem* it = velmor_runtime_ui_page_entry(ui, i, name, sizeof name);
        ImGui::PushID(int(i));
        if (!it) {
            if (!name[0]) {
                ImGui::PopID();
                continue;
            }
            // The extra 8 bytes hold the two spaces and the arrow, so the longest folder name
            // still fits uncut.
            char label[kVelmorUiFolderBytes + 8];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool selected = ui->in_page && ui->row == i;
            if (ImGui::Selectable(label, selected, 0, ImVec2(0, t.row_height))) {
                select_row(ui, i);
                // Entering a folder replaces the page, so count and the remaining indices no
                // longer describe it. The ID is popped before leaving the loop to keep the ID
                // stack balanced.
                if (velmor_runtime_ui_enter_folder(ui, i)) {
                    ImGui::PopID();
                    break;  // the page changed: the rest is drawn next frame
                }
            }
            if (ImGui::IsItemHovered()) select_row(ui, i);
            ImGui::PopID();
            continue;
        }
        const bool enabled = velmor_runtime_ui_item_enabled(ui, it) != 0;
        const bool selected = ui->in_page && ui->row == i;
        // Whatever is not one of the four named kinds is treated as a number with - and + buttons,
        // so a new kind needs adding here if it should not have them.
        const bool range = it->kind != VELMOR_RUNTIME_UI_TOGGLE && it->kind != VELMOR_RUNTIME_UI_CHOICE &&
                           it->kind != VELMOR_RUNTIME_UI_ACTION && it->kind != VELMOR_RUNTIME_UI_TEXT;
        const bool text_item = it->kind == VELMOR_RUNTIME_UI_TEXT;
        const bool editing = text_item && selected && enabled && ui->text_active;
        // Paired with EndDisabled at the end of the row; nothing in between may leave the loop
        // body early. A disabled row reports neither click nor hover, so the mouse cannot select
        // it.
        if (!enabled) ImGui::BeginDisabled();
        const float h = t.row_height + (it->help && it->help[0] ? t.space_s : 0.0f);
        // Width of one step button. In the touch layout a row 100 high gives 90, and it never
        // falls below 76 so that a finger can hit it.
        const float b = touch ? std::max(76.0f, 0.9f * h) : 38.0f;
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x;
        // The buttons or the edit field are placed on top of this row later. Without the overlap
        // flag the row, submitted first, would keep the mouse to itself.
        const ImGuiSelectableFlags flags = (range || text_item) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, h))) {
            select_row(ui, i);
            // A click steps a toggle or choice and activates an action or text row. A number row
            // is only selected, since its value changes through the buttons.
            if (!range) velmor_runtime_ui_adjust_current(ui, +1, 1, 0);
        }
        if (ImGui::IsItemHovered()) select_row(ui, i);
        // Where the next row begins. The overlaid widgets move the cursor, and each branch
        // restores this position so that they do not disturb the list.
        const ImVec2 after = ImGui::GetCursorPos();

        char value[128];
        value_text(ui, it, value, sizeof value);
        const float line = ImGui::GetTextLineHeight();
        const ImVec2 label_at(top.x + t.space_m, top.y + t.space_s);
        // Text goes straight to the draw list, which adds no item and leaves the layout alone.
        // These colours do not pick up ImGui's disabled fading, so a disabled label is dimmed by
        // hand.
        dl->AddText(label_at, enabled ? col32(t.text) : col32(t.text_dim, 0.65f), it->label ? it->label : "");
        const bool show_value = !(text_item && ui->text_active && selected);
        if (show_value) {
            float end = top.x + row_w - t.space_m;
            // Numbers end left of the two buttons: on desktop 2 * 38 + 6 = 82 pixels plus space_s
            // are kept free. This also holds for disabled rows, which have no buttons, so the
            // value column does not shift.
            if (range) end -= 2 * b + gap + t.space_s;
            const float vw = ImGui::CalcTextSize(value).x;
            dl->AddText(ImVec2(end - vw, label_at.y), selected && enabled ? col32(t.accent) : col32(t.text_dim),
                        value);
        }
        if (it->help && it->help[0])
            dl->AddText(ImVec2(top.x + t.space_m, top.y + t.space_s + line + 2), col32(t.text_dim), it->help);

        if (editing) {
            const float w = touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
            const float fh = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(top.x + row_w - t.space_m - w, top.y + (h - fh) * 0.5f));
            ImGui::SetNextItemWidth(w);
            // Focuses the field that follows, so typing works at once. The check keeps focus from
            // being requested again while the field, or another widget, is already active.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                                ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
            // Enter is tested first because it also deactivates the field; with the last branch
            // ahead of it, the text would be dropped instead of committed.
            if (enter) {
                velmor_runtime_ui_commit_text(ui, it, ui->text);
                ui->text_active = 0;
            } else if (ImGui::IsItemActive() && imgui_key_pressed(ImGuiKey_Escape)) {
                ui->text_active = 0;
            } else if (ImGui::IsItemDeactivated()) {
                ui->text_active = 0;  // Escape, or another widget took the input: nothing stored
            }
            ImGui::SetCursorPos(after);
        }
        if (range && enabled) {
            const float bh = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            // Left edge of the button pair, space_s in from the row's right edge. The value ends a
            // further space_m to the left, so the two do not touch.
            const float x0 = top.x + row_w - t.space_s - (2 * b + gap);
            const float y = top.y + (h - bh) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(x0, y));
            if (ImGui::Button("-", ImVec2(b, bh))) {
                select_row(ui, i);
                velmor_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(x0 + b + gap, y));
            if (ImGui::Button("+", ImVec2(b, bh))) {
                select_row(ui, i);
                velmor_runtime_ui_adjust_current(ui, +1, 1, 0);
            }
            ImGui::SetCursorPos(after);
        }
        (void)style;
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_toast(const VelmorRuntimeUi* ui, const LauncherTheme& t) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
    // The pivot (0.5, 0) puts the middle of the toast's top edge at this point, so it stays
    // centred whatever width its text needs.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, t.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // This replaces the alpha of the window background pushed below, so the theme's panel alpha
    // has no effect on the toast.
    ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_l);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.accent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##velmor-runtime-ui-toast", nullptr, flags)) {
        // Model text is passed as an argument to "%s", so a percent sign in it is printed and not
        // read as a format.
        if (ui->toast_title[0]) ImGui::TextColored(col(t.accent), "%s", ui->toast_title);
        if (ui->toast_body[0]) {
            if (ui->toast_title[0]) ImGui::Separator();
            ImGui::TextUnformatted(ui->toast_body);
        }
    }
    // End is called even when Begin returns false, as ImGui requires for windows, and the pops
    // match the three variables and three colours pushed above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

}  // namespace

void velmor_runtime_ui_render_imgui(VelmorRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    LauncherTheme t;
    launcher_theme_by_name(&t, ui->desc.platform);
    const bool toast = velmor_runtime_ui_toast_visible(ui) != 0;
    // A closed menu can still show a toast; nothing else is drawn, and the status countdown stands
    // still.
    if (!ui->open) {
        if (toast) draw_toast(ui, t);
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    if (W <= 0 || H <= 0) return;
    const bool touch = touch_layout(ui);

    // The dimmed game.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H),
                                                  IM_COL32(0, 0, 0, int(255.0f * ui->dim + 0.5f)));

    // Touch sizes follow the shorter side, so turning the device does not change the size of rows
    // and text.
    const float L = std::min(W, H);
    ImVec2 size;
    float two_pane_from;
    if (touch) {
        scale_for_touch(&t, L);
        // On a 2340x1080 display L is 1080 and m is 27, giving a 2286x1026 window with two panes.
        // At a width of 720 the margin is 20, and the 680 pixel window gets one pane.
        const float m = std::max(20.0f, 0.025f * L);
        size = ImVec2(W - 2 * m, H - 2 * m);
        two_pane_from = kTwoPaneTouch;
    } else {
        size = ImVec2(std::min(W - kNormalMargin, kNormalWindowW), std::min(H - kNormalMargin, kNormalWindowH));
        two_pane_from = kTwoPaneNormal;
    }
    ImGui::SetNextWindowPos(ImVec2(W * 0.5f, H * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle& cur = ImGui::GetStyle();
    // Read before the pushes below, as cur refers to the live style. Touch raises both sizes to at
    // least 30 pixels so they can be grabbed with a finger.
    const float bar = touch ? std::max(30.0f, 1.5f * t.space_l) : cur.ScrollbarSize;
    const float grab = touch ? std::max(30.0f, 1.5f * t.space_l) : cur.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.rounding_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.space_l, t.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.space_s, t.space_s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    // The menu's opacity affects only the window and pane backgrounds; text, borders and buttons
    // keep their theme alpha and stay readable.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.window_bg, 0.98f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel_bg, 0.96f * ui->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.highlight));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.brand_active));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.highlight));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.brand_active));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // ImGui's own keyboard and gamepad navigation is off unless text is being edited, so it does
    // not run beside the selection kept in row and in_page.
    if (!ui->text_active) flags |= ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##velmor-runtime-ui", nullptr, flags)) {
        if (touch) {
            const ImFont* font = ImGui::GetFont();
            const float target = std::clamp(0.036f * L, 34.0f, 48.0f);
            const float base = font->FontSize * font->Scale * io.FontGlobalScale;
            // Sets an absolute scale each frame, so it does not build up. L = 1080 asks for 38.88
            // pixels; a 13 pixel font gets a scale of about 2.99. It must precede the text
            // measurements below, and the child panes inherit it.
            ImGui::SetWindowFontScale(base > 0 ? std::clamp(target / base, 1.0f, 4.0f) : 1.0f);
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        // Title line.
        const char* title = ui->desc.title ? ui->desc.title : "Settings";
        ImGui::TextColored(col(t.accent), "%s", title);
        if (ui->desc.subtitle && ui->desc.subtitle[0]) {
            const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
            ImGui::SameLine(ImGui::GetWindowWidth() - style.WindowPadding.x - sw);
            ImGui::TextDisabled("%s", ui->desc.subtitle);
        }
        ImGui::Separator();

        // Bottom bar measurements.
        const float avail = ImGui::GetContentRegionAvail().x;
        const float resume_text = ImGui::CalcTextSize("Resume").x;
        // Resume takes at most 40% of the width, a cap that wins over the touch minimum of 320:
        // with 700 available the button is 280 wide.
        const float button_w = touch ? std::min(0.4f * avail, std::max(320.0f, 2 * t.space_l + resume_text))
                                     : std::min(0.4f * avail, 2 * t.space_l + resume_text);
        const float button_h = touch ? std::max(0.82f * t.row_height, ImGui::GetFrameHeight()) : 0.0f;
        // Kept at 1 or more because a wrap width of zero or less would turn wrapping off and make
        // the measured height wrong.
        const float footer_w = std::max(1.0f, avail - button_w - style.ItemSpacing.x);
        char hint[160];
        if (touch)
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        else
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.select_label ? ui->desc.select_label : "Select",
                          ui->desc.back_label ? ui->desc.back_label : "Back");
        // Hint and status are measured with the width the footer gets below, so bar_h has room for
        // their wrapped lines. The status counts only while it is showing, and the content pane
        // shrinks to make room for it.
        float footer_h = ImGui::CalcTextSize(hint, nullptr, false, footer_w).y;
        if (ui->status_frames)
            footer_h += ImGui::CalcTextSize(ui->status, nullptr, false, footer_w).y + style.ItemSpacing.y;
        const float bar_h = touch ? std::max(footer_h, button_h) : std::max(footer_h, ImGui::GetFrameHeight());
        // Reserves the bar, its spacing and the separator. The floor of 1 matters on tiny
        // displays: to BeginChild a height of zero or below means the remaining space, which would
        // push out the footer.
        const float content_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - (t.space_l + bar_h + 2));

        // Content.
        char page_title[256];
        // Read before the panes are drawn, so a section or folder change made in them reaches the
        // title on the next frame.
        velmor_runtime_ui_page_title(ui, page_title, sizeof page_title);
        if (ImGui::GetWindowWidth() >= two_pane_from) {
            const float list_w = touch ? std::clamp(0.2f * ImGui::GetWindowWidth(), 280.0f, 520.0f) : kSectionListW;
            ImGui::BeginChild("##sections", ImVec2(list_w, content_h), true);
            draw_sections(ui, t, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, content_h), true);
            if (ui->folder[0]) {
                // Handled before draw_items, so the list below is already that of the page
                // returned to.
                if (ImGui::SmallButton("< Back")) velmor_runtime_ui_leave_folder(ui);
                ImGui::SameLine();
            }
            ImGui::TextColored(col(t.accent), "%s", page_title);
            ImGui::Separator();
            draw_items(ui, t, touch);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, content_h), true);
            if (ui->in_page) {
                if (ImGui::SmallButton("< Back")) {
                    // Back goes up one level at a time: out of the folder first, and out of the
                    // section only when no folder is open.
                    if (ui->folder[0]) velmor_runtime_ui_leave_folder(ui);
                    else velmor_runtime_ui_leave_section(ui);
                }
                ImGui::SameLine();
                ImGui::TextUnformatted(page_title);
                ImGui::Separator();
                // Tested again because Back may just have left the section; the section list then
                // appears on the next frame.
                if (ui->in_page) draw_items(ui, t, touch);
            } else {
                draw_sections(ui, t, true);
            }
            ImGui::EndChild();
        }

        // Footer: hint, status with its countdown, and Resume.
        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(footer_w, bar_h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // Position 0 wraps at the right edge of the footer, the same width the heights were
        // measured with.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", hint);
        if (ui->status_frames) {
            ImGui::TextColored(col(t.accent), "%s", ui->status);
            // The countdown is in sixtieths of a second, not drawn frames. At 30 fps f is 2, so
            // two are taken per frame; at 144 fps f is about 0.42, and the third frame reaches
            // 1.25, takes one and carries 0.25 over. A DeltaTime of zero leaves the count as it
            // is.
            const float f = 60.0f * io.DeltaTime;
            if (f > 0) {
                const float a = f + ui->status_frac;
                // Ending here when the step reaches the remaining count means the subtraction
                // below always takes less than is left and cannot wrap past zero.
                if (a >= float(ui->status_frames)) {
                    ui->status_frames = 0;
                    ui->status_frac = 0;
                } else {
                    const uint32_t whole = uint32_t(a);
                    ui->status_frames -= whole;
                    ui->status_frac = a - float(whole);
                }
            }
        }
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        ImGui::SameLine();
        // Closing only changes the model; the frame is still finished so that End and the pops
        // run, and the next call sees the menu closed.
        if (ImGui::Button("Resume", ImVec2(button_w, button_h))) velmor_runtime_ui_close(ui);
    }
    ImGui::End();
    // The counts must equal the pushes above, eleven colours and seven variables, or the style
    // leaks into whatever the host draws next.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
    if (toast) draw_toast(ui, t);
}
