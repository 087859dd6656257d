// The launcher's netplay callback table (see lobby_callbacks.h). Without a
// lobby client every slot stays null; callers test each slot before use.
#include "net/lobby/lobby_callbacks.h"

VelmorLauncherCNetplayCallbacks g_lnch_netplay_callbacks = {};
