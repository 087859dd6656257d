/*
 * The kernel of the replacement BIOS, called as SDK libraries call it: an
 * interrupt handler queued with SysEnqIntRP runs on VBlank, root counter
 * and VBlank events are delivered (marked and called), critical sections
 * gate interrupts, two threads switch with ChangeTh, the heap reuses freed
 * memory, library functions answer through the A table, and a function
 * that is not provided reports itself once and returns 0. The kernel's
 * blocks (table of tables, EvCBs, TCBs, ExCB chains) are also read
 * directly, as programs do, and the event, thread, root counter and
 * system call answers are checked for unused handles and out-of-range
 * counters.
 *
 * The host test checks the printf lines ("FMT ..."), the puts and putchar
 * line ("PUTS ...") and the absent-function lines on the console.
 */
#include "guest/lib/bioscall.h"
#include "guest/lib/guest.h"
#include "guest/lib/testlib.h"

int bios_printf(const char *fmt, ...);
int bios_puts(const char *s);
int bios_std_out_puts(const char *s);
int bios_std_out_putchar(int c);
long bios_strtol(const char *s, char **end, int base);
void bios_qsort(void *base, uint32_t n, uint32_t w, int (*cmp)(const void *, const void *));
void *bios_bsearch(const void *key, const void *base, uint32_t n, uint32_t w, int (*cmp)(const void *, const void *));
int bios_setjmp(uint32_t *buf) __attribute__((returns_twice));
void bios_longjmp(uint32_t *buf, int v) __attribute__((noreturn));
void *bios_malloc(uint32_t n);
void bios_free(void *p);
void *bios_calloc(uint32_t n, uint32_t s);
void *bios_realloc(void *p, uint32_t n);
void bios_init_heap(void *base, uint32_t size);
void bios_get_conf(uint32_t *ev, uint32_t *tcb, uint32_t *stack);
int bios_init_timer(uint32_t t, uint32_t reload, uint32_t flags);
int bios_enable_timer_irq(uint32_t t);
int bios_disable_timer_irq(uint32_t t);
int bios_deliver_event(uint32_t cls, uint32_t spec);
int bios_undeliver_event(uint32_t cls, uint32_t spec);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t (*fn)(void));
int bios_close_event(uint32_t ev);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_disable_event(uint32_t ev);
uint32_t bios_open_th(uint32_t pc, uint32_t sp, uint32_t gp);
int bios_close_th(uint32_t h);
int bios_change_th(uint32_t h);
uint32_t bios_absent_b5a(uint32_t a);
uint32_t bios_absent_b80(uint32_t a);
uint32_t *bios_get_b0_table(void);
uint32_t *bios_get_c0_table(void);
void bios_flush_cache(void);
int regs_survive_interrupt(volatile uint32_t *counter);
void bios_sys_enq_int_rp(int prio, IntRP *e);
void bios_sys_deq_int_rp(int prio, IntRP *e);
void bios_return_from_exception(void) __attribute__((noreturn));
uint32_t *bios_reset_entry_int(void);
void bios_hook_entry_int(uint32_t *buf);
int bios_enter_critical(void);
void bios_exit_critical(void);
uint32_t bios_get_timer(uint32_t t);
int bios_restart_timer(uint32_t t);
int bios_wait_event(uint32_t ev);
uint32_t bios_free_evcb_slot(void);
uint32_t bios_free_tcb_slot(void);
uint32_t bios_change_clear_rcnt(uint32_t t, uint32_t flag);
uint32_t syscall_keeps_v0(uint32_t n);

/* The table of tables at 0x100: {base, size in bytes} of the ExCBs, the
   PCB, the TCBs and the EvCBs. */
#define TOT ((volatile uint32_t *)0x80000100u)

static volatile uint32_t s_vblank_seen, s_vblank_events;

