// Compositions inside the platform layer: the record buffer that
// RichTextAddText and RichTextRenderNote fill and RichTextClose writes.
#pragma once
#include "platform/richtext.h"

#include <string>
#include <vector>

namespace qv::richtext {

// Record signatures (node form) that compositions make and read.
constexpr WORD kSigParagraph = 0x81;
constexpr WORD kSigPabReference = 0x83;
constexpr WORD kSigStyleName = 0xA6;
constexpr WORD kSigBegin = 0xDD;
constexpr WORD kSigEnd = 0xDE;
constexpr WORD kSigPabDefinition = 0xFF82;
constexpr WORD kSigText = 0xFF85;
constexpr WORD kSigField = 0xFF8A;
constexpr WORD kSigFontTable = 0xFF8B;

// One face of a font table ("$Fonts"): faces 0-4 are the standard ones,
// table faces are numbered from 5.
struct Face {
  BYTE id = 0;
  BYTE family = 0;
  std::string name;
};
constexpr BYTE kFirstTableFace = 5;

struct Composition {
  NOTEHANDLE note = NULLHANDLE;
  std::string item;
  std::vector<BYTE> records;  // stored form, each record padded to an even length
  bool paragraph_open = false;
  DWORD last_pab = 1;         // highest paragraph-definition id in use
  bool fonts_loaded = false;  // fonts holds the note's "$Fonts"
  bool fonts_changed = false; // faces were added: "$Fonts" is written on close
  std::vector<Face> fonts;
  std::vector<BYTE> scratch;  // host form of the record being made
};

// The composition of a handle, or null.
Composition* GetComposition(DHANDLE handle);

// The first record of every composition: its paragraph definition.
STATUS StartRecords(Composition* c);
// Starts a paragraph of the composition's own definition.
STATUS OpenParagraph(Composition* c);
// Appends LMBCS text in text records of the font (a run longer than a text
// record holds is cut between characters). Opens a paragraph when none is.
STATUS AppendText(Composition* c, DWORD font, const char* text, std::size_t length);

// The faces of a note's "$Fonts" (empty when it has none).
std::vector<Face> ReadFonts(NOTEHANDLE note);
// The stored value (type word included) of a "$Fonts" item of the faces.
std::vector<BYTE> FontsValue(const std::vector<Face>& faces);

}  // namespace qv::richtext
