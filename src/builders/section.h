// Collapsible sections: the records that open one.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Section flags (the 32-bit word of the section record).
constexpr DWORD kSectionEditorsOnly = 0x1;
constexpr DWORD kSectionExpanded = 0x2;
constexpr DWORD kSectionPreviewOnly = 0x4;
constexpr DWORD kSectionExpandRead = 0x10;     // auto-expand when read
constexpr DWORD kSectionExpandPreview = 0x20;
constexpr DWORD kSectionExpandEdit = 0x40;
constexpr DWORD kSectionExpandPrint = 0x80;
constexpr DWORD kSectionCollapseRead = 0x100;  // auto-collapse when read
constexpr DWORD kSectionCollapsePreview = 0x200;
constexpr DWORD kSectionCollapseEdit = 0x400;
constexpr DWORD kSectionCollapsePrint = 0x800;
constexpr DWORD kSectionBorderInvisible = 0x1000;
constexpr DWORD kSectionTitleHiddenExpanded = 0x4000;
constexpr DWORD kSectionPlainBorder = 0x8000;
constexpr DWORD kSectionHasOptions = 0x4000000;
constexpr int kSectionStyleShift = 28;  // bits 28 to 30: the border style
constexpr DWORD kSectionDefaultFlags = kSectionHasOptions | (1u << kSectionStyleShift);
static_assert(kSectionDefaultFlags == 0x14000000, "a section without options");

// The title a section record holds at most: the record (header, flags, font
// id, border colour, title and its terminator, rounded up to even) within
// the longest record the converter takes.
constexpr DWORD kSectionRecordFixed = 14;

// Emits the records that open a section at the walk's position: its own
// paragraph (the context's default paragraph definition shifted a quarter
// inch left, under a new id), the section hotspot (left open: the content
// follows and the caller closes it), the title bar (BEGIN, section record,
// colour record, the tab-style record, END), then a fresh paragraph in the
// default font. The title is the action's option text; the title font is
// title_font (kept in the item as the section title font) or the one kept,
// changed by the action's parsed font spec; the session's section option
// text gives the border style, expand rules and border colour, and
// fallback_rgb the border colour when a title font was given without
// BorderColor=. Returns 0 or the first failing emit's status; 1028 without
// context, session or item, or for a title too long for one record (nothing
// emitted).
STATUS BuildSection(RTActionContext* ctx, const DWORD* title_font, DWORD fallback_rgb);

}  // namespace qv