static uint32_t vblank_func(void) {
  if (guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK) & 1u) s_vblank_seen++;
  return 0;
}
static uint32_t vblank_event_handler(void) {
  s_vblank_events++;
  return 0;
}

/* Busy-waits until *counter reaches want; 0 when it did not in time. */
static int wait_count(volatile uint32_t *counter, uint32_t want) {
  for (uint32_t i = 0; i < 4000000; i++)
    if (*counter >= want) return 1;
  return 0;
}

/* What games write into the exception handler C(06h) names, applied the
   way they apply it before anything else runs: the cause-register insert
   over its first 14 words, the early card handler's code at +28h of the
   address the words at +70h and +74h give, then that call removed (three
   NOPs at +70h), and a call of their own at +80h. The handler must go on
   saving and restoring every register with the patches in. */
static const uint32_t kCauseInsert[14] = {0,          0,          0x241A0100, 0x8F5A0008, 0,
                                          0x8F5A0000, 0,          0x235A0008, 0xAF410004, 0xAF420008,
                                          0xAF43000C, 0xAF5F007C, 0x40026800, 0};
static const uint32_t kEarlyCardCode[5] = {0x3C02A001, 0x2442DFAC, 0x00400008, 0, 0};
static volatile uint32_t s_game_calls;
static void game_call(void) { s_game_calls++; }

static void patch_exception_handler_as_games_do(void) {
  volatile uint32_t *h = (volatile uint32_t *)bios_get_c0_table()[6];
  uint32_t early = ((h[0x70 / 4] & 0xFFFFu) << 16) + (h[0x74 / 4] & 0xFFFFu);
  if (guest_check("early_card_handler_address_is_ram", (early & 0x1FFFFFFFu) + 0x3C <= 0x10000u))
    for (int i = 0; i < 5; i++) ((volatile uint32_t *)(early + 0x28))[i] = kEarlyCardCode[i];
  for (int i = 0; i < 14; i++) h[i] = kCauseInsert[i];
  for (int i = 0; i < 3; i++) h[0x70 / 4 + i] = 0;
  uint32_t fn = (uint32_t)game_call;
  h[0x80 / 4] = 0x3C020000u | ((fn + 0x8000u) >> 16); /* lui v0, hi */
  h[0x84 / 4] = 0x24420000u | (fn & 0xFFFFu);         /* addiu v0, v0, lo */
  h[0x88 / 4] = 0x0040F809u;                          /* jalr v0 */
  h[0x8C / 4] = 0;
  bios_flush_cache();
}

static void test_interrupt_chain_and_critical_sections(void) {
  static IntRP rp;
  rp.func1 = vblank_func;
  rp.func2 = 0;
  guest_check_eq("enter_critical_was_enabled", (uint32_t)bios_enter_critical(), 0);
  bios_sys_enq_int_rp(0, &rp);
  guest_write32(GUEST_I_MASK, guest_read32(GUEST_I_MASK) | 1u);
  /* Interrupts off: nothing runs however long the program waits. */
  for (volatile uint32_t i = 0; i < 300000; i++) {
  }
  guest_check_eq("critical_section_gates_vblank", s_vblank_seen, 0);
  bios_exit_critical();
  guest_check("sysenqintrp_handler_runs_on_vblank", wait_count(&s_vblank_seen, 3));
  guest_check_eq("registers_survive_patched_handler", (uint32_t)regs_survive_interrupt(&s_vblank_seen), 0);
  guest_check("game_call_in_handler_runs", s_game_calls > 0);
  guest_check_eq("enter_critical_after_exit", (uint32_t)bios_enter_critical(), 1);
  guest_check_eq("enter_critical_twice", (uint32_t)bios_enter_critical(), 0);
  uint32_t frozen = s_vblank_seen;
  for (volatile uint32_t i = 0; i < 300000; i++) {
  }
  guest_check_eq("critical_section_holds", s_vblank_seen, frozen);
  bios_sys_deq_int_rp(0, &rp);
  bios_exit_critical();
  for (volatile uint32_t i = 0; i < 300000; i++) {
  }
  guest_check_eq("sysdeqintrp_removes_handler", s_vblank_seen, frozen);
}

