// The settings accessors (see launcher_settings.h): value sets, cycle
// orders, clamps, gates and label words of every setting the screens edit.
//
// Each label that is formatted owns one static buffer, overwritten by its
// next call; the label walk keeps one static scratch model and label table,
// so it is not reentrant. All of it runs on the launcher's main thread.
#include "launcher/launcher_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_media.h"

namespace {

// Names used when the host profile brings no list of its own. launcher_model_screen_kind_count
// returns a literal 4 for this case, so an entry added here needs that number changed too.
const char* const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
// The value 0 follows the display and reads "Display refresh"; the rest are fixed rates. The order
// here is the order of the cycle.
constexpr int kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
// Indexed by display_aspect. The position also names the bit of aspect_flags that offers the
// entry: 1 goes with the value 2, 2 with the value 4.
const char* const kLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kNames[] = {"Off", "Borderless", "Exclusive"};
constexpr int kWindowWidths[] = {960, 1280, 1600, 1920};
// The cycle follows this order, not the size of the numbers: 48000 leads to 32040, and that back
// to 32000.
constexpr int kAudioRates[] = {32000, 44100, 48000, 32040};
// A stored depth that is not in this set is shown as 50 and steps to 100, just as 50 itself would.
constexpr int kRewindDepths[] = {50, 100, 150, 200};
// Rewind intervals the player can choose. The rewind takes a snapshot every
// 1, 4, 8, 12 or 15 frames and runs any longer interval as 15, so the cycle
// offers no value beyond 15 (30 would show a setting that never applies).
constexpr int opts[] = {1, 4, 8, 12, 15};
constexpr int kAntialiasing[] = {0, 2, 4, 8};

// Bounds the walk when a cycle never comes back to a label it has already given.
constexpr int kLabelWalkMax = 64;     // labels one walk emits at most
constexpr int kLabelWalkChars = 64;   // bytes kept of each label

// Position of the first entry equal to v, or -1. N comes from the array itself, so a table can
// grow without a count being kept beside it.
template <size_t N>
int index_of(int v, const int (&set)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (set[i] == v) return int(i);
    return -1;
}

// The value after v in a cycle, or `other` when v is not in it.
template <size_t N>
int next_in(int v, const int (&set)[N], int other) {
    // The modulo closes the ring: for width 1920, position 3 of 4, (3 + 1) % 4 is 0 and the result
    // is 960. A value that is not in the set has no successor, so each caller names the one to
    // take.
    const int i = index_of(v, set);
    return i < 0 ? other : set[(size_t(i) + 1) % N];
}

// Host label tables may hold null entries; the label functions pass them through here so that
// screens get a string they can print.
const char* text_or_empty(const char* t) { return t ? t : ""; }

// Takes the field by reference to its array, so the size handed to safe_copy is the field's own. A
// plain pointer does not compile here.
template <size_t N>
void copy_text(char (&field)[N], const char* text) {
    safe_copy(field, N, text);
}

// The host's texture-filter list (present only with both arrays and a
// positive count): the position of v, or -1.
int texture_filter_position(const LauncherModel* m, int v) {
    // A count of zero or less skips the loop and gives -1 without touching the arrays. With
    // duplicate values the first position counts.
    for (int i = 0; i < m->texture_filter_count; ++i)
        if (m->texture_filter_values[i] == v) return i;
    return -1;
}

// Says that the list can be read, not that it has entries: callers check the count themselves. A
// null model is accepted.
bool internal_resolution_listed(const LauncherModel* m) {
    return m && m->internal_resolution_offered && m->internal_resolution_labels && m->internal_resolution_values;
}

// True only with a positive count, so callers may clamp to count - 1 and take a modulo by the
// count.
bool has_profile_screen_kinds(const LauncherModel* m) {
    return m && m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count > 0;
}

// Neither this test nor the next accepts a null model. Identifiers outrank labels throughout the
// renderer functions, and since this test ignores the count, callers that index or divide check it
// as well.
bool has_renderer_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_renderer_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }

