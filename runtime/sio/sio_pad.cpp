// The controller side of the SIO0 bus: digital pad, analog pad with rumble,
// negCon and JogCon, byte by byte, with the configuration commands 0x43..0x4F.
//
// The port hands every byte of a pad transaction to pad_process_byte. Four
// slots exist for the host, but the guest reaches only slots 0 and 1 (no
// multitap). Host setters and getters run on the emulation thread too.
// Invariant: a transaction answers at most 8 bytes (pad_response_len <= 8).
#include "runtime/sio/sio.h"
#include "runtime/sio/sio_internal.h"

#include <cstring>

// Answers a pad transaction byte by byte through a small state machine: state 0 waits for the
// address byte 0x01, state 1 takes the command and builds the whole answer in pad_response, and
// state 2 sends that answer while acting on the parameters arriving meanwhile. A byte that keeps
// the transaction open is acknowledged; one that ends it is not, and the machine returns to state
// 0. The per-slot arrays are shared by both sides: host setters write input and type changes,
// while the protocol writes modes and motor values for the getters to report.
uint16_t pad_buttons[4];
// Order is left x, left y, right x, right y, with 0x80 as centre. The poll answer sends the right
// pair first.
uint8_t pad_stick[4][4];
uint8_t pad_negcon_analog[4][3];
// Holds the kind of pad, not a flag. It indexes kPadId, so it must stay within 0 to 3.
uint8_t pad_analog[4];
// The kind command 0x44 returns to when the guest switches analog mode on. pad_commit_type updates
// it for the analog pad and the JogCon only.
uint8_t pad_analog_device[4];
// A type change the host has asked for but that is not applied yet; -1 means none.
int8_t pad_type_req[4];
uint8_t pad_supports_config[4];
uint8_t pad_in_config[4];
uint8_t analog_mode_locked[4];
// Says which motor each of the six poll parameters drives: 0 small, 1 large, other values such as
// the reset value 0xFF none. On a JogCon, 0 selects the wheel motor instead.
uint8_t pad_rumble_map[4][6];
uint8_t pad_rumble_small[4];
uint8_t pad_rumble_large[4];
uint8_t pad_jogcon_motor_command[4];
uint8_t pad_jogcon_motor_strength[4];
int8_t pad_jogcon_last_steering[4];
// One bit per slot: slots 0 and 1 both connected give 0x03.
uint8_t pad_connected;
uint8_t pad_state;
// The slot latched at the address byte, so the rest of the transaction keeps using it even if
// selected_slot changes.
int32_t pad_active_logical;
uint8_t pad_current_cmd;
uint8_t pad_response[34];
uint8_t pad_response_len;
uint8_t pad_response_idx;
uint8_t g_pad_legacy_cfg;
static uint8_t sio_multitap_analog_hack;

// The low digit agrees with the answer length in 16-bit words after the id and 0x5A: 0x41 goes
// with 2 + 2 = 4 bytes, 0x73 with 2 + 6 = 8.
static const uint8_t kPadId[4] = {0x41, 0x73, 0xE3, 0x23};

static void ack() { sio_stat |= 0x0080; }
static void answer(uint8_t b) {
  sio_rx_data = b;
  sio_stat |= 0x0007;
}

// The bytes in pad_response stay, but a length of 0 keeps parameter_byte from sending them. The
// received byte and the status bits are not touched, so callers may answer before or after this.
void pad_go_idle() {
  pad_state = 0;
  pad_current_cmd = 0;
  pad_response_idx = 0;
  pad_response_len = 0;
}

void pad_power_on() {
  for (int s = 0; s < 4; s++) {
    // Buttons are active low, so all ones means nothing is pressed.
    pad_buttons[s] = 0xFFFF;
    memset(pad_stick[s], 0x80, 4);
    memset(pad_negcon_analog[s], 0, 3);
    pad_analog[s] = kPadDigital;
    pad_analog_device[s] = 1;
    pad_type_req[s] = -1;
    pad_supports_config[s] = 1;
    pad_in_config[s] = 0;
    analog_mode_locked[s] = 0;
    memset(pad_rumble_map[s], 0xFF, 6);
    pad_rumble_small[s] = pad_rumble_large[s] = 0;
    pad_jogcon_motor_command[s] = pad_jogcon_motor_strength[s] = 0;
    pad_jogcon_last_steering[s] = 0;
  }
  pad_connected = 0;
  pad_active_logical = 0;
  memset(pad_response, 0, sizeof pad_response);
  pad_go_idle();
}

