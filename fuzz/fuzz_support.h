// Shared set-up of the fuzz targets: a data directory of their own (a fresh
// temporary folder with a NOTES.INI naming it) and the platform started
// once per process.
#pragma once
#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/cdtext.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "session/xmlprops.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz {

// The data directory, made and named in NOTES.INI on first use.
inline const std::string& DataDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvfuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    const std::string ini = templ + "/notes.ini";
    std::FILE* f = std::fopen(ini.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "[Notes]\nDirectory=%s\n", templ.c_str());
    std::fclose(f);
    setenv("QV_NOTESINI", ini.c_str(), 1);
    char name[] = "qvfuzz";
    char* argv[] = {name, nullptr};
    if (PlatformInit(1, argv) != NOERROR) std::abort();
    return templ;
  }();
  return dir;
}

// Renders the records first to last of the item straight through PrXMLStr
// into a buffer of 1 MiB (no stream), as the generation with the options;
// epub: in the EPUB page mode, which only the render context carries.
inline void RenderRecords(LSXLsiSession* session, VexilRTItem* item, RTRecordNode* first,
                          RTRecordNode* last, const char* generation, const char* options,
                          bool epub = false) {
  auto* props = static_cast<XMLProperties*>(QV_ALLOC(session, sizeof(XMLProperties), 1));
  if (props == nullptr) return;
  if (session->PreprocessXMLProperties(props, 0, 0, generation, options, 0, 0, nullptr) == 0) {
    if (epub) SetRenderOption(props, ropt::EPubPage, true);
    constexpr DWORD kCapacity = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kCapacity]);
    buffer[0] = '\0';
    props->output_buffer = buffer.get();
    props->output_capacity = kCapacity;
    props->output_cursor = buffer.get();
    props->item = item;
    props->current_node = first;
    props->last_node = last;
    PrXMLStr(props, 0, 0, kRenderFull);
  }
  session->CleanupXMLProperties(props);
  QV_FREE(session, props);
}

// A database of the data directory, created and opened on first use and
// kept open for the process.
inline DBHANDLE Database(const char* name) {
  DataDir();
  DBHANDLE db = NULLHANDLE;
  if (DbCreate(name, name, nullptr) != NOERROR || DbOpen(name, &db) != NOERROR) std::abort();
  return db;
}

// The stored records the readable record form describes; a form that does
// not read is the target's own fault, so the run stops.
inline std::string StoredRecords(const char* cd_text) {
  std::vector<BYTE> bytes;
  std::string error;
  if (CdTextToRecords(cd_text, &bytes, &error) != NOERROR) std::abort();
  return std::string(bytes.begin(), bytes.end());
}

// The stored values of the note's Body items, one after another (without
// their type words): what a failed edit must leave as it was.
inline std::string StoredBody(NOTEHANDLE note) {
  std::string body;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
  while (st == NOERROR) {
    const auto* stored = static_cast<const char*>(MemLock(value));
    if (stored != nullptr && length >= 2) body.append(stored + 2, length - 2);
    MemUnlock(value);
    st = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length);
  }
  return body;
}

// The From, SendTo and Subject of a fuzzed memo, each ended by byte 0x01 at
// the start of input, set as text items of the note; the rest of the input
// (the Body's stored value) is returned.
inline std::string MemoFields(NOTEHANDLE note, const std::string& input) {
  size_t at = 0;
  for (const char* name : {"From", "SendTo", "Subject"}) {
    const size_t end = input.find('\x01', at);
    if (end == std::string::npos) break;
    ItemSetText(note, name, input.data() + at, static_cast<WORD>(end - at));
    at = end + 1;
  }
  return at <= input.size() ? input.substr(at) : std::string();
}

