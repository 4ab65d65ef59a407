// libFuzzer: the iCalendar writer on one calendar note built from the
// input. The first byte picks the kind (bits 0-1), the buffer's room (bits
// 2-4: 64 bytes to 64 KB) and whether the header and end lines come (bit
// 5); then come Topic, Location, StartTimeZone, Categories, Chair,
// RequiredAttendees and $ICAL_UID, each ended by byte 0x01 (list entries
// parted by 0x02), and the rest is the stored value of the Body. The note
// is written into a buffer and onto a stream; each text must keep the
// line rules: UTF-8, no line past 75 octets, every line ended by the
// output's one line end (CR LF in the buffer, LF on the stream), nothing
// past the buffer's room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "export/ics_writer.h"
#include "fuzz_support.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace {

using qv::DWORD;
using qv::WORD;

// UTF-8 throughout, every line at most 75 octets before its line end, and
// each line ended by eol (a buffer cut short by its room aside: what it
// holds is whole lines).
void CheckLines(std::string_view text, std::string_view eol) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(eol, at);
    if (end == std::string_view::npos) std::abort();  // a line without its line end
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > qv::kIcsLineOctets) std::abort();
    for (size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\r' || c == '\n' || c == 0) std::abort();
      if (c < 0x80) continue;
      const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (n == 0 || i + n > line.size()) std::abort();  // a stray or cut character
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) std::abort();
      i += n - 1;
    }
    at = end + eol.size();
  }
}

void Text(qv::NOTEHANDLE note, const char* name, const std::string& value) {
  qv::ItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  static const DBHANDLE db = [] {
    fuzz::DataDir();
    return fuzz::Database("calendar.nsf");
  }();
  static const char* kForms[] = {"Appointment", "Task", "JournalEntry", "Memo"};
  const WORD kind = IcsKindOfForm(kForms[data[0] & 3]);
  const DWORD room = 64u << (((data[0] >> 2) & 7) * 2 > 10 ? 10 : ((data[0] >> 2) & 7) * 2);
  const int ends = (data[0] >> 5) & 1;

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  Text(note, "Form", kForms[data[0] & 3]);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  for (const char* name :
       {"Topic", "Location", "StartTimeZone", "Categories", "Chair", "RequiredAttendees",
        "$ICAL_UID"}) {
    const size_t end = input.find('\x01', at);
    if (end == std::string::npos) break;
    const std::string value = input.substr(at, end - at);
    if (std::strcmp(name, "Categories") == 0 || std::strcmp(name, "RequiredAttendees") == 0) {
      size_t from = 0;
      while (from <= value.size()) {
        const size_t cut = value.find('\x02', from);
        const std::string entry =
            value.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        ItemTextListAppend(note, name, entry.data(), static_cast<WORD>(entry.size()), 1);
        if (cut == std::string::npos) break;
        from = cut + 1;
      }
    } else {
      Text(note, name, value);
    }
    at = end + 1;
  }
  const std::string body = at <= input.size() ? input.substr(at) : std::string();
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
  {
    LSXLsiSession session;
    VexilRTItem item(&session);
    item.ConnectBackend(note, "Body", 0);
    std::vector<char> buffer(room);
    DWORD length = 0;
    int first = ends;
    IcsCall call;
    call.item = &item;
    call.buffer = buffer.data();
    call.size = room;
    call.kind = kind;
    call.options = "";
    call.first = &first;
    call.end = ends != 0;
    call.length = &length;
    const STATUS in_buffer = GenerateICS(call);
    if (length >= room || buffer[length] != '\0') std::abort();
    if (in_buffer == NOERROR || in_buffer == ERR_QV_BUFFER_TOO_SMALL)
      CheckLines(std::string_view(buffer.data(), length), "\r\n");
    FILE* stream = std::tmpfile();
    if (stream == nullptr) std::abort();
    first = ends;
    call.buffer = nullptr;
    call.size = 0;
    call.stream = stream;
    call.attachments = true;
    call.length = nullptr;
    if (GenerateICS(call) == NOERROR) {
      std::fflush(stream);
      std::rewind(stream);
      std::string text;
      char piece[4096];
      size_t n;
      while ((n = std::fread(piece, 1, sizeof piece, stream)) > 0) text.append(piece, n);
      CheckLines(text, "\n");
    }
    std::fclose(stream);
  }
  NoteClose(note);
  return 0;
}
