// Save and load requests during a match and the memory-card phase at its
// start: one small state machine of the controller (g_np.transfer_state),
// driven by the session pump. The host alone starts a save or a load; a
// state probe first asks every guest whether it already holds an identical
// file (by size and checksum), and only a guest that does not is sent the
// file through the session's chunked state transfer. A save is written by
// every peer at one target tick; a load is applied by every peer at a frame
// boundary, after which both sides resynchronise their sessions and resume
// lockstep together. At match start the host's memory cards reach the
// guests the same way (or a guest lends its card 1 to the host first), and
// no tick runs before that phase is settled.
//
// A guest writes received files only through the save-state slots of its
// sandbox (netplay_saves.cpp) and loads a received state through the
// checked loader; a state it refuses leaves it running as it was and ends
// the match with the load-failure reason.
//
// Emulation thread only.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "net/netplay/netplay_match.h"
#include "runtime/sio/pad_record.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "net/netplay/netplay_saves.h"
#include "runtime/state/netplay_digest.h"
#include "net/rollback/netplay_rb.h"
#include "net/vask/vask_proto.h"
#include "net/vask/vask_session.h"
#include "runtime/platform/host_time.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"
#include "runtime/state/savestate.h"

namespace {

// These values travel in probes and transfers, so every peer must use the same numbers. Save and
// load must stay the two lowest: tests of the form "kind <= kKindLoad" pick out the kinds that
// need save states to be allowed.
enum : uint8_t { kKindSave = 0, kKindLoad = 1, kKindCards = 2, kKindMediaKf = 3, kKindUpload = 5 };
// Sent as the value of a load probe with size 0. It asks "have you applied the load?" instead of
// "do you hold this file?".
constexpr uint32_t kLoadReadyValue = 0x4C4F4144;  // "LOAD"
// Four header bytes, then one card image. Header byte 0 says whether a card follows; without one
// only the header is sent.
constexpr uint32_t kUploadBytes = 4 + kMemcardBytes;
constexpr uint64_t kStallMs = 30000;

// What the state number alone does not tell. np_transfer_reset clears all of it together with
// g_np.transfer_state; between requests only the flags of the next operation are cleared, so a new
// field needs its own clearing place.
struct Transfer {
  int match_ready;
  int ready_latched;  // match ready and the phase's probe or transfer gone
  int probe_sent;
  int upload_sent;
  uint32_t save_target;
  // Set once the save request was accepted, not when the file is finished. Readers pair it with
  // savestate_pending to learn that the write is over.
  int save_written;
  // On the host, every guest has answered yes to the save probe; on a guest, its own yes has gone
  // out.
  int save_acked;
  int load_applied;
  // On the host, the guests have confirmed the applied load; on a guest, its own confirmation was
  // accepted by the session.
  int mutual_ready;
  // Makes np_commit_load_sync run once per load, however often it is called.
  int load_committed;
  // Not touched by clear_load_flags, so the failure outlives the aborted load until it is consumed
  // or the next load is requested.
  int load_apply_failed;
  // A guest that loaded its own identical file.
  int verified;
  int verified_slot;
  uint32_t verified_size, verified_crc;
  // Set when the load that completed was the one of the verified slot. Only then may a later blob
  // with the same content be skipped.
  int verified_matched;
  // Progress watch of the running state.
  int watch_state;
  uint32_t watch_done;
  uint64_t watch_ms;
};
Transfer s_x;

void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

bool saves_allowed() { return !savestate_title_blocked() && psx_mod_netplay_savestates_supported(); }

bool running() { return g_np.active && g_np.session && vask_session_is_running(g_np.session); }

// The slot may come from a peer's probe or from the player. Anything out of range lands on the
// nearest valid slot instead of failing.
int clamp_slot(int slot) { return slot < 0 ? 0 : slot > kSavestateSlots - 1 ? kSavestateSlots - 1 : slot; }

// The states as the code uses them: 0 idle; 1 guest sending its card; 2 host awaiting the card
// probe's answers; 3 host sending cards; 4 save armed for its target tick; 5 host awaiting the
// save's hash answers; 6 save file in transfer; 7 host awaiting the load's hash answers; 8 load
// file in transfer; 9 load being applied; 10 applied and waiting for the other side.
void enter(int state) { g_np.transfer_state = state; }

// Keeps the sampled pad. np_commit_load_sync depends on that, because it stores a fresh sample
// just before calling this.
void clear_admission() {
  g_np.admitted = 0;
  g_np.sample_latch = 0;
}
void clear_admission_and_samples() {
  clear_admission();
  g_np.sampled = 0;
  g_np.live = 0;
}
void clear_load_flags() {
  s_x.load_applied = 0;
  s_x.mutual_ready = 0;
  s_x.load_committed = 0;
}
void clear_save_hold(const char* reason) {
  if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold(reason);
}

// Reads a slot file and its size and checksum; the caller frees *data.
bool read_slot(int slot, uint8_t** data, size_t* size, uint32_t* crc) {
  *data = nullptr;
  *size = 0;
  if (!savestate_read_slot(slot, data, size) || !*data) return false;
  *crc = vask_checksum(*data, *size);
  return true;
}

// Whether the slot file has this size and checksum.
bool slot_matches(int slot, uint32_t size, uint32_t crc) {
  uint8_t* data = nullptr;
  size_t n = 0;
  uint32_t c = 0;
  if (!read_slot(slot, &data, &n, &c)) return false;
  std::free(data);
  return n == size && c == crc;
}

void note_applied() {
  // Reached from two places, whichever sees the completed load first: the guest's answer to the
  // ready probe, or complete_load.
  s_x.load_applied = 1;
  if (s_x.verified && s_x.verified_slot == g_np.transfer_slot) s_x.verified_matched = 1;
}

// ---- guest: answering probes ----------------------------------------------

void guest_answer_probe() {
  // Several branches below return without replying. That is how the guest says "not yet": the
  // probe stays unanswered and is looked at again on the next pump.
  uint8_t kind = 0, slot8 = 0;
  uint32_t size = 0, value = 0;
  if (!vask_session_state_probe_pending(g_np.session, &kind, &slot8, &size, &value)) return;
  const int slot = clamp_slot(slot8);
  // Card and media probes still get through here when save states are not allowed; only save and
  // load are turned down.
  if (kind <= kKindLoad && !saves_allowed()) {
    vask_session_state_probe_reply(g_np.session, 0);
    return;
  }
  if (kind == kKindLoad && size == 0 && value == kLoadReadyValue) {
    // The ready question can arrive while the load is still being applied. As this runs before
    // complete_load in the pump, it takes the completion itself and makes the same step from 9 to
    // 10.
    if (g_np.transfer_state == 9) {
      if (savestate_pending()) return;
      if (savestate_take_load_completed()) {
        g_np.transfer_slot = slot;
        note_applied();
        s_x.mutual_ready = 0;
        s_x.load_committed = 0;
        clear_admission_and_samples();
        enter(10);
      }
    }
    if (g_np.transfer_state != 10 && !s_x.load_applied) return;
    // Zero means the session accepted the reply. The guest commits only then, so it does not
    // resynchronise while the host has no answer from it.
    if (vask_session_state_probe_reply(g_np.session, 1) == 0) {
      np_commit_load_sync();
      if (!s_x.mutual_ready) {
        s_x.mutual_ready = 1;
        out("tolvane: netplay load slot=%u — ready acked, waiting lockstep…\n", unsigned(g_np.transfer_slot));
      }
    }
    return;
  }
  if (kind <= kKindLoad && size == 0) {  // save coordination
    // Arms once. The probe stays open while the save is being written, and arming again on each
    // pump would clear save_written and request the save anew.
    if (g_np.transfer_state != 4) {
      enter(4);
      g_np.transfer_slot = slot;
      s_x.save_target = value;
      s_x.save_written = 0;
      s_x.save_acked = 0;
      out("tolvane: netplay guest save slot=%u — armed target sim=%u\n", unsigned(slot), value);
    }
    // The guest may already be at the target tick when the probe arrives, so staging is tried at
    // once.
    np_maybe_stage_target_save();
    if (savestate_pending()) return;
    if (savestate_take_save_failed()) {
      vask_session_state_probe_reply(g_np.session, 0);
      out("tolvane: netplay guest save slot=%u — local write failed (no safe resume PC) — aborting\n",
          unsigned(slot));
      enter(0);
      return;
    }
    // Yes needs a finished file and a nonzero resume address. The guest then stays in state 4
    // until the host's second probe, which carries size and checksum, decides whether a transfer
    // is needed.
    if (s_x.save_written && !s_x.save_acked && savestate_slot_exists(slot) && savestate_last_save_pc()) {
      vask_session_state_probe_reply(g_np.session, 1);
      s_x.save_acked = 1;
      out("tolvane: netplay guest save slot=%u — local write done @ target sim pc=0x%08X (frozen until hash probe)\n",
          unsigned(slot), savestate_last_save_pc());
    }
    return;
  }
  if (kind == kKindCards) {
    uint32_t crc = 0;
    const uint32_t n = np_mc_blob_crc(&crc, nullptr);
    // A size of 0 means that no card blob could be made, which must not count as a match even if
    // the host sent zeros. A match settles the card phase for this guest without any transfer.
    const int yes = n && n == size && crc == value;
    vask_session_state_probe_reply(g_np.session, yes);
    if (yes) s_x.match_ready = 1;
    return;
  }
  if (kind == kKindMediaKf) {
    const int yes = psx_netplay_rb_media_kf_probe_match(size, value);
    vask_session_state_probe_reply(g_np.session, yes);
    out("tolvane: netplay MEDIA-KF probe — %s (size=%u crc=%08x)\n", yes ? "match" : "miss", size, value);
    return;
  }
  // What is left here is an upload or an unknown kind. It must be answered before the code below
  // treats the probe as one about a slot file.
  if (kind > kKindLoad) {
    vask_session_state_probe_reply(g_np.session, 0);
    return;
  }
  // File hash: do you hold this file?
  bool same = slot_matches(slot, size, value);
  // Equal bytes are not enough for a load, since a yes means the guest will load its own copy. A
  // file the loader would refuse is answered with no, so that the host sends its file instead.
  if (same && kind == kKindLoad) {
    char reason[192] = "";
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
      out("tolvane: netplay guest load slot=%u — hash matched but unloadable (%s); requesting transfer\n",
          unsigned(slot), reason[0] ? reason : "incompatible");
      same = false;
    }
  }
  // The load is requested before the reply, so a refused request still turns the answer into no.
  // In states 9 and 10 a load is already under way and is not requested twice.
  if (same && kind == kKindLoad && g_np.transfer_state != 9 && g_np.transfer_state != 10 &&
      !savestate_request_load_protocol(slot))
    same = false;
  vask_session_state_probe_reply(g_np.session, same ? 1 : 0);
  if (same && kind == kKindSave) {
    enter(0);
    out("tolvane: netplay guest save slot=%u — hashes match, skip transfer\n", unsigned(slot));
    clear_save_hold("netplay save complete");
  } else if (same) {
    if (g_np.transfer_state != 9 && g_np.transfer_state != 10) {
      np_starvation_reset();
      g_np.transfer_slot = slot;
      enter(9);
      clear_load_flags();
      clear_admission_and_samples();
      // Remembers exactly which file is being applied. The host starts a transfer whenever the
      // answers were not all yes, so with several guests the same file may still arrive here;
      // take_finished then recognises it by slot, size and checksum.
      s_x.verified = 1;
      s_x.verified_slot = slot;
      s_x.verified_size = size;
      s_x.verified_crc = value;
      s_x.verified_matched = 0;
      out("tolvane: netplay guest load slot=%u — hashes match, applying…\n", unsigned(slot));
    }
  } else {
    g_np.transfer_slot = slot;
    // A miss only parks the guest in the waiting state; take_finished continues when the file has
    // arrived.
    if (kind == kKindSave) {
      enter(6);
    } else {
      enter(8);
      out("tolvane: netplay guest load slot=%u — hash miss, waiting for transfer…\n", unsigned(slot));
    }
  }
}