/* HookEntryInt: after a fully handled interrupt the kernel jumps to the
   hook (ra of the buffer, on its stack) with v0 = 1; the hook ends with
   ReturnFromException. The kernel keeps the buffer's address, so the
   buffer filled after the call counts. ResetEntryInt puts the kernel's own
   exit back. */
static volatile uint32_t s_hook_runs;
static uint32_t s_hook_stack[128];
static uint32_t s_hook_buf[12];
volatile uint32_t g_hook_v0;
void hook_entry_v0(void);
void hook_body(void) __attribute__((noreturn));
void hook_body(void) {
  s_hook_runs++;
  bios_return_from_exception();
}

/* Events a program delivers itself through B(07h): a callback event calls
   its handler (which returns into DeliverEvent), a marked one becomes
   delivered until TestEvent or UnDeliverEvent takes it back. */
static volatile uint32_t s_user_handler_calls;
static uint32_t user_handler(void) {
  s_user_handler_calls++;
  return 0;
}

static void test_deliver_event(void) {
  bios_enter_critical();
  uint32_t call = bios_open_event(0xF3000001u, 0x10, 0x1000, user_handler);
  uint32_t mark = bios_open_event(0xF3000001u, 0x20, 0x2000, 0);
  bios_enable_event(call);
  bios_enable_event(mark);
  bios_deliver_event(0xF3000001u, 0x10);
  bios_deliver_event(0xF3000001u, 0x10);
  guest_check_eq("deliver_event_calls_handler", s_user_handler_calls, 2);
  guest_check_eq("callback_event_never_delivered", (uint32_t)bios_test_event(call), 0);
  bios_deliver_event(0xF3000001u, 0x99);
  guest_check_eq("other_spec_not_delivered", (uint32_t)bios_test_event(mark), 0);
  bios_deliver_event(0xF3000001u, 0x20);
  bios_undeliver_event(0xF3000001u, 0x20);
  guest_check_eq("undeliver_event", (uint32_t)bios_test_event(mark), 0);
  bios_deliver_event(0xF3000001u, 0x20);
  guest_check_eq("mark_event_delivered", (uint32_t)bios_test_event(mark), 1);
  bios_disable_event(call);
  bios_deliver_event(0xF3000001u, 0x10);
  guest_check_eq("disabled_event_ignored", s_user_handler_calls, 2);
  bios_close_event(call);
  bios_close_event(mark);
  bios_exit_critical();
}

static void test_hook_entry_int(void) {
  bios_enter_critical();
  bios_hook_entry_int(s_hook_buf);
  for (int i = 0; i < 12; i++) s_hook_buf[i] = 0;
  s_hook_buf[0] = (uint32_t)hook_entry_v0;
  s_hook_buf[1] = (uint32_t)&s_hook_stack[120];
  guest_write32(GUEST_I_MASK, guest_read32(GUEST_I_MASK) | 1u);
  bios_exit_critical();
  guest_check("hook_entry_int_runs_after_interrupts", wait_count(&s_hook_runs, 3));
  guest_check_eq("hook_entered_with_v0_1", g_hook_v0, 1);
  bios_enter_critical();
  uint32_t *exit = bios_reset_entry_int();
  guest_check("reset_entry_int_default_exit", exit && exit != s_hook_buf && exit[0] != 0 &&
                                                  exit[0] != (uint32_t)hook_entry_v0);
  uint32_t frozen = s_hook_runs;
  bios_exit_critical();
  for (volatile uint32_t i = 0; i < 300000; i++) {
  }
  guest_check_eq("reset_entry_int_unhooks", s_hook_runs, frozen);
}

