// The MIME writer: one note, seen through one rich-text item, written as
// one MIME message into a file or stream, or into a caller's buffer handed
// to the host piece by piece. The public methods of VexilRTItem
// (mime_entry.cpp) fill a MimeCall and run the writer.
#pragma once
#include <cstdio>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "platform/types.h"

namespace qv {

// Own error codes of the writers.
constexpr WORD kCodeWriterFailed = 20014;      // with the failing status in the status word
constexpr WORD kCodeExportFileInvalid = 546;   // the export file cannot be opened (status unchanged)

// The arguments of one writer call, as the worker method takes them; the
// collection form of GenerateMIMEForRTItem gives the collection's callback
// instead of the chunk's.
struct MimeCall {
  const char* targetName = nullptr;
  const char* mainPartHeader = nullptr;
  const char* textPartHeader = nullptr;
  const char* bodyKind = nullptr;
  const char* mimeOptions = nullptr;
  WORD mimeOptionsLength = 0;
  const char* renderOptions = nullptr;
  WORD renderOptionsLength = 0;
  char* outputBuffer = nullptr;
  DWORD* outputLength = nullptr;
  int convertFirst = 1;
  int toFile = 0;
  VexilCollection* collection = nullptr;
  ActOnTextCallback actOnText = nullptr;
  CollectionActOnTextCallback collectionActOnText = nullptr;
  QueryLinkDataCallback queryLinkData = nullptr;
  const ORIGINATORID* originatorId = nullptr;
  WORD documentIndex = 0;
  WORD linkPartCount = 0;
  FILE* outputFile = nullptr;
  WORD* attachmentCount = nullptr;
  WORD* resultWord = nullptr;
};

// Runs one call on the item; the outcome is left in the item's status word
// and own error code. A call that fails reports 0 bytes in the caller's
// buffer (*outputLength), however far it got; a body that does not load
// whole fails the call with the load's status before anything is written.
void RunMimeWriter(VexilRTItem* item, const MimeCall& call);

// The default ActOnText callback of the buffer forms: appends every piece to
// the session's "ActOnText" cached stream.
WORD AppendPieceToActOnTextStream(VexilRTChunk* chunk, const char* text, WORD length);

}  // namespace qv
