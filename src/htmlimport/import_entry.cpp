// The entry points of the HTML import: HTML text in memory, an HTML file,
// and HTML held as the text of rich-text records. Each builds an import
// context, reads the import options into it, has the cleaner parse the
// source into a tree, registers the context's queue as the action's emit
// sink, converts the document and releases what the import held.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/fontmask.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/html_import.h"
#include "htmlimport/images.h"
#include "htmlimport/import_queue.h"
#include "media/file_resource.h"
#include "options/dbhelpers.h"
#include "options/fontspec.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/task.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

// Statuses the imports return or compare. The text and file imports set this one themselves for
// empty input, and a cleaning pass that returns it is handled in the same way.
constexpr STATUS kNoInput = 259;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kCleanerFailed = 257;
// The next two values are translated by MapResult once the conversion returns: 1 counts as success
// and 2 becomes kCleanerFailed.
constexpr STATUS kCleanerErrors = 2;
constexpr STATUS kCleanerWarnings = 1;
// Up to this length the options go into a buffer of fixed size. Longer ones get their own length
// plus a fixed room, so that words can be appended in place in both cases.
constexpr size_t kLongOptions = 800;
constexpr size_t kShortOptionBuffer = 1024;
constexpr size_t kLongOptionRoom = 201;
constexpr size_t kRichOptionBuffer = 2048;
constexpr size_t kRichOptionRoom = 1401;
constexpr BYTE kDefaultBaseSize = 10;
constexpr BYTE kBaseSizeMin = 8;
constexpr BYTE kBaseSizeMax = 16;
constexpr DWORD kIconSizeDefault = 12;
constexpr DWORD kIconSizeMin = 8;
constexpr DWORD kIconSizeMax = 72;
constexpr BYTE kHeadingBold = 0x01;
constexpr BYTE kHeadingSizes[kImportHeadingLevels] = {20, 16, 12, 10, 9, 7};
constexpr BYTE kDefaultHtmlSizes[7] = {8, 10, 12, 14, 18, 24, 32};
constexpr DWORD kRoundtripEditor = 1;
constexpr DWORD kRoundtripSupport = 2;
constexpr DWORD kRoundtripImageNotes = 4;
constexpr const char* kCleanWords = " indent";

// The action's session wins. The context's own serves only when the action is null or has none,
// and null comes back when neither has one.
LSXLsiSession* SessionOf(RTActionContext* action, HTMLImport* given) {
  if (action != nullptr && action->session != nullptr) return action->session;
  return given != nullptr ? given->session : nullptr;
}

VexilRTItem* TargetItem(RTActionContext* action) {
  return action != nullptr ? action->emit.item : nullptr;
}

// Zero stands for no target item, and callers test for it before they use the handle.
DBHANDLE TargetDb(RTActionContext* action) {
  VexilRTItem* item = TargetItem(action);
  return item != nullptr ? item->databaseHandle : 0;
}

void SetOwnCode(RTActionContext* action, WORD code) {
  if (action != nullptr && action->chunk != nullptr) action->chunk->errorCode = code;
}

// A work buffer for option values.
struct Value {
  // One byte more than the limit holds the terminator, and the zero fill makes a fresh value read
  // as an empty string.
  char text[kOptionValueLimit + 1] = {};
};

// Null options count as a key that is not given. Callers that need a value and not just the key
// also test the first character of the text.
bool Given(const char* options, const char* key, Value* v) {
  return options != nullptr && GetOptionValue(options, key, v->text) != 0;
}

