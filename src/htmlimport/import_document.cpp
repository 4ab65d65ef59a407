// Conversion of one cleaned HTML document: the options read here, the
// document's character set, the head pass (style sheets, the title item,
// meta items), the body walk, and the queued records written through the
// emitter into the chunk operation's output list. The tree, the style rules
// and the cleaner's state are given back at the end.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "core/fitted_text.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "options/dbhelpers.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

constexpr STATUS kCleanerErrors = 2;
constexpr STATUS kCleanerWarnings = 1;
constexpr DWORD kOwnOptionSize = 2048;
constexpr DWORD kTitleLimit = 1024;         // bytes of the title's UTF-8
constexpr DWORD kMetaContentLimit = 16000;  // bytes of a meta content's UTF-8
constexpr DWORD kLogNameLimit = 64;

// Items a mail's meta elements must never reach: addressing, the form, the
// author, and every item whose name begins with "$" (the system's own).
constexpr const char* kProtectedItems[] = {"Form",       "SendTo", "CopyTo",   "BlindCopyTo",
                                           "Recipients", "From",   "Principal"};

bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

bool CssStyleElement(const HtmlNode* node) {
  const HtmlAttr* type = FindHtmlAttr(node, "type");
  return type == nullptr || type->value == nullptr || type->value[0] == '\0' ||
         strcasecmp(type->value, "text/css") == 0;
}

