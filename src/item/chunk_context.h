// The companion record of a chunk, made and freed with it: the parsed
// definition chain, the host callbacks and the working state that the
// action engine keeps between the calls of one chunk operation.
#pragma once
#include "VexilRTChunk.h"
#include "builders/sortorder.h"
#include "platform/types.h"

namespace qv {

struct XMLProperties;
struct chunkdef_info;
struct ChunkWalkMark;

constexpr short kChunkContextMarker = 2660;
constexpr int kChunkWorkBuffers = 5;  // held only while form fields are modified

struct ChunkContext {
  short marker = kChunkContextMarker;
  int repeatRequest = 0;                    // another link-matching pass is asked for
  chunkdef_info* definitionChain = nullptr; // null while the chunk is undefined
  DHANDLE workBufferHandles[kChunkWorkBuffers] = {};
  void* workBuffers[kChunkWorkBuffers] = {};
  void* mimeParts = nullptr;                // left by the item's MIME conversion; owned
  void* htmlBodyContext = nullptr;          // handed over by the item's HTML conversion
  DWORD htmlBodyLength = 0;
  XMLProperties* renderOptions = nullptr;   // of the current generation; not owned
  int singleTarget = 0;                     // every level: Contains, one index, no range
  ActOnTextCallback actOnText = nullptr;
  QueryLinkDataCallback queryLinkData = nullptr;
  QueryExportNamesCallback queryExportNames = nullptr;
  WORD sortEntryCount = 0;
  RTSortEntry* sortEntries = nullptr;       // tracked array; owned
  // Set only for the length of one counting walk: the instance numbers of
  // the last level's targets are marked here (one bit per number from 1).
  BYTE* instanceSeen = nullptr;
  DWORD instanceSeenBits = 0;
  // Where the chunk's read-only walks may resume (chunk/walk_resume.h);
  // the caller's, not owned; null: every walk starts at the first record.
  ChunkWalkMark* walkMark = nullptr;
};

// How the item layer frees lists that layers above it build and leave in
// its records: the MIME parts a chunk context holds and the attachment
// names of an item state. Each is installed by the layer that builds the
// list; a list can only exist once its builder has installed its releaser.
struct ItemListReleasers {
  void (*mimeParts)(LSXLsiSession* session, void* parts) = nullptr;
  void (*attachmentNames)(LSXLsiSession* session, struct AttachmentNameNode* names) = nullptr;
};
ItemListReleasers& ItemListHooks();

}  // namespace qv