// Index and identifier are written together so that they name the same renderer. The index must
// lie inside a non-empty identifier list; nothing is checked here.
void set_renderer_from_id(LauncherModel* m, int index) {
    m->settings.renderer_index = index;
    copy_text(m->settings.renderer, m->renderer_ids[index]);
}

}  // namespace

// ---- Display and window -----------------------------------------------------------

int launcher_model_cycle_scale(LauncherModel* m) {
    if (!m) return 0;
    int& v = m->settings.window_scale;
    // The cycle runs 1 to 6 and back to 1. Stored values outside it come back in one step: 9 gives
    // 1, and -3 becomes -2, which the next line turns into 1.
    v = v > 5 ? 1 : v + 1;
    if (v <= 0) v = 1;
    return v;
}

void launcher_model_set_scale(LauncherModel* m, int scale) {
    if (m) m->settings.window_scale = std::clamp(scale, 1, 6);
}

int launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    int& v = m->settings.fullscreen;
    // Clamping first keeps the remainder in range: a stored 7 counts as 2 and steps to 0, a stored
    // -1 counts as 0 and steps to 1.
    v = (std::clamp(v, 0, 2) + 1) % 3;
    return v;
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
    if (m) m->settings.fullscreen = std::clamp(mode, 0, 2);
}

int launcher_model_toggle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    // Both fullscreen modes switch to Off, but Off switches to Borderless, so a toggle away from
    // Exclusive and back does not restore Exclusive.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kNames[m ? std::clamp(m->settings.fullscreen, 0, 2) : 0];
}

