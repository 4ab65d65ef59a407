// libFuzzer: a note's mail items made from the input (fields separated by
// byte 0x01, list entries by 0x02), written by the MIME writer into a
// memory buffer. Every line of the header block must be ASCII without
// control characters (TAB aside), at most 998 characters, and end in
// CR LF; nothing may be written past the buffer. By the input's size, one
// run in three writes the note plainly and the others wrap it in a journal
// envelope of level 1 or 2: the note written first with its journal header
// collected (CacheJournalHeader=), then taken as the journaled message of
// the envelope, whose header lines and journal report obey the same rules.
#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "export/mime_body.h"
#include "fuzz_support.h"
#include "platform/nsf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The body is not what is fuzzed here: a fixed short text.
qv::STATUS FixedBody(const qv::MimeBodyRequest& r) {
  constexpr char kBody[] = "<p>body</p>";
  if (r.stream != nullptr) return qv::NOERROR;
  const qv::DWORD n = sizeof kBody - 1 < *r.room ? sizeof kBody - 1 : 0;
  std::memcpy(r.output, kBody, n);
  r.output[n] = '\0';
  *r.room = n;
  return qv::NOERROR;
}

const char* const kItems[] = {"From",     "SendTo",      "CopyTo",    "BlindCopyTo", "Subject",
                              "Received", "Precedence",  "$MIMETrack", "Importance", "X_Priority",
                              "INetFrom", "DeliveredDate", "$MessageID", "Principal"};

// The header block; in an envelope also the journal report (the body of
// its first part, up to the next boundary line).
void Check(const std::string& message, bool envelope) {
  const size_t end = message.find("\r\n\r\n");
  qv::fuzz::CheckHeaderLines(message.substr(0, end == std::string::npos ? message.size() : end + 2));
  if (!envelope || end == std::string::npos) return;
  const size_t part = message.find("\r\n--", end);
  if (part == std::string::npos) return;
  const size_t body = message.find("\r\n\r\n", part + 2);
  if (body == std::string::npos) return;
  const size_t next = message.find("\r\n--", body + 4);
  qv::fuzz::CheckHeaderLines(message.substr(body + 4, next == std::string::npos ? std::string::npos
                                                                : next + 2 - (body + 4)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x4000) return 0;
  static qv::LSXLsiSession* session = [] {
    qv::fuzz::DataDir();
    auto* s = new qv::LSXLsiSession();
    s->InitializeGlobalVariables();
    qv::SetMimeBodyGenerator(FixedBody);
    return s;
  }();
  static qv::DBHANDLE db = qv::fuzz::Database("headers.nsf");
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (qv::NoteCreate(db, &note) != qv::NOERROR) std::abort();
  qv::ItemSetText(note, "Body", "text", 4);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* name : kItems) {
    if (at > input.size()) break;
    size_t end = input.find('\x01', at);
    if (end == std::string::npos) end = input.size();
    const std::string field = input.substr(at, end - at);
    at = end + 1;
    if (field.empty()) continue;
    size_t from = 0;
    while (from <= field.size()) {
      size_t stop = field.find('\x02', from);
      if (stop == std::string::npos) stop = field.size();
      const std::string entry = field.substr(from, stop - from);
      qv::ItemTextListAppend(note, name, entry.data(), static_cast<qv::WORD>(entry.size()), 1);
      from = stop + 1;
    }
  }
  const int envelope = static_cast<int>(size % 3);
  if (envelope > 0) {
    // The journaled message, prepared as the task does: the note written
    // with its journal header collected, put into the "ActOnText" stream.
    qv::VexilRTItem item(session);
    if (item.ConnectBackend(note, "Body", 0) == qv::NOERROR) {
      std::vector<char> buffer(0x10000);
      qv::DWORD length = static_cast<qv::DWORD>(buffer.size());
      const std::string options = "CacheJournalHeader=" + std::to_string(envelope);
      item.SaveAsMimeInternal("0", nullptr, nullptr, "HTML", options.c_str(),
                              static_cast<qv::WORD>(options.size()), "", 0, buffer.data(), &length,
                              1, 0, nullptr, nullptr, nullptr, nullptr, 0);
      if (item.status == qv::NOERROR && length <= buffer.size())
        session->CopyToCachedStuff(length, "ActOnText", buffer.data(), 0);
    }
  }
  {
    qv::VexilRTItem item(session);
    if (item.ConnectBackend(note, "Body", 0) == qv::NOERROR) {
      const char* options = envelope == 0 ? ""
                            : envelope == 1
                                ? "Envelope=1 UseCachedFile='Email.eml'"
                                : "Envelope=2 UseCachedFile='Email.eml' "
                                  "UseHeaderCache='JournalHeader.txt'";
      // A buffer of the input's choosing, with a canary after it.
      const qv::DWORD capacity = 600 + data[0] * 64;
      std::vector<char> buffer(capacity + 32, 'c');
      qv::DWORD length = capacity;
      item.SaveAsMimeInternal("0", nullptr, nullptr, "HTML", options,
                              static_cast<qv::WORD>(std::strlen(options)), "", 0, buffer.data(),
                              &length, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
      for (qv::DWORD i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != 'c') std::abort();
      if (length > capacity) std::abort();
      Check(std::string(buffer.data(), length), envelope > 0);
    }
  }
  session->CleanUpCachedStuff("ActOnText");
  session->CleanUpCachedStuff("JournalHeader");
  qv::NoteClose(note);
  return 0;
}