// ---- finished transfers ----------------------------------------------------

void finish(int state) {
  // Releases the finished transfer in the session. take_finished uses the received bytes only
  // before this call, and new code there should keep that order.
  vask_session_state_finish(g_np.session, 0);
  enter(state);
}

void host_take_upload(const uint8_t* data, uint32_t size, int from_seat);

void take_finished() {
  uint8_t kind = 0, slot8 = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int from = -1;
  if (!vask_session_state_take_ready_from(g_np.session, &from, &kind, &slot8, &data, &size)) return;
  const int slot = clamp_slot(slot8);
  const bool host = g_np.is_host;
  // An empty transfer, or a save or load while save states are not allowed, is dropped and the
  // machine returns to idle.
  if (!data || !size || (!saves_allowed() && kind <= kKindLoad)) {
    finish(0);
    return;
  }
  switch (kind) {
    case kKindSave:
      if (host) {
        out("tolvane: netplay save slot=%u — transfer complete\n", unsigned(slot));
      } else if (!savestate_write_slot(slot, data, size)) {
        out("tolvane: netplay guest save slot=%u — write failed\n", unsigned(slot));
      } else if (slot_matches(slot, size, vask_checksum(data, size))) {
        out("tolvane: netplay guest save slot=%u — synced (%zu bytes)\n", unsigned(slot), size_t(size));
      } else {
        out("tolvane: netplay guest save slot=%u — post-CRC mismatch\n", unsigned(slot));
      }
      // Every outcome ends here, a failed write or a mismatch on the guest included: those are
      // only logged, and the match goes on.
      finish(0);
      clear_save_hold("netplay save complete");
      return;
    case kKindLoad: {
      // The host loads from its own slot, the file it sent, while a guest loads from the received
      // bytes.
      if (host) {
        savestate_request_load_protocol(slot);
      } else {
        const uint32_t crc = vask_checksum(data, size);
        // Every part must agree before the second restore is skipped: the local load is complete,
        // it was of the verified file, the blob is that same file, and the slot still holds it.
        // Otherwise the received blob is applied as usual.
        if (g_np.transfer_state == 10 && s_x.load_applied && s_x.verified && s_x.verified_matched &&
            s_x.verified_slot == slot && s_x.verified_size == size && s_x.verified_crc == crc &&
            slot_matches(slot, size, crc)) {
          out("tolvane: netplay guest load slot=%u — verified host blob matches completed local apply (size=%u "
              "crc=%08x); skipping duplicate restore\n",
              unsigned(slot), size, crc);
          if (!savestate_write_slot(slot, data, size))
            out("tolvane: netplay guest load slot=%u — verified sandbox mirror failed (completed local apply "
                "retained)\n",
                unsigned(slot));
          // Called directly instead of through finish, because state 10 and the load flags must
          // survive: the guest is still waiting for the host's ready probe.
          vask_session_state_finish(g_np.session, 0);
          return;
        }
        // The load is staged from memory before the slot is written. A full or read-only disk then
        // costs only the sandbox copy, while a failed staging ends the attempt.
        if (!savestate_request_load_blob_protocol(data, size)) {
          out("tolvane: netplay guest load slot=%u — blob stage failed (%zu bytes, sandbox='%s')\n", unsigned(slot),
              size_t(size), savestate_dir());
          finish(0);
          return;
        }
        if (!savestate_write_slot(slot, data, size))
          out("tolvane: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n",
              unsigned(slot));
      }
      vask_session_state_finish(g_np.session, 0);
      np_starvation_reset();
      clear_load_flags();
      // This load comes from the blob, so an earlier verification must not make note_applied mark
      // it as the verified one.
      s_x.verified = 0;
      s_x.verified_matched = 0;
      clear_admission_and_samples();
      g_np.transfer_slot = slot;
      enter(9);
      out("tolvane: netplay load slot=%u — applying after transfer…\n", unsigned(slot));
      return;
    }
    case kKindCards:
      if (!host) {
        // Blob layout: bytes 0 and 1 say whether card 1 and card 2 follow, card 1 starts at offset
        // 4, and card 2 one card length later. The size check covers both images before either is
        // read; a flag of 0 skips that import.
        bool ok = size >= kNetplayCardBlobBytes;
        if (ok && data[0]) ok = memcard_import_raw(0, data + 4) == 0;
        if (ok && data[1]) ok = memcard_import_raw(1, data + 4 + kMemcardBytes) == 0;
        if (!ok) {
          out("tolvane: netplay MEMCARD blob rejected (%u bytes)\n", size);
          // match_ready is left unset, so a rejected blob does not count as a settled card phase.
          finish(0);
          clear_admission();
          return;
        }
      }
      s_x.match_ready = 1;
      finish(0);
      clear_admission();
      return;
    case kKindMediaKf:
      psx_netplay_rb_media_kf_on_ready(data, size);
      finish(0);
      return;
    case kKindUpload:
      if (host) host_take_upload(data, size, from);
      finish(0);
      clear_admission();
      return;
    default:
      finish(0);
      return;
  }
}

