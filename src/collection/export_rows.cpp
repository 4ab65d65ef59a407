// The rows of a data export's document when the run repeats them: one row
// per chunk of a rich-text item (RepeatChunk=), per attachment and
// rich-text field written as a file (RepeatBy=Attachments), per response
// (IncludeRelated=, RepeatBy=Responses) or per value of the first listed
// items (RepeatBy=Items).
//
// Contract: the document's record start (its metadata) is taken out of the
// output after it is written and written again at the start of every row,
// so that every row is one whole JSON object, XML element or CSV line that
// carries the document's metadata; a document that yields no row writes
// nothing. JSON rows are separated by exactly one comma across the run.
// In single-document mode, where the JSON frame holds one object instead of
// an array of records, a document that offers exactly one row writes that
// row alone, as before; one that offers several or none writes the rows it
// gives in one array in that place (possibly empty), so the output stays
// one JSON value. The rows offered are counted before any is written: a
// row refused later (selection, form) may have been preceded by rows that
// already left the buffer. XML in single-document mode, whose frame has no
// root element, does the same with the run's group element: one row stands
// alone as before, several or none are held in one group element.
// Names from documents (attachment and item names) become one file-name
// part before they name a file: every file lands inside the output folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/walk_resume.h"
#include "collection/export_run.h"
#include "collection/export_substitution.h"
#include "core/optstring.h"
#include "media/attachment_records.h"
#include "media/file_walk.h"
#include "options/dbhelpers.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr DWORD kOpenFlags = 0x2000000;
constexpr DWORD kResponseLimit = 1000;
constexpr std::size_t kFormNameRoom = 64;
constexpr std::size_t kFileNamePartLimit = 200;

bool IsJson(const ExportRun* run) { return (run->kind & kExportKindJSON) != 0; }
bool IsXml(const ExportRun* run) { return !IsJson(run) && (run->kind & kExportKindXML) != 0; }
bool IsCsv(const ExportRun* run) { return !IsJson(run) && !IsXml(run); }

// The JSON frames whose single-document form holds one object where the
// records' array would stand.
bool SingleObjectFrame(const ExportRun* run) {
  return IsJson(run) && run->single &&
         (run->shape == JsonShape::Default || run->shape == JsonShape::Domino || run->shape == JsonShape::Salesforce);
}

// The XML frame of single-document mode, which has no root element of its
// own: the document's record is the whole document.
bool SingleElementFrame(const ExportRun* run) { return IsXml(run) && run->single; }

// The group element that holds the rows of a single document offering
// several rows or none.
void GroupTag(ExportRun* run, bool open) {
  const std::string tag = std::string(open ? "<" : "</") + run->groupName + ">\n";
  ExportPut(run, tag.data(), tag.size());
}

// The state of one document's rows.
struct Rows {
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  // Responses.
  DHANDLE responses = 0;
  DWORD responseCount = 0;
  bool scanFirst = true;
  // Chunks. The row chunks share one walk mark: each row's walks start
  // where the previous row's target began, so the rows cost one pass over
  // the item instead of one pass each.
  VexilRTItem* repeatItem = nullptr;
  ChunkWalkMark walkMark;
  // Attachments and rich-text files.
  int attachmentCount = 0;
  int richTextFileCount = 0;
  AttachmentWalk* walk = nullptr;
  bool noAttachments = false;
};

}  // namespace

