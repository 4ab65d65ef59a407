// The dependency scan of an XPage's XML source. See xpage_deps.h.
#include "options/xpage_deps.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/design.h"
#include "options/htmlclean.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {

namespace {

// Walks the parsed tree of an XPage source and checks each element that refers to another design
// element against the source database. FindXPageDependencies sets up the context and parses,
// RunXPageDependencyScan starts the walk and releases the parse, and Examine handles one element.
// Without a target database the findings go to the error hook as text; with one, elements found in
// the source are copied to the target and the outcome goes to the task log. The context carries
// both databases and the overwrite choice through all steps.
constexpr WORD kDeleteFlags = 1;  // NoteDelete: no new revision of the stub
// The leading space matters: the text is appended directly to the name, as in "header.xsp exists".
constexpr const char* kExists = " exists";
constexpr const char* kMissing = " does not exist in this database";

enum class Kind { kCustomControl, kScript, kFileResource, kImageResource, kView, kForm };

// The words of one kind: its report texts, and its word in log lines, in
// the middle of a line and at its start.
struct KindWords {
  const char* exists;
  const char* missing;
  const char* word;
  const char* lineStart;
  bool reportsMissingSource;  // copy mode logs an element the source lacks
};

// The tables are static, so the returned reference stays valid after the call.
const KindWords& WordsOf(Kind kind) {
  static const KindWords kCustomControl = {kExists, kMissing, "Custom Control", "Custom Control",
                                           false};
  static const KindWords kScript = {kExists, kMissing, "JS Script Library", "JS Script Library",
                                    false};
  static const KindWords kFile = {kExists, kMissing, "file resource", "File resource", true};
  static const KindWords kImage = {" image resource exists",
                                   " image resource does not exist in this database",
                                   "image resource", "Image resource", true};
  static const KindWords kView = {" view exists", " view does not exist in this database", "view",
                                  "View", true};
  static const KindWords kForm = {" form exists", " form does not exist in this database", "form",
                                  "Form", true};
  switch (kind) {
    case Kind::kCustomControl: return kCustomControl;
    case Kind::kScript: return kScript;
    case Kind::kFileResource: return kFile;
    case Kind::kImageResource: return kImage;
    case Kind::kView: return kView;
    case Kind::kForm: return kForm;
  }
  return kForm;
}

// One reference: its kind, the name looked up and, for scripts, whether it
// is a client-side library.
struct Reference {
  Kind kind;
  std::string name;
  bool clientSide = false;
};

// The name an attribute gives: for "src" and "url" only a value that
// begins with "/" counts (the text after it); other attributes give their
// whole value. Empty when there is none.
std::string NameFrom(const HtmlNode* node, const char* attribute) {
  const HtmlAttr* a = FindHtmlAttr(node, attribute);
  if (a == nullptr || a->value == nullptr) return {};
  const bool path = std::strcmp(attribute, "src") == 0 || std::strcmp(attribute, "url") == 0;
  if (!path) return a->value;
  // "/logo.gif" gives "logo.gif", while "logo.gif" without the slash gives an empty name.
  return a->value[0] == '/' ? std::string(a->value + 1) : std::string();
}

// The reference an element makes, if any (element names compare with case).
bool ReferenceOf(const HtmlNode* node, Reference* ref) {
  const char* name = node->name;
  if (std::strncmp(name, "xc:", 3) == 0) {
    ref->kind = Kind::kCustomControl;
    // "xc:header" becomes "header.xsp", the name the custom control is looked up by.
    ref->name = std::string(name + 3) + ".xsp";
    return true;
  }
  if (std::strcmp(name, "xp:script") == 0) {
    ref->kind = Kind::kScript;
    ref->name = NameFrom(node, "src");
    const HtmlAttr* client = FindHtmlAttr(node, "clientSide");
    // The value is compared with case, so "True" leaves the library a server-side one.
    ref->clientSide = client != nullptr && client->value != nullptr &&
                      std::strcmp(client->value, "true") == 0;
    const std::size_t n = ref->name.size();
    // "/util.JSS" ends as "util"; a ".js" ending stays. The test n > 4 keeps a name that is
    // nothing but the extension from becoming empty.
    if (n > 4 && strcasecmp(ref->name.c_str() + n - 4, ".jss") == 0) ref->name.resize(n - 4);
    return true;
  }
  struct Row {
    const char* element;
    Kind kind;
    const char* attribute;
  };
  static const Row kRows[] = {
      {"xp:bundle", Kind::kFileResource, "src"},
      {"xp:image", Kind::kImageResource, "url"},
      {"xp:dominoView", Kind::kView, "viewName"},
      {"xp:dominoDocument", Kind::kForm, "formName"},
  };
  for (const Row& row : kRows) {
    if (std::strcmp(name, row.element) != 0) continue;
    ref->kind = row.kind;
    ref->name = NameFrom(node, row.attribute);
    // A listed element counts as a reference even when its attribute is missing; the name is then
    // empty and the lookup is still made.
    return true;
  }
  return false;
}

// Whether the reference names a design element of db, and its note id.
bool Lookup(LSXLsiSession* session, DBHANDLE db, const Reference& ref, NOTEID* id) {
  // Points into ref, which outlives the calls below. db is a parameter because copy mode asks the
  // same question of the source and then of the target.
  const char* name = ref.name.c_str();
  switch (ref.kind) {
    case Kind::kCustomControl: return FindCustomControlNote(session, db, name, id) != 0;
    case Kind::kScript: return FindJSLibraryNote(session, db, name, id, ref.clientSide ? 1 : 0) != 0;
    case Kind::kFileResource: return FindFileResourceNote(session, db, name, id) != 0;
    case Kind::kImageResource:
      return FindImageResourceNote(session, db, name, id, nullptr, nullptr) != 0;
    case Kind::kView: return FindViewNote(session, db, name, id) != 0;
    case Kind::kForm: return FindFormNote(session, db, name, id) != 0;
  }
  return false;
}

STATUS CopyInto(XPageScanContext* ctx, NOTEID source_note) {
  NOTEID copied = 0;
  WORD note_class = 0;
  // The copy call reports the new note's id and class, which the scan does not use; the status is
  // what the callers log.
  return DbCopyNote(ctx->source, ctx->sourceId, ctx->sourceReplica, source_note, ctx->target,
                    ctx->targetId, ctx->targetReplica, &copied, &note_class);
}

// Copy mode for an element the source holds.
void CopyElement(XPageScanContext* ctx, const Reference& ref, NOTEID source_note) {
  const KindWords& words = WordsOf(ref.kind);
  const char* name = ref.name.c_str();
  NOTEID existing = 0;
  if (!Lookup(ctx->session, ctx->target, ref, &existing)) {
    // The target lacks an element the page needs: it is copied.
    const STATUS s = CopyInto(ctx, source_note);
    if (s != NOERROR)
      TaskLogMessage("Attempt to copy %s '%s' - copy failed.", ERR(s), words.word, name);
    else
      TaskLogMessage("Successfully copied %s '%s'.", 0, words.word, name);
    return;
  }
  // An element the target already holds is left alone unless "Overwrite=Yes" was given.
  if (!ctx->overwrite) {
    TaskLogMessage("%s '%s' exists - not overwritten.", 0, words.lineStart, name);
    return;
  }
  // Overwriting is a delete followed by a copy. A failed deletion ends the work on this element
  // before anything is copied.
  STATUS s = NoteDelete(ctx->target, existing, kDeleteFlags);
  if (s != NOERROR) {
    TaskLogMessage("Attempt to overwrite %s '%s' - deletion failed.", ERR(s), words.word, name);
    return;
  }
  s = CopyInto(ctx, source_note);
  if (s != NOERROR)
    TaskLogMessage("Attempt to overwrite %s '%s' - copy failed.", ERR(s), words.word, name);
  else
    TaskLogMessage("Successfully overwrote %s '%s'.", 0, words.word, name);
}

// A custom control's "gotoPage": the page it leads to, a custom control or
// an XPage of the source database.
void ReportGotoPage(XPageScanContext* ctx, const HtmlNode* node) {
  const HtmlAttr* a = nullptr;
  for (const HtmlAttr* at = node->attrs; at != nullptr; at = at->next) {
    if (at->name != nullptr && std::strcmp(at->name, "gotoPage") == 0) {
      a = at;
      break;
    }
  }
  if (a == nullptr || a->value == nullptr || a->value[0] != '/') return;
  std::string text = a->value + 1;
  NOTEID id = 0;
  // The suffix is added after the lookups, because text is the name they search for. The custom
  // control is tried first, and the XPage lookup runs only when that finds nothing.
  if (FindCustomControlNote(ctx->session, ctx->source, text.c_str(), &id)) {
    text += " exists (cc via gotoPage)";
  } else {
    constexpr const char* kXPagePattern = "*gK";
    const bool page =
        DesignFindNote(ctx->source, text.c_str(), NOTE_CLASS_FORM, kXPagePattern, &id) == NOERROR;
    text += page ? " exists (xpage via gotoPage)" : " does not exist in this database  (via gotoPage)";
  }
  // Goes to the error hook in copy mode too: the target page is reported but not copied from here.
  RaiseErrorText(text.c_str());
}

void Examine(XPageScanContext* ctx, const HtmlNode* node) {
  Reference ref;
  if (!ReferenceOf(node, &ref)) return;
  const KindWords& words = WordsOf(ref.kind);
  NOTEID source_note = 0;
  const bool found = Lookup(ctx->session, ctx->source, ref, &source_note);
  // No target means report mode: one line for each reference, found or not.
  if (ctx->target == NULLHANDLE) {
    const std::string text = ref.name + (found ? words.exists : words.missing);
    RaiseErrorText(text.c_str());
  } else if (found) {
    CopyElement(ctx, ref, source_note);
  } else if (words.reportsMissingSource) {
    // Reached for files, images, views and forms. A custom control or script library the source
    // lacks passes without a log line in copy mode.
    TaskLogMessage("Dependency %s '%s' not found in source db", kStatusBadArgument, words.word,
                   ref.name.c_str());
  }
  if (ref.kind == Kind::kCustomControl) ReportGotoPage(ctx, node);
}

}  // namespace

