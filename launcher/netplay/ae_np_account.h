// The launcher's account slots (90 to 97) over the account client, and the
// pump's first step: the account kept on the lobby in use, its automatic
// session started, and a signed-in handle made the display name.
// Launcher thread only.
#pragma once

struct VelmorLauncherCNetplayCallbacks;

// Pump step 1 (before the lobby is pumped).
void ae_np_account_pump_step();
// The address slots of the static table (11, 12, 28).
void ae_np_fill_address_slots(VelmorLauncherCNetplayCallbacks* t);
// The run-time slots: the account (90 to 97) and the relay status (121).
void ae_np_fill_account_slots(VelmorLauncherCNetplayCallbacks* t);
// Slot 92: the account state; a change is logged as "netplay.account"
// lines on standard error.
int ae_np_account_state(void* user);