// Copies the caller's options into a tracked buffer with the room the walk
// and the cleaner's words need; false when memory runs out.
bool CopyOptions(HTMLImport* import, const char* options, size_t long_room, size_t short_size) {
  const size_t length = options != nullptr ? std::strlen(options) : 0;
  // With 800 bytes of options the 1024-byte buffer leaves 224 beyond them; with 801 the size is
  // 801 + 201 = 1002. The longest text appended is " CharEncoding=iso2022 indent", 28 bytes and
  // its terminator, so it fits either way.
  const size_t size = length > kLongOptions ? length + long_room : short_size;
  auto* buffer = static_cast<char*>(QV_ALLOC(import->session, size, 1));
  if (buffer == nullptr) return false;
  if (length > 0) std::memcpy(buffer, options, length);
  buffer[length] = '\0';
  // The old buffer goes only after the new one is filled, so a failed allocation leaves the
  // earlier options in place. optionTextOwned is the pointer that gets freed; optionText is a
  // second name for the same memory.
  if (import->optionTextOwned != nullptr) QV_FREE(import->session, import->optionTextOwned);
  import->optionTextOwned = buffer;
  import->optionText = buffer;
  return true;
}

void ReleaseOptionText(HTMLImport* import) {
  if (import->optionTextOwned != nullptr) QV_FREE(import->session, import->optionTextOwned);
  import->optionTextOwned = nullptr;
  import->optionText = nullptr;
}

// Cleans with the cleaner's option words behind the options, in the room
// the option buffer keeps beyond them, and cuts them off again.
template <typename Clean>
STATUS CleanWithWords(HTMLImport* import, Clean clean) {
  // CopyOptions must have succeeded first: the words are written straight into its buffer, and a
  // null buffer is not tested for.
  char* options = import->optionTextOwned;
  const size_t length = std::strlen(options);
  std::memcpy(options + length, kCleanWords, std::strlen(kCleanWords) + 1);
  const STATUS status = clean(options);
  // Restoring the terminator keeps the appended words out of the next cleaning pass and out of
  // later reads of optionText. The pointer handed to the cleaner therefore shows the words only
  // during the call.
  options[length] = '\0';
  return status;
}

// The encoding the document declares (charset= of the options, else its
// meta element) when the cleaner reads it and did not read the source in
// it; -1 otherwise, and always when the options name CharEncoding=.
int DeclaredEncodingToReadAgain(const HTMLImport* import, int read_with) {
  const char* options = import->optionText;
  Value v;
  // An encoding the caller names outright overrules what the document says about itself, so no
  // second pass follows.
  if (Given(options, "CharEncoding=", &v)) return -1;
  if (!Given(options, "charset=", &v) || v.text[0] == '\0') {
    // The buffer is shared by both lookups, so it is emptied before the meta element is asked; if
    // there is no document it stays empty and no second pass follows.
    v.text[0] = '\0';
    if (import->document != nullptr) GetMetaCharset(import->document, v.text);
  }
  if (v.text[0] == '\0') return -1;
  const int declared = HtmlEncodingFromName(v.text);
  // A name that maps to a negative number is not known and leaves the first reading standing, as
  // does one that equals the encoding already used.
  return declared >= 0 && declared != read_with ? declared : -1;
}

// Cleans once more in the declared encoding when that is not the one the
// source was read in.
template <typename Clean>
STATUS CleanInDeclaredEncoding(HTMLImport* import, Clean clean) {
  // CleanerOptions is shared state that tells the encoding of the pass just made, so this has to
  // run right after CleanWithWords. It cleans at most once more, because the result is not checked
  // against the declaration again.
  const int declared = DeclaredEncodingToReadAgain(import, CleanerOptions.encoding);
  if (declared < 0) return NOERROR;
  // The index is the number HtmlEncodingFromName returns, so the order here must follow that
  // numbering: 3 appends CharEncoding=utf8. A new encoding number needs an entry here too.
  static constexpr const char* kNames[] = {"raw", "ascii", "latin1", "utf8", "iso2022", "mac"};
  char* options = import->optionTextOwned;
  const size_t length = std::strlen(options);
  // The buffer keeps at least 201 bytes beyond the options.
  std::snprintf(options + length, kLongOptionRoom, " CharEncoding=%s%s", kNames[declared],
                kCleanWords);
  const STATUS status = clean(options);
  options[length] = '\0';
  return status;
}

