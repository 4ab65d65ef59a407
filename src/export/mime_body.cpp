// The body of one MIME part. Until the chunk's MIME generator is built the
// request answers ERR_QV_NOT_IMPLEMENTED (logged once), so that a message
// without its body never passes for a conversion.
#include "export/mime_body.h"

#include "platform/status.h"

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

STATUS GenerateMimeBody(const MimeBodyRequest& request) {
  if (request.attachmentName != nullptr) request.attachmentName[0] = '\0';
  if (MimeBodyGenerator generator = InstalledGenerator()) return generator(request);
  if (request.room != nullptr) *request.room = 0;
  if (request.output != nullptr) request.output[0] = '\0';
  return PlatformNotImplemented("GenerateHTMLToMime");
}

}  // namespace qv
