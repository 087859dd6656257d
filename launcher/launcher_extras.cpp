// The other consoles' extras (see launcher_extras.h). They come with the
// extras module; until then no password is read and no pak is inspected,
// which is what a host that offers neither (the PlayStation host) sees.
#include "launcher/launcher_extras.h"

void launcher_model_password_reload(LauncherModel*) {}

void lm_tpak_inspect(LauncherModel*, int) {}
