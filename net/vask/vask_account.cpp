// Account sign-in (see vask_account.h). Nothing signs in yet: the session
// stays empty until the sign-in module is built here.
#include "net/vask/vask_account.h"

const char* vask_account_session() { return ""; }
