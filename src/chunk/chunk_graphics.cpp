// The graphic and attachment operations of a chunk: graphics checked and repaired,
// the first picture exported to a file, the first picture or attached file
// handed over as base64 text, and the OLE-file extraction.
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/edit_frame.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "records/action_codes.h"
#include "records/emitter.h"

namespace qv {
namespace {


// GetEncodedValue's maximum lengths: 0 stands for the default; from 1 to
// 127 nothing is done; above the largest the largest is taken.
constexpr WORD kDefaultEncodedLength = 4096;
constexpr WORD kSmallestEncodedLength = 128;
constexpr WORD kLargestEncodedLength = 65341;

bool Passed(STATUS status) { return status == NOERROR || status == kStatusNoTarget; }

}  // namespace

long VexilRTChunk::VerifyGraphics(WORD level) {
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  if (g == nullptr) return 0;
  GlobalScope<int> relaxed(RelaxStructureChecks, 1);
  status = NOERROR;
  g->resultCount = 0;
  // Each call numbers its listed messages from 1.
  g->listedMessageCount = 0;
  RunEditFrame(this, kActionVerifyGraphics, level, 0, 0, 0, nullptr, nullptr);
  return static_cast<long>(g->resultCount);
}

long VexilRTChunk::FixupGraphics(WORD level, const char* options) {
  SessionGlobals* g = session != nullptr ? session->globals : nullptr;
  if (g == nullptr) return 0;
  // Repaired records are emitted as they stand, without the structure
  // rules' refusals; the setting comes back after the pass.
  GlobalScope<int> relaxed(RelaxStructureChecks, 1);
  status = NOERROR;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RunEditFrame(this, kActionRepairGraphics, level, 0, 0, 0, options, nullptr);
  return static_cast<long>(g->resultCount);
}

char* VexilRTChunk::ExportGraphic(const char* file_name, const char* second_text) {
  if (file_name == nullptr) {
    status = kStatusBadArgument;
    return nullptr;
  }
  if (session == nullptr) return nullptr;
  // Targets without a picture give an empty text, never an earlier call's.
  session->scratch1[0] = '\0';
  // Graphics kept as attachments come back inline and old bitmaps become
  // GIF images, so that the picture is written as it is shown.
  ConvertBitmaps(nullptr);
  const STATUS last = RunEditFrame(this, kActionExportGraphic, 0, 0, 0, 0, file_name, second_text);
  if (!Passed(last)) {
    status = last;
    return nullptr;
  }
  return session->scratch1;
}

char* VexilRTChunk::GetEncodedValue(WORD maximum_length, WORD mode, WORD line_style) {
  if (session == nullptr) return nullptr;
  errorCode = 0;
  session->messageBuffer[0] = '\0';
  session->messageWord = 0;
  DWORD most = maximum_length;
  if (most == 0) most = kDefaultEncodedLength;
  if (most > kLargestEncodedLength) most = kLargestEncodedLength;
  if (most < kSmallestEncodedLength) return nullptr;
  const DWORD encode_mode = mode == 1 ? 1 : 0;
  const DWORD style = line_style == 1 || line_style == 2 ? line_style : 0;
  status = NOERROR;
  RunEditFrame(this, kActionEncodedValue, most, encode_mode, style, 0, nullptr, nullptr);
  return session->messageWord != 0 ? session->messageBuffer : nullptr;
}

WORD VexilRTChunk::ExtractOLEFile(const char* file_name, const char* second_text) {
  if (file_name == nullptr) {
    status = kStatusBadArgument;
    return status;
  }
  // No step of the walk extracts anything: the call walks the targets.
  return RunEditFrame(this, kActionExtractOleFile, 0, 0, 0, 0, file_name, second_text);
}

}  // namespace qv
