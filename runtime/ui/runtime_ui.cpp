// In-game menu model (see runtime_ui.h).
//
// Nothing is indexed: every page query walks the item array, and a folder is
// listed once by rescanning the items before it, so a page costs O(n^2) in
// the item count. The menus hold a few dozen items and are drawn once per
// frame while open, which keeps that far below any frame budget, and there is
// no cached structure to fall out of step when a host changes its items.
//
// Invariants: `folder` is empty or a well-formed path of at most 191
// characters with exactly `folder_depth` components; `section_count` names
// are owned and distinct; a pending confirmation only completes while its
// prompt is still counting (status_frames non-zero).
#include "runtime/ui/runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPagePathBytes = 256;
const char kDefaultSection[] = "Settings";

// Copies src (null as "") into dst, cut to size - 1 bytes.
void copy_cut(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

const char* item_path(const VelmorRuntimeUiItem& it) {
    return it.section && it.section[0] ? it.section : kDefaultSection;
}

// A leading "/", a "//" or a trailing "/" hides the item and makes no section.
bool path_ok(const char* p) {
    size_t n = std::strlen(p);
    return n && p[0] != '/' && p[n - 1] != '/' && !std::strstr(p, "//");
}

// A null key equals an empty one, so two items without keys compare as the same item.
bool keys_equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// False also when there are no sections at all. page_path indexes sections without a check, so its
// callers need this to hold.
bool section_valid(const VelmorRuntimeUi* ui) { return ui->section < ui->section_count; }

// Leaves confirm_item alone. Each caller sets or clears it itself, because a prompt and its
// pending item must change together.
void set_status_for(VelmorRuntimeUi* ui, const char* text, uint32_t frames) {
    copy_cut(ui->status, sizeof ui->status, text);
    ui->status_frames = frames;
    ui->status_frac = 0.0f;
}

// The rows saved in folder_rows can stay: with depth 0 nothing reads them before
// enter_folder_entry writes them again.
void clear_folder(VelmorRuntimeUi* ui) {
    ui->folder[0] = 0;
    ui->folder_depth = 0;
}

// Builds the path that items of the current page carry in their section string: section "Video"
// with folder "CRT/Mask" gives "Video/CRT/Mask". out must hold kPagePathBytes.
void page_path(const VelmorRuntimeUi* ui, char* out) {
    const char* name = ui->sections[ui->section];
    if (ui->folder[0])
        std::snprintf(out, kPagePathBytes, "%s/%s", name, ui->folder);
    else
        std::snprintf(out, kPagePathBytes, "%s", name);
}

// Either item is set or name is. name points into the section string of the host's item and may be
// followed by more path, so use name_len and do not keep it beyond the items.
struct Entry {
    const VelmorRuntimeUiItem* item;  // null for a folder entry
    const char* name;                 // folder name, not terminated
    size_t name_len;
};

// Walks the current page; fills *found and returns 1 when entry `want` exists,
// or returns the entry count when want is SIZE_MAX. The section must be valid.
size_t page_walk(const VelmorRuntimeUi* ui, size_t want, Entry* found) {
    char page[kPagePathBytes];
    page_path(ui, page);
    const size_t plen = std::strlen(page);
    const VelmorRuntimeUiItem* items = ui->desc.items;
    size_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; i++) {
        const char* p = item_path(items[i]);
        if (!path_ok(p)) continue;
        Entry e{nullptr, nullptr, 0};
        if (std::strcmp(p, page) == 0) {
            e.item = &items[i];
        } else if (std::strncmp(p, page, plen) == 0 && p[plen] == '/' && p[plen + 1]) {
            const char* name = p + plen + 1;
            size_t nlen = std::strcspn(name, "/");
            bool seen = false;
            // A folder counts once: it is skipped when an earlier item already lies in it or below
            // it.
            for (size_t j = 0; j < i && !seen; j++) {
                const char* q = item_path(items[j]);
                if (!path_ok(q) || std::strncmp(q, page, plen) != 0 || q[plen] != '/') continue;
                const char* qn = q + plen + 1;
                // The character after the match must end the component, or folder "CRT" would be
                // taken for an earlier "CRT2" and vanish.
                seen = std::strncmp(qn, name, nlen) == 0 && (qn[nlen] == 0 || qn[nlen] == '/');
            }
            if (seen) continue;
            e.name = name;
            e.name_len = nlen;
        } else {
            continue;
        }
        // Cannot match in counting mode, as count does not reach SIZE_MAX; that is why entry_count
        // may pass a null found.
        if (count == want) {
            *found = e;
            return 1;
        }
        count++;
    }
    return want == SIZE_MAX ? count : 0;
}

