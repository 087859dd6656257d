// Player slots, gamepad assignment and per-frame pad sampling. See
// player_input.h.
//
// A slot remembers the instance id and GUID of the gamepad it last opened, so
// a device that is unplugged and plugged back returns to its own slot even
// though SDL gives it a new instance id. Keyboard bindings always add to a
// gamepad: the final button word is the AND of both.
#include "runtime/sio/player_input.h"

#include "runtime/core/core_hooks.h"
#include "runtime/sio/pad_record.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/platform/path_text.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/sio/sio.h"
#include "runtime/sio/sio_host_hooks.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Indexed by slot from 0, while the keybind calls and log messages count players from 1, hence the
// slot + 1 passed to them. Device refresh opens and closes the handles stored here, and the
// capture functions read through them.
PlayerInput g_players[kPlayerSlots];
// Any value can be stored here; sample_pad_into_sio clamps it to 1..4 each time it reads it.
int32_t g_offline_pad_count = 2;
// The mode and capability fields of an entry count only while its callback is non-null, so these
// defaults leave the host's own mode in charge.
ModControllerPolicy g_mod_controller_policy[kPlayerSlots] = {{nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}};
// -1 means no override. cb_source_resolve applies the value to pads driven by a mod source, and a
// multitap without analog mode still beats it.
int32_t g_mod_controller_mode_override[kPlayerSlots] = {-1, -1, -1, -1};
// Passed to the button mapper for slot 0's own gamepad only; other slots and the extra gamepads of
// dev input are given 0.
uint32_t g_p1_claimed_buttons = 0;
uint32_t g_p1_claim_latched = 0;
uint32_t g_direct_shortcut_allowed = 0;

