// libFuzzer: form records between valid ones, rendered through PrXMLStr as
// HTML (with OpenFormElement= and a values note), as XHTML and in
// pass-through mode 2 (field groups copied as records). The input is a run
// of pieces: a kind byte, a length byte and that many bytes of the record
// after its header. The kinds: the members of a field group (field,
// extended field, hint, embedded control, field extension, id-name, text
// colour), BEGIN and END of field and field control groups, an embedded
// control's hotspot begin and its end, keyword records, layout regions with
// their elements and end, layer BEGIN and END with positioning and box
// records, text and paragraph breaks; and a well-formed field record made
// from the piece (flags, type, a name the values note knows, the choices).
// Each record lies in a block of exactly its own length, so a read past
// one shows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "record_blocks.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "session/xmlprops.h"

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
    {qv::SIG_CD_FIELDHINT, Header::kWord},
    {qv::SIG_CD_EMBEDDEDCTL, Header::kWord},
    {qv::SIG_CD_EXT2_FIELD, Header::kWord},
    {qv::SIG_CD_IDNAME, Header::kWord},
    {qv::SIG_CD_COLOR, Header::kByte},
    {qv::SIG_CD_BEGIN, Header::kBegin, qv::SIG_CD_FIELD},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_FIELD},
    {qv::SIG_CD_BEGIN, Header::kBegin, qv::SIG_CD_EMBEDDEDCTL},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_EMBEDDEDCTL},
    {qv::SIG_CD_V4HOTSPOTBEGIN, Header::kWord},
    {qv::SIG_CD_V4HOTSPOTEND, Header::kByte},
    {qv::SIG_CD_KEYWORD, Header::kWord},
    {qv::SIG_CD_LAYOUT, Header::kByte},
    {qv::SIG_CD_LAYOUTTEXT, Header::kByte},
    {qv::SIG_CD_LAYOUTFIELD, Header::kByte},
    {qv::SIG_CD_LAYOUTEND, Header::kByte},
    {qv::SIG_CD_BEGIN, Header::kBegin, qv::SIG_CD_LAYER},
    {qv::SIG_CD_END, Header::kEnd, qv::SIG_CD_LAYER},
    {qv::SIG_CD_POSITIONING, Header::kByte},
    {qv::SIG_CD_BOXSIZE, Header::kByte},
    {qv::SIG_CD_TEXT, Header::kWord},
    {qv::SIG_CD_PARAGRAPH, Header::kByte},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// The kind after the table: a well-formed field record.
constexpr std::size_t kWellFormedField = kKindCount;