int launcher_model_cycle_window_size(LauncherModel* m) {
    if (!m) return 0;
    // An unlisted width steps to 1280. This suits a stored 0, which the label shows as 960, the
    // entry before it.
    m->settings.window_width = next_in(m->settings.window_width, kWindowWidths, 1280);
    return m->settings.window_width;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char buffer[32];
    const int w = m && m->settings.window_width > 0 ? m->settings.window_width : 960;
    const int aspect = m ? m->settings.display_aspect : 0;
    // The height follows from the width and the aspect, multiplied before dividing so that the
    // fraction is lost only once: 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9 (11520 / 21,
    // rounded down). Any aspect above 1 counts as 21:9.
    const int h = aspect <= 0 ? w * 3 / 4 : aspect == 1 ? w * 9 / 16 : w * 9 / 21;
    std::snprintf(buffer, sizeof buffer, "%d \xC3\x97 %d", w, h);  // U+00D7 MULTIPLICATION SIGN
    return buffer;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCSettings& s = m->settings;
    s.linear_filtering = s.linear_filtering ? 0 : 1;
    // Linear and sharp fractional are one three-way choice where offered.
    if (s.linear_filtering && m->scaling_filter_offered) s.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    // The three choices live in two flags. Sharp fractional is tested first, here and in the
    // label, so if both flags are set the step starts from the choice the player sees. Each branch
    // leaves at most one flag set.
    if (!m || !m->scaling_filter_offered) return;
    VelmorLauncherCSettings& s = m->settings;
    if (s.sharp_fractional) {  // Sharp fractional -> Nearest
        s.sharp_fractional = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {  // Linear -> Sharp fractional
        s.sharp_fractional = 1;
        s.linear_filtering = 0;
    } else {  // Nearest -> Linear
        s.linear_filtering = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (m->settings.sharp_fractional) return "Sharp fractional";
    return m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    // Where the host does not offer the option, the stored value stays as it is. The other toggles
    // that test an offered flag keep the same rule.
    if (m && m->affine_filter_offered) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->frame_blend_offered) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}

void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
    if (m && m->run_ahead_offered) m->settings.run_ahead = std::clamp(frames, 0, 4);
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return;
    const int n = m->display_layout_count;
    // A stored index past the end counts as the last entry: with three layouts, 9 is taken as 2
    // and steps to 0. The guard above keeps n positive for the modulo.
    m->settings.display_layout = (std::clamp(m->settings.display_layout, 0, n - 1) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return "Default";
    return text_or_empty(
        m->display_layout_labels[std::clamp(m->settings.display_layout, 0, m->display_layout_count - 1)]);
}

int launcher_model_screen_kind_count(const LauncherModel* m) {
    // The result is at least 1 for any model, null included, so callers can clamp to count - 1 and
    // divide by it.
    return has_profile_screen_kinds(m) ? m->profile->screen_kind_count : 4;
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return;
    const int n = launcher_model_screen_kind_count(m);
    // The index runs over whichever list the count came from, the profile's or the built-in one.
    // An index saved under a longer list is clamped before it steps.
    m->settings.screen_kind = (std::clamp(m->settings.screen_kind, 0, n - 1) + 1) % n;
}

void launcher_model_set_screen_kind(LauncherModel* m, int kind) {
    if (m && m->screen_kind_offered)
        m->settings.screen_kind = std::clamp(kind, 0, launcher_model_screen_kind_count(m) - 1);
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int kind) {
    // The count and the choice of table rest on the same test, so the clamped index fits the table
    // that is read on the next line.
    const int i = std::clamp(kind, 0, launcher_model_screen_kind_count(m) - 1);
    return has_profile_screen_kinds(m) ? text_or_empty(m->profile->screen_kind_names[i]) : kScreenKindNames[i];
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
    if (!m || !m->scanlines_offered) return;
    VelmorLauncherCSettings& s = m->settings;
    s.scanlines = s.scanlines ? 0 : 1;
    // Switching on with a strength of 0 would draw nothing to see, so 50 is filled in. A strength
    // chosen earlier survives switching off and on again.
    if (s.scanlines && s.scanline_strength_pct == 0) s.scanline_strength_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct) {
    if (m && m->scanlines_offered) m->settings.scanline_strength_pct = std::clamp(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
    if (!m) return 50;
    const int v = m->settings.scanline_strength_pct;
    // A value outside 1 to 100 reads as 50, the same default the toggle fills in. The stored
    // setting is not changed by reading it.
    return v >= 1 && v <= 100 ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (!m) return 0;
    m->settings.frame_interp = m->settings.frame_interp ? 0 : 1;
    return m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    // An unlisted rate steps to 90, the first fixed rate; 240 wraps to 0, the display's own.
    if (m) m->settings.interp_fps = next_in(m->settings.interp_fps, kInterpFpsTable, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buffer[24];
    const int fps = m ? m->settings.interp_fps : 0;
    // This case returns a literal; other rates share the static buffer, so a caller that keeps the
    // text past the next call must copy it.
    if (fps == 0) return "Display refresh";
    std::snprintf(buffer, sizeof buffer, "%d fps", fps);
    return buffer;
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    int& v = m->settings.supersampling;
    // Values of 0 and below are shown as "1x", so they step to 2 as 1 does. The cycle is 1, 2, 3,
    // 4 and back to 1, and a stored 7, shown as "4x", also goes to 1.
    v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buffer[24];
    const int v = m ? m->settings.supersampling : 1;
    if (v <= 1) return "1x";
    std::snprintf(buffer, sizeof buffer, "%dx", std::min(v, 4));
    return buffer;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    // An unlisted value steps to 0. The label shows such a value as "On", so a stored 1 goes from
    // "On" to "Off" and then follows the table.
    if (m) m->settings.antialiasing = next_in(m->settings.antialiasing, kAntialiasing, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
    }
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->fmv_filter_offered) return;
    int& v = m->settings.fmv_filter;
    // Only 1, 2 and 3 step upward; anything else starts again at 1. A stored 0 is labelled
    // "Bicubic" like 4, and both go on to "Nearest".
    v = v >= 1 && v < 4 ? v + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

int launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (!m) return 0;
    int& v = m->settings.texture_filter;
    if (m->texture_filter_count > 0) {
        const int i = texture_filter_position(m, v);
        // The cycle moves by position and stores the host's value at the new one. With three
        // entries, position 2 wraps to 0; a value the host no longer lists takes the first entry.
        v = m->texture_filter_values[i < 0 ? 0 : (i + 1) % m->texture_filter_count];
    } else {
        v = v == 0 ? 1 : 0;
    }
    return v;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (m->texture_filter_count > 0) {
        const int i = texture_filter_position(m, m->settings.texture_filter);
        // An unlisted value is shown under the first entry's label, the entry that
        // launcher_model_normalize_texture_filter would pick for it.
        return text_or_empty(m->texture_filter_labels[i < 0 ? 0 : i]);
    }
    return m->settings.texture_filter ? "Bilinear" : "Nearest";
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
    // Without a host list the setting is a plain switch, so any non-zero value becomes 1. The
    // result is returned, not stored; the caller decides what to do with it.
    if (!m || m->texture_filter_count <= 0) return value ? 1 : 0;
    return texture_filter_position(m, value) < 0 ? m->texture_filter_values[0] : value;
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->shader_offered) return;
    VelmorLauncherCSettings& s = m->settings;
    copy_text(s.shader, path);
    // An empty path ends here with the shader cleared and the output and renderer left alone. Only
    // a real preset forces the switch below.
    if (!s.shader[0]) return;
    // Shader presets run on the OpenGL output, the host's second renderer.
    s.output_method = 2;
    s.renderer_index = 1;
    // The identifier must follow the index: launcher_model_apply_renderer_settings trusts the
    // identifier when the host lists them, and a stale one would undo the switch. Without a second
    // identifier the field is emptied instead.
    if (m->renderer_ids && m->renderer_count > 1)
        copy_text(s.renderer, m->renderer_ids[1]);
    else
        s.renderer[0] = '\0';
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    // Only the path is dropped. The output method and renderer that a preset switched to stay
    // selected.
    if (m && m->shader_offered) m->settings.shader[0] = '\0';
}

// ---- Video output, renderer and vsync -------------------------------------------------

bool launcher_model_renderer_offered(const LauncherModel* m) {
    // A host that gives identifiers must list at least one. A host that gives none still has the
    // labelled or built-in renderers to choose from.
    return m && m->renderer_offered && (!m->renderer_ids || m->renderer_count > 0);
}

int launcher_model_renderer_count(const LauncherModel* m) {
    if (!m) return 0;
    // The sources are asked in a fixed order: identifiers, then labels, then the built-in pair. An
    // identifier list with no entries counts as 0 and does not fall through to the pair.
    if (has_renderer_ids(m)) return std::max(m->renderer_count, 0);
    if (has_renderer_labels(m)) return m->renderer_count;
    return 2;
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
    if (!m) return "";
    if (has_renderer_ids(m)) {
        if (i < 0 || i >= m->renderer_count) return "";
        const char* label = m->renderer_labels ? m->renderer_labels[i] : nullptr;
        // A renderer whose label is missing or empty is shown by its identifier.
        return label && label[0] ? label : text_or_empty(m->renderer_ids[i]);
    }
    if (m->renderer_labels) {
        if (i < 0 || i >= m->renderer_count) return "";
        return text_or_empty(m->renderer_labels[i]);
    }
    // The profile's table is read as a pair, so any index other than 0 takes the second label, as
    // in the built-in names below.
    if (m->profile && m->profile->renderer_labels) return text_or_empty(m->profile->renderer_labels[i == 0 ? 0 : 1]);
    return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return "";
    int i = m->settings.renderer_index;
    // Only a list of labels alone is clamped. With identifiers an index out of range gives an
    // empty label, until launcher_model_apply_renderer_settings has settled it.
    if (!has_renderer_ids(m) && has_renderer_labels(m)) i = std::clamp(i, 0, m->renderer_count - 1);
    return launcher_model_renderer_label_at(m, i);
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

void launcher_model_set_renderer(LauncherModel* m, int index) {
    if (!m || !m->renderer_offered) return;
    VelmorLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m) && m->renderer_count > 0) {
        set_renderer_from_id(m, index < 0 ? 0 : std::min(index, m->renderer_count - 1));
        return;
    }
    const int last = has_renderer_labels(m) ? m->renderer_count - 1 : 1;
    // With labels the last index is count - 1; with the built-in pair it is 1. The identifier is
    // emptied afterwards because the index alone names the renderer here.
    s.renderer_index = index < 0 ? 0 : std::min(index, last);
    s.renderer[0] = '\0';
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m) && m->renderer_count > 0) {
        // Raising a negative index to 0 first matters because the remainder of a negative number
        // is negative in C++ and would index before the list. A stored -3 thus steps to 1 when
        // there are two or more renderers.
        set_renderer_from_id(m, (std::max(s.renderer_index, 0) + 1) % m->renderer_count);
    } else if (has_renderer_labels(m)) {
        s.renderer_index = (std::max(s.renderer_index, 0) + 1) % m->renderer_count;
    } else {
        s.renderer_index = s.renderer_index == 0 ? 1 : 0;
    }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer : ""; }

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
    if (!m || !m->renderer_offered || !m->renderer_ids || !id || !id[0]) return;
    // An identifier that is not in the list changes nothing, so the current renderer stays. Null
    // entries are skipped before the comparison.
    for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            set_renderer_from_id(m, i);
            return;
        }
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m || !m->renderer_offered) return;
    VelmorLauncherCSettings& s = m->settings;
    if (has_renderer_ids(m)) {
        // The identifier decides, not the stored index: the host's list may
        // have changed order or lost the renderer since the settings were
        // saved, and then the first renderer is taken.
        if (m->renderer_count <= 0) {
            s.renderer_index = 0;
            s.renderer[0] = '\0';
            return;
        }
        // Position 0 stands unless a match is found, which covers an empty stored identifier as
        // well as one the host no longer lists.
        int found = 0;
        if (s.renderer[0])
            for (int i = 0; i < m->renderer_count; ++i)
                if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer) == 0) {
                    found = i;
                    break;
                }
        set_renderer_from_id(m, found);
    } else if (has_renderer_labels(m)) {
        // With labels only, an index that fits is kept as it is. One that does not is replaced by
        // the first label containing "OpenGL", or by 0 when no label does.
        if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) return;
        s.renderer_index = 0;
        for (int i = 0; i < m->renderer_count; ++i)
            if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                s.renderer_index = i;
                break;
            }
    } else {
        s.renderer_index = s.renderer_index ? 1 : 0;
    }
}