namespace {

constexpr int kMaxJoysticks = 64;

// Borrowed, not copied: the array must outlive its use here or be replaced first. Its length is
// not checked, whereas SDL's array is used only when it has at least 512 entries.
const uint8_t* s_keys_override = nullptr;
int s_dev_input = -1;      // -1 not read yet
// Once read, the number of ports held (0..2). A port is held when its index is below this count.
int s_hold_count = -1;     // -1 not read yet
uint16_t s_hold_words[2] = {0xFFFF, 0xFFFF};

// Gamepads opened only for the any-gamepad tests (not owned by a slot).
struct ExtraPad {
    sdl3::JoystickID id;
    sdl3::Gamepad* pad;
};
// Handles stay open between frames so that a scan does not reopen devices each time;
// player_input_reset_all closes them.
ExtraPad s_extra[8];

// Falls back from the override to SDL and then to an all-released array, so a missing or short SDL
// keyboard state reads as no key pressed.
const uint8_t* keys() {
    if (s_keys_override) return s_keys_override;
    int n = 0;
    const uint8_t* k = sdl3::GetKeyboardState(&n);
    static uint8_t zero[512];
    return (k && n >= 512) ? k : zero;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool valid_slot(int slot) { return slot >= 0 && slot < kPlayerSlots; }

// A slot deadzone below 1 means "use the global one".
int slot_threshold(const PlayerInput& p) { return p.deadzone < 1 ? controller_deadzone : p.deadzone; }

// Pads behind such a multitap are held to host mode 2 by the capture functions, whatever the
// player's own mode is.
bool on_plain_multitap(int slot) { return sio_pad_on_multitap(slot) && !sio_get_multitap_analog(); }

// Matches any token as a substring, ignoring case, so "USB Racing Wheel" is caught by "wheel". A
// match makes the captures report pad type 2 for the slot.
bool is_wheel_name(const std::string& name) {
    static const char* const kTokens[] = {"wheel", "g29",  "g920",       "g923",        "g27",
                                          "g25",   "driving force", "t150", "t300", "t500",
                                          "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
    std::string l = lower(name);
    for (const char* t : kTokens)
        if (l.find(t) != std::string::npos) return true;
    return false;
}

// A connected gamepad by instance id: a slot's own, else one opened for the
// any-gamepad tests.
sdl3::Gamepad* gamepad_for(sdl3::JoystickID id) {
    // Handles that are already open are searched first, so a slot's gamepad is reused by the scans
    // instead of being opened a second time.
    for (PlayerInput& p : g_players)
        if (p.gamepad && p.instance == id) return p.gamepad;
    for (ExtraPad& e : s_extra)
        if (e.pad && e.id == id) return e.pad;
    sdl3::Gamepad* pad = sdl3::OpenGamepad(id);
    if (!pad) return nullptr;
    for (ExtraPad& e : s_extra)
        if (!e.pad) {
            e = {id, pad};
            return pad;
        }
    // With all eight entries taken there is nowhere to keep the handle, so it is closed again and
    // the scan skips this device.
    sdl3::CloseGamepad(pad);
    return nullptr;
}

// Calls fn(id, pad) for each connected gamepad that can be opened, and stops as soon as fn returns
// true. Search callbacks return their result; callbacks that merge input from every pad return
// false.
template <typename Fn>
void for_each_connected_gamepad(Fn fn) {
    sdl3::JoystickID ids[kMaxJoysticks];
    int n = sdl3::GetJoysticks(ids, kMaxJoysticks);
    for (int i = 0; i < n; ++i) {
        if (!ids[i] || !sdl3::IsGamepad(ids[i])) continue;
        sdl3::Gamepad* pad = gamepad_for(ids[i]);
        if (pad && sdl3::GamepadConnected(pad) && fn(ids[i], pad)) return;
    }
}

// Compares the length of the left stick vector, so with threshold 4000 a diagonal of (3000, 3000),
// about 4243 long, counts although neither axis passes alone. Doubles matter: two full negative
// axes square and sum to 2^31, which does not fit an int.
bool stick_radius_beyond(sdl3::Gamepad* pad, int threshold) {
    double x = sdl3::GetGamepadAxis(pad, 0), y = sdl3::GetGamepadAxis(pad, 1);
    return std::sqrt(x * x + y * y) > threshold;
}

// If the open fails the slot is left unchanged, so a later refresh_player_devices searches again.
// On success the slot takes on the device's identity: its GUID is written even when the player had
// asked for any gamepad, which makes later searches prefer the same device.
void open_into_slot(int slot, sdl3::JoystickID id) {
    PlayerInput& p = g_players[slot];
    sdl3::Gamepad* pad = sdl3::OpenGamepad(id);
    if (!pad) return;
    p.gamepad = pad;
    sdl3::Joystick* joy = sdl3::GetGamepadJoystick(pad);
    int32_t inst = joy ? sdl3::GetJoystickID(joy) : -1;
    p.instance = inst;
    // close_player clears instance but not this copy, which is what lets search_gamepad recognise
    // the device afterwards.
    p.remembered_instance = inst;
    char guid[40] = {};
    sdl3::GetJoystickGUIDString(joy, guid, sizeof guid);
    std::snprintf(p.device_guid, sizeof p.device_guid, "%s", guid);
    const char* nm = sdl3::GetGamepadName(pad);
    std::string name = nm ? nm : "(unnamed)";
    p.wheel = is_wheel_name(name);
    std::fprintf(stderr, "tolvane runtime: opened controller for slot %d (instance %d): %s\n", slot + 1, inst,
                 name.c_str());
    if (p.wheel)
        std::fprintf(stderr, "tolvane runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot + 1);
    p.rumble_sent = 0;
    p.rumble_failed = 0;
}

// Picks a device in order of preference: the remembered instance if its GUID does not contradict
// the slot's, then the first GUID match, then the first free gamepad. With id 5 of another GUID
// and id 7 matching, fallback is 5 and guid_choice is 7, so 7 is opened. If only id 5 is present,
// it is used even though the slot names a different GUID.
void search_gamepad(int slot) {
    PlayerInput& me = g_players[slot];
    sdl3::JoystickID ids[kMaxJoysticks];
    int n = sdl3::GetJoysticks(ids, kMaxJoysticks);
    sdl3::JoystickID guid_choice = 0, fallback = 0;
    for (int i = 0; i < n; ++i) {
        sdl3::JoystickID id = ids[i];
        if (!id || !sdl3::IsGamepad(id)) continue;
        // A device open in another slot is never taken. One that another gamepad slot merely
        // remembers is left for that slot, unless this slot remembers it too.
        bool open_elsewhere = false, reserved = false;
        for (int o = 0; o < kPlayerSlots; ++o) {
            if (o == slot) continue;
            if (g_players[o].gamepad && g_players[o].instance == id) open_elsewhere = true;
            if (g_players[o].kind == kPlayerGamepad && g_players[o].remembered_instance == id) reserved = true;
        }
        if (open_elsewhere) continue;
        if (reserved && me.remembered_instance != id) continue;
        char guid[40] = {};
        sdl3::GetJoystickGUIDStringForID(id, guid, sizeof guid);
        bool guid_match = me.device_guid[0] && lower(guid) == lower(me.device_guid);
        // Ends the search at once, overriding any GUID match or fallback found earlier in the
        // list.
        if (id == me.remembered_instance && (!me.device_guid[0] || guid_match)) {
            open_into_slot(slot, id);
            return;
        }
        if (!guid_choice && guid_match) guid_choice = id;
        if (!fallback) fallback = id;
    }
    sdl3::JoystickID pick = guid_choice ? guid_choice : fallback;
    // Zero means no candidate; the slot then stays without a gamepad.
    if (pick) open_into_slot(slot, pick);
}

// Host callbacks of the pad resolver.

int cb_guard_active(void*) { return sio_host_query(g_sio_host_hooks.input_guard_active) ? 1 : 0; }

// The guard is passed on as type_only, so a guarded frame keeps the pad type but carries none of
// the held buttons or sticks.
int cb_capture_local(void*, int slot, PsxNetPad* pad, int guard) {
    if (!pad) return 0;
    return capture_pad_slot_view(slot, pad, guard, 0);
}

int cb_source_sample(void*, int slot, PSXModControllerState* state, int* released) {
    return mod_controller_source_sample(slot, state, released);
}

// Hands the slot back from a mod source: the host's connection and capability settings are
// asserted again and the record is reset, so nothing the source held carries over.
void cb_source_release(void*, int slot, PsxNetPad* pad) {
    int mode = assert_sio_pad_profile(slot, slot == 0 && dev_any_input_enabled());
    *pad = PsxNetPad{};
    pad->valid = 1;
    pad->type = mode == 1 ? 1 : 0;
}

void cb_source_resolve(void*, int slot, const PSXModControllerState* st, int guard, PsxNetPad* pad) {
    PlayerInput& p = g_players[slot];
    // A source that reports its controller unplugged still has its raw state copied out, but the
    // record is marked not valid, the port is disconnected and the mode policy is not consulted.
    if (!mod_controller_source_connected(slot)) {
        pad->buttons = uint16_t(st->buttons);
        pad->lx = uint8_t(st->lx);
        pad->ly = uint8_t(st->ly);
        pad->rx = uint8_t(st->rx);
        pad->ry = uint8_t(st->ry);
        pad->type = st->analog ? 1 : 0;
        pad->valid = 0;
        sio_set_pad_connected(slot, 0);
        return;
    }
    pad->buttons = uint16_t(st->buttons);
    pad->lx = uint8_t(st->lx);
    pad->ly = uint8_t(st->ly);
    pad->rx = uint8_t(st->rx);
    pad->ry = uint8_t(st->ry);
    pad->valid = 1;
    bool plain_tap = on_plain_multitap(slot);
    // Later lines win. The player's mode yields to a mod override, and a source without analog
    // forces 2 over both: with override 1 and analog 0, mode ends as 2. On a multitap without
    // analog mode the override is not looked at.
    uint32_t mode = plain_tap ? 2 : p.mode;
    if (!plain_tap && g_mod_controller_mode_override[slot] != -1) mode = uint32_t(g_mod_controller_mode_override[slot]);
    if (!st->analog) mode = 2;
    PadSources src{uint8_t(p.kind != 0), 1, uint8_t(slot == 0 && dev_any_input_enabled())};
    uint8_t sticks[4] = {pad->lx, pad->ly, pad->rx, pad->ry};
    uint32_t r = controller_policy_resolve_mode(slot, uint32_t(slot + 1), mode, src, &p, pad->buttons, sticks);
    // Analog needs all three: an analog source, a port that allows it, and mode 1 after the
    // policy. Otherwise the axes are centred so that a digital pad does not carry the source's
    // stick values.
    if (st->analog && !plain_tap && r == 1) {
        pad->type = 1;
    } else {
        pad->type = 0;
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
    }
    // Applied after the type is settled, so the guard hides the input without changing the kind of
    // pad the game sees. Buttons are active low, so 0xFFFF is nothing pressed.
    if (guard) {
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
        pad->buttons = 0xFFFF;
    }
    sio_set_pad_connected(slot, 1);
    const ModControllerPolicy& pol = g_mod_controller_policy[slot];
    // A policy callback brings its own capability setting. Without one, the pad can be configured
    // unless the mode worked out above is 2.
    sio_set_pad_config_capable(slot, pol.callback ? pol.config_capable : (mode != 2));
}

void cb_mouse_reset(void*) { psx_local_mouse_reset(); }

void cb_mouse_fold(void*, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry);
}

void cb_host_extras(void*, int slot, uint32_t* flags, uint32_t* left, uint32_t* right) {
    player_host_extras(slot, flags, left, right);
}

int cb_pad_transform(void*, int slot, const PSXModPadFrame* frame, const PSXModPadOutput* proposed,
                     PSXModPadOutput* out) {
    return mod_pad_transform_run(slot, frame, proposed, out);
}

// Gives the host's view with sticks read even for a digital pad. Both outputs may be null, and
// they are written even when the capture returns 0, in which case they hold the default record's
// values.
int cb_host_pad(void*, int slot, uint16_t* buttons, uint8_t sticks[4]) {
    if (!valid_slot(slot)) return 0;
    PsxNetPad pad;
    int r = capture_pad_slot_view(slot, &pad, 0, 1);
    if (buttons) *buttons = pad.buttons;
    if (sticks) {
        sticks[0] = pad.lx;
        sticks[1] = pad.ly;
        sticks[2] = pad.rx;
        sticks[3] = pad.ry;
    }
    return r;
}

// Scales 0..32767 to 0..255, rounding to nearest: 16384 gives (4177920 + 16383) / 32767 = 128. A
// value of 64 still gives 0, and 65 is the first to give 1.
uint32_t trigger_byte(int v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return uint32_t((v * 255 + 16383) / 32767);
}

// Parses the variable once and keeps the result until player_input_reload_env.
void read_hold_env() {
    if (s_hold_count >= 0) return;
    // Set before parsing, so a missing or malformed value counts as read and is not looked up
    // again.
    s_hold_count = 0;
    const char* v = std::getenv("PSX_HOLD_PADS");
    // A value that does not start with a hex digit parses nothing.
    if (!v || !std::isxdigit(static_cast<unsigned char>(v[0]))) return;
    unsigned a = 0xFFFF, b = 0xFFFF;
    // One or two hex words, the first for port 0. "FFF7" gives n = 1 and holds port 0 with bit 3
    // low, the bit tested elsewhere as Start; "FFF7,FFEF" gives n = 2 and holds port 1 as well.
    int n = std::sscanf(v, "%x,%x", &a, &b);
    if (n <= 0) return;
    s_hold_count = n;
    s_hold_words[0] = uint16_t(a);
    s_hold_words[1] = uint16_t(n >= 2 ? b : 0xFFFF);
    std::fprintf(stderr, "tolvane: PSX_HOLD_PADS %d port(s)\n", n);
}

}  // namespace

// Null returns keyboard reads to SDL.
void player_input_set_keyboard_state(const uint8_t* k) { s_keys_override = k; }
const uint8_t* player_input_keyboard_state() { return keys(); }

// Only marks both cached settings as unread; the environment is looked up at their next use.
void player_input_reload_env() {
    s_dev_input = -1;
    s_hold_count = -1;
}

// Changes the assignment only. An open gamepad stays open until refresh_player_devices finds that
// it no longer fits. A null source counts as empty and means no player; text that is no known
// keyword is stored in lower case as the GUID to look for.
void player_input_apply_source(PlayerInput* p, const char* source) {
    if (!p) return;
    std::string s = lower(trim_copy(source ? source : ""));
    p->device_guid[0] = 0;
    if (s.empty() || s == "none") p->kind = kPlayerNone;
    else if (s == "keyboard") p->kind = kPlayerKeyboard;
    else if (s == "auto" || s == "gamepad" || s == "controller") p->kind = kPlayerGamepad;
    else {
        p->kind = kPlayerGamepad;
        std::snprintf(p->device_guid, sizeof p->device_guid, "%s", s.c_str());
    }
}

// Each slot is closed before it is overwritten, since the assignment would otherwise lose the only
// copy of its device handle.
void player_input_reset_all() {
    for (PlayerInput& p : g_players) {
        close_player(&p);
        p = PlayerInput{};
    }
    for (ExtraPad& e : s_extra)
        if (e.pad) {
            sdl3::CloseGamepad(e.pad);
            e = {0, nullptr};
        }
    for (int i = 0; i < kPlayerSlots; ++i) {
        g_mod_controller_policy[i] = {nullptr, 1, 0};
        g_mod_controller_mode_override[i] = -1;
    }
    g_offline_pad_count = 2;
    g_p1_claimed_buttons = g_p1_claim_latched = g_direct_shortcut_allowed = 0;
}

// Order matters: force feedback is stopped while its haptic device is still open, and rumble is
// silenced while the gamepad handle is valid. The remembered instance and the GUID are kept so
// that search_gamepad can find the same device again.
void close_player(PlayerInput* p) {
    if (!p) return;
    if (p->force_active) {
        PsxJogconHapticBackend b;
        psx_jogcon_haptic_backend(&b, &p->jogcon_haptic);
        b.stop(b.context);
        p->force_active = 0;
    }
    psx_jogcon_haptic_close(&p->jogcon_haptic);
    if (p->gamepad && (p->rumble_large || p->rumble_small)) sdl3::RumbleGamepad(p->gamepad, 0, 0, 0);
    if (p->gamepad) sdl3::CloseGamepad(p->gamepad);
    p->gamepad = nullptr;
    p->instance = -1;
    p->rumble_large = p->rumble_small = p->rumble_sent = p->rumble_failed = 0;
    p->wheel = 0;
    p->haptic_flag = 0;
}

uint32_t effective_player_mode_for_sio(const PlayerInput* p, int slot) {
    if (on_plain_multitap(slot)) return 2;
    return p ? p->mode : 1;
}

// Sets connection and mode-switch capability for the slot and returns its starting mode, or 0 for
// a bad slot. Connection follows the assigned kind, not the hardware: a gamepad slot counts as
// connected while its gamepad is unplugged. With a policy callback, the mod's initial mode and
// capability replace the player's.
int assert_sio_pad_profile(int slot, int force_connected) {
    if (!valid_slot(slot)) return 0;
    PlayerInput& p = g_players[slot];
    uint32_t m = effective_player_mode_for_sio(&p, slot);
    sio_set_pad_connected(slot, (p.kind != 0 || force_connected) ? 1 : 0);
    const ModControllerPolicy& pol = g_mod_controller_policy[slot];
    if (pol.callback) {
        sio_set_pad_config_capable(slot, pol.config_capable);
        return pol.initial_mode;
    }
    // A wheel is shown as type 2, so it stays configurable even when the mode is 2.
    sio_set_pad_config_capable(slot, (m != 2 || p.wheel) ? 1 : 0);
    return int(m);
}

// Closes devices that no longer fit their slot, searches for replacements, then sets each port's
// starting pad type. The slots are handled in order, so a lower slot has first pick of an
// unreserved gamepad.
void refresh_player_devices() {
    psx_local_mouse_reset();
    bool netplay = psx_sim_locked() != 0;
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        PlayerInput& p = g_players[slot];
        if (p.gamepad) {
            bool connected = sdl3::GamepadConnected(p.gamepad);
            char guid[40] = {};
            sdl3::GetJoystickGUIDString(sdl3::GetGamepadJoystick(p.gamepad), guid, sizeof guid);
            // Keeps the handle only for a gamepad slot whose device is connected and has the GUID
            // asked for; a blank GUID on either side counts as a match.
            bool keep = p.kind == kPlayerGamepad && connected &&
                        (!p.device_guid[0] || !guid[0] || lower(guid) == lower(p.device_guid));
            if (!keep) close_player(&p);
        } else if (p.kind != kPlayerGamepad) {
            close_player(&p);
        }
        if (p.kind == kPlayerGamepad && !p.gamepad) search_gamepad(slot);
        // While the simulation is locked the handles above are still refreshed, but the ports are
        // left alone.
        if (netplay) continue;
        int initial = assert_sio_pad_profile(slot, 0);
        int xf = mod_pad_transform_initial_type(slot);
        int type;
        // A mod transform's type beats a wheel, and a wheel beats the profile's mode. Types 1 and
        // 2 turn capability on again here because assert_sio_pad_profile may just have cleared it.
        if (xf >= 0) {
            type = xf;
            if (type == 1 || type == 2) sio_set_pad_config_capable(slot, 1);
        } else if (p.wheel) {
            type = 2;
            sio_set_pad_config_capable(slot, 1);
        } else if (initial == 1) {
            type = 1;
            sio_set_pad_config_capable(slot, 1);
        } else {
            type = 0;
        }
        sio_set_pad_type(slot, type, 128, 128, 128, 128);
    }
}

// Returns 0 for an index out of range, the value the device scans skip as no device.
int32_t psx_sdl_joystick_id_for_index(int index) {
    sdl3::JoystickID ids[kMaxJoysticks];
    int n = sdl3::GetJoysticks(ids, kMaxJoysticks);
    return (index >= 0 && index < n) ? ids[index] : 0;
}

int p1_host_axis_value(void*, int axis) {
    if (!g_players[0].gamepad || axis < 0 || axis > 5) return 0;
    return sdl3::GetGamepadAxis(g_players[0].gamepad, axis);
}

// Asks the assigned device directly, so mod sources, transforms and input guards do not affect the
// answer. The keyboard word is active low: bit 3 clear means Start is held.
int netplay_sdl_start_held(int slot) {
    if (!valid_slot(slot)) return 0;
    PlayerInput& p = g_players[slot];
    if (p.kind == kPlayerGamepad) return p.gamepad && sdl3::GetGamepadButton(p.gamepad, sdl3::kButtonStart);
    if (p.kind == kPlayerKeyboard) return (psx_keybinds_pad_word(keys(), slot + 1) & 0x0008) == 0;
    return 0;
}

// Lets a mod's policy choose between mode 1 and mode 2 for this frame. Without a callback
// host_mode is returned untouched; with one, the query describes the current input and any answer
// but 1 or 2 is logged and replaced by host_mode. The callback runs synchronously, once per call.
uint32_t controller_policy_resolve_mode(int slot, uint32_t player_number, uint32_t host_mode, PadSources src,
                                        const PlayerInput* player, uint16_t buttons, const uint8_t sticks[4]) {
    if (!valid_slot(slot) || !g_mod_controller_policy[slot].callback) return host_mode;
    PSXModControllerPolicyQuery q{};
    q.struct_size = 48;
    q.player = player_number;
    q.slot = uint32_t(slot);
    // The callback sees only 1 or 2: anything but 2, such as 0, is presented as 1.
    q.mode = q.host_mode = host_mode == 2 ? 2 : 1;
    bool left = false;
    // The slot's own gamepad is tested first, with the slot's threshold. The scan of every gamepad
    // runs only if that found nothing and src allows it, and it uses the global deadzone.
    if (src.own_device && player && player->kind == kPlayerGamepad && player->gamepad)
        left = stick_radius_beyond(player->gamepad, slot_threshold(*player));
    if (!left && src.any_gamepad)
        for_each_connected_gamepad([&](sdl3::JoystickID, sdl3::Gamepad* pad) {
            left = stick_radius_beyond(pad, controller_deadzone);
            return left;
        });
    bool dpad = false;
    if (src.own_device && player && player->gamepad)
        dpad = controller_mapped_dpad_active(player, player->gamepad, player->deadzone);
    if (!dpad && src.any_gamepad)
        for_each_connected_gamepad([&](sdl3::JoystickID id, sdl3::Gamepad* pad) {
            // A throwaway player carrying the scanned device's GUID, so that the slot's own GUID
            // is not applied to somebody else's gamepad.
            PlayerInput tmp;
            tmp.kind = kPlayerGamepad;
            tmp.mode = 1;
            tmp.deadzone = 3277;
            sdl3::GetJoystickGUIDStringForID(id, tmp.device_guid, sizeof tmp.device_guid);
            dpad = controller_mapped_dpad_active(&tmp, pad, controller_deadzone);
            return dpad;
        });
    if (!dpad && src.keyboard) dpad = psx_keybinds_dpad_active(keys(), int(player_number)) != 0;
    q.left_stick_active = left;
    q.dpad_active = dpad;
    q.buttons = buttons;
    if (sticks) {
        q.lx = sticks[0];
        q.ly = sticks[1];
        q.rx = sticks[2];
        q.ry = sticks[3];
    }
    uint32_t r = g_mod_controller_policy[slot].callback(&q);
    if (r == 1 || r == 2) return r;
    std::fprintf(stderr, "tolvane: mod controller policy returned invalid mode %u (player %u)\n", r, player_number);
    return host_mode;
}

// The variable is read once and cached until player_input_reload_env; case and surrounding spaces
// do not matter.
int dev_any_input_enabled() {
    if (s_dev_input < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        std::string s = lower(trim_copy(v ? v : ""));
        s_dev_input = (s == "1" || s == "true" || s == "yes" || s == "on") ? 1 : 0;
    }
    return s_dev_input;
}

// Writes a stick only when it is off centre, so the caller must fill out beforehand. Each stick is
// replaced as a pair and the last active gamepad wins: left sticks of (200, 128) and then (128,
// 10) leave (128, 10), not a mix of the two.
void dev_any_controller_sticks(uint8_t out[4]) {
    if (!out) return;
    for_each_connected_gamepad([&](sdl3::JoystickID, sdl3::Gamepad* pad) {
        uint8_t lx, ly, rx, ry;
        psx_stick_to_dualshock(sdl3::GetGamepadAxis(pad, 0), sdl3::GetGamepadAxis(pad, 1), controller_deadzone,
                               controller_anti_deadzone, &lx, &ly);
        psx_stick_to_dualshock(sdl3::GetGamepadAxis(pad, 2), sdl3::GetGamepadAxis(pad, 3), controller_deadzone,
                               controller_anti_deadzone, &rx, &ry);
        if (lx != 128 || ly != 128) out[0] = lx, out[1] = ly;
        if (rx != 128 || ry != 128) out[2] = rx, out[3] = ry;
        return false;
    });
}

// Builds a slot's record from its gamepad, its keyboard bindings and, for slot 0 with dev input
// on, every connected gamepad. Returns 0 with a default record when there is no source. type_only
// keeps just the type, while force_sticks fills the axes even if the resolved mode is digital.
int capture_pad_slot_view(int slot, PsxNetPad* pad, int type_only, int force_sticks) {
    if (!pad || !valid_slot(slot)) return 0;
    *pad = PsxNetPad{};
    PlayerInput& p = g_players[slot];
    bool dev_any = slot == 0 && dev_any_input_enabled();
    if (!dev_any && p.kind == kPlayerNone) return 0;
    PadSources src{uint8_t(p.kind != 0), 1, uint8_t(dev_any)};
    bool plain_tap = on_plain_multitap(slot);
    uint32_t mode = plain_tap ? 2 : p.mode;
    bool has_pad = p.kind == kPlayerGamepad && p.gamepad;
    uint8_t sticks[4] = {128, 128, 128, 128};
    // These values are only for the policy query, which needs the sticks before the mode is known.
    // The record's own sticks are read afterwards.
    bool read_sticks = !plain_tap && (mode == 1 || p.wheel || g_mod_controller_policy[slot].callback || force_sticks);
    if (read_sticks) {
        if (has_pad) pad_sticks_for(&p, sticks);
        psx_keybinds_sticks(keys(), slot + 1, sticks);
    }
    uint32_t claimed = slot == 0 ? g_p1_claimed_buttons : 0;
    uint16_t kb = psx_keybinds_pad_word(keys(), slot + 1);
    // A first reading with analog evaluation on, used for the policy query. The reading that goes
    // into the record is taken again once the mode is known.
    uint16_t dev = has_pad ? uint16_t(controller_pad_buttons(controller_map_for(&p), p.gamepad, 1, p.deadzone, claimed))
                           : 0xFFFF;
    uint32_t r = controller_policy_resolve_mode(slot, uint32_t(slot + 1), mode, src, &p, uint16_t(kb & dev), sticks);
    // A wheel stays type 2 whatever the policy answers.
    uint8_t type = p.wheel ? 2 : r == 1 ? 1 : 0;
    bool analog_eval = p.wheel || r == 1 || force_sticks;
    // Checked after the policy has run, so the reported type keeps following the mod while input
    // is blanked.
    if (sio_host_query(g_sio_host_hooks.ui_capture_active) || type_only) {
        *pad = PsxNetPad{};
        pad->type = type;
        pad->valid = 1;
        return 1;
    }
    uint16_t buttons = has_pad ? uint16_t(controller_pad_buttons(controller_map_for(&p), p.gamepad, analog_eval,
                                                                 p.deadzone, claimed))
                               : 0xFFFF;
    // Active low words combine with AND, so a button is down if either source holds it: 0xFFF7 &
    // 0xFFEF = 0xFFE7 has both bits clear.
    buttons &= kb;
    if (dev_any)
        for_each_connected_gamepad([&](sdl3::JoystickID id, sdl3::Gamepad* gp) {
            PlayerInput tmp;
            sdl3::GetJoystickGUIDStringForID(id, tmp.device_guid, sizeof tmp.device_guid);
            // Player 1's claimed buttons are not passed here; they apply only to the slot's own
            // gamepad.
            buttons &= uint16_t(controller_pad_buttons(controller_map_for(&tmp), gp, analog_eval, controller_deadzone, 0));
            return false;
        });
    uint8_t out_sticks[4] = {128, 128, 128, 128};
    if (r == 1 || force_sticks) {
        if (has_pad) pad_sticks_for(&p, out_sticks);
        psx_keybinds_sticks(keys(), slot + 1, out_sticks);
        // Runs last, so any gamepad with a deflected stick replaces the slot's own value for that
        // stick.
        if (dev_any) dev_any_controller_sticks(out_sticks);
    } else if (p.wheel && has_pad) {
        pad_sticks_for(&p, out_sticks);
    }
    if (!(r == 1 || p.wheel || force_sticks)) out_sticks[0] = out_sticks[1] = out_sticks[2] = out_sticks[3] = 128;
    pad->buttons = buttons;
    pad->lx = out_sticks[0];
    pad->ly = out_sticks[1];
    pad->rx = out_sticks[2];
    pad->ry = out_sticks[3];
    pad->type = type;
    if (sio_host_query(g_sio_host_hooks.ui_capture_active)) {
        pad->buttons = 0xFFFF;
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
    }
    pad->valid = 1;
    return 1;
}

// Like capture_pad_slot_view but with the assigned device alone: a gamepad slot gets no keyboard
// bindings, dev input is ignored and so are UI capture and guards. slot picks the player and
// policy, while sio_slot decides whether the multitap limit applies, so the two may differ.
int capture_pad_slot_exclusive(int slot, PsxNetPad* pad, int sio_slot) {
    if (!pad || !valid_slot(slot)) return 0;
    *pad = PsxNetPad{};
    PlayerInput& p = g_players[slot];
    if (p.kind == kPlayerNone) return 0;
    PadSources src{1, 1, 0};
    bool plain_tap = sio_pad_on_multitap(sio_slot) && !sio_get_multitap_analog();
    uint32_t mode = plain_tap ? 2 : p.mode;
    bool has_pad = p.kind == kPlayerGamepad && p.gamepad;
    uint8_t sticks[4] = {128, 128, 128, 128};
    if (!plain_tap && (mode == 1 || p.wheel || g_mod_controller_policy[slot].callback)) {
        if (has_pad) pad_sticks_for(&p, sticks);
        else if (p.kind == kPlayerKeyboard) psx_keybinds_sticks(keys(), slot + 1, sticks);
    }
    uint32_t claimed = slot == 0 ? g_p1_claimed_buttons : 0;
    uint16_t word;
    if (has_pad) word = uint16_t(controller_pad_buttons(controller_map_for(&p), p.gamepad, 1, p.deadzone, claimed));
    else word = p.kind == kPlayerKeyboard ? psx_keybinds_pad_word(keys(), slot + 1) : 0xFFFF;
    uint32_t r = controller_policy_resolve_mode(slot, uint32_t(slot + 1), mode, src, &p, word, sticks);
    uint8_t type = p.wheel ? 2 : r == 1 ? 1 : 0;
    // The first reading used analog evaluation because the mode was not yet known. A pad that
    // turned out digital is read again with it off.
    if (has_pad && type == 0)
        word = uint16_t(controller_pad_buttons(controller_map_for(&p), p.gamepad, 0, p.deadzone, claimed));
    pad->buttons = word;
    if (type != 0) {
        pad->lx = sticks[0];
        pad->ly = sticks[1];
        pad->rx = sticks[2];
        pad->ry = sticks[3];
    }
    pad->type = type;
    pad->valid = 1;
    return 1;
}

// Refuses while the simulation is locked or being rerun, leaving out untouched. Past that check
// out is centred first, so a slot without a usable device returns 0 with 128 in all four bytes.
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
    if (!out || player > 3 || psx_sim_locked() || psx_sim_rerun()) return 0;
    PlayerInput& p = g_players[player];
    out[0] = out[1] = out[2] = out[3] = 128;
    bool usable = p.kind == kPlayerKeyboard || (p.kind == kPlayerGamepad && p.gamepad);
    // Only when player 1 has no usable device of its own does dev input step in, with player 1's
    // key bindings overlaid by any deflected gamepad stick.
    if (player == 0 && !usable && dev_any_input_enabled()) {
        psx_keybinds_sticks(keys(), 1, out);
        dev_any_controller_sticks(out);
        return 1;
    }
    if (p.kind == kPlayerKeyboard) {
        psx_keybinds_sticks(keys(), int(player) + 1, out);
        return 1;
    }
    if (p.kind == kPlayerGamepad && p.gamepad) {
        pad_sticks_for(&p, out);
        return 1;
    }
    return 0;
}

