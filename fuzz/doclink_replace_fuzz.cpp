// libFuzzer: the doclink replacer over a body and a "$Links" value from
// the input. The first byte picks the output type (low 3 bits) and the
// settings (bit 3 keep links, bit 4 exclude links to "Srv" and keep them,
// bit 5 the notice at the end, bit 6 NDL references as file: hotspots,
// bit 7 a second Body item from the body's second half); two bytes give
// the length of the "$Links" value that follows; the rest is the body's
// records. On a scratch note, ReplaceDocLinksInNote either fails and leaves
// the body as it was, or writes items of at most 65,406 bytes that open
// with the rich-text type word and hold whole records; the result is then
// loaded by the record loader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/canon.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "server/doclink_ndl.h"
#include "server/doclink_replace.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/taskpool.h"

namespace {

using namespace qv;

constexpr WORD kOutputTypes[] = {0x01, 0x02, 0x04, 0x08, 0x12, 0x20, 0x09, 0x0E};

std::vector<std::string> Values(NOTEHANDLE note) {
  std::vector<std::string> values;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length)) {
    values.emplace_back(static_cast<const char*>(MemLock(value)), length);
    MemUnlock(value);
  }
  return values;
}

// A written item: the type word, then whole records to its end.
void CheckWritten(const std::string& v) {
  if (v.size() < 2 || v.size() > 65406 || v[0] != 1 || v[1] != 0) std::abort();
  const BYTE* at = reinterpret_cast<const BYTE*>(v.data()) + 2;
  const BYTE* const end = reinterpret_cast<const BYTE*>(v.data()) + v.size();
  while (at < end) {
    WORD signature = 0, header = 0;
    DWORD length = 0;
    if (!CanonRecordHeader(at, static_cast<DWORD>(end - at), &signature, &length, &header) || length < header ||
        length > static_cast<DWORD>(end - at))
      std::abort();
    at += length + (length & 1);
  }
  if (at != end) std::abort();
}

// A setting the replacer reads from NOTES.INI at each note, written only
// when it changes.
void SetIni(const char* name, long value, long* current) {
  if (*current == value) return;
  if (EnvSetNumber(name, value) != NOERROR) std::abort();
  *current = value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DBHANDLE db = fuzz::Database("doclinks.nsf");
  static const QVServerConfig base = [] {
    QVServerConfig c{};
    ReadServerSettings(&c);
    return c;
  }();
  static QVServerConfig config{};
  static QVJobContext ctx{};
  static long preserve = -1, excluded_preserve = -1, link_to_ndl = -1;
  if (size < 3) return 0;
  const BYTE choices = data[0];
  const size_t links_size = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string links(reinterpret_cast<const char*>(data) + 3, links_size);
  const std::string body(reinterpret_cast<const char*>(data) + 3 + links_size, size - 3 - links_size);

  config = base;
  config.doclink_type = kOutputTypes[choices & 7];
  config.doclink_notice_mode = (choices & 0x20) != 0 ? 2 : 0;
  if ((choices & 0x10) != 0) {
    std::strcpy(config.excluded_hint_servers[0], "Srv");
    config.excluded_hint_server_count = 1;
  }
  ctx.config = &config;
  SetIni("QRVADocLinkPreserve", (choices & 0x08) != 0 ? 1 : 0, &preserve);
  SetIni("QRVAExcludedDocLinkPreserve", (choices & 0x10) != 0 ? 1 : 0, &excluded_preserve);
  SetIni("QRVAMakeLinkToNDL", (choices & 0x40) != 0 ? 1 : 0, &link_to_ndl);

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  const size_t half = (choices & 0x80) != 0 ? body.size() / 2 : body.size();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(half));
  if (half < body.size())
    ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data() + half, static_cast<DWORD>(body.size() - half));
  if (!links.empty()) ItemAppend(note, 0, "$Links", 0, 7, links.data(), static_cast<DWORD>(links.size()));
  const std::vector<std::string> before = Values(note);

  const STATUS status = ReplaceDocLinksInNote(&ctx, note);
  const std::vector<std::string> after = Values(note);
  if (status != NOERROR || ctx.body_changed == 0) {
    if (after != before) std::abort();
  } else {
    for (const std::string& v : after) CheckWritten(v);
    LSXLsiSession session;
    auto* item = new VexilRTItem(&session);
    item->noteHandle = note;
    item->itemName = QV_STRDUP(&session, "Body", 0);
    STATUS load = NOERROR;
    if (RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load)) {
      FreeItemRecords(&session, list);
      QV_FREE(&session, list);
    }
    delete item;
  }
  NoteClose(note);
  FreeNdlTexts(&ctx);
  VexilQVDeallocate(&ctx);
  return 0;
}
