// Collapsible sections of the HTML import: the shapes in which a section
// comes back as HTML (the system's own renderer's head div of class
// "sctnh-" with its twistie glyph, a table whose first cell holds the
// glyph, a twistie image in a table or beside the title) recognised on a
// div, with what the section bar needs: title, header texts, title font and
// bar colour. Nothing is built here.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

// Room of the texts ConvertHTMLSection fills (terminator included).
constexpr DWORD kImportSectionTitleSize = 100;
constexpr DWORD kImportSectionHeaderSize = 64;

// The twistie glyphs the renderer writes before a title (UTF-8).
constexpr char kGlyphExpanded[] = "\xE2\x96\xBC";   // U+25BC
constexpr char kGlyphCollapsed[] = "\xE2\x96\xB6";  // U+25B6
constexpr DWORD kGlyphBytes = 3;

// The first text node at or below node, in document order, holding a
// character other than blank, CR and LF; skip is passed over, and once it
// is passed, text nodes ending at or before its end; text nodes ending at
// or before position are passed over (position 0: no limit). Null when
// there is none.
HtmlNode* FindNonBlankTextNode(HtmlNode* node, const HtmlNode* skip, DWORD position);

// The twistie text: a non-blank text node is the answer when its text
// equals text (prefix 0) or begins with it (prefix 1), else null; an
// element's children are searched in order, each child element
// recursively (a hit is the answer), and the first non-blank text child
// decides for its level. skip is passed over once.
HtmlNode* MatchFirstTextNode(HtmlNode* node, const HtmlNode* skip, const char* text, int prefix);

// The nearest ancestor element named name (without regard to case).
HtmlNode* FindAncestorElement(const HtmlNode* node, const char* name);

// 1 when the element (a div, or a table a section div holds as its first)
// is a collapsible section, else 0. Any output may be null: title
// (kImportSectionTitleSize bytes), the two header texts (kImportSectionHeaderSize
// bytes each), the title font (a font id, written whole), the bar colour
// and its colour flags. The texts are LMBCS. currentAttribute is left at
// the head div's class (or null).
int ConvertHTMLSection(HTMLImport* import, HtmlNode* element, char* first_header, char* title,
                       char* second_header, DWORD* title_font, DWORD* bar_colour,
                       WORD* colour_flags);

}  // namespace qv
