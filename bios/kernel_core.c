/*
 * The kernel proper (runs from RAM): control blocks and kernel memory,
 * events, threads, the interrupt priority chains with the default timer,
 * VBlank and interrupt handlers, the exception dispatch, the root counter
 * functions and SetConf/GetConf.
 *
 * Kept from the console's kernel: DeliverEvent scans every EvCB; callback
 * events never become "delivered"; WaitEvent on a callback event waits for
 * ever; the default interrupt handler delivers its events without
 * acknowledging unless SetIrqAutoAck asked for it.
 * Not kept: SysDeqIntRP removes the element wherever it is in its chain;
 * with their clear flag set (ChangeClearRCnt, on by default) the timer and
 * VBlank handlers acknowledge their interrupt but let the rest of the
 * chains and the hook run instead of returning from the exception at once;
 * OpenTh gives the new thread a usable status register (interrupts and the
 * geometry coprocessor enabled) instead of a stale one; ChangeTh to a handle
 * that is not open returns 0 instead of crashing; handles past the end of
 * their table are ignored; an unresolved exception ends in the runtime's
 * fatal trap (with its report) instead of a silent hang.
 */
#include "bios/kernel.h"
#include "bios/kernel_heap.h"

#define KMEM_BASE 0x8000E000u
#define KMEM_END 0x80010000u
#define K_EXC_STACK_BYTES 0x1000

extern void k_exception_entry(void);
extern void k_a0_dispatch(void);
extern void k_b0_dispatch(void);
extern void k_c0_dispatch(void);
extern void k_call_event_handler(uint32_t (*fn)(void));
extern int k_change_thread_syscall(KTcb *tcb);
extern int setjmp(void *buf);
extern void longjmp(void *buf, int value) __attribute__((noreturn));

uint8_t k_exception_stack[K_EXC_STACK_BYTES] __attribute__((aligned(8)));
#define k_exception_stack_top_addr ((uint32_t)k_exception_stack + K_EXC_STACK_BYTES)
/* The exception entry loads this symbol as the stack top. */
__asm__(".globl k_exception_stack_top\n.set k_exception_stack_top, k_exception_stack + 0x1000");

/* The configuration GetConf reports: TCB count, EvCB count, stack top, in
   this order (kernel_asm.S reads it; games write it directly, see there). */
uint32_t k_conf[3] = {4, 16, 0x801FFF00u};
/* The exit after a fully handled interrupt: the structure HookEntryInt
   named (the kernel keeps the pointer, so later changes to it count), or
   the default one ResetEntryInt fills. */
static uint32_t s_hook_default[12];
static uint32_t *s_hook = s_hook_default;
static uint32_t s_rcnt_clear[4] = {1, 1, 1, 1};
static uint32_t s_irq_autoack;

/* ---- kernel memory ---- */

static void kmem_reset(void) { k_heap_init(KMEM_BASE, KMEM_END); }

void *alloc_kernel_memory(uint32_t size) { return k_heap_alloc(KMEM_BASE, KMEM_END, size); }

void free_kernel_memory(void *ptr) { k_heap_free(KMEM_BASE, KMEM_END, ptr); }

/* ---- control blocks ---- */

static KTcb *tcbs(void) { return (KTcb *)K_TOT[K_TOT_TCB]; }
static uint32_t tcb_count(void) { return K_TOT[K_TOT_TCB + 1] / sizeof(KTcb); }
static KEvcb *evcbs(void) { return (KEvcb *)K_TOT[K_TOT_EVCB]; }
static uint32_t evcb_count(void) { return K_TOT[K_TOT_EVCB + 1] / sizeof(KEvcb); }
static KIntRP **chains(void) { return (KIntRP **)K_TOT[K_TOT_EXCB]; }

KTcb *k_current_tcb(void) { return *(KTcb **)K_TOT[K_TOT_PCB]; }

static void zero(void *p, uint32_t n) {
  uint32_t *w = p;
  for (uint32_t i = 0; i < n / 4; i++) w[i] = 0;
}

static KIntRP s_vblank_rp, s_timer_rp[3], s_defint_rp;
static uint32_t vblank_irq(void);
static uint32_t timer0_irq(void);
static uint32_t timer1_irq(void);
static uint32_t timer2_irq(void);
static uint32_t default_irq(void);

static void enqueue_timer_and_vblank_irqs(int prio);
static void init_def_int(int prio);

