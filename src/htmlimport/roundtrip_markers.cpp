// The round-trip markers of the body walk: passthrough spans and tab kbds,
// which the system's own renderer writes so that rich text comes back from
// its HTML as it was.
//
// Contract: a span of class "NotesPassthruHTML" (exactly, case counts)
// opens a passthrough: the 8-byte passthrough begin record, once while one
// is open. At the end of such a span the passthrough closes unless an
// enclosing span of that class is still open (spans without a class are
// looked through); closing queues the 8-byte passthrough end record.
//
// A kbd of class "NotesTab" under SupportRoundtrip=, outside a passthrough,
// together with the NotesTab kbds directly after it becomes one run of that
// many tab characters (several records when one does not hold them all);
// their contents are not converted and the walk goes on after the last one.
#include <strings.h>

#include <cstring>

#include "htmlimport/import_queue.h"
#include "htmlimport/inline_elements.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr char kPassthroughClass[] = "NotesPassthruHTML";
constexpr char kTabClass[] = "NotesTab";
constexpr DWORD kRoundtripSupport = 2;  // roundtripFlags: SupportRoundtrip=
// Tabs queued per text run call.
constexpr DWORD kTabPiece = 4096;

bool IsElementNamed(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

const HtmlAttr* ClassOf(const HtmlNode* n) {
  return n != nullptr ? FindHtmlAttr(n, "class") : nullptr;
}

bool HasClass(const HtmlNode* n, const char* cls) {
  const HtmlAttr* a = ClassOf(n);
  return a != nullptr && a->value != nullptr && std::strcmp(a->value, cls) == 0;
}

bool IsTabKbd(const HtmlNode* n) { return IsElementNamed(n, "kbd") && HasClass(n, kTabClass); }

void QueueMarker(RTActionContext* action, HTMLImport* import, WORD signature) {
  BYTE record[layout::CDHTMLBEGIN::kSize] = {};
  std::memcpy(record + layout::WSIG::kSignatureAt, &signature, sizeof signature);
  const WORD length = static_cast<WORD>(sizeof record);
  std::memcpy(record + layout::WSIG::kLengthAt, &length, sizeof length);
  NoteImportStep(import, QueueImportRecord(action, import, record, signature, sizeof record));
}

}  // namespace

void ConvertPassthroughStart(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  if (import->passthroughOpen != 0 || !HasClass(node, kPassthroughClass)) return;
  import->passthroughOpen = 1;
  QueueMarker(action, import, SIG_CD_HTMLBEGIN);
}

void ConvertPassthroughEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (import->passthroughOpen == 0 || !HasClass(node, kPassthroughClass)) return;
  import->passthroughOpen = 0;
  for (const HtmlNode* p = node->parent; p != nullptr; p = p->parent) {
    if (!IsElementNamed(p, "span")) continue;
    const HtmlAttr* cls = ClassOf(p);
    if (cls == nullptr) continue;
    if (cls->value != nullptr && std::strcmp(cls->value, kPassthroughClass) == 0) {
      import->passthroughOpen = 1;
      return;
    }
    break;
  }
  QueueMarker(action, import, SIG_CD_HTMLEND);
}

HtmlNode* ConvertTabMarker(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  if (node->attrs == nullptr || (import->roundtripFlags & kRoundtripSupport) == 0 ||
      import->passthroughOpen != 0 || !HasClass(node, kTabClass))
    return node;
  HtmlNode* last = node;
  DWORD tabs = 1;
  while (IsTabKbd(last->next)) {
    last = last->next;
    ++tabs;
  }
  char run[kTabPiece];
  std::memset(run, '\t', sizeof run);
  const BYTE* header = ImportTextHeader(action, import);
  for (DWORD done = 0; done < tabs;) {
    const DWORD n = tabs - done < kTabPiece ? tabs - done : kTabPiece;
    const STATUS status = AppendTextRun(run, n, header, import);
    NoteImportStep(import, status);
    if (status != NOERROR) break;
    done += n;
  }
  import->skipChildren = 1;
  return last;
}

}  // namespace qv
