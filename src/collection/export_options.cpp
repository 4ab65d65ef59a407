// The options of a data export that the set-up reads into the run: the
// configuration note, sorting, excluded documents and resuming, the JSON
// shape and metadata switches, the single-document mode, dates, related
// documents, repetition and the event output. Every option is read from the
// tokens of the whole option string; none makes the run fail except a
// DirectHandle= that names no open note.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "collection/export_run.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "options/dbhelpers.h"
#include "platform/handles.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {

// Turns the tokens of the option string into fields of the run record, which the code that writes
// the export then reads. Small wrappers look up one key each, and the Read functions convert,
// clamp or default what they find. The order of calls matters: ReadConfigurationOptions may
// replace the output kind from a note and fills iterType and iterForm, ReadShapeOptions picks the
// JSON shape from that kind, and ReadSingleAndDateOptions and ReadRelationOptions build on these
// results. The readers share the session's scratch1 buffer, so a value found there lasts until the
// next lookup into it.
long ExportNumber(const char* text) {
  if (text == nullptr) return 0;
  return std::strtol(text, nullptr, 10);
}

// No size is passed, so out must hold the longest value the lookup can write; callers here give
// scratch1 or an array of kOptionValueBufferSize bytes.
int RunOptionValue(ExportRun* run, const char* key, char* out) {
  return GetTokenOptionValue(run->keys, run->keyLengths, run->tokenCount, key, out);
}
// max_length does not count the closing NUL: callers pass the size of their buffer less one.
int RunOptionText(ExportRun* run, const char* key, char* out, WORD max_length) {
  return GetTokenOptionText(run->keys, run->keyLengths, run->tokenCount, key, out, max_length);
}
// The work buffer is local, so a yes/no lookup leaves a value that the caller still holds in
// scratch1 untouched.
int RunOptionYesNo(ExportRun* run, const char* key, int default_value) {
  char work[kOptionYesNoLimit + 1];
  return GetTokenOptionYesNo(run->keys, run->keyLengths, run->tokenCount, key, work,
                             default_value);
}

namespace {

// A bounded text option compared with "Yes" (any case).
bool OptionIsYes(ExportRun* run, const char* key) {
  char value[kOptionYesNoLimit + 1] = "";
  return RunOptionText(run, key, value, kOptionYesNoLimit) != 0 && EqualsNoCase(value, "Yes");
}

// "Fmt" of the configuration note: the format and the rendering of rich text.
void ApplyFormatItem(ExportRun* run, const char* fmt) {
  // An empty item keeps the kind and plainMode the run already has.
  if (fmt[0] == '\0') return;
  // A known prefix assigns the kind outright and so drops flags set before; with another prefix
  // the old kind stays and the flags below are added to it.
  if (StartsNoCase(fmt, "JSON"))
    run->kind = kExportKindJSON;
  else if (StartsNoCase(fmt, "XML"))
    run->kind = kExportKindXML;
  else if (StartsNoCase(fmt, "CSV"))
    run->kind = kExportKindCSV;
  // plainMode follows the word "plain" alone, while the kind flags also need "with" to be absent.
  // "CSV plain" gives plainMode and kExportKindPlainText; "CSV with plain" gives plainMode without
  // that flag.
  run->plainMode = FindKeyword(fmt, "plain") != nullptr;
  if (FindKeyword(fmt, "HTML") != nullptr && FindKeyword(fmt, "with") == nullptr) {
    run->kind |= kExportKindHTML;
  } else if (FindKeyword(fmt, "plain") != nullptr) {
    if (FindKeyword(fmt, "with") == nullptr) run->kind |= kExportKindPlainText;
  }
}

}  // namespace

