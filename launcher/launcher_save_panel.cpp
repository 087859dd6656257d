// The saves panel: the two memory-card cards beside the quick-mods card, the
// battery-save row of other consoles and the transfer pak's card body (see
// launcher_panels.h).
//
// Every file choice goes through the picking front end; its answer reaches
// the completion handlers below (a null path for a cancel).
#include "launcher/launcher_panels.h"

#include "launcher/launcher_extras.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Both branches capture the model by pointer and the slot by value, so the model must still exist
// when the answer arrives. Browsing accepts three extensions for an existing card; creating offers
// only .mcd.
void pick_memcard(LauncherModel* m, int slot, bool create) {
    if (!create) {
        ui_pick_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                     [m, slot](const char* path) { memcard_browse_done(m, slot, path); });
        return;
    }
    PickRequest req;
    req.kind = 1;
    req.title = "Create new memory card";
    req.patterns = {"*.mcd"};
    req.filter_description = "PS1 memory card (.mcd)";
    req.on_done = [m, slot](const char* path) { memcard_new_done(m, slot, path); };
    ui_pick(m, std::move(req));
}

void pick_sram(LauncherModel* m) {
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* path) {
        // A cancel is dropped here, so the current battery save stays as it is.
        if (path) launcher_model_import_sram(m, path);
    });
}

void pick_tpak_rom(LauncherModel* m, int port) {
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                     if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
}

void pick_tpak_save(LauncherModel* m, int port) {
    ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
        // The null test matters: "Use default" passes null to this same call to drop the chosen
        // save, so a cancelled pick passed on would do the same.
        if (path) launcher_model_set_tpak_save(m, port, path);
    });
}

// Returns a pointer into the given path, not a copy, and the path must not be null. "a/b\c.mcd"
// gives "c.mcd"; a path ending in a separator gives an empty string.
const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

// Tests by opening, so a file that exists but cannot be opened counts as absent. draw_save_row
// calls this on every draw.
bool readable(const char* path) {
    if (!path || !path[0]) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Holds the password being typed between frames. The model sees it only when Save is pressed.
char s_pw_edit[128];
bool s_pw_editing = false;

}  // namespace

// A chosen card shows its file name, cut to 39 bytes. An empty slot, a null model or a slot out of
// range shows the numbered text, so slot 0 reads "Memory Card 1".
std::string memcard_slot_title(const LauncherModel* m, int slot) {
    if (m && slot >= 0 && slot < 2 && m->settings.memcard_path[slot][0])
        return std::string(base_name(m->settings.memcard_path[slot])).substr(0, 39);
    char t[48];
    std::snprintf(t, sizeof t, "%s %d", launcher_i18n_text("Memory Card"), slot + 1);
    return t;
}

int memcard_slot_used(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return 0;
    // The mask keeps the low 15 bits, one for each block, and the set bits are counted: 0x8007
    // gives 3, because the top bit is dropped.
    return std::min(15, __builtin_popcount(launcher_model_memcard_blocks_used(m, slot) & 0x7FFFu));
}

// Shortens from the left until the line fits. "/data/games/cards" is tried whole, then as
// "…/games/cards", then "…/cards", then from ever later characters. The width comes from the
// caller's measure function, so nothing here depends on a font or an open window.
std::string memcard_folder_line(const char* folder, float max_width, float (*measure)(const char*, void*),
                                void* user) {
    // An empty result tells the panel to draw no line at all.
    if (!folder || !folder[0] || !measure) return std::string();
    const std::string prefix = std::string(launcher_i18n_text("Card folder:")) + " ";
    const std::string path = folder;
    const std::string whole = prefix + path;
    if (measure(whole.c_str(), user) <= max_width) return whole;
    static const char kEllipsis[] = "\xE2\x80\xA6";
    // Builds the candidate as well as measuring it, so after a success the line is ready to
    // return. The index is a byte offset into the path.
    const auto fits = [&](size_t from, std::string* line) {
        *line = prefix + kEllipsis + path.substr(from);
        return measure(line->c_str(), user) <= max_width;
    };
    std::string line;
    // Whole folders first: the tail of the path is what tells it apart. A
    // separator that ends the path would leave nothing to read.
    for (size_t i = 1; i + 1 < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && fits(i, &line)) return line;
    // Bytes of the form 10xxxxxx continue a UTF-8 character; skipping them keeps the cut from
    // splitting one. Going from left to right, the first fit is also the longest tail.
    for (size_t i = 1; i < path.size(); ++i)
        if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80 && fits(i, &line)) return line;
    // Reached when not even the last character fits; this result may itself be wider than the
    // limit.
    return prefix + kEllipsis;
}