/* The kernel's blocks as programs read them directly (event handle F1000000h
   + n names EvCB n of 1Ch bytes at [120h]), and the answers the event
   functions give for every state, unused handles included: CloseEvent,
   EnableEvent and DisableEvent always return 1 and leave a free block
   free; WaitEvent returns 0 at once for a disabled event and 1 for a
   delivered one, which goes back to enabled. */
static void test_event_blocks(void) {
  guest_check_eq("tot_excb_bytes", TOT[1], 4 * 8);
  guest_check_eq("tot_pcb_bytes", TOT[3], 4);
  guest_check_eq("tot_tcb_bytes", TOT[5], 4 * 0xC0);
  guest_check_eq("tot_evcb_bytes", TOT[9], 16 * 0x1C);
  guest_check_eq("pcb_names_the_boot_tcb", *(volatile uint32_t *)TOT[2], TOT[4]);
  bios_enter_critical();
  uint32_t slot = bios_free_evcb_slot();
  uint32_t ev = bios_open_event(0xF3000002u, 0x40, 0x2000, user_handler);
  guest_check_eq("open_event_takes_the_free_slot", ev, 0xF1000000u | slot);
  volatile uint32_t *b = (volatile uint32_t *)(TOT[8] + (ev & 0xFFFF) * 0x1C);
  guest_check_eq("evcb_class", b[0], 0xF3000002u);
  guest_check_eq("evcb_opened_disabled", b[1], 0x1000);
  guest_check_eq("evcb_spec", b[2], 0x40);
  guest_check_eq("evcb_mode", b[3], 0x2000);
  guest_check_eq("evcb_func", b[4], (uint32_t)user_handler);
  guest_check_eq("wait_event_disabled_returns_0", (uint32_t)bios_wait_event(ev), 0);
  guest_check_eq("enable_event_returns_1", (uint32_t)bios_enable_event(ev), 1);
  guest_check_eq("evcb_enabled", b[1], 0x2000);
  bios_deliver_event(0xF3000002u, 0x40);
  guest_check_eq("evcb_delivered", b[1], 0x4000);
  guest_check_eq("wait_event_delivered_returns_1", (uint32_t)bios_wait_event(ev), 1);
  guest_check_eq("wait_event_rearms", b[1], 0x2000);
  guest_check_eq("disable_event_returns_1", (uint32_t)bios_disable_event(ev), 1);
  guest_check_eq("evcb_disabled", b[1], 0x1000);
  guest_check_eq("close_event_returns_1", (uint32_t)bios_close_event(ev), 1);
  guest_check_eq("evcb_free", b[1], 0);
  guest_check_eq("close_event_unused_returns_1", (uint32_t)bios_close_event(ev), 1);
  guest_check_eq("enable_event_unused_returns_1", (uint32_t)bios_enable_event(ev), 1);
  guest_check_eq("disable_event_unused_returns_1", (uint32_t)bios_disable_event(ev), 1);
  guest_check_eq("unused_evcb_stays_free", b[1], 0);
  guest_check_eq("test_event_unused_returns_0", (uint32_t)bios_test_event(ev), 0);
  guest_check_eq("wait_event_unused_returns_0", (uint32_t)bios_wait_event(ev), 0);
  bios_exit_critical();
}

/* SYSCALL with function 0 does nothing; 4 and up deliver the exception
   event F0000010h/4000h and come back. Neither touches v0. */
static void test_other_syscalls(void) {
  bios_enter_critical();
  uint32_t ev = bios_open_event(0xF0000010u, 0x4000, 0x2000, 0);
  bios_enable_event(ev);
  guest_check_eq("syscall_0_keeps_v0", syscall_keeps_v0(0), 0x5A5A);
  guest_check_eq("syscall_0_delivers_nothing", (uint32_t)bios_test_event(ev), 0);
  guest_check_eq("syscall_4_keeps_v0", syscall_keeps_v0(4), 0x5A5A);
  guest_check_eq("syscall_4_delivers_exception_event", (uint32_t)bios_test_event(ev), 1);
  guest_check_eq("syscall_large_keeps_v0", syscall_keeps_v0(0x12345678u), 0x5A5A);
  guest_check_eq("syscall_large_delivers_exception_event", (uint32_t)bios_test_event(ev), 1);
  bios_close_event(ev);
  bios_exit_critical();
}

