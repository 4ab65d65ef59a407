// libFuzzer: a row copy or a sort on a stored body, saved and loaded again.
// The input is an operation byte, a chunk definition and an argument text
// (each ended by a NUL), then the stored value of the Body item (records
// without the type word). A chunk of the definition (else "Everything")
// takes the method with its arguments from the argument text: the row copy
// its copy switch and row from the operation byte and the argument's first
// byte and up to 20 cell texts (the rest of the argument split at 0x01);
// Sort its key kind (the argument) and switches; SortByRow its column (the
// argument's first byte), switches and options (the rest). When the item
// saves, every value of the stored Body must walk record by record to its
// end (or be the Body byte for byte when it was stored damaged), connect
// again and render as HTML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

constexpr size_t kCellTexts = 20;

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("rowsort.nsf");
  return db;
}

// The text up to the next NUL (or the end), the position moved past it.
std::string Field(const std::string& input, size_t* at) {
  const size_t end = std::min(input.find('\0', *at), input.size());
  std::string field = input.substr(*at, end - *at);
  *at = end < input.size() ? end + 1 : end;
  return field;
}

// Up to 20 cell texts: the text split at 0x01.
std::vector<std::string> CellTexts(const std::string& text) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (texts.size() < kCellTexts && at <= text.size()) {
    const size_t end = std::min(text.find('\x01', at), text.size());
    texts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

void Run(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  const qv::WORD first = arg.empty() ? 0 : static_cast<unsigned char>(arg[0]);
  const std::string rest = arg.empty() ? std::string() : arg.substr(1);
  const int copy = (op >> 3) & 1;
  const int numeric = (op >> 4) & 1;
  const int reverse = (op >> 5) & 1;
  const std::vector<std::string> texts = CellTexts(rest);
  const char* t[kCellTexts] = {};
  for (size_t i = 0; i < texts.size(); ++i) t[i] = texts[i].c_str();
  switch (op % 8) {
    case 0:
      c->AppendRow(copy, first, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                   t[11], t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19]);
      break;
    case 1:
      c->InsertRow(copy, first, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                   t[11], t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19]);
      break;
    case 2:
      c->AppendRow(copy, first, t, (op >> 6) & 1);
      break;
    case 3:
      c->Sort(arg.c_str(), numeric, reverse);
      break;
    case 4:
      c->Sort(nullptr, numeric, reverse);
      break;
    case 5:
      c->SortByRow(first, (op >> 6) & 1, numeric, reverse, rest.c_str());
      break;
    case 6:
      c->SortByRow(static_cast<qv::WORD>(first % 4), 1, numeric, reverse, arg.c_str());
      break;
    default:
      c->SortByRow(1, copy, numeric, reverse, nullptr);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const std::string definition = Field(input, &at);
  const std::string argument = Field(input, &at);
  const std::string body = input.substr(at);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        VexilRTChunk* chunk = item.DefineChunk(definition.c_str());
        if (chunk == nullptr) chunk = item.DefineChunk("Everything");
        if (chunk != nullptr) {
          Run(chunk, data[0], argument);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
