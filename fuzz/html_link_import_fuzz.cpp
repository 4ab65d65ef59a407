// libFuzzer: one a element imported as HTML text into a scratch note that
// holds two attachments ("report.pdf" and its exported icon
// "report.pdf.icon.gif"); the record loader must then read the item back
// whole. The input's fields, apart by NULs, are the element's href, name,
// title, target, style and content (markup); "@U" in them stands for the
// scratch note's universal id, so that attachment addresses of the note
// reach their branches. The input's first byte picks ResolveDoclinks=,
// AutoAttachFiles=, an editor's page and PreserveImageNotes=.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "htmlimport/html_import.h"
#include "item/chunk_context.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("htmllinks.nsf");
  return db;
}

// A file of the fuzz data folder, written once.
std::string DataFile(const char* name, const std::string& bytes) {
  const std::string path = qv::fuzz::DataDir() + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
  std::fclose(out);
  return path;
}

const std::string& PdfFile() {
  static const std::string path = DataFile("report.pdf", "%PDF-1.4\n%%EOF\n");
  return path;
}
const std::string& IconFile() {
  static const std::string path = DataFile("icon.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  return path;
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

std::string Unid(qv::NOTEHANDLE note) {
  using namespace qv;
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size == 0 || size > 16384) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  static const char kEmptyRun[] = {'\x85', '\xFF', '\x08', '\x00', '\x01', '\x00', '\x00', '\x0A'};
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, kEmptyRun, sizeof kEmptyRun);
  if (AttachFile(note, "$FILE", PdfFile().c_str(), "report.pdf", 0) != NOERROR ||
      AttachFile(note, "$FILE", IconFile().c_str(), "report.pdf.icon.gif", 0) != NOERROR)
    std::abort();
  const std::string unid = Unid(note);

  // The fields: href, name, title, target, style, content.
  std::vector<std::string> fields(6);
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  std::size_t field = 0;
  for (std::size_t i = 1; i < size; ++i, ++bytes) {
    if (*bytes == '\0') {
      if (++field == fields.size()) break;
      continue;
    }
    fields[field] += *bytes;
  }
  for (std::string& f : fields)
    for (std::size_t at = f.find("@U"); at != std::string::npos; at = f.find("@U", at))
      f.replace(at, 2, unid);
  static const char* const kAttributes[] = {"href", "name", "title", "target", "style"};
  std::string html = "<html><body><p>x<a";
  for (std::size_t i = 0; i < 5; ++i) {
    if (fields[i].empty()) continue;
    html += std::string(" ") + kAttributes[i] + "=\"" + fields[i] + "\"";
  }
  html += ">" + fields[5] + "</a>y<img src=\"data:image/gif;base64,"
          "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\"></p></body></html>";

  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != NOERROR || !item.isConnected) std::abort();
    VexilRTChunk* chunk = item.DefineChunk("Everything");
    if (chunk == nullptr || chunk->context == nullptr) std::abort();
    auto* action = new RTActionContext();
    InitActionContext(action, &session, &item);
    action->chunk = chunk;
    RTItemState* state = item.state;
    STATUS status = InitRecordBuffer(&action->emit);
    if (status == NOERROR) {
      std::string options = "BasePathname=htmllinks.nsf";
      options += (data[0] & 1) != 0 ? " ResolveDoclinks=No" : " ResolveDoclinks=Yes";
      options += (data[0] & 2) != 0 ? " AutoAttachFiles=No" : " AutoAttachFiles=Yes";
      if ((data[0] & 4) != 0) options += " TormelquisteEditor=yes";
      if ((data[0] & 8) != 0) options += " PreserveImageNotes=Yes";
      status = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), options.c_str(),
                                  action, nullptr, kImportFull);
    }
    if (status == NOERROR) {
      if (!action->emit.textEmitted)
        EmitTextRecord(nullptr, 0, state->defaultTextHeader, &action->emit);
      CloseRecordBuffer(&action->emit);
      FreeList(&session, state->loadedRecords);
      state->loadedRecords = state->outputRecords;
      state->outputRecords = nullptr;
      item.Commit();
    } else {
      FreeRecordBufferHandles(&action->emit, 0);
      FreeList(&session, state->outputRecords);
    }
    delete action;
    if (status == NOERROR) {
      // The record loader reads the committed item back.
      VexilRTItem again(&session);
      if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
    }
  }
  NoteClose(note);
  return 0;
}
