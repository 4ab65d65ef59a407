// The chunk methods that put the chunk's pictures into the zip storage of
// an EPUB package: actions 73 and 76 over the chunk's targets (the arms in
// chunk/zip_arms.cpp), with the storage published in the session's
// zipTarget for the one engine run.
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "records/action_codes.h"

namespace qv {
namespace {

STATUS RunZipAction(VexilRTChunk* chunk, WORD code, zipstorage* zip, const char* text) {
  if (zip == nullptr || text == nullptr) return 0;
  if (chunk->session == nullptr || chunk->session->globals == nullptr ||
      chunk->context == nullptr)
    return 0;
  GlobalScope<zipstorage*> target(chunk->session->globals->zipTarget, zip);
  return RunChunkAction(chunk, code, code, 0, 0, 0, text, nullptr, nullptr, nullptr);
}

}  // namespace

STATUS VexilRTChunk::AddImageToZip(zipstorage* zip, const char* entry_name) {
  return RunZipAction(this, kActionImageToZip, zip, entry_name);
}

STATUS VexilRTChunk::AddAttachmentsToZip(zipstorage* zip, const char* path_prefix) {
  return RunZipAction(this, kActionAttachmentsToZip, zip, path_prefix);
}

}  // namespace qv