// ---- completion and commit of a load ---------------------------------------

void complete_load() {
  // Polled on host and guests alike; does nothing until the load that state 9 stands for is no
  // longer pending.
  if (g_np.transfer_state != 9 || savestate_pending()) return;
  if (savestate_take_load_failed()) {
    out("tolvane: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting barrier\n",
        g_np.transfer_slot);
    vask_session_state_finish(g_np.session, 0);
    enter(0);
    // Kept for psx_netplay_consume_load_apply_failed, through which the caller learns of the
    // failure. Input sending is released below, since no commit will follow.
    s_x.load_apply_failed = 1;
    vask_session_set_input_send_suppress(g_np.session, 0);
    return;
  }
  // load_applied covers the case where the completion was already taken elsewhere.
  if (!savestate_take_load_completed() && !s_x.load_applied) return;
  note_applied();
  clear_admission_and_samples();
  enter(10);
  if (!g_np.is_host) {
    out("tolvane: netplay guest load slot=%d — applied, waiting for host…\n", g_np.transfer_slot);
    return;
  }
  // Size 0 with the ready value is the form guest_answer_probe recognises. The host stays in state
  // 10 until the answers are in.
  if (vask_session_state_probe(g_np.session, kKindLoad, uint8_t(g_np.transfer_slot), 0, kLoadReadyValue) < 0) {
    out("tolvane: netplay load slot=%d — ready probe failed\n", g_np.transfer_slot);
    enter(0);
    s_x.load_applied = 0;
    vask_session_set_input_send_suppress(g_np.session, 0);
    return;
  }
  out("tolvane: netplay load slot=%d — applied, waiting for guest…\n", g_np.transfer_slot);
}

