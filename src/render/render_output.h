// Small writers of the stream renderer at the end of the main output text,
// and the record helpers its arms share. Every write is bounded by the
// buffer: one that does not fit writes nothing and leaves 263 in
// output_status (the render then ends with it).
#pragma once
#include <cstring>

#include "platform/types.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "render/sink/sink.h"
#include "session/xmlprops.h"

namespace qv {

// Moves output_cursor to the end of the text, searching from the cursor
// (MoveCursorToEnd sees first whether it is there already).
void SearchTextEnd(XMLProperties* props);
inline void MoveCursorToEnd(XMLProperties* props) {
  const char* buf = props->output_buffer;
  const char* c = props->output_cursor;
  // The writers leave the cursor on the text's closing NUL.
  if (buf != nullptr && c != nullptr && c >= buf && c < buf + props->output_capacity &&
      *c == '\0') {
    return;
  }
  SearchTextEnd(props);
}

// Appends n bytes at the end of the text. false when they do not fit.
bool OutBytes(XMLProperties* props, const char* bytes, DWORD n);
inline bool OutText(XMLProperties* props, const char* text) {
  return OutBytes(props, text, static_cast<DWORD>(std::strlen(text)));
}

// Formats and appends the result at the end of the text, whatever its
// length. false when it does not fit (263 in output_status).
bool OutFormat(XMLProperties* props, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Cuts the text back to length bytes.
void CutOutput(XMLProperties* props, DWORD length);

// The signature a BEGIN or END record encloses (u16 at offset 4); 0 for a
// record too short to hold one.
inline WORD EnclosedSignature(const RTRecordNode* node) {
  return BeginRecordView(node).signature();
}

// The font id of a text record (0 for a record shorter than its header).
inline DWORD RecordFont(const RTRecordNode* node) { return TextView(node).font_id(); }

// Whether the node lies inside the run (at or before last_node).
inline bool InRun(const XMLProperties* props, const RTRecordNode* node) {
  return node != nullptr &&
         (props->last_node == nullptr || node->recordNumber <= props->last_node->recordNumber);
}

// The run's end for a walk over many records that does not move it: InRun's
// answer from the last record's number, read once.
class RunEnd {
 public:
  explicit RunEnd(const XMLProperties* props)
      : last_(props->last_node == nullptr ? ~DWORD{0} : props->last_node->recordNumber) {}
  bool Holds(const RTRecordNode* node) const { return node != nullptr && node->recordNumber <= last_; }

 private:
  DWORD last_;
};

}  // namespace qv
