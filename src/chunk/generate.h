// The generation actions of the chunk engine and the render-options record
// of the chunk generators.
//
// A generator (VexilRTChunk::GenerateXML and the methods built on it)
// acquires a render-options record for the chunk, runs one ProcessRichText
// pass with action 2419 (render the targets into the record's output) or 89
// (render them back into the item as pass-through HTML), and releases the
// record again. The pass takes part in three places besides the end stage:
// the preparation before the walk, the per-record arm and, after a 2419
// walk on a sub-definition, the closing render.
#pragma once
#include "chunk/actions.h"
#include "platform/types.h"

namespace qv {

class VexilRTChunk;
struct RTActionContext;
struct RTRecordList;
struct XMLProperties;
struct chunkdef_info;

constexpr DWORD kSubActionReplaceTargets = 1;  // 89: the targets' records go
constexpr DWORD kSubActionKeepTargets = 2;     // 89: they stay, definitions marked

// Bit of a paragraph definition's second flag word (offset 68) that an
// in-place conversion keeping its targets sets: hidden from the web.
constexpr WORD kDefinitionHiddenFromWeb = 0x0001;

// The generators, each with the switches it sets on a new record before the
// option text is read.
enum class GeneratorKind {
  kDirect,    // GenerateXML called by a host: none
  kMimePart,  // GenerateHTMLToMime
  kHtml,      // GenerateHTML
  kInPlace,   // ConvertInPlaceToHTML, GenerateHTMLForDesignInPlace
  kEPub,      // GenerateHTMLToEPub
};

// The switches of the generator on a new record (the option reader's fixed
// starting values and then the option text come on top).
void SetGeneratorPresets(XMLProperties* props, GeneratorKind kind, int mime_flag);

// UseStyleSheet= of the record's options: the rules of that file resource
// of the chunk item's database into the record's style sheet, the
// resource written to ExportStylesheet= first when that is given. A sheet
// that cannot be found or read is logged and passed over.
void ApplyStyleSheetOption(VexilRTChunk* chunk, XMLProperties* p);

// Acquires the record of one generation for the chunk and makes it the
// chunk's render options: clears the chunk's error code, the session's
// first scratch text, message buffer and result length. An existing
// session-wide record is reset and reused as it is (its options stay those
// of the call that made it). Otherwise a session-wide record when the option
// text has "CacheContext=Yes" (new, with the generator's presets, prepared
// at once from its own copy of the option text), else a private one from
// the records the session keeps between private generations
// (session/xmlprops.h): the one still prepared by an earlier generation of
// the same generator, call mode, markup level, file, option text and
// settings (the pass then prepares nothing), else one as a new record with
// the generator's presets (prepared by the pass). Null when memory is
// short.
XMLProperties* AcquireRenderOptions(VexilRTChunk* chunk, GeneratorKind kind, int mime_flag,
                                    const char* generation, const char* options,
                                    WORD options_length, int to_file, const char* file_name);
// The private record of that choice, whatever the session holds (an EPUB
// page never takes the session-wide record).
XMLProperties* AcquirePrivateRenderOptions(VexilRTChunk* chunk, GeneratorKind kind, int mime_flag,
                                           const char* generation, const char* options,
                                           WORD options_length, int to_file,
                                           const char* file_name);

// Gives the record back: a private record to the session, which keeps it
// for a later private generation (GiveBackRenderOptions), the session-wide
// record reset and kept; the chunk's render-options pointer is cleared.
void ReleaseRenderOptions(VexilRTChunk* chunk, XMLProperties* props);

// True for the session-wide record.
bool IsSessionRenderOptions(const VexilRTChunk* chunk, const XMLProperties* props);

// Before a generation walk (action 2419), with the chunk's render options:
// the item's paragraph definitions and named-style records into their
// tables (entries from 1), the target type of a final Contains or Starts
// With level, the replica information of the item's database, and the
// sub-definition flag when one was passed.
void PrepareGenerationWalk(RTActionContext* ctx, RTRecordList* list, const chunkdef_info* first,
                           const chunkdef_info* sub_definition);

// The record becomes the last of the generated run (the first as well when
// the run has none yet): the whole of the per-record arm of 2419.
void NoteGeneratedRecord(RTActionContext* ctx);

// The per-record arm of 2419 and 89: the record becomes the last of the run
// (the first as well when the target has none yet); 89 with sub-action 1
// drops it, with another sub-action keeps it and marks a paragraph
// definition hidden from the web in the copy *out points to afterwards.
// Returns 0.
STATUS ActOnGeneratedRecord(const BYTE* record, WORD signature, DWORD length,
                            RTActionContext* ctx, const void** out, bool* drop);

// After a 2419 walk whose render options carry the sub-definition flag:
// the paragraph table when the record has none, then the closing render
// (close what the target renders left open, flush). Returns the closing
// render's status, or status unchanged when no closing render runs (no
// flag, or the record's character set does not load).
STATUS CloseGenerationWalk(RTActionContext* ctx, STATUS status);

}  // namespace qv
