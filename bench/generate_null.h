// The chunk's MIME generation of a body into a stream on /dev/null: the
// baseline of the writer benchmarks, which call the same generator.
#pragma once
#include <cstdio>

#include "VexilRTChunk.h"
#include "export/mime_body.h"

namespace qvbench {

// The generation of the chunk as kind ("HTML", "Plain Text") with no
// options; its status (1 when /dev/null cannot be opened).
inline qv::STATUS GenerateToNull(qv::VexilRTChunk* chunk, const char* kind) {
  constexpr const char* kNullDevice = "/dev/null";
  FILE* out = std::fopen(kNullDevice, "w");
  if (out == nullptr) return 1;
  char attachment[qv::kAttachmentNameBufferSize] = {};
  qv::DWORD room = 0;
  int icons[4] = {};
  int icon = 0;
  qv::MimeBodyRequest request;
  request.chunk = chunk;
  request.kind = kind;
  request.options = "";
  request.room = &room;
  request.attachmentName = attachment;
  request.stream = out;
  request.targetName = kNullDevice;
  request.linkIcons = icons;
  request.iconFlag = &icon;
  const qv::STATUS status = qv::GenerateMimeBody(request);
  std::fclose(out);
  return status;
}

}  // namespace qvbench