// The path is null after a cancel, and the slot then keeps its card.
void memcard_browse_done(LauncherModel* m, int slot, const char* path) {
    if (m && path) launcher_model_set_memcard_path(m, slot, path);
}

void memcard_new_done(LauncherModel* m, int slot, const char* path) {
    if (m && path) launcher_model_new_memcard(m, slot, path);
}

// Expects a valid model and slot 0 or 1; panel_save_draw ensures both. Drawing only reads the
// model, and changes go through the model calls behind the checkbox and buttons.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme* t, int slot) {
    // Both slots use the same labels, such as "Enabled" and "Browse"; without the pushed id ImGui
    // would take them for the same widgets.
    ImGui::PushID(slot);
    bool on = m->settings.memcard_enabled[slot] != 0;
    // The checkbox edits a local copy, and the model changes only through the toggle call; the
    // next frame reads the value back.
    if (kit_checkbox("Enabled", &on)) launcher_model_toggle_memcard(m, slot);
    const std::string title = memcard_slot_title(m, slot);
    ImGui::TextUnformatted(title.c_str());
    kit_record_last(title.c_str());

    const int used = memcard_slot_used(m, slot);
    char usage[16];
    std::snprintf(usage, sizeof usage, "%d / 15", used);
    ImGui::TextUnformatted(usage);
    kit_record_last(usage);
    ImGui::SameLine();
    // The space left after the usage text plus that text's width stands for the whole row. 56 of
    // it is kept free and the rest is split in 15: a row of 266 gives cells of 14. The minimum of
    // 2 keeps the width positive in a very narrow card.
    const float row_w = ImGui::GetContentRegionAvail().x + ImGui::CalcTextSize(usage).x;
    const float cell = std::max(2.0f, (row_w - 56) / 15);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // Blocks no taller than they are wide, centred on the text line: cells
    // of a line's height but a narrow row read as a row of zeros.
    const float line = ImGui::GetTextLineHeight();
    const float h = std::min(line, cell);
    // Rounded down so the offset is a whole pixel: a line of 17 with blocks of 14 leaves 3, and
    // the blocks start 1 lower.
    const float top = o.y + std::floor((line - h) * 0.5f);
    const float radius = cell >= 16 ? 3.0f : 1.0f;  // small rounded outlines read as letters
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = th_col32(th_accent(*t));
    for (int i = 0; i < 15; ++i) {
        // One pixel is taken off each side, which leaves a gap of two between neighbours: with
        // cells of 14 the first block spans 1 to 13 and the second 15 to 27.
        const ImVec2 a(o.x + i * cell + 1, top + 1), b(o.x + (i + 1) * cell - 1, top + h - 1);
        // Shows how many blocks are used, not which: a card using blocks 0 and 2 has the first two
        // cells filled.
        if (i < used)
            dl->AddRectFilled(a, b, col, radius);
        else
            dl->AddRect(a, b, col, radius, 0, 1);
    }
    // The item is the blocks themselves; the line below keeps its place.
    ImGui::SetCursorScreenPos(ImVec2(o.x, top));
    // Shapes on the draw list take no room in the layout; this item reserves their area and gives
    // the record call something to name.
    ImGui::Dummy(ImVec2(cell * 15, h));
    kit_record_last("##blocks");
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The blocks can be shorter than a text line, which would pull the next row up under the usage
    // text. The cursor therefore goes at least one full line and the item spacing below the row's
    // start.
    ImGui::SetCursorScreenPos(ImVec2(after.x, std::max(after.y, o.y + line + ImGui::GetStyle().ItemSpacing.y)));
    if (launcher_model_memcard_damaged(m, slot)) {
        // "0 / 15" alone would read as a card whose saves were lost.
        const char* why = launcher_i18n_text("This card file is damaged (too short for a memory card). The game "
                                             "leaves it unplugged.");
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(*t)));
        // A wrap position of 0 wraps at the right edge of the window, so the long message stays
        // inside the card.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(why);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        kit_record_last(why);
    }

    // Two buttons share the row: at 108 they need 216 plus the gap, so a row under 260 uses 92 and
    // needs 184.
    const float bw = ImGui::GetContentRegionAvail().x < 260 ? 92 : 108;
    if (kit_button("Browse", ImVec2(bw, 0))) pick_memcard(m, slot, false);
    ImGui::SameLine();
    if (kit_button("New", ImVec2(bw, 0))) pick_memcard(m, slot, true);
    ImGui::PopID();
}

