// Controller sources, pad transforms and the per-slot pad resolver. See
// pad_external_input.h.
//
// Every record a mod hands back is checked field by field; an invalid one is
// replaced by a neutral pad and reported on the first and every 600th
// occurrence, so a broken mod cannot press random buttons or flood the log.
// Removing a source or a transform queues one neutral "release" frame, so a
// button the mod held is let go in the game.
#include "runtime/sio/pad_external_input.h"

#include "runtime/sio/sio.h"

#include <cstdio>
#include <cstring>

namespace {

// Bounds each per-slot array below. Every setter and sampler tests its slot against this before
// indexing.
constexpr int kSlots = 4;

PSXModControllerSourceFn s_source[kSlots];
uint8_t s_connected[kSlots];
// Set when a live source is removed, and consumed by the next uncached sample, which delivers one
// neutral frame with the released flag raised.
uint8_t s_release[kSlots];
PSXModControllerState s_cache[kSlots];
uint8_t s_cache_valid[kSlots];
// Cached with the state because s_release is cleared by the first sample. Without it, a second
// sample in the same frame would get the neutral pad but miss that it was a release.
uint8_t s_cache_released[kSlots];
uint32_t s_bad_count[kSlots];

PSXModPadTransform s_xf[kSlots];
// Says whether s_xf holds a usable registration. At most one of this and s_xf_release is set for a
// slot, so a run either calls the callback or delivers the pending release.
uint8_t s_xf_active[kSlots];
uint8_t s_xf_release[kSlots];
uint32_t s_xf_bad_count[kSlots];

// Buttons are active low, so 0xFFFF means nothing is pressed, and 128 centres a stick axis.
PSXModControllerState neutral_state() { return PSXModControllerState{28, 0xFFFF, 128, 128, 128, 128, 1}; }

// Every frame handed out by the sampler passes through here, so repeated samples before the next
// begin_frame return the same state without calling the mod again.
void deliver(int slot, const PSXModControllerState& st, int released, PSXModControllerState* out, int* released_out) {
    s_cache[slot] = st;
    s_cache_released[slot] = uint8_t(released);
    s_cache_valid[slot] = 1;
    *out = st;
    *released_out = released;
}

// Keeps the type the caller passes in, so falling back to neutral does not by itself switch the
// controller type. The negcon values rest at 0, not at 128.
PSXModPadOutput neutral_output(uint32_t type) { return PSXModPadOutput{40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

}  // namespace

// Returns 1 on success and 0 for a slot out of range. Passing null removes the source; a release
// is queued only if there was one to remove.
int psx_mod_set_controller_source(uint32_t slot, PSXModControllerSourceFn callback) {
    if (slot >= kSlots) return 0;
    if (s_source[slot] && !callback) s_release[slot] = 1;
    // A new source cancels a pending release. Removing one source and installing another before
    // the next sample therefore goes straight to the new source's state.
    if (callback) s_release[slot] = 0;
    s_source[slot] = callback;
    s_connected[slot] = callback != nullptr;
    // Dropping the cached frame makes a change in mid-frame take effect at the next sample,
    // instead of replaying the old source's state.
    s_cache_valid[slot] = 0;
    s_bad_count[slot] = 0;
    return 1;
}

// Refused without a registered source or for values other than 0 and 1. The flag only changes what
// mod_controller_source_connected reports; sampling does not consult it.
int psx_mod_set_controller_source_connected(uint32_t slot, uint32_t connected) {
    if (slot >= kSlots || !s_source[slot] || connected > 1) return 0;
    s_connected[slot] = uint8_t(connected);
    return 1;
}

int mod_controller_source_present(int slot) { return slot >= 0 && slot < kSlots && s_source[slot]; }
int mod_controller_source_connected(int slot) { return mod_controller_source_present(slot) && s_connected[slot]; }

void mod_controller_source_begin_frame() { std::memset(s_cache_valid, 0, sizeof s_cache_valid); }

void mod_controller_source_reset() {
    for (int i = 0; i < kSlots; ++i) {
        // Only sets the flag, so a release already pending from an earlier removal survives the
        // reset.
        if (s_source[i]) s_release[i] = 1;
        s_source[i] = nullptr;
        s_connected[i] = 0;
        s_cache_valid[i] = 0;
        s_bad_count[i] = 0;
    }
}

// Returns 1 when state was filled and 0 when the slot has neither a source nor a pending release.
// A failing or invalid callback still yields 1 with a neutral pad, so the slot stays source
// driven.
int mod_controller_source_sample(int slot, PSXModControllerState* state, int* released) {
    int dummy = 0;
    if (!released) released = &dummy;
    *released = 0;
    if (!state || slot < 0 || slot >= kSlots) return 0;
    if (s_cache_valid[slot]) {
        *state = s_cache[slot];
        *released = s_cache_released[slot];
        return 1;
    }
    if (!s_source[slot] || s_release[slot]) {
        if (!s_release[slot]) return 0;
        s_release[slot] = 0;
        deliver(slot, neutral_state(), 1, state, released);
        return 1;
    }
    // Prefilled with valid neutral values, so a callback that sets only some fields still passes
    // the check below.
    PSXModControllerState st = neutral_state();
    int ok = s_source[slot](uint32_t(slot), &st);
    if (!ok) {
        deliver(slot, neutral_state(), 0, state, released);
        return 1;
    }
    bool valid = st.struct_size == 28 && st.buttons <= 0xFFFF && st.lx <= 255 && st.ly <= 255 && st.rx <= 255 &&
                 st.ry <= 255 && st.analog <= 1;
    if (!valid) {
        uint32_t before = s_bad_count[slot]++;
        // The count before the increment is tested, so occurrences 1, 601 and 1201 are printed.
        if (before % 600 == 0)
            std::fprintf(stderr,
                         "tolvane: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                         "far)\n",
                         unsigned(slot), st.struct_size, 28u, st.buttons, st.lx, st.ly, st.rx, st.ry, st.analog,
                         s_bad_count[slot]);
        deliver(slot, neutral_state(), 0, state, released);
        return 1;
    }
    if (!st.analog) st.lx = st.ly = st.rx = st.ry = 128;
    deliver(slot, st, 0, state, released);
    return 1;
}

// Null unregisters. A rejected registration returns 0 and leaves the previous transform in place.
int psx_mod_set_pad_transform(uint32_t slot, const PSXModPadTransform* reg) {
    if (slot >= kSlots) return 0;
    if (!reg) {
        if (s_xf_active[slot]) s_xf_release[slot] = 1;
        s_xf_active[slot] = 0;
        s_xf[slot] = PSXModPadTransform{};
        return 1;
    }
    // allowed_types is a bit mask over types 0 to 3, and the initial type must be in it. With mask
    // 5 (types 0 and 2), initial type 2 gives 5 >> 2 = 1 and passes, while type 1 gives 5 >> 1 =
    // 2, whose low bit is 0, and is rejected.
    bool ok = reg->struct_size == 24 && reg->callback && reg->allowed_types >= 1 && reg->allowed_types <= 15 &&
              reg->initial_type <= 3 && ((reg->allowed_types >> reg->initial_type) & 1);
    if (!ok) {
        std::fprintf(stderr,
                     "tolvane: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     unsigned(slot), reg->struct_size, 24u, reg->callback ? "set" : "NULL", reg->allowed_types,
                     reg->initial_type);
        return 0;
    }
    s_xf[slot] = *reg;
    s_xf_active[slot] = 1;
    s_xf_release[slot] = 0;
    s_xf_bad_count[slot] = 0;
    return 1;
}

int mod_pad_transform_initial_type(int slot) {
    if (slot < 0 || slot >= kSlots || !s_xf_active[slot]) return -1;
    return int(s_xf[slot].initial_type);
}

void mod_pad_transform_reset() {
    for (int i = 0; i < kSlots; ++i) {
        if (s_xf_active[i]) s_xf_release[i] = 1;
        s_xf_active[i] = 0;
        s_xf[i] = PSXModPadTransform{};
        s_xf_bad_count[i] = 0;
    }
}

// Returns 0 when there is nothing to apply, leaving out untouched. Otherwise out holds the
// transformed, unchanged or neutral frame.
int mod_pad_transform_run(int slot, const PSXModPadFrame* frame, const PSXModPadOutput* proposed, PSXModPadOutput* out) {
    if (slot < 0 || slot >= kSlots || !frame || !out) return 0;
    if (!s_xf_active[slot] && !s_xf_release[slot]) return 0;
    if (!s_xf_active[slot]) {
        s_xf_release[slot] = 0;
        *out = neutral_output(frame->type);
        return 1;
    }
    PSXModPadOutput work = proposed ? *proposed
                                    : PSXModPadOutput{40, frame->buttons, frame->type, frame->lx, frame->ly,
                                                      frame->rx, frame->ry, 0, 0, 0};
    PSXModPadOutput before = work;
    int r = s_xf[slot].callback(frame, &work, &s_xf[slot], &before);
    // Zero from the callback declines the frame: edits made to work are dropped and before is
    // delivered without the checks below.
    if (!r) {
        *out = before;
        return 1;
    }
    bool valid = work.struct_size == 40 && work.buttons <= 0xFFFF && work.type <= 3 &&
                 ((s_xf[slot].allowed_types >> work.type) & 1) && work.lx <= 255 && work.ly <= 255 &&
                 work.rx <= 255 && work.ry <= 255 && work.negcon_i <= 255 && work.negcon_ii <= 255 &&
                 work.negcon_l <= 255;
    if (!valid) {
        uint32_t n = s_xf_bad_count[slot]++;
        if (n % 600 == 0)
            std::fprintf(stderr,
                         "tolvane: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                         "buttons 0x%x); delivering neutral (%u so far)\n",
                         unsigned(slot), work.struct_size, work.type, work.buttons, s_xf_bad_count[slot]);
        *out = neutral_output(frame->type);
        return 1;
    }
    *out = work;
    return 1;
}

