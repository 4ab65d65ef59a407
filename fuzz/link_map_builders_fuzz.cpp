// libFuzzer: graphics, image maps, popups and hypertext links built from
// texts of the input into an item, stored, loaded and rendered. The input
// is six texts ended by NULs: the graphic's options, the area's shape, its
// coordinates (an empty text: none), the map's options, the popup text and
// the link's options; the first byte picks the graphic's source kind and
// the map's flags. Every builder either refuses (nothing written) or writes
// records that store, load again record by record and render as HTML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/image_map.h"
#include "builders/images.h"
#include "builders/links.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"

namespace {

struct Target {
  qv::DBHANDLE db = 0;
  qv::NOTEID linked = 0;  // a note the hypertext links point at
};

const Target& DB() {
  static const Target target = [] {
    Target t;
    t.db = qv::fuzz::Database("builders.nsf");
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(t.db, &note) != qv::NOERROR) std::abort();
    if (qv::NSFNoteUpdate(note, qv::UPDATE_FORCE) != qv::NOERROR) std::abort();
    qv::NoteGetInfo(note, qv::_NOTE_ID, &t.linked);
    qv::NoteClose(note);
    return t;
  }();
  return target;
}

std::string Field(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  std::string field = input.substr(*at, end - *at);
  *at = end < input.size() ? end + 1 : end;
  return field;
}

qv::STATUS Walked(const qv::BYTE*, qv::WORD, qv::DWORD, void*) { return qv::NOERROR; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x8000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string graphic_options = Field(input, &at);
  const std::string shape = Field(input, &at);
  const std::string coordinates = Field(input, &at);
  const std::string map_options = Field(input, &at);
  const std::string popup = Field(input, &at);
  const std::string link_options = Field(input, &at);
  const Target& target = DB();

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(target.db, &note) != NOERROR) std::abort();
  const char text[] = {static_cast<char>(0x85), static_cast<char>(0xFF), 8, 0, 1, 0, 0, 10};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, text, sizeof text);
  {
    LSXLsiSession session;
    session.globals->linkMatchingDatabase = target.db;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    auto* ctx = static_cast<RTActionContext*>(QV_ALLOC(&session, sizeof(RTActionContext), 1));
    if (ctx == nullptr) std::abort();
    new (ctx) RTActionContext();
    InitActionContext(ctx, &session, &item);
    bool stored = false;
    if (InitRecordBuffer(&ctx->emit) == NOERROR) {
      const WORD kind = (data[0] & 1) != 0 ? 2 : 1;
      BuildGraphic(kind, "http://example.org/a.gif", graphic_options.c_str(), ctx);
      // The map goes behind the graphic's END (the last record written).
      RTRecordList* out = item.state != nullptr ? item.state->outputRecords : nullptr;
      if (out != nullptr) {
        ctx->currentNode = out->tail;
        BuildImageMap(shape.c_str(), coordinates.empty() ? nullptr : coordinates.c_str(),
                      (data[0] & 2) != 0 ? "http://example.org/t" : nullptr, nullptr,
                      (data[0] & 4) != 0 ? "_top" : nullptr, 1, (data[0] & 8) != 0 ? 0 : 1,
                      map_options.c_str(), ctx);
        // A second area on the same graphic.
        if ((data[0] & 16) != 0) {
          ctx->currentNode = out->tail;
          BuildImageMap(coordinates.c_str(), shape.c_str(), nullptr, nullptr, nullptr, 1, 1,
                        map_options.c_str(), ctx);
        }
      }
      BuildPopup(shape.c_str(), popup.c_str(), link_options.c_str(), ctx);
      BuildHypertextLink(popup.c_str(), shape.c_str(), target.linked, link_options.c_str(), ctx);
      CloseRecordBuffer(&ctx->emit);
      if (item.state != nullptr && item.state->outputRecords != nullptr) {
        ItemDelete(note, "Body", 4);
        stored = StoreItemRecords(item.state->outputRecords, &item) == NOERROR;
      }
    }
    FreeRecordBufferHandles(&ctx->emit, 0);
    ctx->~RTActionContext();
    QV_FREE(&session, ctx);
    if (stored) {
      BLOCKID found{}, value{};
      WORD type = 0;
      DWORD length = 0;
      for (STATUS s = NSFItemInfo(note, "Body", 4, &found, &type, &value, &length); s == NOERROR;
           s = NSFItemInfoNext(note, found, "Body", 4, &found, &type, &value, &length)) {
        if (type == TYPE_COMPOSITE && RichTextEnumRecords(value, length, Walked, nullptr) != NOERROR)
          std::abort();
      }
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
      if (VexilRTChunk* all = again.DefineChunk("Everything")) {
        if (char* html = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(&session, html);
      }
    }
  }
  NoteClose(note);
  return 0;
}
