// The state of one data export of a collection (XML, RSS, JSON or CSV):
// its options, its output target and log, and its entry tables. Created by
// the set-up of SaveAsIterInternal, released at every exit.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "collection/item_list.h"
#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

class VexilRTChunk;
struct trackedblock_info;

constexpr DWORD kExportBufferSize = 65406;
constexpr DWORD kExportPathLimit = 511;  // the path texts hold 511 characters
constexpr DWORD kExportPathSize = 512;
constexpr DWORD kExportBufferLimit = 61311;  // no further document once a buffer holds this
constexpr WORD kExportBadArgument = 1028;
constexpr WORD kExportInvalidArgumentCode = 20017;
constexpr WORD kExportNoMemory = 263;
constexpr WORD kExportNoDocuments = 546;
constexpr int kExportRepeatedEntries = 20;  // RepeatItems= at most

enum class JsonShape { Default, Cloudant, Domino, MongoDB, Salesforce, Watson };

struct ExportRun {
  VexilCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;
  std::string path;  // empty: none
  bool hasPath = false;
  WORD kind = 0;
  const char* format = "XML";  // the format word of messages
  bool toFile = false;
  const UNID* singleUnid = nullptr;
  WORD debugLevel = 0;

  // The caller's option text (own copy) and its tokens, every one of them.
  char* options = nullptr;
  DWORD optionsLength = 0;
  const char** keys = nullptr;
  WORD* keyLengths = nullptr;
  WORD tokenCount = 0;

  char* outputDir = nullptr;      // ends in "/" when not empty
  char* attachmentDir = nullptr;  // ends in "/" when not empty
  char* workPath = nullptr;
  char* renderOptions = nullptr;
  DWORD renderOptionsSize = 0;

  char* outBuffer = nullptr;
  bool ownBuffer = false;
  DWORD outCursor = 0;
  std::FILE* outFile = nullptr;
  bool outputToEvent = false;
  WORD eventChunkSize = 0;
  DWORD maxRowsPerFile = 0;

  // Output character set: the id the value writers use, and its table.
  WORD charsetId = 0;
  CSETINFO* charset = nullptr;
  bool addBom = false;
  char separator[12] = ",";
  char indent[8] = "";

  // The configuration note and what it says.
  NOTEHANDLE directNote = 0;
  char iterType[65] = "";
  char iterForm[65] = "";

  // Documents left out and the place to resume after.
  std::vector<UNID> excluded;
  UNID resumeUnid{};
  bool resume = false;

  JsonShape shape = JsonShape::Default;
  bool noteMetadata = false;
  bool unidDefault = false;
  bool parentUnidDefault = false;
  bool refTest = false;
  char salesforceIdItem[36] = "$SFDC";
  bool single = false;
  WORD isoDate = 0;
  bool writeDeclaration = true;
  bool separateListEntries = false;
  bool unidAsFolder = true;

  bool includeResponses = false;
  bool repeatAtLeastOnce = false;
  char relatedForm[132] = "";
  bool repeatByChunk = false;
  bool repeatByItem = false;
  WORD repeatItems = 1;
  bool repeatByAttachment = false;
  bool includeNoAttachments = false;
  bool repeatInfo = false;
  bool includeHash = false;
  char repeatChunk[128] = "";
  char repeatBody[64] = "Body";
  char repeatChunkSelection[256] = "";
  int repeatChunkStar = -1;  // position of the last "*" of the chunk, -1 when none
  bool richTextEvent = false;
  DWORD reportInterval = 0;
  bool writeEmptyValues = false;
  bool includeUnid = false;
  bool includeParentUnid = false;

  ItemListTables* tables = nullptr;

  // The frame of the output.
  char rootName[64] = "orsan-results";
  char rootArgs[128] = "";
  char groupName[64] = "documents";
  char docName[64] = "document";
  bool rss = false;
  bool groupOpen = false;
  std::string csvHeader;  // a copy for the split files

  DBHANDLE database = 0;

