// The document loop of a data export and the records it writes: the
// pre-scan that gathers item names, the walk over the documents in
// collection order with its skips, the buffer limit, the document key, the
// log lines and reports, the record start of each JSON shape, of XML and
// RSS (with the guid), the CSV row columns and the row ends, the split of
// CSV files, and the stop on a collection error.
//
// Output never passes the buffer: ExportPut makes room by flushing file and
// event output, and for buffer output a record that does not fit is taken
// out whole and ends the loop as the buffer limit does.
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/export_run.h"
#include "collection/export_substitution.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "media/base64.h"
#include "options/datetext.h"
#include "options/dbhelpers.h"
#include "options/formula_text.h"
#include "options/text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr DWORD kClosingRoom = 64;  // kept free in a buffer for the closing text
// Serves twice in ExportFieldFlush: as the fill level at which file output is written out, and as
// the event threshold when eventChunkSize is 0.
constexpr DWORD kFileFlushSize = 8193;
// Ticks are hundredths of a second, as Seconds() divides by 100, so a day is 24 * 60 * 60 * 100 =
// 8640000.
constexpr DWORD kOneDayTicks = 8640000;
constexpr DWORD kOpenFlags = 0x2000000;
// kOpenFlags with bit 0x1000 added; DocumentLoop picks it when includeResponses is set.
constexpr DWORD kOpenWithResponses = 0x2001000;
// DocumentLoop marks rich text list items only in this many documents, so a long export does not
// pay for the scan throughout.
constexpr DWORD kMarkedDocuments = 100;
constexpr DWORD kPreScanDocuments = 100;
// Bounds the walk itself: nodes count here even when their document cannot be opened or has the
// wrong form, so a view with few matches cannot keep the pre-scan going.
constexpr DWORD kPreScanNodes = 10000;
constexpr WORD kBufferLimitCode = 20035;
constexpr WORD kKeyFormulaRoom = 257;

bool IsJson(const ExportRun* run) { return (run->kind & kExportKindJSON) != 0; }
// The three tests exclude each other: the JSON bit wins when both bits are set, and a kind with
// neither bit counts as CSV. Code that branches on IsJson, then IsXml, can therefore treat its
// last branch as CSV.
bool IsXml(const ExportRun* run) { return !IsJson(run) && (run->kind & kExportKindXML) != 0; }
bool IsCsv(const ExportRun* run) { return !IsJson(run) && !IsXml(run); }

void Raise(ExportRun* run, bool log, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text is built in the session's scratch2 and stays there after the call; IntervalReport and
// FinalReport log it from that place. For the same reason no argument may itself point into
// scratch2.
void Raise(ExportRun* run, bool log, const char* format, ...) {
  char* text = run->session->scratch2;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, kScratchTextSize, format, args);
  va_end(args);
  RaiseErrorText(text);
  // The finished text goes through "%s" so that a percent sign in a path or format name is not
  // read as a conversion.
  if (log) TaskLogMessage("%s", 0, text);
}

double Seconds(DWORD ticks) { return static_cast<double>(ticks) / 100.0; }

// Innards[1] is printed before Innards[0], which puts the high half first. Four groups of eight
// padded hex digits make 32 characters, and the terminator fills the 33rd.
void UnidToText(const UNID& u, char out[33]) {
  std::snprintf(out, 33, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
}

bool Excluded(const ExportRun* run, const UNID& unid) {
  for (const UNID& u : run->excluded)
    if (std::memcmp(&u, &unid, sizeof u) == 0) return true;
  return false;
}

// The database handle of a node's slot, 0 when it has none.
DBHANDLE NodeDatabase(ExportRun* run, vexil_collection* node) {
  VexilCollection* c = run->collection;
  // The handle is read from currentSlot right after this call, so no other call that moves the
  // slot may come between the two lines.
  if (c->GetAvailableDatabase(&node->link.replicaId, 1) == 0) return 0;
  return c->databaseHandle[c->currentSlot];
}

const ViewEntryCursor* ViewCursor(const vexil_collection* node) {
  // The flag decides whether data may be read as a ViewEntryCursor, so it has to be tested before
  // the cast. A null node is accepted because callers pass firstDoc as it is.
  if (node == nullptr || (node->flags & kDocNodeView) == 0) return nullptr;
  return static_cast<const ViewEntryCursor*>(node->data);
}

// A view entry restricted to a form takes only documents of that form.
bool FormRejected(const vexil_collection* node, NOTEHANDLE note) {
  const ViewEntryCursor* cursor = ViewCursor(node);
  if (cursor == nullptr || cursor->restrictToForm[0] == '\0') return false;
  // Starts empty, so a document that yields no Form text does not match the restriction and is
  // rejected. The comparison ignores case.
  char form[64] = "";
  ItemGetText(note, "Form", form, sizeof form);
  return strcasecmp(form, cursor->restrictToForm) != 0;
}

// Returns 0 both when the id is not found in the database and when the open fails. A handle that
// is returned belongs to the caller, who must pass it to NoteClose.
NOTEHANDLE OpenDocument(DBHANDLE db, const UNID& unid) {
  NOTEID id = 0;
  if (NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR) return 0;
  NOTEHANDLE note = 0;
  if (NoteOpenEx(db, id, kOpenFlags, &note) != NOERROR) return 0;
  return note;
}

// "%ld of %ld ... (only those matching key|form)" applies: the first node
// reads a view under a key or a form and not every document was written.
const char* ViewCondition(const ExportRun* run) {
  const ViewEntryCursor* cursor = ViewCursor(run->collection->firstDoc);
  // Once as many documents are written as the collection holds, nothing was left out, and the
  // reports drop their "only those matching" wording.
  if (cursor == nullptr || run->collection->EntriesProcessed >= run->collection->Count) return nullptr;
  if (cursor->key[0] != '\0') return "key";
  if (cursor->restrictToForm[0] != '\0') return "form";
  return nullptr;
}


// ---------------------------------------------------------------------------
// Pre-scan

}  // namespace