// Steps shared by the three imports: paragraph id, fonts and sizes, heading
// fonts, resources.
STATUS ReadCommonOptions(RTActionContext* action, HTMLImport* import, const char* options) {
  // Paragraph id 0 is not used as a base. A file import has already put the emitter's last id
  // here, so only a zero is replaced.
  if (import->baseParagraphId == 0) import->baseParagraphId = 1;
  VexilRTItem* item = TargetItem(action);
  ImportFontId base;
  base.face = 1;
  base.pointSize = kDefaultBaseSize;
  import->basePtSize = kDefaultBaseSize;
  std::memcpy(import->htmlSizes, kDefaultHtmlSizes, sizeof kDefaultHtmlSizes);
  Value v;
  if (Given(options, "BasePtSize=", &v)) {
    // Only the low byte of the number counts. A zero, or text that is no number, keeps the default
    // of 10; other sizes are held within 8 to 16, so 6 gives 8 and 40 gives 16.
    const BYTE size = static_cast<BYTE>(std::strtol(v.text, nullptr, 10) & 0xFF);
    if (size != 0) {
      import->basePtSize = size < kBaseSizeMin ? kBaseSizeMin : size > kBaseSizeMax ? kBaseSizeMax
                                                                                    : size;
      base.pointSize = import->basePtSize;
    }
  }
  import->fontStack[0] = base;
  // The item's default text header takes the same font as the bottom of the font stack, so that
  // both start from one base font.
  if (item != nullptr && item->state != nullptr)
    std::memcpy(item->state->defaultTextHeader + layout::CDTEXT::kFontIDAt, &base, sizeof base);
  // Size1= to Size7= replace entries 0 to 6 of the size table. Unlike the base size, these values
  // are not held to a range.
  for (int n = 1; n <= 7; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "Size%d=", n);
    if (Given(options, key, &v) && v.text[0] != '\0')
      import->htmlSizes[n - 1] = static_cast<BYTE>(std::strtol(v.text, nullptr, 10) & 0xFF);
  }
  // Each heading starts bold at its size from kHeadingSizes, and a given format is then laid over
  // that. H3Fmt=, for example, works on headingFonts[2], which starts at 12 points.
  for (int n = 1; n <= kImportHeadingLevels; ++n) {
    ImportFontId& heading = import->headingFonts[n - 1];
    heading = ImportFontId();
    heading.attributes = kHeadingBold;
    heading.pointSize = kHeadingSizes[n - 1];
    char key[16];
    std::snprintf(key, sizeof key, "H%dFmt=", n);
    if (!Given(options, key, &v) || v.text[0] == '\0') continue;
    RTFontSpec spec;
    ParseFontSpec(v.text, nullptr, item, &spec);
    // CopyFontAttributes works on a plain four-byte font, so the heading is copied out, changed
    // and copied back.
    BYTE font[4];
    std::memcpy(font, &heading, sizeof font);
    CopyFontAttributes(font, nullptr, nullptr, &spec.font[0], &spec.given[0]);
    std::memcpy(&heading, font, sizeof font);
  }

  LSXLsiSession* session = import->session;
  // The prefix may point into v, so v must not be used for another option until the copy below is
  // made. The import owns that copy and Release frees it.
  const char* prefix =
      Given(options, "LocalResourcePrefix=", &v) && v.text[0] != '\0' ? v.text : "/images/";
  import->localResourcePrefix = QV_STRDUP(session, prefix, 0);
  if (import->localResourcePrefix == nullptr) return kNoMemory;
  import->resourceDb = TargetDb(action);
  Value db;
  Value view;
  const bool has_view = Given(options, "ImageView=", &view) && view.text[0] != '\0';
  // The first character of the value is not part of the database name: "!res.nsf" opens "res.nsf".
  // A single character, or a database that will not open, leaves the target's own database in use.
  if (Given(options, "DBResource=", &db) && db.text[0] != '\0') {
    DBHANDLE opened = 0;
    if (db.text[1] != '\0' &&
        OpenDatabaseByName(session, nullptr, db.text + 1, &opened) == NOERROR) {
      import->resourceDb = opened;
      import->resourceDbPath = QV_STRDUP(session, db.text, 0);
      // A set resourceDbPath is what tells Release to close resourceDb. Without the copy Release
      // would take the handle for the target's, so it is closed here and the target's is put back.
      if (import->resourceDbPath == nullptr) {
        DbClose(opened);
        import->resourceDb = TargetDb(action);
        return kNoMemory;
      }
    }
    // This describes whichever database is in use by now, the opened one or the target's.
    DBREPLICAINFO info;
    if (import->resourceDb != 0 && DbGetReplicaInfo(import->resourceDb, &info) == NOERROR)
      std::snprintf(import->resourceReplicaText, sizeof import->resourceReplicaText,
                    "ReplicaID=%08lX%08lX", static_cast<unsigned long>(info.ID.Innards[1]),
                    static_cast<unsigned long>(info.ID.Innards[0]));
    // A view that is named is taken as it stands. Otherwise the whole DBResource value, first
    // character included, goes in front: "!res.nsf" gives "!res.nsf/$TQIV".
    if (has_view)
      std::snprintf(import->imageView, sizeof import->imageView, "%s", view.text);
    else
      std::snprintf(import->imageView, sizeof import->imageView, "%s/$TQIV", db.text);
  } else {
    std::snprintf(import->imageView, sizeof import->imageView, "%s",
                  has_view ? view.text : "$TQIV");
  }
  return NOERROR;
}