// A name from a document as one file-name part: "/", "\" and control bytes
// become "_", "," becomes "-"; an empty name, "." and ".." become "_"; a
// name is cut to 200 bytes (at a character's start), so that with the
// document's key before it it is still a name a file can have.
std::string FileNamePart(const char* name, std::size_t length) {
  if (length > kFileNamePartLimit) {
    length = kFileNamePartLimit;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  std::string out(name, length);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    else if (c == ',') c = '-';
  }
  if (out.empty() || out == "." || out == "..") out.assign(1, '_');
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Responses

// The response's form is one the restriction names (no restriction: all).
bool FormAccepted(const ExportRun* run, NOTEHANDLE response) {
  if (run->relatedForm[0] == '\0') return true;
  char form[kFormNameRoom] = "";
  ItemGetText(response, "Form", form, sizeof form);
  return form[0] != '\0' && FindKeyword(run->relatedForm, form) != nullptr;
}

// Opens the next response that opens and is accepted as the related note;
// each one passed over lowers the count. False when none is left.
bool NextResponse(ExportRun* run, Rows* rows) {
  NOTEID id = 0;
  while (rows->responseCount > 0 && IdTableScan(rows->responses, rows->scanFirst, &id)) {
    rows->scanFirst = false;
    NOTEHANDLE response = 0;
    if (NoteOpenEx(rows->db, id, kOpenFlags, &response) == NOERROR) {
      if (FormAccepted(run, response)) {
        run->relatedNote = response;
        return true;
      }
      NoteClose(response);
    }
    --rows->responseCount;
  }
  rows->responseCount = 0;
  return false;
}

void CloseRelated(ExportRun* run) {
  if (run->relatedNote != 0) NoteClose(run->relatedNote);
  run->relatedNote = 0;
}

// ---------------------------------------------------------------------------
// Chunks

std::string ChunkTarget(const ExportRun* run, int index) {
  char text[sizeof run->repeatChunk + 16];
  if (run->repeatChunkStar >= 0)
    std::snprintf(text, sizeof text, "%.*s%u%s", run->repeatChunkStar, run->repeatChunk,
                  static_cast<unsigned>(index), run->repeatChunk + run->repeatChunkStar + 1);
  else
    std::snprintf(text, sizeof text, "%s %u", run->repeatChunk, static_cast<unsigned>(index));
  return text;
}

int ChunkRows(ExportRun* run, Rows* rows) {
  auto* item = new VexilRTItem(run->session);
  // The item is read as it is: an absent item is not made.
  if (item->ConnectBackend(static_cast<DWORD>(rows->note), run->repeatBody, 0) != 0 || item->defaultChunk == nullptr ||
      item->GetPropertyNumber("IsConnected") == 0) {
    delete item;
    return 0;
  }
  item->defaultChunk->ConvertBitmaps("");
  long count = 0;
  if (run->repeatChunkStar >= 0) {
    std::string counted(run->repeatChunk, static_cast<std::size_t>(run->repeatChunkStar));
    count = item->defaultChunk->GetCount(counted.c_str());
  } else {
    count = item->defaultChunk->GetCount(run->repeatChunk);
  }
  if (count < 1) {
    delete item;
    return 0;
  }
  rows->repeatItem = item;
  return static_cast<int>(count);
}

void DropChunk(ExportRun* run) {
  delete run->currentChunk;
  run->currentChunk = nullptr;
}

// ---------------------------------------------------------------------------
// Attachments and rich-text fields written as files

// The field holds something besides its attachments: a second copy of the
// note loses every attachment of the field and is asked.
bool HoldsMoreThanAttachments(ExportRun* run, Rows* rows, const char* source) {
  NOTEID id = 0;
  NoteGetInfo(rows->note, _NOTE_ID, &id);
  NOTEHANDLE copy = 0;
  if (NoteOpenEx(rows->db, id, kOpenFlags, &copy) != NOERROR) return true;
  auto* item = new VexilRTItem(run->session);
  bool more = true;
  if (item->ConnectBackend(static_cast<DWORD>(copy), source, 0) == 0 && item->defaultChunk != nullptr) {
    VexilRTChunk* files = item->DefineChunk("File 1");
    for (int guard = 0; files != nullptr && files->Exists() != 0 && guard < 100000; ++guard)
      if (files->Remove() != 0) break;
    delete files;
    more = item->defaultChunk->GetPropertyNumber("ContainsSomething") != 0;
  }
  delete item;
  NoteClose(copy);
  return more;
}

int AttachmentRows(ExportRun* run, Rows* rows) {
  {
    AttachmentWalk count(rows->note);
    while (count.Next()) ++rows->attachmentCount;
  }
  ItemListTable& main = run->tables->Main;
  for (WORD i = 0; i < main.count; ++i) {
    ItemListEntry& e = main.entries[i];
    e.flags &= ~kEntryFileWritten;
    if ((e.flags & kEntryRichText) == 0 || e.source == nullptr || e.source[0] == '\0') continue;
    if (run->skipAttachmentOnlyFields && !HoldsMoreThanAttachments(run, rows, e.source)) continue;
    auto* item = new VexilRTItem(run->session);
    if (item->ConnectBackend(static_cast<DWORD>(rows->note), e.source, 0) == 0 && item->defaultChunk != nullptr &&
        item->GetPropertyNumber("IsConnected") != 0) {
      const std::string path = std::string(run->outputDir) + FileNamePart(run->documentKey, std::strlen(run->documentKey)) +
                               "_" + FileNamePart(e.source, std::strlen(e.source)) + ".htm";
      item->ExportToHTML(path.c_str(), "XHTML", "", 0, nullptr);
      ++rows->richTextFileCount;
      e.flags |= kEntryFileWritten;
    }
    delete item;
  }
  if (rows->attachmentCount > 0) {
    rows->walk = new AttachmentWalk(rows->note);
    if (!rows->walk->Next()) rows->attachmentCount = 0;
  }
  return rows->richTextFileCount + rows->attachmentCount;
}

// The (n)th Main entry written as a file.
const ItemListEntry* RichTextFileEntry(ExportRun* run, int n) {
  ItemListTable& main = run->tables->Main;
  for (WORD i = 0; i < main.count; ++i) {
    const ItemListEntry& e = main.entries[i];
    if ((e.flags & (kEntryRichText | kEntryFileWritten)) == (kEntryRichText | kEntryFileWritten) && --n == 0)
      return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Repetition by item: the collecting pass

void ClearPositions(ExportRun* run) {
  for (int i = 0; i < kExportRepeatedEntries; ++i) {
    run->positionText[i].clear();
    run->positionEnds[i].clear();
  }
}

int ItemRows(ExportRun* run, NOTEHANDLE note) {
  ClearPositions(run);
  ItemListTables* t = run->tables;
  int longest = 0;
  for (int slot = 0; slot < run->repeatedMain + run->repeatedLink; ++slot) {
    ItemListEntry* e = slot < run->repeatedMain ? &t->Main.entries[slot] : &t->Link.entries[slot - run->repeatedMain];
    run->collectSlot = slot;
    WriteField(run, e, slot < run->repeatedMain ? note : run->relatedNote);
    run->collectSlot = -1;
    std::vector<DWORD>& ends = run->positionEnds[slot];
    if (ends.empty() && run->repeatAtLeastOnce) {
      ends.push_back(static_cast<DWORD>(run->positionText[slot].size()));
      run->positionText[slot].push_back('\0');
    }
    if (static_cast<int>(ends.size()) > longest) longest = static_cast<int>(ends.size());
  }
  return longest;
}

// ---------------------------------------------------------------------------
// Writing a row

void JsonNumberMember(ExportRun* run, const char* key, long value) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%s\"%s\":%ld", run->fieldPending ? ", " : "", run->indent, key, value);
  ExportPut(run, text);
  run->fieldPending = true;
}

// A text as the inside of a JSON string.
std::string JsonEscaped(const char* value) {
  std::string text;
  for (const char* p = value; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += *p;
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      text += u;
    } else {
      text += *p;
    }
  }
  return text;
}

