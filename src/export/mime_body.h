// The body of one MIME part, rendered by a chunk: the writer's one road to
// the chunk's MIME generator.
#pragma once
#include <cstdio>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "platform/types.h"

namespace qv {

constexpr DWORD kAttachmentNameBufferSize = 256;

// One request. output and room: the text is written at output with *room
// bytes of room; on return *room holds the length left at output (after
// the generator's own hand-overs to the ActOnText callback). A body that
// went into a temporary file attached to the note comes back as that
// attachment's name (attachmentName, kAttachmentNameBufferSize bytes; empty
// otherwise). With a stream the text goes there instead.
struct MimeBodyRequest {
  VexilRTChunk* chunk = nullptr;
  const char* kind = nullptr;          // "HTML", "XHTML" or "Plain Text"
  const char* options = nullptr;
  WORD optionsLength = 0;
  char* output = nullptr;
  DWORD* room = nullptr;
  WORD spillSeries = 0;
  char* attachmentName = nullptr;
  FILE* stream = nullptr;
  const char* targetName = nullptr;
  VexilCollection* collection = nullptr;
  ActOnTextCallback actOnText = nullptr;
  QueryLinkDataCallback queryLinkData = nullptr;
  int* linkIcons = nullptr;            // four flags, in and out
  int* iconFlag = nullptr;
  RenderOmissions* leftOut = nullptr;  // what the render left out (may be null)
  RenderedPictures* pictures = nullptr;  // pictures the writer must carry (may be null)
  const ORIGINATORID* originator = nullptr;
  WORD documentIndex = 0;
};

// Renders the chunk as the body of one part through the chunk's
// GenerateHTMLToMime (or the generator installed in its place): 0, or the
// status of the generation; a request without a chunk renders nothing
// (*room 0) and gives kStatusNoInput.
STATUS GenerateMimeBody(const MimeBodyRequest& request);

// A generator used in place of the chunk's (tests install one); null gives
// the chunk's back. Returns the one installed before.
using MimeBodyGenerator = STATUS (*)(const MimeBodyRequest& request);
MimeBodyGenerator SetMimeBodyGenerator(MimeBodyGenerator generator);

}  // namespace qv
