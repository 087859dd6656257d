// The local mouse policy and its SDL glue. See local_mouse.h.
//
// Every event the mod hears passes a freshness test: it must not be from the
// future, not older than 250 ms, not earlier than the last reset or release
// (valid-from) and not earlier than the last accepted event. Anything stale
// ends the capture, so a stall, a focus change or a menu never leaves the
// mod steering with old motion.
#include "runtime/sio/local_mouse.h"

#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/sio_host_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace psx {

static constexpr uint64_t kFreshWindow_ns = 250000000ull;

LocalMousePolicy::LocalMousePolicy(void* ctx, CaptureFn capture, SuppressFn suppress, NoticeFn notice)
    : ctx_(ctx), capture_fn_(capture), suppress_fn_(suppress), notice_fn_(notice) {}

// Testing installed() first matters: callers reach policy_.allowed only behind this or an
// equivalent test, so a null callback is never called.
bool LocalMousePolicy::base() const {
    return installed() && host_.active && host_.focused && host_.pad_valid && host_.pad_analog && !host_.stick_moved;
}
bool LocalMousePolicy::clear_state() const { return base() && !host_.start_held; }
bool LocalMousePolicy::allowed() const { return clear_state() && policy_.allowed(host_.pad_buttons) != 0; }

// The event lives on this stack frame, so a mod has to copy what it wants to keep after the
// callback returns.
void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy) {
    if (!installed()) return;
    PsxLocalMouseEvent ev{32, kind, time_ns, dx, dy};
    policy_.event(&ev);
}

// Releases the mouse while captured_ still says it is held, then clears the state. Valid-from
// moves to the last update, so events queued before that fail time_ok. A hold control that is
// still down gets latched and must be released before it can count again. The mod may hear kind 0
// many times in a row, since update() calls this whenever play is not allowed.
void LocalMousePolicy::do_reset() {
    if (captured_) capture(false);
    suspended_ = hold_active_ = has_event_time_ = captured_ = false;
    valid_from_ = last_update_;
    hold_latched_ = hold_down_;
    dispatch(0, 0, 0, 0);
}

// The milder form of do_reset: captured_ and relative mode stay on, and update() resumes later.
// Kind 0 goes out only on entering suspension, not on repeated calls.
void LocalMousePolicy::do_suspend() {
    has_event_time_ = hold_active_ = false;
    valid_from_ = last_update_;
    hold_latched_ = hold_down_;
    if (!suspended_) dispatch(0, 0, 0, 0);
    suspended_ = true;
}

bool LocalMousePolicy::time_ok(uint64_t e, uint64_t n) const {
    // e <= n comes first so that the unsigned n - e cannot wrap. With n = 1,000,000,000, an event
    // at 750,000,000 passes and one at 749,999,999 fails. Equal timestamps pass, so several events
    // may share one.
    return e <= n && valid_from_ <= e && n - e <= kFreshWindow_ns && (!has_event_time_ || last_event_ <= e);
}

// Not a pure test: success advances the last event time, and failure ends the capture. Call it
// last in a condition, once the event is otherwise wanted.
bool LocalMousePolicy::valid_time(uint64_t e, uint64_t n) {
    if (time_ok(e, n)) {
        last_event_ = e;
        has_event_time_ = true;
        return true;
    }
    do_reset();
    return false;
}

// Copies the struct, so the caller's need not outlive the call. A second policy is refused until
// clear(). The reset follows the copy, which makes kind 0 the first thing the new mod hears.
bool LocalMousePolicy::install(const PSXModMousePolicy* policy) {
    if (installed() || !policy || policy->struct_size != 32 || policy->hold_mode > 2 || !policy->allowed ||
        !policy->event || !policy->sample)
        return false;
    policy_ = *policy;
    do_reset();
    return true;
}

void LocalMousePolicy::clear() {
    // Must run before policy_ is wiped, so that the mouse is released and the departing mod still
    // hears its reset.
    do_reset();
    policy_ = PSXModMousePolicy{};
    host_ = LocalMouseHost{};
    last_update_ = last_event_ = valid_from_ = 0;
    updated_once_ = has_event_time_ = captured_ = hold_down_ = hold_latched_ = left_down_ = capture_click_ =
        hold_active_ = bound_notice_shown_ = failure_notice_shown_ = persistent_ = across_ = suspended_ = false;
}