// SIZE_MAX has to be refused here: page_walk would take it as a request for the count, and a page
// with one entry would return 1 with e left unfilled.
bool entry_at(const VelmorRuntimeUi* ui, size_t index, Entry* e) {
    return section_valid(ui) && index != SIZE_MAX && page_walk(ui, index, e) == 1;
}

size_t entry_count(const VelmorRuntimeUi* ui) { return section_valid(ui) ? page_walk(ui, SIZE_MAX, nullptr) : 0; }

bool entry_disabled(const VelmorRuntimeUi* ui, const Entry& e) {
    return e.item && !velmor_runtime_ui_item_enabled(ui, e.item);
}

// Row 0 remains selected when every entry is disabled. Without an enabled callback nothing is
// disabled, so the search is skipped.
void select_first_row(VelmorRuntimeUi* ui) {
    ui->row = 0;
    if (!(ui->desc.skip_disabled & 1) || !ui->desc.enabled) return;
    size_t n = entry_count(ui);
    for (size_t i = 0; i < n; i++) {
        Entry e;
        if (entry_at(ui, i, &e) && !entry_disabled(ui, e)) {
            ui->row = i;
            return;
        }
    }
}

// UP/DOWN on a page: wraps, and with skip_disabled passes over disabled items;
// when every other entry would be skipped the row stays.
void step_row(VelmorRuntimeUi* ui, int dir) {
    size_t n = entry_count(ui);
    if (n == 0) return;
    // The host may have changed its items since the row was set; a row beyond the end starts from
    // 0.
    size_t row = ui->row < n ? ui->row : 0;
    bool skip = ui->desc.skip_disabled & 1;
    for (size_t k = 1; k <= n; k++) {
        // With three entries, UP from row 0 gives (0 + 3 - 1) % 3 = 2. The last k, equal to n,
        // comes back to the row itself.
        size_t cand = dir > 0 ? (row + k) % n : (row + n - k % n) % n;
        Entry e;
        if (!skip || (entry_at(ui, cand, &e) && !entry_disabled(ui, e))) {
            ui->row = cand;
            return;
        }
    }
}

int enter_folder_entry(VelmorRuntimeUi* ui, size_t index) {
    // Keeps the write to folder_rows below inside the array.
    if (ui->folder_depth >= kVelmorUiMaxFolders) return 0;
    Entry e;
    if (!entry_at(ui, index, &e) || e.item || e.name_len == 0) return 0;
    size_t cur = std::strlen(ui->folder);
    size_t need = cur + (cur ? 1 : 0) + e.name_len;
    // A path that does not fit is refused whole. A cut one would name a folder that no item
    // belongs to and show an empty page.
    if (need > kVelmorUiFolderBytes - 1) return 0;
    if (cur) ui->folder[cur++] = '/';
    std::memcpy(ui->folder + cur, e.name, e.name_len);
    ui->folder[need] = 0;
    // The row is saved for velmor_runtime_ui_leave_folder, which puts the cursor back on this
    // folder.
    ui->folder_rows[ui->folder_depth++] = index;
    select_first_row(ui);
    return 1;
}

// When the callback returns 0, status and confirm_item stay as it left them. A callback that asks
// through velmor_runtime_ui_confirm can therefore return 0 and keep its prompt up.
void run_action(VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* it) {
    if (ui->desc.action(ui->desc.user, it)) {
        set_status_for(ui, "Done", kVelmorUiSavedFrames);
        ui->confirm_item = nullptr;
    }
}

// Compares keys, not addresses, and reads the key of the stored item, which must stay valid while
// its prompt is pending. Once status_frames is 0, the next press asks again.
bool pending_matches(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* it) {
    return ui->confirm_item && ui->status_frames && keys_equal(ui->confirm_item->key, it->key);
}

