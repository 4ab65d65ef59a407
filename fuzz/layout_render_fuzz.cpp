// libFuzzer: layout regions, keyword records and layers built from fuzzed
// records between valid ones, rendered through PrXMLStr as HTML (with
// SupportOutlook= and OpenFormElement=) and as XHTML. The input is a run of
// pieces: a kind byte (region, the four elements, layout end, layer BEGIN
// and END, layer, positioning, box size, background colour, id-name,
// keyword, placeholder, paragraph, paragraph reference, text, hotspot begin
// and end, graphic), a length byte and that many bytes of the record after
// its header. A valid layer BEGIN comes first and a valid region second, so
// that the pieces land inside both. Each record lies in a block of exactly
// its own length, so a read past one shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "record_blocks.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace {

constexpr qv::fuzz::RecordKind kKinds[] = {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  qv::fuzz::DataDir();
  std::vector<std::vector<char>> records;
  const std::uint8_t layer_begin[4] = {0, 0, 0x6C, 0};
  records.push_back(fuzz::RecordBytes({SIG_CD_BEGIN, false}, layer_begin, sizeof layer_begin));
  std::uint8_t region[26] = {0xA0, 0x05, 0x00, 0x20, 0x00, 0x10};
  records.push_back(fuzz::RecordBytes({SIG_CD_LAYOUT, false}, region, sizeof region));
  for (std::size_t at = 0; at + 2 <= size && records.size() < 4000;) {
    fuzz::AppendInputRecord(kKinds[data[at] % kKindCount], data, size, &at, &records);
  }

  fuzz::RecordBlocks blocks(records);

  LSXLsiSession session;
  VexilRTItem item(&session);
  fuzz::RenderRecords(&session, &item, blocks.first(), blocks.last(), "HTML",
                      "SupportOutlook=Yes OpenFormElement=Yes UseCurlyBracesInline=Yes");
  fuzz::RenderRecords(&session, &item, blocks.first(), blocks.last(), "XHTML", "");
  return 0;
}
