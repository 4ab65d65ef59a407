// The chunk methods of links, sections, anchors, layers, image resources
// and page breaks; each one run of the editing frame. Links travel to the
// engine in the chunk's link kind and six held texts, which only borrow
// the caller's texts for the call.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/edit_frame.h"
#include "chunk/link_arms.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/status.h"

namespace qv {
namespace {

// Turns calls that add or make rich text elements into RunEditFrame runs, each with an action
// code, four numbers and up to two texts. The link, anchor, image resource and page break fronts
// hand a placement (1 to append, 0 to insert, or the caller's own) to a shared helper, which opens
// a PlacementScope before the run. What does not fit the arguments travels in shared state: links
// in the chunk's held texts, section colours and options in the session globals, a layer's formula
// in the session's message buffer. That state must be filled before the run and is emptied or
// released after it, so later calls do not meet stale values.
constexpr char kUntitledSection[] = "Untitled section";
constexpr char kSectionTitleFont[] = "Black Plain 10pt Default Sans Serif";
constexpr char kBlack[] = "BLACK";
constexpr char kImageKind[] = "IMAGE";
constexpr WORD kImageResourceType = 3;
constexpr WORD kSharedImageResourceClass = 19;

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The held texts released (their owned copies freed), then filled with the
// caller's texts for the call.
void HoldLinkTexts(VexilRTChunk* chunk, const char* const texts[kEventRetStringSlots]) {
  // Slot numbers start at 1 while the array below starts at 0. Releasing has to come first:
  // storing the borrowed pointers over owned copies would lose those copies.
  for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk->CleanupEventRetString(slot);
  for (int i = 0; i < kEventRetStringSlots; ++i)
    chunk->eventRetStrings[i] = const_cast<char*>(texts[i]);  // borrowed; never written
}

// The held texts emptied without freeing: they were the caller's.
void EmptyLinkTexts(VexilRTChunk* chunk) {
  // A caller's pointer left here would reach the next CleanupEventRetString, which would treat it
  // as an owned copy.
  for (char*& text : chunk->eventRetStrings) text = nullptr;
}

// Reads a colour word into a colour index and RGB value; an unknown word
// leaves them as they were.
void ReadBorderColor(const char* text, WORD* index, DWORD* rgb) {
  // Parsing goes into locals so that a failed parse cannot touch the outputs. An RGB value of 0
  // counts as none given: index 4 with value 0 stores PaletteRgb(4), while a nonzero value is
  // stored as it is.
  WORD i = 0;
  DWORD value = 0;
  if (ParseColorValue(text, &i, &value, nullptr) != NOERROR) return;
  *index = i;
  *rgb = value != 0 ? value : PaletteRgb(i);
}

// The value of key, upper-cased, or "BLACK" when absent.
void BorderColorOption(const char* options, const char* key, char* value) {
  // The key carries its own '=', and value must have room for kOptionValueBufferSize bytes. Only
  // ASCII letters are raised, in place, so "blue" becomes "BLUE" and other bytes stay.
  if (!GetOptionValue(options, key, value)) std::strcpy(value, kBlack);
  for (char* p = value; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// Shared by the three link methods that take a placement. The return value tells only whether the
// target was accepted; the result of the run is not passed on, unlike in MakeLink.
WORD RunLink(VexilRTChunk* chunk, const char* link_text, WORD link_text_length,
             const char* target, const char* view_id, const char* note_id,
             const char* popup_text, WORD popup_length, const char* hint_server,
             WORD hint_length, const char* anchor_text, WORD anchor_length, int placement) {
  // Done before the target is checked, so a refused call also leaves no text of an earlier link
  // held.
  for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk->CleanupEventRetString(slot);
  PlacementScope place(chunk, placement);
  // Without a link text the link is an icon, with one it is text. A colon anywhere in the target
  // overrides both: target "a:b" gives the URL kind whether or not there is a link text.
  chunk->eventWritePosition = Empty(link_text) ? kLinkKindIcon : kLinkKindText;
  if (Empty(target)) return kStatusBadArgument;
  if (std::strchr(target, ':') != nullptr) chunk->eventWritePosition = kLinkKindUrl;
  // The order is fixed by slot: target, view, note, popup, hint, anchor. The link text is not
  // held; it goes to the run as its first text.
  const char* const texts[kEventRetStringSlots] = {target,     view_id,     note_id,
                                                   popup_text, hint_server, anchor_text};
  HoldLinkTexts(chunk, texts);
  // The slots carry bare pointers, so the popup, hint and anchor lengths have to travel as numbers
  // beside the link text's length.
  RunEditFrame(chunk, kActionLink, link_text_length, popup_length, hint_length, anchor_length,
               link_text, nullptr);
  EmptyLinkTexts(chunk);
  return NOERROR;
}

WORD RunResource(VexilRTChunk* chunk, const char* kind, const char* name, const char* options,
                 int placement) {
  // A null or empty kind is taken as an image, and "image" matches in any letter case. Another
  // kind is refused before the placement scope opens.
  if (!Empty(kind) && strcasecmp(kind, kImageKind) != 0) return kStatusBadArgument;
  PlacementScope place(chunk, placement);
  RunEditFrame(chunk, kActionImageResource, kImageResourceType, kSharedImageResourceClass, 0, 0,
               name, options);
  return NOERROR;
}

// The length travels as the second number and the first stays 0. The name is passed on unchecked,
// and the caller gets the run's own result.
WORD RunAnchor(VexilRTChunk* chunk, const char* name, WORD length, int placement) {
  PlacementScope place(chunk, placement);
  return RunEditFrame(chunk, kActionAnchor, 0, length, 0, 0, name, nullptr);
}

WORD RunPageBreak(VexilRTChunk* chunk, int placement) {
  PlacementScope place(chunk, placement);
  return RunEditFrame(chunk, kActionPageBreak, 0, 0, 0, 0, nullptr, nullptr);
}

// A layer position value: a blank or ';' in it is refused with its message.
bool PositionValueRefused(VexilRTChunk* chunk, const char* value, const char* name) {
  // AppendLayer joins the values with ';', so one inside a value would shift the fields after it:
  // a top of "10;20" would put 20 where left belongs. The value must not be null, which the caller
  // ensures by filling in fallbacks first.
  if (std::strpbrk(value, " ;") == nullptr) return false;
  char message[96];
  std::snprintf(message, sizeof message,
                "ORSAN: Invalid '%s' for AppendLayer. No spaces or semicolons!", name);
  chunk->errorCode = kCodeInvalidArgument;
  RaiseErrorText(message);
  return true;
}

// The message buffer emptied: no compiled formula held.
void EmptyMessageBuffer(LSXLsiSession* session) {
  // Both are cleared because a reader may take the length word when it is nonzero and the text's
  // own length otherwise.
  session->messageWord = 0;
  session->messageBuffer[0] = '\0';
}

}  // namespace

// Options come in two forms. Without '=' the whole text is one colour word for the first border
// colour. With '=' the two border keys are read, a missing one counting as BLACK, and the text
// itself is also handed to the section builder.
WORD VexilRTChunk::MakeSection(const char* title, const char* title_font, const char* options) {
  SessionGlobals* g = session->globals;
  g->sectionOptions = nullptr;
  if (Empty(title)) title = kUntitledSection;
  if (Empty(title_font)) title_font = kSectionTitleFont;
  // ReadBorderColor writes nothing for an unknown word, so without this reset such a section would
  // take the previous one's first border colour.
  g->sectionBorderColor = 0;
  g->sectionBorderRgb = 0;
  char* copy = nullptr;
  if (!Empty(options)) {
    if (std::strchr(options, '=') == nullptr) {
      ReadBorderColor(options, &g->sectionBorderColor, &g->sectionBorderRgb);
    } else {
      char value[kOptionValueBufferSize];
      BorderColorOption(options, "BorderColor=", value);
      ReadBorderColor(value, &g->sectionBorderColor, &g->sectionBorderRgb);
      BorderColorOption(options, "BorderColor2=", value);
      ReadBorderColor(value, &g->sectionBorderColor2, &g->sectionBorderRgb2);
      copy = QV_STRDUP(session, options, static_cast<DWORD>(std::strlen(options)));
      // Returns before the run, so no section is made, though the border colours in the globals
      // are already set.
      if (copy == nullptr) {
        status = kStatusOutOfMemory;
        return kStatusOutOfMemory;
      }
    }
  }
  WORD result;
  {
    // The section builder reads the options for this run alone.
    GlobalScope<const char*> section_options(g->sectionOptions, copy);
    result = RunEditFrame(this, kActionSection, 0, 0, 0, 0, title, title_font);
  }
  // Freed only after the block above has closed, so the global does not point at the copy once it
  // is gone.
  if (copy != nullptr) QV_FREE(session, copy);
  return result;
}

// Unlike RunLink this takes no link text, lengths or placement: the kind is text or URL, never
// icon, the anchor slot stays null and the run's result is returned. An empty target returns
// before the held texts are touched, but after the kind is set.
WORD VexilRTChunk::MakeLink(const char* target, const char* view_id, const char* note_id,
                            const char* popup_text, WORD /*reserved1*/,
                            const char* /*reserved_text*/, WORD /*reserved2*/,
                            const char* hint_server, WORD /*reserved3*/) {
  eventWritePosition = kLinkKindText;
  if (Empty(target)) return kStatusBadArgument;
  if (std::strchr(target, ':') != nullptr) eventWritePosition = kLinkKindUrl;
  const char* const texts[kEventRetStringSlots] = {target,     view_id,     note_id,
                                                   popup_text, hint_server, nullptr};
  HoldLinkTexts(this, texts);
  const WORD result = RunEditFrame(this, kActionMakeLink, 0, 0, 0, 0, nullptr, nullptr);
  EmptyLinkTexts(this);
  return result;
}

WORD VexilRTChunk::AppendLinkInternal(const char* link_text, WORD link_text_length,
                                      const char* target, const char* view_id,
                                      const char* note_id, const char* popup_text,
                                      WORD popup_length, const char* hint_server,
                                      WORD hint_length, const char* anchor_text,
                                      WORD anchor_length, int placement) {
  return RunLink(this, link_text, link_text_length, target, view_id, note_id, popup_text,
                 popup_length, hint_server, hint_length, anchor_text, anchor_length, placement);
}

WORD VexilRTChunk::AppendLink(const char* link_text, WORD link_text_length, const char* target,
                              const char* view_id, const char* note_id, const char* popup_text,
                              WORD popup_length, const char* hint_server, WORD hint_length,
                              const char* anchor_text, WORD anchor_length) {
  return RunLink(this, link_text, link_text_length, target, view_id, note_id, popup_text,
                 popup_length, hint_server, hint_length, anchor_text, anchor_length, 1);
}

WORD VexilRTChunk::InsertLink(const char* link_text, WORD link_text_length, const char* target,
                              const char* view_id, const char* note_id, const char* popup_text,
                              WORD popup_length, const char* hint_server, WORD hint_length,
                              const char* anchor_text, WORD anchor_length) {
  return RunLink(this, link_text, link_text_length, target, view_id, note_id, popup_text,
                 popup_length, hint_server, hint_length, anchor_text, anchor_length, 0);
}

WORD VexilRTChunk::AppendAnchor(const char* name, WORD length) {
  return RunAnchor(this, name, length, 1);
}

WORD VexilRTChunk::InsertAnchor(const char* name, WORD length) {
  return RunAnchor(this, name, length, 0);
}

// A formula that does not compile does not stop the layer: it is built without one, and the
// refusal is reported through the return value, status and errorCode.
WORD VexilRTChunk::AppendLayer(const char* top, const char* left, const char* height,
                               const char* width, WORD layer, const char* options,
                               const char* extra, const char* formula, WORD formula_length) {
  PlacementScope place(this, 1);
  struct Value {
    const char*& text;
    const char* fallback;
    const char* name;
  };
  // Each text member refers to the parameter itself, so storing a fallback changes the parameter.
  // The values are checked in this order, and the first bad one ends the call.
  Value values[] = {{top, "auto", "top"},
                    {left, "auto", "left"},
                    {height, "150px", "height"},
                    {width, "250px", "width"}};
  for (Value& v : values) {
    if (Empty(v.text)) v.text = v.fallback;
    if (PositionValueRefused(this, v.text, v.name)) return kCodeInvalidArgument;
  }
  // With no formula given, the builder must find an empty buffer rather than bytes from an earlier
  // call.
  EmptyMessageBuffer(session);
  status = NOERROR;

  // The hide formula, compiled into the message buffer for the builder.
  STATUS compiled_status = NOERROR;
  DHANDLE compiled = NULLHANDLE;
  if (formula != nullptr && formula_length != 0) {
    WORD compiled_length = 0;
    compiled_status = FormulaCompile(nullptr, 0, formula, formula_length, &compiled,
                                     &compiled_length, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    const void* bytes = nullptr;
    if (compiled_status == NOERROR) {
      // A formula larger than the buffer counts as one that does not compile.
      if (compiled_length > kMessageBufferSize) compiled_status = kStatusGenericFailure;
      else if ((bytes = MemLock(compiled)) == nullptr) compiled_status = kStatusGenericFailure;
    } else {
      // A failed compile leaves nothing to release, so the handle is cleared and the release at
      // the end passes it by.
      compiled = NULLHANDLE;
    }
    if (compiled_status == NOERROR) {
      // No NUL is put after the compiled bytes, so messageWord is what tells their length.
      std::memcpy(session->messageBuffer, bytes, compiled_length);
      session->messageWord = compiled_length;
    } else {
      errorCode = kCodeInvalidArgument;
      status = kStatusGenericFailure;
      EmptyMessageBuffer(session);
    }
  }

  // The position text: top, left, width, height and the extra part.
  const char* tail = extra != nullptr ? extra : "";
  // Width comes before height in the text, hence index 3 before 2. With all fallbacks and no extra
  // it reads "auto;auto;250px;150px;", 22 characters, or 23 bytes with the NUL.
  const std::size_t size = std::strlen(values[0].text) + std::strlen(values[1].text) +
                           std::strlen(values[3].text) + std::strlen(values[2].text) +
                           std::strlen(tail) + kLayerPositionFields + 1;
  char* position = static_cast<char*>(QV_ALLOC(session, static_cast<DWORD>(size), 1));
  if (position == nullptr) {
    status = kStatusOutOfMemory;
  } else {
    std::snprintf(position, size, "%s;%s;%s;%s;%s", values[0].text, values[1].text,
                  values[3].text, values[2].text, tail);
    // The engine run starts with a clean status and code: a formula's
    // refusal is put back unless the run has its own.
    const STATUS kept = status;
    const WORD kept_code = errorCode;
    RunEditFrame(this, kActionLayer, layer, 0, 0, 0, options, position);
    // After a refused formula and a run without errors, status ends as kStatusGenericFailure; a
    // failure of the run itself is kept instead.
    if (status == NOERROR) status = kept;
    if (errorCode == 0) errorCode = kept_code;
    QV_FREE(session, position);
  }
  if (compiled != NULLHANDLE) {
    MemUnlock(compiled);
    MemFree(compiled);
  }
  EmptyMessageBuffer(session);
  // Speaks for the formula alone; a failed run or a lack of memory shows only in status and
  // errorCode.
  return compiled_status;
}

WORD VexilRTChunk::AppendResource(const char* kind, const char* name, const char* options,
                                  WORD /*reserved*/, int placement) {
  return RunResource(this, kind, name, options, placement);
}

WORD VexilRTChunk::AppendResource(const char* kind, const char* name, const char* options,
                                  WORD /*reserved*/) {
  return RunResource(this, kind, name, options, 1);
}

WORD VexilRTChunk::InsertResource(const char* kind, const char* name, const char* options,
                                  WORD /*reserved*/) {
  return RunResource(this, kind, name, options, 0);
}

WORD VexilRTChunk::AppendPageBreakInternal(int placement) {
  return RunPageBreak(this, placement);
}

WORD VexilRTChunk::AppendPageBreak() { return RunPageBreak(this, 1); }

WORD VexilRTChunk::InsertPageBreak() { return RunPageBreak(this, 0); }

}  // namespace qv
