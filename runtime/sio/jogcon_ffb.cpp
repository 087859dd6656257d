// Stick conversion with a radial deadzone, and the JogCon force-feedback
// backend over host haptics. See jogcon_ffb.h.
//
// The stick output is a circle, not a square: the deflection beyond the
// deadzone is rescaled along the stick's direction, so full diagonal travel
// gives about 37/219 on both axes, as a real analog pad does.
#include "runtime/sio/jogcon_ffb.h"

#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/player_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Set to 0 or 1 by psx_jogcon_ffb_set_player_enabled, which also stops running forces when it goes
// to 0. Writing it directly skips that step.
uint8_t g_jogcon_ffb = 0;
uint8_t g_jogcon_ffb_invert = 0;

// Length used when the effects are created; each play replaces it with the caller's duration.
static constexpr uint32_t kEffectLength_ms = 120;

// Maps a signed axis pair to two bytes with 128 as centre. For x 16384, y 0, deadzone 3277 and no
// anti-deadzone, t is 13107/29490, about 0.444, X is about 14563, and the byte is (14563 + 32768)
// >> 8 = 184. Either output pointer may be null.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    auto put = [&](int ox, int oy) {
        if (out_x) *out_x = uint8_t(ox);
        if (out_y) *out_y = uint8_t(oy);
    };
    x = int16_t(x);
    y = int16_t(y);
    // Keeps the divisor 32767 - d below from reaching zero.
    if (deadzone > 32766) return put(128, 128);
    double d = std::max(deadzone, 0);
    double m = std::sqrt(double(x) * x + double(y) * y);
    // Also catches a stick at exact rest with a zero deadzone, where m is 0 and the division by m
    // below would fail.
    if (d >= m) return put(128, 128);
    double a = std::clamp(anti_deadzone, 0, 32767);
    // t is the share of travel beyond the deadzone. Diagonals can exceed 32767 in length, so m is
    // capped here to keep t at 1.
    double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
    // The output length runs from the anti-deadzone just past the deadzone up to 32767. Dividing
    // by m makes s a factor for both axes, which preserves the direction.
    double s = (a + (32767.0 - a) * t) / m;
    long X = std::clamp(std::lround(x * s), -32768L, 32767L);
    long Y = std::clamp(std::lround(y * s), -32768L, 32767L);
    put(int((X + 32768) >> 8), int((Y + 32768) >> 8));
}

static sdl3::HapticEffect constant_effect(uint32_t length_ms, int16_t level) {
    sdl3::HapticEffect e;
    e.type = sdl3::kHapticConstant;
    e.dir[0] = 1;
    e.length_ms = length_ms;
    e.level = level;
    return e;
}

// Both sides get the same coefficient and full saturation, so the pull towards the centre is
// symmetric.
static sdl3::HapticEffect spring_effect(uint32_t length_ms, int16_t coeff) {
    sdl3::HapticEffect e;
    e.type = sdl3::kHapticSpring;
    e.length_ms = length_ms;
    e.right_sat = 0xFFFF;
    e.left_sat = 0xFFFF;
    e.right_coeff = coeff;
    e.left_coeff = coeff;
    return e;
}

// Every type other than constant yields a spring, so callers must pass one of these two.
static sdl3::HapticEffect effect_of(uint32_t type, uint32_t length_ms, int16_t level) {
    return type == sdl3::kHapticConstant ? constant_effect(length_ms, level) : spring_effect(length_ms, level);
}

// Starts the haptic subsystem on first use. Failure there looks to the caller like a joystick
// without haptics.
static sdl3::Haptic* host_open(sdl3::Joystick* joystick) {
    if (!sdl3::WasInit(sdl3::kInitHaptic) && !sdl3::InitSubSystem(sdl3::kInitHaptic)) return nullptr;
    return sdl3::OpenHapticFromJoystick(joystick);
}
static int host_create(sdl3::Haptic* d, uint32_t type, uint32_t length_ms, int16_t level) {
    return sdl3::CreateHapticEffect(d, effect_of(type, length_ms, level));
}
// Runs one iteration, so a force ends by itself after length_ms unless it is played again. A
// failed update is not run, which would repeat the old level.
static bool host_update_and_run(sdl3::Haptic* d, int id, uint32_t type, uint32_t length_ms, int16_t level) {
    return sdl3::UpdateHapticEffect(d, id, effect_of(type, length_ms, level)) && sdl3::RunHapticEffect(d, id, 1);
}

