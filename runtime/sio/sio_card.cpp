// The memory-card side of the SIO0 bus: read ("R"), write ("W") and identify
// ("S") answered byte by byte, the flag byte, the sector checksum and the end
// status; parking of an unfinished transaction per slot while the guest talks
// to a pad; and the card diagnostics (counters, transaction log, arm audit,
// read summary, data-write check).
//
// Emulation thread only. Sectors come from and go to the card images of
// memcard.cpp. Invariant: mc_data_idx stays within 0..128 and mc_state within
// 0..22; anything else answers 0xFF and returns to idle.
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"
#include "runtime/sio/sio_internal.h"

#include <cstring>

// Holds one live card transaction and answers it byte by byte in mc_process_byte, where mc_state
// picks the reply to the next byte. State 0 takes the address and 1 the command; 2 to 5 are shared
// by read and write, then 6 to 12 finish a read, 13 to 18 a write, and 19 to 22 an identify.
// mc_park_live and mc_load_slot copy these variables to and from a record per slot. Every byte
// handled is also offered to the transaction log, which closes its record when the state falls
// back to 0.
int32_t mc_state;
int32_t mc_slot;
uint8_t mc_cmd;
uint8_t mc_sector_msb;
uint8_t mc_sector_lsb;
uint16_t mc_sector;
uint8_t mc_data[128];
int32_t mc_data_idx;
uint8_t mc_checksum;
uint8_t mc_flag = 0x08;
CardProtocolSlot mc_slots[2];

static uint32_t sio_mc_probe_count;
static uint32_t sio_mc_ack_count;
static uint32_t sio_mc_cmd_count;
static uint32_t sio_mc_read_count;
static uint32_t sio_mc_read_done;
static uint32_t sio_mc_last_caller;
static uint32_t sio_mc_abort_count;
static uint32_t sio_mc_abort_state;
static uint32_t sio_mc_abort_ctrl;
static uint32_t sio_mc_max_state;

// A closed record takes 544 bytes, so this ring occupies about 34 MiB of static storage; keep that
// in mind before raising the cap.
constexpr uint32_t kTxnCap = 65536;
static CardTxnRecord sio_txn_cur;
static int sio_txn_open_flag;
static CardTxnRecord sio_txn_buf[kTxnCap];
static uint32_t sio_txn_idx;
static uint32_t sio_txn_seq;

// One record per device kind: running counters, then the register values and countdown of the
// latest call.
struct CardArmAudit {
  uint32_t count, armed, no_ack, ack_irq_off;
  uint16_t ctrl, stat_before, stat_after;
  int32_t countdown;
};
static CardArmAudit s_card_arm_audit_none, s_card_arm_audit_pad, s_card_arm_audit_card;

// Despite its name s_read_ring does not wrap: it keeps the first 32 reads after a reset and
// ignores later ones.
constexpr uint32_t kReadSummaryCap = 32;
static CardReadSummary s_read_ring[kReadSummaryCap];
static uint32_t s_read_count;
static uint64_t s_read_seq;

constexpr uint32_t kDataWriteCap = 4096;
// The watch is one-shot. s_armed and g_psx_card_write_watch_armed must change together, as arming,
// a match and a reset do.
static int s_armed;
static uint8_t s_armed_value;
static uint16_t s_armed_state;
static uint8_t s_armed_idx, s_armed_slot;
static CardDataWrite s_dw_ring[kDataWriteCap];
static uint32_t s_dw_head;
static uint64_t s_dw_seq;

// Also keeps the highest state reached for the diagnostics. Code that assigns mc_state directly,
// such as mc_load_slot, does not raise that mark.
static void set_state(int32_t s) {
  mc_state = s;
  if ((uint32_t)s > sio_mc_max_state) sio_mc_max_state = (uint32_t)s;
}

// XOR of both sector bytes and the 128 data bytes. For sector 0x0102 filled with 0xFF the data
// cancels out, leaving 0x01 ^ 0x02 = 0x03.
static uint8_t sector_checksum() {
  uint8_t c = mc_sector_msb ^ mc_sector_lsb;
  for (int i = 0; i < 128; i++) c ^= mc_data[i];
  return c;
}

// Leaves the flag, the selected slot, the parked records and the transaction log untouched; a
// caller that ends a logged transaction this way must close the log itself.
void mc_set_live_idle() {
  mc_state = 0;
  mc_cmd = 0;
  mc_data_idx = 0;
}

