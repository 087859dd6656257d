// The LAN lobby's message pump: on the host it announces the room, answers
// pings and browse requests and applies the guests' requests to the room in
// the state file; on a guest it repeats the join and applies the host's
// seat tables, chat, swap questions and start messages to its copy.
//
// Built so far: the interface; the pump does nothing yet. Launcher thread
// only.
#pragma once

// One pass of the host's or the guest's work; never blocks. Nothing for a
// process that neither hosts nor is a guest of a room on another machine.
void ae_np_lan_udp_pump();