/* The root counter functions take t = 0..2 for the timers; for t = 3
   (VBlank) only the interrupt enable bit exists: enable_timer_irq answers
   0 there, disable_timer_irq always 1, the others 0 and touch nothing.
   init_timer builds the mode from its flags (bit 4: sync enable, bit 0
   clear: clock source bit, bit 12: IRQ on target) with reset at target
   and repeated IRQ. ChangeClearRCnt answers the flag it replaces, 1 by
   default. */
static void test_root_counters(void) {
  bios_enter_critical();
  uint32_t mask = guest_read32(GUEST_I_MASK);
  guest_check_eq("init_timer_1", (uint32_t)bios_init_timer(1, 0x1234, 0x1010), 1);
  guest_check_eq("init_timer_mode", guest_read32(GUEST_TIMER_BASE + 0x14) & 0x3FF, 0x159);
  guest_check_eq("init_timer_target", guest_read32(GUEST_TIMER_BASE + 0x18) & 0xFFFF, 0x1234);
  guest_check_eq("restart_timer_1", (uint32_t)bios_restart_timer(1), 1);
  guest_write32(GUEST_TIMER_BASE + 0x14, 0);
  guest_check_eq("init_timer_vblank_refused", (uint32_t)bios_init_timer(3, 0x100, 0x1000), 0);
  guest_check_eq("get_timer_vblank_0", bios_get_timer(3), 0);
  guest_check_eq("restart_timer_vblank_0", (uint32_t)bios_restart_timer(3), 0);
  guest_write32(GUEST_I_MASK, 0);
  guest_check_eq("enable_timer_irq_vblank_returns_0", (uint32_t)bios_enable_timer_irq(3), 0);
  guest_check_eq("enable_timer_irq_vblank_bit", guest_read32(GUEST_I_MASK) & 0x7FF, 1);
  guest_check_eq("disable_timer_irq_vblank_returns_1", (uint32_t)bios_disable_timer_irq(3), 1);
  guest_check_eq("enable_timer_irq_timer1", (uint32_t)bios_enable_timer_irq(1), 1);
  guest_check_eq("enable_timer_irq_timer1_bit", guest_read32(GUEST_I_MASK) & 0x7FF, 0x20);
  guest_check_eq("disable_timer_irq_timer1", (uint32_t)bios_disable_timer_irq(1), 1);
  guest_check_eq("disable_timer_irq_clears", guest_read32(GUEST_I_MASK) & 0x7FF, 0);
  guest_write32(GUEST_I_MASK, mask);
  guest_check_eq("change_clear_rcnt_default_1", bios_change_clear_rcnt(1, 0), 1);
  guest_check_eq("change_clear_rcnt_returns_old", bios_change_clear_rcnt(1, 1), 0);
  bios_exit_critical();
}

/* SysEnqIntRP puts a new element at the head of its chain (the ExCB of
   its priority names it first); an element's second function runs only
   after its first returned non-zero. */
static volatile uint32_t s_first_hits, s_second_calls;
static uint32_t first_on_vblank(void) {
  if (!(guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK) & 1u)) return 0;
  s_first_hits++;
  return 1;
}
static uint32_t second_func(uint32_t v) {
  (void)v;
  s_second_calls++;
  return 0;
}
static uint32_t never_first(void) { return 0; }

