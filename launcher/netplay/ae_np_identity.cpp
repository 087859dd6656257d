// The player's netplay identity (see ae_np_identity.h).
#include "launcher/netplay/ae_np_identity.h"

void ae_np_save_identity(const char*, const char*) {}

void velmor_netplay_account_sync(const char*) {}
