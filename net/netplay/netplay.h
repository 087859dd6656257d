// Netplay services the machine core calls (stub bodies in netplay.cpp until
// netplay lands).
#pragma once
#include <cstdint>

struct CPUState;

// Non-zero while a netplay match is running.
int psx_netplay_active();
// Services the session once (datagrams in and out).
void psx_netplay_pump();
// Rollback poll hook; may load a snapshot and resume.
void psx_netplay_poll_snap(CPUState* ctx, uint32_t resume_pc);
// Non-zero while the rollback engine re-runs frames after loading a snapshot.
int psx_netplay_is_resimulating();
