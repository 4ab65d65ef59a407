// The choices of a keyword-list record (0xFF8F, host form): its font, its
// flags and, per choice, whether it is selected and its text. Read here
// once for every user; each keeps its own rule for the text it shows.
#pragma once
#include "platform/types.h"

namespace qv {

// A keyword-list record as read: the font id of the choices, the count of
// choices, the flags (bit 0: radio buttons, else check boxes; bits 1-3: the
// number of columns less one) and where the marks, lengths and texts lie.
struct KeywordList {
  DWORD fontId = 0;
  WORD count = 0;
  WORD flags = 0;
  const BYTE* marks = nullptr;    // one byte per choice: '1' selected
  const BYTE* lengths = nullptr;  // one WORD per choice
  const char* texts = nullptr;    // the texts one after another
  DWORD textBytes = 0;            // bytes of the record from texts on
};

// Reads a keyword-list record of length bytes. False when the record is
// too short for its fixed part; a count whose marks and lengths do not fit
// the record reads as no choice.
bool ReadKeywordList(const BYTE* record, DWORD length, KeywordList* list);

// One choice: its whole text (display text and alias) and whether it is
// selected.
struct KeywordChoice {
  const char* text = nullptr;
  WORD length = 0;
  bool selected = false;
};
// Choice index, whose text starts at *text_at bytes into the texts (0 for
// the first; each call moves it past the choice, so choices are read in
// order). False past the count, or for a choice whose text runs past the
// record (it and those after it are not read).
bool NextKeywordChoice(const KeywordList& list, WORD index, DWORD* text_at, KeywordChoice* choice);

// The number of columns of the list: 1 to 8.
inline int KeywordColumns(const KeywordList& list) { return ((list.flags & 0x000E) >> 1) + 1; }
// Radio buttons (else check boxes).
inline bool KeywordIsRadio(const KeywordList& list) { return (list.flags & 0x0001) != 0; }

}  // namespace qv