// Stops at the first error, so options after it stay unread. The direct note comes first because
// its "Fmt" can change the kind that the later readers test.
STATUS ReadConfigurationOptions(ExportRun* run) {
  LSXLsiSession* session = run->session;
  char* value = session->scratch1;
  if (RunOptionValue(run, "DirectHandle=", value) && value[0] != '\0') {
    const unsigned long handle = std::strtoul(value, nullptr, 10);
    // Zero, which strtoul also gives for text without digits, counts as no handle and is passed
    // over silently. The range test must precede the cast: where unsigned long has 64 bits,
    // 4294967297 would otherwise be cut to handle 1.
    if (handle != 0) {
      // A number in option text is only a note when the platform has it open.
      if (handle > 0xFFFFFFFFul || HandleLookup(static_cast<DHANDLE>(handle), kHandleNote) == nullptr) {
        std::snprintf(session->scratch2, sizeof session->scratch2,
                      "ORSAN: DirectHandle=%lu is not an open note", handle);
        RaiseErrorText(session->scratch2);
        TaskLogMessage("%s", 0, session->scratch2);
        return kExportBadArgument;
      }
      // Set after the check has passed, so a refused handle never reaches the run.
      run->directNote = static_cast<NOTEHANDLE>(handle);
      char fmt[64];
      ItemGetText(run->directNote, "Fmt", fmt, sizeof fmt);
      ApplyFormatItem(run, fmt);
      ItemGetText(run->directNote, "IterType", run->iterType, sizeof run->iterType);
      ItemGetText(run->directNote, "IterForm", run->iterForm, sizeof run->iterForm);
    }
  }
  if (RunOptionYesNo(run, "Sort=", 0) == 1)
    run->collection->SortCollection(nullptr, nullptr, nullptr, run->options);

  // Excluded documents: every UNID of the list, however many.
  // The whole list, not its first 4,095 bytes: no UNID is dropped.
  const WORD room = static_cast<WORD>(std::min<std::size_t>(sizeof session->messageBuffer - 1, 0xFFFF));
  if (RunOptionText(run, "ExcludeUNIDs=", session->messageBuffer, room)) {
    char* p = session->messageBuffer;
    // The list is split in place: each comma becomes a NUL, so that p is one entry at a time.
    // Empty entries, as in "A,,B", and entries that do not parse are skipped without ending the
    // loop.
    while (*p != '\0') {
      char* comma = std::strchr(p, ',');
      if (comma != nullptr) *comma = '\0';
      UNID unid{};
      if (p[0] != '\0' && ParseUNIDText(&unid, p, 0, 0)) {
        try {
          // Running out of memory ends the set-up, since going on with a shortened list would
          // export documents that were to be left out.
          run->excluded.push_back(unid);
        } catch (const std::bad_alloc&) {
          return kExportNoMemory;
        }
      }
      if (comma == nullptr) break;
      p = comma + 1;
    }
  }
  if (RunOptionValue(run, "ResumeAfterUNID=", value) && value[0] != '\0') {
    UNID unid{};
    // The resume flag is raised together with a parsed UNID; text that does not parse changes
    // neither field.
    if (ParseUNIDText(&unid, value, 0, 0)) {
      run->resumeUnid = unid;
      run->resume = true;
    }
  }
  return NOERROR;
}

// For JSON the shape comes from JSONFormat=, or, when that is absent or empty, from singleUnid,
// which means Domino. The separate switches are tried if neither settled it, and failing those the
// run's present shape stays.
void ReadShapeOptions(ExportRun* run) {
  char* value = run->session->scratch1;
  const bool json = (run->kind & kExportKindJSON) != 0;
  if (json) {
    bool chosen = false;
    if (RunOptionValue(run, "JSONFormat=", value) && value[0] != '\0') {
      chosen = true;
      // The first keyword found wins. An unknown format clears chosen again, so JSONFormat=Other
      // with MongoDB=Yes still ends as MongoDB.
      if (FindKeyword(value, "Cloud") != nullptr)
        run->shape = JsonShape::Cloudant;
      else if (FindKeyword(value, "Domino") != nullptr || FindKeyword(value, "Note") != nullptr)
        run->shape = JsonShape::Domino;
      else if (FindKeyword(value, "salesforce") != nullptr)
        run->shape = JsonShape::Salesforce;
      else if (FindKeyword(value, "mongo") != nullptr)
        run->shape = JsonShape::MongoDB;
      else if (FindKeyword(value, "watson") != nullptr)
        run->shape = JsonShape::Watson;
      else
        chosen = false;
    } else if (run->singleUnid != nullptr) {
      run->shape = JsonShape::Domino;
      chosen = true;
    }
    if (!chosen) {
      // These switches are tried in order: with both Cloudant=Yes and Domino=Yes the shape is
      // Cloudant.
      if (OptionIsYes(run, "Cloudant="))
        run->shape = JsonShape::Cloudant;
      else if (OptionIsYes(run, "Domino="))
        run->shape = JsonShape::Domino;
      else if (OptionIsYes(run, "MongoDB="))
        run->shape = JsonShape::MongoDB;
      else if (OptionIsYes(run, "Salesforce="))
        run->shape = JsonShape::Salesforce;
      else if (OptionIsYes(run, "Watson="))
        run->shape = JsonShape::Watson;
    }
    if (run->shape == JsonShape::Salesforce)
      RunOptionText(run, "SalesforceIDItem=", run->salesforceIdItem, sizeof run->salesforceIdItem - 1);
  }
  const bool domino = json && run->shape == JsonShape::Domino;
  if (domino) {
    // Domino JSON has its metadata on unless the option turns it off, and all four fields are
    // assigned either way. XML below needs an explicit yes and leaves refTest alone.
    const bool on = RunOptionYesNo(run, "DominoMetadata=", 1) != 0;
    run->noteMetadata = run->unidDefault = run->parentUnidDefault = run->refTest = on;
  } else if ((run->kind & kExportKindXML) != 0 && !json && RunOptionYesNo(run, "DominoMetadata=", 0) == 1) {
    run->noteMetadata = run->unidDefault = run->parentUnidDefault = true;
  }
  // The JSON flag outranks the XML flag when a kind carries both.
  const bool xml = !json && (run->kind & kExportKindXML) != 0;
  run->separateListEntries = xml && RunOptionYesNo(run, "SeparateListEntries=", 1) != 0;
  run->unidAsFolder = RunOptionYesNo(run, "UNIDAsFolder=", 1) != 0;
}

