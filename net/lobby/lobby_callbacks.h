// The launcher's netplay callback table, served by the lobby client. The
// in-game menu host asks it whether a lobby match launch is pending and
// lets it pump the lobby connection, and hands it to a menu provider in the
// game information.
#pragma once
#include "launcher/velmor_launcher_c.h"

// Slot 0 is the user pointer passed to every function. The lobby client is
// not part of this build: every slot is null, so nothing is ever pending.
extern VelmorLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