bool launcher_model_render_pipeline_offered(const LauncherModel* m) {
    // Tied to renderer index 1, the index launcher_model_set_shader_path also selects. The answer
    // changes with the renderer, so settle the stored renderer before asking.
    return m && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
    // Present thread and frame generation need the render thread.
    return launcher_model_render_pipeline_offered(m) && m->settings.render_thread;
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
    // A mode outside 1 to 3 is ignored, not clamped: 1 is On, 2 Off and 3 Adaptive.
    if (m && m->vsync_offered && mode >= 1 && mode <= 3) m->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->vsync_offered) return;
    int& v = m->settings.vsync;
    // Inside the range, v % 3 + 1 gives 1 to 2, 2 to 3 and 3 to 1. A value outside it is labelled
    // "On", so it steps to 2 as On would.
    v = v < 1 || v > 3 ? 2 : v % 3 + 1;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
    // Anything but Off goes to Off, Adaptive included, and Off goes to On. Adaptive is reached
    // through the cycle or the setter.
    if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    switch (m ? m->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
    }
}

// Asks the mod provider on each call and returns the name of the first enabled feature with
// forces_vsync set, or null when there is none or the provider lacks either callback. The text
// lies in a static buffer because the feature itself is a local.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
    static char buffer[128];
    const VelmorLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return nullptr;
    const int count = p->feature_count(p->user);
    VelmorLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        // Cleared for each feature, so that a field the provider leaves unwritten reads as zero
        // and not as the previous feature's value.
        std::memset(&feature, 0, sizeof feature);
        if (!p->feature_get(p->user, i, &feature) || !feature.enabled || !feature.forces_vsync) continue;
        // The provider's texts are fixed arrays; terminate them before use.
        feature.name[sizeof feature.name - 1] = '\0';
        feature.id[sizeof feature.id - 1] = '\0';
        // A feature without a name is reported by its identifier.
        std::snprintf(buffer, sizeof buffer, "%s", feature.name[0] ? feature.name : feature.id);
        return buffer;
    }
    return nullptr;
}