// Every whole line of a header text (a last line without its CR LF, cut
// short by a buffer's end, aside): ASCII without control characters but
// TAB, at most 998 characters, ended by CR LF. Aborts otherwise.
inline void CheckHeaderLines(std::string_view head) {
  size_t at = 0;
  while (at < head.size()) {
    const size_t eol = head.find("\r\n", at);
    if (eol == std::string_view::npos) break;
    if (eol - at > 998) std::abort();
    for (size_t i = at; i < eol; ++i) {
      const unsigned char c = static_cast<unsigned char>(head[i]);
      if (c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7F) std::abort();
    }
    at = eol + 2;
  }
}

// Whether the text at `at` lies in a Content-Type field: the line it is on,
// or the field line its continuation lines (starting with a blank) follow,
// starts with "Content-Type:" in any case.
inline bool InContentType(std::string_view m, size_t at) {
  size_t line = m.rfind('\n', at);
  line = line == std::string_view::npos ? 0 : line + 1;
  while (line > 0 && line < m.size() && (m[line] == ' ' || m[line] == '\t')) {
    const size_t previous = line >= 2 ? m.rfind('\n', line - 2) : std::string_view::npos;
    line = previous == std::string_view::npos ? 0 : previous + 1;
  }
  constexpr std::string_view kName = "content-type:";
  if (m.size() - line < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(m[line + i])) != kName[i]) return false;
  return true;
}

// A whole MIME message: no NUL, no CR without its LF and no LF without its
// CR, a header block of CheckHeaderLines lines ended by an empty line, and
// a closing delimiter line for every boundary its Content-Type fields
// declare. Aborts otherwise.
inline void CheckMessage(std::string_view m) {
  if (m.find('\0') != std::string_view::npos) std::abort();
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\r' && (i + 1 == m.size() || m[i + 1] != '\n')) std::abort();
    if (m[i] == '\n' && (i == 0 || m[i - 1] != '\r')) std::abort();
  }
  const size_t end = m.find("\r\n\r\n");
  if (end == std::string_view::npos) std::abort();
  CheckHeaderLines(m.substr(0, end + 2));
  for (size_t at = 0; (at = m.find("boundary=\"", at)) != std::string_view::npos;) {
    const bool declared = InContentType(m, at);
    at += 10;
    if (!declared) continue;  // the text of another field (a From, a Subject)
    const size_t close = m.find('"', at);
    if (close == std::string_view::npos) std::abort();
    const std::string delimiter = "\r\n--" + std::string(m.substr(at, close - at)) + "--";
    if (m.find(delimiter, close) == std::string_view::npos) std::abort();
  }
}

// Aborts unless every stored value of the note's Body walks whole, or is
// the body given (which did not walk) as it was: an edit never stores a
// body that no longer reads, and leaves one that never did as it stands.
inline void CheckStoredBody(NOTEHANDLE note, const std::string& body) {
  const auto walked = [](const BYTE*, WORD, DWORD, void*) -> STATUS { return NOERROR; };
  const bool body_walks =
      RichTextEnumBuffer(reinterpret_cast<const BYTE*>(body.data()),
                         static_cast<DWORD>(body.size()), walked, nullptr) == NOERROR;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length)) {
    if (type != TYPE_COMPOSITE) continue;
    if (RichTextEnumRecords(value, length, walked, nullptr) == NOERROR) continue;
    const auto* stored = static_cast<const char*>(MemLock(value));
    const bool kept = !body_walks && stored != nullptr && length >= 2 &&
                      std::string_view(stored + 2, length - 2) == body;
    MemUnlock(value);
    if (!kept) std::abort();
  }
}

// After an edit was saved: the stored Body walks whole or stays as given,
// and the note connects again and renders.
inline void CheckSavedBody(LSXLsiSession* session, NOTEHANDLE note, const std::string& body) {
  CheckStoredBody(note, body);
  VexilRTItem again(session);
  if (again.ConnectBackend(note, "Body", 0) != NOERROR || !again.isConnected) std::abort();
  if (VexilRTChunk* all = again.DefineChunk("Everything")) {
    if (char* html = all->GenerateHTML("", "HTML", "", 0)) QV_FREE(session, html);
  }
}

}  // namespace qv::fuzz