void ReadSingleAndDateOptions(ExportRun* run) {
  const bool json = (run->kind & kExportKindJSON) != 0;
  // This is the default; Single= may override it in either direction for JSON shapes other than
  // Cloudant, even when singleUnid is set. Text other than Yes or No keeps the default.
  run->single = (json && run->shape == JsonShape::Domino) || run->singleUnid != nullptr;
  if (json && run->shape != JsonShape::Cloudant) {
    char value[kOptionYesNoLimit + 1] = "";
    if (RunOptionText(run, "Single=", value, kOptionYesNoLimit)) {
      if (EqualsNoCase(value, "Yes")) run->single = true;
      if (EqualsNoCase(value, "No")) run->single = false;
    }
  }
  char* value = run->session->scratch1;
  if (RunOptionValue(run, "ISODate=", value)) {
    // The cast to an unsigned word lets one upper test catch negative numbers too: -1 becomes
    // 65535 and, like 8, ends as 0.
    const WORD type = static_cast<WORD>(ExportNumber(value));
    run->isoDate = type > 7 ? 0 : type;
  }
  // The sense is reversed: "No" means the declaration is written, and another value found for the
  // option suppresses it. Without the option the field keeps its earlier setting.
  if (!json && (run->kind & kExportKindXML) != 0 && RunOptionValue(run, "SkipDoctype=", value))
    run->writeDeclaration = EqualsNoCase(value, "No");
}

