// libFuzzer: the entries of a data export. The input: a choice byte (bits
// 0-1 pick the format: JSON, XML, CSV or CSV with plain text), the item
// list up to byte 0x01, then texts ended by 0x01 that become, in turn, the
// items Main1Name, Main1Type, Main1Len, Main1Formula, Main2Name ... of a
// configuration note. ParseItemList reads the list into the main table and
// the linked table (without the system-fields flag), ParseFieldDefinitions
// reads the note's definitions into the other two, GatherItemNames gathers
// the note's item names, and FreeItemListTables releases everything. A
// parse that succeeds must leave at most 1000 entries, each output name made
// only of the characters its format allows, and (JSON) no two names of the
// main table alike; a failed parse leaves the count at 0.
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "collection/item_list.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE Db() {
  static const qv::DBHANDLE db = qv::fuzz::Database("itemlists.nsf");
  return db;
}

bool NameAllowed(const char* name, qv::WORD kind) {
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool alnum = std::isalnum(c) != 0;
    if (kind & qv::kExportKindJSON) {
      if (!(alnum || c == '$' || c == '_')) return false;
    } else if (kind & qv::kExportKindXML) {
      if (!(alnum || c == '-' || c == '.' || c == '_')) return false;
    } else if (!(alnum || c == '$' || c == '_' || c == '!')) {
      return false;
    }
  }
  return true;
}

void CheckTable(const qv::ItemListTable& t, qv::WORD kind, bool unique) {
  if (t.count > qv::kItemListCapacity) std::abort();
  for (int i = 0; i < t.count; ++i) {
    const qv::ItemListEntry& e = t.entries[i];
    if (e.key != nullptr && !NameAllowed(e.key, kind)) std::abort();
    if (!unique || e.groupPath != nullptr) continue;
    const char* name = qv::EntryOutputName(e);
    if (name == nullptr) continue;
    for (int j = 0; j < i; ++j) {
      const char* other = qv::EntryOutputName(t.entries[j]);
      if (t.entries[j].groupPath == nullptr && other != nullptr && strcasecmp(name, other) == 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const qv::WORD kKinds[] = {qv::kExportKindJSON, qv::kExportKindXML, qv::kExportKindCSV,
                                    qv::kExportKindCSV | qv::kExportKindPlainText};
  const qv::WORD kind = kKinds[data[0] & 3];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = input.find('\x01');
  const std::string list = input.substr(0, at);
  auto session = std::make_unique<qv::LSXLsiSession>();
  session->InitializeGlobalVariables();
  auto tables = std::make_unique<qv::ItemListTables>();
  tables->session = session.get();
  tables->kind = kind;

  const qv::WORD status = qv::ParseItemList(session.get(), static_cast<qv::BYTE>(kind), list.c_str(),
                                            &tables->Main.count, tables->Main.entries, &tables->systemFields);
  if (status != 0 && tables->Main.count != 0) std::abort();
  if (status == 0) CheckTable(tables->Main, kind, (kind & qv::kExportKindJSON) != 0);
  qv::ParseItemList(session.get(), static_cast<qv::BYTE>(kind), list.c_str(), &tables->Link.count,
                    tables->Link.entries, nullptr);

  qv::NOTEHANDLE note = 0;
  if (qv::NoteCreate(Db(), &note) != qv::NOERROR) std::abort();
  static const char* const kParts[] = {"Name", "Type", "Len", "Formula"};
  int n = 0;
  while (at != std::string::npos && n < 4 * 25) {
    const std::size_t next = input.find('\x01', at + 1);
    const std::string text = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    char name[32];
    std::snprintf(name, sizeof name, "Main%d%s", n / 4 + 1, kParts[n % 4]);
    qv::ItemSetText(note, name, text.data(), static_cast<qv::WORD>(std::min<std::size_t>(text.size(), 60000)));
    ++n;
    at = next;
  }
  qv::ParseFieldDefinitions(session.get(), note, "Main", 1, 20, kind, &tables->Prnt.count, tables->Prnt.entries);
  CheckTable(tables->Prnt, kind, false);
  qv::ParseFieldDefinitions(session.get(), note, "Main", 3, 1000, kind, &tables->Resp.count, tables->Resp.entries);
  qv::FreeItemListTables(tables.get());
  qv::ItemScanAll(note, qv::GatherItemNames, tables.get());
  if (tables->Main.count > qv::kItemListCapacity) std::abort();
  for (int i = 1; i < tables->Main.count; ++i)
    if (strcasecmp(tables->Main.entries[i - 1].source, tables->Main.entries[i].source) == 0) std::abort();
  qv::FreeItemListTables(tables.get());
  qv::NoteClose(note);
  return 0;
}
