/*
 * Kernel entry points in RAM: the A, B and C dispatchers, the exception
 * entry and ReturnFromException, the critical-section and thread-switch
 * system calls, setjmp/longjmp, the event-handler call of DeliverEvent and
 * GetConf.
 *
 * The dispatchers index their table with t1 and jump to the slot; they use
 * only t0 and t2 (registers a called function may destroy anyway), so the
 * slot sees the caller's a0..a3, stack and ra. A number past the table goes
 * to k_absent(table, number), which reports it once and returns 0.
 */
        .set    noreorder
        .set    noat

        .text

#define DISPATCH(name, table, count, letter)      \
        .globl  name;                             \
        .type   name, @function;                  \
name:                                             \
        sltiu   $t0, $t1, count;                  \
        beqz    $t0, 1f;                          \
        sll     $t0, $t1, 2;                      \
        lui     $t2, %hi(table);                  \
        addu    $t0, $t0, $t2;                    \
        lw      $t0, %lo(table)($t0);             \
        nop;                                      \
        jr      $t0;                              \
        nop;                                      \
1:      li      $a0, letter;                      \
        move    $a1, $t1;                         \
        la      $t0, k_absent;                    \
        jr      $t0;                              \
        nop;                                      \
        .size   name, . - name

DISPATCH(k_a0_dispatch, bios_a0_table, 0xC0, 0xA0)
DISPATCH(k_b0_dispatch, bios_b0_table, 0x60, 0xB0)
DISPATCH(k_c0_dispatch, bios_c0_table, 0x20, 0xC0)

/* Exception entry (the vector at 0x80000080 jumps here with k0 free):
   every register but k0 goes into the current TCB, then the C part runs on
   the exception stack. It never returns: it ends in the hook (by default
   ReturnFromException).

   Games patch this code at fixed offsets from the address C(06h) gives, so
   the layout holds them:
   +00h..37h  word for word what games write there to add the read of the
              cause register that some kernels lack: k0 = current TCB + 8
              (register n saved at 4n(k0)), r1..r3 and ra saved, v0 = cause.
   +70h..7Bh  the call of the early card interrupt handler, which games
              remove with three NOPs or redirect: the low halves of +70h and
              +74h give its address (the unused area at 0xDF30; a game's
              code written to its +28h never runs), and the three words do
              nothing here.
   +80h..8Fh  free for a game's call of its own (a lightgun handler), made
              with every register saved and on the exception stack. */
        .globl  k_exception_entry
        .type   k_exception_entry, @function
k_exception_entry:
        nop
        nop
        addiu   $k0, $zero, 0x100
        lw      $k0, 8($k0)
        nop
        lw      $k0, 0($k0)
        nop
        addi    $k0, $k0, 8
        sw      $1, 0x04($k0)
        sw      $2, 0x08($k0)
        sw      $3, 0x0C($k0)
        sw      $31, 0x7C($k0)
        mfc0    $2, $13
        nop
        j       k_exception_save
        nop
        .rept   12
        nop
        .endr
k_exception_slots:
        .word   0x3C008000              /* lui  zero, 0x8000 */
        .word   0x3400DF30              /* ori  zero, zero, 0xDF30 */
        nop
        nop
        nop
        nop
        nop
        nop
        la      $8, k_exception_main
        jalr    $8
        nop