static void test_priority_chains(void) {
  static IntRP a, b;
  a.func1 = first_on_vblank;
  a.func2 = second_func;
  b.func1 = never_first;
  b.func2 = second_func;
  bios_enter_critical();
  volatile uint32_t *excb = (volatile uint32_t *)TOT[0];
  uint32_t head = excb[0];
  bios_sys_enq_int_rp(0, &a);
  bios_sys_enq_int_rp(0, &b);
  guest_check_eq("enq_int_rp_puts_newest_first", excb[0], (uint32_t)&b);
  guest_check_eq("enq_int_rp_links_the_older", (uint32_t)b.next, (uint32_t)&a);
  guest_check_eq("enq_int_rp_keeps_the_chain", (uint32_t)a.next, head);
  guest_write32(GUEST_I_MASK, guest_read32(GUEST_I_MASK) | 1u);
  bios_exit_critical();
  guest_check("first_function_runs", wait_count(&s_first_hits, 3));
  bios_enter_critical();
  guest_check_eq("second_function_after_nonzero_only", s_second_calls, s_first_hits);
  bios_sys_deq_int_rp(0, &b);
  bios_sys_deq_int_rp(0, &a);
  guest_check_eq("deq_int_rp_restores_the_chain", excb[0], head);
  bios_exit_critical();
}

static void test_events(void) {
  bios_enter_critical();
  uint32_t timer = bios_open_event(0xF2000002u, 2, 0x2000, 0);
  uint32_t vbl = bios_open_event(0xF2000003u, 2, 0x1000, vblank_event_handler);
  guest_check("open_event_handles", (timer >> 24) == 0xF1 && (vbl >> 24) == 0xF1 && timer != vbl);
  guest_check_eq("test_event_disabled", (uint32_t)bios_test_event(timer), 0);
  bios_enable_event(timer);
  bios_enable_event(vbl);
  /* Timer 2 on the system clock, interrupt at target 0x2000, repeating. */
  guest_check_eq("init_timer", (uint32_t)bios_init_timer(2, 0x2000, 0x1000), 1);
  guest_check_eq("enable_timer_irq", (uint32_t)bios_enable_timer_irq(2), 1);
  bios_exit_critical();
  int got = 0;
  for (uint32_t i = 0; i < 2000000 && !got; i++) got = bios_test_event(timer);
  guest_check("root_counter_event_delivered", got);
  guest_check_eq("test_event_consumes_delivery", (uint32_t)bios_test_event(timer), 0);
  guest_check("vblank_event_handler_called", wait_count(&s_vblank_events, 2));
  bios_enter_critical();
  bios_disable_timer_irq(2);
  bios_disable_event(vbl);
  bios_close_event(timer);
  bios_close_event(vbl);
  guest_check_eq("event_slot_reused", bios_open_event(0xF3000000u, 1, 0x2000, 0), timer);
  bios_close_event(timer);
  bios_exit_critical();
}

static uint32_t s_main_thread = 0xFF000000u, s_thread;
static volatile uint32_t s_thread_steps;
static uint32_t s_thread_stack[256];

static void thread_body(void) {
  s_thread_steps = 1;
  bios_change_th(s_main_thread);
  s_thread_steps = 2;
  bios_change_th(s_main_thread);
  for (;;) bios_change_th(s_main_thread);
}

