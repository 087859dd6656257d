// Rumble and force feedback at VBlank (see host_rumble.h).
#include "runtime/host/host_rumble.h"

#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

#include <cstdio>
#include <cstdlib>

// Once per VBlank, reads the pad state of each slot and turns it into short, timed effects on the
// host device. Since effects expire by themselves, active ones are sent again at every VBlank, and
// a stop is sent when the values return to zero. The last levels kept in the player's entry tell a
// change from a repeat.
ModRumbleRequest g_mod_rumble[4] = {};
uint32_t g_rumble_vblank = 0;

namespace {
constexpr uint32_t kRumbleCall_ms = 100;   // each call lasts this long; re-sent every VBlank
constexpr uint32_t kForceCall_ms = 120;
constexpr uint32_t kModRumbleVblanks = 8;  // VBlanks a mod request lasts
}  // namespace

int psx_rumble_trace_enabled() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        cached = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return cached;
}

void jogcon_ffb_slot_apply(int slot, uint8_t command, uint8_t strength) {
    PlayerInput& p = g_players[slot];
    if (!p.haptic_flag && p.gamepad) {
        // Set before the open, so a device that fails to open is not tried again at every VBlank
        // while the flag stands.
        p.haptic_flag = 1;
        if (psx_jogcon_haptic_open(&p.jogcon_haptic, sdl3::GetGamepadJoystick(p.gamepad)))
            std::printf("tolvane runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                        slot + 1, p.jogcon_haptic.constant_id >= 0 ? "yes" : "no",
                        p.jogcon_haptic.spring_id >= 0 ? "yes" : "no");
    }
    PsxJogconHapticBackend b;
    psx_jogcon_haptic_backend(&b, &p.jogcon_haptic);
    int c = command & 0xF;
    // Scales the low four bits to the signed 16-bit range: 15 gives 32767 and 8 gives 17475.
    // Negating the result still fits int16_t.
    int k = (strength & 0xF) * 0x7FFF / 15;
    int constant = 0, spring = 0;
    if (c == 0 || k == 0) {
        if (p.force_active) b.stop(b.context);
        p.force_active = 0;
    } else {
        // Commands 1 and 2 push with constant force in opposite directions, which the invert
        // setting swaps; 3 to 15 set the spring, which has no direction to invert.
        if (c <= 2) {
            constant = c == 1 ? k : -k;
            if (g_jogcon_ffb_invert) constant = -constant;
        } else {
            spring = k;
        }
        PsxJogconFfb cmd{int16_t(constant), int16_t(spring)};
        b.play(b.context, &cmd, kForceCall_ms);
        p.force_active = 1;
    }
    // Only the trace depends on this; the effect itself was already sent above, changed or not.
    bool changed = constant != p.last_constant_level || spring != p.last_spring_level;
    p.last_constant_level = int16_t(constant);
    p.last_spring_level = int16_t(spring);
    if (changed && psx_rumble_trace_enabled())
        std::printf("tolvane ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", slot + 1,
                    unsigned(command), unsigned(strength), constant, unsigned(spring),
                    p.jogcon_haptic.device ? "wheel" : "none");
}

void rumble_slot_apply(int slot, uint8_t small_motor, uint8_t large_motor) {
    PlayerInput& p = g_players[slot];
    const ModRumbleRequest& m = g_mod_rumble[slot];
    // The unsigned difference stays right when the counter wraps. A request made at VBlank 100
    // still counts at 108 and is ignored from 109.
    if (m.active && g_rumble_vblank - m.vblank <= kModRumbleVblanks) {
        if (m.on && small_motor == 0) small_motor = 255;
        if (m.strength > large_motor) large_motor = m.strength;
    }
    // Compares values after the mod request is merged in, so an expiring request counts as a
    // change and can trigger the stop.
    bool changed = !p.rumble_sent || small_motor != p.rumble_small || large_motor != p.rumble_large;
    bool any = small_motor || large_motor;
    bool trace = changed && psx_rumble_trace_enabled();
    if (p.gamepad) {
        // Unchanged non-zero values are sent again: each call only lasts
        // 100 ms. A change to zero sends the stop.
        bool call = p.rumble_sent && changed ? true : any;
        if (call) {
            // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535.
            uint16_t low = uint16_t(large_motor * 257);
            uint16_t high = small_motor ? 65535 : 0;
            // A rejected call is reported once per player entry, but later VBlanks keep trying.
            if (!sdl3::RumbleGamepad(p.gamepad, low, high, any ? kRumbleCall_ms : 0) && !p.rumble_failed) {
                p.rumble_failed = 1;
                std::fprintf(stderr, "tolvane runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                             sdl3::GetError());
            }
        }
        if (trace) std::printf("tolvane rumble: slot=%d small=%u large=%u\n", slot + 1, unsigned(small_motor),
                               unsigned(large_motor));
    } else if (trace) {
        std::printf("tolvane rumble: slot=%d small=%u large=%u host=none\n", slot + 1, unsigned(small_motor),
                    unsigned(large_motor));
    }
    p.rumble_small = small_motor;
    p.rumble_large = large_motor;
    p.rumble_sent = 1;
}

void update_controller_rumble() {
    // Advances before the slots are handled, so they all judge the age of mod requests against the
    // same count.
    ++g_rumble_vblank;
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        if (g_jogcon_ffb && sio_get_pad_analog(slot) == 2) {
            uint8_t command = 0, strength = 0;
            sio_get_pad_jogcon_motor(slot, &command, &strength);
            jogcon_ffb_slot_apply(slot, command, strength);
        }
        uint8_t small_motor = 0, large_motor = 0;
        sio_get_pad_rumble(slot, &small_motor, &large_motor);
        rumble_slot_apply(slot, small_motor, large_motor);
    }
}
