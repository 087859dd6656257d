// The peer session's state-transfer and probe channel: blocks of up to
// 8 MiB sent as acknowledged chunks, and probes that skip a block every
// receiver already holds.
//
// Not built yet: no transfer or probe is ever active, so the session is
// never busy, and STATE_BEGIN, STATE_CHUNK, STATE_ACK and the probe
// messages are dropped on receipt.
#include "net/vask/vask_session_int.h"

int vask_session_state_busy(const vask_session*) { return 0; }
int vask_session_state_probe_active(const vask_session*) { return 0; }
int vask_session_state_xfer_active(const vask_session*) { return 0; }
int vask_session_state_xfers_finished(const vask_session*) { return 1; }
void vask_session_state_drive_probe(vask_session*) {}
void vask_session_state_drive_sender(vask_session*) {}
void vask_session_state_on_message(vask_session*, const vask_proto_msg*) {}
void vask_session_state_fill_stats(const vask_session*, vask_session_stats*) {}
