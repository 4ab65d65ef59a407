// libFuzzer: the memo header of an HTML page (WrapMailFields) for a memo
// whose Logo, Subject and From texts and SendTo, CopyTo and BlindCopyTo
// lists come from the input, written into a buffer of a capacity taken from
// the input, its images going into a fresh folder. Input: two bytes of
// capacity (1 to 65,536), a byte of choices (bit 0: the head; bit 1: a "\"
// before the page name; bit 2: a PostedDate), then the six texts, each
// ended by byte 0x01; list entries are parted by byte 0x02.
// Checked: the block ends with a NUL inside the capacity and nothing past
// the capacity is written; every tag of the block is one of the header's
// own, with its quotes paired (an item text never opens a tag or leaves an
// attribute); every "&" starts a reference; the folder afterwards holds at
// most the logo and spacer.gif, and nothing appears anywhere else in the
// data directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "export/memo_header.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/timedate.h"

namespace {

constexpr std::size_t kCanary = 32;
constexpr std::size_t kListLimit = 64;  // entries per list

// The names a folder holds ("." and ".." left out).
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// The next field of the input, ended by 0x01 (or by the input's end).
std::string Field(const std::string& input, std::size_t* at) {
  const std::size_t end = input.find('\x01', *at);
  const std::string field =
      input.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return field;
}

void SetText(qv::NOTEHANDLE note, const char* name, const std::string& text) {
  qv::ItemDelete(note, name, 0);
  if (!text.empty())
    qv::ItemSetText(note, name, text.data(), static_cast<qv::WORD>(text.size()));
}

void SetList(qv::NOTEHANDLE note, const char* name, const std::string& text) {
  qv::ItemDelete(note, name, 0);
  if (text.empty()) return;
  std::size_t at = 0;
  for (std::size_t n = 0; n < kListLimit && at <= text.size(); ++n) {
    const std::size_t end = std::min(text.find('\x02', at), text.size());
    qv::ItemTextListAppend(note, name, text.data() + at, static_cast<qv::WORD>(end - at), 1);
    at = end + 1;
  }
}

// The block's markup: each tag one of the header's own elements with its
// quotes paired, each "&" a reference ended by ";".
void CheckMarkup(const char* block) {
  static const std::set<std::string> kTags = {"body",  "br",   "col",    "colgroup", "div",
                                              "head",  "hr",   "img",    "span",     "strong",
                                              "table", "td",   "title",  "tr"};
  for (const char* c = block; *c != '\0'; ++c) {
    if (*c == '<') {
      const char* end = std::strchr(c, '>');
      if (end == nullptr) std::abort();
      const char* name = c + 1;
      if (*name == '/') ++name;
      const char* after = name;
      while (after < end && *after >= 'a' && *after <= 'z') ++after;
      if (kTags.count(std::string(name, after)) == 0) std::abort();
      int single = 0;
      int twin = 0;
      for (const char* q = after; q < end; ++q) {
        if (*q == '<') std::abort();
        single += *q == '\'';
        twin += *q == '"';
      }
      if (single % 2 != 0 || twin % 2 != 0) std::abort();
      c = end;
    } else if (*c == '&') {
      const char* q = c + 1;
      if (*q == '#') ++q;
      const char* start = q;
      while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9')) ++q;
      if (q == start || *q != ';') std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 3 || size > 0x2000) return 0;
  static LSXLsiSession* session = [] {
    fuzz::DataDir();
    auto* s = new LSXLsiSession();
    s->InitializeGlobalVariables();
    return s;
  }();
  static const NOTEHANDLE note = [] {
    NOTEHANDLE n = NULLHANDLE;
    if (NoteCreate(fuzz::Database("memo.nsf"), &n) != NOERROR) std::abort();
    return n;
  }();
  static const std::string pages = fuzz::DataDir() + "/pages";
  // What the data directory may hold: what it held at the start and the
  // engine's log, made at its first line.
  static const std::set<std::string> data_entries = [] {
    if (mkdir(pages.c_str(), 0700) != 0) std::abort();
    std::set<std::string> names = Entries(fuzz::DataDir());
    names.insert("qv.log");
    return names;
  }();
  static unsigned runs = 0;

  const std::size_t capacity = 1 + (data[0] | (data[1] << 8));
  const std::uint8_t choices = data[2];
  const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
  std::size_t at = 0;
  SetText(note, "Logo", Field(input, &at));
  SetText(note, "Subject", Field(input, &at));
  SetText(note, "From", Field(input, &at));
  SetList(note, "SendTo", Field(input, &at));
  SetList(note, "CopyTo", Field(input, &at));
  SetList(note, "BlindCopyTo", Field(input, &at));
  ItemDelete(note, "PostedDate", 0);
  if ((choices & 4) != 0) {
    TIMEDATE posted{};
    TimeGetCurrent(&posted);
    ItemSetTime(note, "PostedDate", &posted);
  }

  const std::string folder = pages + "/" + std::to_string(++runs);
  if (mkdir(folder.c_str(), 0700) != 0) std::abort();
  const std::string base = folder + ((choices & 2) != 0 ? "\\page.htm" : "/page.htm");

  std::vector<char> buffer(capacity + kCanary, '\x7f');
  {
    VexilRTItem item(session);
    item.evaluationNoteHandle = note;
    item.WrapMailFields(base.c_str(), buffer.data(), static_cast<DWORD>(capacity), nullptr,
                        choices & 1);
  }
  if (std::memchr(buffer.data(), '\0', capacity) == nullptr) std::abort();
  for (std::size_t i = capacity; i < buffer.size(); ++i)
    if (buffer[i] != '\x7f') std::abort();
  CheckMarkup(buffer.data());

  // The logo's file name from the Logo text as the header reads it.
  char logo[4096] = {};
  const WORD logo_length = ItemToText(note, "Logo", logo, sizeof logo, ',');
  const std::set<std::string> allowed = {LogoFileName(logo_length > 0 ? logo : "StdNotesLtr25"),
                                         "spacer.gif"};
  for (const std::string& name : Entries(folder)) {
    if (allowed.count(name) == 0) std::abort();
    unlink((folder + "/" + name).c_str());
  }
  if (rmdir(folder.c_str()) != 0) std::abort();
  if (!Entries(pages).empty()) std::abort();
  for (const std::string& name : Entries(fuzz::DataDir())) {
    if (data_entries.count(name) == 0) {
      std::fprintf(stderr, "written outside the page's folder: %s\n", name.c_str());
      std::abort();
    }
  }
  return 0;
}