// Persistent capture outlives the release of the left button; without it the mouse is held only
// while the button is down. Switching either way ends a current capture.
bool LocalMousePolicy::persistent_capture(bool on) {
    if (!installed()) return false;
    do_reset();
    persistent_ = on;
    return true;
}

// Takes effect in keep_across() only together with persistent capture: a menu or a held Start then
// suspends the capture instead of ending it.
bool LocalMousePolicy::capture_across_transitions(bool on) {
    if (!installed()) return false;
    do_reset();
    across_ = on;
    return true;
}

int LocalMousePolicy::hold_control() const {
    if (policy_.hold_mode == 1) return kMouseRight;
    if (policy_.hold_mode == 2) return kControlLeftAlt;
    return 0;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    bool stale = false;
    if (!updated_once_) {
        updated_once_ = true;
    } else {
        // A clock that runs backwards or a gap above 250 ms counts as a stall: updates at 1.00 s
        // and 1.30 s are 300 ms apart, so stale. The first update has no predecessor and is
        // exempt.
        stale = now < last_update_ || now - last_update_ > kFreshWindow_ns;
    }
    // Stored before the branches below because do_reset and do_suspend copy it into valid_from_.
    last_update_ = now;
    host_ = host;

    if (stale) {
        if (keep_across() && captured_) {
            if (base()) do_suspend();
            else do_reset();
        } else {
            do_reset();
        }
    } else if (!keep_across() || (!captured_ && installed())) {
        if (!(installed() && host_.active && allowed())) do_reset();
    } else if (!captured_) {
        // Keep-across with no policy: settle quietly, nobody to tell.
        suspended_ = has_event_time_ = captured_ = hold_active_ = false;
        valid_from_ = now;
        hold_latched_ = hold_down_;
    } else if (!installed() || !host_.active) {
        // From here on a capture is held in keep-across mode. Losing focus, the pad or analog
        // mode, or moving the real stick, ends it; a held Start or a refusal by the mod only
        // suspends it.
        do_reset();
    } else if (host_.focused && host_.pad_valid) {
        if (host_.pad_analog && !host_.stick_moved) {
            if (!host_.start_held && policy_.allowed(host_.pad_buttons)) {
                if (suspended_) {
                    // Resuming starts a new time window, so motion made during the suspension is
                    // not passed on.
                    valid_from_ = now;
                    has_event_time_ = false;
                    suspended_ = false;
                }
            } else {
                do_suspend();
            }
        } else {
            do_reset();
        }
    } else {
        do_reset();
    }

    // A hold control that player 1 has also bound would do two things at once, so the binding
    // wins. The notice shows once and is rearmed when the binding goes away.
    if (host_.hold_bound) {
        if (!bound_notice_shown_) {
            if (notice_fn_) notice_fn_(ctx_, "Mouse hold disabled: control is bound to P1");
            bound_notice_shown_ = true;
        }
        if (captured_ && !hold_latched_) {
            // Latching keeps the hold silent until the control is physically released, even if the
            // binding is removed meanwhile. A hold already reported is closed with kind 4, so the
            // mod does not stay in it.
            hold_latched_ = true;
            if (hold_active_) {
                hold_active_ = false;
                dispatch(4, 0, 0, 0);
                last_event_ = std::max(last_event_, now);
            }
        }
    } else {
        bound_notice_shown_ = false;
    }
}