static void test_threads(void) {
  guest_check_eq("free_tcb_slot_after_the_boot_thread", bios_free_tcb_slot(), 1);
  uint32_t sp = (uint32_t)&s_thread_stack[248];
  s_thread = bios_open_th((uint32_t)thread_body, sp, 0x8001F00Du);
  guest_check_eq("open_th_handle", s_thread, 0xFF000001u);
  /* The TCB the handle names, as programs read it: status in use, 1000h
     at +4, pc at +88h, gp, sp and fp (the same value) in their slots. */
  volatile uint32_t *tcb = (volatile uint32_t *)(TOT[4] + (s_thread & 0xFFFF) * 0xC0);
  guest_check_eq("open_th_status_used", tcb[0], 0x4000);
  guest_check_eq("open_th_mode_word", tcb[1], 0x1000);
  guest_check_eq("open_th_pc", tcb[0x88 / 4], (uint32_t)thread_body);
  guest_check_eq("open_th_gp", tcb[2 + 28], 0x8001F00Du);
  guest_check_eq("open_th_sp", tcb[2 + 29], sp);
  guest_check_eq("open_th_fp", tcb[2 + 30], sp);
  guest_check_eq("change_th_to_the_running_thread", (uint32_t)bios_change_th(s_main_thread), 1);
  guest_check_eq("change_th_returns_1", (uint32_t)bios_change_th(s_thread), 1);
  guest_check_eq("thread_ran_to_first_switch", s_thread_steps, 1);
  bios_change_th(s_thread);
  guest_check_eq("thread_resumed_after_its_switch", s_thread_steps, 2);
  guest_check_eq("close_th", (uint32_t)bios_close_th(s_thread), 1);
  guest_check_eq("close_th_frees_the_tcb", tcb[0], 0x1000);
  guest_check_eq("close_th_again_returns_1", (uint32_t)bios_close_th(s_thread), 1);
  guest_check_eq("change_th_to_closed_thread", (uint32_t)bios_change_th(s_thread), 0);
}

static uint8_t s_heap[8192];

static void test_heap(void) {
  bios_init_heap(s_heap, sizeof s_heap);
  void *a = bios_malloc(100), *b = bios_malloc(200);
  guest_check("malloc_distinct", a && b && a != b);
  bios_free(a);
  void *c = bios_malloc(100);
  guest_check("malloc_reuses_freed_block", c == a);
  bios_free(b);
  bios_free(c);
  void *big = bios_malloc(6000);
  guest_check("free_merges_neighbours", big == a);
  guest_check("malloc_too_big_fails", bios_malloc(8192) == 0);
  bios_free(big);
  uint8_t *z = bios_calloc(16, 4);
  int zeroed = z != 0;
  for (int i = 0; z && i < 64; i++) zeroed &= z[i] == 0;
  guest_check("calloc_zeroes", zeroed);
  z[0] = 0x5A;
  uint8_t *r = bios_realloc(z, 500);
  guest_check("realloc_keeps_bytes", r && r[0] == 0x5A);
  bios_free(r);
}

static int cmp_u32(const void *a, const void *b) {
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return x < y ? -1 : x > y;
}

static uint32_t s_jmp[12];

static void test_library(void) {
  char *end;
  guest_check_eq("strtol_hex", (uint32_t)bios_strtol("  -0x1F!", &end, 0), (uint32_t)-31);
  guest_check_eq("strtol_end", (uint32_t)(*end), '!');
  guest_check_eq("strtol_octal", (uint32_t)bios_strtol("o17", 0, 0), 15);
  uint32_t v[7] = {9, 3, 7, 1, 8, 2, 5};
  bios_qsort(v, 7, 4, cmp_u32);
  int sorted = 1;
  for (int i = 1; i < 7; i++) sorted &= v[i - 1] <= v[i];
  guest_check("qsort_sorts", sorted);
  uint32_t key = 7;
  uint32_t *hit = bios_bsearch(&key, v, 7, 4, cmp_u32);
  guest_check("bsearch_finds", hit && *hit == 7);
  key = 4;
  guest_check("bsearch_misses", bios_bsearch(&key, v, 7, 4, cmp_u32) == 0);
  volatile int pass = 0;
  int r = bios_setjmp(s_jmp);
  if (r == 0) {
    pass = 1;
    bios_longjmp(s_jmp, 42);
  }
  guest_check("longjmp_returns_value", r == 42 && pass == 1);
  /* longjmp hands its value over as it is: 0 is not turned into 1, so
     setjmp comes back a second time with 0. */
  volatile int rounds = 0;
  int r0 = bios_setjmp(s_jmp);
  rounds++;
  if (rounds == 1) bios_longjmp(s_jmp, 0);
  guest_check("longjmp_passes_0_unchanged", r0 == 0 && rounds == 2);
  uint32_t ev = 0, tcb = 0, stack = 0;
  bios_get_conf(&ev, &tcb, &stack);
  guest_check("get_conf_defaults", ev == 16 && tcb == 4 && stack == 0x801FFF00u);
  guest_check("b0_table_in_kernel_ram", ((uint32_t)bios_get_b0_table() & 0x1FFFFFFFu) < 0xE000u);
}