static void enqueue_defaults(void) {
  s_timer_rp[0] = (KIntRP){0, 0, timer0_irq, 0};
  s_timer_rp[1] = (KIntRP){0, 0, timer1_irq, 0};
  s_timer_rp[2] = (KIntRP){0, 0, timer2_irq, 0};
  s_vblank_rp = (KIntRP){0, 0, vblank_irq, 0};
  s_defint_rp = (KIntRP){0, 0, default_irq, 0};
  enqueue_timer_and_vblank_irqs(1);
  init_def_int(3);
}

/* Builds every control block from nothing: ExCB chains, PCB, TCBs (the
   first one current and in use), EvCBs; then the default handlers. */
static void build_blocks(uint32_t num_evcb, uint32_t num_tcb) {
  if (num_tcb < 1) num_tcb = 1;
  kmem_reset();
  void *excb = alloc_kernel_memory(4 * 8);
  void *pcb = alloc_kernel_memory(4);
  KTcb *t = alloc_kernel_memory(num_tcb * sizeof(KTcb));
  KEvcb *e = num_evcb ? alloc_kernel_memory(num_evcb * sizeof(KEvcb)) : 0;
  if (!excb || !pcb || !t || (num_evcb && !e)) {
    /* Too many blocks for kernel memory: fall back to the defaults. */
    num_evcb = 16;
    num_tcb = 4;
    kmem_reset();
    excb = alloc_kernel_memory(4 * 8);
    pcb = alloc_kernel_memory(4);
    t = alloc_kernel_memory(num_tcb * sizeof(KTcb));
    e = alloc_kernel_memory(num_evcb * sizeof(KEvcb));
  }
  zero(excb, 32);
  zero(t, num_tcb * sizeof(KTcb));
  if (e) zero(e, num_evcb * sizeof(KEvcb));
  for (uint32_t i = 0; i < num_tcb; i++) t[i].status = K_TCB_FREE;
  t[0].status = K_TCB_USED;
  t[0].sr = 0x40000404u;
  *(KTcb **)pcb = &t[0];
  K_TOT[K_TOT_EXCB] = (uint32_t)excb;
  K_TOT[K_TOT_EXCB + 1] = 32;
  K_TOT[K_TOT_PCB] = (uint32_t)pcb;
  K_TOT[K_TOT_PCB + 1] = 4;
  K_TOT[K_TOT_TCB] = (uint32_t)t;
  K_TOT[K_TOT_TCB + 1] = num_tcb * sizeof(KTcb);
  K_TOT[K_TOT_EVCB] = (uint32_t)e;
  K_TOT[K_TOT_EVCB + 1] = num_evcb * sizeof(KEvcb);
  k_conf[1] = num_evcb;
  k_conf[0] = num_tcb;
  enqueue_defaults();
}

void SetConf(uint32_t num_evcb, uint32_t num_tcb, uint32_t stacktop) {
  int was = EnterCriticalSection();
  build_blocks(num_evcb, num_tcb);
  k_conf[2] = stacktop;
  if (bios_dev_kernel_reset) bios_dev_kernel_reset();
  if (was) ExitCriticalSection();
}

static void write_jump(uint32_t at, uint32_t reg, uint32_t target) {
  volatile uint32_t *w = (volatile uint32_t *)at;
  uint32_t hi = (target + 0x8000u) >> 16, lo = target & 0xFFFFu;
  w[0] = 0x3C000000u | (reg << 16) | hi;                /* lui reg, hi */
  w[1] = 0x24000000u | (reg << 21) | (reg << 16) | lo;  /* addiu reg, reg, lo */
  w[2] = 0x00000008u | (reg << 21);                     /* jr reg */
  w[3] = 0;                                             /* nop */
}

/* A(45h): the A, B and C vectors. */
static void init_abc_vectors(void) {
  write_jump(0x800000A0u, 8, (uint32_t)k_a0_dispatch);
  write_jump(0x800000B0u, 8, (uint32_t)k_b0_dispatch);
  write_jump(0x800000C0u, 8, (uint32_t)k_c0_dispatch);
}

/* C(07h): the exception vector, and its copy at 0 that programs reading
   through null pointers find. */
static void install_exception_handlers(void) {
  write_jump(0x80000080u, 26, (uint32_t)k_exception_entry);
  for (uint32_t i = 0; i < 4; i++) ((volatile uint32_t *)0x80000000u)[i] = ((volatile uint32_t *)0x80000080u)[i];
}