void JsonTextMember(ExportRun* run, const char* key, const char* value) {
  std::string text = run->fieldPending ? ", " : "";
  text += run->indent;
  text += "\"";
  text += key;
  text += "\":\"" + JsonEscaped(value) + "\"";
  ExportPut(run, text.data(), text.size());
  run->fieldPending = true;
}

std::string XmlEscaped(const char* value) {
  std::string text;
  for (const char* p = value; *p != '\0'; ++p) {
    switch (*p) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      default:
        text += static_cast<unsigned char>(*p) < 0x20 ? '?' : *p;
    }
  }
  return text;
}

void XmlAttribute(ExportRun* run, const char* name, const char* value) {
  const std::string text = std::string(" ") + name + "=\"" + XmlEscaped(value) + "\"";
  ExportPut(run, text.data(), text.size());
}

// A CSV cell, quoted when it holds what a reader would split at.
void CsvCell(ExportRun* run, const char* value) {
  const bool quoted = std::strpbrk(value, ",\"\r\n") != nullptr || run->separator[0] != ',' ||
                      std::strstr(value, run->separator) != nullptr;
  if (!quoted) {
    CsvColumn(run, value);
    return;
  }
  std::string cell = "\"";
  for (const char* p = value; *p != '\0'; ++p) cell += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  cell += "\"";
  CsvColumn(run, cell.c_str());
}