// A text from the document made fit for one log line: control characters
// become '?', cut at kLogNameLimit bytes on a character boundary.
void LogSafe(const char* text, char* out) {
  size_t n = 0;
  while (text[n] != '\0' && n < kLogNameLimit) ++n;
  while (n > 0 && text[n] != '\0' && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  out[n] = '\0';
}

// length bytes of UTF-8 cut to at most limit bytes on a character boundary.
DWORD CutUtf8(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  DWORD n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

NOTEHANDLE TargetNote(RTActionContext* action, HTMLImport* import) {
  if (action != nullptr && action->emit.item != nullptr && action->emit.item->noteHandle != 0)
    return action->emit.item->noteHandle;
  return import->note;
}

// The title element's text into the TitleField= item.
void StoreTitle(RTActionContext* action, HTMLImport* import, HtmlNode* title) {
  char name[kOptionValueLimit + 1];
  if (import->optionText == nullptr ||
      GetOptionValue(import->optionText, "TitleField=", name) == 0 || name[0] == '\0')
    return;
  const NOTEHANDLE note = TargetNote(action, import);
  if (note == NULLHANDLE) return;
  const HtmlNode* text = title->first;
  const char* chars = text != nullptr && text->kind == HtmlNodeKind::kText ? text->text : "";
  const DWORD length = text != nullptr && text->kind == HtmlNodeKind::kText
                           ? CutUtf8(chars, text->textLength, kTitleLimit)
                           : 0;
  char lmbcs[kTitleLimit * 3 + 1];
  DWORD n = Utf8ToLmbcs(chars, length, lmbcs, sizeof lmbcs);
  if (n == 0 && length > 0) {
    std::memcpy(lmbcs, chars, length);
    n = length;
  }
  // An item name the note cannot hold whole gets no title item rather than
  // one under a cut name.
  char item_name[kItemNameLimit + 1];
  if (!FormatFitted(item_name, sizeof item_name, "%s", name)) {
    TaskLogMessage("HTML import: the title item's name is longer than %u bytes: no title item is "
                   "written",
                   0, static_cast<unsigned>(kItemNameLimit));
    return;
  }
  ItemSetText(note, item_name, lmbcs, static_cast<WORD>(n));
}

// A meta element with a name and content as an item (StoreMetaData=Yes):
// a new text item, or one more entry of an existing text list. Addressing,
// form and system items and items that are not plain text are refused.
void StoreMeta(RTActionContext* action, HTMLImport* import, HtmlNode* meta) {
  HtmlAttr* name_attr = FindHtmlAttr(meta, "name");
  import->currentAttribute = name_attr;
  if (name_attr == nullptr || name_attr->value == nullptr || name_attr->value[0] == '\0') return;
  char yes[kOptionValueLimit + 1];
  if (import->optionText == nullptr ||
      GetOptionValue(import->optionText, "StoreMetaData=", yes) == 0 || strcasecmp(yes, "Yes") != 0)
    return;
  const HtmlAttr* content = FindHtmlAttr(meta, "content");
  if (content == nullptr || content->value == nullptr || content->value[0] == '\0') return;
  const NOTEHANDLE note = TargetNote(action, import);
  if (note == NULLHANDLE) return;

  const char* name = name_attr->value;
  char shown[kLogNameLimit + 1];
  LogSafe(name, shown);
  const DWORD name_length = static_cast<DWORD>(std::strlen(name));
  char item_name[kItemNameLimit * 3 + 1];
  DWORD n = name_length <= kItemNameLimit
                ? Utf8ToLmbcs(name, name_length, item_name, sizeof item_name - 1)
                : 0;
  if (n == 0 || n > kItemNameLimit || std::memchr(item_name, '\0', n) != nullptr) {
    TaskLogMessage("HTML import: meta element \"%s\" not stored: not a usable item name", 0, shown);
    return;
  }
  item_name[n] = '\0';
  bool refused = item_name[0] == '$';
  for (const char* protected_name : kProtectedItems)
    if (strcasecmp(item_name, protected_name) == 0) refused = true;
  BLOCKID item;
  WORD type = 0;
  BLOCKID value;
  DWORD value_length = 0;
  const bool exists =
      NSFItemInfo(note, item_name, 0, &item, &type, &value, &value_length) == NOERROR;
  if (!refused && exists) {
    WORD flags = 0;
    ItemDescribe(note, item, &flags);
    if ((type != TYPE_TEXT && type != TYPE_TEXT_LIST) ||
        (flags & (ITEM_NAMES | ITEM_READERS | ITEM_READWRITERS)) != 0)
      refused = true;
  }
  if (refused) {
    TaskLogMessage("HTML import: meta element \"%s\" not stored: the item is protected", 0, shown);
    return;
  }
  const DWORD length =
      CutUtf8(content->value, static_cast<DWORD>(std::strlen(content->value)), kMetaContentLimit);
  char* text = ImportTextScratch(import);
  if (text == nullptr) return;
  DWORD t = Utf8ToLmbcs(content->value, length, text, kImportTextScratchSize);
  if (t == 0) {
    std::memcpy(text, content->value, length);
    t = length;
  }
  if (!exists) {
    ItemSetText(note, item_name, text, static_cast<WORD>(t));
  } else {
    ItemTextListAppend(note, item_name, text, static_cast<WORD>(t), 0);
  }
}

// The head pass proper; true once the pass has ended.
bool HeadPass(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  for (HtmlNode* n = node; n != nullptr; n = n->next) {
    import->skipChildren = 0;
    bool style = false;
    switch (n->kind) {
      case HtmlNodeKind::kComment:
      case HtmlNodeKind::kProcIns:
        import->skipChildren = 1;
        break;
      case HtmlNodeKind::kText:
        // Only CSS is read here; the text of the document is the body
        // walk's, which converts it once.
        if (n->textLength > 0 && import->inStyleElement != 0) {
          ParseStyleSheet(import, nullptr, n->text, n->textLength);
          import->stepStatus = 0;
        }
        break;
      case HtmlNodeKind::kElement:
        if (n->name == nullptr || n->tag == nullptr) break;
        import->inStyleElement = 0;
        if (Named(n, "style")) {
          style = true;
          if (CssStyleElement(n)) import->inStyleElement = 1;
        } else if (Named(n, "head")) {
          if (n->first != nullptr) import->inHead = 1;
        } else if (Named(n, "script")) {
          import->skipChildren = 1;
        } else if (Named(n, "title")) {
          StoreTitle(action, import, n);
        } else if (Named(n, "meta")) {
          StoreMeta(action, import, n);
        } else if (Named(n, "body")) {
          // The body is the body walk's.
          import->inHead = 0;
          return true;
        }
        break;
      default:
        break;
    }
    if (n->first != nullptr && import->skipChildren == 0 && HeadPass(action, import, n->first))
      return true;
    if (style) import->inStyleElement = 0;
    if (Named(n, "head")) {
      import->inHead = 0;
      return true;
    }
    if (n->next != nullptr && Named(n->next, "body")) {
      import->inHead = 0;
      return true;
    }
  }
  return false;
}

HtmlNode* HeadOrRoot(HtmlDocument* doc, const char* name) {
  HtmlNode* found = FindHtmlElement(doc->root, name);
  return found != nullptr ? found : doc->root;
}

// Writes the queue into the item through the emitter, in queue order; the
// first record the emitter refuses stops the write-out and is the result.
STATUS WriteQueue(RTActionContext* action, HTMLImport* import) {
  ImportRecord* first = import->queueTail;
  if (first == nullptr) first = import->queueHead;
  while (first != nullptr && first->prev != nullptr) first = first->prev;
  STATUS status = NOERROR;
  for (ImportRecord* r = first; r != nullptr;) {
    ImportRecord* next = r->next;
    if (status == NOERROR) {
      if (action == nullptr) {
        status = kStatusBadArgument;
      } else {
        const DWORD even = r->length + (r->length & 1);
        status = EmitRecord(r->data, r->signature, even, &action->emit);
        action->emit.markExistingNodes = 0;
        if (status != NOERROR)
          TaskLogMessage("HTML import: a record (signature 0x%04X) was refused; the import stops",
                         status, r->signature);
      }
    }
    r = next;
  }
  FreeImportQueue(import);
  return status;
}

// One log line naming the elements the walk passed over, with their counts:
// their text kept, or (refused) nothing imported.
void LogPendingElements(const HTMLImport* import, bool refused) {
  if (import->pendingElements == 0) return;
  char line[1024];
  size_t used = 0;
  for (int kind = 0; kind < ImportPendingKindCount() && kind < kImportPendingKinds; ++kind) {
    if (import->pendingCounts[kind] == 0) continue;
    const int n = std::snprintf(line + used, sizeof line - used, "%s%s %lu", used == 0 ? "" : ", ",
                                ImportPendingKindName(kind),
                                static_cast<unsigned long>(import->pendingCounts[kind]));
    if (n < 0 || static_cast<size_t>(n) >= sizeof line - used) break;
    used += static_cast<size_t>(n);
  }
  if (refused)
    TaskLogMessage("HTML import: %lu elements cannot be converted yet, nothing imported: %s",
                   kImportPassedOver, static_cast<unsigned long>(import->pendingElements), line);
  else
    TaskLogMessage(
        "HTML import: %lu elements not converted yet, their content kept as text: %s", 0,
        static_cast<unsigned long>(import->pendingElements), line);
}

}  // namespace

void ProcessHTMLHead(RTActionContext* action, HTMLImport* import, HtmlNode* node, int depth) {
  if (import == nullptr) return;
  if (depth == 1) import->stepStatus = 0;
  HeadPass(action, import, node);
}

STATUS ConvertHTMLDocument(const char* default_options, RTActionContext* action,
                           HTMLImport* import) {
  if (import == nullptr) return kStatusBadArgument;
  char* own_options = nullptr;
  if (import->optionText == nullptr) {
    own_options = static_cast<char*>(QV_ALLOC(import->session, kOwnOptionSize, 1));
    if (own_options != nullptr && default_options != nullptr &&
        std::strchr(default_options, '=') != nullptr)
      std::snprintf(own_options, kOwnOptionSize, "%s", default_options);
    import->optionText = own_options;
  }
  const char* options = import->optionText;
  import->pixelMultiplier = 15.0f;
  import->emMultiplier = 0.15f;
  import->inchesPerCentimetre = 1.0f / 2.54f;
  import->inchesPerMillimetre = 1.0f / 25.4f;
  import->inchesPerPoint = 1.0f / 72;
  import->traceLevel = RefreshDebugLevel();

  char value[kOptionValueLimit + 1];
  import->suppressBlackBackground =
      options != nullptr && GetOptionValue(options, "SuppressBlackBackground=", value) != 0 &&
      strcasecmp(value, "Yes") == 0;
  import->retrieveURLImages = options != nullptr &&
                              GetOptionValue(options, "RetrieveURLImages=", value) != 0 &&
                              std::strcmp(value, "Yes") == 0;

  // The document's character set, as it declares it. The node text is the
  // cleaner's UTF-8 whatever it was (the entry points cleaned it again in
  // the declared encoding when that differed from the one read).
  char charset[kOptionValueLimit + 1] = {};
  if (options == nullptr || GetOptionValue(options, "charset=", charset) == 0) charset[0] = '\0';
  if (charset[0] == '\0' && import->document != nullptr) GetMetaCharset(import->document, charset);
  import->documentCharset = charset[0] != '\0' ? CharsetIdFromName(charset, CSET_UTF8) : CSET_UTF8;

  HtmlDocument* doc = import->document;
  const DWORD errors = doc != nullptr ? doc->errors : 0;
  const DWORD warnings = doc != nullptr ? doc->warnings : 0;
  STATUS failure = NOERROR;
  if (doc != nullptr && CleanerOptions.markup != 0 && errors == 0) {
    import->stepStatus = 0;
    import->walkFailure = 0;
    ProcessHTMLHead(action, import, HeadOrRoot(doc, "head"), 1);
    ConvertHTMLBody(action, import, HeadOrRoot(doc, "body"), 1);
    const bool refused =
        action != nullptr && action->wholeImportOnly != 0 && import->pendingElements != 0;
    LogPendingElements(import, refused);
    if (action != nullptr) {
      if (action->emit.item != nullptr) action->emit.item->autoMergeText = 0;
      action->emit.importSink = nullptr;
      if (import->firstRecordFlag != 0) action->emit.markExistingNodes = 1;
    }
    failure = import->walkFailure;
    if (refused) {
      FreeImportQueue(import);
      if (failure == NOERROR) failure = kImportPassedOver;
    } else {
      const STATUS written = WriteQueue(action, import);
      if (failure == NOERROR) failure = written;
    }
    if (import->styleRules != nullptr) {
      FreeStyleSheetRules(import->styleRules);
      delete import->styleRules;
      import->styleRules = nullptr;
    }
  } else {
    if (action != nullptr) action->emit.importSink = nullptr;
    FreeImportQueue(import);
  }
  FreeHtmlDocument(import->document);
  import->document = nullptr;
  ReleaseCleanerTables();
  if (own_options != nullptr) {
    QV_FREE(import->session, own_options);
    import->optionText = nullptr;
  }
  if (errors > 0) return kCleanerErrors;
  if (failure != NOERROR) return failure;
  if (warnings > 0) return kCleanerWarnings;
  return import->stepStatus;
}

}  // namespace qv