/* C(00h) and C(0Ch): the default handlers into a chain of the caller's
   choice (the kernel itself uses priorities 1 and 3). */
static void enqueue_timer_and_vblank_irqs(int prio) {
  SysEnqIntRP(prio, &s_timer_rp[0]);
  SysEnqIntRP(prio, &s_timer_rp[1]);
  SysEnqIntRP(prio, &s_timer_rp[2]);
  SysEnqIntRP(prio, &s_vblank_rp);
}
static void init_def_int(int prio) { SysEnqIntRP(prio, &s_defint_rp); }

/* Everything the kernel needs before the first interrupt: the vectors, the
   fixed RAM words, the control blocks and the exception hook. */
void k_kernel_init(void) {
  install_exception_handlers();
  init_abc_vectors();
  *(volatile uint32_t *)0x80000060u = 2;
  *(volatile uint32_t *)0x80000064u = 0;
  *(volatile uint32_t *)0x80000068u = 0xFF;
  for (uint32_t i = 0; i < 0x58 / 4; i++) K_TOT[i] = 0;
  zero(K_CMDLINE, 0x80);
  K_I_MASK = 0;
  K_I_STAT = 0;
  build_blocks(16, 4);
  ResetEntryInt();
  FlushCache();
}

/* ---- events ---- */

static KEvcb *event_block(uint32_t event) {
  uint32_t i = event & 0xFFFF;
  if (i >= evcb_count()) return 0;
  return &evcbs()[i];
}

uint32_t OpenEvent(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t (*handler)(void)) {
  KEvcb *e = evcbs();
  for (uint32_t i = 0, n = evcb_count(); i < n; i++) {
    if (e[i].status != K_EV_FREE) continue;
    e[i].cls = cls;
    e[i].spec = spec;
    e[i].mode = mode;
    e[i].handler = handler;
    e[i].status = K_EV_DISABLED;
    return 0xF1000000u | i;
  }
  return 0xFFFFFFFFu;
}

int CloseEvent(uint32_t event) {
  KEvcb *e = event_block(event);
  if (e) e->status = K_EV_FREE;
  return 1;
}

int EnableEvent(uint32_t event) {
  KEvcb *e = event_block(event);
  if (e && e->status != K_EV_FREE) e->status = K_EV_ENABLED;
  return 1;
}

int DisableEvent(uint32_t event) {
  KEvcb *e = event_block(event);
  if (e && e->status != K_EV_FREE) e->status = K_EV_DISABLED;
  return 1;
}

int TestEvent(uint32_t event) {
  volatile KEvcb *e = event_block(event);
  if (e && e->status == K_EV_DELIVERED) {
    e->status = K_EV_ENABLED;
    return 1;
  }
  return 0;
}

int WaitEvent(uint32_t event) {
  volatile KEvcb *e = event_block(event);
  if (!e || e->status == K_EV_FREE || e->status == K_EV_DISABLED) return 0;
  while (e->status != K_EV_DELIVERED) {
  }
  e->status = K_EV_ENABLED;
  return 1;
}

int DeliverEvent(uint32_t cls, uint32_t spec) {
  KEvcb *e = evcbs();
  for (uint32_t i = 0, n = evcb_count(); i < n; i++) {
    if (e[i].status != K_EV_ENABLED || e[i].cls != cls || e[i].spec != spec) continue;
    if (e[i].mode == K_EV_MODE_MARK) e[i].status = K_EV_DELIVERED;
    else if (e[i].mode == K_EV_MODE_CALL && e[i].handler) k_call_event_handler(e[i].handler);
  }
  return 0;
}

int UnDeliverEvent(uint32_t cls, uint32_t spec) {
  KEvcb *e = evcbs();
  for (uint32_t i = 0, n = evcb_count(); i < n; i++)
    if (e[i].status == K_EV_DELIVERED && e[i].mode == K_EV_MODE_MARK && e[i].cls == cls && e[i].spec == spec)
      e[i].status = K_EV_ENABLED;
  return 0;
}

/* ---- threads ---- */