// Each call passes in the flags gathered so far and stores what comes back, so a bit set earlier,
// such as the editor bit of a file import, is carried through both.
void ReadRoundtrip(HTMLImport* import, const char* options) {
  Value v;
  import->roundtripFlags = ApplyYesNoOption(options, "SupportRoundtrip=", v.text, kRoundtripSupport,
                                            import->roundtripFlags);
  import->roundtripFlags = ApplyYesNoOption(options, "PreserveImageNotes=", v.text,
                                            kRoundtripImageNotes, import->roundtripFlags);
}

// 1 for "Yes", 0 for "NO" (either case), else the value as it was.
DWORD YesOrNo(const char* options, const char* key, DWORD current) {
  Value v;
  if (!Given(options, key, &v)) return current;
  if (strcasecmp(v.text, "Yes") == 0) return 1;
  if (strcasecmp(v.text, "NO") == 0) return 0;
  return current;
}

// Attaching is on when the option is absent. Once it is given, any value but Yes, in either case,
// turns it off.
void ReadAutoAttach(HTMLImport* import, const char* options) {
  Value v;
  import->autoAttachFiles = 1;
  if (Given(options, "AutoAttachFiles=", &v))
    import->autoAttachFiles = strcasecmp(v.text, "Yes") == 0;
}

// The comparison is exact here: "yes" in lower case leaves the setting as it was.
void ReadAllowZeroSize(HTMLImport* import, const char* options) {
  Value v;
  if (Given(options, "AllowZeroSize=", &v) && std::strcmp(v.text, "Yes") == 0)
    import->allowZeroSize = 1;
}

// The editor of the text and rich-text imports (TormelquisteEditor=).
STATUS ReadEditor(HTMLImport* import, const char* options) {
  Value v;
  // Any value that is not empty turns on the editor mode and both resolve settings. The value
  // "yes" stands for CKEditor.
  if (!Given(options, "TormelquisteEditor=", &v) || v.text[0] == '\0') return NOERROR;
  const char* name = std::strcmp(v.text, "yes") == 0 ? "CKEditor" : v.text;
  import->editorMode = 1;
  import->resolveLocalResources = 1;
  import->resolveDoclinks = 1;
  Value prefix;
  // Only these two editors bring a prefix of their own, and a LocalResourcePrefix= in the options
  // overrules it even when its value is empty.
  if ((strcasecmp(name, "CKeditor") == 0 || strcasecmp(name, "FCKeditor") == 0) &&
      !Given(options, "LocalResourcePrefix=", &prefix)) {
    char text[64];
    std::snprintf(text, sizeof text, "/%s/", name);
    // The name keeps the caller's spelling, so "ckeditor" gives "/ckeditor/". The copy is made
    // before the old prefix is freed, so a failure leaves a valid prefix for Release.
    // ReadCommonOptions must have run, since it sets the prefix replaced here.
    char* copy = QV_STRDUP(import->session, text, 0);
    if (copy == nullptr) return kNoMemory;
    QV_FREE(import->session, import->localResourcePrefix);
    import->localResourcePrefix = copy;
  }
  return NOERROR;
}

