// The body of one MIME part: the chunk's MIME generator, or the generator
// installed in its place.
#include "export/mime_body.h"

#include "VexilRTChunk.h"
#include "core/status_codes.h"

namespace qv {
namespace {

MimeBodyGenerator& InstalledGenerator() {
  static MimeBodyGenerator generator = nullptr;
  return generator;
}

}  // namespace

MimeBodyGenerator SetMimeBodyGenerator(MimeBodyGenerator generator) {
  MimeBodyGenerator before = InstalledGenerator();
  InstalledGenerator() = generator;
  return before;
}

STATUS GenerateMimeBody(const MimeBodyRequest& r) {
  if (r.attachmentName != nullptr) r.attachmentName[0] = '\0';
  if (MimeBodyGenerator generator = InstalledGenerator()) return generator(r);
  VexilRTChunk* chunk = r.chunk;
  if (chunk == nullptr) {
    if (r.room != nullptr) *r.room = 0;
    return kStatusNoInput;
  }
  // The chunk's status after the generation is the result (cleared first,
  // so that an older status is not taken for it).
  chunk->status = 0;
  chunk->GenerateHTMLToMime(0, 1, r.kind, r.options, r.optionsLength, r.output, r.room,
                            r.spillSeries, r.attachmentName, r.stream, r.targetName, r.collection,
                            r.actOnText, r.queryLinkData, r.linkIcons, r.iconFlag, nullptr,
                            r.originator, r.documentIndex, r.leftOut);
  return chunk->status;
}

}  // namespace qv