static const PsxHapticOps kHostHaptics = {host_open,          sdl3::CloseHaptic,     sdl3::HapticSupports,
                                          host_create,        host_update_and_run,   sdl3::StopHapticEffect,
                                          sdl3::StopHapticEffects};
static const PsxHapticOps* s_ops = &kHostHaptics;

// Keeps the pointer, not a copy, so the table must outlive its use. Switch only while no device is
// open, because a handle has to be closed by the table that opened it.
void psx_jogcon_set_haptic_ops(const PsxHapticOps* ops) { s_ops = ops ? ops : &kHostHaptics; }

// Returns 1 when at least one of the two effects exists. The record is overwritten first, so a
// device it already holds must be closed before this call.
int psx_jogcon_haptic_open(PsxJogconHaptic* haptic, sdl3::Joystick* joystick) {
    if (!haptic) return 0;
    *haptic = PsxJogconHaptic{};
    if (!joystick) return 0;
    sdl3::Haptic* dev = s_ops->open(joystick);
    if (!dev) return 0;
    int constant = -1, spring = -1;
    // Created at level 0; ffb_play sets the real level later. An id that stays negative marks an
    // effect the device lacks.
    if (s_ops->supports(dev, sdl3::kHapticConstant)) constant = s_ops->create(dev, sdl3::kHapticConstant, kEffectLength_ms, 0);
    if (s_ops->supports(dev, sdl3::kHapticSpring)) spring = s_ops->create(dev, sdl3::kHapticSpring, kEffectLength_ms, 0);
    // Without any effect the device is useless here, so it is released and the record stays empty.
    if (constant < 0 && spring < 0) {
        s_ops->close(dev);
        return 0;
    }
    haptic->device = dev;
    haptic->constant_id = constant;
    haptic->spring_id = spring;
    return 1;
}

// Stops the effects before closing. The reset makes a second call harmless.
void psx_jogcon_haptic_close(PsxJogconHaptic* haptic) {
    if (!haptic || !haptic->device) return;
    s_ops->stop_all(haptic->device);
    s_ops->close(haptic->device);
    *haptic = PsxJogconHaptic{};
}

// The two effects are independent: one may be renewed while the other is stopped, and a missing
// one is skipped. Zero stops an effect instead of playing it at zero strength.
void ffb_play(void* context, const PsxJogconFfb* command, uint32_t duration_ms) {
    auto* h = static_cast<PsxJogconHaptic*>(context);
    if (!h || !h->device || !command) return;
    if (h->constant_id >= 0) {
        if (command->constant_level != 0)
            s_ops->update_and_run(h->device, h->constant_id, sdl3::kHapticConstant, duration_ms, command->constant_level);
        else
            s_ops->stop(h->device, h->constant_id);
    }
    if (h->spring_id >= 0) {
        if (command->spring_coeff != 0)
            s_ops->update_and_run(h->device, h->spring_id, sdl3::kHapticSpring, duration_ms, command->spring_coeff);
        else
            s_ops->stop(h->device, h->spring_id);
    }
}

// Silences the device but keeps it open, so ffb_play can start again without reopening.
void ffb_stop(void* context) {
    auto* h = static_cast<PsxJogconHaptic*>(context);
    if (h && h->device) s_ops->stop_all(h->device);
}

// The backend borrows haptic, which must stay valid as long as the callbacks may be called.
PsxJogconHapticBackend* psx_jogcon_haptic_backend(PsxJogconHapticBackend* out, PsxJogconHaptic* haptic) {
    if (!out) return out;
    out->context = haptic;
    out->play = ffb_play;
    out->stop = ffb_stop;
    return out;
}

void psx_jogcon_ffb_set_player_enabled(int enabled) {
    uint8_t v = enabled ? 1 : 0;
    uint8_t old = g_jogcon_ffb;
    g_jogcon_ffb = v;
    // Forces are stopped only when going from on to off. The remembered levels are cleared for all
    // players, so none carries a level over into the next time it is enabled.
    if (old && !v) {
        for (PlayerInput& p : g_players) {
            if (p.force_active) {
                PsxJogconHapticBackend b;
                psx_jogcon_haptic_backend(&b, &p.jogcon_haptic);
                b.stop(b.context);
            }
            p.force_active = 0;
            p.last_constant_level = 0;
            p.last_spring_level = 0;
        }
    }
    if (old != v) std::fprintf(stderr, "tolvane: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", v ? "on" : "off");
}

int psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb; }