// Returns true when the event was used up here. The left button begins a capture, Escape ends one,
// and the hold control is tracked but never consumed.
bool LocalMousePolicy::control(uint64_t e, uint64_t n, int c, bool pressed, bool repeat) {
    if (c == kMouseLeft) {
        if (pressed) {
            bool p = left_down_;
            // Recorded even when the press is refused below, so a button that stays down cannot
            // begin a capture later without a new press.
            left_down_ = true;
            if (repeat || p || captured_ || !clear_state() || !policy_.allowed(host_.pad_buttons)) return false;
            if (!valid_time(e, n)) return false;
            if (suppress_fn_) suppress_fn_(ctx_, kMouseLeft);
            // Marks the matching release as ours too. It survives do_reset, so even after a failed
            // capture the release is consumed.
            capture_click_ = true;
            if (capture(true)) {
                captured_ = true;
                // A hold control already down when capture begins is ignored until it is pressed
                // anew.
                hold_latched_ = hold_down_;
                dispatch(1, e, 0, 0);
            } else {
                // captured_ is still false here, so do_reset would not release the mouse by
                // itself.
                capture(false);
                do_reset();
                if (!failure_notice_shown_) {
                    if (notice_fn_) notice_fn_(ctx_, "Mouse capture failed; native controls remain active");
                    failure_notice_shown_ = true;
                }
            }
            return true;
        }
        left_down_ = false;
        bool result = capture_click_;
        capture_click_ = false;
        if (!captured_) {
            if (result) do_reset();
            return result;
        }
        // Across mode leaves out the Start and mod checks, since update() handles those by
        // suspending.
        bool keep = persistent_ && installed() && host_.active && host_.focused && host_.pad_valid &&
                    host_.pad_analog && !host_.stick_moved &&
                    (across_ || (!host_.start_held && policy_.allowed(host_.pad_buttons)));
        if (!keep) {
            do_reset();
            return result;
        }
        // Time 0 marks a release made up by sync_left and skips the freshness test. In across mode
        // a release dated before valid-from is ignored rather than ending the capture. Otherwise
        // valid-from moves to the release.
        if (e != 0 && !(across_ && e < valid_from_)) {
            if (valid_time(e, n)) valid_from_ = e;
        }
        return result;
    }
    int hold = hold_control();
    if (hold != 0 && c == hold) {
        if (pressed) {
            bool p = hold_down_;
            hold_down_ = true;
            // valid_time stands last because its failure resets the capture; a press that fails an
            // earlier condition must not do that.
            if (captured_ && clear_state() && policy_.allowed(host_.pad_buttons) && !p && !repeat &&
                !host_.hold_bound && !hold_latched_ && valid_time(e, n)) {
                hold_active_ = true;
                dispatch(3, e, 0, 0);
            }
            return false;
        }
        hold_down_ = hold_latched_ = false;
        if (captured_ && hold_active_) {
            hold_active_ = false;
            dispatch(4, 0, 0, 0);
            // Kind 4 is sent whatever the timestamp, so a late release cannot leave the hold
            // active. A future or too old time is replaced by the last update: with n = 1.0 s and
            // e = 0.5 s, last_update_ is used. last_event_ only moves forward.
            uint64_t t = (e > n || n - e > kFreshWindow_ns) ? last_update_ : e;
            if (t > last_event_) last_event_ = t;
        }
        return false;
    }
    // Has no freshness test, so Escape gets the player out of a capture, suspended or not,
    // whatever its timestamp.
    if (c == kControlEscape && pressed && captured_) {
        if (suppress_fn_) suppress_fn_(ctx_, kControlEscape);
        capture(false);
        do_reset();
        return true;
    }
    return false;
}

// Makes up for a button-up event that did not arrive, by comparing the tracked state with the real
// one.
void LocalMousePolicy::sync_left(uint64_t now, bool left_held) {
    if (!left_held && left_down_) control(0, now, kMouseLeft, false, false);
}

void LocalMousePolicy::motion(uint64_t e, uint64_t n, double dx, double dy) {
    if (!captured_) return;
    if (allowed()) {
        // Motion queued before a resume or a release is expected in across mode, so it is dropped
        // without ending the capture.
        if (across_ && e < valid_from_) return;
        bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
        if (sane && time_ok(e, n)) {
            last_event_ = e;
            has_event_time_ = true;
            // Zero motion still advances the last event time but is not worth a call to the mod.
            if (dx != 0 || dy != 0) dispatch(2, e, dx, dy);
            return;
        }
        capture(false);
        do_reset();
        return;
    }
    if (keep_across() && base()) do_suspend();
    else do_reset();
}

// Overwrites the stick values only when the mod answers active = 1; otherwise the pad's own values
// stand.
void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y) {
    if (!captured_) return;
    if (allowed()) {
        PsxLocalMouseSample s{16, 0, 128, 128};
        policy_.sample(now, &s);
        // The reply is checked before narrowing: x = 300 would become 44 as uint8_t, so it ends
        // the capture instead.
        if (s.struct_size == 16 && s.active <= 1 && s.x <= 255 && s.y <= 255) {
            if (s.active == 1) {
                if (x) *x = uint8_t(s.x);
                if (y) *y = uint8_t(s.y);
            }
            return;
        }
        capture(false);
        do_reset();
        return;
    }
    if (keep_across() && base()) do_suspend();
    else do_reset();
}

}  // namespace psx

// ---- SDL glue -------------------------------------------------------------------