void ScanXPageDependencies(XPageScanContext* ctx, HtmlNode* node, int depth) {
  (void)depth;  // walked without recursion: the parse bounds the depth, not the stack
  if (ctx == nullptr) return;
  // Climbing back to this parent ends the walk, so nothing above the starting node is visited.
  // Siblings that follow the starting node are included.
  const HtmlNode* const stop = node != nullptr ? node->parent : nullptr;
  HtmlNode* n = node;
  while (n != nullptr) {
    if (n->kind == HtmlNodeKind::kElement && n->name != nullptr && n->name[0] != '\0')
      Examine(ctx, n);
    // Children come before siblings: a root with children A and B, where A holds C, is visited as
    // root, A, C, B.
    if (n->first != nullptr) {
      n = n->first;
      continue;
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      // Clearing n ends both loops. For a starting node without a parent, stop is null and the
      // climb ends the same way.
      if (n == stop) n = nullptr;
    }
    if (n != nullptr) n = n->next;
  }
}

int RunXPageDependencyScan(void*, XPageScanContext* ctx) {
  if (ctx == nullptr || ctx->html == nullptr) return 2;
  HtmlDocument* doc = ctx->html->document;
  int result = static_cast<int>(ctx->result);
  // A missing document counts as one error, which also keeps doc->root below from being reached
  // through null.
  const DWORD errors = doc != nullptr ? doc->errors : 1;
  const DWORD warnings = doc != nullptr ? doc->warnings : 0;
  // Warnings do not prevent the scan. With the markup option off nothing is scanned, and the
  // result set in the context stands unless errors or warnings override it.
  if (CleanerOptions.markup != 0 && errors == 0) {
    result = 0;
    ScanXPageDependencies(ctx, doc->root, 0);
  }
  // Releases the parse on the path where the source was parsed. The counts were copied out before,
  // so doc is not touched after this.
  ReleaseHtmlImportContext(ctx->html);
  if (errors != 0) return 2;
  if (warnings != 0) return 1;
  return result;
}

