// libFuzzer: layout regions, keyword records and layers built from fuzzed
// records between valid ones, rendered through PrXMLStr as HTML (with
// SupportOutlook= and OpenFormElement=) and as XHTML. The input is a run of
// pieces: a kind byte (region, the four elements, layout end, layer BEGIN
// and END, layer, positioning, box size, background colour, id-name,
// keyword, placeholder, paragraph, paragraph reference, text, hotspot begin
// and end, graphic), a length byte and that many bytes of the record after
// its header. A valid region comes first and a valid layer BEGIN second, so
// that the pieces land inside both. Each record lies in a block of exactly
// its own length, so a read past one shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace {

struct Kind {
  qv::WORD signature;
  bool word_header;
};
constexpr Kind kKinds[] = {
    {qv::SIG_CD_LAYOUT, false},         {qv::SIG_CD_LAYOUTTEXT, false},
    {qv::SIG_CD_LAYOUTFIELD, false},    {qv::SIG_CD_LAYOUTGRAPHIC, false},
    {qv::SIG_CD_LAYOUTBUTTON, false},   {qv::SIG_CD_LAYOUTEND, false},
    {qv::SIG_CD_BEGIN, false},          {qv::SIG_CD_END, false},
    {qv::SIG_CD_LAYER, false},          {qv::SIG_CD_POSITIONING, false},
    {qv::SIG_CD_BOXSIZE, false},        {qv::SIG_CD_BACKGROUNDCOLOR, false},
    {qv::SIG_CD_IDNAME, true},          {qv::SIG_CD_KEYWORD, true},
    {qv::SIG_CD_PLACEHOLDER, true},     {qv::SIG_CD_PARAGRAPH, false},
    {qv::SIG_CD_PABREFERENCE, false},   {qv::SIG_CD_TEXT, true},
    {qv::SIG_CD_V4HOTSPOTBEGIN, true},  {qv::SIG_CD_V4HOTSPOTEND, false},
    {qv::SIG_CD_GRAPHIC, false},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

std::vector<char> Record(const Kind& kind, const std::uint8_t* body, std::size_t n) {
  std::vector<char> r;
  if (kind.word_header) {
    const std::size_t length = n + 4;
    r = {static_cast<char>(kind.signature & 0xFF), static_cast<char>(kind.signature >> 8),
         static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  } else {
    r = {static_cast<char>(kind.signature & 0xFF), static_cast<char>(n + 2)};
  }
  r.insert(r.end(), body, body + n);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  qv::fuzz::DataDir();
  std::vector<std::vector<char>> records;
  std::uint8_t region[26] = {0xA0, 0x05, 0x00, 0x20, 0x00, 0x10};
  records.push_back(Record({SIG_CD_LAYOUT, false}, region, sizeof region));
  const std::uint8_t layer_begin[4] = {0, 0, 0x6C, 0};
  records.push_back(Record({SIG_CD_BEGIN, false}, layer_begin, sizeof layer_begin));
  for (std::size_t at = 0; at + 2 <= size && records.size() < 4000;) {
    const Kind& kind = kKinds[data[at] % kKindCount];
    std::size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    if (!kind.word_header && n > 253) n = 253;
    records.push_back(Record(kind, data + at, n));
    at += n;
  }

  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<RTRecordNode> nodes(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    blocks.emplace_back(new char[records[i].size()]);
    std::memcpy(blocks.back().get(), records[i].data(), records[i].size());
    RTRecordNode& node = nodes[i];
    node.signature = records[i][1] == static_cast<char>(0xFF)
                         ? static_cast<WORD>(0xFF00 | static_cast<std::uint8_t>(records[i][0]))
                         : static_cast<std::uint8_t>(records[i][0]);
    node.length = static_cast<DWORD>(records[i].size());
    node.recordNumber = static_cast<DWORD>(i + 1);
    node.data = blocks.back().get();
    node.prev = i > 0 ? &nodes[i - 1] : nullptr;
    node.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }

  LSXLsiSession session;
  VexilRTItem item(&session);
  fuzz::RenderRecords(&session, &item, &nodes.front(), &nodes.back(), "HTML",
                      "SupportOutlook=Yes OpenFormElement=Yes UseCurlyBracesInline=Yes");
  fuzz::RenderRecords(&session, &item, &nodes.front(), &nodes.back(), "XHTML", "");
  return 0;
}
