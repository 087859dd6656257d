// The native file pickers' self-test (VELMOR_UI_PICKER_SELFTEST): 1 when it
// ran in place of the launcher window.
#pragma once

int launcher_file_picker_selftest();
// True when VELMOR_UI_PICKER_SELFTEST asks for it: set, and neither empty, "0"
// nor "false".
bool launcher_file_picker_selftest_wanted();
