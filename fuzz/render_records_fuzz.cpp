// libFuzzer: the HTML renderer over a stored rich-text item value. The input
// is the value (records without the type word) of a Body item; an item is
// connected to it and its whole body rendered as HTML, as XHTML with the
// style sheet's classes, and as the HTML part of a MIME message.
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("render.nsf");
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0xFFF0) return 0;  // one item value
  DBHANDLE db = DB();
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, data, static_cast<DWORD>(size));
  {
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == NOERROR && item->isConnected) {
      VexilRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk != nullptr) {
        char* html = chunk->GenerateHTML("", "HTML", "AddNewlines=No", 0);
        if (html != nullptr) QV_FREE(&session, html);
        char* xhtml = chunk->GenerateHTML("", "XHTML", "MoveStylesInline=No StandardFontTags=No", 0);
        if (xhtml != nullptr) QV_FREE(&session, xhtml);
        std::vector<char> buffer(65406);
        DWORD length = static_cast<DWORD>(buffer.size());
        char name[64] = {};
        int icons[4] = {};
        RenderOmissions left_out;
        chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 1, name, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, icons, nullptr, nullptr,
                                  nullptr, 0, &left_out);
      }
    }
    delete item;
  }
  NoteClose(note);
  return 0;
}
