// No menu provider can be attached yet.
#include "runtime/host/host_menu.h"

void host_pause_service() {}