// Copies without clearing, so the live transaction goes on unless the caller then idles it or
// loads another slot.
void mc_park_live() {
  if (mc_slot < 0 || mc_slot > 1) return;
  CardProtocolSlot* p = &mc_slots[mc_slot];
  p->state = mc_state;
  p->cmd = mc_cmd;
  p->sector = mc_sector;
  p->sector_msb = mc_sector_msb;
  p->sector_lsb = mc_sector_lsb;
  memcpy(p->data, mc_data, 128);
  p->data_idx = mc_data_idx;
  p->checksum = mc_checksum;
  p->flag = mc_flag;
}

// Does not change mc_slot, which picks the card image for sector reads and writes, so the caller
// must keep mc_slot in step with the slot loaded here.
void mc_load_slot(int slot) {
  if (slot < 0 || slot > 1) return;
  const CardProtocolSlot* p = &mc_slots[slot];
  mc_state = p->state;
  mc_cmd = p->cmd;
  mc_sector = p->sector;
  mc_sector_msb = p->sector_msb;
  mc_sector_lsb = p->sector_lsb;
  memcpy(mc_data, p->data, 128);
  mc_data_idx = p->data_idx;
  mc_checksum = p->checksum;
  mc_flag = p->flag;
}

// The flag is left out on purpose because it belongs to the card and must outlive a port reset.
// The data bytes may stay too: a new read or write fills the buffer before using it.
void mc_reset_parked_slots() {
  for (auto& p : mc_slots) {
    p.state = 0;
    p.cmd = 0;
    p.sector = 0;
    p.sector_msb = p.sector_lsb = 0;
    p.data_idx = 0;
    p.checksum = 0;
  }
}

// Unlike mc_reset_parked_slots this sets both cards' flags back to 0x08. An open log record is
// dropped without entering the ring, and the counters keep their values.
void mc_power_on() {
  mc_set_live_idle();
  mc_slot = 0;
  mc_flag = 0x08;
  memset(mc_slots, 0, sizeof mc_slots);
  mc_slots[0].flag = mc_slots[1].flag = 0x08;
  sio_txn_open_flag = 0;
}

void mc_count_abort(int32_t state, uint32_t ctrl) {
  sio_mc_abort_count++;
  sio_mc_abort_state = (uint32_t)state;
  sio_mc_abort_ctrl = ctrl;
}

void sio_mc_note_probe(uint32_t func) {
  sio_mc_probe_count++;
  sio_mc_last_caller = func;
}

// ---- transaction log ----------------------------------------------------------

void sio_txn_open(uint32_t slot, uint32_t func) {
  // Opening while a record is still open discards the older one, so close it first if it should
  // reach the ring. Sector 0xFFFF means not known yet.
  memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
  sio_txn_cur.seq = ++sio_txn_seq;
  sio_txn_cur.byte_seq_open = (uint32_t)sio_get_seq();
  sio_txn_cur.slot = (uint8_t)slot;
  sio_txn_cur.func_open = func;
  sio_txn_cur.sector = 0xFFFF;
  sio_txn_open_flag = 1;
}

int sio_txn_is_open() { return sio_txn_open_flag; }

void sio_txn_note_byte(uint8_t sent, uint8_t answered) {
  if (!sio_txn_open_flag) return;
  CardTxnRecord* r = &sio_txn_cur;
  // Bytes past 256 are counted but not stored. A full read takes 140 bytes (10 up to the sector
  // echo, 128 of data, checksum and status) and a full write 138, so both fit.
  if (r->byte_count < 256) {
    r->sent[r->byte_count] = sent;
    r->answered[r->byte_count] = answered;
  }
  if (r->byte_count < 0xFFFF) r->byte_count++;
  r->byte_seq_last = (uint32_t)sio_get_seq();
  // Byte 0 is the address, so the command is the first nonzero byte after it: 81 52 gives 0x52.
  if (!r->cmd && r->byte_count >= 2 && sent) r->cmd = sent;
  // mc_state has already advanced here. In a read or write, 6 or more means both sector bytes have
  // arrived.
  if (mc_state >= 6 && r->sector == 0xFFFF) r->sector = mc_sector;
  if (sio_stat & 0x0080) r->presence_acks++;
  r->terminal_state = (uint8_t)mc_state;
}

void sio_txn_close(uint8_t reason) {
  if (!sio_txn_open_flag) return;
  sio_txn_cur.end_reason = reason;
  // The index names the next place to fill; once the ring is full that is the oldest record.
  sio_txn_buf[sio_txn_idx] = sio_txn_cur;
  sio_txn_idx = (sio_txn_idx + 1) % kTxnCap;
  sio_txn_open_flag = 0;
}