bool launcher_model_internal_resolution_offered(const LauncherModel* m) {
    return internal_resolution_listed(m) && m->internal_resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
    return internal_resolution_listed(m) ? std::max(m->internal_resolution_count, 0) : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
    if (!internal_resolution_listed(m) || i < 0 || i >= m->internal_resolution_count) return "";
    return text_or_empty(m->internal_resolution_labels[i]);
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
    // The result -1 means either that no list is offered or that the stored value is not in it.
    // Callers that must tell these apart test the offer first.
    if (!launcher_model_internal_resolution_offered(m)) return -1;
    for (int i = 0; i < m->internal_resolution_count; ++i)
        if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    // An index of -1 passes through to label_at, which answers with an empty string.
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

// Takes a position in the list, while the setting stores the host's value at that position. A
// position outside the list is ignored.
void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
    if (internal_resolution_listed(m) && i >= 0 && i < m->internal_resolution_count)
        m->settings.internal_resolution = m->internal_resolution_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    // The offer is tested first because the index is also -1 without a list, and then there would
    // be no first value to read. A stored value that is still listed is kept.
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->internal_resolution_values[0];
}

// ---- Aspect and view ----------------------------------------------------------------------

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCSettings& s = m->settings;
    // Adaptive view in fullscreen fits the screen itself.
    if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen) return;
    // A host list replaces the built-in aspects altogether; aspect_flags is not looked at once it
    // has entries.
    if (m->aspect_labels && m->aspect_count > 0) {
        s.display_aspect = (std::clamp(s.display_aspect, 0, m->aspect_count - 1) + 1) % m->aspect_count;
        return;
    }
    if (!m->aspect_flags) return;
    int next = (std::clamp(s.display_aspect, 0, 2) + 1) % 3;
    const bool wide = m->aspect_flags & 2, ultrawide = m->aspect_flags & 4;
    // A step landing on an aspect that is not offered moves on. With only the ultrawide bit set, 0
    // aims at 1 and is sent to 2, and 2 returns to 0. With only the wide bit set, 1 aims at 2 and
    // is sent to 0.
    if (next == 1 && !wide) next = ultrawide ? 2 : 0;
    else if (next == 2 && !ultrawide) next = 0;
    s.display_aspect = next;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return kLabels[0];
    if (m->aspect_labels && m->aspect_count > 0)
        return text_or_empty(m->aspect_labels[std::clamp(m->settings.display_aspect, 0, m->aspect_count - 1)]);
    return kLabels[std::clamp(m->settings.display_aspect, 0, 2)];
}

