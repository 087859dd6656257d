// The memory-card slots (see launcher_memcards.h). Paths and inspection come
// with the memory-card module; until then a slot keeps its path from the
// settings and shows no inspection result.
#include "launcher/launcher_memcards.h"

void launcher_model_set_memcard_path(LauncherModel*, int, const char*) {}
