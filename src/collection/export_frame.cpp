// The frame of a data export: the JSON root in each shape, the XML prolog
// with its root and group elements (or the RSS 2.0 channel), the CSV header
// line, and the closing text after the last document.
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/export_run.h"
#include "core/fitted_text.h"
#include "core/optstring.h"
#include "options/datetext.h"
#include "platform/timedate.h"

namespace qv {
namespace {

constexpr char kGenerator[] = "Quorvanta Delvane data export 5.73";
constexpr char kRssAttributes[] =
    "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" version=\"2.0\"";

// Plain ASCII ranges, so the result doesn't depend on the locale, and the bytes of an accented
// UTF-8 letter fail both this test and the digit test below.
bool IsLetterChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// When several repeat flags are set, chunks win over items and items over attachments.
// ChooseFrameNames ranks the XML group names in the same order.
const char* JsonArrayKey(const ExportRun* run) {
  if (run->shape == JsonShape::Cloudant)
    return run->repeatByChunk ? "chunks" : run->repeatByItem ? "docs-by-item"
         : run->repeatByAttachment ? "docs-by-attachment" : "docs";
  return run->repeatByChunk ? "chunks" : run->repeatByItem ? "items"
       : run->repeatByAttachment ? "attachments" : "documents";
}

// Opens the JSON text. What is written here fixes the brackets WriteClosingFrame has to write for
// the same shape and single setting, so the two must be changed together.
void WriteJsonRoot(ExportRun* run) {
  char root[64] = "orsan-results";
  char* value = run->session->scratch1;
  if (RunOptionValue(run, "ObjectName=", value)) CleanTagName(value, root);
  std::snprintf(run->rootName, sizeof run->rootName, "%s", root);
  const JsonShape shape = run->shape;
  std::string text;
  // A single Salesforce or Domino document gets no wrapper at all, so nothing is opened here and
  // nothing is closed at the end.
  if ((shape == JsonShape::Salesforce || shape == JsonShape::Domino) && run->single) {
  } else if (shape == JsonShape::Domino || shape == JsonShape::MongoDB ||
             shape == JsonShape::Salesforce || shape == JsonShape::Watson) {
    text = "[\n";
  } else if (run->single) {
    text = "{\"" + std::string(root) + "\":";
  } else if (shape == JsonShape::Cloudant) {
    text = std::string("{\"") + JsonArrayKey(run) + "\":[";
  } else {
    // Two objects are opened around the array, by default {"orsan-results": { "documents":[ and
    // this is why the closing text ends in two braces.
    text = "{\"" + std::string(root) + "\": {\n \"" + JsonArrayKey(run) + "\":[";
  }
  ExportAppend(run, text);
}

// A single document gets the declaration at most: no root, no group, and groupOpen is left as it
// was.
void WriteXmlProlog(ExportRun* run) {
  if (run->writeDeclaration) ExportAppend(run, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  std::string text;
  if (!run->single) {
    text.append("<").append(run->rootName);
    if (run->rootArgs[0] != '\0') text.append(" ").append(run->rootArgs);
    text.append(">\n");
    ExportAppend(run, text);
    char* value = run->session->scratch1;
    // The ObjectExtra= text goes out as given, without escaping, between the root's start tag and
    // the group's. It therefore has to be well-formed XML already.
    if (RunOptionValue(run, "ObjectExtra=", value)) ExportAppend(run, value, std::strlen(value));
    ExportAppend(run, "<", 1);
    ExportAppend(run, run->groupName, std::strlen(run->groupName));
    ExportAppend(run, ">\n", 2);
    // WriteClosingFrame looks at this flag, not at the single setting, to decide whether the group
    // needs an end tag.
    run->groupOpen = true;
    if (RunOptionValue(run, "GroupExtra=", value)) ExportAppend(run, value, std::strlen(value));
    if (run->rss) {
      TIMEDATE now;
      TimeGetCurrent(&now);
      char date[kDateTimeTextSize] = "";
      FormatRFC822Date(&now, date);
      ExportAppend(run, "<pubDate>" + std::string(date) + "</pubDate>\n");
      ExportAppend(run, "<generator>" + std::string(kGenerator) + "</generator>\n");
    }
  }
}

// The separator goes in front of a title, and only once the header holds text, so the line never
// starts with one: UNID and then PARENTUNID with a comma give "UNID,PARENTUNID".
void AddTitle(std::string* header, const char* title, const char* separator) {
  if (!header->empty()) *header += separator;
  *header += title;
}

void WriteCsvHeader(ExportRun* run) {
  // Titles are off unless asked for. A resumed run appends to the existing file, where a header
  // would land in the middle of the rows.
  if (RunOptionYesNo(run, "FieldTitles=", 0) != 1 || run->resume) return;
  std::string header;
  const char* sep = run->separator;
  if (!run->repeatByItem) {
    if (run->repeatByAttachment && run->repeatInfo) {
      for (const char* t : {"ATTNAME", "ATTPOS", "ATTCOUNT"}) AddTitle(&header, t, sep);
    } else if (run->repeatByChunk && run->repeatInfo) {
      for (const char* t : {"CHUNKRTFIELD", "CHUNKTARGET"}) AddTitle(&header, t, sep);
    }
  }
  if ((run->repeatByAttachment || run->repeatByChunk) && run->includeHash) AddTitle(&header, "MD5HASH", sep);
  if (run->includeUnid) AddTitle(&header, "UNID", sep);
  if (run->includeParentUnid) AddTitle(&header, "PARENTUNID", sep);
  char* value = run->session->scratch1;
  // A link suffix (IncludeLink=) or a link folder (LinkURLDirectory=, read
  // only with it) gives the link column.
  if (RunOptionValue(run, "IncludeLink=", value)) {
    bool link = value[0] != '\0';
    // This second read reuses the same scratch text, so the IncludeLink= value has to be tested
    // before it is overwritten.
    if (!link && RunOptionValue(run, "LinkURLDirectory=", value)) link = value[0] != '\0';
    if (link) AddTitle(&header, "LINKPATH", sep);
  }
  bool entries = false;
  if (run->tables != nullptr) {
    const ItemListTable& main = run->tables->Main;
    for (int i = 0; i < main.count; ++i) {
      // With one row per attachment, rich-text entries of the main list get no column. The linked
      // list below has no such filter.
      if (run->repeatByAttachment && (main.entries[i].flags & kEntryRichText) != 0) continue;
      // A store-only entry writes no cell, so it has no column.
      if ((main.entries[i].flags & kEntryStoreOnly) != 0) continue;
      if (i == 0 && run->repeatByItem && run->repeatInfo) AddTitle(&header, "ITEMPOS", sep);
      const char* name = EntryOutputName(main.entries[i]);
      AddTitle(&header, name != nullptr ? name : "", sep);
      entries = true;
    }
    const ItemListTable& link = run->tables->Link;
    for (int i = 0; i < link.count; ++i) {
      if ((link.entries[i].flags & kEntryStoreOnly) != 0) continue;
      const char* name = EntryOutputName(link.entries[i]);
      AddTitle(&header, name != nullptr ? name : "", sep);
      entries = true;
    }
  }
  // The line ends after the last title, system titles alone included, so
  // that the first row starts a line of its own.
  if (entries || !header.empty()) header += "\n";
  run->csvHeader = header;
  ExportAppend(run, header);
}

}  // namespace

// Keeps ASCII letters, digits and "-", and drops everything before the first letter, because an
// XML name can't start with a digit or a hyphen. "1st My_Tag-2" becomes "stMyTag-2". At most 63
// characters are kept, plus the terminator. A value without a letter gives an empty string, which
// ChooseFrameNames takes as "not set".
void CleanTagName(const char* value, char out[64]) {
  int n = 0;
  bool started = false;
  for (const char* p = value; *p != '\0' && n < 63; ++p) {
    if (!started && !IsLetterChar(*p)) continue;
    started = true;
    if (IsLetterChar(*p) || IsDigitChar(*p) || *p == '-') out[n++] = *p;
  }
  out[n] = '\0';
}

// Must run before WriteOpeningFrame, which writes the names chosen here, and after the single and
// repeat settings are known, since the defaults depend on them. JSON wins when both kind bits are
// set; its root name is chosen in WriteJsonRoot instead.
void ChooseFrameNames(ExportRun* run) {
  const bool json = (run->kind & kExportKindJSON) != 0;
  const bool xml = !json && (run->kind & kExportKindXML) != 0;
  char* value = run->session->scratch1;
  if (xml) {
    char cleaned[64] = "";
    if (RunOptionValue(run, "ObjectName=", value)) CleanTagName(value, cleaned);
    // A usable ObjectName= takes precedence over RSS: XMLFormat= is then not even read.
    if (cleaned[0] != '\0') {
      std::snprintf(run->rootName, sizeof run->rootName, "%s", cleaned);
    } else if (RunOptionValue(run, "XMLFormat=", value) && FindKeyword(value, "RSS") != nullptr) {
      run->rss = true;
      std::snprintf(run->rootName, sizeof run->rootName, "rss");
      std::snprintf(run->rootArgs, sizeof run->rootArgs, "%s", kRssAttributes);
      std::snprintf(run->groupName, sizeof run->groupName, "channel");
      std::snprintf(run->docName, sizeof run->docName, "item");
      run->isoDate = 99;
    }
    // The RSS element names are fixed by that format, so GroupTag=, DocTag= and ObjectArgs= are
    // read only for other XML.
    if (!run->rss) {
      char group[64] = "";
      if (RunOptionValue(run, "GroupTag=", value)) CleanTagName(value, group);
      std::snprintf(run->groupName, sizeof run->groupName, "%s",
                    group[0] != '\0' ? group
                    : run->repeatByChunk ? "chunks"
                    : run->repeatByItem ? "iterations"
                    : run->repeatByAttachment ? "attachments" : "documents");
      // The option reader stops at the field's size, so the text always fits.
      if (RunOptionText(run, "ObjectArgs=", value, sizeof run->rootArgs - 1) &&
          !FormatFitted(run->rootArgs, sizeof run->rootArgs, "%s", value))
        run->rootArgs[0] = '\0';
      char doc[64] = "";
      if (RunOptionValue(run, "DocTag=", value)) CleanTagName(value, doc);
      // Attachments have no document name of their own: repeating by attachment alone gives
      // "document" elements inside an "attachments" group.
      std::snprintf(run->docName, sizeof run->docName, "%s",
                    doc[0] != '\0' ? doc
                    : run->repeatByChunk ? "chunk"
                    : run->repeatByItem ? "iteration" : "document");
    }
  }
  // The universal id and parent members of each record.
  char yes[kOptionYesNoLimit + 1] = "";
  // Only an exact Yes or No, in either case, overrides the default. No must be told apart from a
  // missing option because JSON with several documents includes the id by default; a value such as
  // "maybe" also falls back to that default.
  if (RunOptionText(run, "IncludeUNID=", yes, kOptionYesNoLimit) &&
      (EqualsNoCase(yes, "Yes") || EqualsNoCase(yes, "No")))
    run->includeUnid = EqualsNoCase(yes, "Yes");
  else
    run->includeUnid = (json && !run->single) || run->unidDefault;
  // Placed after the option is read, so that RSS output leaves the id out even with
  // IncludeUNID=Yes.
  if (run->rss) run->includeUnid = false;
  run->includeParentUnid = RunOptionYesNo(run, "IncludeParentUNID=", run->parentUnidDefault ? 1 : 0) == 1;
}

void WriteOpeningFrame(ExportRun* run) {
  if ((run->kind & kExportKindJSON) != 0)
    WriteJsonRoot(run);
  else if ((run->kind & kExportKindXML) != 0)
    WriteXmlProlog(run);
  else
    WriteCsvHeader(run);
  // With an output file this empties the buffer before the first document. Otherwise the frame may
  // stay in it, for the caller to read or until the event's chunk size is reached.
  ExportFlush(run);
}

// Only appends to the buffer; CloseRun writes it out afterwards. CSV needs no closing text.
void WriteClosingFrame(ExportRun* run) {
  if ((run->kind & kExportKindJSON) != 0) {
    if (run->indent[0] != '\0') ExportAppend(run, std::string("\n"));
    switch (run->shape) {
      case JsonShape::Domino:
      case JsonShape::Salesforce:
        if (!run->single) ExportAppend(run, std::string("]"));
        break;
      case JsonShape::MongoDB:
      case JsonShape::Watson:
        // These two shapes open the array even for a single document, so it is closed without a
        // test.
        ExportAppend(run, std::string("]"));
        break;
      case JsonShape::Cloudant:
        ExportAppend(run, std::string("] }"));
        break;
      case JsonShape::Default:
        if (run->single) {
          ExportAppend(run, std::string(" }"));
        } else {
          char text[64];
          // Ends the array, adds the count and closes both objects; three documents give
          // "Count":3. Chunk runs count the rows written, other runs the entries processed. Even a
          // 20-digit number makes only 35 characters, well within the 64.
          std::snprintf(text, sizeof text, "],\n \"Count\":%lu\n}}",
                        static_cast<unsigned long>(run->repeatByChunk ? run->repetitionRows
                                                                      : run->collection->EntriesProcessed));
          ExportAppend(run, text, std::strlen(text));
        }
        break;
    }
  } else if ((run->kind & kExportKindXML) != 0) {
    // The group is nested in the root, so its end tag has to come first.
    if (run->groupOpen) ExportAppend(run, "</" + std::string(run->groupName) + ">\n");
    if (!run->single) ExportAppend(run, "</" + std::string(run->rootName) + ">\n");
  }
}

}  // namespace qv
