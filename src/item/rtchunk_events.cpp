// The chunk's host events: the callbacks it raises while generating output
// and the return strings the host's handlers hand back.
#include <cstring>

#include "VexilRTChunk.h"
#include "core/tracked.h"
#include "item/chunk_context.h"

namespace qv {

namespace {

// Up to eight hexadecimal digits of text from its start, stopping at the
// first other character (0 when there is none).
DWORD ReadHexWord(const char* text) {
  DWORD value = 0;
  for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
    const char c = text[i];
    DWORD digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<DWORD>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<DWORD>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<DWORD>(c - 'A' + 10);
    } else {
      break;
    }
    value = value << 4 | digit;
  }
  return value;
}

// The word of the eight (or fewer) characters of text from position at,
// read from a copy in the scratch text so that the rest of text is not read.
DWORD HexWordAt(char* scratch, const char* text, size_t at, size_t count) {
  std::memcpy(scratch, text + at, count);
  scratch[count] = '\0';
  return ReadHexWord(scratch);
}

// The replica id of a replica-id text: "xxxxxxxx:yyyyyyy"-like texts of 16
// characters with ':' and "_" texts of 18 or more with ':'; else zero.
TIMEDATE ReplicaIdOfText(char* scratch, const char* text) {
  TIMEDATE id;
  if (text == nullptr || std::strchr(text, ':') == nullptr) return id;
  const size_t n = std::strlen(text);
  if (n == 16) {
    id.Innards[0] = HexWordAt(scratch, text, 8, 8);
    id.Innards[1] = HexWordAt(scratch, text, 0, 8);
  } else if (n >= 18 && text[0] == '_') {
    id.Innards[0] = HexWordAt(scratch, text, 10, 8);
    id.Innards[1] = HexWordAt(scratch, text, 2, 8);
  }
  return id;
}

// The universal id of a text of exactly 32 characters; else zero.
UNID UnidOfText(char* scratch, const char* text) {
  UNID unid;
  if (text == nullptr || std::strlen(text) != 32) return unid;
  unid.File.Innards[0] = HexWordAt(scratch, text, 8, 8);
  unid.File.Innards[1] = HexWordAt(scratch, text, 0, 8);
  unid.Note.Innards[0] = HexWordAt(scratch, text, 24, 8);
  unid.Note.Innards[1] = HexWordAt(scratch, text, 16, 8);
  return unid;
}

WORD TextLength(const char* text) {
  return text != nullptr ? static_cast<WORD>(std::strlen(text)) : 0;
}

}  // namespace

void VexilRTChunk::SetActOnText(ActOnTextCallback callback) {
  if (context != nullptr) context->actOnText = callback;
}

void VexilRTChunk::SetEventRetString(WORD slot, const char* text, WORD length) {
  if (slot < 1 || slot > kEventRetStringSlots) {
    --eventWritePosition;
    return;
  }
  CleanupEventRetString(slot);
  if (text == nullptr) length = 0;
  auto* copy = static_cast<char*>(QV_ALLOC(session, DWORD{length} + 1, 0));
  if (copy == nullptr) return;
  if (length > 0) {  // one byte is the pool's shared empty text, never written
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  eventRetStrings[slot - 1] = copy;
  eventRetStringLengths[slot - 1] = length;
}

void VexilRTChunk::CleanupEventRetString(WORD slot) {
  if (slot < 1 || slot > kEventRetStringSlots) return;
  char*& text = eventRetStrings[slot - 1];
  if (text != nullptr) QV_FREE(session, text);
  text = nullptr;
  eventRetStringLengths[slot - 1] = 0;
}

void VexilRTChunk::RaiseActOnText(const char* text, WORD length) {
  if (context != nullptr && context->actOnText != nullptr) context->actOnText(this, text, length);
}

void VexilRTChunk::RaiseQueryExportNames(const char* kind, const char* path, const char* url) {
  if (context != nullptr && context->queryExportNames != nullptr)
    context->queryExportNames(this, kind, path, url);
}

void VexilRTChunk::RaiseQueryLinkData(const char* /*text*/, WORD /*reserved*/, WORD link_kind,
                                      const char* replica_text, const char* view_text,
                                      const char* note_text, const char* text1,
                                      const char* text2, const char* text3) {
  if (context == nullptr || context->queryLinkData == nullptr || session == nullptr) return;
  char* scratch = session->scratch1;
  const TIMEDATE replica_id = ReplicaIdOfText(scratch, replica_text);
  const UNID view_unid = UnidOfText(scratch, view_text);
  const UNID note_unid = UnidOfText(scratch, note_text);
  context->queryLinkData(this, link_kind, replica_text, TextLength(replica_text), &replica_id,
                         &view_unid, &note_unid, text1, TextLength(text1), text2,
                         TextLength(text2), text3, TextLength(text3));
}

}  // namespace qv