k_exception_save:
        sw      $4, 0x10($k0)
        sw      $5, 0x14($k0)
        sw      $6, 0x18($k0)
        sw      $7, 0x1C($k0)
        sw      $8, 0x20($k0)
        sw      $9, 0x24($k0)
        sw      $10, 0x28($k0)
        sw      $11, 0x2C($k0)
        sw      $12, 0x30($k0)
        sw      $13, 0x34($k0)
        sw      $14, 0x38($k0)
        sw      $15, 0x3C($k0)
        sw      $16, 0x40($k0)
        sw      $17, 0x44($k0)
        sw      $18, 0x48($k0)
        sw      $19, 0x4C($k0)
        sw      $20, 0x50($k0)
        sw      $21, 0x54($k0)
        sw      $22, 0x58($k0)
        sw      $23, 0x5C($k0)
        sw      $24, 0x60($k0)
        sw      $25, 0x64($k0)
        sw      $27, 0x6C($k0)
        sw      $28, 0x70($k0)
        sw      $29, 0x74($k0)
        sw      $30, 0x78($k0)
        mfhi    $8
        sw      $8, 0x84($k0)
        mflo    $8
        sw      $8, 0x88($k0)
        mfc0    $8, $12
        nop
        sw      $8, 0x8C($k0)
        sw      $2, 0x90($k0)
        mfc0    $8, $14
        nop
        sw      $8, 0x80($k0)
        la      $sp, k_exception_stack_top
        j       k_exception_slots
        move    $fp, $sp
        .size   k_exception_entry, . - k_exception_entry

/* B(17h): back to the current thread with its saved registers. */
        .globl  ReturnFromException
        .type   ReturnFromException, @function
ReturnFromException:
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $8, 0x8C($k0)
        lw      $9, 0x90($k0)
        mthi    $8
        mtlo    $9
        lw      $8, 0x94($k0)
        nop
        mtc0    $8, $12
        lw      $1, 0x0C($k0)
        lw      $2, 0x10($k0)
        lw      $3, 0x14($k0)
        lw      $4, 0x18($k0)
        lw      $5, 0x1C($k0)
        lw      $6, 0x20($k0)
        lw      $7, 0x24($k0)
        lw      $8, 0x28($k0)
        lw      $9, 0x2C($k0)
        lw      $10, 0x30($k0)
        lw      $11, 0x34($k0)
        lw      $12, 0x38($k0)
        lw      $13, 0x3C($k0)
        lw      $14, 0x40($k0)
        lw      $15, 0x44($k0)
        lw      $16, 0x48($k0)
        lw      $17, 0x4C($k0)
        lw      $18, 0x50($k0)
        lw      $19, 0x54($k0)
        lw      $20, 0x58($k0)
        lw      $21, 0x5C($k0)
        lw      $22, 0x60($k0)
        lw      $23, 0x64($k0)
        lw      $24, 0x68($k0)
        lw      $25, 0x6C($k0)
        lw      $27, 0x74($k0)
        lw      $28, 0x78($k0)
        lw      $29, 0x7C($k0)
        lw      $30, 0x80($k0)
        lw      $31, 0x84($k0)
        lw      $k0, 0x88($k0)
        nop
        jr      $k0
        rfe
        .size   ReturnFromException, . - ReturnFromException

/* SYSCALL 1 and 2 with the number in a0. */
        .globl  EnterCriticalSection
        .type   EnterCriticalSection, @function
EnterCriticalSection:
        li      $a0, 1
        syscall 0
        jr      $ra
        nop
        .size   EnterCriticalSection, . - EnterCriticalSection

        .globl  ExitCriticalSection
        .type   ExitCriticalSection, @function
ExitCriticalSection:
        li      $a0, 2
        syscall 0
        jr      $ra
        nop
        .size   ExitCriticalSection, . - ExitCriticalSection

/* SYSCALL 3: switch to the TCB in a1; returns (in the old thread, once it
   runs again) with v0 = 1. */
        .globl  k_change_thread_syscall
        .type   k_change_thread_syscall, @function
k_change_thread_syscall:
        move    $a1, $a0
        li      $a0, 3
        syscall 0
        jr      $ra
        nop
        .size   k_change_thread_syscall, . - k_change_thread_syscall

/* setjmp(buf) / longjmp(buf, value): ra, sp, fp, s0..s7, gp. */
        .globl  setjmp
        .type   setjmp, @function