STATUS FindXPageDependencies(LSXLsiSession* session, DBHANDLE source, DBHANDLE target,
                             const DBID* source_id, const TIMEDATE* source_replica,
                             const DBID* target_id, const TIMEDATE* target_replica,
                             const char* xml, DWORD length, const char* options) {
  // Copying needs both replica ids; in report mode they may be null.
  if (target != NULLHANDLE && (source_replica == nullptr || target_replica == nullptr))
    return kStatusGenericFailure;
  if (xml == nullptr) return kStatusNoInput;
  HTMLImportContext html;
  html.session = session;
  XPageScanContext ctx;
  ctx.html = &html;
  ctx.session = session;
  ctx.source = source;
  ctx.target = target;
  ctx.sourceId = source_id;
  ctx.sourceReplica = source_replica;
  ctx.targetId = target_id;
  ctx.targetReplica = target_replica;
  char value[kOptionValueBufferSize] = {};
  // Anything but "Yes" in any case, including a missing option, keeps existing elements.
  ctx.overwrite = options != nullptr && GetOptionValue(options, "Overwrite=", value) != 0 &&
                  strcasecmp(value, "Yes") == 0;
  // "Exclude=" is read by no one: every reference is scanned.
  const STATUS parsed = ParseXPageSource(xml, length, "indent", &html);
  if (parsed != NOERROR) {
    // The scan releases html itself, so this release belongs to the failed parse alone, where the
    // scan does not run.
    ReleaseHtmlImportContext(&html);
    return parsed == kStatusNoInput ? kStatusNoInput : kStatusGenericFailure;
  }
  const int result = RunXPageDependencyScan(nullptr, &ctx);
  // 1 stands for a source parsed with warnings, which still counts as success; 2 stands for
  // errors.
  if (result == 1) return NOERROR;
  if (result == 2) return kStatusGenericFailure;
  return static_cast<STATUS>(result);
}

}  // namespace qv
