// Chat filter: masks listed words in a chat line before it is shown or sent
// (lobby chat and LAN lobby chat).
//
// The word list is compiled in from vask_chat_words.txt: one word a line, a
// line starting with '~' a fragment (matched anywhere, also inside a longer
// word), every other line a whole word (matched only between word
// boundaries). Both the list and the text are folded before they are
// compared: case, accents, fullwidth forms and the usual look-alike digits
// and signs ("4" for 'a', "$" for 's') all meet in one form. Longer words
// (four or more letters) also match with filler between their letters
// ("f.o.o") and a letter repeated ("fooooo"). Every character of a match
// becomes one '*'.
//
// The list is parsed on first use, together with the switch VASK_CHAT_FILTER
// (off when its first character is '0', 'n', 'N', 'f' or 'F'). The decode
// buffers are static: the filter is used from one thread (the launcher's).
#pragma once
#include <cstddef>

constexpr int kVaskChatFilterMaxWords = 1024;
constexpr int kVaskChatFilterMaxWordCodePoints = 32;
constexpr int kVaskChatFilterMaxCodePoints = 1024;  // longer lines are left as they are

// 1 unless switched off, and only while the list has words.
int vask_chat_filter_enabled();
int vask_chat_filter_word_count();
// Masks listed words in the zero-terminated UTF-8 text (capacity bytes) in
// place; the number of masked occurrences (0: the text is unchanged). A
// text of more than 1024 code points or with a malformed or cut UTF-8
// sequence is left unchanged.
int vask_chat_filter_apply(char* text, size_t capacity);
// Copies source (null: an empty text) cut to at most capacity - 1 bytes on
// a character boundary into destination, then filters the copy; the
// filter's result.
int vask_chat_filter_copy(const char* source, char* destination, size_t capacity);

// The folded form of one code point, the form both the list and the text are
// compared in.
unsigned vask_chat_filter_fold(unsigned code_point);

// Tests: the next use parses words (null: the compiled-in list again) and
// reads VASK_CHAT_FILTER anew.
void vask_chat_filter_set_words_for_test(const char* words);