// Switches the kind at once, ignoring the mode lock and any pending request; callers clear
// pad_type_req themselves. Motor and steering state belongs to the old kind and is dropped on a
// real change.
void pad_commit_type(int slot, uint8_t kind) {
  uint8_t old = pad_analog[slot];
  if (kind != old) {
    pad_jogcon_motor_command[slot] = pad_jogcon_motor_strength[slot] = 0;
    pad_jogcon_last_steering[slot] = 0;
  }
  // True only when the change goes to or from negCon. That pad takes no configuration commands
  // here, so config mode, lock and motor map must not carry over. Digital to analog keeps them.
  if ((old == kPadNegCon) != (kind == kPadNegCon)) {
    pad_in_config[slot] = 0;
    analog_mode_locked[slot] = 0;
    memset(pad_rumble_map[slot], 0xFF, 6);
    pad_rumble_small[slot] = pad_rumble_large[slot] = 0;
  }
  if (kind == kPadAnalog || kind == kPadJogCon) pad_analog_device[slot] = kind;
  pad_analog[slot] = kind;
}

static void prepare(const uint8_t* bytes, uint8_t len) {
  memcpy(pad_response, bytes, len);
  pad_response_len = len;
}

// The poll answer (also what 0x43 answers outside configuration mode).
static void prepare_poll(int s, uint8_t id) {
  uint8_t r[8] = {id, 0x5A, (uint8_t)(pad_buttons[s] & 0xFF), (uint8_t)(pad_buttons[s] >> 8), 0, 0, 0, 0};
  uint8_t len = 4;
  if (pad_analog[s] == kPadJogCon) {
    // Steering is the left x axis made signed: 0x90 gives 16, 0x70 gives -16.
    int8_t st = (int8_t)(pad_stick[s][0] - 0x80);
    // Direction is relative to the previous poll: 1 when the value rose, 2 when it fell, 0 when
    // unchanged. Preparing an answer therefore has a side effect, the update of the last steering
    // value below.
    uint8_t dir = st > pad_jogcon_last_steering[s] ? 1 : (st < pad_jogcon_last_steering[s] ? 2 : 0);
    r[4] = (uint8_t)st;
    // Sign extension to 16 bits, low byte first: -16 is sent as 0xF0, 0xFF.
    r[5] = st < 0 ? 0xFF : 0x00;
    // Motor command in the high nibble, direction in the low one: command 3 while the value rises
    // gives 0x31.
    r[6] = (uint8_t)((pad_jogcon_motor_command[s] << 4) | dir);
    r[7] = 0;
    pad_jogcon_last_steering[s] = st;
    len = 8;
  } else if (pad_analog[s] == kPadAnalog || pad_in_config[s]) {
    r[4] = pad_stick[s][2];
    r[5] = pad_stick[s][3];
    r[6] = pad_stick[s][0];
    r[7] = pad_stick[s][1];
    len = 8;
  }
  prepare(r, len);
}