uint32_t OpenTh(uint32_t pc, uint32_t sp, uint32_t gp) {
  KTcb *t = tcbs();
  for (uint32_t i = 0, n = tcb_count(); i < n; i++) {
    if (t[i].status != K_TCB_FREE) continue;
    t[i].status = K_TCB_USED;
    t[i].mode = 0x1000;
    t[i].epc = pc;
    t[i].r[29] = sp;
    t[i].r[30] = sp;
    t[i].r[28] = gp;
    t[i].sr = 0x40000404u;
    return 0xFF000000u | i;
  }
  return 0xFFFFFFFFu;
}

static KTcb *thread_block(uint32_t handle) {
  uint32_t i = handle & 0xFFFF;
  if (i >= tcb_count()) return 0;
  return &tcbs()[i];
}

int CloseTh(uint32_t handle) {
  KTcb *t = thread_block(handle);
  if (t) t->status = K_TCB_FREE;
  return 1;
}

int ChangeTh(uint32_t handle) {
  KTcb *t = thread_block(handle);
  if (!t || t->status != K_TCB_USED) return 0;
  return k_change_thread_syscall(t);
}

/* ---- interrupt chains ---- */

void SysEnqIntRP(int prio, KIntRP *elem) {
  if (prio < 0 || prio > 3 || !elem) return;
  KIntRP **c = chains();
  elem->next = c[prio * 2];
  c[prio * 2] = elem;
}

void SysDeqIntRP(int prio, KIntRP *elem) {
  if (prio < 0 || prio > 3 || !elem) return;
  KIntRP **link = &chains()[prio * 2];
  for (uint32_t guard = 0; *link && guard < 256; guard++) {
    if (*link == elem) {
      *link = elem->next;
      return;
    }
    link = &(*link)->next;
  }
}

void *ResetEntryInt(void) {
  zero(s_hook_default, sizeof s_hook_default);
  s_hook_default[0] = (uint32_t)ReturnFromException;
  s_hook_default[1] = k_exception_stack_top_addr - 4;
  s_hook = s_hook_default;
  return s_hook;
}

void HookEntryInt(void *jmpbuf) {
  if (jmpbuf) s_hook = jmpbuf;
}

/* Root counter t (3: VBlank) handled: deliver its event; with the clear
   flag set acknowledge the interrupt. */
static uint32_t rcnt_irq(uint32_t t, uint32_t bit) {
  if (!(K_I_STAT & K_I_MASK & bit)) return 0;
  DeliverEvent(K_EVCLASS_RCNT(t), K_EVSPEC_INTERRUPTED);
  if (s_rcnt_clear[t]) K_I_STAT = ~bit;
  return 0;
}
static uint32_t vblank_irq(void) { return rcnt_irq(3, 1u << K_IRQ_VBLANK); }
static uint32_t timer0_irq(void) { return rcnt_irq(0, 1u << K_IRQ_TIMER0); }
static uint32_t timer1_irq(void) { return rcnt_irq(1, 1u << K_IRQ_TIMER1); }
static uint32_t timer2_irq(void) { return rcnt_irq(2, 1u << K_IRQ_TIMER2); }

static uint32_t default_irq(void) {
  static const uint8_t classes[11] = {1, 2, 3, 4, 5, 6, 6, 8, 0xB, 9, 0xA};
  uint32_t active = K_I_STAT & K_I_MASK & 0x7FF;
  for (uint32_t i = 0; i < 11; i++) {
    if (!(active & (1u << i))) continue;
    DeliverEvent(0xF0000000u | classes[i], K_EVSPEC_GENERAL);
    if (s_irq_autoack & (1u << i)) K_I_STAT = ~(1u << i);
  }
  return 0;
}

int SetIrqAutoAck(uint32_t irq, uint32_t flag) {
  if (irq > 10) return 0;
  uint32_t old = (s_irq_autoack >> irq) & 1;
  if (flag) s_irq_autoack |= 1u << irq;
  else s_irq_autoack &= ~(1u << irq);
  return old;
}

int ChangeClearRCnt(uint32_t t, uint32_t flag) {
  if (t > 3) return 0;
  uint32_t old = s_rcnt_clear[t];
  s_rcnt_clear[t] = flag;
  return old;
}

/* ---- exceptions ---- */

/* An exception nothing handles (BREAK, address errors, overflow, reserved
   instructions): after its event, the vector is taken down and the
   faulting instruction runs again, so the runtime's own trap stops the
   machine with its report of the instruction and the registers. */
