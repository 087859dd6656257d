// Lobby latency measurement, host endpoint advertisement and LAN beacons:
// the automatch probe's answer at the start of each lobby pump step, the
// stages at its end, and the closing of every probe and beacon the client
// owns when it connects or disconnects.
//
// Not built yet: no probe or beacon is ever opened, so the stages have
// nothing to read and the close nothing to release. Called on the thread
// that pumps the lobby.
#pragma once

// Pump stage 1: read the automatch probe's answer.
void lobby_latency_automatch_answer();
// Last pump stages: host advertisement, LAN beacon, waiting-room probe, ICE
// probe, room-list measurement.
void lobby_latency_pump_tail();
// Closes the list, waiting-room and ICE probes, the LAN beacon publisher and
// listener, clears their tables and the advertisement state.
void lobby_latency_close_all();
