// libFuzzer: the HTML renderer over a stored rich-text item value. The input
// is the value (records without the type word) of a Body item; an item is
// connected to it and its whole body rendered as HTML, as XHTML with the
// style sheet's classes, with the script options (sections that expand and
// collapse) in the styled and the classic section forms, with buttons as
// text and controls as form fields of their class, and as the HTML
// part of a MIME message; then as HTML with the links' options: the link
// event raised for every link (the host's answer, of a kind taken from the
// input, is an href or a server path), and doclinks disabled with file
// names encoded in URLs; and as an EPUB page (a mode only the render context
// carries, so that pass drives the renderer over the loaded records).
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("render.nsf");
  return db;
}

// The host's answer to the link event: its kind (0 a server path, 2 or 4 an
// href, another kind none) from the input, the texts fixed.
qv::WORD g_answer_kind = 0;
void AnswerLink(qv::VexilRTChunk* chunk, qv::WORD, const char*, qv::WORD, const qv::TIMEDATE*,
                const qv::UNID*, const qv::UNID*, const char*, qv::WORD, const char*, qv::WORD,
                const char*, qv::WORD) {
  chunk->eventWritePosition = g_answer_kind;
  chunk->SetEventRetString(1, "db.nsf", 6);
  chunk->SetEventRetString(2, "All", 3);
  chunk->SetEventRetString(3, "D1", 2);
  chunk->SetEventRetString(4, "/x?a=1&b=\"2\"", 13);
}

// The records of the item rendered as an EPUB page (XHTML in the EPUB mode
// the EPUB generator sets on the render context), with the options.
void RenderEPubPage(qv::LSXLsiSession* session, qv::VexilRTItem* item, const char* options) {
  using namespace qv;
  STATUS status = 0;
  RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  RTRecordNode* last = nullptr;
  for (RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) last = n;
  if (last != nullptr) fuzz::RenderRecords(session, item, list->head, last, "XHTML", options, true);
  if (list != nullptr) {
    FreeItemRecords(session, list);
    QV_FREE(session, list);
  }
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
        for (const char* options : {"UseJavaScript=Yes UsePTags=Yes",
                                    "TextButtons=Yes OpenFormElement=Yes LogImprovements=Yes",
                                    "QuorvantaSections=No UseJavaScript=Yes",
                                    "QuorvantaSections=No UseJavaScript=No SectionIncludeTitle=Yes"}) {
          char* scripted = chunk->GenerateHTML("", "HTML", options, 0);
          if (scripted != nullptr) QV_FREE(&session, scripted);
        }
        std::vector<char> buffer(65406);
        DWORD length = static_cast<DWORD>(buffer.size());
        char name[64] = {};
        int icons[4] = {};
        RenderOmissions left_out;
        chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 1, name, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, icons, nullptr, nullptr,
                                  nullptr, 0, &left_out);
        g_answer_kind = static_cast<WORD>(size % 6);
        char* events = chunk->GenerateHTML("", "HTML", "RaiseLinkEvent=All LinkURLDirectory=/w", 0,
                                           nullptr, nullptr, AnswerLink);
        if (events != nullptr) QV_FREE(&session, events);
        char* disabled = chunk->GenerateHTML(
            "", "HTML", "DisableDoclinks=Yes URLEncodeFilenames=Yes", 0);
        if (disabled != nullptr) QV_FREE(&session, disabled);
        for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk->CleanupEventRetString(slot);
      }
      for (const char* options : {"", "AttachmentHandling=SERVER QuorvantaSections=No UseJavaScript=Yes"}) {
        RenderEPubPage(&session, item, options);
      }
    }
    delete item;
  }
  NoteClose(note);
  return 0;
}