static void unresolved(void) __attribute__((noreturn));
static void unresolved(void) {
  DeliverEvent(K_EVCLASS_EXCEPTION, K_EVSPEC_GENERAL);
  *(volatile uint32_t *)0x80000080u = 0;
  ReturnFromException();
}

/* Called by the exception entry on the exception stack with the current
   thread's registers saved in its TCB.
   Interrupts run the four priority chains, then the hook. System calls
   take their number in a0: 1 and 2 enter and leave a critical section (on
   the SR the thread gets back), 3 switches to the TCB in a1. Translated
   code has them served by the runtime's own trap, which does the same; the
   interpreter hands every SYSCALL to the installed handler, so they come
   here as well. Any other exception (BREAK included) delivers the
   unresolved-exception event and goes back to the runtime's trap. */
void k_exception_main(void) __attribute__((noreturn));
void k_exception_main(void) {
  KTcb *t = k_current_tcb();
  uint32_t code = (t->cause >> 2) & 31;
  if (code == 0) {
    /* A geometry command at EPC already ran when the interrupt came. */
    uint32_t w = *(volatile uint32_t *)(t->epc & ~3u);
    if (!(t->cause & 0x80000000u) && (w >> 25) == 0x25) t->epc += 4;
    KIntRP **c = chains();
    for (int prio = 0; prio < 4; prio++) {
      for (KIntRP *e = c[prio * 2]; e; e = e->next) {
        uint32_t r = e->func1 ? e->func1() : 0;
        if (r && e->func2) e->func2(r);
      }
    }
    longjmp(s_hook, 1);
  }
  if (code == 8) {
    t->epc += 4;
    switch (t->r[4]) {
      case 0:
        break;
      case 1:
        t->r[2] = (t->sr & 0x404u) == 0x404u;
        t->sr &= ~0x404u;
        break;
      case 2:
        t->sr |= 0x404u;
        break;
      case 3: {
        KTcb *next = (KTcb *)t->r[5];
        t->r[2] = 1;
        *(KTcb **)K_TOT[K_TOT_PCB] = next;
        break;
      }
      default:
        DeliverEvent(K_EVCLASS_EXCEPTION, K_EVSPEC_SYSCALL);
        break;
    }
    ReturnFromException();
  }
  unresolved();
}

/* ---- root counters ---- */

#define RCNT_VALUE(t) K_REG32(0xBF801100u + (t) * 16)
#define RCNT_MODE(t) K_REG32(0xBF801104u + (t) * 16)
#define RCNT_TARGET(t) K_REG32(0xBF801108u + (t) * 16)

int init_timer(uint32_t t, uint32_t reload, uint32_t flags) {
  if (t > 2) return 0;
  RCNT_MODE(t) = 0;
  RCNT_TARGET(t) = reload & 0xFFFF;
  uint32_t mode = (flags & 0x10) ? 0x49 : 0x48;
  if (!(flags & 1)) mode |= 0x100;
  if (flags & 0x1000) mode |= 0x10;
  RCNT_MODE(t) = mode;
  return 1;
}

uint32_t get_timer(uint32_t t) { return t > 2 ? 0 : RCNT_VALUE(t) & 0xFFFF; }

int enable_timer_irq(uint32_t t) {
  if (t <= 2) {
    K_I_MASK |= 1u << (K_IRQ_TIMER0 + t);
    return 1;
  }
  if (t == 3) K_I_MASK |= 1u << K_IRQ_VBLANK;
  return 0;
}

int disable_timer_irq(uint32_t t) {
  if (t <= 2) K_I_MASK &= ~(1u << (K_IRQ_TIMER0 + t));
  else if (t == 3) K_I_MASK &= ~(1u << K_IRQ_VBLANK);
  return 1;
}

int restart_timer(uint32_t t) {
  if (t > 2) return 0;
  RCNT_VALUE(t) = 0;
  return 1;
}

/* ---- table slots ---- */