// The attachment members of a row: its name, position and count.
void AttachmentMembers(ExportRun* run, const char* name, int position, int count) {
  if (IsJson(run)) {
    JsonTextMember(run, "attname", name);
    JsonNumberMember(run, "attpos", position);
    JsonNumberMember(run, "attcount", count);
  } else if (IsXml(run)) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "<attpos>%d</attpos>\n%s<attcount>%d</attcount>\n", position, run->indent,
                  count);
    const std::string text =
        std::string(run->indent) + "<attname>" + XmlEscaped(name) + "</attname>\n" + run->indent + numbers;
    ExportPut(run, text.data(), text.size());
  } else {
    char number[16];
    CsvCell(run, name);
    std::snprintf(number, sizeof number, "%d", position);
    CsvColumn(run, number);
    std::snprintf(number, sizeof number, "%d", count);
    CsvColumn(run, number);
  }
}

enum class RowKind { Plain, Chunk, NoAttachments, File, RichTextFile, Item };

struct RowInfo {
  RowKind kind = RowKind::Plain;
  std::string name;   // the attachment or file name of the row
  std::string hash;   // its MD5 (CSV)
  std::string target; // the chunk target
};

// The row start: the held record start with the row's own members.
void WriteRowStart(ExportRun* run, const RowInfo& info) {
  const bool json = IsJson(run);
  const bool xml = IsXml(run);
  if (json) {
    if (run->rowObjects > 0) {
      ExportPut(run, ",\n");
      ExportFlush(run);
    }
    ExportPut(run, run->heldStart.data(), run->heldStart.size());
    run->fieldPending = run->heldPending;
  } else if (xml) {
    if (run->rowObjects > 0) ExportFlush(run);
    ExportPut(run, run->heldStart.data(), run->heldAttributesEnd);
    if (info.kind == RowKind::Chunk && run->repeatInfo) {
      XmlAttribute(run, "chunkrtfield", run->repeatBody);
      XmlAttribute(run, "chunktarget", info.target.c_str());
    }
    if (info.kind == RowKind::Item && run->repeatInfo) XmlAttribute(run, "iteration-type", "item");
    ExportPut(run, run->heldStart.data() + run->heldAttributesEnd, run->heldStart.size() - run->heldAttributesEnd);
    run->fieldPending = false;
  } else {
    run->fieldPending = false;
    if (info.kind == RowKind::Chunk && run->repeatInfo) {
      CsvCell(run, run->repeatBody);
      CsvCell(run, info.target.c_str());
    }
    const bool attachment_row = info.kind == RowKind::NoAttachments || info.kind == RowKind::File ||
                                info.kind == RowKind::RichTextFile;
    if (attachment_row && run->repeatInfo) AttachmentMembers(run, info.name.c_str(), run->rowIndex, run->rowCount);
    if ((attachment_row || info.kind == RowKind::Chunk) && run->includeHash) CsvColumn(run, info.hash.c_str());
    if (!run->heldStart.empty()) {
      if (run->fieldPending) ExportPut(run, run->separator);
      ExportPut(run, run->heldStart.data(), run->heldStart.size());
      run->fieldPending = true;
    }
    if (info.kind == RowKind::Item && run->repeatInfo && run->tables->Main.count > 0) {
      char number[16];
      std::snprintf(number, sizeof number, "%d", run->rowIndex);
      CsvColumn(run, number);
    }
    return;
  }
  if (info.kind == RowKind::Chunk && json && run->repeatInfo) {
    const std::string key = run->shape == JsonShape::Domino ? "@chunkdef" : "chunkdef";
    std::string text = run->fieldPending ? ", " : "";
    text += run->indent;
    text += "\"" + key + "\":{\"rtfield\":\"" + JsonEscaped(run->repeatBody) + "\", \"target\": \"" +
            JsonEscaped(info.target.c_str()) + "\"}";
    ExportPut(run, text.data(), text.size());
    run->fieldPending = true;
  }
  if (info.kind == RowKind::Item && json && run->repeatInfo) JsonNumberMember(run, "@itempos", run->rowIndex);
  const bool attachment_row =
      info.kind == RowKind::NoAttachments || info.kind == RowKind::File || info.kind == RowKind::RichTextFile;
  if (attachment_row && run->repeatInfo) AttachmentMembers(run, info.name.c_str(), run->rowIndex, run->rowCount);
}

