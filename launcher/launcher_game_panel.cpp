// The dashboard's game panel: cover art, the verdict on the chosen disc (or
// game file), the file's details, the pick buttons, BIOS and status notes
// and the MSU-1 patch offer.
//
// Cover art for a disc is an image beside the disc named after its stem
// (Game.cue shows Game.png, .jpg or .jpeg), or the regional artwork a locked
// start hands over; without one a drawn placeholder case stands in. The
// loaded image is kept for its path and the ImGui context it was made in, so
// a later launcher run (a new GL context) loads it again instead of drawing
// a texture name that no longer exists. Main thread, inside the frame loop.
#include "launcher/launcher_bios.h"
#include "launcher/launcher_discs.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_rom_patch.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Redraws one panel every frame from a LauncherModel and turns clicks into model calls or pick
// requests. The draw pass first adds up the height its text and buttons need and gives what is
// left to the cover. It then splits on whether the profile uses disc media, and joins again for
// the file row, the pick buttons and the notes. The cover cache is the one piece of state it
// writes here; the two heights are only read. Pick callbacks keep the raw model pointer, so the
// model has to outlive a pending pick.
float g_game_fill_h = 0.0f;
// Both heights are pixels. A fill height of 0 lets the child window take the remaining space,
// while a visible height of 0 makes the art height negative, so no cover is drawn.
float g_game_visible_h = 0.0f;

