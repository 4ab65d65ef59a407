// Record runs for the stream-renderer tests: records laid out byte by byte,
// an item whose font table the test extends, and a render of a run through
// PrXMLStr into a render context of its own.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "render/render_test_support.h"
#include "render/stream.h"
#include "support/host_records.h"

namespace qv::testing {

// Options under which a render's markup is compared byte for byte: no line
// ends added, no forced fonts, no accessibility extras, mail fields wrapped.
inline const std::string kPlainOptions =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No WrapMailFields=Yes ";

inline HostRecord TextRun(const std::string& text, BYTE face = 1, BYTE attributes = 0,
                          BYTE colour = 0, BYTE size = 10, WORD sig = 0xFF85) {
  HostBytes body{face, attributes, colour, size};
  body.insert(body.end(), text.begin(), text.end());
  return WordRecord(sig, body);
}
inline HostRecord Begin(WORD enclosed) {
  HostBytes body;
  PutWord(body, 0, 0);
  PutWord(body, 2, enclosed);
  return ByteRecord(0xDD, body);
}
inline HostRecord End(WORD enclosed) {
  HostBytes body;
  PutWord(body, 0, 0);
  PutWord(body, 2, enclosed);
  return ByteRecord(0xDE, body);
}
inline HostRecord Para() { return ParagraphRecord(); }
inline HostRecord Bare(WORD sig) {
  return sig >= 0xFF00 ? WordRecord(sig, {}) : ByteRecord(sig, {0, 0});
}
// A record with a u16 length at offset 4 and its text at offset 12 (anchor,
// caption); claimed overrides the length written.
inline HostRecord NamedRecord(WORD sig, const std::string& text, int claimed = -1) {
  HostBytes body;
  PutWord(body, 0, claimed < 0 ? static_cast<unsigned>(text.size()) : static_cast<unsigned>(claimed));
  body.resize(8, 0);
  body.insert(body.end(), text.begin(), text.end());
  return WordRecord(sig, body);
}
inline HostRecord Colour(BYTE r, BYTE g, BYTE b, WORD flags = 1) {
  HostBytes body;
  PutWord(body, 0, flags);
  body.push_back(r);
  body.push_back(g);
  body.push_back(b);
  body.push_back(0);
  return ByteRecord(0xD2, body);
}

// A render context, an item with extra faces (5 "Wingdings", 6 "Arial") and
// the run of records.
class StreamRender {
 public:
  explicit StreamRender(const std::string& options = "", const char* generation = "HTML",
                        DWORD capacity = kMainOutputSize)
      : rc_(options, generation, 0, capacity), item_(&rc_.session()) {
    RTItemState* s = item_.state;
    s->callerOwnsHandles = 1;  // a note a test gives the item stays the test's
    s->fontTable[s->fontCount] = RTFontFace{5, 0, "Wingdings"};
    s->fontTable[s->fontCount + 1] = RTFontFace{6, 0, "Arial"};
    s->fontCount = static_cast<WORD>(s->fontCount + 2);
    rc_.p()->item = &item_;
  }
  RenderContext& rc() { return rc_; }
  XMLProperties* p() { return rc_.p(); }
  VexilRTItem& item() { return item_; }

  // Renders the records (the whole run) with PrXMLStr (0, 0, mode).
  STATUS Render(const std::vector<HostRecord>& records, int mode = kRenderFull) {
    list_ = std::make_unique<HostList>(records);
    XMLProperties* p = rc_.p();
    p->current_node = list_->nodes().empty() ? nullptr : list_->node(0);
    p->last_node = list_->nodes().empty() ? nullptr : list_->node(list_->nodes().size() - 1);
    return PrXMLStr(p, 0, 0, mode);
  }
  // The same, with the paragraph definitions of the run as the render's
  // definition list (in record order, as the paragraph-table builder leaves
  // them for a run whose definitions all differ).
  STATUS RenderWithDefinitions(const std::vector<HostRecord>& records, int mode = kRenderFull) {
    list_ = std::make_unique<HostList>(records);
    definitions_.clear();
    for (size_t i = 0; i < list_->nodes().size(); ++i) {
      if (list_->node(i)->signature == SIG_CD_PABDEFINITION) definitions_.push_back(list_->node(i));
    }
    XMLProperties* p = rc_.p();
    p->pab_table = definitions_.data();
    p->pab_table_count = static_cast<WORD>(definitions_.size());
    p->current_node = list_->nodes().empty() ? nullptr : list_->node(0);
    p->last_node = list_->nodes().empty() ? nullptr : list_->node(list_->nodes().size() - 1);
    const STATUS status = PrXMLStr(p, 0, 0, mode);
    p->pab_table = nullptr;  // the list is the test's, not a tracked block
    p->pab_table_count = 0;
    return status;
  }
  std::string Out() { return std::string(rc_.p()->output_buffer); }
  // Everything the render wrote: what went to the stream (see OpenStream)
  // and what stayed in the buffer.
  std::string All() {
    return (rc_.p()->output_file != nullptr ? rc_.StreamText() : std::string()) + Out();
  }

 private:
  RenderContext rc_;
  VexilRTItem item_;
  std::unique_ptr<HostList> list_;
  std::vector<RTRecordNode*> definitions_;
};

}  // namespace qv::testing
