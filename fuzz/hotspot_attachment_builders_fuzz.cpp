// libFuzzer: buttons, action hotspots, popups, computed text, embedded
// controls and file attachments built from texts of the input, stored,
// loaded and rendered. The input is a choice
// byte, then four texts ended by NULs: the kind text, the code, the label
// and the options. The kind text, code, label and options go through
// AppendHotspot (InsertHotspot when bit 0 of the choice byte is set); then
// the builder is called directly with a hotspot type and data flags picked
// by the choice byte, the code as the hotspot data and the label and
// options of the input; last the attachment builder attaches a small file
// under the label as its name, with the kind text as the name shown and the
// options of the input. Every call either refuses (nothing written) or
// writes records that store, load again record by record and render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/button_control.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "media/file_attachment.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("hotspots.nsf");
  return db;
}

std::string Field(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  std::string field = input.substr(*at, end - *at);
  *at = end < input.size() ? end + 1 : end;
  return field;
}

// A small file to attach, written once.
const std::string& SmallFile() {
  static const std::string path = [] {
    const std::string p = qv::fuzz::DataDir() + "/attach-me.txt";
    if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fputs("a small file\n", f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

qv::STATUS Walked(const qv::BYTE*, qv::WORD, qv::DWORD, void*) { return qv::NOERROR; }

void StoredLoadsAndRenders(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  using namespace qv;
  BLOCKID found{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, "Body", 4, &found, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, found, "Body", 4, &found, &type, &value, &length)) {
    if (type == TYPE_COMPOSITE && RichTextEnumRecords(value, length, Walked, nullptr) != NOERROR)
      std::abort();
  }
  VexilRTItem again(session);
  if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
  if (VexilRTChunk* all = again.DefineChunk("Everything")) {
    if (char* html = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(session, html);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x20000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string kind = Field(input, &at);
  const std::string code = Field(input, &at);
  const std::string label = Field(input, &at);
  const std::string options = Field(input, &at);
  static constexpr WORD kTypes[] = {kHotspotTypePopup,   kHotspotTypeAction,
                                    kHotspotTypeButton,  kHotspotTypeSubform,
                                    kHotspotTypeMouseOver, kHotspotTypeFileUpload,
                                    kHotspotTypeEmbeddedView, kHotspotTypeControl,
                                    kHotspotTypeEditor, kHotspotTypeContactList};
  static constexpr DWORD kFlags[] = {kHotspotFormulaData, kHotspotScriptData, kHotspotJavaScript,
                                     kHotspotFormulaData | kHotspotNoText, 0};
  const WORD type = kTypes[(data[0] >> 1) % std::size(kTypes)];
  const DWORD flags = kFlags[(data[0] >> 4) % 5];

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  const char text[] = {static_cast<char>(0x85), static_cast<char>(0xFF), 8, 0, 1, 0, 0, 10};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, text, sizeof text);
  {
    LSXLsiSession session;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
      if (VexilRTChunk* chunk = item.DefineChunk("Everything")) {
        const WORD label_length = static_cast<WORD>(std::min<size_t>(label.size(), 0xFFFF));
        const WORD code_length = static_cast<WORD>(std::min<size_t>(code.size(), 0xFFFF));
        if ((data[0] & 1) != 0)
          chunk->InsertHotspot(kind.c_str(), code.c_str(), code_length, options.c_str(),
                               label.c_str(), label_length);
        else
          chunk->AppendHotspot(kind.c_str(), code.c_str(), code_length, options.c_str(),
                               label.c_str(), label_length);
      }
      item.Commit();
    }
    StoredLoadsAndRenders(&session, note);

    // The builder on its own, with the code as the hotspot data.
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    const size_t data_length = std::min<size_t>(code.size(), kMessageBufferSize);
    std::memcpy(session.messageBuffer, code.data(), data_length);
    session.messageWord = static_cast<WORD>(std::min<size_t>(data_length, 0xFFFF));
    auto* ctx = static_cast<RTActionContext*>(QV_ALLOC(&session, sizeof(RTActionContext), 1));
    if (ctx == nullptr) std::abort();
    new (ctx) RTActionContext();
    InitActionContext(ctx, &session, &item);
    bool stored = false;
    if (InitRecordBuffer(&ctx->emit) == NOERROR) {
      const STATUS built = BuildButtonOrControl(
          type, flags, label.c_str(), static_cast<WORD>(std::min<size_t>(label.size(), 0xFFFF)),
          options.c_str(), 0, ctx);
      CloseRecordBuffer(&ctx->emit);
      // A refused hotspot writes nothing; a built one is stored alone.
      if (built == NOERROR && item.state != nullptr && item.state->outputRecords != nullptr) {
        ItemDelete(note, "Body", 4);
        stored = StoreItemRecords(item.state->outputRecords, &item) == NOERROR;
      }
    }
    FreeRecordBufferHandles(&ctx->emit, 0);
    ctx->~RTActionContext();
    QV_FREE(&session, ctx);
    if (stored) StoredLoadsAndRenders(&session, note);

    // The attachment builder: the label as the attachment's name, the kind
    // text as the name shown.
    VexilRTItem shown(&session);
    if (shown.ConnectBackend(note, "Body", 0) != NOERROR || !shown.isConnected) std::abort();
    ctx = static_cast<RTActionContext*>(QV_ALLOC(&session, sizeof(RTActionContext), 1));
    if (ctx == nullptr) std::abort();
    new (ctx) RTActionContext();
    InitActionContext(ctx, &session, &shown);
    stored = false;
    if (InitRecordBuffer(&ctx->emit) == NOERROR) {
      const STATUS built = BuildFileAttachment(SmallFile().c_str(), label.c_str(), kind.c_str(),
                                               data[0] & 1, options.c_str(), ctx);
      CloseRecordBuffer(&ctx->emit);
      if (built == NOERROR && shown.state != nullptr && shown.state->outputRecords != nullptr) {
        ItemDelete(note, "Body", 4);
        stored = StoreItemRecords(shown.state->outputRecords, &shown) == NOERROR;
      }
    }
    FreeRecordBufferHandles(&ctx->emit, 0);
    ctx->~RTActionContext();
    QV_FREE(&session, ctx);
    if (stored) StoredLoadsAndRenders(&session, note);
  }
  NoteClose(note);
  return 0;
}