  // The document loop (export_loop.cpp).
  DWORD documentsProcessed = 0;
  DWORD repetitionRows = 0;
  DWORD scannedDocuments = 0;
  DWORD visitedNodes = 0;
  NOTEHANDLE note = 0;
  NOTEID noteId = 0;
  char unidText[33] = "";
  char documentKey[64] = "";
  DHANDLE uniqueIdCompute = 0;  // UniqueIDFormula=, started once per run
  bool raiseOnBufferLimit = false;
  bool useCData = true;
  bool linkColumn = false;  // IncludeLink= or LinkURLDirectory= gave a link
  char linkSuffix[12] = "";
  char linkDir[133] = "";
  char hrefBase[160] = "";
  char permalinkBase[kExportPathSize] = "";
  char permalinkItem[64] = "";
  std::string docExtra;  // DocExtra=, the caller's markup after each XML record start
  DWORD runStart = 0;  // ticks
  DWORD reportStart = 0;
  DWORD rowStart = 0;
  DWORD recordStart = 0;  // where the current record began in the buffer
  // Buffer output only: the record being written does not fit the buffer.
  bool overflow = false;
  // What stopped the run before its closing (null: nothing): a value or an
  // option the exporter does not write yet.
  const char* notBuilt = nullptr;

  // The field writer (export_field.cpp): the state of one record.
  bool fieldPending = false;
  const char* openGroup = nullptr;
  // Where each piece of a value (a list entry, a number, a date-time) ends
  // in the message buffer; kept across fields so that it grows only once.
  std::vector<DWORD> pieceEnds;
  // A formula's result as the platform gives it (LMBCS), before it is
  // translated into the value text; taken once for the run.
  char* formulaText = nullptr;

  // Responses and repeated rows (export_rows.cpp).
  bool plainMode = false;          // the configuration note asked for plain output
  bool skipExtracts = true;        // SkipExtracts=: attachment rows name, not write, their files
  bool skipAttachmentOnlyFields = false;
  DWORD markedDocuments = 0;       // documents whose items typed the Main entries
  NOTEHANDLE relatedNote = 0;      // the response the related tables read
  DWORD rowObjects = 0;            // JSON row objects written in the run's array
  std::string heldStart;           // a document's record start, written again per row
  std::size_t heldAttributesEnd = 0;  // XML: where the start tag's attributes end
  bool heldPending = false;        // JSON: the held start holds members
  int rowIndex = 0;
  int rowCount = 0;
  VexilRTChunk* currentChunk = nullptr;
  // Repetition by item: the entries repeated (the first N of Main, then of
  // Link), the one whose values are being gathered or written, and each
  // one's values (NUL-separated texts) with their ends.
  WORD repeatedMain = 0;
  WORD repeatedLink = 0;
  int collectSlot = -1;
  int rowSlot = -1;
  std::string positionText[kExportRepeatedEntries];
  std::vector<DWORD> positionEnds[kExportRepeatedEntries];
  int itemPos = 0;  // XML: the itempos attribute of a repeated entry (0: none)

  // Watson answer units (export_watson.cpp): the body and iteration
  // templates with their working copies (tracked blocks), their prepared
  // lengths, and the page file of the current document.
  trackedblock_info* watsonBlocks[4] = {};
  WORD bodyLength = 0;
  WORD iterationLength = 0;
  bool watsonPrepared = false;
  bool unitsBegun = false;
  bool bodyWritten = false;
  DWORD pageDocument = 0;
  std::FILE* pageFile = nullptr;
  // The names of the pages this run made (hashes, an open-addressing set
  // grown by doubling), and whether the current document's page took its
  // distinct name because its key's name was taken.
  std::vector<unsigned long long> pageNames;
  std::size_t pageNameCount = 0;
  bool pageRenamed = false;
  // Rich-text fields (export_richtext.cpp): how whole items are written
  // (-1 until first read: 999 inline, 0 one .htm file, 1 one .mht file per
  // field) and the texts a field is assembled in, kept for the run so that
  // they grow only once.
  int rtFieldsMode = -1;
  std::string richTextOptions;
  std::string richTextValue;
  std::string richTextWork;
};

// Reads a number from the start of a value (no digits give 0).
long ExportNumber(const char* text);

// The option readers of the run: every token of the whole option string.
int RunOptionValue(ExportRun* run, const char* key, char* out);
int RunOptionText(ExportRun* run, const char* key, char* out, WORD max_length);
int RunOptionYesNo(ExportRun* run, const char* key, int default_value);

