// The body of one MIME part: the chunk's MIME generator. A build whose
// chunk has no generator answers ERR_QV_NOT_IMPLEMENTED (logged once), so
// that a message without its body never passes for a conversion.
#include "export/mime_body.h"

#include "VexilRTChunk.h"
#include "platform/status.h"

namespace qv {
namespace {

MimeBodyGenerator& InstalledGenerator() {
  static MimeBodyGenerator generator = nullptr;
  return generator;
}

// The chunk renders the part; its status after the generation is the
// result (cleared first, so that an older status is not taken for it).
template <typename Chunk>
STATUS GenerateWithChunk(Chunk* chunk, const MimeBodyRequest& r) {
  if constexpr (ChunkHasMimeGenerator<Chunk>()) {
    chunk->status = 0;
    chunk->GenerateHTMLToMime(0, 1, r.kind, r.options, r.optionsLength, r.output, r.room,
                              r.spillSeries, r.attachmentName, r.stream, r.targetName,
                              r.collection, r.actOnText, r.queryLinkData, r.linkIcons, r.iconFlag,
                              nullptr, r.originator, r.documentIndex);
    return chunk->status;
  } else {
    if (r.room != nullptr) *r.room = 0;
    if (r.output != nullptr) r.output[0] = '\0';
    return PlatformNotImplemented("GenerateHTMLToMime");
  }
}

}  // namespace

MimeBodyGenerator SetMimeBodyGenerator(MimeBodyGenerator generator) {
  MimeBodyGenerator before = InstalledGenerator();
  InstalledGenerator() = generator;
  return before;
}

STATUS GenerateMimeBody(const MimeBodyRequest& request) {
  if (request.attachmentName != nullptr) request.attachmentName[0] = '\0';
  if (MimeBodyGenerator generator = InstalledGenerator()) return generator(request);
  if (request.chunk == nullptr) {
    if (request.room != nullptr) *request.room = 0;
    return PlatformNotImplemented("GenerateHTMLToMime");
  }
  return GenerateWithChunk(request.chunk, request);
}

}  // namespace qv