// Has two uses, chosen once for the whole walk. With no direct note and an empty Main table it
// collects item names into the tables; otherwise the tables are already filled and only their rich
// text list items are marked. It writes no output.
void PreScan(ExportRun* run) {
  VexilCollection* c = run->collection;
  const bool gather = run->directNote == 0 && run->tables->Main.count == 0;
  for (vexil_collection* node = ReadNextViewEntries(c->firstDoc, 1, 0); node != nullptr;
       node = ReadNextViewEntries(node, 0, 0)) {
    const DBHANDLE db = NodeDatabase(run, node);
    if (db == 0 || Excluded(run, node->link.noteUnid)) continue;
    // Counted before the limits are tested, so the node that ends the walk is included in the
    // total, while nodes without a database or on the excluded list are not.
    ++run->visitedNodes;
    // Stops after 100 scanned documents, after one in a single-document run, or on the 10001st
    // visited node, whichever comes first.
    if (run->scannedDocuments >= kPreScanDocuments || (run->single && run->scannedDocuments >= 1) ||
        run->visitedNodes > kPreScanNodes)
      break;
    const NOTEHANDLE note = OpenDocument(db, node->link.noteUnid);
    if (note == 0) continue;
    if (FormRejected(node, note)) {
      NoteClose(note);
      continue;
    }
    if (gather)
      ItemScanAll(note, GatherItemNames, run->tables);
    else
      MarkRichTextListItems(note, run->tables);
    ++run->scannedDocuments;
    NoteClose(note);
  }
  const DWORD n = run->reportInterval;
  if (n == 0 || run->visitedNodes % n != 0 || run->visitedNodes == 0) return;
  const ViewEntryCursor* cursor = ViewCursor(c->firstDoc);
  // The view wording needs a count that is a multiple of 1000 as well as of the report interval,
  // and a first node read under a key or form. The rows written are a literal 0, since nothing has
  // been exported at this point.
  if (run->visitedNodes % 1000 == 0 && cursor != nullptr &&
      (cursor->key[0] != '\0' || cursor->restrictToForm[0] != '\0'))
    Raise(run, false, "%ld of %ld rows in view, %ld documents processed, %ld rows written (only those matching %s).",
          static_cast<long>(run->visitedNodes), static_cast<long>(c->Count),
          static_cast<long>(run->scannedDocuments), 0L, cursor->key[0] != '\0' ? "key" : "form");
  else
    Raise(run, false, "%ld of %ld documents, %ld checked, %ld rows written.", static_cast<long>(run->visitedNodes),
          static_cast<long>(c->Count), static_cast<long>(run->scannedDocuments), 0L);
}

namespace {

// ---------------------------------------------------------------------------
// Record options, read once before the loop

}  // namespace