// ---- host steps ------------------------------------------------------------

bool take_reply(int* all_yes) {
  // False while answers are still missing. Once they are complete the probe is closed at once, so
  // the next step may open a new one.
  if (!vask_session_state_probe_take_reply(g_np.session, all_yes)) return false;
  vask_session_state_probe_finish(g_np.session);
  return true;
}

void host_send_cards() {
  uint8_t* blob = nullptr;
  uint32_t crc = 0;
  const uint32_t n = np_mc_blob_crc(&crc, &blob);
  // With no blob, or when the session will not start the transfer, the host settles the phase
  // itself and goes back to idle.
  if (!n || vask_session_state_begin(g_np.session, kKindCards, 0, blob, n) < 0) {
    s_x.match_ready = 1;
    enter(0);
  } else {
    enter(3);
  }
  std::free(blob);
}

void host_step() {
  int yes = 0;
  // Makes at most one step per pump. State 9 is absent because complete_load moves it on, and
  // states 0 and 1 have nothing for the host to wait for here.
  switch (g_np.transfer_state) {
    case 2:
      if (!take_reply(&yes)) return;
      if (yes) {
        s_x.match_ready = 1;
        enter(0);
      } else {
        host_send_cards();
      }
      return;
    case 3:
      if (vask_session_state_busy(g_np.session)) return;
      s_x.match_ready = 1;
      finish(0);
      return;
    case 4: {
      if (savestate_pending()) return;
      if (savestate_take_save_failed()) {
        out("tolvane: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n",
            g_np.transfer_slot);
        // The guests' answers may not have been taken yet, so the open probe is closed here
        // instead of by take_reply.
        vask_session_state_probe_finish(g_np.session);
        enter(0);
        return;
      }
      // Two things must come true in either order: the guests' yes and the host's own finished
      // file. The answer is latched because take_reply closes the probe and cannot deliver it
      // again on a later pump.
      if (!s_x.save_acked) {
        if (!take_reply(&yes)) return;
        if (!yes) {
          out("tolvane: netplay save slot=%d — hash probe failed\n", g_np.transfer_slot);
          enter(0);
          return;
        }
        s_x.save_acked = 1;
      }
      const uint32_t pc = savestate_last_save_pc();
      if (!s_x.save_written || !savestate_slot_exists(g_np.transfer_slot) || !pc) return;
      uint8_t* data = nullptr;
      size_t size = 0;
      uint32_t crc = 0;
      if (!read_slot(g_np.transfer_slot, &data, &size, &crc) ||
          vask_session_state_probe(g_np.session, kKindSave, uint8_t(g_np.transfer_slot), uint32_t(size), crc) < 0) {
        out("tolvane: netplay save slot=%d — hash probe failed\n", g_np.transfer_slot);
        enter(0);
      } else {
        out("tolvane: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", g_np.transfer_slot,
            unsigned(size), pc);
        g_np.transfer_size = uint32_t(size);
        enter(5);
      }
      std::free(data);
      return;
    }
    case 5: {
      if (!take_reply(&yes)) return;
      if (yes) {
        out("tolvane: netplay save slot=%d — hashes match, skip transfer\n", g_np.transfer_slot);
        enter(0);
        clear_save_hold("netplay save complete");
        return;
      }
      const uint32_t pc = savestate_last_save_pc();
      if (!pc) {
        out("tolvane: netplay save slot=%d — refusing null-PC transfer\n", g_np.transfer_slot);
        enter(0);
        return;
      }
      uint8_t* data = nullptr;
      size_t size = 0;
      uint32_t crc = 0;
      // The slot is read again because the buffer used for the probe was freed when state 4 ended.
      if (read_slot(g_np.transfer_slot, &data, &size, &crc) &&
          vask_session_state_begin(g_np.session, kKindSave, uint8_t(g_np.transfer_slot), data, uint32_t(size)) == 0) {
        out("tolvane: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)\n", g_np.transfer_slot, size,
            pc);
        enter(6);
      } else {
        out("tolvane: netplay save slot=%d — transfer begin failed\n", g_np.transfer_slot);
        enter(0);
      }
      std::free(data);
      return;
    }
    case 6:
      if (vask_session_state_busy(g_np.session)) return;
      finish(0);
      clear_save_hold("netplay save complete");
      return;
    case 7: {
      if (!take_reply(&yes)) return;
      // All guests hold the file, so every peer loads its own copy and nothing is sent.
      if (yes) {
        if (!savestate_request_load_protocol(g_np.transfer_slot)) {
          enter(0);
          return;
        }
        clear_load_flags();
        np_starvation_reset();
        enter(9);
        out("tolvane: netplay load slot=%d — hashes match, applying…\n", g_np.transfer_slot);
        return;
      }
      // At least one guest lacks a usable copy. The host sends the file and does not load it until
      // the transfer has ended.
      uint8_t* data = nullptr;
      size_t size = 0;
      uint32_t crc = 0;
      if (read_slot(g_np.transfer_slot, &data, &size, &crc) &&
          vask_session_state_begin(g_np.session, kKindLoad, uint8_t(g_np.transfer_slot), data, uint32_t(size)) == 0) {
        out("tolvane: netplay load slot=%d — transferring %zu bytes\n", g_np.transfer_slot, size);
        enter(8);
      } else {
        enter(0);
      }
      std::free(data);
      return;
    }
    case 8:
      // The finished transfer is normally taken above; this catches a
      // transfer that ended without being reported.
      if (vask_session_state_busy(g_np.session)) return;
      if (!savestate_request_load_protocol(g_np.transfer_slot)) {
        finish(0);
        return;
      }
      finish(9);
      clear_load_flags();
      return;
    case 10:
      if (!take_reply(&yes)) return;
      if (!yes) return;
      // The host commits when all answers are yes, and each guest when its own yes goes out, so
      // both sides resynchronise for the same load.
      np_commit_load_sync();
      if (!s_x.mutual_ready) {
        s_x.mutual_ready = 1;
        out("tolvane: netplay load slot=%d — mutual ready, waiting lockstep…\n", g_np.transfer_slot);
      }
      return;
    default:
      return;
  }
}