setjmp:
        sw      $31, 0x00($a0)
        sw      $29, 0x04($a0)
        sw      $30, 0x08($a0)
        sw      $16, 0x0C($a0)
        sw      $17, 0x10($a0)
        sw      $18, 0x14($a0)
        sw      $19, 0x18($a0)
        sw      $20, 0x1C($a0)
        sw      $21, 0x20($a0)
        sw      $22, 0x24($a0)
        sw      $23, 0x28($a0)
        sw      $28, 0x2C($a0)
        jr      $ra
        move    $v0, $zero
        .size   setjmp, . - setjmp

        .globl  longjmp
        .type   longjmp, @function
longjmp:
        lw      $31, 0x00($a0)
        lw      $29, 0x04($a0)
        lw      $30, 0x08($a0)
        lw      $16, 0x0C($a0)
        lw      $17, 0x10($a0)
        lw      $18, 0x14($a0)
        lw      $19, 0x18($a0)
        lw      $20, 0x1C($a0)
        lw      $21, 0x20($a0)
        lw      $22, 0x24($a0)
        lw      $23, 0x28($a0)
        lw      $28, 0x2C($a0)
        jr      $ra
        move    $v0, $a1
        .size   longjmp, . - longjmp

/* Calls an event handler for DeliverEvent. k_deliver_event_ret is where
   the handler comes back to: a handler called from outside with that
   return address ends its call there. */
        .globl  k_call_event_handler
        .type   k_call_event_handler, @function
k_call_event_handler:
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        jalr    $a0
        nop
        .globl  k_deliver_event_ret
k_deliver_event_ret:
        lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
        .size   k_call_event_handler, . - k_call_event_handler

/* FlushCache (A(44h)): select tag-test mode in cache control, isolate the
   cache, clear every instruction cache tag, leave isolation, restore. Cache
   control is written only while the cache is not isolated: an isolated
   store never reaches it. Runs with interrupts off. */
        .globl  FlushCache
        .type   FlushCache, @function
FlushCache:
        mfc0    $t0, $12
        nop
        mtc0    $zero, $12
        nop
        li      $t2, 0xFFFE0130
        lw      $t4, 0($t2)
        li      $t3, 0x00000804         /* cache control: tag test, I-cache on */
        sw      $t3, 0($t2)
        lui     $t1, 0x0001             /* SR.IsC */
        mtc0    $t1, $12
        nop
        move    $t1, $zero
        li      $t3, 0x1000
1:      sw      $zero, 0($t1)
        addiu   $t1, $t1, 16
        bne     $t1, $t3, 1b
        nop
        mtc0    $zero, $12
        nop
        sw      $t4, 0($t2)
        mtc0    $t0, $12
        nop
        jr      $ra
        nop
        .size   FlushCache, . - FlushCache

/* A(9Dh) GetConf(num_evcb_dst, num_tcb_dst, stacktop_dst): any null
   destination is skipped. Its first two instructions are the LUI and LW
   of the configuration's third word, as on the console: games take the
   address of the configuration words (TCB count, EvCB count, stack top)
   from their immediates, less 8, and write new values there without
   SetConf. */
        .globl  GetConf
        .type   GetConf, @function
GetConf:
        lui     $t0, %hi(k_conf + 8)
        lw      $t1, %lo(k_conf + 8)($t0)
        addiu   $t0, $t0, %lo(k_conf + 8)
        lw      $t2, -8($t0)
        lw      $t3, -4($t0)
        beqz    $a0, 1f
        nop
        sw      $t3, 0($a0)
1:      beqz    $a1, 2f
        nop
        sw      $t2, 0($a1)
2:      beqz    $a2, 3f
        nop
        sw      $t1, 0($a2)
3:      jr      $ra
        nop
        .size   GetConf, . - GetConf

/* Table slots filled by the functions above. */
        .globl  bios_b0_17
        .set    bios_b0_17, ReturnFromException
        .globl  bios_c0_06
        .set    bios_c0_06, k_exception_entry
        .globl  bios_a0_13
        .set    bios_a0_13, setjmp
        .globl  bios_a0_14
        .set    bios_a0_14, longjmp
        .globl  bios_a0_44
        .set    bios_a0_44, FlushCache
        .globl  bios_a0_9d
        .set    bios_a0_9d, GetConf
