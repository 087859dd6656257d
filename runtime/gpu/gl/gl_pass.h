// Render-pass transactions of the OpenGL renderer: a span of guest code
// re-run to draw an extra view, with what it writes outside its rectangle
// journaled and put back. Transactions are not part of this build: no pass is
// ever active and the surface snapshot of a journal entry cannot be taken.
#pragma once

// Saves the internal-resolution surface's pixels of a VRAM rectangle for the
// pass's journal entry. 1 on success, 0 when the snapshot cannot be made
// (the write is then refused).
int pass_journal_snapshot(int entry, int x, int y, int w, int h);