// Fills pad for one slot from the mod source or local input, then applies the transform and, for
// slot 0, the mouse. Returns 0 when no input was obtained.
int pad_ext_resolve(const PadExternalInputOps* ops, int slot, PsxNetPad* pad) {
    if (!ops || !pad) return 0;
    int guard = ops->guard_active ? ops->guard_active(ops->user) : 0;
    bool source_driven = false;
    PSXModControllerState st{};
    int released = 0;
    if (ops->source_sample && ops->source_sample(ops->user, slot, &st, &released) == 1) {
        // A release frame returns here, before the transform and mouse steps, so neither can put
        // input back into it.
        if (released) {
            if (ops->source_release) ops->source_release(ops->user, slot, pad);
            if (slot == 0 && ops->mouse_reset) ops->mouse_reset(ops->user);
            return 1;
        }
        PsxNetPad local;
        bool have_local = ops->capture_local && ops->capture_local(ops->user, slot, &local, guard);
        // Local presses still count while a source drives the slot.
        uint32_t buttons = have_local ? (st.buttons & local.buttons) : st.buttons;
        PSXModControllerState merged = st;
        merged.buttons = buttons;
        if (ops->source_resolve) ops->source_resolve(ops->user, slot, &merged, guard, pad);
        source_driven = true;
    } else {
        int got = ops->capture_local ? ops->capture_local(ops->user, slot, pad, guard) : 0;
        if (!got) {
            if (slot == 0 && ops->mouse_reset) ops->mouse_reset(ops->user);
            return 0;
        }
    }

    if (ops->pad_transform) {
        PSXModPadFrame frame{44, uint32_t(slot), pad->buttons, pad->lx, pad->ly, pad->rx, pad->ry, pad->type, 0, 0, 0};
        PSXModPadOutput proposed{40, pad->buttons, pad->type, pad->lx, pad->ly, pad->rx, pad->ry, 0, 0, 0};
        // Only the frame takes the host's values; proposed keeps the digital pad's, so a transform
        // that declines leaves the pad as captured.
        if (pad->type == 0 && !guard && !source_driven && ops->host_pad) {
            // A transform sees the host's analog sticks even for a digital pad.
            uint16_t b = 0xFFFF;
            uint8_t sticks[4] = {128, 128, 128, 128};
            if (ops->host_pad(ops->user, slot, &b, sticks)) {
                frame.buttons = b;
                frame.lx = sticks[0];
                frame.ly = sticks[1];
                frame.rx = sticks[2];
                frame.ry = sticks[3];
            }
        }
        if (ops->host_extras) ops->host_extras(ops->user, slot, &frame.flags, &frame.left_trigger, &frame.right_trigger);
        // Set after host_extras, which receives a pointer to flags and could otherwise overwrite
        // the bit.
        if (source_driven) frame.flags |= 8u;
        PSXModPadOutput out{};
        // Under the guard the transform still runs, but only its type is taken; its buttons and
        // sticks are discarded.
        if (guard) {
            frame.left_trigger = frame.right_trigger = 0;
            if (ops->pad_transform(ops->user, slot, &frame, &proposed, &out)) {
                pad->buttons = 0xFFFF;
                pad->type = uint8_t(out.type);
                pad->lx = pad->ly = pad->rx = pad->ry = 128;
            }
        } else if (ops->pad_transform(ops->user, slot, &frame, &proposed, &out)) {
            pad->buttons = uint16_t(out.buttons);
            pad->type = uint8_t(out.type);
            // For type 3 the ly, rx and ry bytes carry the negcon values instead of stick axes.
            if (out.type == 3) {
                pad->lx = uint8_t(out.lx);
                pad->ly = uint8_t(out.negcon_l);
                pad->rx = uint8_t(out.negcon_i);
                pad->ry = uint8_t(out.negcon_ii);
            } else if (out.type == 0) {
                pad->lx = pad->ly = pad->rx = pad->ry = 128;
            } else {
                pad->lx = uint8_t(out.lx);
                pad->ly = uint8_t(out.ly);
                pad->rx = uint8_t(out.rx);
                pad->ry = uint8_t(out.ry);
            }
        }
    }

    if (slot != 0) return 1;
    // Mouse motion is folded into rx and ry, which for type 3 hold negcon values, so that type
    // resets the mouse instead, as does the guard.
    if (!guard && pad->type != 3) {
        if (ops->mouse_fold) ops->mouse_fold(ops->user, pad->valid, pad->type, pad->buttons, &pad->rx, &pad->ry);
    } else if (ops->mouse_reset) {
        ops->mouse_reset(ops->user);
    }
    return 1;
}

// Returns 1 only if caller_tag and the ten 32-bit words after it are all zero; null gives 0.
int pad_ext_live(const PadExtLiveState* s) {
    if (!s) return 0;
    const uint32_t* w = &s->caller_tag;
    for (int i = 0; i < 11; ++i)
        if (w[i]) return 0;
    return 1;
}