// Builds the answer for a command with fixed contents. False means the command is not supported
// and leaves pad_response as it was; command_byte then answers 0xFF and ends the transaction.
static bool prepare_config_answer(int s, uint8_t cmd, bool legacy) {
  bool jog = pad_analog[s] == kPadJogCon;
  uint8_t a = pad_analog[s] != kPadDigital ? 1 : 0;
  uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
  switch (cmd) {
    case 0x44:
    case 0x4F:
      if (legacy) return false;
      break;
    case 0x45:
      if (jog && !legacy) {
        const uint8_t j[8] = {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
        memcpy(r, j, 8);
      } else {
        const uint8_t d[8] = {0xF3, 0x5A, 0x03, a, 0x01, 0x02, 0x01, 0x00};
        memcpy(r, d, 8);
      }
      break;
    case 0x46:
      // A JogCon outside legacy mode gets zeros here. Its values depend on the first parameter, so
      // parameter_byte fills them in later.
      if (!(jog && !legacy)) {
        r[4] = 0x01;
        r[5] = 0x02;
        r[7] = 0x0A;
      }
      break;
    case 0x47:
      r[4] = 0x02;
      r[6] = 0x01;
      break;
    case 0x4C:
      if (!(jog && !legacy)) r[5] = 0x04;
      break;
    case 0x4D:
      // The answer carries the old map. It is copied now, before the parameters of this same
      // command overwrite the map entry by entry.
      if (!legacy) memcpy(r + 2, pad_rumble_map[s], 6);
      break;
    default:
      return false;
  }
  prepare(r, 8);
  return true;
}

static void idle_byte(uint8_t byte) {
  // Pending type changes are applied only here, between transactions, so an answer under way never
  // changes shape. Any idle byte triggers it, whatever device it addresses.
  for (int s = 0; s < 4; s++) {
    // In config mode the request stays pending until the guest leaves that mode.
    if (pad_type_req[s] < 0 || pad_in_config[s]) continue;
    uint8_t req = (uint8_t)pad_type_req[s];
    bool negcon_change = (req == kPadNegCon) != (pad_analog[s] == kPadNegCon);
    // A mode lock set by the guest holds back digital, analog and JogCon changes, but not a switch
    // to or from negCon.
    if (!analog_mode_locked[s] || negcon_change) {
      pad_commit_type(s, req);
      pad_type_req[s] = -1;
    }
  }
  answer(0xFF);
  if (byte == 0x01 && (selected_slot == 0 || selected_slot == 1) && (pad_connected & (1u << selected_slot))) {
    ack();
    pad_state = 1;
    pad_active_logical = selected_slot;
  }
}

static void command_byte(uint8_t cmd) {
  int s = pad_active_logical;
  pad_response_idx = 1;
  // Checked again because the host may have disconnected the pad since the address byte.
  if (s < 0 || s > 3 || !(pad_connected & (1u << s))) {
    pad_go_idle();
    answer(0xFF);
    return;
  }
  pad_current_cmd = cmd;
  // A negCon shows its id to any command, but only a poll goes on; others end unacknowledged after
  // the id.
  if (pad_analog[s] == kPadNegCon) {
    uint8_t r[8] = {0x23, 0x5A, (uint8_t)(pad_buttons[s] & 0xFF), (uint8_t)(pad_buttons[s] >> 8),
                    pad_stick[s][0], pad_negcon_analog[s][0], pad_negcon_analog[s][1], pad_negcon_analog[s][2]};
    prepare(r, 8);
    answer(0x23);
    if (cmd == 0x42) {
      ack();
      pad_state = 2;
    } else {
      pad_go_idle();
    }
    return;
  }
  // In config mode each kind reports 0xF3, and a poll then answers 8 bytes even for a digital pad.
  uint8_t id = pad_in_config[s] ? 0xF3 : kPadId[pad_analog[s]];
  if (cmd == 0x42) {
    prepare_poll(s, id);
    answer(id);
    ack();
    pad_state = 2;
    return;
  }
  // A pad without configuration support answers a poll only, which was handled above.
  if (!pad_supports_config[s]) {
    answer(pad_analog[s] == kPadDigital ? id : 0xFF);
    pad_go_idle();
    return;
  }
  if (cmd == 0x43) {
    // Outside config mode 0x43 answers like a poll, live buttons included. Inside it, or with the
    // legacy flag set, the data bytes are zero.
    if (g_pad_legacy_cfg || pad_in_config[s]) {
      const uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
      prepare(r, 8);
      answer(g_pad_legacy_cfg ? 0xF3 : id);
    } else {
      prepare_poll(s, id);
      answer(id);
    }
    ack();
    pad_state = 2;
    return;
  }
  bool legacy = g_pad_legacy_cfg != 0;
  // Legacy mode accepts its five commands without entering config mode first; otherwise config
  // mode is required.
  bool allowed = legacy ? (cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C || cmd == 0x4D)
                        : (pad_in_config[s] && (cmd == 0x44 || cmd == 0x45 || cmd == 0x46 || cmd == 0x47 ||
                                                cmd == 0x4C || cmd == 0x4D || cmd == 0x4F));
  if (allowed && prepare_config_answer(s, cmd, legacy)) {
    answer(0xF3);
    ack();
    pad_state = 2;
    return;
  }
  answer(0xFF);
  pad_go_idle();
}

static void parameter_byte(uint8_t p) {
  int s = pad_active_logical;
  if (s < 0 || s > 3) s = selected_slot;
  if (s < 0 || s > 3) s = 0;
  // Counts from 0 at the address byte, so the command is 1, the byte answered by 0x5A is 2 and the
  // first real parameter is 3. With pad_response_idx at 2, k is 3.
  int k = pad_response_idx + 1;  // position of this byte in the transaction
  uint8_t cmd = pad_current_cmd;
  if (pad_analog[s] == kPadJogCon) {
    // The first parameter selects which values to report. Patching works because bytes 4 to 7 have
    // not been sent yet: this call sends byte 2.
    if (k == 3) {
      if (cmd == 0x46) {
        if (p == 0) {
          const uint8_t v[4] = {0x01, 0x02, 0x00, 0x0A};
          memcpy(pad_response + 4, v, 4);
        } else if (p == 1) {
          const uint8_t v[4] = {0x01, 0x01, 0x01, 0x14};
          memcpy(pad_response + 4, v, 4);
        }
      } else if (cmd == 0x47) {
        if (p != 0) memset(pad_response + 4, 0, 4);
      } else if (cmd == 0x4C) {
        if (p == 0) pad_response[5] = 0x04;
        if (p == 1) pad_response[4] = 0x03;
      }
    }
    if (cmd == 0x42 && k >= 3 && k <= 8) {
      uint8_t m = pad_rumble_map[s][k - 3];
      if (m == 0) {
        // One byte carries both values: 0x3F means command 3, strength 15.
        pad_jogcon_motor_command[s] = p >> 4;
        pad_jogcon_motor_strength[s] = p & 0x0F;
      } else if (m == 1) {
        pad_rumble_large[s] = p;
      }
    }
  } else if (cmd == 0x42 && pad_analog[s] != kPadNegCon && k >= 3 && k <= 8) {
    // k of 3 to 8 maps to entries 0 to 5. A digital answer is 4 bytes long and ends at k = 4, so
    // only the first two entries take effect there.
    uint8_t m = pad_rumble_map[s][k - 3];
    if (m == 0) pad_rumble_small[s] = p;
    if (m == 1) pad_rumble_large[s] = p;
  }
  if (cmd == 0x4D && k >= 3 && k <= 8) pad_rumble_map[s][k - 3] = p;
  if (!g_pad_legacy_cfg) {
    // Any first parameter other than 1 leaves config mode. The change shows from the next command
    // on, as this answer is already built.
    if (cmd == 0x43 && k == 3) pad_in_config[s] = p == 1 ? 1 : 0;
    if (cmd == 0x44 && k == 3) {
      // Sets the kind directly instead of through pad_commit_type, so motor and steering state
      // survives a guest mode switch.
      pad_analog[s] = p == 1 ? pad_analog_device[s] : (uint8_t)kPadDigital;
      // The guest's choice overrides a host request still waiting.
      pad_type_req[s] = -1;
    }
    if (cmd == 0x44 && k == 4) {
      // 3 locks the mode and 2 unlocks it; other values leave the lock alone.
      if (p == 3) analog_mode_locked[s] = 1;
      if (p == 2) analog_mode_locked[s] = 0;
    }
  }
  // The id went out with the command, so a 4-byte answer takes three calls here, for indexes 1, 2
  // and 3. The last goes without acknowledge.
  if (pad_response_idx < pad_response_len) {
    answer(pad_response[pad_response_idx]);
    pad_response_idx++;
    if (pad_response_idx < pad_response_len)
      ack();
    else
      pad_go_idle();
  } else {
    pad_go_idle();
    answer(0xFF);
  }
}

void pad_process_byte(uint8_t byte) {
  switch (pad_state) {
    case 0:
      idle_byte(byte);
      break;
    case 1:
      command_byte(byte);
      break;
    default:
      parameter_byte(byte);
      break;
  }
}

// ---- host setters and getters ----------------------------------------------------

static bool bad_slot(int slot) { return slot < 0 || slot > 3; }

void sio_set_pad_state(uint16_t buttons) { pad_buttons[0] = buttons; }
void sio_set_pad_state_slot(int slot, uint16_t buttons) {
  if (!bad_slot(slot)) pad_buttons[slot] = buttons;
}
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (bad_slot(slot)) return;
  pad_stick[slot][0] = lx;
  pad_stick[slot][1] = ly;
  pad_stick[slot][2] = rx;
  pad_stick[slot][3] = ry;
}
void sio_set_pad_negcon(int slot, uint8_t i, uint8_t ii, uint8_t l) {
  if (bad_slot(slot)) return;
  pad_negcon_analog[slot][0] = i;
  pad_negcon_analog[slot][1] = ii;
  pad_negcon_analog[slot][2] = l;
}
// Takes effect immediately, even in config mode or with the mode locked, unlike
// sio_request_pad_type. An unknown kind becomes 0, and a JogCon is made config capable.
void sio_set_pad_type(int slot, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (bad_slot(slot)) return;
  if (kind < 0 || kind > 3) kind = 0;
  if (kind == kPadJogCon) pad_supports_config[slot] = 1;
  pad_commit_type(slot, (uint8_t)kind);
  pad_type_req[slot] = -1;
  sio_set_pad_sticks(slot, lx, ly, rx, ry);
}
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (bad_slot(slot)) return;
  if (analog) pad_analog_device[slot] = 1;
  pad_commit_type(slot, analog ? (uint8_t)kPadAnalog : (uint8_t)kPadDigital);
  pad_type_req[slot] = -1;
  sio_set_pad_sticks(slot, lx, ly, rx, ry);
}
void sio_request_pad_type(int slot, int kind) {
  if (bad_slot(slot)) return;
  if (kind < 0 || kind > 3) kind = 0;
  if (kind == kPadJogCon) pad_supports_config[slot] = 1;
  // Asking for the current kind cancels an earlier request still pending.
  pad_type_req[slot] = kind == pad_analog[slot] ? -1 : (int8_t)kind;
}
void sio_set_pad_connected(int slot, int connected) {
  if (bad_slot(slot)) return;
  if (connected) {
    pad_connected |= (uint8_t)(1u << slot);
  } else {
    pad_connected &= (uint8_t)~(1u << slot);
    // Motors are cleared so that a pad plugged in again does not start with old rumble; its kind
    // and motor map are kept.
    pad_rumble_small[slot] = pad_rumble_large[slot] = 0;
    pad_jogcon_motor_command[slot] = pad_jogcon_motor_strength[slot] = 0;
    pad_jogcon_last_steering[slot] = 0;
  }
}
void sio_connect_pad(int slot) {
  if (!bad_slot(slot)) pad_connected |= (uint8_t)(1u << slot);
}
void sio_set_pad_config_capable(int slot, int capable) {
  if (bad_slot(slot)) return;
  pad_supports_config[slot] = capable ? 1 : 0;
  if (!capable) {
    // Without this the pad would be stuck in config mode, since command_byte refuses the 0x43
    // needed to leave it.
    pad_in_config[slot] = 0;
    pad_rumble_small[slot] = pad_rumble_large[slot] = 0;
  }
}
void sio_set_legacy_cfg(int flag) {
  // Legacy mode ignores the parameter that leaves config mode, so no slot may enter it with that
  // mode on.
  for (int s = 0; s < 4; s++) pad_in_config[s] = 0;
  g_pad_legacy_cfg = flag ? 1 : 0;
}
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
void sio_set_multitap_analog(int flag) { sio_multitap_analog_hack = flag ? 1 : 0; }