// ---- memory-card phase -----------------------------------------------------

int upload_seat() {
  // Picks the seat that plays port 1, the second controller port, since the lent card becomes the
  // host's card 2. Without a map that is seat 1, or seat 2 while the host spectates, as seat 2
  // minus 1 is port 1.
  if (g_np_port_map_valid) {
    for (int seat = 0; seat < kNetplayMaxPortSlots && seat < g_np.seat_count; ++seat)
      if (g_np_port_of_slot[seat] == 1) return seat;
    return 1;
  }
  return g_np.host_spectates ? 2 : 1;
}

// Idle means three things: no transfer running, no probe from a peer waiting for an answer, and no
// probe of our own still open.
bool nothing_busy() {
  uint8_t kind = 0, slot = 0;
  uint32_t size = 0, value = 0;
  if (vask_session_state_busy(g_np.session)) return false;
  if (vask_session_state_probe_pending(g_np.session, &kind, &slot, &size, &value)) return false;
  uint32_t mask = 0, replied = 0, yes = 0;
  if (vask_session_state_probe_replies(g_np.session, &mask, &replied, &yes) > 0) return false;
  return true;
}

void guest_upload() {
  if (!g_np.guest_card || s_x.upload_sent || g_np.is_host || g_np.local_slot != upload_seat()) return;
  // Tried on every pump until it succeeds. upload_sent is set only when the session accepted the
  // transfer, so a busy moment or a failed allocation merely delays it.
  if (g_np.transfer_state != 0 || !nothing_busy()) return;
  uint8_t* blob = static_cast<uint8_t*>(std::calloc(1, kUploadBytes));
  if (!blob) return;
  uint32_t size = kUploadBytes;
  if (memcard_is_present(0) && memcard_export_raw(0, blob + 4) == 0) {
    blob[0] = 1;
  } else {
    if (memcard_is_present(0))
      out("tolvane: netplay MEMCARD upload — local slot-1 export failed; telling host to use its own cards\n");
    // The bare header is sent instead of nothing, because the host does not probe its cards until
    // guest_card_ready is set and would otherwise keep waiting.
    size = 4;
    std::memset(blob, 0, 4);
  }
  if (vask_session_state_begin(g_np.session, kKindUpload, uint8_t(g_np.local_slot), blob, size) == 0) {
    s_x.upload_sent = 1;
    enter(1);
    out("tolvane: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)\n", size);
  }
  std::free(blob);
}