void ReadRelationOptions(ExportRun* run) {
  char* value = run->session->scratch1;
  const char* relation = nullptr;
  char related[kOptionValueBufferSize];
  // The iterType text of the configuration note takes precedence over IncludeRelated=.
  if (run->iterType[0] != '\0') {
    relation = run->iterType;
  } else if (RunOptionValue(run, "IncludeRelated=", related) && related[0] != '\0') {
    relation = related;
  }
  if (relation != nullptr) {
    if (FindKeyword(relation, "Response") != nullptr) run->includeResponses = true;
    // Holds for a relation of whatever type, but RepeatBy= with "Item" or "Response" below
    // replaces it by RepeatAtLeastOnce=, whose default is no.
    run->repeatAtLeastOnce = true;
    if (run->iterForm[0] != '\0')
      std::snprintf(run->relatedForm, sizeof run->relatedForm, "%s", run->iterForm);
    else
      RunOptionText(run, "RestrictRelatedToForm=", run->relatedForm, sizeof run->relatedForm - 1);
  }

  if (RunOptionValue(run, "RepeatBy=", value) && value[0] != '\0') {
    // The keywords are tested in a fixed order and one branch runs, so a value naming both "Chunk"
    // and "Item" repeats by chunk.
    if (FindKeyword(value, "Chunk") != nullptr) {
      run->repeatByChunk = true;
      run->repeatInfo = true;
      if (RunOptionText(run, "RepeatChunk=", run->repeatChunk, sizeof run->repeatChunk - 1) &&
          run->repeatChunk[0] != '\0') {
        // RepeatedChunkEntry compares an entry's source with this name, so a missing or empty
        // option must become a real item name, "Body".
        if (!RunOptionText(run, "RepeatBody=", run->repeatBody, sizeof run->repeatBody - 1) ||
            run->repeatBody[0] == '\0')
          std::snprintf(run->repeatBody, sizeof run->repeatBody, "Body");
        // The position of the last star is where ChunkDefinition puts the row number. "Table *;
        // Row 1" gives 6, and row 3 becomes "Table 3; Row 1". With -1 the number is appended
        // instead, so "Table" becomes "Table 3".
        const char* star = std::strrchr(run->repeatChunk, '*');
        run->repeatChunkStar = star != nullptr ? static_cast<int>(star - run->repeatChunk) : -1;
        RunOptionText(run, "RepeatChunkSelection=", run->repeatChunkSelection,
                      sizeof run->repeatChunkSelection - 1);
      } else {
        // Without a chunk definition there is nothing to repeat, so the mode is withdrawn.
        run->repeatByChunk = false;
      }
    } else if (FindKeyword(value, "Item") != nullptr) {
      run->repeatByItem = true;
      char number[kOptionValueBufferSize] = "";
      const long n = RunOptionValue(run, "RepeatItems=", number) ? ExportNumber(number) : 1;
      // Keeps the count within 1 to 20: 0 and -5 give 1, and 50 gives 20. The test after it is
      // needed because the word cast can yield zero for a large number, as 65536 does.
      run->repeatItems = n < 1 ? 1 : static_cast<WORD>(n) > 20 ? 20 : static_cast<WORD>(n);
      if (static_cast<WORD>(run->repeatItems) == 0) run->repeatItems = 1;
      run->repeatAtLeastOnce = RunOptionYesNo(run, "RepeatAtLeastOnce=", 0) == 1;
    } else if (FindKeyword(value, "Response") != nullptr) {
      run->includeResponses = true;
      run->repeatAtLeastOnce = RunOptionYesNo(run, "RepeatAtLeastOnce=", 0) == 1;
    } else if (FindKeyword(value, "attach") != nullptr || FindKeyword(value, "file") != nullptr) {
      run->repeatByAttachment = true;
      run->repeatInfo = true;
      char yes[kOptionValueBufferSize] = "";
      if (RunOptionValue(run, "IncludeNoAttachments=", yes))
        run->includeNoAttachments = EqualsNoCase(yes, "Yes");
    } else {
      run->repeatInfo = false;
    }
    run->includeHash = RunOptionYesNo(run, "IncludeHash=", 0) == 1;
    char info[kOptionYesNoLimit + 1] = "";
    // Read after the branches, so that an explicit Yes or No overrides the repeatInfo chosen by
    // the type of repetition.
    if (RunOptionText(run, "IncludeRepeatInfo=", info, kOptionYesNoLimit)) {
      if (EqualsNoCase(info, "Yes")) run->repeatInfo = true;
      if (EqualsNoCase(info, "No")) run->repeatInfo = false;
    }
    // Looked up here as well because a repetition may be asked for without a relation, in which
    // case the lookup above did not run.
    RunOptionText(run, "RestrictRelatedToForm=", run->relatedForm, sizeof run->relatedForm - 1);
  }

  char rich[kOptionValueBufferSize] = "";
  run->richTextEvent = RunOptionValue(run, "RichTextEvent=", rich) != 0 && !EqualsNoCase(rich, "No");
  if (RunOptionValue(run, "ReportInterval=", value) && value[0] != '\0') {
    const long n = ExportNumber(value);
    // A negative number or text without digits gives 0 rather than wrapping to a huge unsigned
    // interval.
    run->reportInterval = n > 0 ? static_cast<DWORD>(n) : 0;
  }
  // The default depends on the kind, so it must be set before AllItems= is applied. In XML,
  // WriteValue leaves out an empty rich-text element when this is false, unless the entry is
  // flagged as declared.
  run->writeEmptyValues = (run->kind & (kExportKindJSON | kExportKindXML)) == 0;
  char all[kOptionYesNoLimit + 1] = "";
  if (RunOptionText(run, "AllItems=", all, kOptionYesNoLimit)) {
    if (EqualsNoCase(all, "Yes")) run->writeEmptyValues = true;
    if (EqualsNoCase(all, "No")) run->writeEmptyValues = false;
  }
}

// Accepts either "Yes", which turns event output on with a chunk size of 0, or a number, which
// also sets the size.
void ReadEventOption(ExportRun* run) {
  char* value = run->session->scratch1;
  if (!RunOptionValue(run, "OutputToEvent=", value)) return;
  if (EqualsNoCase(value, "Yes")) {
    run->outputToEvent = true;
    run->eventChunkSize = 0;
    return;
  }
  const WORD size = static_cast<WORD>(ExportNumber(value));
  // Zero covers "No" and other text without leading digits: the event fields are left as they
  // were.
  if (size == 0) return;
  run->outputToEvent = true;
  // Brings the size into 2048 to 64382: 500 becomes 2048, 10000 stays and 65000 becomes 64382. The
  // upper bound keeps it within a word.
  run->eventChunkSize = size < 2048 ? 2048 : size > 64382 ? 64382 : size;
}

}  // namespace qv
