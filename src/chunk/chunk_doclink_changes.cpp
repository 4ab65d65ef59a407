// VexilRTChunk::ChangeDoclinks: the sixteen arguments read into a change
// request (ids parsed, texts copied) that is in force for one run of the
// editing frame with action 2362 (see chunk/doclink_arm.h).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "VexilRTChunk.h"
#include "chunk/doclink_arm.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "platform/status.h"

namespace qv {
namespace {

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

// An id argument: not given when empty; "*NONE*" zeros; else the parsed
// id. False when a given text is not an id.
bool ReadReplicaId(const char* text, std::optional<std::array<BYTE, 8>>* out) {
  if (!Given(text)) return true;
  TIMEDATE id;
  if (ParseReplicaIdText(&id, text, 0, 1) == 0) return false;
  std::array<BYTE, 8> bytes{};
  std::memcpy(bytes.data(), &id, bytes.size());
  *out = bytes;
  return true;
}
bool ReadUnid(const char* text, std::optional<std::array<BYTE, 16>>* out) {
  if (!Given(text)) return true;
  UNID id;
  if (ParseUNIDText(&id, text, 0, 1) == 0) return false;
  std::array<BYTE, 16> bytes{};
  std::memcpy(bytes.data(), &id, bytes.size());
  *out = bytes;
  return true;
}

// A text argument: not given when empty; the whole text "*NONE*" (any
// case) is a single blank; any other text is copied as it stands.
void ReadText(const char* text, std::optional<std::string>* out) {
  if (!Given(text)) return;
  *out = strcasecmp(text, "*NONE*") == 0 ? std::string(" ") : std::string(text);
}

}  // namespace

WORD VexilRTChunk::ChangeDoclinks(const char* new_replica_id, const char* new_view_id,
                                  const char* new_note_id, const char* new_comment,
                                  WORD /*reserved1*/, const char* new_server_hint,
                                  const char* match_replica_id, const char* match_view_id,
                                  const char* match_note_id, const char* match_comment,
                                  WORD /*reserved2*/, const char* match_server_hint,
                                  const char* new_anchor, WORD /*reserved3*/,
                                  const char* match_anchor, WORD /*reserved4*/) {
  DoclinkChangeRequest request;
  DoclinkValues& to = request.newValues;
  DoclinkValues& match = request.criteria;
  // Each id argument by its place among the sixteen.
  const bool read[] = {ReadReplicaId(new_replica_id, &to.replicaId),
                       ReadUnid(new_view_id, &to.viewId),
                       ReadUnid(new_note_id, &to.noteId),
                       ReadReplicaId(match_replica_id, &match.replicaId),
                       ReadUnid(match_view_id, &match.viewId),
                       ReadUnid(match_note_id, &match.noteId)};
  static constexpr int kArgument[] = {1, 2, 3, 7, 8, 9};
  for (size_t i = 0; i < sizeof read / sizeof read[0]; ++i) {
    if (read[i]) continue;
    // A criterion or value dropped would change other links than meant.
    char message[64];
    std::snprintf(message, sizeof message, "Orsan: Error in argument #%d", kArgument[i]);
    RaiseErrorText(message);
    errorCode = kCodeInvalidArgument;
    return kCodeInvalidArgument;
  }
  ReadText(new_comment, &to.comment);
  ReadText(new_server_hint, &to.serverHint);
  ReadText(new_anchor, &to.anchor);
  ReadText(match_comment, &match.comment);
  ReadText(match_server_hint, &match.serverHint);
  ReadText(match_anchor, &match.anchor);
  RunDoclinkChange(this, &request, 0);
  return NOERROR;
}

}  // namespace qv