void ReadRecordOptions(ExportRun* run) {
  // One scratch text serves all the options below, and each read replaces the one before. A value
  // must therefore be copied into the run before the next RunOptionValue call.
  char* value = run->session->scratch1;
  if (RunOptionValue(run, "IncludeLink=", value)) {
    if (value[0] != '\0')
      std::snprintf(run->linkSuffix, sizeof run->linkSuffix, "%s%.10s", value[0] == '.' ? "" : ".", value);
    // Read only inside the IncludeLink branch, so a directory given without that option has no
    // effect.
    if (RunOptionValue(run, "LinkURLDirectory=", value))
      std::snprintf(run->linkDir, sizeof run->linkDir, "%.132s", value);
  }
  // Either part alone is enough for a link column; with only a directory, the path ends at the
  // document key.
  run->linkColumn = run->linkSuffix[0] != '\0' || run->linkDir[0] != '\0';
  run->skipExtracts = RunOptionYesNo(run, "SkipExtracts=", 1) != 0;
  run->skipAttachmentOnlyFields = RunOptionYesNo(run, "SkipAttachmentOnlyFields=", 0) == 1;
  if (run->repeatByItem) {
    // The repeated entries: the first of Main, then of Link, in table order.
    const int main = run->tables->Main.count;
    const int all = main + run->tables->Link.count;
    const int n = run->repeatItems < all ? run->repeatItems : all;
    // With 5 Main entries, 3 Link entries and repeatItems 7, n is 7, so 5 come from Main and 2
    // from Link. With repeatItems 4, all four come from Main and Link gives none.
    run->repeatedMain = static_cast<WORD>(n < main ? n : main);
    run->repeatedLink = static_cast<WORD>(n - run->repeatedMain);
  }
  run->useCData = IsXml(run) && RunOptionYesNo(run, "UseCDATA=", 1) != 0;
  run->raiseOnBufferLimit = RunOptionYesNo(run, "RaiseErrorOnBufferLimit=", 0) == 1;
  // Kept as given and later put into each XML record unescaped, so markup in the option remains
  // markup in the output.
  if (IsXml(run) && RunOptionValue(run, "DocExtra=", value)) run->docExtra = value;
  if (run->shape == JsonShape::Domino && RunOptionValue(run, "HREFBase=", value) && value[0] != '\0') {
    std::snprintf(run->hrefBase, sizeof run->hrefBase, "%s", value);
    EscapeJsonString(run->hrefBase, sizeof run->hrefBase);
  }
  if (run->rss) {
    if (RunOptionValue(run, "PermalinkBase=", value) && value[0] != '\0')
      LmbcsToHtmlText(run->session, run->charsetId, value, static_cast<DWORD>(std::strlen(value)),
                      run->permalinkBase, 1, 0, 0, sizeof run->permalinkBase);
    RunOptionText(run, "Permalink=", run->permalinkItem, sizeof run->permalinkItem - 1);
  }
  // The formula is compiled only for file output. In other runs uniqueIdCompute is not set here,
  // and while it is 0 ChooseDocumentKey uses the universal id.
  if (run->toFile && RunOptionValue(run, "UniqueIDFormula=", value) && value[0] != '\0') {
    DHANDLE formula = 0;
    WORD length = 0;
    if (FormulaCompile(nullptr, 0, value, static_cast<WORD>(std::strlen(value)), &formula, &length, nullptr,
                       nullptr, nullptr, nullptr, nullptr) == NOERROR) {
      const void* bytes = MemLock(formula);
      // A handle of 0 is how ChooseDocumentKey recognises that there is no formula, so a failed
      // start has to reset it.
      if (bytes == nullptr || ComputeStart(0, bytes, &run->uniqueIdCompute) != NOERROR) run->uniqueIdCompute = 0;
      MemUnlock(formula);
      MemFree(formula);
    }
  }
}

