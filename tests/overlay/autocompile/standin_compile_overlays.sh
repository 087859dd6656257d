#!/bin/sh
# A stand-in for the toolchain's compile_overlays.py, run by the program
# tests through a stand-in interpreter (the system shell): it "compiles" by
# copying the stand-in shard STANDIN_SHARD with the manifest text
# STANDIN_MANIFEST into the folder STANDIN_SHARD_DIR, announces it and
# reports the result.
echo "stand-in compile of $# arguments"
mkdir -p "$STANDIN_SHARD_DIR" || exit 3
cp "$STANDIN_SHARD" "$STANDIN_SHARD_DIR/000A0000_00000000.so" || exit 3
chmod 700 "$STANDIN_SHARD_DIR/000A0000_00000000.so"
printf '%s' "$STANDIN_MANIFEST" > "$STANDIN_SHARD_DIR/000A0000_00000000.ranges"
echo "PSX_SHARD_PUBLISHED $STANDIN_SHARD_DIR/000A0000_00000000.so"
echo "PSX_SHARD_RESULT ok=1 failed=0 skipped=0"