static void txn_close_natural(int32_t terminal) {
  if (!sio_txn_open_flag) return;
  // The byte just logged stored state 0, so put back the state the transaction ended from.
  sio_txn_cur.terminal_state = (uint8_t)terminal;
  // Reason 1 means that the exchange ran to its last byte, not that the card reported success: a
  // write answered with 0x4E still ends from state 18.
  uint8_t reason = terminal == 1 ? 5 : ((terminal == 12 || terminal == 18 || terminal == 22) ? 1 : 6);
  if (sio_txn_cur.byte_count == 3 && sio_txn_cur.sent[0] == 0x81 && sio_txn_cur.sent[1] == 0x52) {
    sio_card_handoff_record(1, 0x52);
  }
  sio_txn_close(reason);
}

// ---- the protocol ---------------------------------------------------------------

static uint16_t respond(uint8_t b, bool acknowledge) {
  sio_rx_data = b;
  // Bits are added here and none are cleared, so a reply without acknowledge leaves 0x0080 as it
  // was.
  sio_stat |= 0x0007;
  if (acknowledge) sio_stat |= 0x0080;
  return sio_stat;
}

static void load_sector() {
  mc_sector = (uint16_t)(mc_sector_msb * 256 + mc_sector_lsb);
  // A card has sectors 0 to 0x3FF. The range test comes first, so a bad number never reaches the
  // image, and a failed read also yields 0xFF data. Sector 0x0400 then has checksum 0x04.
  if (mc_sector > 0x3FF || memcard_read_sector(mc_slot, mc_sector, mc_data) != 0) memset(mc_data, 0xFF, 128);
  mc_checksum = sector_checksum();
}

static void read_summary_append() {
  if (s_read_count >= kReadSummaryCap) return;
  CardReadSummary* r = &s_read_ring[s_read_count++];
  memset(r, 0, sizeof *r);
  r->seq = ++s_read_seq;
  r->cycle = psx_cycle_count;
  r->func = sio_diag_current_func();
  r->last_store_pc = g_debug_last_store_pc;
  r->sector = mc_sector;
  r->slot = (uint8_t)mc_slot;
  r->cmd = mc_cmd;
  r->checksum = mc_checksum;
  r->data_idx = (uint8_t)mc_data_idx;
  memcpy(r->data, mc_data, 16);
}