void Put16(std::vector<char>& r, std::size_t at, std::size_t v) {
  if (r.size() < at + 2) r.resize(at + 2, 0);
  r[at] = static_cast<char>(v & 0xFF);
  r[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::vector<char> Record(const Kind& kind, const std::uint8_t* body, std::size_t n) {
  std::vector<char> r;
  switch (kind.header) {
    case Header::kWord:
      Put16(r, 0, 0xFF00 | (kind.signature & 0xFF));
      Put16(r, 2, n + 4);
      break;
    case Header::kByte:
      if (n > 253) n = 253;
      r = {static_cast<char>(kind.signature), static_cast<char>(n + 2)};
      break;
    case Header::kBegin:
    case Header::kEnd:
      // Version and enclosed signature; the piece's bytes are not used.
      r = {static_cast<char>(kind.signature), 6, 0, 0};
      Put16(r, 4, kind.enclosed);
      return r;
  }
  r.insert(r.end(), body, body + n);
  return r;
}

// A field record with consistent lengths: flags and type from the first
// two bytes, the name "F" or "G" (items of the values note), the rest as
// choices cut at zero bytes.
std::vector<char> WellFormedField(const std::uint8_t* body, std::size_t n) {
  static const WORD kFlags[] = {0, 0x0200, 0x4200, 0x8200};
  static const WORD kTypes[] = {0x0500, 0x0501, 1, 0x0300};
  const WORD flags = n > 0 ? kFlags[body[0] % 4] : 0;
  const WORD type = n > 1 ? kTypes[body[1] % 4] : 0x0500;
  const char* name = n > 0 && (body[0] & 4) ? "G" : "F";
  std::vector<std::vector<char>> choices(1);
  for (std::size_t i = 2; i < n; ++i) {
    if (body[i] == 0) {
      choices.emplace_back();
    } else {
      choices.back().push_back(static_cast<char>(body[i]));
    }
  }
  std::vector<char> r(40, 0);
  Put16(r, 0, qv::SIG_CD_FIELD);
  Put16(r, 4, flags);
  Put16(r, 6, type);
  Put16(r, 32, 1);
  r.push_back(name[0]);
  const std::size_t list_at = r.size();
  Put16(r, list_at, choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) Put16(r, list_at + 2 + 2 * i, choices[i].size());
  for (const auto& c : choices) r.insert(r.end(), c.begin(), c.end());
  Put16(r, 2, r.size());
  return r;
}

qv::NOTEHANDLE ValuesNote() {
  static const qv::NOTEHANDLE note = [] {
    const qv::DBHANDLE db = qv::fuzz::Database("form.nsf");
    qv::NOTEHANDLE n = qv::NULLHANDLE;
    if (qv::NoteCreate(db, &n) != qv::NOERROR) std::abort();
    qv::ItemTextListAppend(n, "F", "a", 1, 1);
    qv::ItemTextListAppend(n, "F", "B", 1, 1);
    qv::ItemSetText(n, "G", "x\r\n<y>", 6);
    return n;
  }();
  return note;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::DataDir();
  const NOTEHANDLE values = ValuesNote();
  std::vector<std::vector<char>> records;
  const std::uint8_t text[4] = {0};
  records.push_back(Record({SIG_CD_TEXT, Header::kWord}, text, sizeof text));
  for (std::size_t at = 0; at + 2 <= size && records.size() < 4000;) {
    const std::size_t kind = data[at] % (kKindCount + 1);
    std::size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    records.push_back(kind == kWellFormedField ? WellFormedField(data + at, n)
                                               : Record(kKinds[kind], data + at, n));
    at += n;
  }
  records.push_back(Record({SIG_CD_TEXT, Header::kWord}, text, sizeof text));

  fuzz::RecordBlocks blocks(records);

  LSXLsiSession session;
  VexilRTItem item(&session);
  struct Pass {
    const char* generation;
    const char* options;
    bool with_values;
    bool passthru;
  };
  static const Pass kPasses[] = {{"HTML", "OpenFormElement=Yes", true, false},
                                 {"XHTML", "AddNewlines=No", false, false},
                                 {"HTML", "", true, true}};
  for (const Pass& pass : kPasses) {
    auto* props = static_cast<XMLProperties*>(QV_ALLOC(&session, sizeof(XMLProperties), 1));
    RTActionContext ctx;
    if (session.PreprocessXMLProperties(props, 0, 0, pass.generation, pass.options, 0, 0,
                                        nullptr) == 0) {
      constexpr DWORD kCapacity = 1 << 20;
      std::unique_ptr<char[]> buffer(new char[kCapacity]);
      buffer[0] = '\0';
      props->output_buffer = buffer.get();
      props->output_capacity = kCapacity;
      props->output_cursor = buffer.get();
      props->item = &item;
      props->values_note = pass.with_values ? values : NULLHANDLE;
      props->current_node = blocks.first();
      props->last_node = blocks.last();
      if (pass.passthru) {
        ctx.session = &session;
        ctx.emit.session = &session;
        ctx.emit.item = &item;
        if (InitRecordBuffer(&ctx.emit) != 0) std::abort();
        props->sink.passthru_mode = 2;
        props->sink.passthru_target = &ctx;
      }
      PrXMLStr(props, 0, 0, kRenderFull);
      props->sink.passthru_target = nullptr;
      props->sink.passthru_mode = 0;
    }
    session.CleanupXMLProperties(props);
    QV_FREE(&session, props);
    if (pass.passthru) CloseRecordBuffer(&ctx.emit);
  }
  return 0;
}