void host_take_upload(const uint8_t* data, uint32_t size, int from_seat) {
  // An upload from another seat leaves guest_card_ready alone, so the expected one can still
  // arrive.
  if (!g_np.guest_card || from_seat != upload_seat()) {
    out("tolvane: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n", unsigned(from_seat),
        g_np.guest_card);
    return;
  }
  // A size above 0x20003 is at least 4 + 0x20000 bytes: the header and a whole 128 KiB card.
  if (data[0] && size > 0x20003) {
    // Must come before the import, which would otherwise go into the host's own card 2 instead of
    // the sandbox file.
    np_enter_host_card_sandbox();
    if (memcard_import_raw(1, data + 4) == 0)
      out("tolvane: netplay MEMCARD upload — seat 1 card installed as slot 2 (%u bytes)\n", size);
    else
      out("tolvane: netplay MEMCARD upload — slot-2 import failed; using host cards\n");
  } else {
    out("tolvane: netplay MEMCARD upload — seat 1 has no card; using host cards\n");
  }
  // Set whether or not the card was installed, so that a missing or bad card cannot hold up the
  // match start.
  g_np.guest_card_ready = 1;
}

void host_card_probe() {
  if (!g_np.is_host || !g_np.guest_card_ready || s_x.match_ready || s_x.probe_sent) return;
  if (g_np.transfer_state != 0 || !nothing_busy()) return;
  uint32_t crc = 0;
  const uint32_t n = np_mc_blob_crc(&crc, nullptr);
  // Set before the outcome is known: the probe is tried once, and if it cannot be sent the phase
  // is settled without it.
  s_x.probe_sent = 1;
  if (!n || vask_session_state_probe(g_np.session, kKindCards, 0, n, crc) < 0) {
    s_x.match_ready = 1;
    return;
  }
  enter(2);
}