bool launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    // 4:3 needs no flag and no model, which gives the cycles an aspect to fall back on.
    if (kind == 0) return true;
    if (!m) return false;
    if (kind == 1) return m->aspect_flags & 2;
    if (kind == 2) return m->aspect_flags & 4;
    return false;
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->widescreen_offered) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->adaptive_view_offered) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

// Folds aspect, widescreen and adaptive view into one cycle. The host decides which of three forms
// it takes: its own aspect list, the built-in aspects its flags allow, or the widescreen switch.
// launcher_model_view_mode_label asks in the same order, so a change to one needs the other
// changed too.
void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCSettings& s = m->settings;
    // An adaptive flag left in the settings counts only while the host offers the option.
    const bool adaptive = m->adaptive_view_offered && s.adaptive_view;
    auto to_adaptive = [&] { s.adaptive_view = 1; };
    if (m->aspect_labels && m->aspect_count > 0) {
        // Host list: each entry in turn, then Adaptive where offered.
        if (adaptive) {
            // Leaving Adaptive starts again at the first entry. With three entries the round is 0,
            // 1, 2, Adaptive, 0.
            s.display_aspect = 0;
            s.adaptive_view = 0;
        } else if (std::max(s.display_aspect, -1) + 1 < m->aspect_count) {
            // Anything below -1 is raised to -1 first, so each negative index steps to the first
            // entry.
            s.display_aspect = std::max(s.display_aspect, -1) + 1;
        } else if (m->adaptive_view_offered) {
            to_adaptive();
        } else {
            s.display_aspect = 0;
        }
        return;
    }
    if (m->aspect_flags) {
        // Built-in aspects the flags allow, then Adaptive where offered.
        if (adaptive) {
            s.display_aspect = 0;
            s.adaptive_view = 0;
            return;
        }
        if (s.display_aspect < 0) {
            s.display_aspect = 0;
            return;
        }
        // Looks for the next aspect that is offered: from 0 with only the ultrawide bit set, 1 is
        // passed over and 2 is taken. At index 2 or above the loop does not run and the cycle
        // moves on to Adaptive or back to 0.
        for (int next = s.display_aspect + 1; next <= 2; ++next)
            if (launcher_model_aspect_offered(m, next)) {
                s.display_aspect = next;
                return;
            }
        if (m->adaptive_view_offered)
            to_adaptive();  // the index stays; the label reads "Adaptive"
        else
            s.display_aspect = 0;
        return;
    }
    // Neither: Native, 16:9 fixed, Adaptive, each only where offered.
    enum { kNative, kFixed, kAdaptive } next;
    if (adaptive)
        next = kNative;
    else if (s.widescreen)
        next = m->adaptive_view_offered ? kAdaptive : kNative;
    else
        next = m->widescreen_offered ? kFixed : m->adaptive_view_offered ? kAdaptive : kNative;
    // Both flags are written from the one choice, so they cannot both end up set, and Native
    // clears both. With neither option offered, the result is Native.
    s.widescreen = next == kFixed ? 1 : 0;
    s.adaptive_view = next == kAdaptive ? 1 : 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (m->adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
    if (m->aspect_labels && m->aspect_count > 0) return launcher_model_aspect_label(m);
    if (!m->aspect_flags) return m->settings.widescreen ? "16:9 fixed" : "Native";
    return kLabels[std::clamp(m->settings.display_aspect, 0, 2)];
}

int launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile || !m->profile->ws_cells_offered) return 0;
    int& cells = m->settings.ws_cells;
    // A stored 0 stands for the default of 8, so the first step down from it gives 7 and the first
    // step up gives 9. The clamp starts at 1, so stepping never stores 0 again.
    cells = std::clamp((cells == 0 ? 8 : cells) + delta, 1, 16);
    return cells;
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char buffer[16];
    const int v = m ? m->settings.ws_cells : 0;
    // Shows 0 as 8, the number launcher_model_ws_cells_delta starts from.
    std::snprintf(buffer, sizeof buffer, "%d cells", v == 0 ? 8 : std::clamp(v, 1, 16));
    return buffer;
}

// ---- Audio, language, rewind and other ----------------------------------------------------------

int launcher_model_cycle_freq(LauncherModel* m) {
    if (!m) return 0;
    // An unlisted rate steps to 32000, the head of the table.
    m->settings.audio_freq = next_in(m->settings.audio_freq, kAudioRates, 32000);
    return m->settings.audio_freq;
}

// The volume stays within 0 to 100: at 95 a delta of 10 gives 100, and at 3 a delta of -5 gives 0.
void launcher_model_volume_delta(LauncherModel* m, int delta) {
    // In 64 bits: a delta near the int range must not wrap past the clamp.
    if (m) m->settings.volume = int(std::clamp<long long>((long long)m->settings.volume + delta, 0, 100));
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) m->settings.spu_hq = m->settings.spu_hq ? 0 : 1;
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || m->language_count <= 0) return;
    // Any negative index is raised to -1 and so steps to the first language. The cycle needs only
    // the count, while the label below needs the host's names as well.
    m->settings.language_index = (std::max(m->settings.language_index, -1) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->language_labels || m->language_count <= 0) return "";
    return text_or_empty(m->language_labels[std::clamp(m->settings.language_index, 0, m->language_count - 1)]);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->rewind_offered) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && m->rewind_offered) m->settings.rewind_depth = next_in(m->settings.rewind_depth, kRewindDepths, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buffer[16];
    const int v = m ? m->settings.rewind_depth : 0;
    // An unlisted depth is shown as 50 and left as it is in the settings; the next cycle step
    // replaces it.
    std::snprintf(buffer, sizeof buffer, "%d", index_of(v, kRewindDepths) >= 0 ? v : 50);
    return buffer;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->rewind_offered) m->settings.rewind_interval = next_in(m->settings.rewind_interval, opts, 15);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buffer[16];
    const int v = m ? m->settings.rewind_interval : 0;
    // An unlisted interval is shown as 15, the value the next cycle step stores for it.
    std::snprintf(buffer, sizeof buffer, "%d", index_of(v, opts) >= 0 ? v : 15);
    return buffer;
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (!m) return 0;
    m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1;
    return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (!m) return 0;
    m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1;
    return m->settings.turbo_loads;
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return 0;
    // The integer division rounds down to a multiple of 5 before the step: 12 becomes 10 and then
    // 15. From 50 the sum is 55, which the next line turns into 0.
    int d = std::clamp(m->settings.player_deadzone[0], 0, 50) / 5 * 5 + 5;
    if (d >= 51) d = 0;
    // Player 2 follows player 1 where the dead zone moves in steps.
    m->settings.player_deadzone[0] = d;
    m->settings.player_deadzone[1] = d;
    return d;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buffer[8];
    // Shows the exact stored percentage within 0 to 50, so a value set elsewhere, such as 12,
    // appears as "12%" although the cycle would not stop there.
    std::snprintf(buffer, sizeof buffer, "%d%%", m ? std::clamp(m->settings.player_deadzone[0], 0, 50) : 0);
    return buffer;
}

