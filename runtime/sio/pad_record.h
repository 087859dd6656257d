// The rules of a netplay pad record (PsxNetPad, runtime/sio/player_input.h:
// buttons, four axes, type and the present byte): the canonical form a
// sampled pad is sent in, so that every peer applies bit-identical input,
// and the one way a record reaches a controller port of the serial-port
// model, for local play and netplay seats alike. Main thread only.
#pragma once

struct PsxNetPad;

// Canonicalises a record in place: present 1, a type above 3 becomes 0
// (digital), a digital pad gets centred axes, analog and JogCon axes inside
// the dead zone 105..151 snap to 0x80, and a negCon snaps only its twist
// (axis 0), keeping its analog channels. Buttons are never changed. Null is
// ignored.
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Writes one record into controller port 0..3; other ports do nothing. A
// negCon shows its twist on the first stick byte (the others centred) and
// its channels on the negCon bytes; every other type shows its four axes as
// sticks and zero negCon bytes.
void psx_pad_apply_to_sio(int port, const PsxNetPad& pad);