namespace {

const char kDash[] = "\xE2\x80\x94";  // an em dash: no value
// A fixed red for a refused disc. It does not follow the theme, because the theme's bad colour
// already marks warnings and unrecognized discs in the verdict block.
const ImVec4 kVerdictBad(0.945f, 0.322f, 0.322f, 1.0f);

// One cached lookup, successful or not. An empty path with looked set means the search ran and
// found nothing, which spares the disk a new search on each frame.
struct CoverArt {
    std::string path;  // the image this texture holds ("" none)
    std::string for_disc;
    // Compared by address only and never dereferenced, since the context may already have been
    // destroyed.
    void* context = nullptr;
    bool looked = false;  // for_disc was looked up in this context
    LauncherTexture texture{};
};
CoverArt g_cover;

// Tests that the file can be opened for reading, not that it holds an image; a damaged image is
// caught later when the texture load fails.
bool opens(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The cover for the chosen disc, loaded once per disc and context.
const LauncherTexture* cover_for(const LauncherModel* m) {
    // The lookup key. Artwork handed over by the host wins over the disc path, so a change in
    // either one triggers a new lookup.
    const std::string disc = m->artwork_path && m->artwork_path[0] ? m->artwork_path : m->rom_path;
    // This has to run before the disc test below. The old texture is dropped without being freed,
    // because its number may by now belong to a different texture in the new context.
    if (g_cover.context != ImGui::GetCurrentContext()) {
        g_cover = CoverArt{};  // the old context and its textures are gone
        g_cover.context = ImGui::GetCurrentContext();
    }
    // A failed lookup is remembered too, since for_disc is set whatever the outcome. An image
    // placed beside the disc later therefore shows up only after the disc or the context changes.
    // Within one context the old texture is freed before its slot is cleared.
    if (!g_cover.looked || disc != g_cover.for_disc) {
        g_cover.looked = true;
        if (g_cover.texture.id) launcher_texture_free(&g_cover.texture);
        g_cover.texture = LauncherTexture{};
        g_cover.for_disc = disc;
        // A handed-over path is taken as it stands, with no search for siblings if it fails to
        // load. In that case the texture is cleared below and the caller gets null, which draws
        // the placeholder.
        g_cover.path = m->artwork_path && m->artwork_path[0] ? std::string(m->artwork_path) : launcher_artwork_scan(disc.c_str());
        if (!g_cover.path.empty() && !launcher_texture_load(&g_cover.texture, g_cover.path.c_str()))
            g_cover.texture = LauncherTexture{};
    }
    return g_cover.texture.id ? &g_cover.texture : nullptr;
}

// A wrap position of 0 wraps at the right edge of the window's content, so the text follows the
// panel's width.
void wrapped(const char* text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// The BIOS the game cannot run without is missing.
bool bios_missing(const LauncherModel* m) {
    // Used both for the height budget and for drawing the note, so the space reserved and the text
    // shown depend on the same test.
    return m->bios_name && m->bios_name[0] && launcher_model_bios_applies(m) && !m->bios_usable;
}

// The sentence under the pick buttons: the last job or refusal message, else
// for a refused disc the host's reason.
const char* extra_status(const LauncherModel* m) {
    // A job message hides the disc's own reason. The result is never null and points into the
    // model, so callers test its first character and keep no copy.
    if (m->job_result[0]) return m->job_result;
    if (m->profile && m->profile->disc_media && m->rom_set && m->disc_status == 3 && m->disc_message[0])
        return m->disc_message;
    return "";
}

const char* noun_of(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// The game-file pick: the host's file list when it gives one, else the
// profile's patterns and their description.
PickRequest rom_pick_request(LauncherModel* m, const char* title) {
    // The callback set here is a default for a single game file; callers may replace it, the
    // patterns or the description before they pass the request on.
    PickRequest r;
    r.kind = 0;
    r.title = title;
    // The two sources are not merged. With a host list of two entries, one of them null, the
    // request gets one pattern and the profile's patterns and description are left out.
    if (m->game_file_list && m->game_file_count > 0) {
        for (int i = 0; i < m->game_file_count; ++i)
            if (m->game_file_list[i]) r.patterns.push_back(m->game_file_list[i]);
    } else if (m->profile && m->profile->file_patterns) {
        for (int i = 0; i < m->profile->file_pattern_count; ++i) r.patterns.push_back(m->profile->file_patterns[i]);
        if (m->profile->file_filter_name) r.filter_description = m->profile->file_filter_name;
    }
    // A null path means nothing was picked and leaves the model unchanged.
    r.on_done = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    return r;
}

}  // namespace

// The pick button's request: a disc of a set sets that disc's image and
// fills its siblings from the name; a single file is the game file.
void request_panel_rom_picker(LauncherModel* m) {
    char title[96];
    const int selected = launcher_model_disc_selected(m);
    // Both conditions are needed: a lone disc is treated as a plain game file, and a negative
    // index means no disc is selected. With the noun "Disc" and disc number 2 the title reads
    // "Select Disc 2".
    const bool set = m->disc_count >= 2 && selected >= 0;
    if (set)
        std::snprintf(title, sizeof title, "Select %s %d", noun_of(m), launcher_model_disc_number(m, selected));
    else
        std::snprintf(title, sizeof title, "Select %s", noun_of(m));
    PickRequest r = rom_pick_request(m, title);
    if (set)
        r.on_done = [m, selected](const char* path) {
            if (!path) return;
            launcher_model_set_disc_path(m, selected, path);
            launcher_model_autofill_sibling_discs(m);
        };
    ui_pick(m, std::move(r));
}

namespace {

// True when no desktop picker was found or when one was found but failed to run. The panel then
// keeps the normal button and adds the built-in one below it.
bool desktop_picker_unavailable() { return !launcher_native_file_picker_available() || g_native_picker_failed; }

}  // namespace

void draw_verdict_block(LauncherModel* m, const LauncherTheme* t) {
    const char* title;
    const LauncherTexture* icon;
    ImVec4 colour;
    // The missing file is tested first, so a status left in the model cannot show a verdict for a
    // disc that is not there. After that 1 is verified, 2 verified with warnings, 3 refused, and
    // any other value not recognized.
    if (!m->rom_set) {
        title = "No disc selected", icon = &g_verdict_none, colour = th_col(th_text_dim(*t));
    } else if (m->disc_status == 1) {
        title = "Disc verified", icon = &g_verdict_ok, colour = th_col(th_ok(*t));
    } else if (m->disc_status == 2) {
        title = "Disc verified (warnings)", icon = &g_verdict_warn, colour = th_col(th_bad(*t));
    } else if (m->disc_status == 3) {
        title = "Disc verification failed", icon = &g_verdict_bad, colour = kVerdictBad;
    } else {
        title = "Disc not recognized", icon = &g_verdict_none, colour = th_col(th_bad(*t));
    }
    // Translated before it is measured, so the row is centred on the text that is really shown.
    title = launcher_i18n_text(title);
    const float line = ImGui::GetTextLineHeight();
    const float icon_h = line * 1.35f;
    // Keeps the icon's proportions. With a 20 pixel line the icon is 27 high, and a 64 by 32 image
    // becomes 54 wide. Without a loaded icon the row allows one line height for the drawn mark.
    const float icon_w = icon->id && icon->height > 0 ? icon_h * float(icon->width) / float(icon->height) : line;
    const float row_w = icon_w + 6.0f + ImGui::CalcTextSize(title).x;
    // Centres the row, but never starts left of the current cursor. A 180 pixel row in a 300 pixel
    // window starts at 60; a row wider than the window starts at the normal margin.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowWidth() - row_w) * 0.5f));
    const float y = ImGui::GetCursorPosY();
    if (icon->id) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->id)), ImVec2(icon_w, icon_h));
    } else {
        state_mark(m->rom_set && (m->disc_status == 1 || m->disc_status == 2), t);
    }
    ImGui::SameLine(0, 6.0f);
    // Lowers the text by half the height difference so it sits level with the middle of the icon,
    // for example 3.5 pixels for 27 against 20. The row's top was saved before the icon moved the
    // cursor.
    ImGui::SetCursorPosY(y + (std::max(icon_h, line) - line) * 0.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8.0f));

    if (m->disc_count > 1 && !m->disc_selection_locked) {
        wrapped(launcher_i18n_text("Disc Selection"), th_col(th_text_dim(*t)));
        ImGui::Dummy(ImVec2(0, 4.0f));
        ImGui::SetNextItemWidth(-1.0f);
        const int selected = launcher_model_disc_selected(m);
        if (ImGui::BeginCombo("##disc_selection", launcher_model_disc_label(m, selected))) {
            for (int i = 0; i < m->disc_count; ++i) {
                // The index keeps the entries apart for ImGui when two discs carry the same label.
                ImGui::PushID(i);
                if (kit_selectable(launcher_model_disc_label(m, i), i == selected)) launcher_model_select_disc(m, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        kit_record_last("##disc_selection");
        ImGui::Dummy(ImVec2(0, 10.0f));
    }

    const bool disc = m->rom_set;
    // A refused disc's reason is said once, under the pick button, and its
    // tracks are not vouched for.
    const bool refused = disc && m->disc_status == 3;
    // Covers a disc that is accepted but not fit for netplay. With status 1, netplay offered and a
    // message set, the heading still says verified, while the Tracks row shows a dash and the
    // message appears under the table.
    const bool problem = m->netplay_offered && disc && !m->disc_netplay_ok && m->disc_message[0] && !refused;
    // The key column is at least 96 pixels wide and grows when the translated "ISO header" needs
    // more, so the measured label and the row's key must stay the same text.
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(launcher_i18n_text("ISO header")).x + 18.0f);
    if (ImGui::BeginTable("verdict_checklist", 3)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        kv_row("Serial", disc && m->disc_serial[0] ? m->disc_serial : kDash, t, false, false);
        kv_row("Region", disc && m->disc_region[0] ? m->disc_region : kDash, t, false, false);
        kv_row("ISO header", disc ? (m->disc_identified ? "OK" : "Mismatch") : kDash, t, disc, m->disc_identified);
        // The host's record carries the netplay verdict, not a track count.
        if (m->netplay_offered)
            kv_row("Tracks", disc && !problem && !refused ? "OK" : kDash, t, disc, disc && !problem && !refused);
        ImGui::EndTable();
    }
    if (problem) wrapped(m->disc_message, th_col(th_bad(*t)));
}

// The setup wizard's game-file pick: its own title, and the patterns and
// description it gives (null or 0: the host's list or the profile's).
void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* label, bool in_modal) {
    PickRequest r = rom_pick_request(m, title);
    // The caller's patterns replace those from the host or profile instead of adding to them. The
    // description is replaced along with them, even by an empty one, so that the profile's wording
    // does not end up describing other patterns.
    if (patterns && count > 0) {
        r.patterns.clear();
        for (int i = 0; i < count; ++i)
            if (patterns[i]) r.patterns.push_back(patterns[i]);
        r.filter_description = label ? label : "";
    }
    r.embedded = in_modal;
    ui_pick(m, std::move(r));
}