// The reply depends on the state before the byte, and respond leaves it in sio_rx_data. The
// returned value is the updated status register. Replies that end or refuse a transaction carry no
// acknowledge.
uint16_t mc_process_byte(uint8_t b) {
  int32_t before = mc_state;
  uint16_t st;
  switch (mc_state) {
    case 0:  // address byte
      // A wrong address or an absent card leaves the state at 0, so such a byte does not close an
      // open log record.
      if (b == 0x81 && memcard_is_present(mc_slot)) {
        sio_mc_ack_count++;
        set_state(1);
        st = respond(0xFF, true);
      } else {
        st = respond(0xFF, false);
      }
      break;
    case 1:
      sio_mc_cmd_count++;
      mc_cmd = b;
      if (b == 0x52 || b == 0x57 || b == 0x53) {
        if (b == 0x52) sio_mc_read_count++;
        // Identify has no sector number and skips states 2 to 5. The reply to the command byte is
        // the card's flag.
        set_state(b == 0x53 ? 19 : 2);
        st = respond(mc_flag, true);
      } else {
        set_state(0);
        st = respond(0xFF, false);
      }
      break;
    case 2:
      set_state(3);
      st = respond(0x5A, true);
      break;
    case 3:
      set_state(4);
      st = respond(0x5D, true);
      break;
    case 4:
      mc_sector_msb = b;
      set_state(5);
      st = respond(0x00, true);
      break;
    case 5:
      mc_sector_lsb = b;
      mc_sector = (uint16_t)(mc_sector_msb * 256 + mc_sector_lsb);
      if (mc_cmd == 0x52) {
        // The whole sector and its checksum are fetched now, so the later read states just play
        // out the buffer.
        load_sector();
        set_state(6);
        st = respond(0x00, true);
      } else {
        mc_data_idx = 0;
        set_state(13);
        // In a write each sector byte is echoed one exchange late: the high byte here, the low
        // byte in state 13.
        st = respond(mc_sector_msb, true);
      }
      break;
    // read
    case 6:
      set_state(7);
      st = respond(0x5C, true);
      break;
    case 7:
      set_state(8);
      st = respond(0x5D, true);
      break;
    case 8:
      set_state(9);
      st = respond(mc_sector_msb, true);
      break;
    case 9:
      mc_data_idx = 0;
      set_state(10);
      st = respond(mc_sector_lsb, true);
      break;
    case 10:
      if (mc_data_idx < 0 || mc_data_idx > 127) {  // only a damaged state gets here
        set_state(0);
        st = respond(0xFF, false);
        break;
      }
      st = respond(mc_data[mc_data_idx], true);
      // The index moves after the reply, so bytes 0 to 127 are sent from this state and 128
      // switches to the checksum.
      if (++mc_data_idx >= 128) set_state(11);
      break;
    case 11:
      set_state(12);
      st = respond(mc_checksum, true);
      break;
    case 12:
      sio_mc_read_done++;
      read_summary_append();
      set_state(0);
      // An out-of-range read still runs its full length and is refused only by this last byte.
      st = respond(mc_sector > 0x3FF ? 0xFF : 0x47, false);
      break;
    // write
    case 13:
      // The first data byte arrives while the low sector byte is being echoed, so state 14 starts
      // at index 1 and takes the other 127.
      mc_data[0] = b;
      mc_data_idx = 1;
      set_state(14);
      st = respond(mc_sector_lsb, true);
      break;
    case 14:
      if (mc_data_idx < 0 || mc_data_idx > 127) {
        set_state(0);
        st = respond(0xFF, false);
        break;
      }
      mc_data[mc_data_idx] = b;
      if (++mc_data_idx >= 128) set_state(15);
      st = respond(0x00, true);
      break;
    case 15: {
      // From here mc_checksum carries the end status until state 18 sends it. The checksum is
      // tested before the range, and the image is written only if both pass; 0x47 also needs a
      // zero flush result.
      if (b != sector_checksum()) {
        mc_checksum = 0x4E;
      } else if (mc_sector > 0x3FF) {
        mc_checksum = 0xFF;
      } else if (memcard_write_sector(mc_slot, mc_sector, mc_data) != 0) {
        mc_checksum = 0x4E;
      } else {
        memcard_flush_async(mc_slot);
        mc_checksum = memcard_last_flush_result(mc_slot) == 0 ? 0x47 : 0x4E;
      }
      set_state(16);
      st = respond(0x00, true);
      break;
    }
    case 16:
      set_state(17);
      st = respond(0x5C, true);
      break;
    case 17:
      set_state(18);
      st = respond(0x5D, true);
      break;
    case 18:
      // The flag belongs to the card, not to the port: it goes into the
      // slot's record now, so a port reset or a pad poll before the
      // deselect cannot bring the "directory not read" bit back.
      mc_flag = 0x00;
      if (mc_slot >= 0 && mc_slot < 2) mc_slots[mc_slot].flag = mc_flag;
      set_state(0);
      st = respond(mc_checksum, false);
      break;
    // identify
    case 19:
      set_state(20);
      st = respond(0x5A, true);
      break;
    case 20:
      set_state(21);
      st = respond(0x5D, true);
      break;
    case 21:
      mc_data_idx = 0;
      set_state(22);
      st = respond(0x04, true);
      break;
    case 22:
      // Identify ends with 00 00 80; the data index counts those bytes.
      if (mc_data_idx < 2) {
        mc_data_idx++;
        st = respond(0x00, true);
      } else {
        set_state(0);
        st = respond(0x80, false);
      }
      break;
    // A state outside 0 to 22, for example from a damaged parked record, ends up here and returns
    // to idle.
    default:
      set_state(0);
      st = respond(0xFF, false);
      break;
  }
  // Logging must follow the switch, which settles the reply and the new state, and precede the
  // close, which copies the record into the ring.
  sio_txn_note_byte(b, sio_rx_data);
  if (before != 0 && mc_state == 0) txn_close_natural(before);
  return st;
}

// ---- data-write check ----------------------------------------------------------------

void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t idx, uint8_t slot) {
  // Arming again before a match replaces the earlier value and its context.
  s_armed = 1;
  g_psx_card_write_watch_armed = 1;
  s_armed_value = value;
  s_armed_state = state;
  s_armed_idx = idx;
  s_armed_slot = slot;
}

