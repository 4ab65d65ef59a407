// libFuzzer: a form body of fuzzed field groups between valid records,
// rendered for a fixed document by the render-note pass (88, 2829). The
// first byte picks the render flags; the rest is a run of pieces: a kind
// byte, a length byte and that many bytes of the record after its header.
// The kinds: field, extended field, field size, field extension, BEGIN and
// END of a field or field size group, END of a section bar, text,
// paragraph and an old release's field record. After the pass the body is
// saved: it must walk whole (or stay as given) and render.
#include <cstddef>
#include <cstdint>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "records/action_codes.h"
#include "records/signatures.h"

namespace {

using qv::WORD;

enum class Header { kWord, kByte, kBegin, kEnd };
struct Kind {
  WORD signature;
  Header header;
  WORD enclosed = 0;  // of a BEGIN or END
};
constexpr Kind kKinds[] = {
    {qv::SIG_CD_FIELD, Header::kWord},
    {qv::SIG_CD_EXT_FIELD, Header::kWord},
    {qv::SIG_CD_EMBEDDEDCTL, Header::kWord},
    {qv::SIG_CD_EXT2_FIELD, Header::kWord},
    {qv::SIG_CD_BEGIN, Header::kBegin, qv::SIG_CD_FIELD},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_FIELD},
    {qv::SIG_CD_BEGIN, Header::kBegin, qv::SIG_CD_EMBEDDEDCTL},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_EMBEDDEDCTL},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_BAR},
    {qv::SIG_CD_TEXT, Header::kWord},
    {qv::SIG_CD_PARAGRAPH, Header::kByte},
    {qv::SIG_CD_FIELD_PRE_36, Header::kWord},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// The flags words a render passes: none, "none", "all", new and save.
constexpr qv::DWORD kFlags[] = {0, 1, 191, 35};

void PutWord(std::string& r, std::size_t v) {
  r.push_back(static_cast<char>(v & 0xFF));
  r.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// One stored record of the kind around the body bytes, padded to even.
std::string Record(const Kind& kind, const std::uint8_t* body, std::size_t n) {
  std::string r;
  switch (kind.header) {
    case Header::kWord:
      PutWord(r, kind.signature);
      PutWord(r, 4 + n);
      break;
    case Header::kByte:
      if (n > 253) n = 253;
      r.push_back(static_cast<char>(kind.signature & 0xFF));
      r.push_back(static_cast<char>(2 + n));
      break;
    case Header::kBegin:
    case Header::kEnd:
      // Signature byte, length, version, the bracketed signature.
      r.push_back(static_cast<char>(kind.signature & 0xFF));
      r.push_back(6);
      PutWord(r, 0);
      PutWord(r, kind.enclosed);
      n = 0;
      break;
  }
  r.append(reinterpret_cast<const char*>(body), n);
  if (r.size() & 1) r.push_back('\0');
  return r;
}

std::string Text(const char* text) {
  std::string r;
  const std::size_t n = std::char_traits<char>::length(text);
  PutWord(r, qv::SIG_CD_TEXT);
  PutWord(r, 8 + n);
  r.append("\x01\x00\x00\x0A", 4);  // the font id
  r.append(text, n);
  if (r.size() & 1) r.push_back('\0');
  return r;
}

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("rendernote.nsf");
  return db;
}

// The document the fields are rendered for: a few text items.
qv::NOTEHANDLE Document() {
  static const qv::NOTEHANDLE doc = [] {
    qv::NOTEHANDLE n = qv::NULLHANDLE;
    if (qv::NoteCreate(DB(), &n) != qv::NOERROR) std::abort();
    for (const char* name : {"F", "Name", "Subject", "Choice"})
      qv::ItemSetText(n, name, "B", 1);
    return n;
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xF000) return 0;
  std::string body = Text("before");
  for (std::size_t at = 1; at + 2 <= size;) {
    const Kind& kind = kKinds[data[at] % kKindCount];
    std::size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    body += Record(kind, data + at, n);
    at += n;
  }
  body += Text("after");
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        if (VexilRTChunk* chunk = item.DefineChunk("Everything")) {
          chunk->AlterRichText(kActionRenderNote, kSubActionRenderNote,
                               static_cast<DWORD>(Document()), kFlags[data[0] % 4], 0, nullptr,
                               nullptr, nullptr, nullptr);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) fuzz::CheckSavedBody(&session, note, body);
  }
  NoteClose(note);
  return 0;
}