namespace {

// The document's name in file names and log lines: the formula's result
// when it is a plain file-name part, else the universal id.
void ChooseDocumentKey(ExportRun* run, NOTEHANDLE note) {
  // The universal id is stored first, so each early return below leaves a complete key behind.
  // Only a result that passes all the tests replaces it.
  std::snprintf(run->documentKey, sizeof run->documentKey, "%s", run->unidText);
  if (run->uniqueIdCompute == 0) return;
  char* result = run->session->scratch3;
  WORD type = 0;
  if (EvaluateFormulaText(run->session, note, nullptr, 0, run->uniqueIdCompute, &type, result, kKeyFormulaRoom, 0,
                          run->isoDate, 0) != NOERROR)
    return;
  const char* name = result;
  const std::size_t n = std::strlen(result);
  if (n == 0) return;
  const char last = result[n - 1];
  if (last == '\\' || last == '/') return;  // a folder, not a name
  const char* cut = std::strrchr(result, '\\');
  if (cut == nullptr) cut = std::strrchr(result, '/');
  // Keeps what follows the last separator: "out/2024/report1" becomes "report1".
  if (cut != nullptr) name = cut + 1;
  char key[64];
  std::snprintf(key, sizeof key, "%.63s", name);
  // "." and ".." name directories, so they cannot serve as a file name; the universal id stays in
  // place.
  if (key[0] == '\0' || std::strcmp(key, ".") == 0 || std::strcmp(key, "..") == 0) return;
  for (const char* p = key; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return;
  std::snprintf(run->documentKey, sizeof run->documentKey, "%s", key);
}

// ---------------------------------------------------------------------------
// Record starts

// A JSON member "key":"value", after ", " when one stands before it.
void Member(ExportRun* run, const char* key, const char* value) {
  if (run->fieldPending) ExportPut(run, ", ");
  ExportPut(run, run->indent);
  ExportPut(run, "\"");
  ExportPut(run, key);
  ExportPut(run, "\":\"");
  ExportPut(run, value);
  ExportPut(run, "\"");
  run->fieldPending = true;
}

// A text made safe for a JSON string, in the session's third scratch text.
const char* JsonSafe(ExportRun* run, const char* text) {
  char* out = run->session->scratch3;
  std::snprintf(out, kScratchTextSize, "%s", text);
  EscapeJsonText(out, kScratchTextSize);
  return out;
}

// The same for an XML attribute value.
const char* XmlSafe(ExportRun* run, const char* text) {
  char* out = run->session->scratch3;
  std::snprintf(out, kScratchTextSize, "%s", text);
  EscapeXmlText(out, kScratchTextSize);
  return out;
}

// Tries the run's own date format first and falls back to the platform's text, limited to 80
// bytes. False means there is no text, and the record starts then leave the date out instead of
// writing an empty one.
bool DateText(ExportRun* run, const TIMEDATE& td, char* out) {
  WORD n = 0;
  if (FormatDateTime(&td, out, &n, run->isoDate)) return n > 0;
  return TimeToText(nullptr, nullptr, &td, out, 80, &n) == NOERROR && n > 0;
}

// "$REF" as text, or 32 zeros.
void ParentText(NOTEHANDLE note, char out[33]) {
  // Set before anything can fail, so a missing item, a failed lock, another data type or an empty
  // list all end with the zeros.
  std::snprintf(out, 33, "%s", "00000000000000000000000000000000");
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$REF", 0, &item, &type, &value, &length) != NOERROR) return;
  const auto* bytes = static_cast<const BYTE*>(MemLock(value));
  if (bytes == nullptr) return;
  // The value begins with two WORDs, the data type and the number of list entries, and the first
  // UNID follows. A usable value is thus at least 4 + 16 = 20 bytes long, and only the first entry
  // is read.
  if (type == TYPE_NOTEREF_LIST && length >= sizeof(WORD) * 2 + sizeof(UNID)) {
    UNID u;
    std::memcpy(&u, bytes + sizeof(WORD) * 2, sizeof u);
    UnidToText(u, out);
  }
  MemUnlock(value);
}

// Leaves the object open, with fieldPending set if a member was written, so that the fields follow
// on with the right comma. WriteRowEnd closes it.
void WriteJsonStart(ExportRun* run, NOTEHANDLE note) {
  VexilCollection* c = run->collection;
  // Repeated rows are separated by the row writer: a document may yield
  // none.
  if (c->EntriesProcessed >= 2 && !RowsRepeat(run)) {
    ExportPut(run, ",\n");
  }
  run->recordStart = run->outCursor;
  ExportPut(run, "{");
  run->fieldPending = false;
  char text[kScratchTextSize];
  const JsonShape shape = run->shape;
  if (shape == JsonShape::Salesforce && run->salesforceIdItem[0] != '\0') {
    // Cleared before the read, here and further down, so that an item which yields nothing gives
    // an empty member and not the text of the one before.
    text[0] = '\0';
    ItemGetText(note, run->salesforceIdItem, text, 64);
    Member(run, "Id", JsonSafe(run, text));
  }
  if (shape == JsonShape::Domino && run->hrefBase[0] != '\0') {
    std::snprintf(text, sizeof text, "%s%s", run->hrefBase, run->documentKey);
    Member(run, "@href", JsonSafe(run, text));
  }
  // Chunk rows in the Domino shape always carry the universal id and the
  // metadata (without the readers); their start is only written in rows.
  const bool domino_rows = shape == JsonShape::Domino && run->repeatByChunk;
  // The id can appear without includeUnid: Domino metadata brings it along, and so do chunk rows
  // in the Domino shape. Only the member's name depends on the shape.
  if (run->includeUnid || (shape == JsonShape::Domino && run->noteMetadata) || domino_rows) {
    const char* key = shape == JsonShape::Domino       ? "@unid"
                      : shape == JsonShape::Salesforce ? "NotesUNID__c"
                      : (shape == JsonShape::MongoDB || shape == JsonShape::Cloudant) ? "_id"
                                                                                    : "UNID";
    Member(run, key, run->unidText);
  }
  if (run->noteMetadata || domino_rows) {
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(run->noteId));
    Member(run, "@noteid", text);
    ORIGINATORID oid{};
    NoteGetInfo(note, _NOTE_OID, &oid);
    if (DateText(run, oid.Note, text)) Member(run, "@created", text);
    TIMEDATE modified{};
    NoteGetInfo(note, _NOTE_MODIFIED, &modified);
    if (DateText(run, modified, text)) Member(run, "@modified", text);
    text[0] = '\0';
    ItemToText(note, "$UpdatedBy", text, 2048, ',');
    Member(run, "@authors", JsonSafe(run, text));
    text[0] = '\0';
    // Documents without a $Readers item get no "@readers" member at all, whereas the authors and
    // form members are written even when empty.
    if (!domino_rows && GetItemDataType(note, "$Readers") != 0) {
      ItemToText(note, "$Readers", text, 2048, ',');
      Member(run, "@readers", JsonSafe(run, text));
    }
    text[0] = '\0';
    ItemGetText(note, "Form", text, 256);
    Member(run, "@form", JsonSafe(run, text));
  }
  if (run->includeParentUnid) {
    char parent[33];
    ParentText(note, parent);
    const char* key = shape == JsonShape::Domino       ? "@parentunid"
                      : shape == JsonShape::Salesforce ? "NotesParentUNID__c"
                      : (shape == JsonShape::MongoDB || shape == JsonShape::Cloudant) ? "_id_parent"
                                                                                    : "PARENTUNID";
    // Chunk rows with the Domino shape's metadata leave out the parent of
    // a document that has none (its 32 zeros).
    const bool no_parent = std::strspn(parent, "0") == sizeof parent - 1;
    if (!(run->refTest && run->repeatByChunk && no_parent)) Member(run, key, parent);
  }
  if (run->linkColumn) {
    // The parts are joined without adding a slash: "/docs/", key "A1" and ".html" give
    // "/docs/A1.html", so the directory option has to bring its own final slash.
    std::snprintf(text, sizeof text, "%s%s%s", run->linkDir, run->documentKey, run->linkSuffix);
    Member(run, "LINKPATH", JsonSafe(run, text));
  }
}

// Unlike Member, this escapes the value itself, so callers pass plain text. The escaping goes
// through scratch3, and the value must not already be there.
void Attribute(ExportRun* run, const char* name, const char* value) {
  ExportPut(run, " ");
  ExportPut(run, name);
  ExportPut(run, "=\"");
  ExportPut(run, XmlSafe(run, value));
  ExportPut(run, "\"");
}

// Attributes have to come first, because the ">" after them ends the start tag; the link path, the
// extra text and the guid are then child content. WriteRowEnd writes the matching end tag.
void WriteXmlStart(ExportRun* run, NOTEHANDLE note) {
  run->recordStart = run->outCursor;
  ExportPut(run, "<");
  ExportPut(run, run->docName);
  run->fieldPending = false;
  char text[kScratchTextSize];
  if (run->includeUnid) Attribute(run, "unid", run->unidText);
  if (run->noteMetadata) {
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(run->noteId));
    Attribute(run, "noteid", text);
    ORIGINATORID oid{};
    NoteGetInfo(note, _NOTE_OID, &oid);
    if (DateText(run, oid.Note, text)) Attribute(run, "created", text);
    TIMEDATE modified{};
    NoteGetInfo(note, _NOTE_MODIFIED, &modified);
    if (DateText(run, modified, text)) Attribute(run, "modified", text);
    text[0] = '\0';
    ItemGetText(note, "Form", text, 256);
    Attribute(run, "form", text);
  }
  if (run->includeParentUnid) {
    char parent[33];
    ParentText(note, parent);
    Attribute(run, "parentunid", parent);
  }
  ExportPut(run, ">\n");
  if (run->linkColumn) {
    std::snprintf(text, sizeof text, "%s%s%s", run->linkDir, run->documentKey, run->linkSuffix);
    ExportPut(run, run->indent);
    ExportPut(run, "<linkpath>");
    ExportPut(run, XmlSafe(run, text));
    ExportPut(run, "</linkpath>\n");
  }
  if (!run->docExtra.empty()) ExportPut(run, run->docExtra.data(), run->docExtra.size());
  if (run->rss) {
    char item[64] = "";
    if (run->permalinkItem[0] != '\0') ItemGetText(note, run->permalinkItem, item, sizeof item);
    // A document with its own permalink text gets base plus text, marked as a real link. Without
    // one the base and universal id still give a distinct guid, marked as not being a link.
    if (item[0] != '\0') {
      text[0] = '\0';
      LmbcsToHtmlText(run->session, run->charsetId, item, static_cast<DWORD>(std::strlen(item)), text, 1, 0, 0,
                      sizeof text);
      ExportPut(run, "<guid isPermaLink=\"true\">");
      ExportPut(run, run->permalinkBase);
      ExportPut(run, text);
    } else {
      ExportPut(run, "<guid isPermaLink=\"false\">");
      ExportPut(run, run->permalinkBase);
      ExportPut(run, run->unidText);
    }
    ExportPut(run, "</guid>\n");
  }
}

}  // namespace

