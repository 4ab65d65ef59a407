// The stream renderer's state in the render context
// (XMLProperties::stream): what its nested calls share. Owned by
// render/stream.cpp (the record loop, tables, layers, tagged text), with
// the parts each of its files keeps: the stack of owed closing tags
// (open_elements.cpp), the text runs and their fonts (text_runs.cpp,
// text_writers.cpp), paragraph breaks (paragraphs.cpp) and the document
// frame (frame.cpp). It lies in the working part: every field is zero at
// the start of a generation; ResetXMLProperties deletes the stack nodes and
// unloads the UTF-8 set.
#pragma once
#include "platform/types.h"

namespace qv {

struct CSETINFO;

// One closing tag the renderer owes (render/open_elements.h): the tag cut
// to 19 characters, the value its opener stored with it, the node below,
// and the tag's number among the closing tags the renderer knows, as
// written and with its letters lowered (0 for any other tag), so that the
// stack is searched by number rather than by comparing texts.
// Nodes are plain new; ResetXMLProperties and CleanupXMLProperties delete
// every node still on the stack or kept for reuse.
constexpr int kOpenElementTagSize = 20;
// Room for the numbers of the closing tags the renderer knows (and 0).
constexpr int kOpenElementTagIds = 48;
struct OpenElementNode {
  char tag[kOpenElementTagSize] = {};
  int value = 0;
  OpenElementNode* next = nullptr;
  unsigned char tag_id = 0;
  unsigned char folded_tag_id = 0;
};

// Sizes of the stream renderer's texts.
constexpr DWORD kLanguageTagSize = 16;
constexpr DWORD kPendingNoteTextSize = 132;
constexpr DWORD kUniqueIdSize = 64;
constexpr DWORD kFaceNameSize = 72;  // a substitute font list (63) and its terminator
constexpr DWORD kPageBackgroundSize = 8;  // "#rrggbb" and its terminator

// The openings of the last font spans the text runs built
// (render/text_runs.cpp), each with every input it was built from: a later
// run whose inputs are all those of a kept opening takes its text again
// instead of building it. A few are kept (the runs of a document mostly
// take turns between a few fonts); used is the clock of the last use, 0
// for a slot that holds nothing.
constexpr DWORD kSpanOpeningMemoSize = 256;
constexpr int kSpanOpeningMemos = 4;
struct SpanOpeningMemo {
  DWORD used = 0;
  DWORD font = 0;           // face, attributes, colour and size of the run
  DWORD rgb = 0;            // the colour record's exact colour
  WORD colour_flags = 0;    // its flags (0 without one)
  WORD css3_features = 0;   // of the render
  DWORD switches = 0;       // the yes/no inputs, one bit each
  const char* brace_open = nullptr;   // the render's template braces
  const char* brace_close = nullptr;
  char face[kFaceNameSize] = {};      // the face name written ("" when none)
  WORD length = 0;                    // of the text (0: no span)
  char text[kSpanOpeningMemoSize] = {};
};

struct StreamState {
  // Open elements (render/open_elements.cpp).
  OpenElementNode* open_elements = nullptr;   // top of the stack of owed closing tags
  OpenElementNode* spare_elements = nullptr;  // popped nodes kept for the next pushes
  // How many nodes of each known tag's number the stack holds: whether such
  // a tag is open is answered without walking the stack.
  DWORD open_tag_count[kOpenElementTagIds] = {};

  // Text runs (render/text_runs.cpp, text_writers.cpp).
  short symbol_table = 0;  // symbol-font table of the current text run (1-5), 0 none
  char* auto_link_start = nullptr;   // first URL byte of an open automatic link
  CSETINFO* utf8_charset = nullptr;  // UTF-8 translation of the render (loaded on first use)
  DWORD base_font = 0;      // the document's base font (face, attributes, colour, size)
  DWORD previous_font = 0;  // the font of the previous text run
  DWORD previous_rgb = 0;   // the exact colour of the previous run's colour record
  WORD previous_colour_flags = 0;  // its flags (RGB and highlight bits); 0 without one
  WORD face_cache_id = 0;   // face id + 1 of the face name kept below (0: none)
  short face_cache_symbol = 0;  // the symbol table of that face
  char face_cache_name[kFaceNameSize] = {};  // the face name as written (substituted)
  SpanOpeningMemo span_openings[kSpanOpeningMemos];  // font spans' openings and their inputs
  DWORD span_opening_clock = 0;  // uses of the kept openings so far
  int direction_written = 0;  // a right-to-left run was written
  int link_open = 0;          // a link element is open (runs without underline say so)
  int forced_font = 0;        // the current element forces its own font
  char pending_note_text[kPendingNoteTextSize] = {};
  // The text record a run is writing (null outside a run), and the last
  // record whose damaged characters were logged: one log line a record.
  const void* text_record = nullptr;
  const void* damaged_text_logged = nullptr;

  // Paragraph breaks (render/paragraphs.cpp).
  int break_pending = 0;     // a paragraph break still owes its line break
  int break_suppressed = 0;  // the next pending break writes no line break
  int float_written = 0;     // a floating image waits for a clearing break
  WORD ignore_run = 0;       // inside an ignore run
  WORD improvement_count = 0;

  // The record loop (render/stream.cpp).
  int tagged_text_on = 0;
  DWORD tagged_text_index = 0;
  char tagged_text_language[kLanguageTagSize] = {};
  WORD table_level = 0;
  WORD layer_depth = 0;
  WORD layer_base_level = 0;
  WORD max_pab_id = 0;      // highest paragraph-definition id of the rendered records
  int data_table_open = 0;  // an outer data table left open between calls
  int data_row_open = 0;
  const char* closing_text = nullptr;  // appended after the data table at the end
  int nesting_flattened = 0;  // groups nested too deep were rendered flat (logged once)
  // Elements the output lacks (render/stream.h CountLeftOut): how many, and
  // the readable kind (a static text) and record number of the first.
  DWORD left_out_count = 0;
  const char* left_out_kind = nullptr;
  DWORD left_out_record = 0;
  char unique_id[kUniqueIdSize] = {};
  // Context markers of a bound collection (render/collection_markers.cpp):
  // the note the last database marker opened (closed by the next marker and
  // at the end of the render), the database handle it named, the item's
  // evaluation note before the first marker switched it (given back at the
  // end), and whether the navigation-bar picture was written.
  NOTEHANDLE marker_note = 0;
  DBHANDLE marker_database = 0;
  int markers_switched = 0;
  NOTEHANDLE note_before_markers = 0;
  int navbar_saved = 0;

  // Document frame (render/frame.cpp).
  char page_background[kPageBackgroundSize] = {};  // outermost background of tables
  int ajax_division_open = 0;  // the body start tag was a division the exit closes
};

}  // namespace qv