// Accepts only 1 or 2, so a mod cannot clear an override through this call; player_input_reset_all
// puts back -1.
int psx_mod_set_controller_mode_override(uint32_t slot, uint32_t mode) {
    if (slot > 3 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "tolvane: mod rejected controller-mode override (player %u, mode %u)\n", slot, mode);
        return 0;
    }
    g_mod_controller_mode_override[slot] = int32_t(mode);
    return 1;
}

// A rejected registration leaves the previous policy in force. An accepted one replaces it whole
// and lasts until player_input_reset_all.
int psx_mod_set_controller_presentation_policy(uint32_t slot, PSXModControllerPolicyFn callback, uint32_t initial_mode,
                                               uint32_t config_capable) {
    if (slot > 3 || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "tolvane: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     slot, initial_mode);
        return 0;
    }
    g_mod_controller_policy[slot] = {callback, int32_t(initial_mode), config_capable ? 1 : 0};
    return 1;
}

// The flag bits let a mod tell a missing trigger from one at rest, since both give 0. Without an
// open gamepad all three results are 0, and any of the pointers may be null.
void player_host_extras(int slot, uint32_t* flags, uint32_t* left, uint32_t* right) {
    uint32_t f = 0, l = 0, r = 0;
    if (valid_slot(slot) && g_players[slot].gamepad) {
        sdl3::Gamepad* pad = g_players[slot].gamepad;
        f |= 1;
        if (sdl3::GamepadHasAxis(pad, 4)) {
            f |= 2;
            l = trigger_byte(sdl3::GetGamepadAxis(pad, 4));
        }
        if (sdl3::GamepadHasAxis(pad, 5)) {
            f |= 4;
            r = trigger_byte(sdl3::GetGamepadAxis(pad, 5));
        }
    }
    if (flags) *flags = f;
    if (left) *left = l;
    if (right) *right = r;
}