// Works on the path text and then tries to open candidates; it never lists a folder. An empty
// result means no image could be opened.
std::string launcher_artwork_scan(const char* disc_path) {
    if (!disc_path || !disc_path[0]) return {};
    const std::string path = disc_path;
    const size_t slash = path.find_last_of("/\\");
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot counts as the start of an extension only after the first character of the file name.
    // "games.v2/Disc" has its last dot at 5 and its name at 9, so the whole path is the stem;
    // ".hidden" keeps its full name as well.
    const std::string stem = path.substr(0, dot != std::string::npos && dot > name_at ? dot : path.size());
    // The order is the priority: a .png wins over a .jpg of the same stem. Capitals are tried for
    // file systems that tell case apart, but a mixed form such as ".Png" is not tried.
    for (const char* ext : {".png", ".jpg", ".jpeg", ".PNG", ".JPG", ".JPEG"})
        if (opens(stem + ext)) return stem + ext;
    return {};
}

// Paints through the draw list, which does not move the layout cursor. The Dummy at the end
// therefore reserves the full width and height in both branches, so the content below starts at
// the same place with or without an image.
void hero_boxart_centered(const LauncherTexture* texture, float height, float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The shared theme may be null, in which case the colours fall back to the current ImGui
    // style.
    const LauncherTheme* t = g_th;
    const ImU32 border = t ? th_col32(th_border(*t)) : ImGui::GetColorU32(ImGuiCol_Border);
    if (texture && texture->id && texture->width > 0 && texture->height > 0) {
        // The smaller ratio fits the whole image without cropping and also enlarges small images.
        // A 500 by 700 image in a 300 by 350 area scales by 0.5 to 250 by 350, with 25 pixels free
        // on either side.
        const float s = std::min(width / float(texture->width), height / float(texture->height));
        const ImVec2 size(float(texture->width) * s, float(texture->height) * s);
        const ImVec2 p0(origin.x + (width - size.x) * 0.5f, origin.y + (height - size.y) * 0.5f);
        const ImVec2 p1(p0.x + size.x, p0.y + size.y);
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->id)), p0, p1, ImVec2(0, 0),
                            ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(p0, p1, border, 4.0f, 0, 1.0f);
    } else {
        // A jewel case: a rounded box, a disc in it, three label bars and a
        // band along the bottom.
        const float w = std::min(width, 0.72f * height);
        const ImVec2 p0(origin.x + (width - w) * 0.5f, origin.y);
        const ImVec2 p1(p0.x + w, p0.y + height);
        const ImU32 fill = t ? th_col32(th_panel(*t)) : ImGui::GetColorU32(ImGuiCol_ChildBg);
        const ImU32 low = t ? th_col32(th_bg_low(*t)) : ImGui::GetColorU32(ImGuiCol_FrameBg);
        const ImU32 dim = t ? th_col32(th_text_dim(*t), 0.35f) : ImGui::GetColorU32(ImGuiCol_TextDisabled);
        const ImU32 accent = t ? th_col32(th_accent(*t), 0.55f) : ImGui::GetColorU32(ImGuiCol_Button);
        dl->AddRectFilled(p0, p1, fill, 6.0f);
        dl->AddRect(p0, p1, border, 6.0f, 0, 1.0f);
        const ImVec2 c(p0.x + w * 0.5f, p0.y + height * 0.40f);
        const float r = w * 0.52f * 0.5f;
        dl->AddCircleFilled(c, r, low, 48);
        dl->AddCircle(c, r, dim, 48, 1.5f);
        // The hub is filled with the case colour so that it looks like a hole. It has to come
        // after the larger circle, because later shapes cover earlier ones.
        dl->AddCircleFilled(c, r * 0.22f, fill, 24);
        dl->AddCircle(c, r * 0.22f, dim, 24, 1.0f);
        // The bars start below the disc's edge by 6% of the height. Each step is 4.5% and each bar
        // 2.2% thick, which leaves a gap of 2.3% between them.
        const float bar_y = c.y + r + height * 0.06f;
        for (int i = 0; i < 3; ++i) {
            const float bw = w * (i == 0 ? 0.62f : i == 1 ? 0.48f : 0.34f);
            const float y = bar_y + float(i) * height * 0.045f;
            dl->AddRectFilled(ImVec2(c.x - bw * 0.5f, y), ImVec2(c.x + bw * 0.5f, y + height * 0.022f), dim, 2.0f);
        }
        // Inset by one pixel at the sides and bottom so the band does not paint over the border.
        dl->AddRectFilled(ImVec2(p0.x + 1, p1.y - height * 0.08f), ImVec2(p1.x - 1, p1.y - 1), accent, 6.0f,
                          ImDrawFlags_RoundCornersBottom);
    }
    ImGui::Dummy(ImVec2(width, height));
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !t) return;
    const bool disc = m->profile && m->profile->disc_media;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_col(th_panel(*t)));
    ImGui::PushStyleColor(ImGuiCol_Border, th_col(th_border(*t)));
    // EndChild and the matching PopStyleColor(2) run at the end whether or not the child is
    // visible, as ImGui requires; only the contents depend on the result.
    const bool shown = ImGui::BeginChild("game", ImVec2(0, g_game_fill_h > 0 ? g_game_fill_h : 0.0f), true);
    if (shown) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float width = ImGui::GetContentRegionAvail().x;
        const char* extra = extra_status(m);
        // The budget estimates the height of everything except the cover. A block added to the
        // panel needs its height added here too, or the cover will push the lower buttons out of
        // view.
        float budget = disc ? 372.0f : 198.0f;
        if (m->disc_count > 1) budget += 62.0f;
        if (bios_missing(m)) budget += 110.0f;
        if (m->msu1_patch_offer) budget += 198.0f;
        if (desktop_picker_unavailable()) budget += 84.0f;
        // Measured with the panel's width as the wrap width, so a message that breaks over several
        // lines reserves all of them.
        if (extra[0]) budget += ImGui::CalcTextSize(extra, nullptr, false, width).y + style.ItemSpacing.y;
        if (!disc && m->rom_verdict_detail[0])
            budget += ImGui::CalcTextSize(m->rom_verdict_detail, nullptr, false, width).y + 40.0f;
        // With 800 visible, 12 padding and a two-disc set, 800 - 24 - 434 leaves 342 for the
        // cover. With 500 visible only 42 is left, which is under the 96 minimum, so the cover is
        // dropped altogether. The upper limit is 368.
        const float art_h = std::min(368.0f, g_game_visible_h - 2.0f * style.WindowPadding.y - budget);
        if (art_h >= 96.0f) {
            // The disc cover is looked up only when there is room to draw it, so a low window
            // causes no file access here.
            hero_boxart_centered(disc ? cover_for(m) : &g_boxart, art_h, width);
            ImGui::Dummy(ImVec2(0, 10.0f));
        }

        if (disc) {
            draw_verdict_block(m, t);
        } else {
            char head[64];
            launcher_model_rom_headline(m, head, sizeof head);
            const bool ok = launcher_model_rom_verified(m);
            // The mark is counted as one line height wide, plus the 6 pixel gap that SameLine uses
            // below.
            const float row_w = ImGui::GetTextLineHeight() + 6.0f + ImGui::CalcTextSize(head).x;
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowWidth() - row_w) * 0.5f));
            state_mark(ok, t);
            ImGui::SameLine(0, 6.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(ok ? th_ok(*t) : th_bad(*t)));
            ImGui::TextUnformatted(head);
            ImGui::PopStyleColor();
            if (m->rom_verdict_detail[0]) {
                ImGui::Dummy(ImVec2(0, 4.0f));
                wrapped(m->rom_verdict_detail, th_col(th_text_dim(*t)));
                if (kit_button("Copy details")) {
                    // The report is built only on the frame of the click, from the model as it is
                    // then.
                    char report[2048];
                    launcher_model_rom_report(m, report, sizeof report);
                    ImGui::SetClipboardText(report);
                }
                // Refers to the item drawn last, so it must stay directly after the button.
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", launcher_i18n_text("Copy this file's checksums and the required ROM"));
            }
        }

        ImGui::Dummy(ImVec2(0, 10.0f));
        if (ImGui::BeginTable("meta", 2)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            auto row = [&](const char* key, const char* value) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(*t)));
                ImGui::TextUnformatted(launcher_i18n_text(key));
                ImGui::PopStyleColor();
                ImGui::TableSetColumnIndex(1);
                char shown_name[320];
                // The available width is read after moving to the second column, so it is the
                // width of that cell and not of the whole panel. The shortened text goes into a
                // local buffer and the model's name stays as it is.
                elide_left(value, ImGui::GetContentRegionAvail().x, shown_name, sizeof shown_name);
                ImGui::TextUnformatted(shown_name);
            };
            if (!disc && m->region_name && m->region_name[0]) row("Region", m->region_name);
            row("File", m->rom_display_name);
            ImGui::EndTable();
        }

        ImGui::Dummy(ImVec2(0, 12.0f));
        const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
        // A locked start replaces the pick buttons with an explanation, so no pick can begin from
        // this panel; the verdict block hides its disc list for the same reason.
        if (m->disc_selection_locked) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextDisabled("%s", launcher_i18n_text(
                                          "This disc was chosen before the game started. To change it, quit and start again."));
            ImGui::PopTextWrapPos();
        } else {
            char label[48];
            const int selected = launcher_model_disc_selected(m);
            const int number = selected >= 0 ? launcher_model_disc_number(m, selected) : 0;
            // The number appears only for a set of at least two discs with a valid selection,
            // giving for example "Browse For Disc 2". Otherwise number stays 0 and the label ends
            // with the noun.
            if (m->disc_count >= 2 && number > 0)
                std::snprintf(label, sizeof label, "%s %s %d", launcher_i18n_text("Browse For"), noun, number);
            else
                std::snprintf(label, sizeof label, "%s %s", launcher_i18n_text("Browse For"), noun);
            if (kit_button(label, ImVec2(-1.0f, 34.0f))) request_panel_rom_picker(m);
            if (desktop_picker_unavailable()) {
                // The failure flag chooses the wording: a picker that was found but did not run
                // gets a different sentence from one that is not installed.
                wrapped(launcher_i18n_text(g_native_picker_failed ? "The desktop file picker could not run."
                                                                  : "No desktop file picker (zenity/kdialog) found."),
                        th_col(th_text_dim(*t)));
                char builtin[64], title[96];
                std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", launcher_i18n_text("Browse For"), noun);
                if (kit_button(builtin, ImVec2(-1.0f, 28.0f))) {
                    std::snprintf(title, sizeof title, "Select %s", noun);
                    open_builtin_picker(m, rom_pick_request(m, title));
                }
            }
        }

        if (bios_missing(m)) {
            ImGui::Dummy(ImVec2(0, 10.0f));
            char need[160];
            std::snprintf(need, sizeof need, "%s %s", m->bios_name, launcher_i18n_text("required"));
            wrapped(need, th_col(th_bad(*t)));
            if (m->bios_status_text[0]) wrapped(m->bios_status_text, th_col(th_text_dim(*t)));
            wrapped(launcher_i18n_text("Select it in Settings > System."), th_col(th_text_dim(*t)));
        }
        // Uses the text fetched before the budget was added up, so the height reserved belongs to
        // the same message.
        if (extra[0]) {
            wrapped(extra, th_col(th_bad(*t)));
            kit_record_last(extra);
        }

        if (m->msu1_patch_offer) {
            ImGui::Dummy(ImVec2(0, 10.0f));
            ImGui::PushStyleColor(ImGuiCol_ChildBg, th_col(th_panel(*t)));
            ImGui::PushStyleColor(ImGuiCol_Border, th_col(th_bad(*t)));
            // A fixed height for four text lines, two 32 pixel buttons, the 8 pixel gap, one theme
            // spacing and the padding. With 20 per line, a spacing of 8 and a padding of 12 that
            // is 80 + 64 + 8 + 8 + 24 = 184. A change to the contents below needs the same change
            // here.
            const float block_h = ImGui::GetTextLineHeightWithSpacing() * 4.0f + 32.0f * 2 + 8.0f + th_spacing_y(*t) +
                                  style.WindowPadding.y * 2;
            if (ImGui::BeginChild("msu1_patch_block", ImVec2(0, block_h), true, ImGuiWindowFlags_NoScrollbar)) {
                wrapped(launcher_i18n_text("MSU-1 patch available"), th_col(th_bad(*t)));
                // The host's note replaces the standard question when it is not empty, and is
                // shown without translation.
                wrapped(m->msu1_patch_note && m->msu1_patch_note[0]
                            ? m->msu1_patch_note
                            : launcher_i18n_text("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                                 "original is never modified)?"),
                        th_col(th_text_dim(*t)));
                ImGui::Dummy(ImVec2(0, 8.0f));
                if (kit_button("Patch ROM", ImVec2(-1.0f, 32.0f))) launcher_model_apply_msu1_patch(m);
                ImGui::Dummy(ImVec2(0, th_spacing_y(*t)));
                if (kit_button("Skip (Play Unpatched)", ImVec2(-1.0f, 32.0f))) launcher_model_skip_msu1_patch(m);
            }
            ImGui::EndChild();
            // Removes the two colours pushed for this block only; the panel's own pair stays in
            // force until the outer child has ended.
            ImGui::PopStyleColor(2);
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}