// The row's fields: the Main entries with the document, the related tables
// with the response; repeated entries write their value of this row.
void WriteRowFields(ExportRun* run, NOTEHANDLE note, bool by_item) {
  ItemListTables* t = run->tables;
  run->openGroup = nullptr;
  struct Table {
    ItemListTable* table;
    NOTEHANDLE note;
    int slotBase;
    int slots;
  } tables[] = {{&t->Main, note, 0, run->repeatedMain},
                {&t->Resp, run->relatedNote, -1, 0},
                {&t->Prnt, run->relatedNote, -1, 0},
                {&t->Link, run->relatedNote, run->repeatedMain, run->repeatedLink}};
  for (const Table& table : tables) {
    for (WORD i = 0; i < table.table->count && run->notBuilt == nullptr; ++i) {
      const bool repeated = by_item && table.slotBase >= 0 && i < table.slots;
      run->rowSlot = repeated ? table.slotBase + i : -1;
      run->itemPos = repeated && run->repeatInfo && IsXml(run) ? run->rowIndex : 0;
      WriteField(run, &table.table->entries[i], table.note);
      if (repeated) ++run->repetitionRows;
    }
    run->rowSlot = -1;
    run->itemPos = 0;
    CloseFieldGroup(run);
  }
}

void WriteRow(ExportRun* run, NOTEHANDLE note, const RowInfo& info) {
  WriteRowStart(run, info);
  WriteRowFields(run, note, info.kind == RowKind::Item);
  if (run->notBuilt != nullptr) return;
  WriteRowEnd(run);
  ++run->rowObjects;
  RowLogLine(run);
}

// The name of a "$FILE" row; the attachment written out when asked.
RowInfo FileRow(ExportRun* run, Rows* rows) {
  RowInfo info;
  info.kind = RowKind::File;
  const AttachmentWalk& w = *rows->walk;
  const std::string stored(w.name(), w.nameLength());
  const std::string part = FileNamePart(w.name(), w.nameLength());
  const std::string key = FileNamePart(run->documentKey, std::strlen(run->documentKey));
  if (run->skipExtracts) {
    info.name = stored;
  } else if (run->unidAsFolder) {
    const std::string folder = std::string(run->outputDir) + key;
    CreateDirectoryPath(folder.c_str());
    AttachExtractFile(rows->note, w.item(), (folder + "/" + part).c_str(), nullptr);
    info.name = key + "\\" + part;
  } else {
    AttachExtractFile(rows->note, w.item(), (std::string(run->outputDir) + key + "_" + part).c_str(), nullptr);
    info.name = key + "_" + part;
  }
  if (run->includeHash && IsCsv(run)) {
    char md5[33] = "";
    if (AttachmentMD5(rows->note, md5, stored.c_str(), nullptr) != NOERROR) md5[0] = '\0';
    info.hash = md5;
  }
  return info;
}

}  // namespace

bool RowsRepeat(const ExportRun* run) {
  return run->repeatByChunk || run->repeatByAttachment || run->repeatByItem || run->includeResponses;
}