// What counts as progress for the stall watch: the state itself, bytes
// moved either way, probe answers and the simulation tick.
void watch_progress() {
  vask_session_stats st{};
  vask_session_get_stats(g_np.session, &st);
  // The key is only compared for change; its value means nothing. The factors and shifts spread
  // the counters over the word: one finished receiver alone gives 1 << 8 = 256, and simulation
  // tick 1 alone gives 40503.
  const uint32_t key = st.state_done * 2654435761u ^ st.state_receivers_done << 8 ^ st.probe_replied << 16 ^
                       st.sim_tick * 40503u ^ st.state_inbound << 24;
  const uint64_t now = psx_host_mono_ms();
  if (g_np.transfer_state != s_x.watch_state || key != s_x.watch_done || !s_x.watch_ms) {
    s_x.watch_state = g_np.transfer_state;
    s_x.watch_done = key;
    // Zero stands for "not started", so a clock reading of 0 is stored as 1.
    s_x.watch_ms = now ? now : 1;
  }
}

}  // namespace

// ---- controller-internal entry points --------------------------------------

void np_transfer_reset() {
  // Resets the flags and the state only; transfer_slot and transfer_size keep their values and are
  // set anew by the next request.
  s_x = Transfer{};
  g_np.transfer_state = 0;
}

void np_transfer_pump() {
  if (!running()) return;
  guest_upload();
  if (!g_np.is_host) guest_answer_probe();
  // Must run before host_step. States 6 and 8 there take "no longer busy" as a transfer that ended
  // unreported, so a finished one has to be taken first.
  take_finished();
  complete_load();
  if (g_np.is_host) {
    host_step();
    host_card_probe();
  }
  np_maybe_stage_target_save();
  watch_progress();
}

// Ready once the phase is settled and the session no longer holds inputs
// back for it: a seat that ran ahead while its inputs could not go out
// would leave the other side predicting them for longer than it may.
int np_transfer_match_ready() {
  // Latched, because later saves and loads make the session busy again and must not take back the
  // readiness of a match that has begun.
  if (!s_x.ready_latched && s_x.match_ready && !(g_np.session && vask_session_state_busy(g_np.session)))
    s_x.ready_latched = 1;
  return s_x.ready_latched;
}

int np_transfer_save_hold() { return s_x.save_written && !savestate_pending(); }

int np_transfer_load_both_ready() { return s_x.load_committed && s_x.mutual_ready; }

void np_transfer_load_resumed() { clear_load_flags(); }

uint64_t np_transfer_stall_ms(uint64_t now) {
  // Idle counts as no stall, however old the last progress is. A now earlier than the stored time
  // gives 0 instead of wrapping around.
  if (!g_np.transfer_state || !s_x.watch_ms) return 0;
  return now > s_x.watch_ms ? now - s_x.watch_ms : 0;
}

void np_maybe_stage_target_save() {
  if (g_np.transfer_state != 4 || s_x.save_written || !running()) return;
  const uint32_t t = vask_session_sim_tick(g_np.session);
  // With target 504, tick 503 waits and tick 504 or any later one stages the save. A refused
  // request leaves save_written at 0, so the next call tries again.
  if (t < s_x.save_target) return;
  if (!savestate_request_save_protocol(g_np.transfer_slot)) return;
  s_x.save_written = 1;
  out("tolvane: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n", g_np.is_host ? "host" : "guest",
      g_np.transfer_slot, t, s_x.save_target);
}