// ---- The label walk -----------------------------------------------------------------------

namespace {

// The walk's scratch model and labels: static, as one walk runs at a time
// on the main thread, and the model is too large for a frame.
LauncherModel s_walk_model;
// Labels are copied here because many label functions reuse one static buffer, where the next
// label would overwrite the last. The emit callback receives pointers into this table; the next
// walk overwrites them.
char s_walk_labels[kLabelWalkMax][kLabelWalkChars];

// Lists the choices of a setting by running its own cycle and label functions until a label
// repeats, so the list cannot drift from what the control does. It is a template so that cycles
// returning a value and cycles returning nothing share it; the returned value is ignored.
template <class Cycle>
int each_cycle_label(const LauncherModel* m, Cycle cycle, LauncherLabelFn label, LauncherLabelEmitFn emit,
                     void* user) {
    if (!m || !cycle || !label || !emit) return 0;
    // The cycle changes this copy and the caller's settings stay untouched. The copy is shallow:
    // host arrays, profile and mod provider are shared with m, so a cycle used here must write
    // only to the model's own fields.
    std::memcpy(&s_walk_model, m, sizeof s_walk_model);
    int count = 0;
    // The list starts at the current value, not at the head of the table. From width 1280 the walk
    // gives the labels for 1280, 1600, 1920 and 960, then meets 1280 again and returns 4.
    copy_text(s_walk_labels[count], label(&s_walk_model));
    emit(s_walk_labels[count], user);
    ++count;
    while (count < kLabelWalkMax) {
        cycle(&s_walk_model);
        // The comparison below covers only the bytes the table can keep. A longer label would
        // otherwise never equal its shortened copy, and the walk would run to its limit. A cycle
        // that changes nothing, such as one for an option not offered, repeats at once and gives a
        // single label.
        const char* next = text_or_empty(label(&s_walk_model));
        // A repeat closes the cycle: each value is listed once, and values
        // the cycle skips are never listed.
        for (int i = 0; i < count; ++i)
            if (std::strncmp(s_walk_labels[i], next, kLabelWalkChars - 1) == 0) return count;
        copy_text(s_walk_labels[count], next);
        emit(s_walk_labels[count], user);
        ++count;
    }
    // Reached only when the table is full before any label has repeated.
    return count;
}

}  // namespace

// Two overloads, so that a screen can pass either kind of cycle function by name, without a cast
// or a wrapper.
int launcher_model_each_cycle_label(const LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherLabelEmitFn emit, void* user) {
    return each_cycle_label(m, cycle, label, emit, user);
}

int launcher_model_each_cycle_label(const LauncherModel* m, LauncherCycleIntFn cycle, LauncherLabelFn label,
                                    LauncherLabelEmitFn emit, void* user) {
    return each_cycle_label(m, cycle, label, emit, user);
}
