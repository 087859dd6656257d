// The peer session's rollback control channel: the rollback engine's six
// episode-control messages, epoch-tagged, in bounded queues per type.
//
// Not built yet: the messages are dropped on receipt and the queues are
// always empty.
#include "net/vask/vask_session_int.h"

void vask_session_rb_on_message(vask_session*, const vask_proto_msg*) {}
void vask_session_rb_clear_queues(vask_session*) {}
