// The chunk methods of new form fields: the field is built into the five
// work buffers of the chunk's context, inserted at each target by one run of
// the editing frame, and the buffers are released again.
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fieldbuild.h"
#include "chunk/edit_frame.h"
#include "chunk/work_buffers.h"
#include "core/status_codes.h"
#include "item/chunk_context.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/action_codes.h"

namespace qv {
namespace {

constexpr WORD kMemoryFlags = 0x8000;

// Null and zero-length texts count alike, so a caller can pass either one to get a default in
// RunField.
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// Each slot is reset after its block is unlocked and freed, so a second call finds nothing to do
// and cannot free a handle twice. A handle in the context must be locked, since it is unlocked
// here before the free.
void ReleaseWorkBuffers(ChunkContext* context) {
  for (int i = 0; i < kChunkWorkBuffers; ++i) {
    if (context->workBufferHandles[i] != NULLHANDLE) {
      MemUnlock(context->workBufferHandles[i]);
      MemFree(context->workBufferHandles[i]);
    }
    context->workBufferHandles[i] = NULLHANDLE;
    context->workBuffers[i] = nullptr;
  }
}

// The five work buffers, each cleared. The failing status with none held.
STATUS TakeWorkBuffers(ChunkContext* context) {
  // The slots are overwritten without a look at what they hold, so the caller has to release
  // earlier buffers first or their handles are lost.
  for (int i = 0; i < kChunkWorkBuffers; ++i) {
    DHANDLE handle = NULLHANDLE;
    STATUS status = OSMemAlloc(kMemoryFlags, kFieldWorkBufferSize, &handle);
    void* bytes = status == NOERROR ? MemLock(handle) : nullptr;
    // A block that was allocated but could not be locked is freed here, because its handle is not
    // in the context yet and ReleaseWorkBuffers would miss it.
    if (status == NOERROR && bytes == nullptr) {
      MemFree(handle);
      status = kStatusOutOfMemory;
    }
    if (status != NOERROR) {
      // Gives back the slots filled by earlier passes: a failure at i = 3 frees buffers 0 to 2 and
      // leaves the context with no handles.
      ReleaseWorkBuffers(context);
      return status;
    }
    std::memset(bytes, 0, kFieldWorkBufferSize);
    context->workBufferHandles[i] = handle;
    context->workBuffers[i] = bytes;
  }
  return NOERROR;
}

namespace {

// Shared path of AppendField and InsertField, which differ only in the placement they pass.
WORD RunField(VexilRTChunk* chunk, const char* name, const char* type, const char* kind,
              const char* default_formula, WORD default_length, const char* translation_formula,
              WORD translation_length, const char* validation_formula, WORD validation_length,
              const char* font, const char* choices, WORD choices_length,
              const char* description, const char* options, int placement) {
  // Declared before the early returns, so the placement stays in force through the frame run and
  // ends on every way out.
  PlacementScope place(chunk, placement);
  ChunkContext* context = chunk->context;
  if (context == nullptr) return kStatusBadArgument;
  FieldArguments args;
  // The default name serves twice: BuildField gets it in args, and the frame run below gets it as
  // its text.
  args.name = Empty(name) ? "Untitled" : name;
  args.type = Empty(type) ? "Text" : type;
  args.kind = Empty(kind) ? "Editable" : kind;
  const char* formulas[kFieldFormulas] = {default_formula, translation_formula,
                                          validation_formula};
  const WORD lengths[kFieldFormulas] = {default_length, translation_length, validation_length};
  for (int i = 0; i < kFieldFormulas; ++i) {
    args.formulas[i] = formulas[i];
    // A length counts only with its formula: a null default_formula passed with default_length 12
    // is stored as length 0.
    args.formulaLengths[i] = formulas[i] != nullptr ? lengths[i] : 0;
  }
  args.choices = choices;
  args.choicesLength = choices != nullptr ? choices_length : 0;
  args.description = description != nullptr ? description : "";
  args.options = options;

  // Frees whatever an earlier use left in the context, as TakeWorkBuffers would overwrite those
  // handles.
  ReleaseWorkBuffers(context);
  STATUS status = TakeWorkBuffers(context);
  if (status != NOERROR) return status;
  status = BuildField(chunk->session, chunk->item, args, context->workBuffers);
  // The frame runs only after a successful build, and before the release below, while the context
  // still holds the built field. A failed build inserts nothing.
  if (status == NOERROR)
    RunEditFrame(chunk, kActionField, 0, 0, 0, 0, args.name, font != nullptr ? font : "");
  ReleaseWorkBuffers(context);
  return status;
}

}  // namespace

// Placement 1 marks an append.
WORD VexilRTChunk::AppendField(const char* name, const char* type, const char* kind,
                               const char* default_formula, WORD default_length,
                               const char* translation_formula, WORD translation_length,
                               const char* validation_formula, WORD validation_length,
                               const char* font, const char* choices, WORD choices_length,
                               const char* description, const char* options) {
  return RunField(this, name, type, kind, default_formula, default_length, translation_formula,
                  translation_length, validation_formula, validation_length, font, choices,
                  choices_length, description, options, 1);
}

// Placement 0 marks an insertion; the defaults and length rules are the same as for AppendField.
WORD VexilRTChunk::InsertField(const char* name, const char* type, const char* kind,
                               const char* default_formula, WORD default_length,
                               const char* translation_formula, WORD translation_length,
                               const char* validation_formula, WORD validation_length,
                               const char* font, const char* choices, WORD choices_length,
                               const char* description, const char* options) {
  return RunField(this, name, type, kind, default_formula, default_length, translation_formula,
                  translation_length, validation_formula, validation_length, font, choices,
                  choices_length, description, options, 0);
}

}  // namespace qv