// Draws the password row in one of two states, shown or being edited, and below it the battery
// save with its import and clear buttons.
void draw_save_row(LauncherModel* m, const LauncherTheme* t) {
    row_label("Password", t);
    ImGui::SameLine();
    if (!s_pw_editing) {
        ImGui::TextUnformatted(m->password_text[0] ? m->password_text : launcher_i18n_text("(Not set)"));
        ImGui::SameLine();
        if (kit_button("Edit##pw")) {
            // Refilled from the model each time editing starts, so text left by a cancelled edit
            // does not return.
            std::snprintf(s_pw_edit, sizeof s_pw_edit, "%s", m->password_text);
            s_pw_editing = true;
        }
    } else {
        ImGui::SetNextItemWidth(180);
        ImGui::InputText("##pwedit", s_pw_edit, sizeof s_pw_edit);
        ImGui::SameLine();
        if (kit_button("Save##pw")) {
            launcher_model_password_commit(m, s_pw_edit);
            s_pw_editing = false;
        }
        ImGui::SameLine();
        if (kit_button("Cancel##pw")) s_pw_editing = false;
    }
    row_label("Save", t);
    ImGui::SameLine();
    // The model's path may be null; an empty string makes the readable test fail and leads to the
    // "no save yet" text.
    const char* save = m->sram_path ? m->sram_path : "";
    if (readable(save)) {
        char shown[320];
        // Keeps 160 free for the two buttons that follow on the row: with 400 available the name
        // gets 240. It never gets less than 40, even if the buttons then run past the edge.
        elide_left(base_name(save), std::max(40.0f, ImGui::GetContentRegionAvail().x - 160), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
    } else {
        ImGui::TextColored(th_col(th_text_dim(*t)), "%s", launcher_i18n_text("no save yet"));
    }
    ImGui::SameLine();
    if (kit_button("Import")) pick_sram(m);
    ImGui::SameLine();
    if (kit_button("Clear")) launcher_model_clear_sram(m);
}

// The cartridge line has three forms: title and id when the host's record is valid, the file name
// when only a path is known, and otherwise a dimmed note. The port indexes the model's arrays
// unchecked.
void pak_body_transfer(LauncherModel* m, const LauncherTheme* t, int port) {
    const bool has_rom = m->settings.tpak_rom[port][0] != 0;
    const bool info = m->tpak_info_valid[port];
    // The host's record opens with the cartridge's title and id texts.
    if (has_rom && info) {
        char title[64] = {}, id[16] = {};
        // Each copy is one byte shorter than its zeroed array, so both texts stay terminated even
        // if the record's fields are full. The id starts 64 bytes into the record.
        std::memcpy(title, m->tpak_info[port], 63);
        std::memcpy(id, m->tpak_info[port] + 64, 15);
        ImGui::Text("%s  \xC2\xB7  ID %s", title, id);
    } else if (has_rom) {
        ImGui::TextUnformatted(base_name(m->settings.tpak_rom[port]));
    } else {
        ImGui::TextColored(th_col(th_text_dim(*t)), "%s", launcher_i18n_text("No cartridge"));
    }
    if (kit_button(has_rom ? "Change cartridge..." : "Insert cartridge...")) pick_tpak_rom(m, port);
    if (has_rom) {
        ImGui::SameLine();
        if (kit_button("Remove")) launcher_model_clear_tpak(m, port);
    }
    row_label("Battery save", t);
    ImGui::SameLine();
    if (m->settings.tpak_save[port][0])
        ImGui::TextUnformatted(base_name(m->settings.tpak_save[port]));
    else
        ImGui::TextColored(th_col(th_text_dim(*t)), "%s", launcher_i18n_text("Default (runtime chooses)"));
    if (kit_button("Browse save...")) pick_tpak_save(m, port);
    ImGui::SameLine();
    // Null removes the chosen save file, and the row above goes back to its default text.
    if (kit_button("Use default")) launcher_model_set_tpak_save(m, port, nullptr);
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* t) {
    if (!m || !m->profile) return;
    // Kind 2 is the layout with two memory cards and the quick mods; every other kind gets the
    // single save row and returns early.
    if (m->profile->save_kind != 2) {
        if (panel_box_begin("save", 0, true, false)) {
            eyebrow_tracked("SAVES");
            draw_save_row(m, t);
        }
        // Called whatever the begin call returned; the card boxes below are paired the same way,
        // and that pairing has to be kept.
        panel_box_end();
        return;
    }
    const float g = t->space_m;
    const float width = ImGui::GetContentRegionAvail().x;
    // A width of 950 with a gap of 12 gives 950 / 312, so 3 columns of 300. A width of 280 would
    // give 0 columns; the minimum makes it 1, and the card shrinks to 280. Cards are narrower than
    // 300 only in that case.
    const int cols = std::max(1, static_cast<int>(std::floor(width / (300 + g))));
    const float card_w = std::min(300.0f, (width - (cols - 1) * g) / cols);
    for (int i = 0; i < 3; ++i) {
        // The first card of a row starts a new line and the others join it: with two columns, card
        // 2 goes below card 0.
        if (i % cols) ImGui::SameLine(0, g);
        // Each card needs its own pair of box names. The outer box sets the card's width and the
        // inner one holds the content.
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        if (panel_box_begin(outer, card_w, false, true)) {
            if (panel_box_begin(inner, 0, true, false)) {
                if (i < 2)
                    draw_memcard_slot(m, t, i);
                else
                    draw_quick_mods(m, t);
            }
            panel_box_end();
        }
        panel_box_end();
    }
    // Where the cards and the save states are, so a player who finds the
    // slots empty can see which folder the game looked in.
    const std::string line =
        memcard_folder_line(m->memcard_folder, ImGui::GetContentRegionAvail().x,
                            [](const char* text, void*) { return ImGui::CalcTextSize(text).x; }, nullptr);
    // A line that is not empty also proves that the folder pointer is not null, which the uses
    // below rely on.
    if (!line.empty()) {
        ImGui::TextColored(th_col(th_text_dim(*t)), "%s", line.c_str());
        // The item goes by the whole path, whatever the width leaves shown.
        kit_record_last((std::string(launcher_i18n_text("Card folder:")) + " " + m->memcard_folder).c_str());
        // The hover test asks about the last item, here the text line, so no other item may be
        // drawn between the two. The tooltip gives the full path when the line was shortened.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->memcard_folder);
    }
}
