// libFuzzer: a table built from fuzzed records between a valid table begin
// and a valid table end, rendered to HTML through PrXMLStr. The input is a
// run of pieces: a kind byte (cell, nested cell, pre-table record, table
// id-name, cell id-name, header marker, nested table begin or end, stray
// table end, paragraph reference, paragraph break, text, cell colour, text
// colour, image resource references, the image repeat record, tab labels
// and the labels' font), a length byte and
// that many bytes of the record after its header; or a merged-area kind
// followed by four bytes (row, column, row span, column span) that gives
// the area's covered cells and its carrier. Each record lies in a
// block of exactly its own length, so a read past one shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "fuzz_support.h"
#include "record_blocks.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace {

constexpr qv::fuzz::RecordKind kKinds[] = {
    {qv::SIG_CD_TABLECELL, false},       {qv::SIG_CD_NESTEDTABLECELL, false},
    {qv::SIG_CD_PRETABLEBEGIN, true},    {qv::SIG_CD_IDNAME, true},
    {qv::SIG_CD_CELLIDNAME, true},       {qv::SIG_CD_HEADERCELL, false},
    {qv::SIG_CD_NESTEDTABLEBEGIN, false}, {qv::SIG_CD_NESTEDTABLEEND, false},
    {qv::SIG_CD_TABLEEND, false},        {qv::SIG_CD_PABREFERENCE, false},
    {qv::SIG_CD_PARAGRAPH, false},       {qv::SIG_CD_TEXT, true},
    {qv::SIG_CD_CELLBACKGROUND, false},  {qv::SIG_CD_COLOR, false},
    {qv::SIG_CD_TABLECELL_HREF, true},   {qv::SIG_CD_BACKGROUND_RESOURCE, true},
    {qv::SIG_CD_CELLBACKGROUNDDATA, true},
    {qv::SIG_CD_TABLELABEL, true},       {qv::SIG_CD_TABLEDATAEXTENSION, true},
};

constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  qv::fuzz::DataDir();
  std::vector<std::vector<char>> records;
  const std::uint8_t begin_body[14] = {0};
  records.push_back(fuzz::RecordBytes({SIG_CD_TABLEBEGIN, false}, begin_body, sizeof begin_body));
  for (std::size_t at = 0; at + 2 <= size && records.size() < 4000;) {
    if (data[at] % (kKindCount + 1) == kKindCount) {
      // A merged area as the records hold one: its covered cells, then the
      // carrier with the spans (row, column, spans from the next bytes).
      if (at + 5 > size) break;
      const std::uint8_t row = data[at + 1] % 8, column = data[at + 2] % 8;
      const std::uint8_t rows = data[at + 3] % 4 + 1, columns = data[at + 4] % 4 + 1;
      at += 5;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          std::uint8_t body[16] = {};
          body[0] = static_cast<std::uint8_t>(row + r);
          body[1] = static_cast<std::uint8_t>(column + c);
          const bool carrier = r == rows - 1 && c == columns - 1;
          body[9] = carrier ? 0 : static_cast<std::uint8_t>((columns > 1 ? 0x04 : 0) | (rows > 1 ? 0x08 : 0));
          body[12] = carrier ? rows : 1;
          body[13] = carrier ? columns : 1;
          records.push_back(fuzz::RecordBytes({SIG_CD_TABLECELL, false}, body, sizeof body));
        }
      }
      continue;
    }
    fuzz::AppendInputRecord(kKinds[data[at] % (kKindCount + 1)], data, size, &at, &records);
  }
  const std::uint8_t end_body[2] = {0};
  records.push_back(fuzz::RecordBytes({SIG_CD_TABLEEND, false}, end_body, sizeof end_body));

  fuzz::RecordBlocks blocks(records);

  LSXLsiSession session;
  VexilRTItem item(&session);
  // Inline styles with tab strips drawn without the script, then border
  // classes with the style block, image URLs under a directory and the
  // frames of the pseudo script (navigation lists, switched rows).
  static const char* const kOptions[] = {
      "AutoTag=All FillEmptyTableCells=Yes CSS3=Yes",
      "MoveStylesInline=No ImageURLDirectory=/i UseJavaScript=Pseudo ExpandAll=Yes StandardFontTags=Yes "
      "BlankTabLabel=none"};
  for (const char* options : kOptions)
    fuzz::RenderRecords(&session, &item, blocks.first(), blocks.last(), "HTML", options);
  return 0;
}