int card_data_writes_check(uint32_t addr, uint32_t value, int size) {
  // Only the low byte is compared, so a store of 0x11223344 matches an armed 0x44. A store that
  // does not match leaves the watch armed.
  if (!s_armed || (uint8_t)value != s_armed_value) return 0;
  CardDataWrite* r = &s_dw_ring[s_dw_head];
  memset(r, 0, sizeof *r);
  r->seq = ++s_dw_seq;
  r->cycle = psx_cycle_count;
  r->addr = addr;
  r->last_store_pc = g_debug_last_store_pc;
  r->func = sio_diag_current_func();
  r->value = value;
  r->card_state = s_armed_state;
  r->data_idx = s_armed_idx;
  r->width = (uint8_t)size;
  r->slot = s_armed_slot;
  s_dw_head = (s_dw_head + 1) % kDataWriteCap;
  s_armed = 0;
  g_psx_card_write_watch_armed = 0;
  return 1;
}

// ---- getters ----------------------------------------------------------------------------

uint32_t sio_get_mc_probe_count() { return sio_mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return sio_mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return sio_mc_read_count; }
uint32_t sio_get_mc_read_done() { return sio_mc_read_done; }
uint32_t sio_get_mc_last_caller() { return sio_mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return sio_mc_abort_count; }
uint32_t sio_get_mc_abort_state() { return sio_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
uint32_t sio_get_mc_max_state() { return sio_mc_max_state; }
// Any pointer may be null. The return value counts transactions opened, including one still open
// or dropped, so it can exceed the records in the ring.
uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* idx, int* open) {
  if (ring) *ring = sio_txn_buf;
  if (idx) *idx = sio_txn_idx;
  if (open) *open = sio_txn_open_flag;
  return sio_txn_seq;
}
// Points at the live record, which changes with each logged byte; null when no transaction is
// open.
const CardTxnRecord* sio_get_card_txn_live() { return sio_txn_open_flag ? &sio_txn_cur : nullptr; }

// Seven words per device: card in 0 to 6, pad in 7 to 13, none in 14 to 20.
void sio_get_card_arm_audit(uint32_t out[21]) {
  const CardArmAudit* a[3] = {&s_card_arm_audit_card, &s_card_arm_audit_pad, &s_card_arm_audit_none};
  for (int i = 0; i < 3; i++) {
    uint32_t* o = out + i * 7;
    o[0] = a[i]->count;
    o[1] = a[i]->armed;
    o[2] = a[i]->no_ack;
    o[3] = a[i]->ack_irq_off;
    o[4] = a[i]->ctrl;
    o[5] = a[i]->stat_before;
    o[6] = a[i]->stat_after;
  }
}
uint32_t sio_get_card_arm_countdown_after() { return (uint32_t)s_card_arm_audit_card.countdown; }
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown) {
  CardArmAudit* a = device == 2 ? &s_card_arm_audit_card : (device == 1 ? &s_card_arm_audit_pad : &s_card_arm_audit_none);
  a->count++;
  if (armed) a->armed++;
  // An exchange that armed nothing counts here if no acknowledge bit was set, or on the next line
  // if it was set but control bit 0x1000 was off. With both bits set, neither counter moves.
  if (!(stat_after & 0x0080) && !armed) a->no_ack++;
  if (!armed && (stat_after & 0x0080) && !(ctrl & 0x1000)) a->ack_irq_off++;
  a->ctrl = ctrl;
  a->stat_before = stat_before;
  a->stat_after = stat_after;
  a->countdown = countdown;
}
uint32_t card_read_summary_get(const CardReadSummary** ring) {
  if (ring) *ring = s_read_ring;
  return s_read_count;
}
uint32_t card_read_summary_cap() { return kReadSummaryCap; }
void card_read_summary_reset() {
  memset(s_read_ring, 0, sizeof s_read_ring);
  s_read_count = 0;
  s_read_seq = 0;
}
void card_read_summary_set_dest(uint32_t addr) {
  // The address goes to the newest stored record and is dropped when there is none.
  if (s_read_count) s_read_ring[s_read_count - 1].dest = addr;
}
uint32_t card_data_writes_get(const CardDataWrite** ring, uint64_t* seq, uint32_t* head) {
  if (ring) *ring = s_dw_ring;
  if (seq) *seq = s_dw_seq;
  if (head) *head = s_dw_head;
  // After 5000 matches this returns 4096, and the head, 904, is the oldest record.
  return (uint32_t)(s_dw_seq < kDataWriteCap ? s_dw_seq : kDataWriteCap);
}
void card_data_writes_reset() {
  memset(s_dw_ring, 0, sizeof s_dw_ring);
  s_dw_seq = 0;
  s_dw_head = 0;
  // Disarms as well, so a watch armed before the reset records nothing afterwards.
  s_armed = 0;
  g_psx_card_write_watch_armed = 0;
}