// The next value of a toggle, choice or range; false when nothing changes.
bool next_value(const VelmorRuntimeUiItem* it, int value, int delta, int repeat, int* out) {
    // Just the sign of delta matters, and 0 counts as forward. The size of the move comes from the
    // item.
    const int dir = delta < 0 ? -1 : 1;
    long long next;
    if (it->kind == VELMOR_RUNTIME_UI_TOGGLE) {
        // A held button would otherwise flip the toggle back and forth.
        if (repeat) return false;
        next = value == 0 ? 1 : 0;
    } else if (it->kind == VELMOR_RUNTIME_UI_CHOICE) {
        long long n = it->choice_count ? (long long)it->choice_count : (long long)it->max - it->min + 1;
        if (n < 1) return false;
        if (it->choice_values) {
            // A value that is not in the list counts as position 0, so forward picks the second
            // choice and back the last.
            long long pos = 0;
            for (long long i = 0; i < n; i++)
                if (it->choice_values[i] == value) {
                    pos = i;
                    break;
                }
            next = it->choice_values[(pos + dir + n) % n];
        } else {
            // Adding n before the remainder lets a step back from the first choice wrap. With min
            // 1 and n 3, value 1 going back gives 1 + (0 + 3 - 1) % 3 = 3.
            next = it->min + ((long long)value - it->min + n + dir) % n;
        }
    } else {
        long long step = it->step < 1 ? 1 : it->step;
        // 64-bit arithmetic keeps a step near the int limits from overflowing before the clamp.
        // Ranges stop at their ends: value 90, step 30 and max 100 give 120, then 100.
        next = (long long)value + dir * step;
        if (next < it->min) next = it->min;
        if (next > it->max) next = it->max;
    }
    // At the end of a range, or with a single choice, nothing changes, so the caller neither calls
    // set_value nor shows "Saved".
    if (next == value) return false;
    *out = (int)next;
    return true;
}

}  // namespace