// Puts pads and protocol into one fixed starting state, so that it does not depend on what each
// peer had set before.
void sio_netplay_canonicalize_session_pads(int count) {
  pad_go_idle();
  selected_slot = 0;
  pad_active_logical = 0;
  memset(pad_response, 0, sizeof pad_response);
  if (active_device == 1) active_device = 0;
  // Clamped to 2 to 4 slots: 1 gives 2, 7 gives 4. Slots from n up are disconnected.
  int n = count < 2 ? 2 : (count > 4 ? 4 : count);
  for (int s = 0; s < 4; s++) {
    if (s < n) {
      pad_connected |= (uint8_t)(1u << s);
      pad_commit_type(s, kPadDigital);
      memset(pad_stick[s], 0x80, 4);
      pad_buttons[s] = 0xFFFF;
      pad_in_config[s] = 0;
      analog_mode_locked[s] = 0;
      pad_type_req[s] = -1;
      pad_supports_config[s] = 1;
      pad_analog_device[s] = 1;
      memset(pad_rumble_map[s], 0xFF, 6);
      pad_rumble_small[s] = pad_rumble_large[s] = 0;
    } else {
      pad_rumble_small[s] = pad_rumble_large[s] = 0;
      pad_jogcon_motor_command[s] = pad_jogcon_motor_strength[s] = 0;
      pad_jogcon_last_steering[s] = 0;
      pad_connected &= (uint8_t)~(1u << s);
      pad_commit_type(s, kPadDigital);
      pad_type_req[s] = -1;
      pad_buttons[s] = 0xFFFF;
      pad_in_config[s] = 0;
      memset(pad_stick[s], 0x80, 4);
    }
  }
}

