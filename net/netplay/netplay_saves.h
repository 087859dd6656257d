// The memory-card and save-state sandboxes of a match, inside the netplay
// controller (the public calls are in netplay_match.h).
//
// A guest plays on the host's saves: its save states and cards move into
// the sandbox folder "<root>/netplay" ("saves/netplay" without a root) so
// that the match never writes the guest's own files. A host that plays
// with the guest's card rebinds its card 2 to "<root>/netplay/
// guest_card2.mcd" for the match. Both are left only by shutdown, which
// puts every remembered path back and reloads the cards from them.
//
// Emulation thread only.
#pragma once

// Enters the guest sandbox (nothing when it is in force).
void np_enter_guest_sandbox();
// Enters the host card sandbox (nothing when it is in force).
void np_enter_host_card_sandbox();
// Leaves whichever sandbox is in force.
void np_leave_sandboxes();