// The CSV row columns: each after the separator but the first.
void CsvColumn(ExportRun* run, const char* text) {
  if (run->fieldPending) ExportPut(run, run->separator);
  ExportPut(run, text);
  run->fieldPending = true;
}

namespace {

void WriteCsvStart(ExportRun* run, NOTEHANDLE note) {
  run->recordStart = run->outCursor;
  // Cleared for the new row, then set by the first column. If id, parent and link columns are all
  // off, it stays false and the first field gets no separator in front.
  run->fieldPending = false;
  if (run->includeUnid) CsvColumn(run, run->unidText);
  if (run->includeParentUnid) {
    char parent[33];
    ParentText(note, parent);
    CsvColumn(run, parent);
  }
  if (run->linkColumn) {
    char* text = run->session->scratch3;
    std::snprintf(text, kScratchTextSize, "%s%s%s", run->linkDir, run->documentKey, run->linkSuffix);
    // The character test knows only the comma as a separator, so with a different one the cell is
    // quoted whatever it contains.
    const bool quoted = std::strpbrk(text, ",\"\r\n") != nullptr || run->separator[0] != ',';
    if (quoted) {
      std::string cell = "\"";
      // Quotes inside the cell are doubled, the usual CSV form: a"b is written as "a""b".
      for (const char* p = text; *p != '\0'; ++p) cell += *p == '"' ? std::string("\"\"") : std::string(1, *p);
      cell += "\"";
      CsvColumn(run, cell.c_str());
    } else {
      CsvColumn(run, text);
    }
  }
}

}  // namespace

void WriteRowEnd(ExportRun* run) {
  if (WatsonUnits(run)) {  // the answer units close the row
    WriteWatsonUnits(run);
    return;
  }
  if (IsJson(run)) {
    // The line break before the brace is wanted only in indented output. Nothing follows the brace
    // here, since the separator belongs to the start of the next record.
    if (run->indent[0] != '\0') ExportPut(run, "\n");
    ExportPut(run, "}");
  } else if (IsXml(run)) {
    ExportPut(run, "</");
    ExportPut(run, run->docName);
    ExportPut(run, ">\n");
  } else {
    ExportPut(run, "\n");
  }
}

void WriteTable(ExportRun* run, ItemListTable& table, NOTEHANDLE note) {
  // Stops as soon as a field sets notBuilt, because the run will end without this record being
  // completed. The open field group is closed in either case.
  for (WORD i = 0; i < table.count && run->notBuilt == nullptr; ++i) WriteField(run, &table.entries[i], note);
  CloseFieldGroup(run);
}