void np_commit_load_sync() {
  if (s_x.load_committed || !g_np.session) return;
  // Sending is held back before the session is resynchronised, and is still held back on return.
  vask_session_set_input_send_suppress(g_np.session, 1);
  vask_session_hard_resync(g_np.session);
  PsxNetPad pad = g_np.sampled ? g_np.sampled_pad : PsxNetPad{};
  if (!g_np.sampled) {
    pad.type = kPadAnalog;  // the neutral pad of the sampling callback
    pad.valid = 1;
  }
  psx_netplay_normalize_pad(&pad);
  // Same byte order as np_entry_to_pad reads: buttons low byte first, four axes, type, present.
  const uint8_t bytes[8] = {uint8_t(pad.buttons), uint8_t(pad.buttons >> 8), pad.lx, pad.ly, pad.rx, pad.ry,
                            pad.type, 1};
  vask_session_prime_delay_inputs(g_np.session, bytes, sizeof bytes);
  // The primed pad also becomes the current sample, so the session and the controller go on from
  // the same input after the load.
  g_np.sampled_pad = pad;
  g_np.sampled = 1;
  // Hash confirmations and frame records gathered before the load belong to the abandoned timeline
  // and must not be compared with the new one.
  vask_hc_reset(&g_np.hash_confirm);
  np_frame_records_reset();
  s_x.load_committed = 1;
  clear_admission();
  if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
}

// ---- public requests ---------------------------------------------------------

namespace {
// 0 when netplay does not take requests at all, kNetplayRequestTaken when
// one may start now, else why not. A request that cannot start is never
// reported as taken: the caller tells the player, who asks again.
int request_gate() {
  if (!saves_allowed() || !g_np.active || !g_np.session || !vask_session_is_running(g_np.session)) return 0;
  // Only the host may start a save or load; a guest's request is refused outright instead of
  // reported as busy.
  if (!g_np.is_host) return kNetplayRequestRefused;
  if (g_np.transfer_state != 0 || !s_x.match_ready || !nothing_busy()) return kNetplayRequestBusy;
  // A transfer still coming in or finished and not yet taken.
  if (vask_session_state_inbound_mask(g_np.session)) return kNetplayRequestBusy;
  return kNetplayRequestTaken;
}
}  // namespace

int psx_netplay_request_save(int slot) {
  const int gate = request_gate();
  if (gate != kNetplayRequestTaken) return gate;
  slot = clamp_slot(slot);
  const uint32_t now = vask_session_sim_tick(g_np.session);
  // The target lies ahead so that the probe can reach the guests before they get there: now 500
  // with an input delay of 2 gives 504.
  const uint32_t target = now + uint32_t(psx_netplay_input_delay()) + 2;
  // Size 0 marks the coordination probe and the value carries the target tick. The state changes
  // only after the session has accepted the probe, so a failure leaves the machine idle.
  if (vask_session_state_probe(g_np.session, kKindSave, uint8_t(slot), 0, target) < 0) return kNetplayRequestBusy;
  enter(4);
  g_np.transfer_slot = slot;
  s_x.save_target = target;
  s_x.save_written = 0;
  s_x.save_acked = 0;
  out("tolvane: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot, target, now);
  return 1;
}

int psx_netplay_request_load(int slot) {
  const int gate = request_gate();
  if (gate != kNetplayRequestTaken) return gate;
  slot = clamp_slot(slot);
  char reason[192] = "";
  // Checked on the host first, so that a file it cannot load itself does not pull the guests into
  // a load.
  if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
    out("tolvane: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
        reason[0] ? reason : "incompatible", slot + 1);
    return kNetplayRequestRefused;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t crc = 0;
  if (!read_slot(slot, &data, &size, &crc)) return kNetplayRequestRefused;
  // Only size and checksum are needed for the probe; host_step reads the file again if it has to
  // be sent.
  std::free(data);
  if (vask_session_state_probe(g_np.session, kKindLoad, uint8_t(slot), uint32_t(size), crc) < 0)
    return kNetplayRequestBusy;
  enter(7);
  g_np.transfer_slot = slot;
  g_np.transfer_size = uint32_t(size);
  clear_load_flags();
  s_x.load_apply_failed = 0;
  out("tolvane: netplay load slot=%d — hash probe (%u bytes)\n", slot, unsigned(size));
  return 1;
}

// True for every state other than idle, so saves and the card phase count as well as loads.
int psx_netplay_in_load_barrier() { return g_np.active && g_np.transfer_state != 0 ? 1 : 0; }

// Reading clears the flag, so each failure is reported once.
int psx_netplay_consume_load_apply_failed() {
  const int v = s_x.load_apply_failed;
  s_x.load_apply_failed = 0;
  return v;
}

uint64_t psx_netplay_transfer_stall_ms() { return g_np.active ? np_transfer_stall_ms(psx_host_mono_ms()) : 0; }