void SlashesOnly(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
}

// UseStyleSheet=: the text of the file resource of that name in the target
// item's database is read as a style sheet ahead of the document's own. A
// resource that cannot be found or read is logged and the import goes on
// without it.
void UseStyleSheet(RTActionContext* action, HTMLImport* import, const char* options) {
  Value v;
  if (!Given(options, "UseStyleSheet=", &v) || v.text[0] == '\0') return;
  // The resource is connected by database path, so a target without a database, or one whose path
  // cannot be had, ends the attempt here.
  const DBHANDLE db = TargetDb(action);
  char path[MAXPATH] = {};
  if (db == 0 || DbGetPath(db, path, nullptr) != NOERROR) {
    TaskLogMessage("HTML import: style sheet '%s' not read: the target has no database", 0,
                   v.text);
    return;
  }
  VexilRTItem sheet(import->session);
  if (sheet.ConnectFileResource("", path, v.text, nullptr) != NOERROR || !sheet.isConnected) {
    TaskLogMessage("HTML import: style sheet '%s' not found in '%s': the import goes on without it",
                   0, v.text, path);
    return;
  }
  std::string text;
  const char* why = "";
  const STATUS read = ReadFileResource(sheet.noteHandle, &text, &why);
  if (read != NOERROR) {
    TaskLogMessage("HTML import: style sheet '%s' not read: %s", read, v.text, why);
    return;
  }
  if (!text.empty())
    ParseStyleSheet(import, nullptr, text.data(), static_cast<DWORD>(text.size()));
}

// While the sink is set, records the emitter produces for this action go to the import's queue. It
// must be set before the conversion and taken away before the context is freed.
void Register(RTActionContext* action, HTMLImport* import) {
  if (action != nullptr) action->emit.importSink = import;
}

// What an import holds beyond the context itself; the given context stays.
void Release(RTActionContext* action, HTMLImport* import, bool free_context) {
  // Only this import's own registration is taken back; a sink that another import set stays.
  if (action != nullptr && action->emit.importSink == import) action->emit.importSink = nullptr;
  LSXLsiSession* session = import->session;
  FreeHtmlDocument(import->document);
  import->document = nullptr;
  if (import->localResourcePrefix != nullptr) QV_FREE(session, import->localResourcePrefix);
  import->localResourcePrefix = nullptr;
  // The path marks a database that ReadCommonOptions opened. Without it resourceDb is the target
  // item's handle, which the import borrowed and must not close.
  if (import->resourceDbPath != nullptr) {
    QV_FREE(session, import->resourceDbPath);
    import->resourceDbPath = nullptr;
    import->resourceReplicaText[0] = '\0';
    if (import->resourceDb != 0) DbClose(import->resourceDb);
  }
  ReleaseFieldImageSource(import);
  import->resourceDb = TargetDb(action);
  if (import->blankAltString != nullptr) QV_FREE(session, import->blankAltString);
  import->blankAltString = nullptr;
  ReleaseOptionText(import);
  if (import->styleRules != nullptr) {
    // The rules' contents are freed first and then the object that holds them. As elsewhere here,
    // the pointer is cleared so that a context the caller keeps can be released again.
    FreeStyleSheetRules(import->styleRules);
    delete import->styleRules;
    import->styleRules = nullptr;
  }
  FreeImportQueue(import);
  // This comes last because the steps above still read the context.
  if (free_context) FreeHtmlImport(import);
}

// Examples: 1 becomes NOERROR, 2 becomes 257, and 263 passes unchanged.
STATUS MapResult(STATUS result) {
  if (result == kCleanerWarnings) return NOERROR;
  if (result == kCleanerErrors) return kCleanerFailed;
  return result;
}

}  // namespace