namespace {

// ---------------------------------------------------------------------------
// Reports

// The rows written so far, and the documents read under a view's key or
// form (matching: ViewCondition's word, or null).
void RaiseRowCounts(ExportRun* run, const char* matching) {
  const VexilCollection* c = run->collection;
  if (matching != nullptr)
    Raise(run, false, "%ld of %ld rows in view, %ld documents processed. %ld rows written to %s (only those matching %s).",
          static_cast<long>(run->documentsProcessed), static_cast<long>(c->Count),
          static_cast<long>(c->EntriesProcessed), static_cast<long>(run->repetitionRows), run->format, matching);
  else
    Raise(run, false, "%ld of %ld processed. %ld rows written to %s", static_cast<long>(run->documentsProcessed),
          static_cast<long>(c->Count), static_cast<long>(run->repetitionRows), run->format);
}

void IntervalReport(ExportRun* run) {
  VexilCollection* c = run->collection;
  const DWORD n = run->reportInterval;
  if (n == 0 || c->lastDoc == nullptr) return;
  // Reports on multiples of the interval and again when the count is reached: with an interval of
  // 500 and 1200 documents, at 500, 1000 and 1200.
  if (run->documentsProcessed % n != 0 && run->documentsProcessed < c->Count) return;
  const char* matching = ViewCondition(run);
  const DWORD now = TimeGetTicks();
  if (run->repeatByChunk || run->repeatByItem) {
    // Rows, not documents, are what such a run writes.
    RaiseRowCounts(run, matching);
  } else if (matching != nullptr)
    Raise(run, false, "%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were exported.",
          static_cast<long>(run->documentsProcessed), static_cast<long>(c->Count),
          static_cast<long>(c->EntriesProcessed), run->format, matching);
  else
    Raise(run, false, "%ld of %ld written to %s after %3.2f total seconds, %3.2f seconds this interval",
          static_cast<long>(run->documentsProcessed), static_cast<long>(c->Count), run->format,
          Seconds(TickDifference(now, run->runStart)), Seconds(TickDifference(now, run->reportStart)));
  // Logs the text that the Raise call above left in scratch2, so nothing that uses this scratch
  // text may be put between them.
  TaskLogMessage("%s", 0, run->session->scratch2);
  // Starts the next interval; runStart is left alone, so the total seconds keep growing.
  run->reportStart = now;
}

}  // namespace

void FinalReport(ExportRun* run) {
  if (run->reportInterval == 0) return;
  RaiseRowCounts(run, ViewCondition(run));
  TaskLogMessage("%s", 0, run->session->scratch2);
}

void RowLogLine(ExportRun* run) {
  VexilCollection* c = run->collection;
  // Needs log level 2 or more, while the "About to process" lines in DocumentLoop appear at any
  // level but 0.
  if (c->exportLog == nullptr || c->logLevel < 2) return;
  const DWORD now = TimeGetTicks();
  const double seconds = Seconds(TickDifference(now, run->rowStart));
  char interval[64] = "";
  // Durations of two seconds or less are left out, so that the slow documents stand out in the
  // log.
  if (seconds > 2.0) std::snprintf(interval, sizeof interval, " %3.2f seconds this interval", seconds);
  TIMEDATE td;
  TimeGetCurrent(&td);
  char when[kDateTimeTextSize] = "";
  FormatTimeText(&td, when);
  if (when[0] != '\0')
    std::fprintf(c->exportLog, "%s (%s): %s%s\n", run->unidText, when, "processed", interval);
  else
    std::fprintf(c->exportLog, "%s: %s%s\n", run->unidText, "processed", interval);
  run->rowStart = now;
}

namespace {

// ---------------------------------------------------------------------------
// Split CSV files

// Before a document's record: a full file is closed and the next one begun
// with the header. False when the next file cannot be had (the run failed).
bool SplitCsvFile(ExportRun* run) {
  VexilCollection* c = run->collection;
  // DocumentLoop calls this before counting the new document, so EntriesProcessed holds the
  // records already written. The test for 0 is needed because 0 is a multiple of any limit and
  // would split before the first record.
  if (!IsCsv(run) || run->outFile == nullptr || run->maxRowsPerFile == 0 || c->EntriesProcessed == 0 ||
      c->EntriesProcessed % run->maxRowsPerFile != 0)
    return true;
  // What is still buffered belongs to the full file and must be written before the close, or it
  // would end up in the next file.
  if (run->outCursor > 0) std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
  run->outCursor = 0;
  run->outBuffer[0] = '\0';
  std::fclose(run->outFile);
  run->outFile = nullptr;
  const std::size_t dot = run->path.rfind('.');
  const std::size_t sep = run->path.find_last_of("/\\");
  // A dot ahead of the last separator is part of a folder name: "/data.v1/export" has no
  // extension, so there is no place for the number.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) {
    Raise(run, true, "Problem opeing %s file '%s'", run->format, run->path.c_str());
    return false;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%lu",
                static_cast<unsigned long>(c->EntriesProcessed / run->maxRowsPerFile + 1));
  const std::string next = run->path.substr(0, dot) + number + run->path.substr(dot);
  const int fd = OSFileCreateOrTruncate(next.c_str());
  run->outFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (run->outFile == nullptr) {
    // Without a stream nothing else owns the descriptor, so it has to be closed here.
    if (fd >= 0) ::close(fd);
    Raise(run, true, "Failed to open %s file '%s'", run->format, next.c_str());
    return false;
  }
  // Written straight to the file; the buffer was emptied above, so the header still comes before
  // the first record.
  if (!run->csvHeader.empty()) std::fwrite(run->csvHeader.data(), 1, run->csvHeader.size(), run->outFile);
  return true;
}