// Per-frame entry for local play: resolves each active slot through the callbacks above and writes
// the result to its port. A self-check override replaces all of this and drives port 0 alone.
void sample_pad_into_sio() {
    uint16_t forced = 0xFFFF;
    if (psx_core_selfcheck_mash_override(&forced)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(forced);
        return;
    }
    int n = g_offline_pad_count < 1 ? 1 : g_offline_pad_count > 4 ? 4 : g_offline_pad_count;
    uint64_t frame = 0;
    if (psx_core_start_consumer_enabled()) psx_core_start_consumer_offline_frame(frame);
    PadExternalInputOps ops{nullptr,          cb_guard_active, cb_capture_local, cb_source_sample,
                            cb_source_release, cb_source_resolve, cb_mouse_reset, cb_mouse_fold,
                            cb_host_extras,   cb_pad_transform, cb_host_pad};
    for (int slot = 0; slot < n; ++slot) {
        PsxNetPad pad;
        // A slot that resolves to nothing is skipped, so its port keeps the state it already had.
        if (!pad_ext_resolve(&ops, slot, &pad)) continue;
        psx_pad_apply_to_sio(slot, pad);
        psx_core_selfcheck_note_pad(slot, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
        if (psx_core_start_consumer_enabled()) psx_core_start_consumer_note(slot, frame, pad.buttons);
        if (slot == 0 && psx_core_start_bisect_enabled()) {
            int host_start = netplay_sdl_start_held(0);
            int pressed = (pad.buttons & 0x0008) == 0;
            // Read back from the port after the write, so the log can compare the resolved Start
            // bit with the one the port holds.
            int sio_pressed = (sio_get_pad_buttons_slot(0) & 0x0008) == 0;
            psx_core_start_bisect_log("offline", int64_t(frame), host_start, pressed, pressed, sio_pressed, 1, 0, 0);
        }
    }
}

// Drives port 0 from a bare button word without reading a device. The policy is called directly
// with a query built from the word, since the usual helper would scan real gamepads and keys; an
// invalid answer leaves the player's own choice.
void apply_input_override_to_sio(uint16_t word) {
    sio_set_pad_state_slot(0, word);
    PlayerInput& p = g_players[0];
    bool analog;
    if (p.kind == kPlayerNone && dev_any_input_enabled()) analog = true;
    else analog = p.mode == 1;
    if (g_mod_controller_policy[0].callback) {
        PSXModControllerPolicyQuery q{};
        q.struct_size = 48;
        q.player = 1;
        q.slot = 0;
        q.mode = q.host_mode = analog ? 1 : 2;
        q.dpad_active = (word & 0x00F0) != 0x00F0;
        q.buttons = word;
        q.lx = q.ly = q.rx = q.ry = 0x80;
        uint32_t r = g_mod_controller_policy[0].callback(&q);
        if (r == 1) analog = true;
        else if (r == 2) analog = false;
        else std::fprintf(stderr, "tolvane: mod controller policy returned invalid mode %u (player %u)\n", r, 1u);
    }
    uint8_t lx = 128, ly = 128;
    if (analog) {
        // Analog pads also get the d-pad as a full stick deflection. Bit 5 low pushes x to 255 and
        // bit 7 low to 0, so 0xFFDF gives lx = 255. If opposite directions are held, 255 wins on
        // both axes.
        lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 128;
        ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 128;
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    int type = p.wheel ? 2 : analog ? 1 : 0;
    sio_request_pad_type(0, type);
    psx_core_selfcheck_note_pad(0, word, lx, ly, 128, 128, type);
}

// Returns 1 only for a port the variable covers: with one word given, port 0 is held and port 1 is
// not. word may be null to ask just that.
int env_pad_hold_word(int port, uint16_t* word) {
    read_hold_env();
    if (port < 0 || port > 1 || s_hold_count <= port) return 0;
    if (word) *word = s_hold_words[port];
    return 1;
}

// Replaces only the button words, so it has to follow sample_pad_into_sio in a frame or that call
// overwrites it. Port 1 is also marked connected, while port 0 keeps its connection state.
void env_pad_hold_apply() {
    read_hold_env();
    if (s_hold_count >= 1) sio_set_pad_state_slot(0, s_hold_words[0]);
    if (s_hold_count >= 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold_words[1]);
    }
}

// Collects the host and simulation states into one snapshot and leaves the decision to
// pad_ext_live. caller_tag is not set here and stays 0.
int local_mouse_live() {
    PadExtLiveState s{};
    s.headless = sio_host_query(g_sio_host_hooks.headless);
    s.netplay_active = psx_sim_locked() != 0;
    s.rollback_replay = psx_sim_rerun() != 0;
    s.selfcheck_input = psx_core_selfcheck_input_locked() != 0;
    s.selfcheck_resim = psx_core_selfcheck_resim_active() != 0;
    s.render_pass = g_psx_render_pass_active != 0;
    s.savestate_menu = sio_host_query(g_sio_host_hooks.savestate_menu_open);
    s.rewind_browser = psx_core_rewind_open() != 0;
    s.savestate_guard = cb_guard_active(nullptr) != 0;
    s.ui_capture = sio_host_query(g_sio_host_hooks.ui_capture_active);
    return pad_ext_live(&s);
}
