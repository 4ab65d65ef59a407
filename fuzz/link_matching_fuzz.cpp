// libFuzzer: link matching of an item and of a chunk over a small key
// database. The input: a choice byte (bits 0-2 the mode, 3-4 the match kind,
// 5 "ReplaceExtra=", 6 a result formula of the input or none, 7
// "SingleMatch="), then texts ended by NUL: the item's text (a text record
// per line), the key documents' Keyword values (documents separated by byte
// 0x01, values of one document by grave accents), the result formula,
// further options (also "WikiDelimiters=" and wiki options), and a
// reference (empty: the Keyword item). The item's LinkMatching runs twice,
// then the chunk's method of the mode twice (build and reuse), its
// KeywordMatching, RegexKeywords and WikiMatching twice. The run either
// refuses or leaves a body that loads again record by record and renders;
// the keyword list stays within the message buffer and the lock is free.
#include <cstddef>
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
#include "import_json.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"

namespace {

constexpr const char* kDbName = "linkkeys.nsf";
constexpr const char* kView = R"json({"notes": [
  {"class": "view", "title": "Keys", "view": {"selection": "SELECT Form = \"Key\"",
   "columns": [{"item": "Keyword", "title": "Keyword", "sorted": true}]}}
]})json";
const qv::DWORD kModes[] = {2386, 2801, 2802, 2803, 2804, 2805, 2806, 2386};
const char* const kKinds[] = {"", "MatchText=Starts ", "MatchText=Ends ", "MatchText=Substr "};

qv::DBHANDLE KeyDatabase() {
  static const qv::DBHANDLE db = [] {
    const qv::DBHANDLE d = qv::fuzz::Database(kDbName);
    qvdb::Plan plan;
    std::string error;
    if (!qvdb::PlanImport(kView, ".", &plan, &error)) std::abort();
    for (const qvdb::PlannedNote& pn : plan.notes) {
      qv::NOTEHANDLE note = 0;
      if (qv::NoteCreate(d, &note) != qv::NOERROR || qvdb::FillPlannedNote(d, note, pn) != qv::NOERROR ||
          qv::NSFNoteUpdate(note, 0) != qv::NOERROR)
        std::abort();
      qv::NoteClose(note);
    }
    return d;
  }();
  return db;
}

std::string Field(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  std::string field = input.substr(*at, end - *at);
  *at = end < input.size() ? end + 1 : end;
  return field;
}

// A text record of the text in the default font.
void AppendText(std::string* body, const std::string& text) {
  const size_t length = 8 + text.size();
  const char header[] = {static_cast<char>(0x85), static_cast<char>(0xFF),
                         static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                         1, 0, 0, 10};
  body->append(header, sizeof header);
  body->append(text);
  if (length & 1) body->push_back('\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0x4000) return 0;
  const std::uint8_t choice = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string text = Field(input, &at);
  const std::string values = Field(input, &at);
  const std::string result = Field(input, &at);
  const std::string extra = Field(input, &at);
  const std::string reference_text = Field(input, &at);
  const char* reference = reference_text.empty() ? "Keyword" : reference_text.c_str();
  const DBHANDLE db = KeyDatabase();

  // The key documents.
  std::vector<NOTEID> keys;
  for (size_t start = 0; start <= values.size() && keys.size() < 8;) {
    size_t end = values.find('\x01', start);
    if (end == std::string::npos) end = values.size();
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) std::abort();
    ItemSetText(note, "Form", "Key", 3);
    const std::string value = values.substr(start, end - start);
    ItemSetText(note, "Keyword", value.c_str(), static_cast<WORD>(value.size()));
    ItemSetText(note, "Note", "n", 1);
    if (NSFNoteUpdate(note, 0) != NOERROR) std::abort();
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    keys.push_back(id);
    start = end + 1;
  }

  std::string body;
  for (size_t start = 0; start <= text.size() && body.size() < 0x6000;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    AppendText(&body, text.substr(start, std::min<size_t>(end - start, 2000)));
    start = end + 1;
  }
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
      std::string options = kKinds[(choice >> 3) & 3];
      if (choice & 0x20) options += "ReplaceExtra=Yes ";
      if (choice & 0x80) options += "SingleMatch=Yes ";
      options += extra;
      const DWORD mode = kModes[choice & 7];
      item.LinkMatching("", kDbName, "Keys", "Keyword", (choice & 0x40) ? result.c_str() : nullptr,
                        options.c_str(), mode);
      // A second call reuses the key table.
      item.LinkMatching("", kDbName, "Keys", "Keyword", (choice & 0x40) ? result.c_str() : nullptr,
                        options.c_str(), mode);
      if (std::strlen(session.messageBuffer) >= sizeof session.messageBuffer) std::abort();
      // The chunk's family: the method of the mode, built then reused.
      VexilRTChunk* chunk = item.DefineChunk("Everything");
      if (chunk != nullptr) {
        const char* value = (choice & 0x40) ? result.c_str() : nullptr;
        for (int i = 0; i < 2; ++i)
          chunk->LinkMatching(i == 0 ? "" : "@DbName", kDbName, "Keys", reference, value,
                              options.c_str(), static_cast<WORD>(mode));
        const char* list = chunk->KeywordMatching("", kDbName, "Keys", reference, value,
                                                  options.c_str());
        if (list != nullptr && std::strlen(list) >= sizeof session.messageBuffer) std::abort();
        if (chunk->RegexKeywords(nullptr, nullptr, nullptr) != session.messageBuffer)
          std::abort();
        // Twice: the second run first turns the first run's links and
        // compose hotspots back into written references.
        for (int i = 0; i < 2; ++i)
          chunk->WikiMatching("", kDbName, "Keys", reference, value, options.c_str());
        if (session.globals->linkMatchingLock != 0) std::abort();
        // The wiki call gives the session's option slot back.
        if (session.globals->matchingOptions != nullptr) std::abort();
      }
      RTRecordList* list = nullptr;
      STATUS loaded = NOERROR;
      list = LoadItemRecords(&item, nullptr, 0, 0, nullptr, &loaded);
      if (list != nullptr) {
        fuzz::RenderRecords(&session, &item, list->head, nullptr, "HTML", "");
        FreeItemRecords(&session, list);
        QV_FREE(&session, list);
      }
    }
  }
  NoteClose(note);
  for (NOTEID id : keys) NoteDelete(db, id, 0);
  return 0;
}