// ---------------------------------------------------------------------------
// The loop

// The buffer cannot take another record: the limit's code or message.
void BufferLimit(ExportRun* run) {
  if (run->raiseOnBufferLimit)
    run->collection->errorCode = kBufferLimitCode;
  else
    Raise(run, false, "ORSAN: Collection output buffer size cutoff - additional documents skipped");
}

}  // namespace

void WriteRecordStart(ExportRun* run, NOTEHANDLE note) {
  if (IsJson(run)) {
    WriteJsonStart(run, note);
  } else if (IsXml(run)) {
    WriteXmlStart(run, note);
  } else {
    WriteCsvStart(run, note);
  }
}

namespace {

// One document's record: start, fields, end; or its start and its rows.
void WriteRecord(ExportRun* run, DBHANDLE db, NOTEHANDLE note) {
  WriteRecordStart(run, note);
  // Comes after the start, when the document is already in EntriesProcessed, so the reported count
  // includes it although its fields are still to be written.
  IntervalReport(run);
  if (RowsRepeat(run)) {
    WriteRows(run, db, note);
    return;
  }
  // For CSV the flag is kept, so the first field is set apart from the id columns; for XML it is
  // cleared, as elements need no separator.
  if (!IsJson(run)) run->fieldPending = IsCsv(run) && run->fieldPending;
  // A field group belongs to one document and must not be carried into the next.
  run->openGroup = nullptr;
  WriteTable(run, run->tables->Main, note);
  // The related tables read a related document: none without responses.
  WriteTable(run, run->tables->Resp, 0);
  WriteTable(run, run->tables->Prnt, 0);
  WriteTable(run, run->tables->Link, 0);
  // The record is left without its end; DocumentLoop sees notBuilt and returns LoopEnd::NotBuilt.
  if (run->notBuilt != nullptr) return;
  WriteRowEnd(run);
  RowLogLine(run);
}

}  // namespace

// Keeps two counts apart: documentsProcessed covers each document the loop tries to open,
// EntriesProcessed only those with a record. Each path out of the body closes the open note and
// sets run->note back to 0 once it has been set.
LoopEnd DocumentLoop(ExportRun* run) {
  VexilCollection* c = run->collection;
  LSXLsiSession* s = run->session;
  bool resume = run->resume;
  for (vexil_collection* node = ReadNextViewEntries(c->firstDoc, 1, 0); node != nullptr;
       node = ReadNextViewEntries(node, 0, 0)) {
    const UNID& unid = node->link.noteUnid;
    if (run->singleUnid != nullptr && std::memcmp(run->singleUnid, &unid, sizeof unid) != 0) continue;
    if (run->single && run->documentsProcessed >= 1) break;
    if (Excluded(run, unid)) continue;
    if (resume) {
      // Skips up to and including the resume document, so writing starts with the one after it.
      if (std::memcmp(&run->resumeUnid, &unid, sizeof unid) == 0) resume = false;
      continue;
    }
    const DBHANDLE db = NodeDatabase(run, node);
    if (db == 0) continue;
    // Tested before the document is counted or opened. Event output is sent off and goes on, a
    // caller's buffer ends the loop, and file output needs nothing here because ExportPut writes
    // the buffer out itself.
    if (run->outCursor >= kExportBufferLimit) {
      if (run->outFile == nullptr && run->outputToEvent) {
        c->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
        run->outCursor = 0;
        run->outBuffer[0] = '\0';
      } else if (run->outFile == nullptr) {
        BufferLimit(run);
        return LoopEnd::Normal;
      }
    }
    ++run->documentsProcessed;
    if (run->documentsProcessed % 1000 == 0) VexilFreeUpExcess(s, 0, 4096);
    run->rowStart = TimeGetTicks();
    NOTEID id = 0;
    NOTEHANDLE note = 0;
    if (NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NoteOpenEx(db, id, run->includeResponses ? kOpenWithResponses : kOpenFlags, &note) != NOERROR)
      continue;  // counted, no record
    if (FormRejected(node, note)) {
      NoteClose(note);
      continue;
    }
    run->note = note;
    run->noteId = id;
    ORIGINATORID oid{};
    NoteGetInfo(note, _NOTE_OID, &oid);
    UNID own;
    // File and Note of the originator id together form the universal id. It is taken from the open
    // note, and both the log lines and the default document key use it.
    own.File = oid.File;
    own.Note = oid.Note;
    UnidToText(own, run->unidText);
    ChooseDocumentKey(run, note);
    if (c->exportLog != nullptr && c->logLevel != 0) {
      if (std::strcmp(run->unidText, run->documentKey) != 0)
        std::fprintf(c->exportLog, "%s: About to process as '%s'\n", run->unidText, run->documentKey);
      else
        std::fprintf(c->exportLog, "%s: About to process\n", run->unidText);
      std::fflush(c->exportLog);
    }
    // Asking the task on every hundredth document keeps the check cheap. A stop ends the loop as
    // Normal, with the records written so far left in place.
    if (run->documentsProcessed % 100 == 0 && TaskShouldStop()) {
      NoteClose(note);
      run->note = 0;
      return LoopEnd::Normal;
    }
    if (!SplitCsvFile(run)) {
      NoteClose(note);
      run->note = 0;
      return LoopEnd::OutputFailed;
    }
    if (run->directNote == 0 && run->markedDocuments < kMarkedDocuments) {
      MarkRichTextListItems(note, run->tables);
      ++run->markedDocuments;
    }
    ++c->EntriesProcessed;
    // Taken after SplitCsvFile, which may empty the buffer, and before WriteRecord. The position
    // thus lies ahead of the JSON comma, so taking a record out removes its separator too.
    const DWORD before = run->outCursor;
    const DWORD rows_before = run->repetitionRows;
    const DWORD objects_before = run->rowObjects;
    run->overflow = false;
    WriteRecord(run, db, note);
    // The rows and the note are released before any result is examined, so none of the returns
    // below can leave them open.
    ReleaseRows(run);
    NoteClose(note);
    run->note = 0;
    // Checked ahead of notBuilt and errorCode, so the partly written record is removed first.
    // Example: a record begun at position 5000 that runs out of room leaves the cursor at 5000
    // again, with the terminator put back there.
    if (run->overflow) {
      // The record does not fit the caller's buffer: it is taken out whole.
      --c->EntriesProcessed;
      run->repetitionRows = rows_before;
      run->rowObjects = objects_before;
      run->outCursor = before;
      run->outBuffer[before] = '\0';
      run->overflow = false;
      BufferLimit(run);
      return LoopEnd::Normal;
    }
    if (run->notBuilt != nullptr) return LoopEnd::NotBuilt;
    if (c->errorCode != 0) return LoopEnd::CollectionError;
    ExportFlush(run);
  }
  return LoopEnd::Normal;
}