uint16_t sio_get_pad_buttons() { return pad_buttons[0]; }
int sio_get_pad_buttons_slot(int slot) { return bad_slot(slot) ? -1 : pad_buttons[slot]; }
int sio_get_pad_connected(int slot) { return bad_slot(slot) ? 0 : (pad_connected >> slot) & 1; }
int sio_get_pad_analog(int slot) { return bad_slot(slot) ? 0 : pad_analog[slot]; }
void sio_get_pad_sticks(int slot, uint8_t out[4]) {
  if (!out) return;
  if (bad_slot(slot)) {
    memset(out, 0x80, 4);
    return;
  }
  memcpy(out, pad_stick[slot], 4);
}
void sio_get_pad_negcon(int slot, uint8_t out[3]) {
  if (!out) return;
  if (bad_slot(slot)) {
    memset(out, 0, 3);
    return;
  }
  memcpy(out, pad_negcon_analog[slot], 3);
}
int sio_get_pad_mode_locked(int slot) { return bad_slot(slot) ? 0 : analog_mode_locked[slot]; }
// A disconnected pad or bad slot reports both motors as 0. Either pointer may be null; the large
// motor's value is also returned.
int sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor) {
  uint8_t s = 0, l = 0;
  if (!bad_slot(slot) && sio_get_pad_connected(slot)) {
    s = pad_rumble_small[slot];
    l = pad_rumble_large[slot];
  }
  if (small_motor) *small_motor = s;
  if (large_motor) *large_motor = l;
  return l;
}
int sio_get_pad_jogcon_motor(int slot, uint8_t* command, uint8_t* strength) {
  uint8_t c = 0, st = 0;
  // Motor values count only while the pad is connected and currently a JogCon.
  if (!bad_slot(slot) && sio_get_pad_connected(slot) && pad_analog[slot] == kPadJogCon) {
    c = pad_jogcon_motor_command[slot];
    st = pad_jogcon_motor_strength[slot];
  }
  if (command) *command = c;
  if (strength) *strength = st;
  return st;
}
int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
int sio_get_multitap_analog() { return sio_multitap_analog_hack; }
