// libFuzzer: the table and cell operations on a table whose records between
// a valid table begin and first cell and a valid table end are fuzzed
// (cells, pre-table, colour and attribute records and anything else). The
// input is an operation byte, an argument text ended by a NUL, then the
// fuzzed stored records. The chunk "Table 1" (or, by the operation byte's
// high bit, "Table 1; Column 2") takes one of: merge, split, colour,
// borders, attribute set and get, table change, table properties, border
// read, target properties, a row sort and a row copy. When the item saves, every
// stored value of the Body must walk record by record to its end, connect
// again and render as HTML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "records/action_codes.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("tableops.nsf");
  return db;
}

// A stored byte record of the signature, its fixed part zero-filled.
std::string ByteRecord(qv::WORD signature, qv::DWORD size) {
  std::string r(size, '\0');
  r[0] = static_cast<char>(signature);
  r[1] = static_cast<char>(size);
  return r;
}

void Operate(qv::VexilRTChunk* c, unsigned op, const std::string& arg) {
  const char* a = arg.c_str();
  const auto n = static_cast<qv::WORD>(arg.size());
  switch (op % 12) {
    case 0: c->MergeCells(1, 1, 2, 2); break;
    case 1: c->SplitCells(); break;
    case 2: c->SetCellColor(a); break;
    case 3: c->SetCellBorders(a, a + (n > 0), a + (n > 1), a + (n > 2)); break;
    case 4: c->SetHTMLValue("ID", a, n & 1 ? "Cell" : "Table"); break;
    case 5: c->GetHTMLValue("STYLE", nullptr); break;
    case 6: c->ChangeTable(a, n); break;
    case 7: c->GetTableProperties(nullptr); break;
    case 8: c->GetCellBorder(a); break;
    case 9: c->GetTargetProperties("Table", a); break;
    case 11: {
      // A row copy: the argument's first two bytes give the template's
      // record range, the rest is column 1's text; the operation byte's
      // higher bits copy the row as it stands and insert instead of append.
      const unsigned more = op / 12;
      const auto first = static_cast<qv::DWORD>(n > 0 ? static_cast<std::uint8_t>(a[0]) % 16 : 3);
      const auto last = first + (n > 1 ? static_cast<std::uint8_t>(a[1]) % 32 : 5);
      std::string column = n > 2 ? arg.substr(2) : std::string();
      c->session->globals->table.columnOptions[0] = column.data();
      c->appendFlag = more & 2 ? 0 : 1;
      c->AlterRichText(qv::kActionAppendRow, first, last, more & 1, 0, nullptr, nullptr, nullptr,
                       nullptr);
      c->session->globals->table.columnOptions[0] = nullptr;
      break;
    }
    default:
      c->AlterRichText(qv::kActionSortByRow, n % 3, n & 1, 1, 0, nullptr, "TEXT", "Row *", nullptr);
      c->AlterRichText(qv::kActionSort, 0, 0, 0, 0, a, nullptr, "Row *", nullptr);
      break;
  }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xF000) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t end = input.find('\0');
  const std::string argument = input.substr(0, end);
  std::string fuzzed = end == std::string::npos ? std::string() : input.substr(end + 1);
  if (fuzzed.size() & 1) fuzzed += '\0';
  // A valid frame around the fuzzed records: a paragraph, the table begin
  // and its first cell, then the table end.
  const std::string body = ByteRecord(SIG_CD_PARAGRAPH, layout::BSIG::kStoredSize) +
                           ByteRecord(SIG_CD_TABLEBEGIN, layout::CDTABLEBEGIN::kStoredSize) +
                           ByteRecord(SIG_CD_TABLECELL, layout::CDTABLECELL::kStoredSize) + fuzzed +
                           ByteRecord(SIG_CD_TABLEEND, layout::CDTABLEEND::kStoredSize);
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    bool saved = false;
    {
      VexilRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) == NOERROR && item.isConnected) {
        VexilRTChunk* chunk = item.DefineChunk(data[0] & 0x80 ? "Table 1; Column 2" : "Table 1");
        if (chunk != nullptr) {
          Operate(chunk, data[0] & 0x7F, argument);
          saved = item.Save() == NOERROR;
        }
      }
    }
    if (saved) {
      fuzz::CheckSavedBody(&session, note, body);
    }
  }
  NoteClose(note);
  return 0;
}
