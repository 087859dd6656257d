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
// Rollback engine: when the guest returned to the scheduler with nothing to
// resume, may supply a pc to resume at (non-zero result and pc).
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
