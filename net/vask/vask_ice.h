// ICE records the rest of netplay passes around: the signalling message two
// agents exchange through the lobby, the agent itself, and the seat record
// by which the host-side hub hands a connected agent to a match.
//
// This build has no ICE library: no agent is ever created, so the agent
// stays an opaque type that only the lobby's hand-over functions (which
// answer that nothing is pending) and the match start's stash ever name.
// The records are fixed here so that the lobby, the session and the match
// start already agree on them.
#pragma once
#include <cstdint>

constexpr int kVaskIceSignalTextBytes = 2048;  // with the terminating zero

// One signalling message. type: 1 local description, 2 remote
// description, 3 local candidate, 4 remote candidate, 5 end of
// candidates, 6 permission to gather. The receiving side turns an emitted
// 1 into a pushed 2 and an emitted 3 into a pushed 4.
struct vask_ice_signal {
  int type;
  uint8_t flag;  // type 6: gathering allowed; hub signals: the generation; else the sender's byte
  uint8_t slot;  // 255 when not set
  char text[kVaskIceSignalTextBytes];
};

struct vask_ice_agent;

// One seat of the host-side hub at launch: the guest's lobby seat and the
// agent connected to it (owned by whoever holds the record).
struct vask_host_ice_seat {
  int seat;
  vask_ice_agent* agent;
  char peer_id[64];
};