namespace {

}  // namespace

DWORD TickDifference(DWORD later, DWORD earlier) {
  // The clock's ticks start again at midnight.
  return later >= earlier ? later - earlier : (later + kOneDayTicks - earlier % kOneDayTicks) % kOneDayTicks;
}

bool ExportPut(ExportRun* run, const char* text) { return ExportPut(run, text, std::strlen(text)); }

bool ExportPut(ExportRun* run, const char* text, std::size_t length) {
  // After an overflow each further piece is refused, so writers may ignore the result: the rest of
  // the record goes nowhere, and DocumentLoop takes out what was already stored.
  if (run->outBuffer == nullptr || run->overflow) return false;
  const bool drains = run->outFile != nullptr || run->outputToEvent;
  const DWORD room = drains ? kExportBufferSize : kExportBufferSize - kClosingRoom;
  // The extra 1 is for the terminator, which keeps outBuffer a valid C string after each put. A
  // buffer that cannot be drained also holds back the closing room.
  while (run->outCursor + length + 1 > room) {
    if (!drains) {
      run->overflow = true;
      return false;
    }
    if (run->outCursor == 0) {
      // A piece larger than the buffer goes in parts.
      const std::size_t part = room - 1;
      // With a room of 1000 and 2500 bytes to write, 999 go in and are flushed, then another 999,
      // and the last 502 are copied below the loop. The inner call fits exactly, so it does not
      // recurse again.
      if (!ExportPut(run, text, part)) return false;
      text += part;
      length -= part;
      continue;
    }
    if (run->outFile != nullptr) {
      std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
    } else {
      run->collection->RaiseActOnText(run->outBuffer, static_cast<WORD>(run->outCursor));
    }
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
  }
  std::memcpy(run->outBuffer + run->outCursor, text, length);
  run->outCursor += static_cast<DWORD>(length);
  run->outBuffer[run->outCursor] = '\0';
  return true;
}

// Empties the buffer early once enough has gathered, by file or by event. For a caller's buffer it
// does nothing, as the content has to stay there.
void ExportFieldFlush(ExportRun* run) {
  if (run->outFile != nullptr) {
    if (run->outCursor < kFileFlushSize) return;
    std::fwrite(run->outBuffer, 1, run->outCursor, run->outFile);
    std::fflush(run->outFile);
    run->outCursor = 0;
    run->outBuffer[0] = '\0';
    return;
  }
  if (!run->outputToEvent) return;
  const DWORD threshold = run->eventChunkSize == 0 ? kFileFlushSize : run->eventChunkSize;
  if (run->outCursor < threshold) return;
  // Cut after the last blank or colon, so that no character is split.
  DWORD cut = run->outCursor;
  for (DWORD i = run->outCursor; i > 0; --i) {
    if (run->outBuffer[i - 1] == ' ' || run->outBuffer[i - 1] == ':') {
      cut = i;
      break;
    }
  }
  run->collection->RaiseActOnText(run->outBuffer, static_cast<WORD>(cut));
  // The uncut tail moves to the front and begins the next chunk: from "Name: Jo" the event gets
  // "Name: " and "Jo" stays. The two ranges can overlap, hence memmove.
  std::memmove(run->outBuffer, run->outBuffer + cut, run->outCursor - cut);
  run->outCursor -= cut;
  run->outBuffer[run->outCursor] = '\0';
}


}  // namespace qv
