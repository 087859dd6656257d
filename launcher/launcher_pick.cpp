// The picking front end and the built-in file browser (see launcher_pick.h).
#include "launcher/launcher_pick.h"

#include "launcher/launcher_files.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/imgui_compat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

// Holds one native answer at a time: a callback that needs the path later must copy it, since the
// next native dialog writes to the same buffer.
char g_pick_buf[512];
bool g_native_picker_failed = false;
BuiltinPicker g_picker;

namespace {

// Cuts a text longer than size - 1 bytes and always ends it with a zero, so a very long path
// arrives shortened instead of overrunning the buffer.
void copy_text(char* out, size_t size, const std::string& s) { std::snprintf(out, size, "%s", s.c_str()); }

// Only A to Z change; bytes of UTF-8 letters outside ASCII pass through untouched, so an accented
// capital does not match its small form.
std::string lower_bytes(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The error_code overload keeps the filesystem library from throwing out of a frame; a path that
// cannot be examined counts as no folder, like an empty one.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Returns an empty text when the working directory cannot be read, which callers then treat as no
// folder.
std::string cwd() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

void set_status(const char* text) { std::snprintf(g_picker.status, sizeof g_picker.status, "%s", launcher_i18n_text(text)); }

// The popup is closed first, while ImGui is still inside it; the callback that follows may already
// set up another pick. The path must not point into g_picker, which is reset before the callback
// runs.
void finish_from_ui(bool in_modal, const char* path) {
    if (in_modal) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
}

// The confirm press; true when it finished the pick.
bool confirm(bool in_modal) {
    BuiltinPicker& p = g_picker;
    if (p.kind == 2) {
        if (is_dir(p.folder)) {
            // A copy, because builtin_picker_finish resets g_picker before it hands the path on: a
            // pointer to p.folder would read as an empty text by then.
            const std::string f = p.folder;
            finish_from_ui(in_modal, f.c_str());
            return true;
        }
        set_status("Open an existing folder first.");
        return false;
    }
    // With folder "/games", the name "a.cue" becomes "/games/a.cue", while "/other/a.cue" stays as
    // typed. Names picked in the list are full paths already.
    fs::path target = p.name;
    // A relative name is taken against the folder shown, for saving and opening alike.
    if (!target.empty() && !(target.has_root_name() || target.has_root_directory())) target = fs::path(p.folder) / target;
    if (p.kind == 1) {
        // A name ending in a separator, such as "saves/", names a folder and has no file part, so
        // it is refused as well.
        if (std::string(p.name).empty() || !target.has_filename()) {
            set_status("Type a file name to save as.");
            return false;
        }
        fs::path parent = target.parent_path();
        if (parent.empty()) parent = p.folder;
        if (!is_dir(parent)) {
            set_status("That folder does not exist.");
            return false;
        }
        std::error_code ec;
        const bool exists = fs::exists(target, ec);
        // A new file finishes at once. For an existing one the first press only arms the overwrite
        // and shows the message; the next press comes through here with the flag set and finishes.
        if (ec || !exists || p.overwrite_armed) {
            const std::string t = target.string();
            finish_from_ui(in_modal, t.c_str());
            return true;
        }
        p.overwrite_armed = true;
        set_status("That file already exists. Press Overwrite to replace it.");
        return false;
    }
    // The name may have been typed instead of picked from the filtered list, so both the file's
    // existence and the patterns are checked again here.
    if (is_file(target) && builtin_picker_matches(target)) {
        const std::string t = target.string();
        finish_from_ui(in_modal, t.c_str());
        return true;
    }
    if (!p.filter_description.empty()) {
        char text[256];
        // The translated text itself serves as the format, so each translation must keep exactly
        // one %s.
        std::snprintf(text, sizeof text, launcher_i18n_text("Select an existing file matching: %s"),
                      p.filter_description.c_str());
        std::snprintf(p.status, sizeof p.status, "%s", text);
    } else {
        set_status("Select an existing file of the right type.");
    }
    return false;
}

}  // namespace

// ---- Front end ---------------------------------------------------------------------------------

void ui_pick(LauncherModel* model, PickRequest req) {
    // Tries the native dialog first. An answer of 1 (picked) or 0 (cancelled) ends the request
    // here; any other result records the failure and lets the browser serve the same request, so
    // the player still gets to choose.
    if (launcher_native_file_picker_available()) {
        std::vector<const char*> pats;
        // These pointers refer to the strings inside req, so req must stay unmoved until the
        // native call has returned.
        for (const std::string& s : req.patterns) pats.push_back(s.c_str());
        const char* title = req.title.empty() ? nullptr : req.title.c_str();
        const char* desc = req.filter_description.empty() ? nullptr : req.filter_description.c_str();
        const char* start = req.start_folder.empty() ? nullptr : req.start_folder.c_str();
        // Starts as a failure, so a kind none of the branches handles also ends up in the browser.
        int r = -1;
        const int n = static_cast<int>(pats.size());
        if (req.kind == 0) r = launcher_try_pick_file(title, pats.data(), n, desc, g_pick_buf, sizeof g_pick_buf);
        else if (req.kind == 1) r = launcher_try_pick_save_file(title, pats.data(), n, desc, g_pick_buf, sizeof g_pick_buf);
        else if (req.kind == 2) r = launcher_try_pick_folder_in(title, start, g_pick_buf, sizeof g_pick_buf);
        if (r == 1 || r == 0) {
            // A cancel calls back with null instead of staying silent, so the requester learns
            // that the pick is over.
            if (req.on_done) req.on_done(r == 1 ? g_pick_buf : nullptr);
            return;
        }
        g_native_picker_failed = true;
    }
    open_builtin_picker(model, std::move(req));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  LauncherPickDone on_done) {
    PickRequest r;
    r.kind = 0;
    if (title) r.title = title;
    r.patterns = std::move(patterns);
    if (description) r.filter_description = description;
    r.on_done = std::move(on_done);
    ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, LauncherPickDone on_done) {
    PickRequest r;
    r.kind = 2;
    r.title = title ? title : "";
    r.on_done = std::move(on_done);
    ui_pick(model, std::move(r));
}

// ---- Built-in browser --------------------------------------------------------------------------

void builtin_picker_reset() { g_picker = BuiltinPicker(); }

// Resets the browser, takes over the request and chooses where to start: the requested place, the
// loaded ROM, the folder of the AppImage, HOME, then the working directory. The first usable one
// wins, and the request's start may name a file as well as a folder.
void open_builtin_picker(LauncherModel* model, PickRequest req) {
    builtin_picker_reset();
    BuiltinPicker& p = g_picker;
    p.open = true;
    p.kind = req.kind;
    p.embedded = req.embedded;
    p.patterns = std::move(req.patterns);
    p.filter_description = std::move(req.filter_description);
    p.on_done = std::move(req.on_done);
    const char* title = !req.title.empty() ? req.title.c_str()
                        : p.kind == 2     ? "Select folder"
                        : p.kind == 1     ? "Save file"
                                          : "Select file";
    std::snprintf(p.title, sizeof p.title, "%s", title);

    std::string start;
    const char* appimage = std::getenv("VELMOR_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    if (!req.start_folder.empty() && (is_file(req.start_folder) || is_dir(req.start_folder))) start = req.start_folder;
    else if (model && model->rom_path[0] && is_file(model->rom_path)) start = model->rom_path;
    else if (appimage && *appimage && is_dir(fs::path(appimage).parent_path())) start = fs::path(appimage).parent_path().string();
    else if (home) start = home;
    else start = cwd();
    // A starting file is split up: "/games/a.cue" fills the name field with its full path and
    // makes "/games" the folder shown. A folder pick has no name field and takes only the parent.
    if (is_file(start)) {
        if (p.kind == 0 || p.kind == 1) copy_text(p.name, sizeof p.name, fs::path(start).string());
        start = fs::path(start).parent_path().string();
    }
    // Catches a HOME that is no folder, and a bare relative file such as "a.cue", whose parent
    // path is empty.
    if (start.empty() || !is_dir(start)) start = cwd();
    copy_text(p.folder, sizeof p.folder, start);
    p.focus_name = true;
}

// The order matters: the callback is moved out before the reset would destroy it, and called after
// the reset so that a pick it opens is not wiped.
void builtin_picker_finish(const char* path) {
    LauncherPickDone done = std::move(g_picker.on_done);
    builtin_picker_reset();
    if (done) done(path);
}

// Only a leading "*" is a wildcard; the rest of the pattern is compared literally with the end of
// the name, ignoring ASCII case. "*.cue" accepts "Game.CUE" because its last four bytes lowercase
// to ".cue". builtin_picker_list repeats this rule, so change both together.
bool builtin_picker_matches(const fs::path& path) {
    if (g_picker.patterns.empty()) return true;
    const std::string name = lower_bytes(path.filename().string());
    for (const std::string& raw : g_picker.patterns) {
        const std::string pat = lower_bytes(raw);
        if (pat.empty() || pat == "*" || pat == "*.*") return true;
        if (pat[0] == '*') {
            const std::string rest = pat.substr(1);
            if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0)
                return true;
        } else if (pat == name) {
            return true;
        }
    }
    return false;
}

// Runs on every drawn frame, as the browser keeps no cached listing. Each name is therefore
// lowercased once into a key that serves both the filter and the sort.
std::vector<PickerEntry> builtin_picker_list() {
    struct Keyed {
        std::string key;  // the file name lowercased byte by byte
        PickerEntry entry;
    };
    std::vector<Keyed> keyed;
    std::error_code ec;
    fs::directory_iterator it(fs::path(g_picker.folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        // An existing message stays, so a failing listing does not replace it frame after frame.
        if (!g_picker.status[0]) set_status("Unable to open this folder.");
        return {};
    }
    // The patterns lowercased once for the whole listing.
    std::vector<std::string> pats;
    for (const std::string& p : g_picker.patterns) pats.push_back(lower_bytes(p));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error in the middle ends the walk, and the entries gathered so far are still
        // shown.
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code se;
        // The type the directory entry reports (no stat call); a link, or an
        // entry without a type, asks its target, and one that cannot be
        // examined is left out.
        const bool dir = e.is_directory(se);
        if (se) continue;
        if (g_picker.kind == 2 && !dir) continue;
        std::string key = lower_bytes(e.path().filename().string());
        // Folders skip the patterns; otherwise a filter such as "*.cue" would hide the way into
        // subfolders.
        if (!dir && !pats.empty()) {
            bool match = false;
            for (const std::string& pat : pats) {
                // The same rule as builtin_picker_matches, but comparing in place without a
                // substring: for "*.bps" and "fix.bps" the four bytes from offset 3 are compared
                // with the pattern from offset 1.
                if (pat.empty() || pat == "*" || pat == "*.*") match = true;
                else if (pat[0] == '*')
                    match = key.size() >= pat.size() - 1 &&
                            key.compare(key.size() - (pat.size() - 1), pat.size() - 1, pat, 1, std::string::npos) == 0;
                else match = pat == key;
                if (match) break;
            }
            if (!match) continue;
        }
        keyed.push_back(Keyed{std::move(key), PickerEntry{e.path(), dir}});
    }
    // Folders come first, then names in byte order of their lowercased keys.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    std::vector<PickerEntry> out;
    out.reserve(keyed.size());
    for (Keyed& k : keyed) out.push_back(std::move(k.entry));
    return out;
}

void builtin_picker_confirm() { confirm(false); }

// The parent of a root folder is that root itself, so Up stays there; a one-part relative folder
// has an empty parent and is left as it is. The name is cleared because it may hold the full path
// of a file in the folder just left.
void builtin_picker_up() {
    const std::string parent = fs::path(g_picker.folder).parent_path().string();
    if (parent.empty()) return;
    copy_text(g_picker.folder, sizeof g_picker.folder, parent);
    g_picker.name[0] = g_picker.status[0] = 0;
}

void builtin_picker_home() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    copy_text(g_picker.folder, sizeof g_picker.folder, home);
    g_picker.name[0] = g_picker.status[0] = 0;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* theme, bool in_modal) {
    BuiltinPicker& p = g_picker;
    const LauncherTheme& t = *theme;
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_link(t)));
    ImGui::TextUnformatted(p.title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_text_dim(t)));
    ImGui::TextUnformatted(launcher_i18n_text("Built-in browser (no desktop file-picker service required)"));
    if (!p.filter_description.empty()) {
        char line[320];
        std::snprintf(line, sizeof line, launcher_i18n_text("Showing: %s"), p.filter_description.c_str());
        ImGui::TextUnformatted(line);
    }
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    // Enter only judges the folder and sets or clears the message; the listing below reads
    // p.folder on its own in each frame.
    if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(p.folder)) p.status[0] = 0;
        else set_status("That folder does not exist or cannot be opened.");
    }
    kit_record_last("##builtin_picker_directory");
    if (kit_button("Up", ImVec2(82, 30))) builtin_picker_up();
    ImGui::SameLine();
    if (kit_button("Home", ImVec2(82, 30))) builtin_picker_home();

    // Read after the Up and Home buttons, so their change shows in this same frame. A folder
    // clicked below changes p.folder while the loop goes on over this copy; the new listing
    // follows in the next frame.
    const std::vector<PickerEntry> entries = builtin_picker_list();
    if (imgui_begin_child("##builtin_picker_entries", ImVec2(0, 300), kImChildBorders)) {
        // Builds labels and widgets only for the rows in view, which keeps large folders cheap to
        // draw.
        ImGuiListClipper clip;
        clip.Begin(static_cast<int>(entries.size()));
        while (clip.Step()) {
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const PickerEntry& e = entries[static_cast<size_t>(i)];
                const std::string full = e.path.string();
                // ImGui hides what follows "##" but counts it in the widget's identity, so the
                // full path keeps rows apart even when their visible texts agree.
                const std::string label = (e.is_dir ? std::string(launcher_i18n_text("[Folder] ")) : std::string()) +
                                          e.path.filename().string() + "##" + full;
                // Compares full paths, so a relative name typed by hand highlights no row.
                const bool selected = !e.is_dir && full == p.name;
                if (kit_selectable(label.c_str(), selected)) {
                    if (e.is_dir) {
                        copy_text(p.folder, sizeof p.folder, full);
                        p.name[0] = p.status[0] = 0;
                    } else {
                        copy_text(p.name, sizeof p.name, full);
                        p.status[0] = 0;
                        // Consent to overwrite was given for the earlier name, so another choice
                        // must ask again; typing in the name field disarms it likewise.
                        p.overwrite_armed = false;
                    }
                }
            }
        }
    }
    ImGui::EndChild();

    if (p.kind == 0 || p.kind == 1) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(launcher_i18n_text(p.kind == 1 ? "Save as" : "File"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        // Focus is requested once per pick; asking in each frame would keep pulling the keyboard
        // back from the folder field.
        if (p.focus_name) {
            ImGui::SetKeyboardFocusHere();
            p.focus_name = false;
        }
        if (ImGui::InputText("##builtin_picker_selected", p.name, sizeof p.name)) p.overwrite_armed = false;
        kit_record_last("##builtin_picker_selected");
    }
    // Drawn after the listing, so a folder that cannot be opened is reported in the same frame.
    // Messages from the confirm button below appear one frame later.
    if (p.status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(th_bad(t)));
        ImGui::TextUnformatted(p.status);
        ImGui::PopStyleColor();
        kit_record_last("##builtin_picker_status");
    }
    ImGui::Dummy(ImVec2(0, 6));
    const char* confirm_label = p.kind == 2              ? "Use this folder"
                                : p.kind == 1 && p.overwrite_armed ? "Overwrite"
                                : p.kind == 1            ? "Save here"
                                                         : "Use selected file";
    if (kit_button(confirm_label, ImVec2(180, 34))) {
        // After a finished pick, g_picker is reset or already holds a new request from the
        // callback, so nothing more may be drawn from it.
        if (confirm(in_modal)) return;
    }
    ImGui::SameLine();
    if (kit_button("Cancel", ImVec2(110, 34))) finish_from_ui(in_modal, nullptr);
}

// ---- Hosts ---------------------------------------------------------------------------------------

bool launcher_picker_open() { return g_picker.open; }

// Call this in each frame. An embedded pick is left to its host, which draws the contents itself.
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme) {
    if (!g_picker.open || g_picker.embedded) return;
    const char* id = "##builtin_picker_modal";
    // Opens the popup in the first frame after a request, and again if ImGui closed it while the
    // pick is still pending. Only finishing or resetting the pick ends this.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    kit_center_next_window();
    // The width is fixed at 720; a height of 0 leaves that axis to fit the contents.
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
        draw_builtin_rom_picker_contents(model, theme, true);
        ImGui::EndPopup();
    }
}

void launcher_pick_rom_patch(LauncherModel* model) {
    // The patch itself is taken by the ROM patch module (no host of this
    // program offers patches); the path is kept in the settings meanwhile.
    ui_pick_file(model, "Select ROM patch", {"*.ips", "*.bps"}, "ROM patches", [model](const char* path) {
        // A cancel keeps the earlier path. The browser may answer many frames after the request,
        // so the captured model must outlive the pick.
        if (path) std::snprintf(model->settings.rom_patch_path, sizeof model->settings.rom_patch_path, "%s", path);
    });
}