SioHostHooks g_sio_host_hooks;

namespace {

SDL_Window* window_ = nullptr;
psx::LocalMouseHost host_;
// Raw storage for the single policy, built in place by policy() on first use and not destroyed, so
// it does not depend on static construction order.
alignas(psx::LocalMousePolicy) unsigned char s_policy_storage[sizeof(psx::LocalMousePolicy)];
psx::LocalMousePolicy* s_policy = nullptr;

int binding_code(int control) {
    // Controls 1..5 map to key binding codes 513..517; the right button, 3, gives 515.
    if (control >= psx::kMouseLeft && control <= psx::kMouseX2) return 512 + control;
    if (control == psx::kControlEscape) return sdl3::kScancodeEscape;
    if (control == psx::kControlLeftAlt) return sdl3::kScancodeLAlt;
    return 0;
}

bool glue_capture(void*, bool on) {
    // Without a window, releasing counts as success and capturing as failure, which sends
    // control() down its failure path.
    if (!window_) return !on;
    return sdl3::SetWindowRelativeMouseMode(window_, on);
}
void glue_suppress(void*, int control) { psx_keybinds_suppress_control(1, binding_code(control)); }
void glue_notice(void*, const char* text) {
    if (g_sio_host_hooks.osd_push) g_sio_host_hooks.osd_push(text, 2000);
}

psx::LocalMousePolicy& policy() {
    if (!s_policy) s_policy = new (s_policy_storage) psx::LocalMousePolicy(nullptr, glue_capture, glue_suppress, glue_notice);
    return *s_policy;
}

// Refreshes only focus and hold_bound; the pad fields come from psx_local_mouse_pad and the active
// flag from psx_local_mouse_begin. Both primary and second bindings of player 1 are searched.
void glue_update() {
    psx::LocalMousePolicy& p = policy();
    bool focused = window_ && sdl3::GetKeyboardFocus() == window_ &&
                   !(sdl3::GetWindowFlags(window_) & (sdl3::kWindowHidden | sdl3::kWindowMinimized));
    host_.focused = focused;
    int hold = p.hold_control();
    int code = hold == psx::kMouseRight ? 515 : hold == psx::kControlLeftAlt ? 226 : 0;
    bool bound = false;
    if (code)
        for (int i = 0; i < kKeybindInputs && !bound; ++i)
            bound = psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code;
    host_.hold_bound = bound;
    p.update(sdl3::GetTicksNS(), host_);
}

bool glue_control(uint64_t event_time, int control, bool pressed, bool repeat) {
    int code = binding_code(control);
    // Read before the release below lifts the suppression, so the release of a suppressed press is
    // still reported as used.
    bool was_suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (!pressed) psx_keybinds_release_control(1, code);
    bool handled = policy().control(event_time, sdl3::GetTicksNS(), control, pressed, repeat);
    return was_suppressed || handled;
}

// Touch and pen input also arrives as mouse events under these ids and must not steer or capture.
bool real_mouse(uint32_t which) { return which != sdl3::kTouchMouseId && which != sdl3::kPenMouseId; }

}  // namespace

psx::LocalMousePolicy* psx_local_mouse_policy() { return &policy(); }

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* p) {
    if (!policy().install(p)) {
        std::fprintf(stderr,
                     "tolvane: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     p ? p->struct_size : 0u, 32u);
        return 0;
    }
    return 1;
}

int psx_mod_set_local_mouse_persistent_capture(uint32_t on) {
    if (on > 1) return 0;
    return policy().persistent_capture(on != 0);
}

int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on) {
    if (on > 1) return 0;
    return policy().capture_across_transitions(on != 0);
}

void psx_local_mouse_clear() {
    // Comes before window_ is cleared, because glue_capture needs the window to leave relative
    // mode.
    policy().clear();
    host_ = psx::LocalMouseHost{};
    window_ = nullptr;
}

int psx_local_mouse_installed() { return s_policy && s_policy->installed(); }

void psx_local_mouse_reset() {
    policy().reset();
    // Keeps capture from starting again until psx_local_mouse_pad reports a valid analog pad.
    host_.pad_valid = 0;
    host_.pad_analog = 0;
}