STATUS ReadHTMLImportOptions(RTActionContext* action, HTMLImport* import, const char* options,
                             HtmlSource source) {
  // This has to come before ReadCommonOptions, which turns a zero id into 1. On any failure below,
  // what was read so far stays in the context, and the caller has to release it.
  if (source == HtmlSource::kFile && action != nullptr)
    import->baseParagraphId = action->emit.lastParagraphId;
  STATUS status = ReadCommonOptions(action, import, options);
  if (status != NOERROR) return status;
  Value v;
  if (source != HtmlSource::kFile) {
    ReadRoundtrip(import, options);
    // The editor is read before ResolveLocalResources= and ResolveDoclinks=, so an explicit NO
    // there still overrules what the editor mode switched on.
    status = ReadEditor(import, options);
    if (status != NOERROR) return status;
    if (Given(options, "BasePathname=", &v)) {
      std::snprintf(import->basePathname, sizeof import->basePathname, "%s", v.text);
    } else if (source == HtmlSource::kText) {
      // A text import without BasePathname= resolves against the target database's path, or
      // against an empty one when there is none. A rich-text import keeps the context's value.
      char path[MAXPATH] = {};
      if (TargetDb(action) == 0 || DbGetPath(TargetDb(action), path, nullptr) != NOERROR)
        path[0] = '\0';
      std::snprintf(import->basePathname, sizeof import->basePathname, "%s", path);
    }
    if (source == HtmlSource::kText) SlashesOnly(import->basePathname);
    import->resolveLocalResources =
        YesOrNo(options, "ResolveLocalResources=", import->resolveLocalResources);
    import->resolveDoclinks = YesOrNo(options, "ResolveDoclinks=", import->resolveDoclinks);
    ReadAllowZeroSize(import, options);
    ReadAutoAttach(import, options);
    if (source == HtmlSource::kText) {
      // The default may be replaced by text inside v, so the copy is made before v is used again.
      const char* blank = Given(options, "BlankAltString=", &v) && v.text[0] != '\0' ? v.text : "*";
      import->blankAltString = QV_STRDUP(import->session, blank, 0);
      if (import->blankAltString == nullptr) return kNoMemory;
    }
    return NOERROR;
  }
  // For a file only the exact word "Yes" switches this on; other values leave it as it was.
  if (Given(options, "ResolveDoclinks=", &v) && std::strcmp(v.text, "Yes") == 0)
    import->resolveDoclinks = 1;
  ReadAllowZeroSize(import, options);
  const bool editor = GetOptionYesNo(options, "Tormelquiste=", v.text, 0) != 0 ||
                      GetOptionYesNo(options, "Marvolt=", v.text, 0) != 0;
  if (editor) {
    import->editorMode = 1;
    char font[64] = {};
    // The environment is asked only when the option is absent. An empty IconFont= therefore skips
    // it and keeps the context's icon font.
    if (Given(options, "IconFont=", &v)) {
      std::snprintf(font, sizeof font, "%s", v.text);
    } else {
      EnvGetText("QRVAIconFont", font, sizeof font);
    }
    if (font[0] != '\0') std::snprintf(import->iconFont, sizeof import->iconFont, "%s", font);
    char size[8] = {};
    bool found = Given(options, "IconPtSize=", &v);
    if (found) {
      std::snprintf(size, sizeof size, "%s", v.text);
    } else {
      found = EnvGetText("QRVAIconPtSize", size, 4) > 0;
    }
    DWORD points = kIconSizeDefault;
    if (found) {
      const long asked = std::strtol(size, nullptr, 10);
      // Zero, or text that is no number, gives 12. Other sizes are held within 8 to 72: 5 gives 8
      // and 100 gives 72.
      points = asked == 0             ? kIconSizeDefault
               : asked < kIconSizeMin ? kIconSizeMin
               : asked > kIconSizeMax ? kIconSizeMax
                                      : static_cast<DWORD>(asked);
    }
    import->iconPtSize = points;
    import->resolveLocalResources = 1;
    import->resolveDoclinks = 1;
    import->roundtripFlags |= kRoundtripEditor;
    Value prefix;
    // This replaces the "/images/" default of ReadCommonOptions, and again the copy comes before
    // the free.
    if (!Given(options, "LocalResourcePrefix=", &prefix)) {
      char* copy = QV_STRDUP(import->session, "/CKEditor/", 0);
      if (copy == nullptr) return kNoMemory;
      QV_FREE(import->session, import->localResourcePrefix);
      import->localResourcePrefix = copy;
    }
  }
  ReadRoundtrip(import, options);
  ReadAutoAttach(import, options);
  return NOERROR;
}

