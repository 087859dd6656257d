// The local player's offers (see ae_np_offers.h).
#include "launcher/netplay/ae_np_offers.h"

AeNpMemcardOffer g_lnch_memcard_offer = {};