VelmorRuntimeUi* velmor_runtime_ui_create(const VelmorRuntimeUiDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    VelmorRuntimeUi* ui = (VelmorRuntimeUi*)std::calloc(1, sizeof *ui);
    if (!ui) return nullptr;
    // A shallow copy: the item array and its strings stay the host's and must outlive the menu.
    ui->desc = *desc;
    ui->dim = kVelmorUiDefaultDim;
    ui->opacity = 1.0f;
    // One slot per item is enough, since an item adds at most one section.
    ui->sections = (char**)std::calloc(desc->item_count, sizeof *ui->sections);
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; i++) {
        const char* p = item_path(desc->items[i]);
        if (!path_ok(p)) continue;
        size_t n = std::strcspn(p, "/");
        bool listed = false;
        for (size_t s = 0; s < ui->section_count && !listed; s++)
            listed = std::strlen(ui->sections[s]) == n && std::memcmp(ui->sections[s], p, n) == 0;
        if (listed) continue;
        char* name = (char*)std::malloc(n + 1);
        if (!name) continue;  // a name that cannot be copied is dropped, the menu still works
        std::memcpy(name, p, n);
        name[n] = 0;
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void velmor_runtime_ui_destroy(VelmorRuntimeUi* ui) {
    if (!ui) return;
    // The host is told while the menu is still whole; after the frees below, a callback that reads
    // it would touch freed memory.
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    for (size_t s = 0; s < ui->section_count; s++) std::free(ui->sections[s]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui->confirm_prompts);
    std::free(ui);
}

int velmor_runtime_ui_is_open(const VelmorRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this goes back to the section list without a second visibility
// call. The selected section is kept.
void velmor_runtime_ui_open(VelmorRuntimeUi* ui) {
    if (!ui) return;
    ui->in_page = 0;
    ui->row = 0;
    clear_folder(ui);
    if (!ui->open) {
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    }
}

void velmor_runtime_ui_close(VelmorRuntimeUi* ui) {
    if (!ui) return;
    ui->text_active = 0;
    // Withdraws the prompt with its pending item, so reopening cannot complete an old
    // confirmation. Other messages, such as "Saved", stay.
    if (ui->confirm_item) {
        ui->confirm_item = nullptr;
        set_status_for(ui, "", 0);
    }
    if (ui->open) {
        ui->open = 0;
        ui->in_page = 0;
        clear_folder(ui);
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    }
}

int velmor_runtime_ui_handle_input(VelmorRuntimeUi* ui, unsigned code, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        // While closed, a fresh MENU press is the one input taken; 0 tells the caller that the
        // rest was not used.
        if (code != VELMOR_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        ui->row = 0;
        clear_folder(ui);
        ui->in_page = 0;
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
        return 1;
    }
    // An open menu takes every input, releases and unknown codes included, and reports 1.
    if (!pressed || code > VELMOR_RUNTIME_UI_INPUT_ACCEPT) return 1;
    const bool page = ui->in_page != 0;
    switch (code) {
    case VELMOR_RUNTIME_UI_INPUT_MENU:
        // Repeats are ignored, or holding the button that opened the menu would close it again.
        if (!repeat) velmor_runtime_ui_close(ui);
        break;
    case VELMOR_RUNTIME_UI_INPUT_BACK:
        // One press goes up one level; repeats would run through folders and section and close the
        // menu.
        if (repeat) break;
        if (!page)
            velmor_runtime_ui_close(ui);
        else if (ui->folder[0])
            velmor_runtime_ui_leave_folder(ui);
        else
            velmor_runtime_ui_leave_section(ui);
        break;
    case VELMOR_RUNTIME_UI_INPUT_UP:
    case VELMOR_RUNTIME_UI_INPUT_DOWN: {
        int dir = code == VELMOR_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (page) {
            step_row(ui, dir);
        } else if (ui->section_count) {
            size_t n = ui->section_count, s = ui->section < n ? ui->section : 0;
            ui->section = dir > 0 ? (s + 1) % n : (s + n - 1) % n;
        }
        break;
    }
    case VELMOR_RUNTIME_UI_INPUT_LEFT:
    case VELMOR_RUNTIME_UI_INPUT_RIGHT:
        if (page) velmor_runtime_ui_adjust_current(ui, code == VELMOR_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case VELMOR_RUNTIME_UI_INPUT_ACCEPT:
        // repeat is passed on because the item kinds differ: held ACCEPT keeps stepping choices
        // and ranges, while folders, actions, texts and toggles ignore it.
        if (page)
            velmor_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && section_valid(ui))
            velmor_runtime_ui_enter_section(ui, ui->section);
        break;
    }
    return 1;
}

void velmor_runtime_ui_adjust_current(VelmorRuntimeUi* ui, int delta, int activate, int repeat) {
    if (!ui) return;
    Entry e;
    if (!entry_at(ui, ui->row, &e)) return;
    if (!e.item) {
        if (activate && !repeat && e.name_len) enter_folder_entry(ui, ui->row);
        return;
    }
    const VelmorRuntimeUiItem* it = e.item;
    const VelmorRuntimeUiDesc& d = ui->desc;
    // Needed even with skip_disabled, as the cursor can rest on a disabled item when the whole
    // page is disabled.
    if (!velmor_runtime_ui_item_enabled(ui, it)) return;
    if (it->kind == VELMOR_RUNTIME_UI_ACTION) {
        if (!activate || repeat || !d.action) return;
        // confirm_prompts runs parallel to the item array. The subtraction is valid because
        // page_walk returns pointers into that array.
        const char* prompt = ui->confirm_prompts ? ui->confirm_prompts[it - d.items] : nullptr;
        if (prompt) {
            if (!pending_matches(ui, it)) {
                set_status_for(ui, prompt, kVelmorUiPromptFrames);
                ui->confirm_item = it;
                return;
            }
            // Cleared before the action runs, so one that fails has to be confirmed anew.
            ui->confirm_item = nullptr;
        }
        run_action(ui, it);
        return;
    }
    if (it->kind == VELMOR_RUNTIME_UI_TEXT) {
        if (!activate || repeat) return;
        ui->text[0] = 0;
        // A failed read may leave part of a text in the buffer, so editing then starts empty. The
        // line after it terminates the buffer even if the callback filled it completely.
        if (d.get_text && !d.get_text(d.user, it, ui->text, sizeof ui->text)) ui->text[0] = 0;
        ui->text[sizeof ui->text - 1] = 0;
        ui->text_active = 1;
        return;
    }
    if (!d.set_value || !d.get_value) return;
    int value = 0, next = 0;
    if (!d.get_value(d.user, it, &value)) return;
    if (!next_value(it, value, delta, repeat, &next)) return;
    if (!d.set_value(d.user, it, next)) return;
    // Reached after the host accepted the value; a refusal leaves the status and any pending
    // confirmation as they were. changed runs last, when the menu state is already settled.
    set_status_for(ui, "Saved", kVelmorUiSavedFrames);
    ui->confirm_item = nullptr;
    if (d.changed) d.changed(d.user);
}

void velmor_runtime_ui_enter_section(VelmorRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_page = 1;
    clear_folder(ui);
    select_first_row(ui);
}

int velmor_runtime_ui_open_section(VelmorRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    for (size_t s = 0; s < ui->section_count; s++) {
        if (std::strcmp(ui->sections[s], name) != 0) continue;
        // Opening comes first because it resets the page state that entering then sets. An unknown
        // name has not reached this point and leaves the menu as it was.
        velmor_runtime_ui_open(ui);
        velmor_runtime_ui_enter_section(ui, s);
        return 1;
    }
    return 0;
}

// section is kept, so the cursor in the section list stands on the section just left.
void velmor_runtime_ui_leave_section(VelmorRuntimeUi* ui) {
    if (!ui) return;
    ui->in_page = 0;
    ui->row = 0;
    clear_folder(ui);
}

size_t velmor_runtime_ui_page_entry_count(const VelmorRuntimeUi* ui) { return ui ? entry_count(ui) : 0; }

// Null means a folder or no entry at all. name tells them apart, as it is emptied first and filled
// for a folder; pass a buffer to see the difference.
const VelmorRuntimeUiItem* velmor_runtime_ui_page_entry(const VelmorRuntimeUi* ui, size_t index, char* name,
                                                        size_t name_size) {
    if (name && name_size) name[0] = 0;
    Entry e;
    if (!ui || !entry_at(ui, index, &e)) return nullptr;
    if (e.item) return e.item;
    if (name && name_size) {
        size_t n = e.name_len < name_size - 1 ? e.name_len : name_size - 1;
        std::memcpy(name, e.name, n);
        name[n] = 0;
    }
    return nullptr;
}

int velmor_runtime_ui_enter_folder(VelmorRuntimeUi* ui, size_t index) {
    return ui ? enter_folder_entry(ui, index) : 0;
}

int velmor_runtime_ui_leave_folder(VelmorRuntimeUi* ui) {
    if (!ui || !ui->folder[0]) return 0;
    // Drops the last component: "CRT/Mask" becomes "CRT", and "CRT" becomes empty, the top of the
    // section.
    char* slash = std::strrchr(ui->folder, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder[0] = 0;
    ui->row = ui->folder_depth > 0 ? ui->folder_rows[--ui->folder_depth] : 0;
    return 1;
}

void velmor_runtime_ui_page_title(const VelmorRuntimeUi* ui, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!ui || !section_valid(ui)) return;
    char page[kPagePathBytes];
    page_path(ui, page);
    size_t o = 0;
    // Leaves room for a separator and the terminator at each step, so " > " is not cut in half.
    // "Video/CRT" becomes "Video > CRT"; a size of 4 or less gives an empty title.
    for (const char* p = page; *p && o + 4 < size; p++) {
        if (*p == '/') {
            std::memcpy(out + o, " > ", 3);
            o += 3;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = 0;
}

int velmor_runtime_ui_item_enabled(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item) {
    if (!ui || !ui->desc.enabled) return 1;
    return ui->desc.enabled(ui->desc.user, item) ? 1 : 0;
}

int velmor_runtime_ui_current_value(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, int* out) {
    if (!ui || !out || !ui->desc.get_value) return 0;
    return ui->desc.get_value(ui->desc.user, item, out) ? 1 : 0;
}

void velmor_runtime_ui_current_text(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, char* buf,
                                    size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!ui || !ui->desc.get_text) return;
    if (!ui->desc.get_text(ui->desc.user, item, buf, size)) buf[0] = 0;
    buf[size - 1] = 0;
}

// Works on the given item, whatever row is selected. When the host refuses the text, it returns 0
// and the status does not change.
int velmor_runtime_ui_commit_text(VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->desc.set_text) return 0;
    if (!ui->desc.set_text(ui->desc.user, item, text)) return 0;
    set_status_for(ui, "Saved", kVelmorUiSavedFrames);
    ui->confirm_item = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
    return 1;
}

int velmor_runtime_ui_wants_text_input(const VelmorRuntimeUi* ui) {
    return ui && ui->open && ui->text_active ? 1 : 0;
}

void velmor_runtime_ui_set_backdrop(VelmorRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    // NaN compares false both ways and would pass a plain clamp; treat it as 0.
    ui->dim = dim > 1.0f ? 1.0f : dim > 0.0f ? dim : 0.0f;
    ui->opacity = opacity > 1.0f ? 1.0f : opacity > 0.0f ? opacity : 0.0f;
}

void velmor_runtime_ui_set_status(VelmorRuntimeUi* ui, const char* text) {
    if (!ui) return;
    set_status_for(ui, text, text && text[0] ? kVelmorUiPromptFrames : 0);
    // The new text has replaced any prompt, so a press must not confirm a question that is no
    // longer shown.
    ui->confirm_item = nullptr;
}

// Meant to be called on each press: the first call shows the prompt and returns 0, a second one
// for the same key returns 1 while the prompt counts. An empty prompt counts no frames, so it
// cannot complete.
int velmor_runtime_ui_confirm(VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (pending_matches(ui, item)) {
        ui->confirm_item = nullptr;
        return 1;
    }
    if (!prompt) prompt = "Press again to confirm";
    set_status_for(ui, prompt, prompt[0] ? kVelmorUiPromptFrames : 0);
    ui->confirm_item = item;
    return 0;
}

void velmor_runtime_ui_set_toast(VelmorRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_cut(ui->toast_title, sizeof ui->toast_title, title);
    copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

int velmor_runtime_ui_toast_visible(const VelmorRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

size_t velmor_runtime_ui_section_item_count(const VelmorRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->desc.item_count; i++) {
        const char* p = ui->desc.items[i].section;
        // Compares the whole path, so items inside the section's folders are not counted.
        if (p && std::strcmp(p, ui->sections[section]) == 0) n++;
    }
    return n;
}

const VelmorRuntimeUiItem* velmor_runtime_ui_section_item(const VelmorRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; i++) {
        const char* p = ui->desc.items[i].section;
        // n drops on matching items alone, because && skips the decrement for the others. With n =
        // 1 the first match lowers it to 0 and the second is returned.
        if (p && std::strcmp(p, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

// The view functions give a renderer one list for both levels: sections while in_page is 0, page
// entries otherwise. Indexes mean different things on the two levels.
size_t velmor_runtime_ui_view_row_count(const VelmorRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_page ? entry_count(ui) : ui->section_count;
}

size_t velmor_runtime_ui_view_selected_row(const VelmorRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_page ? ui->row : ui->section;
}

int velmor_runtime_ui_view_row(const VelmorRuntimeUi* ui, size_t index, VelmorRuntimeUiViewRow* out) {
    if (!ui || !out) return 0;
    if (!ui->in_page) {
        if (index >= ui->section_count) return 0;
        std::memset(out, 0, sizeof *out);
        out->enabled = 1;
        copy_cut(out->label, sizeof out->label, ui->sections[index]);
        return 1;
    }
    Entry e;
    if (!entry_at(ui, index, &e)) return 0;
    // Zeroing leaves item null for a folder row and supplies the terminator that the label copy
    // below does not write. It comes after the lookup, so a bad index leaves out untouched.
    std::memset(out, 0, sizeof *out);
    out->enabled = 1;
    if (!e.item) {
        size_t n = e.name_len < sizeof out->label - 1 ? e.name_len : sizeof out->label - 1;
        std::memcpy(out->label, e.name, n);
        return 1;
    }
    out->item = e.item;
    copy_cut(out->label, sizeof out->label, e.item->label);
    out->enabled = velmor_runtime_ui_item_enabled(ui, e.item);
    if (e.item->kind == VELMOR_RUNTIME_UI_TEXT)
        velmor_runtime_ui_current_text(ui, e.item, out->value, sizeof out->value);
    else
        velmor_runtime_ui_item_value(ui, e.item, out->value, sizeof out->value);
    return 1;
}

void velmor_runtime_ui_item_value(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* it, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!ui || !it) return;
    if (it->kind == VELMOR_RUNTIME_UI_ACTION) {
        copy_cut(out, size, ">");
        return;
    }
    int v = 0;
    if (!velmor_runtime_ui_current_value(ui, it, &v)) {
        copy_cut(out, size, "?");
        return;
    }
    if (it->kind == VELMOR_RUNTIME_UI_TOGGLE) {
        copy_cut(out, size, v ? "On" : "Off");
        return;
    }
    if (it->kind == VELMOR_RUNTIME_UI_CHOICE && it->choices) {
        // Stays "?" when the current value matches no choice, so an unexpected value shows up
        // instead of reading past choices.
        const char* label = "?";
        if (it->choice_values) {
            for (size_t i = 0; i < it->choice_count; i++)
                if (it->choice_values[i] == v) {
                    label = it->choices[i];
                    break;
                }
        } else {
            // Without choice_values the labels count up from min: min 1 and value 3 give index 2.
            // The subtraction is 64-bit so that it cannot overflow.
            long long idx = (long long)v - it->min;
            if (idx >= 0 && idx < (long long)it->choice_count) label = it->choices[idx];
        }
        copy_cut(out, size, label);
        return;
    }
    // Ranges end here, as do choices without labels.
    std::snprintf(out, size, "%d", v);
}
