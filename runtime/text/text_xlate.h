// In-game text translation: players' TOML tables replace the title's
// Shift-JIS text records when a guest text routine is entered, patch fixed
// glyph labels, in-place messages and separators in RAM, patch VRAM
// rectangles after the title uploads them, and capture strings no table
// covers yet.
//
// All state is this module's; every call runs on the emulation thread
// except the debug reply, which runs there too (inside the debug server's
// poll). One lock guards the tables; the entry hook takes it only around a
// table lookup or a capture update.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CPUState;

// Loads the tables of <base_folder>/translations (base_folder empty: no
// folder). The language is PSX_LANG when set, else language when not
// empty, else the current one ("en" at start). PSX_XLATE_CAPTURE "1..."
// turns capture on, "0..." off; PSX_XLATE_ALLOW_NUL and PSX_XLATE_LE are
// read here.
void text_xlate_init(const char* base_folder, const char* language);
// Takes PSX_LANG when set, else language (null = empty), and reloads the
// tables when that differs from the current language.
void text_xlate_set_language(const char* language);
// Writes the status value named by sub (null = "stats"; "reload", "vpatch",
// "glyph", "todo", anything else: every captured record) as one JSON value
// into buffer; returns its length, 0 when buffer is null or size <= 0.
int text_xlate_debug_json(const char* sub, char* buffer, int size);
// Non-zero while replacement or capture is on: the function-entry hooks of
// the interpreter must then run for every call.
int text_xlate_entry_hook_wanted();

// Called by the function-entry trace for every guest function entry before
// the target runs (pc is the target). May point the argument registers
// a0..a3 at translated records written below sp.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
// Called after the GPU committed a CPU-to-VRAM transfer of the rectangle
// (x, y, w, h): writes the VRAM patches that lie wholly inside it and whose
// expected pixels are there.
void text_xlate_vram_upload(int x, int y, int w, int h);

// ---- Shift-JIS helpers (the entry hook's own steps; plain functions) --------
enum : int { kXlateTermNone = 0, kXlateTermNul = 1, kXlateTermFFFF = 2 };
constexpr uint32_t kXlateRecordMax = 512;  // bytes of a record, terminator excluded

// First byte of a record: printable ASCII, a double-byte lead or half-width kana.
constexpr bool sj_first_byte_textish(uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}
// Reads the record at guest address addr (RAM window only) into out; true
// with its length and terminator kind when it holds text (2 double-byte or
// 3 characters) and ends within 512 bytes.
bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t out[kXlateRecordMax], uint32_t* len, int* term);
// Whether a record looks like the title's Japanese text (worth showing to
// translators).
bool sj_capture_worthy(const uint8_t* bytes, uint32_t len);
// The hash that keys the text table: FNV-1a 64 over the record bytes.
uint64_t sj_text_hash(const uint8_t* bytes, size_t len);
// UTF-8 translation to the title's Shift-JIS subset; LF, form feed and CR
// stay single bytes. Writes at most cap bytes; returns the length, or
// cap + 1 when the result does not fit.
size_t sj_transcode(const char* utf8, size_t n, uint8_t* out, size_t cap);