// The options of the set-up, in the order a run reads them. Each returns 0,
// or a status that ends the run (the message already raised).
STATUS ReadConfigurationOptions(ExportRun* run);   // DirectHandle=, Sort=, ExcludeUNIDs=, ResumeAfterUNID=
void ReadShapeOptions(ExportRun* run);             // JSON shape, metadata, SeparateListEntries=, UNIDAsFolder=
void ReadSingleAndDateOptions(ExportRun* run);     // single mode, ISODate=, SkipDoctype=
void ReadRelationOptions(ExportRun* run);          // IncludeRelated=, RepeatBy= and companions, RichTextEvent=, ReportInterval=, AllItems=
void ReadEventOption(ExportRun* run);              // OutputToEvent=

// The output: text appended at the cursor (false when the buffer is full),
// and the flush point of the targets.
bool ExportAppend(ExportRun* run, const char* text, std::size_t length);
bool ExportAppend(ExportRun* run, const std::string& text);
void ExportFlush(ExportRun* run);

// Appends text, making room first: file and event output flush what the
// buffer holds; buffer output keeps room for the closing text and marks the
// record as not fitting (false) instead.
bool ExportPut(ExportRun* run, const char* text, std::size_t length);
bool ExportPut(ExportRun* run, const char* text);
// The flush of the field writer after each entry (8,193 bytes for a file;
// the event threshold, cut after the last blank or colon, for the event).
void ExportFieldFlush(ExportRun* run);

// Ticks between two readings of TimeGetTicks, across midnight too.
DWORD TickDifference(DWORD later, DWORD earlier);

// The field writer: one entry of a table as a JSON member, an XML element
// or a CSV cell, with the document's note; then the group close after the
// last entry of each table.
void WriteField(ExportRun* run, ItemListEntry* entry, NOTEHANDLE note);
void CloseFieldGroup(ExportRun* run);

// The document loop and its records (export_loop.cpp), in calling order:
// the pre-scan (item names gathered when no list names them), the record
// options, the loop after the opening frame, the final report.
enum class LoopEnd { Normal, CollectionError, NotBuilt, OutputFailed };
void PreScan(ExportRun* run);
void ReadRecordOptions(ExportRun* run);
LoopEnd DocumentLoop(ExportRun* run);
void FinalReport(ExportRun* run);

// The pieces of a record the rows share (export_loop.cpp): the record start
// of the output kind, one table's fields, the row end, the per-row log line,
// and a CSV column.
void WriteRecordStart(ExportRun* run, NOTEHANDLE note);
void WriteTable(ExportRun* run, ItemListTable& table, NOTEHANDLE note);
void WriteRowEnd(ExportRun* run);
void RowLogLine(ExportRun* run);
void CsvColumn(ExportRun* run, const char* text);

// Responses and repeated rows (export_rows.cpp): whether the run writes its
// rows from a held record start; the document's rows after its record
// start; the responses and the related note released after the document.
bool RowsRepeat(const ExportRun* run);
void WriteRows(ExportRun* run, DBHANDLE db, NOTEHANDLE note);
void ReleaseRows(ExportRun* run);
// A name from a document as one file-name part (export_rows.cpp): no
// folder separator, control byte, "." or ".." survives.
std::string FileNamePart(const char* name, std::size_t length);

// Watson answer units (export_watson.cpp): whether rows end with them;
// the units of a row, which close the row's object; the open page of a
// document finished; the templates and the page released with the run.
bool WatsonUnits(const ExportRun* run);
void WriteWatsonUnits(ExportRun* run);
void FinishWatsonPage(ExportRun* run);
void ReleaseWatsonTemplates(ExportRun* run);

// Frames of the output: the cleaned ObjectName=, GroupTag=, DocTag= names,
// the JSON root, XML prolog or CSV header, and the closing text.
void CleanTagName(const char* value, char out[64]);
void ChooseFrameNames(ExportRun* run);
void WriteOpeningFrame(ExportRun* run);
void WriteClosingFrame(ExportRun* run);

}  // namespace qv
