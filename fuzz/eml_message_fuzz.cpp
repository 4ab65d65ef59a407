// libFuzzer: the platform's message of a note (what qvdb eml writes) built
// from mail items made of the input. Fields are separated by byte 0x01; a
// field's first byte picks the item's type (text, a stored text-list value
// as it stands, damaged or not, a stored time, a number) and the rest is
// its value; the fields go to From, SendTo, CopyTo, Subject, PostedDate and
// $MessageID in turn. The note's Body is a fixed MIME part. Every line the
// export builds must be ASCII without control characters (TAB aside), at
// most 998 characters, and end in CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"

namespace {

qv::DBHANDLE DB() {
  static const qv::DBHANDLE db = qv::fuzz::Database("eml.nsf");
  return db;
}

const char* const kItems[] = {"From", "SendTo", "CopyTo", "Subject", "PostedDate", "$MessageID"};
const qv::WORD kTypes[] = {qv::TYPE_TEXT, qv::TYPE_TEXT_LIST, qv::TYPE_TIME, qv::TYPE_NUMBER};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size > 0x8000) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(DB(), &note) != NOERROR) std::abort();
  static const std::string kBody = "Content-Type: text/plain\r\n\r\nbody\r\n";
  if (StoreMimeMessage(note, "Body", kBody.data(), kBody.size()) != NOERROR) std::abort();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* name : kItems) {
    if (at >= input.size()) break;
    size_t end = input.find('\x01', at);
    if (end == std::string::npos) end = input.size();
    const std::string field = input.substr(at, end - at);
    at = end + 1;
    if (field.empty()) continue;
    const WORD type = kTypes[static_cast<unsigned char>(field[0]) % 4];
    const std::string value = field.substr(1);
    ItemAppend(note, 0, name, 0, type, value.data(), static_cast<DWORD>(value.size()));
  }
  std::string message;
  if (NoteMimeMessage(note, "Body", (size & 1) != 0 ? "acme.example" : "", &message) == NOERROR) {
    const size_t end = message.find("\r\n\r\n");
    if (end == std::string::npos) std::abort();  // the header always ends
    fuzz::CheckHeaderLines(std::string_view(message).substr(0, end + 2));
  }
  NoteClose(note);
  return 0;
}
