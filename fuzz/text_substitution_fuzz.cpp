// libFuzzer: item references and chunk property calls filled into a text
// in place. The input: a capacity (2 bytes), a choice byte (the kind bits'
// plain-text and HTML bits, the plain flag, the paragraph of the fixed body
// whose chunk is read), the value of the item "V" up to a NUL, then the
// text. The text goes through ResolveItemReferences and then
// ResolveChunkFunctions in a buffer of exactly `capacity` bytes with guard
// bytes behind it, and through the chunk-selection test. The text must
// never grow past capacity - 1 characters, the returned length must be
// the text's, and nothing may be written behind the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/export_substitution.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/cdtext.h"
#include "platform/cset.h"

namespace {

constexpr size_t kGuard = 64;
constexpr char kGuardByte = '\x5a';

// A body of paragraphs holding quotes, backslashes, formula code and a
// long text.
const char kBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"Hello\"\n"
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"say \\x22hi\\x22 \\x5C @Do(\\x22x\\x22); a/b\\x09tab\"\n"
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"x\\x22 | @True | \\x22\"\n"
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"$$V @ChunkStr(Text) 0123456789012345678901234567890123456789"
    "01234567890123456789012345678901234567890123456789012345678901234567890123456789\"\n";

struct Document {
  qv::DBHANDLE db = 0;
  qv::NOTEHANDLE note = 0;
};

Document& Doc() {
  static Document d = [] {
    Document made;
    made.db = qv::fuzz::Database("substitution.nsf");
    if (qv::NoteCreate(made.db, &made.note) != qv::NOERROR) std::abort();
    std::vector<qv::BYTE> records;
    std::string err;
    if (qv::CdTextToRecords(kBody, &records, &err) != qv::NOERROR) std::abort();
    if (qv::ItemAppend(made.note, 0, "Body", 4, qv::TYPE_COMPOSITE, records.data(),
                       static_cast<qv::DWORD>(records.size())) != qv::NOERROR)
      std::abort();
    if (qv::ItemSetText(made.note, "$$Pre", "prepared \"as it stands\"", qv::MAXWORD_LEN) != qv::NOERROR) std::abort();
    return made;
  }();
  return d;
}

void CheckText(const std::vector<char>& buffer, size_t capacity, size_t before, qv::WORD length) {
  for (size_t i = capacity; i < buffer.size(); ++i)
    if (buffer[i] != kGuardByte) std::abort();
  const size_t now = std::strlen(buffer.data());
  if (now != length) std::abort();
  if (before < capacity && now >= capacity) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Document& d = Doc();
  const size_t capacity = static_cast<size_t>(data[0] | (data[1] << 8)) % 4096 + 1;
  const uint8_t choice = data[2];
  const qv::WORD kind = static_cast<qv::WORD>(qv::kExportKindJSON | ((choice & 1) != 0 ? qv::kExportKindHTML : 0) |
                                              ((choice & 2) != 0 ? qv::kExportKindPlainText : 0));
  const bool plain = (choice & 4) != 0;
  const qv::WORD charset = (data[1] & 0x10) != 0 ? qv::CSET_UTF8 : 0;  // a bit the capacity does not use
  const int paragraph = (choice >> 3) % 5 + 1;  // 5: no such paragraph
  const char* rest = reinterpret_cast<const char*>(data + 3);
  const size_t rest_size = size - 3;
  const void* nul = std::memchr(rest, 0, rest_size);
  const size_t value_size = nul != nullptr ? static_cast<const char*>(nul) - rest : rest_size;
  const std::string value(rest, value_size);
  std::string text = nul != nullptr ? std::string(rest + value_size + 1, rest_size - value_size - 1) : "";
  text = text.substr(0, std::strlen(text.c_str()));
  qv::ItemDelete(d.note, "V", 1);
  if (!value.empty() &&
      qv::ItemSetText(d.note, "V", value.data(), static_cast<qv::WORD>(value.size() > 60000 ? 60000 : value.size())) !=
          qv::NOERROR)
    return 0;

  auto session = std::make_unique<qv::LSXLsiSession>();
  session->InitializeGlobalVariables();
  // The caller's buffer: capacity bytes, or the whole text when it is
  // longer (it is then left as it is), and the guard.
  const size_t room = text.size() + 1 > capacity ? text.size() + 1 : capacity;
  std::vector<char> buffer(room + kGuard, kGuardByte);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  const size_t limit = text.size() + 1 > capacity ? room : capacity;
  qv::WORD n = qv::ResolveItemReferences(session.get(), d.note, buffer.data(), static_cast<qv::WORD>(capacity), kind,
                                         plain, charset);
  CheckText(buffer, limit, text.size(), n);
  if (text.size() >= capacity && std::string(buffer.data()) != text) std::abort();

  auto* item = new qv::VexilRTItem(session.get());
  if (item->ConnectBackend(static_cast<qv::DWORD>(d.note), "Body", 0) == 0 && item->defaultChunk != nullptr) {
    qv::VexilRTChunk* chunk = item->DefineChunk(("Paragraph " + std::to_string(paragraph)).c_str());
    const size_t before = std::strlen(buffer.data());
    n = qv::ResolveChunkFunctions(session.get(), chunk, d.note, buffer.data(), static_cast<qv::WORD>(capacity), kind,
                                  plain);
    CheckText(buffer, limit, before, n);
    const int selected =
        qv::ResolveChunkFunctionsInFormula(session.get(), chunk, d.note, text.c_str(), kind, plain);
    if (selected != 0 && selected != 1) std::abort();
    delete chunk;
  }
  delete item;
  return 0;
}
