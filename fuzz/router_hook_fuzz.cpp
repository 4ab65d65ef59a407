// libFuzzer: the mail hook's callback on one mail the router deposits into
// (or sends from) a scratch mail box. The input's first byte picks the
// event (bit 0: a send), QRVAMultiProcess (bit 1), the journaling override
// (bits 2-3, with QRVAJournaling on when it is not 0) and the operation's
// flags (bit 4: a deletion, or a send the hooks are not to touch); then come
// From, SendTo and Subject, each ended by byte 0x01, and the rest is the
// stored value of the mail's Body (records without the type word). The hook
// must let every mail go on (never refuse it), and a Body that is still
// rich text afterwards must be exactly the one deposited (nothing lost); the
// mail is then stored as the host would store it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "fuzz_support.h"
#include "platform/env.h"
#include "platform/extmgr.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "server/jobcontext.h"
#include "server/mailhook.h"
#include "server/settings.h"

namespace {

void Text(qv::NOTEHANDLE note, const char* name, const std::string& value) {
  qv::ItemSetText(note, name, value.data(), static_cast<qv::WORD>(value.size()));
}

// The stored value of the note's first Body item of the type, or "" with
// *found false.
std::string BodyOfType(qv::NOTEHANDLE note, qv::WORD wanted, bool* found) {
  qv::BLOCKID item{}, value{};
  qv::WORD type = 0;
  qv::DWORD length = 0;
  *found = qv::NSFItemInfo(note, "Body", 0, &item, &type, &value, &length) == qv::NOERROR && type == wanted;
  if (!*found) return std::string();
  const char* bytes = static_cast<const char*>(qv::MemLock(value));
  std::string out(bytes + 2, length - 2);
  qv::MemUnlock(value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1 || size > 0xFFF0) return 0;
  static const DBHANDLE db = [] {
    fuzz::DataDir();
    QVConfig = new QVServerConfig();
    ReadServerSettings(QVConfig);
    QVSession = new LSXLsiSession();
    EMHook.forced_result = EM_CONTINUE;
    std::snprintf(EMHook.label, sizeof EMHook.label, "Router");
    return fuzz::Database("mail.box");
  }();
  const bool send = (data[0] & 1) != 0;
  const WORD override_value = (data[0] >> 2) & 3;
  QVConfig->multi_process = (data[0] >> 1) & 1;
  EnvSetNumber("QRVAJournaling", override_value != 0 ? 1 : 0);
  EnvSetNumber("QRVAJournalingOverride", override_value);

  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) std::abort();
  Text(note, "Form", "Memo");
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string body = fuzz::MemoFields(note, input);
  ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));

  const std::uint64_t flags = (data[0] & 0x10) != 0 ? (send ? 0x400 : 0x8000) : 0;
  const std::uint64_t args[4] = {note, send ? 0 : flags, flags, 0};
  EMEventRecord record;
  record.EventId = send ? EM_MAILSENDNOTE : EM_NSFNOTEUPDATEMAILBOX;
  record.NotificationType = EM_BEFORE;
  record.Args = args;
  if (EMCallback(&record) != EM_CONTINUE) std::abort();  // a mail refused

  bool rich = false;
  const std::string after = BodyOfType(note, TYPE_COMPOSITE, &rich);
  bool mime = false;
  BodyOfType(note, TYPE_MIME_PART, &mime);
  if (rich && after != body) std::abort();  // rich text changed, not converted
  if (!rich && !mime) std::abort();         // the Body lost
  NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  NoteClose(note);
  // The box only ever holds the last mail (and journal notes of the run).
  if (id != 0) NoteDelete(db, id, UPDATE_FORCE);
  return 0;
}