void psx_local_mouse_begin(SDL_Window* window, int live) {
    if (!psx_local_mouse_installed()) return;
    psx::LocalMousePolicy& p = policy();
    // Runs before window_ changes, so relative mode is switched off on the old window.
    if (window != window_) p.reset();
    window_ = window;
    host_.active = live ? 1 : 0;
    glue_update();
    uint64_t now = sdl3::GetTicksNS();
    // The global state also covers a button let go outside the window. Bit 0 is the left button.
    p.sync_left(now, (sdl3::GetGlobalMouseState() & 1u) != 0);
    int hold = p.hold_control();
    bool held = false;
    if (hold == psx::kMouseRight) held = (sdl3::GetMouseState() & 4u) != 0;
    else if (hold == psx::kControlLeftAlt) {
        int n = 0;
        const uint8_t* keys = sdl3::GetKeyboardState(&n);
        held = keys && n > sdl3::kScancodeLAlt && keys[sdl3::kScancodeLAlt];
    }
    // Time 0 makes control() use the last update as the release time; with the hold already up,
    // the call changes nothing audible to the mod.
    if (hold && !held) p.control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const sdl3::Event& ev) {
    // With no policy, controls suppressed earlier must still run out: their events are swallowed
    // until the release lifts the suppression.
    if (!psx_local_mouse_installed()) {
        int code = 0;
        bool release = false;
        if (ev.type == sdl3::kEventMouseButtonDown || ev.type == sdl3::kEventMouseButtonUp) {
            if (ev.button >= 1 && ev.button <= 5) code = 512 + ev.button;
            release = ev.type == sdl3::kEventMouseButtonUp;
        } else if (ev.type == sdl3::kEventKeyDown || ev.type == sdl3::kEventKeyUp) {
            code = ev.scancode;
            release = ev.type == sdl3::kEventKeyUp;
        }
        bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
        if (suppressed && release) psx_keybinds_release_control(1, code);
        return suppressed;
    }
    uint64_t event_time = ev.timestamp_ns;
    // Brings focus, bindings and the stall test up to date before the event is judged against
    // them.
    glue_update();
    uint64_t now = sdl3::GetTicksNS();
    psx::LocalMousePolicy& p = policy();
    uint32_t win = sdl3::GetWindowID(window_);
    bool in_window = window_ && ev.window_id == win;
    switch (ev.type) {
    case sdl3::kEventWindowHidden:
    case sdl3::kEventWindowMinimized:
    case sdl3::kEventWindowFocusLost:
        if (in_window) p.reset();
        return false;
    case sdl3::kEventMouseRemoved: p.reset(); return false;
    case sdl3::kEventMouseMotion:
        if (in_window && real_mouse(uint32_t(ev.which))) p.motion(event_time, now, ev.xrel, ev.yrel);
        return false;
    case sdl3::kEventMouseButtonDown:
    case sdl3::kEventMouseButtonUp: {
        bool down = ev.type == sdl3::kEventMouseButtonDown;
        if (!real_mouse(uint32_t(ev.which)) || ev.button < 1 || ev.button > 5) return false;
        // A press must belong to the game window, but a release counts anywhere, or the button and
        // its suppression would stay stuck.
        if (down && !in_window) return false;
        return glue_control(event_time, ev.button, down, false);
    }
    case sdl3::kEventKeyDown:
    case sdl3::kEventKeyUp:
        if (!in_window) return false;
        if (ev.scancode == sdl3::kScancodeEscape)
            return glue_control(event_time, psx::kControlEscape, ev.type == sdl3::kEventKeyDown, ev.repeat);
        if (ev.scancode == sdl3::kScancodeLAlt)
            return glue_control(event_time, psx::kControlLeftAlt, ev.type == sdl3::kEventKeyDown, ev.repeat);
        return false;
    default: return false;
    }
}

void psx_local_mouse_pad(int valid, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    if (!psx_local_mouse_installed()) return;
    host_.pad_valid = valid ? 1 : 0;
    host_.pad_analog = analog ? 1 : 0;
    host_.pad_buttons = buttons;
    // Pad bits are active low: 0xFFFF is nothing pressed and 0xFFF7 is Start held.
    host_.start_held = (buttons & 0x0008) == 0;
    // Measured before sample() writes the mod's values into the same bytes, so mouse aim is not
    // mistaken for the real stick. Any reading other than 128 ends the capture: *rx = 130 makes
    // base() false. A null pointer counts as centred.
    host_.stick_moved = (rx && *rx != 128) || (ry && *ry != 128);
    glue_update();
    policy().sample(sdl3::GetTicksNS(), rx, ry);
}
