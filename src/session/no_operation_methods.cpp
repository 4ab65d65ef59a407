// The exported methods that have no operation in this system. They share
// one body, which reads none of the arguments (null or not, valid or not)
// and answers 0, or a null text where the method's answer is a text; the
// status words, the items and the session stay as they were. Callers go on
// with that answer. They live in this low layer so that every layer above
// it may call them.
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"

namespace qv {
namespace {

template <typename Answer>
Answer NoOperation() {
  return Answer{};
}

}  // namespace

WORD VexilRTChunk::ReplaceTextWithJSON(const char*, const char*, const char*) {
  return NoOperation<WORD>();
}
char* VexilRTChunk::AppendFieldsWithJSON(const char*, const char*, const char*, const char*) {
  return NoOperation<char*>();
}
char* VexilRTChunk::JSONScript(const char*, int, const char*) { return NoOperation<char*>(); }
int VexilRTChunk::RaiseReplaceHTMLScripting(const char*, const char*, const char*, const char*,
                                            const char*) {
  return NoOperation<int>();
}
WORD VexilRTChunk::RegexHighlight(const char*, const char*, const char*) {
  return NoOperation<WORD>();
}
WORD VexilRTChunk::RegexLink(const char*, const char*, const char*) { return NoOperation<WORD>(); }
WORD VexilRTChunk::RegexLink(const char*, const char*, const char*, WORD) {
  return NoOperation<WORD>();
}
WORD VexilRTChunk::RegexPopup(const char*, const char*, const char*) {
  return NoOperation<WORD>();
}
WORD VexilRTChunk::RegexReplace(const char*, const char*, const char*) {
  return NoOperation<WORD>();
}

char* VexilRTItem::AppendFieldsWithJSON(const char*, const char*, const char*, const char*) {
  return NoOperation<char*>();
}
WORD VexilRTItem::ConvertFromHTML(const char*, const char*, DWORD, const char*, const char*, WORD) {
  return NoOperation<WORD>();
}
char* VexilRTItem::JSONScript(const char*, int, const char*, const char*) {
  return NoOperation<char*>();
}
char* VexilRTItem::JSONScript(const char*, int, const char*) { return NoOperation<char*>(); }
WORD VexilRTItem::MapFontTable(const char*, WORD, DWORD, void*) { return NoOperation<WORD>(); }
WORD VexilRTItem::RemoveFileImageFromMime(const char*) { return NoOperation<WORD>(); }
WORD VexilRTItem::ReplaceTextInFileResource(const char*, const char*) {
  return NoOperation<WORD>();
}

char* LSXLsiSession::JSONScript(const char*, const char*, const char*, const char*, int,
                                const char*) {
  return NoOperation<char*>();
}

}  // namespace qv