#define SLOT(t, n, fn) __typeof__(fn) bios_##t##_##n __attribute__((alias(#fn)));
SLOT(b0, 00, alloc_kernel_memory)
SLOT(b0, 01, free_kernel_memory)
SLOT(b0, 02, init_timer)
SLOT(b0, 03, get_timer)
SLOT(b0, 04, enable_timer_irq)
SLOT(b0, 05, disable_timer_irq)
SLOT(b0, 06, restart_timer)
SLOT(b0, 07, DeliverEvent)
SLOT(b0, 08, OpenEvent)
SLOT(b0, 09, CloseEvent)
SLOT(b0, 0a, WaitEvent)
SLOT(b0, 0b, TestEvent)
SLOT(b0, 0c, EnableEvent)
SLOT(b0, 0d, DisableEvent)
SLOT(b0, 0e, OpenTh)
SLOT(b0, 0f, CloseTh)
SLOT(b0, 10, ChangeTh)
SLOT(b0, 18, ResetEntryInt)
SLOT(b0, 19, HookEntryInt)
SLOT(b0, 20, UnDeliverEvent)
SLOT(c0, 02, SysEnqIntRP)
SLOT(c0, 03, SysDeqIntRP)
SLOT(c0, 0a, ChangeClearRCnt)
SLOT(c0, 0d, SetIrqAutoAck)
SLOT(a0, 9c, SetConf)

static uint32_t k_free_evcb_slot(void) {
  KEvcb *e = evcbs();
  for (uint32_t i = 0, n = evcb_count(); i < n; i++)
    if (e[i].status == K_EV_FREE) return i;
  return 0xFFFFFFFFu;
}
static uint32_t k_free_tcb_slot(void) {
  KTcb *t = tcbs();
  for (uint32_t i = 0, n = tcb_count(); i < n; i++)
    if (t[i].status == K_TCB_FREE) return i;
  return 0xFFFFFFFFu;
}
static void *k_get_b0_table(void) {
  extern uint32_t bios_b0_table[];
  return bios_b0_table;
}
static void *k_get_c0_table(void) {
  extern uint32_t bios_c0_table[];
  return bios_c0_table;
}
/* A(B4h): kernel date, flags, version text, RAM size in KB, and for 3, 4
   and 6..0Eh the halfwords the console's kernel answers; 0 otherwise. */
static uint32_t get_system_info(uint32_t index) {
  static const uint16_t kHalfwords[0x0F] = {0, 0, 0, 0, 0, 0, 0, 0x400, 0, 0x200, 0, 0, 1, 1, 1};
  switch (index) {
    case 0: return *(volatile uint32_t *)0xBFC00100u;
    case 1: return *(volatile uint32_t *)0xBFC00104u;
    case 2: return 0xBFC00108u;
    case 5: return *(volatile uint32_t *)0x80000060u << 10;
    default: return index < 0x0F ? kHalfwords[index] : 0;
  }
}

/* A(9Fh) SetMem(megabytes): 2 or 8 MB of RAM in the memory control's RAM
   size (a 2 MB bank or the 8 MB window it mirrors in) and at [0x60]; any
   other size changes nothing. */
static void set_mem(uint32_t megabytes) {
  if (megabytes != 2 && megabytes != 8) return;
  uint32_t v = K_REG32(0xBF801060u) & ~0x300u;
  K_REG32(0xBF801060u) = megabytes == 8 ? v | 0x300u : v;
  *(volatile uint32_t *)0x80000060u = megabytes;
}

/* A(06h)/B(38h) exit and A(3Ah) _exit: the program is over; the machine
   stops here after saying so on the console. */
static void k_exit(int code) __attribute__((noreturn));
static void k_exit(int code) {
  static const char hex[] = "0123456789ABCDEF";
  const char *msg = "bios: exit(0x";
  while (*msg) k_tty_raw(*msg++);
  for (int s = 28; s >= 0; s -= 4) k_tty_raw(hex[((uint32_t)code >> s) & 15]);
  k_tty_raw(')');
  k_tty_raw('\n');
  for (;;) {
  }
}

#define SLOT_NORETURN(t, n, fn) __typeof__(fn) bios_##t##_##n __attribute__((alias(#fn), noreturn));
SLOT_NORETURN(a0, 06, k_exit)
SLOT_NORETURN(b0, 38, k_exit)
SLOT_NORETURN(a0, 3a, k_exit)
SLOT(a0, 45, init_abc_vectors)
SLOT(a0, b4, get_system_info)
SLOT(a0, 9f, set_mem)
SLOT(c0, 00, enqueue_timer_and_vblank_irqs)
SLOT(c0, 07, install_exception_handlers)
SLOT(c0, 0c, init_def_int)
SLOT(c0, 04, k_free_evcb_slot)
SLOT(c0, 05, k_free_tcb_slot)
SLOT(b0, 57, k_get_b0_table)
SLOT(b0, 56, k_get_c0_table)