void WriteRows(ExportRun* run, DBHANDLE db, NOTEHANDLE note) {
  // The record start is taken out and written again at every row.
  run->heldStart.assign(run->outBuffer + run->recordStart, run->outCursor - run->recordStart);
  run->heldPending = run->fieldPending;
  run->outCursor = run->recordStart;
  run->outBuffer[run->outCursor] = '\0';
  run->heldAttributesEnd = 0;
  if (IsXml(run)) {
    const std::size_t end = run->heldStart.find(">\n");
    run->heldAttributesEnd = end == std::string::npos ? run->heldStart.size() : end;
  }

  Rows rows;
  rows.db = db;
  rows.note = note;
  if (run->includeResponses) {
    NoteGetInfo(note, _NOTE_RESPONSES, &rows.responses);
    rows.responseCount = rows.responses != 0 ? IdTableCount(rows.responses) : 0;
    if (rows.responseCount > kResponseLimit) rows.responseCount = kResponseLimit;
    if (rows.responseCount > 0) NextResponse(run, &rows);
  }
  RowKind kind = RowKind::Plain;
  int count = 1;
  if (run->repeatByChunk) {
    kind = RowKind::Chunk;
    count = ChunkRows(run, &rows);
  } else if (run->repeatByAttachment) {
    kind = RowKind::File;
    count = AttachmentRows(run, &rows);
  } else if (run->includeResponses && !run->repeatByItem) {
    count = rows.responseCount > 0 ? static_cast<int>(rows.responseCount) : 1;
  } else if (run->repeatByItem) {
    kind = RowKind::Item;
    count = ItemRows(run, note);
  }
  run->rowCount = count;
  const bool no_attachments_row = count == 0 && run->repeatByAttachment && run->includeNoAttachments;
  const bool rows_array = SingleObjectFrame(run) && (no_attachments_row ? 1 : count) != 1;
  const bool rows_group = SingleElementFrame(run) && (no_attachments_row ? 1 : count) != 1;
  const DWORD objects_before = run->rowObjects;
  if (rows_array) ExportPut(run, "[");
  if (rows_group) GroupTag(run, true);
  if (no_attachments_row) {
    RowInfo info;
    info.kind = RowKind::NoAttachments;
    info.name = "-NoAttachments-";
    if (run->includeHash && IsCsv(run)) info.hash = std::string(32, '0');
    ++run->repetitionRows;
    run->rowIndex = 0;
    run->rowCount = 0;
    WriteRow(run, note, info);
  }
  for (int index = 1; index <= run->rowCount && run->notBuilt == nullptr && !run->overflow; ++index) {
    run->rowIndex = index;
    RowInfo info;
    info.kind = kind;
    if (kind == RowKind::Chunk) {
      info.target = ChunkTarget(run, index);
      DropChunk(run);
      run->currentChunk = rows.repeatItem->DefineChunk(info.target.c_str());
      ResumeChunkWalks(run->currentChunk, &rows.walkMark);
      if (run->currentChunk != nullptr && run->repeatChunkSelection[0] != '\0' &&
          ResolveChunkFunctionsInFormula(run->session, run->currentChunk, note, run->repeatChunkSelection, run->kind,
                                         run->plainMode) == 0) {
        DropChunk(run);
        continue;
      }
      if (run->includeHash && IsCsv(run)) info.hash = "";
      ++run->repetitionRows;
    } else if (kind == RowKind::File) {
      if (index <= rows.attachmentCount) {
        info = FileRow(run, &rows);
      } else {
        info.kind = RowKind::RichTextFile;
        const ItemListEntry* e = RichTextFileEntry(run, index - rows.attachmentCount);
        const std::string key = FileNamePart(run->documentKey, std::strlen(run->documentKey));
        info.name = key + "_" + (e != nullptr ? FileNamePart(e->source, std::strlen(e->source)) : "_") + ".htm";
        if (run->includeHash && IsCsv(run)) info.hash = std::string(32, '0');
        ++run->repetitionRows;
      }
    }
    WriteRow(run, note, info);
    // Advance.
    if (kind == RowKind::File && index < rows.attachmentCount) {
      if (!rows.walk->Next()) break;
    } else if (kind == RowKind::Plain && run->includeResponses) {
      // The next response that opens and is accepted; none left ends the
      // rows.
      CloseRelated(run);
      if (!NextResponse(run, &rows)) break;
    }
  }
  if (rows_array) {
    ExportPut(run, "]");
  } else if (SingleObjectFrame(run) && run->rowObjects == objects_before) {
    // The one row the document offered was not written (not selected):
    // an empty array keeps the frame one JSON value.
    ExportPut(run, "[]");
  }
  if (rows_group) {
    GroupTag(run, false);
  } else if (SingleElementFrame(run) && run->rowObjects == objects_before) {
    // The same for XML: an empty group element keeps the output one
    // well-formed document.
    GroupTag(run, true);
    GroupTag(run, false);
  }
  DropChunk(run);
  delete rows.repeatItem;
  delete rows.walk;
}

void ReleaseRows(ExportRun* run) {
  ClearPositions(run);
  CloseRelated(run);
  DropChunk(run);
  run->heldStart.clear();
  run->rowIndex = 0;
  run->rowCount = 0;
}

}  // namespace qv