void SetBasePathnameFromFile(HTMLImport* import, const char* path) {
  // A forward slash is looked for only when the path has no backslash. The separator is kept:
  // "/tmp/a.html" gives "/tmp/". A bare file name leaves the base path unchanged.
  const char* cut = std::strrchr(path, '\\');
  if (cut == nullptr) cut = std::strrchr(path, '/');
  if (cut == nullptr) return;
  const size_t n = static_cast<size_t>(cut - path) + 1;
  // A longer directory is cut so that the terminator still fits.
  const size_t kept = n < sizeof import->basePathname - 1 ? n : sizeof import->basePathname - 1;
  std::memcpy(import->basePathname, path, kept);
  import->basePathname[kept] = '\0';
}

// For callers that keep a context between a clean-only call and the conversion: it frees a tree
// that is not going to be converted.
void ReleaseHTMLImport(RTActionContext* action, HTMLImport* import, bool free_context) {
  Release(action, import, free_context);
}

STATUS ImportHTMLFromText(const char* text, DWORD length, const char* options,
                          RTActionContext* action, HTMLImport* context, int mode) {
  // An unknown mode imports nothing and reports success, but what a given context holds is still
  // released.
  if (mode != kImportFull && mode != kImportCleanOnly && mode != kImportConverted) {
    if (context != nullptr) Release(action, context, false);
    return NOERROR;
  }
  if (mode == kImportConverted && (context == nullptr || context->document == nullptr)) {
    TaskLogMessage(
        "HTML import: no cleaned document to convert (the text was not cleaned first); "
        "nothing imported",
        kStatusBadArgument);
    return kStatusBadArgument;
  }
  // A clean-only call leaves its tree in the context, so without one there would be nowhere to
  // keep it.
  if (mode == kImportCleanOnly && context == nullptr) return kStatusBadArgument;
  HTMLImport* import = context;
  if (import == nullptr) {
    import = NewHtmlImport(SessionOf(action, nullptr));
    if (import == nullptr) return kNoMemory;
  }
  const bool own = context == nullptr;
  if (mode != kImportConverted) {
    // A converted call skips the reset, because the tree to convert is in the context already.
    ResetHtmlImport(import);
    if (import->session == nullptr) import->session = SessionOf(action, nullptr);
    import->resolveDoclinks = 1;
    if (!CopyOptions(import, options, kLongOptionRoom, kShortOptionBuffer)) {
      if (own) FreeHtmlImport(import);
      return kNoMemory;
    }
    auto clean = [&](const char* words) {
      return CleanHTMLText(text, length, words, nullptr, import, action);
    };
    // No text at all is no input, as for the other sources.
    const bool empty = text == nullptr || (length == 0 && text[0] == '\0');
    STATUS status = empty ? kNoInput : CleanWithWords(import, clean);
    // The second pass runs only after a first one that returned NOERROR, since it needs the tree
    // to find the declared encoding.
    if (status == NOERROR) status = CleanInDeclaredEncoding(import, clean);
    if (status == kNoInput && mode == kImportFull) SetOwnCode(action, kCodeHtmlSourceUnreadable);
    // A clean-only call ends here either way. On success the tree stays in the context for a later
    // kImportConverted call; on failure it is freed. The option text goes in both cases, which is
    // why the converted call copies its options anew.
    if (status != NOERROR || mode == kImportCleanOnly) {
      ReleaseOptionText(import);
      if (status != NOERROR) {
        FreeHtmlDocument(import->document);
        import->document = nullptr;
      }
      if (mode == kImportFull) Release(action, import, own);
      return status;
    }
  } else if (!CopyOptions(import, options, kLongOptionRoom, kShortOptionBuffer)) {
    return kNoMemory;
  }
  STATUS status = ReadHTMLImportOptions(action, import, options, HtmlSource::kText);
  if (status == NOERROR) {
    Register(action, import);
    UseStyleSheet(action, import, options);
    status = MapResult(ConvertHTMLDocument("indent", action, import));
  }
  // A context given by the caller survives but is emptied, tree included, so another
  // kImportConverted call on it needs a new cleaning first.
  Release(action, import, own);
  return status;
}