static void test_printf(void) {
  bios_printf("FMT [%d|%i|%u|%5d|%-5d|%05d|%+d|% d]\n", -42, 7, 3000000000u, 42, 42, -42, 5, 5);
  bios_printf("FMT [%x|%X|%#x|%08X|%o|%#o|%p]\n", 0xBEEF, 0xBEEF, 255, 0x1234, 8, 8, 0xABC);
  bios_printf("FMT [%s|%5s|%-5s|%.2s|%c|%%|%hd|%*d|%s]\n", "abc", "ab", "ab", "xyz", 'Q', 0x1FFFF, 4, 9, 0);
  /* puts of a null pointer prints "<NULL>" and no line end, of an empty
     string nothing; a tab moves to the next multiple of 8 columns. */
  bios_puts("PUTS ");
  bios_puts(0);
  bios_std_out_puts("");
  bios_std_out_putchar('|');
  bios_std_out_putchar('\t');
  bios_std_out_puts("T\n");
}

static void test_absent(void) {
  guest_check_eq("absent_returns_0", bios_absent_b5a(5), 0);
  guest_check_eq("absent_again_returns_0", bios_absent_b5a(6), 0);
  guest_check_eq("past_table_returns_0", bios_absent_b80(7), 0);
}

/* The bus set-up the reset code leaves: the delay/size registers, the
   common delay and cache control as a console's BIOS leaves them. */
static void test_boot_registers(void) {
  static const uint32_t want[][2] = {
      {0x1F801008u, 0x0013243Fu}, {0x1F80100Cu, 0x00003022u}, {0x1F801010u, 0x0013243Fu},
      {0x1F801014u, 0x200931E1u}, {0x1F801018u, 0x00020843u}, {0x1F80101Cu, 0x00070777u},
      {0x1F801020u, 0x00031125u}, {0xFFFE0130u, 0x0001E988u},
  };
  for (uint32_t i = 0; i < sizeof want / sizeof want[0]; i++)
    guest_check_eq("boot_bus_register", guest_read32(want[i][0]), want[i][1]);
}

/* 32 cache lines of straight code: a run from a cold instruction cache
   refills every line, a second run hits. */
static void __attribute__((noinline, aligned(16))) cache_lines(void) {
  __asm__ volatile(".rept 128\n nop\n .endr");
}

static uint32_t timed_cache_lines(void) {
  guest_timer_set_mode(2, 0); /* system clock, counting from 0 */
  cache_lines();
  return guest_timer_value(2);
}

/* FlushCache invalidates the instruction cache: the code after it refills
   its lines again. */
static void test_flush_cache(void) {
  timed_cache_lines();
  uint32_t warm = timed_cache_lines();
  bios_flush_cache();
  uint32_t cold = timed_cache_lines();
  guest_check("flush_cache_refills_the_lines", cold >= warm + 32u);
  guest_check_eq("flush_cache_restores_cache_control", guest_read32(0xFFFE0130u), 0x0001E988u);
}

int main(void) {
  test_boot_registers();
  test_flush_cache();
  patch_exception_handler_as_games_do();
  test_library();
  test_heap();
  test_printf();
  test_absent();
  test_threads();
  test_interrupt_chain_and_critical_sections();
  test_events();
  test_deliver_event();
  test_hook_entry_int();
  test_event_blocks();
  test_other_syscalls();
  test_root_counters();
  test_priority_chains();
  return 0;
}
