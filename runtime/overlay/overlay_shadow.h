// Shadow comparison of native overlay shards against the interpreter.
#pragma once

// Non-zero while a native overlay shard is being re-run for comparison with
// the interpreter.
int psx_overlay_shadow_diff_active();