STATUS ImportHTMLFromFile(const char* path, const char* options, RTActionContext* action) {
  HTMLImport* import = NewHtmlImport(SessionOf(action, nullptr));
  if (import == nullptr) return kNoMemory;
  // Unlike the text import, this one reads its options and the named style sheet before the source
  // is cleaned.
  STATUS status = ReadHTMLImportOptions(action, import, options, HtmlSource::kFile);
  if (status == NOERROR) {
    Register(action, import);
    UseStyleSheet(action, import, options);
    if (!CopyOptions(import, options, kLongOptionRoom, kShortOptionBuffer)) status = kNoMemory;
  }
  // An empty file is no input, as an empty text is.
  struct stat file;
  // Only a file that is there and has no bytes is caught here. When stat fails, the cleaner is
  // left to report on the path.
  if (status == NOERROR && path != nullptr && stat(path, &file) == 0 && file.st_size == 0)
    status = kNoInput;
  if (status == NOERROR) {
    auto clean = [&](const char* words) { return CleanHTMLFile(path, words, import); };
    status = CleanWithWords(import, clean);
    if (status == NOERROR) status = CleanInDeclaredEncoding(import, clean);
  }
  // This covers both the empty file found above and a cleaner that found no input.
  if (status == kNoInput) SetOwnCode(action, kCodeHtmlSourceUnreadable);
  if (status == NOERROR) {
    SetBasePathnameFromFile(import, path);
    import->fileImport = 1;
    status = MapResult(ConvertHTMLDocument("indent", action, import));
  }
  // Every path after the allocation ends here, so a failed step only sets status and lets the
  // later ones be skipped.
  Release(action, import, true);
  return status;
}

STATUS ImportHTMLFromRichText(RTRecordList* source, RTRecordList* second, const char* options,
                              RTActionContext* action) {
  HTMLImport* import = NewHtmlImport(SessionOf(action, nullptr));
  if (import == nullptr) return kNoMemory;
  STATUS status = ReadHTMLImportOptions(action, import, options, HtmlSource::kRichText);
  if (status == NOERROR) {
    Register(action, import);
    // The three paragraph definitions are set to defaults before the conversion, so it does not
    // start from settings left in the action.
    if (action != nullptr) {
      FillDefaultParagraph(&action->emit.paragraphTemplate);
      FillDefaultParagraph(&action->paragraphDefinition);
      FillDefaultParagraph(&action->insertionParagraph);
    }
    import->sourceNote = source;
    import->sourceItem = second;
    UseStyleSheet(action, import, options);
    if (!CopyOptions(import, options, kRichOptionRoom, kRichOptionBuffer)) status = kNoMemory;
  }
  if (status == NOERROR) {
    // The records are gone through anew on each call, so the second pass in another encoding
    // starts from the source and not from the first tree.
    auto clean = [&](const char* words) {
      return CleanRichTextHTML(source, second, words, import);
    };
    status = CleanWithWords(import, clean);
    if (status == NOERROR) status = CleanInDeclaredEncoding(import, clean);
    if (status == kNoInput) SetOwnCode(action, kCodeHtmlSourceUnreadable);
  }
  // The status of an earlier failed step passes through untouched; only the conversion's own
  // result is mapped.
  if (status == NOERROR) status = MapResult(ConvertHTMLDocument("indent", action, import));
  Release(action, import, true);
  return status;
}

}  // namespace qv
