// The program's build identity: 64 lower-case hexadecimal digits fixed at
// build time, the SHA-256 over the program's sources (each file's path
// relative to the repository and the SHA-256 of its bytes, in path order).
// Two programs built from the same sources carry the same identity
// wherever they were built; any change to a source gives another one.
//
// Start-up prints it; the netplay match start hashes it into the execution
// identity every peer must agree on, so that only the same program plays
// together. Any thread.
#pragma once

const char* psx_build_identity();
