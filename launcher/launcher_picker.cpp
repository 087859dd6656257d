// The native file pickers come with their own module; until then the
// self-test never runs.
#include "launcher/launcher_picker.h"

int launcher_file_picker_selftest() { return 0; }
