// Local mouse policy: a mod may let player 1 aim with the mouse. While the
// game window holds the mouse in relative mode, motion goes to the mod, which
// returns values for player 1's right stick. LocalMousePolicy decides when
// capture may begin and must end, which events are fresh enough to pass on,
// and what the mod hears; the glue entry points below own the one instance,
// feed it SDL events and host state, and keep the clicks and keys it used
// away from player 1's key bindings. Main thread only; mod callbacks run
// synchronously inside these calls.
#pragma once
#include <cstdint>

struct SDL_Window;
namespace sdl3 {
struct Event;
}

struct PsxLocalMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 reset, 1 capture began, 2 motion, 3 hold pressed, 4 hold released
    uint64_t time_ns;
    double dx, dy;
};

struct PsxLocalMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;
    uint32_t x, y;
};

struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_mode;    // 0 none, 1 right mouse button, 2 left Alt
    int (*allowed)(uint32_t pad_buttons);
    void (*event)(const PsxLocalMouseEvent* ev);
    void (*sample)(uint64_t now_ns, PsxLocalMouseSample* sample);
};

namespace psx {

enum MouseControl : int {
    kMouseLeft = 1,
    kMouseMiddle = 2,
    kMouseRight = 3,
    kMouseX1 = 4,
    kMouseX2 = 5,
    kControlEscape = 6,
    kControlLeftAlt = 7,
};

struct LocalMouseHost {
    uint32_t pad_buttons = 0xFFFF;
    uint8_t active = 0;
    uint8_t focused = 0;
    uint8_t pad_valid = 0;
    uint8_t pad_analog = 0;
    uint8_t stick_moved = 0;
    uint8_t start_held = 0;
    uint8_t hold_bound = 0;
};

class LocalMousePolicy {
public:
    using CaptureFn = bool (*)(void* ctx, bool on);
    using SuppressFn = void (*)(void* ctx, int control);
    using NoticeFn = void (*)(void* ctx, const char* text);

    LocalMousePolicy(void* ctx, CaptureFn capture, SuppressFn suppress, NoticeFn notice);

    bool install(const PSXModMousePolicy* policy);
    void clear();
    void reset() { do_reset(); }
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);
    void suspend() { do_suspend(); }
    int hold_control() const;
    bool allowed() const;
    bool capture_allowed() const { return base(); }
    bool installed() const { return policy_.event != nullptr; }
    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }
    bool hold_active() const { return hold_active_; }
    void dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy);
    void update(uint64_t now, const LocalMouseHost& host);
    bool control(uint64_t event_time, uint64_t now, int control, bool pressed, bool repeat);
    void sync_left(uint64_t now, bool left_held);
    void motion(uint64_t event_time, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t* x, uint8_t* y);
    bool valid_time(uint64_t event_time, uint64_t now);

private:
    bool base() const;
    bool clear_state() const;
    bool keep_across() const { return persistent_ && across_; }
    void do_reset();
    void do_suspend();
    bool time_ok(uint64_t e, uint64_t n) const;
    bool capture(bool on) { return capture_fn_ ? capture_fn_(ctx_, on) : !on; }

    void* ctx_;
    CaptureFn capture_fn_;
    SuppressFn suppress_fn_;
    NoticeFn notice_fn_;
    PSXModMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, valid_from_ = 0;
    bool updated_once_ = false, has_event_time_ = false, captured_ = false, hold_down_ = false,
         hold_latched_ = false, left_down_ = false, capture_click_ = false, hold_active_ = false,
         bound_notice_shown_ = false, failure_notice_shown_ = false, persistent_ = false, across_ = false,
         suspended_ = false;
};

}  // namespace psx

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on);
void psx_local_mouse_clear();
int psx_local_mouse_installed();
void psx_local_mouse_reset();
void psx_local_mouse_begin(SDL_Window* window, int live);
bool psx_local_mouse_event(const sdl3::Event& event);
void psx_local_mouse_pad(int valid, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
// The policy instance (created on first use), for the host and tests.
psx::LocalMousePolicy* psx_local_mouse_policy();
