// The HTML page writer and its public methods. A call record (HtmlCall,
// filled by the public methods) runs through a writer record (HtmlWriter)
// and its stages: the options, the source (a MIME body's page, or the
// item's records and default chunk made ready), the renderer's options and
// one rendering of the whole item. The stages write through the call's
// output (HtmlOutput, on the writers' TextOutput): a file or stream, the
// caller's buffer or an item of the output note, each setting up and
// finishing its target.
#include "export/html_export.h"
#include "export/html_marks.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/memo_header.h"
#include "export/mime_body.h"
#include "export/mime_writer.h"
#include "export/part_output.h"
#include "export/target_file.h"
#include "item/rtitem_internal.h"
#include "media/attachment_write.h"
#include "media/mime_import.h"
#include "options/dbhelpers.h"
#include "options/htmlclean.h"
#include "options/htmlsafe.h"
#include "options/mailnames.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/stream.h"
#include "session/cachedstuff.h"

namespace qv {
namespace {

constexpr char kDefaultExportName[] = "export.htm";
constexpr char kStdoutPrefix[] = "<stdout>.";
constexpr char kHtmlFieldName[] = "HTML";
// The first number of the generator's spill-file names.
constexpr WORD kSpillSeries = 2;
// The memory target leaves the buffer's first bytes to the caller.
constexpr DWORD kCallerHead = 8;
// Option values are read through a buffer of this size.
constexpr size_t kValueSize = 4096;
// File hotspots: the hotspot types of an attached file, and where the
// host form of a hotspot begin holds its type and its data.
constexpr WORD kHotspotFile = 4;
constexpr WORD kHotspotFileLink = 10;
// A text item's value stays below this many bytes.
constexpr size_t kHtmlFieldLimit = 0xFFFE;
// The pieces a MIME body's page is handed to a handler in.
constexpr size_t kMimePagePiece = 0x4000;
// Names a picture of a MIME body tries beside its page: "photo.jpg",
// "photo-1.jpg" ... up to this number.

enum class ItemForm { kTextItems, kRichText, kDirect };

struct HtmlCall {
  const char* targetName = nullptr;
  const char* generation = nullptr;
  const char* options = nullptr;
  WORD optionsLength = 0;
  char* buffer = nullptr;
  DWORD* resultWord = nullptr;
  int toFile = 0;
  VexilCollection* collection = nullptr;
  ActOnTextCallback actOnText = nullptr;
  QueryLinkDataCallback queryLinkData = nullptr;
  const ORIGINATORID* originatorId = nullptr;
  WORD documentIndex = 0;
  FILE* stream = nullptr;
  WORD* attachmentCount = nullptr;
  WORD* graphicCount = nullptr;
};

// The whole page of a target whose pieces are gathered (the direct item
// form, the attachment): set while one call runs; the engine is not
// reentrant.
std::string* g_gathered = nullptr;

WORD GatherPiece(VexilRTChunk*, const char* text, WORD length) {
  if (g_gathered != nullptr && text != nullptr) g_gathered->append(text, length);
  return 0;
}

void Fail(VexilRTItem* item, STATUS status) {
  item->status = status;
  item->ownErrorCode = static_cast<short>(kCodeWriterFailed);
}

bool OptionIs(const std::string& options, const char* key, const char* value) {
  char found[kValueSize];
  return GetOptionValue(options.c_str(), key, found) != 0 && strcasecmp(found, value) == 0;
}

// The graphics and file hotspots of the loaded records.
void CountElements(const RTRecordList* list, WORD* attachments, WORD* graphics) {
  for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_GRAPHIC) {
      ++*graphics;
    } else if (n->signature == SIG_CD_HOTSPOTBEGIN && n->data != nullptr &&
               n->length > layout::CDHOTSPOTBEGIN::kSize) {
      const BYTE* d = reinterpret_cast<const BYTE*>(n->data);
      const WORD type = static_cast<WORD>(d[layout::CDHOTSPOTBEGIN::kTypeAt] |
                                          (d[layout::CDHOTSPOTBEGIN::kTypeAt + 1] << 8));
      if ((type == kHotspotFile || type == kHotspotFileLink) &&
          d[layout::CDHOTSPOTBEGIN::kSize] != 0)
        ++*attachments;
    }
  }
}

// One record of the direct item form at the end of value: signature,
// length, then the body (a text record's body padded to an even length,
// the pad counted).
void PutRecord(std::string& value, WORD signature, const std::string& body) {
  std::string b = body;
  if ((b.size() + 4) % 2 != 0) b += '\0';
  const WORD length = static_cast<WORD>(4 + b.size());
  value += static_cast<char>(signature & 0xFF);
  value += static_cast<char>(signature >> 8);
  value += static_cast<char>(length & 0xFF);
  value += static_cast<char>(length >> 8);
  value += b;
}

// Stores the page as the direct item form: text records in the item's
// default font, between HTML begin and end records with PassthruHTML=,
// in values of at most kHtmlDirectValueLimit bytes, each cut on a whole
// UTF-8 character.
STATUS StoreDirectItem(VexilRTItem* item, NOTEHANDLE note, const char* name,
                       const std::string& page, bool passthru) {
  const BYTE* f = item->defaultFont;
  std::string font;
  if (f[0] == 0 && f[3] == 0) {
    font = std::string("\x01\x00\x00\x0a", 4);  // face 1, plain, black, 10 point
  } else {
    font = {static_cast<char>(f[3]), static_cast<char>(f[2]), static_cast<char>(f[1]),
            static_cast<char>(f[0])};
  }
  const std::string marker(4, '\0');
  // Each value keeps room for a begin record, a text header, a pad byte
  // and an end record.
  const size_t per_value = kHtmlDirectValueLimit - 8 - 8 - 1 - 8;
  size_t at = 0;
  do {
    size_t n = std::min(per_value, page.size() - at);
    while (n > 0 && at + n < page.size() &&
           (static_cast<unsigned char>(page[at + n]) & 0xC0) == 0x80)
      --n;
    std::string value;
    if (passthru && at == 0) PutRecord(value, SIG_CD_HTMLBEGIN, marker);
    PutRecord(value, SIG_CD_TEXT, font + page.substr(at, n));
    at += n;
    if (passthru && at >= page.size()) PutRecord(value, SIG_CD_HTMLEND, marker);
    const STATUS s = ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, value.data(),
                                static_cast<DWORD>(value.size()));
    if (s != NOERROR) return s;
  } while (at < page.size());
  return NOERROR;
}

// The file the file target writes when no stream is given: standard output
// for a name that starts with "<stdout>." (any case), else the work file of
// the target (renamed into place once the page is whole). Null after the
// error text is raised and own code 546 set.
FILE* OpenExportFile(VexilRTItem* item, const char* name, TargetFile* file) {
  if (strncasecmp(name, kStdoutPrefix, sizeof kStdoutPrefix - 1) == 0) return stdout;
  FILE* stream = file->Open(name);
  if (stream == nullptr) {
    LSXLsiSession* session = item->session;
    std::snprintf(session->messageBuffer, sizeof session->messageBuffer,
                  "ORSAN: Export to HTML filename '%s' invalid", name);
    RaiseErrorText(session->messageBuffer);
    item->ownErrorCode = static_cast<short>(kCodeExportFileInvalid);
    return nullptr;
  }
  return stream;
}

// A stream target's end: the work file renamed into place when the page is
// whole (else removed), or the caller's stream flushed.
void FinishExportFile(VexilRTItem* item, FILE* stream, TargetFile* file, bool whole) {
  if (file->IsOpen()) {
    const STATUS kept = file->Finish(whole);
    if (whole && kept != NOERROR) Fail(item, kept);
  } else if (stream != nullptr && (std::fflush(stream) != 0 || std::ferror(stream))) {
    Fail(item, IsDiskFullError(errno) ? ERR_QV_DISK_FULL : ERR_QV_IO);
  }
}

// Fits the cleaned page of a MIME body to the file it is printed into:
// every meta element that names a character set names UTF-8, the one the
// page is printed in (a windows-1252 mail's page must not tell a browser
// to read its UTF-8 as windows-1252; a page that names none gets a meta
// element naming UTF-8 first in its head, so that no reader falls back to
// windows-1252 either).
void FitMimePageCharset(HtmlDocument* doc) {
  if (doc == nullptr || doc->root == nullptr) return;
  bool declared = false;
  for (HtmlNode* n = doc->root->first; n != nullptr; n = NextHtmlNode(n, doc->root)) {
    if (n->kind != HtmlNodeKind::kElement) continue;
    if (!HtmlNodeIs(n, "meta")) continue;
    const HtmlAttr* equiv = FindHtmlAttr(n, "http-equiv");
    if (FindHtmlAttr(n, "charset") != nullptr) {
      SetHtmlAttr(doc, n, "charset", "utf-8");
      declared = true;
    }
    if (equiv != nullptr && equiv->value != nullptr && strcasecmp(equiv->value, "content-type") == 0) {
      SetHtmlAttr(doc, n, "content", "text/html; charset=utf-8");
      declared = true;
    }
  }
  HtmlNode* head = FindHtmlElement(doc->root, "head");
  if (declared || head == nullptr) return;
  HtmlNode* meta = NewHtmlNode(doc, HtmlNodeKind::kElement, "meta");
  SetHtmlAttr(doc, meta, "http-equiv", "content-type");
  SetHtmlAttr(doc, meta, "content", "text/html; charset=utf-8");
  PrependHtmlChild(head, meta);
}

// The page of a body stored as MIME: its HTML part (else its plain part)
// cleaned and printed once as UTF-8, the memo header right after the body
// start tag, into *page. The memo header's images, then the inline files
// of the message, then its pictures go into the page's folder, each under
// a free name and each once (a picture part that is also an inline file
// of the message is that file), and the page's cid: references name the
// pictures' files. A
// message with pictures and no folder to put them in (no base path) fails
// with a log line, as does an image part of a type no picture is made of.
// The note is not changed.
STATUS WriteMimePage(VexilRTItem* item, const char* base_path, std::string* page) {
  LSXLsiSession* session = item->session;
  const NOTEHANDLE note = item->noteHandle;
  STATUS status = NOERROR;
  MimeImageNode* images = ImportMimeImages(note, item->itemName, nullptr, &status, session, 0);
  const std::string folder = PageFolder(base_path);
  if (status == NOERROR && images != nullptr && folder.empty()) {
    TaskLogMessage("HTML export of the MIME item '%s': its pictures need a folder (BasePathname=)",
                   0, item->itemName);
    status = ERR_QV_NOT_IMPLEMENTED;
  }
  if (status != NOERROR) {
    FreeMimeImageNodes(images);
    return status;
  }
  // The text is read and cleaned before any file is written: a body the
  // cleaner refuses (too large, nested too deep) fails the page and leaves
  // no file of it in the folder.
  char* text = nullptr;
  DWORD length = 0;
  int utf8 = 1;
  status = ImportMimeText(note, item->itemName, "text/html", 1, &text, &length, &utf8, 0);
  if (status == kStatusBadArgument) {
    status = NOERROR;  // no text part: the page holds the header alone
  } else if (status != NOERROR) {
    FreeMimeImageNodes(images);
    return status;
  }
  std::string html = text != nullptr ? std::string(text, length) : std::string();
  delete[] text;
  if (!utf8) {
    // Text translated into LMBCS made UTF-8 again, so that the page says
    // its one character set truly.
    std::string converted(html.size() * 3 + 1, '\0');
    const DWORD n = TranslateFromLmbcsBytes(session, html.data(),
                                            static_cast<DWORD>(html.size()), converted.data(),
                                            static_cast<DWORD>(converted.size()), CSET_UTF8);
    converted.resize(n);
    html.swap(converted);
  }
  if (html.empty()) html = "<html><body></body></html>";

  HTMLImportContext ctx;
  ctx.session = session;
  status = CleanHTMLText(html.data(), static_cast<DWORD>(html.size()), "raw CharEncoding='UTF-8'",
                         nullptr, &ctx, nullptr);
  // The header's images first, so that no file of the message takes their
  // names.
  std::string header(kHtmlItemBlockSize, '\0');
  if (status == NOERROR) {
    header.resize(WriteMemoHeader(item, base_path, header.data(),
                                  static_cast<DWORD>(header.size()), 0, MemoHeaderMarkup{}));
    if (!folder.empty()) {
      // A picture already written as an inline file of the message is
      // named there, not written a second time.
      std::vector<MimeFileWritten> files;
      status = ImportMimeAttachments(note, item->itemName, folder.c_str(), session, &files);
      // Every other picture is written, referenced or not, and the
      // references name their files.
      if (status == NOERROR) {
        const std::vector<InlineImage> pictures = InlineImagesOf(images, &files);
        status = WriteAllPictures(ctx.document, folder.c_str(),
                                  pictures.empty() ? nullptr : pictures.data());
      }
    }
  }
  FreeMimeImageNodes(images);
  if (status == NOERROR && ctx.document != nullptr) {
    // Mail from outside: nothing of it may run script in the page.
    MakeHtmlTreeSafe(ctx.document);
    FitMimePageCharset(ctx.document);
    std::string printed(4u << 20, '\0');
    HTMLOutputBuffer out;
    InitHTMLOutputBuffer(&out, printed.data(), static_cast<DWORD>(printed.size()));
    out.encoding = kHtmlEncUtf8;
    PrintHtmlDocument(ctx.document, &out, header.c_str());
    const DWORD used = out.used;
    const bool spilled = out.file != nullptr;
    status = CloseHTMLOutputBuffer(&out);
    if (spilled) {
      // A page larger than the buffer went to a spill file first.
      FILE* spill = std::fopen(out.spillPath, "rb");
      char piece[8192];
      for (size_t n; spill != nullptr && (n = std::fread(piece, 1, sizeof piece, spill)) > 0;)
        page->append(piece, n);
      if (spill == nullptr || std::ferror(spill)) status = ERR_QV_IO;
      if (spill != nullptr) std::fclose(spill);
      std::remove(out.spillPath);
    } else {
      page->append(printed.data(), used);  // once spilled, the buffer holds the spill file's name
    }
  }
  ReleaseHtmlImportContext(&ctx);
  return status;
}

// Hands a whole page to a target's handler in pieces of at most
// kMimePagePiece bytes, each ended on a whole UTF-8 character, as the
// renderer hands its pieces: through a chunk of the item.
void HandPageToHandler(VexilRTItem* item, const std::string& page, ActOnTextCallback handler) {
  VexilRTChunk pieces(item->session, item);
  for (size_t at = 0; at < page.size();) {
    size_t n = std::min(kMimePagePiece, page.size() - at);
    while (n > 1 && at + n < page.size() &&
           (static_cast<unsigned char>(page[at + n]) & 0xC0) == 0x80)
      --n;
    handler(&pieces, page.data() + at, static_cast<WORD>(n));
    at += n;
  }
}

// ---- The writer record and its outputs ----------------------------------------

class HtmlOutput;

// The working state of one call.
struct HtmlWriter {
  VexilRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;
  SessionGlobals* globals = nullptr;
  const HtmlCall* call = nullptr;
  std::unique_ptr<HtmlOutput> out;
  const char* name = nullptr;     // the target's name, after its default
  std::string options;            // the caller's option text
  NOTEHANDLE outNote = NULLHANDLE;  // the note an item target goes into
  bool mime = false;              // a MIME body: the page of its HTML part
  std::string mimePage;
  std::string renderOptions;      // the options the renderer is given
  std::string pageName;           // the file the renderer names the pictures' folder after
  RenderOmissions leftOut;        // what the render left out
};

// Where the page goes: a file or stream, the caller's buffer, an item of
// the output note. Each output sets up its target (Begin), takes a MIME
// body's page whole (Put) or has the item rendered into it (Rendered), and
// finishes the target (End); a failure is the item's status.
class HtmlOutput : public TextOutput {
 public:
  explicit HtmlOutput(HtmlWriter* w) : TextOutput("\n"), w_(w) {}

  // The target's name when the call gives none.
  virtual const char* DefaultName() const = 0;
  // The path a MIME body's pictures and inline files go beside when
  // BasePathname= does not name one.
  virtual std::string MimeBase() const { return ""; }
  // A MIME body's page made and written at once, from opening the target
  // to closing it (base: where its pictures go): true when the output
  // does so (the call ends there), false when the page is made first and
  // put once the target is set up.
  virtual bool WholeMimePage(const std::string& base) { return false; }
  // The keys put before the render options: a target in memory takes
  // every piece through its handler, none goes into a spill file attached
  // to the note.
  virtual const char* EventKeys() const { return ""; }

  void HandOver() override {}
  FILE* Stream() const override { return stream_; }
  // A MIME body's page: through the handler in pieces, else into the
  // room whole (never a page cut short).
  void Put(const char* text, DWORD length) override {
    if (handler_ != nullptr) {
      HandPageToHandler(w_->item, std::string(text, length), handler_);
    } else if (text_ != nullptr && length < room_) {
      std::memcpy(text_, text, length);
      text_[length] = '\0';
    } else if (text_ != nullptr) {
      TaskLogMessage("HTML export: the page of %lu bytes does not fit the buffer of %lu", 0,
                     static_cast<unsigned long>(length), static_cast<unsigned long>(room_));
      Fail(w_->item, kStatusGenericFailure);
    }
  }
  // The item rendered as one page into the room, onto the stream and
  // through the handler, as the target has them.
  bool Rendered(MimeBodyRequest& request) override {
    VexilRTChunk* chunk = request.chunk;
    int link_icons[4] = {};
    int passed_through = 0;
    DWORD length = room_;
    chunk->GenerateHTMLToMime(0, 0, request.kind, request.options, request.optionsLength, text_,
                              text_ != nullptr ? &length : nullptr, request.spillSeries,
                              request.attachmentName, stream_, request.targetName,
                              request.collection, handler_, request.queryLinkData, link_icons,
                              &passed_through, nullptr, request.originator,
                              request.documentIndex, request.leftOut);
    if (chunk->status != NOERROR) Fail(w_->item, chunk->status);
    return chunk->status == NOERROR;
  }
  ActOnTextCallback handler() const { return handler_; }

 protected:
  HtmlWriter* w_;
  FILE* stream_ = nullptr;
  char* text_ = nullptr;
  DWORD room_ = kHtmlPageRoom;
  ActOnTextCallback handler_ = nullptr;
};

// A file or stream: the stream given, else the file of the target's name
// (standard output for "<stdout>."); the call's buffer, when given too,
// receives the text the renderer keeps in memory.
class HtmlFileOutput : public HtmlOutput {
 public:
  explicit HtmlFileOutput(HtmlWriter* w) : HtmlOutput(w) {
    stream_ = w->call->stream;
    handler_ = w->call->actOnText;
  }

  const char* DefaultName() const override { return kDefaultExportName; }
  std::string MimeBase() const override { return w_->name; }
  bool WholeMimePage(const std::string& base) override {
    if (!Open()) return true;
    const STATUS written = WriteMimePage(w_->item, base.c_str(), &w_->mimePage);
    if (written == NOERROR) std::fwrite(w_->mimePage.data(), 1, w_->mimePage.size(), stream_);
    FinishExportFile(w_->item, stream_, &file_, written == NOERROR);
    if (written != NOERROR) Fail(w_->item, written);
    if (w_->call->resultWord != nullptr) *w_->call->resultWord = 0;
    return true;
  }
  bool Begin() override {
    if (!Open()) return false;
    if (w_->call->buffer != nullptr) {
      text_ = w_->call->buffer;
      text_[0] = '\0';
    }
    return true;
  }
  // A page without one of its elements, or whose rendering failed, is no
  // export: the work file the call made for it goes and an earlier file of
  // the name stays.
  void End() override {
    FinishExportFile(w_->item, stream_, &file_, w_->item->status == NOERROR && w_->leftOut.count == 0);
  }

 private:
  bool Open() {
    return stream_ != nullptr || (stream_ = OpenExportFile(w_->item, w_->name, &file_)) != nullptr;
  }

  TargetFile file_;  // the work file of the target, when opened here
};

// The caller's buffer: its first bytes left to the caller, the text after
// them; the pieces the renderer hands over go to the caller's handler.
class HtmlMemoryOutput : public HtmlOutput {
 public:
  explicit HtmlMemoryOutput(HtmlWriter* w) : HtmlOutput(w) { handler_ = w->call->actOnText; }

  const char* DefaultName() const override { return w_->item->itemName; }
  const char* EventKeys() const override { return handler_ != nullptr ? "OutputToEvent=Yes " : ""; }
  bool Begin() override {
    text_ = w_->call->buffer + kCallerHead;
    text_[0] = '\0';
    return true;
  }
  void End() override {}
};

// An item of the output note (the evaluation note): replaced only with
// Overwrite=Yes, written as text items (HTMLTextItemName), as a new
// rich-text item (CreateRTItem=, the default) or gathered whole and stored
// as the direct item form.
class HtmlItemOutput : public HtmlOutput {
 public:
  explicit HtmlItemOutput(HtmlWriter* w) : HtmlOutput(w) { handler_ = w->call->actOnText; }
  ~HtmlItemOutput() override {
    if (block_ != NULLHANDLE) {
      MemUnlock(block_);
      MemFree(block_);
    }
  }

  const char* DefaultName() const override { return w_->item->itemName; }
  const char* EventKeys() const override {
    return handler_ != nullptr ? "OutputToEvent=Yes OutputAllToEvent=Yes " : "";
  }
  bool Begin() override {
    const NOTEHANDLE note = w_->outNote;
    if (note == NULLHANDLE) {
      Fail(w_->item, kStatusNoRecord);
      return false;
    }
    if (NSFItemInfo(note, w_->name, 0, nullptr, nullptr, nullptr, nullptr) == NOERROR &&
        !OptionIs(w_->options, "Overwrite=", "Yes")) {
      Fail(w_->item, kStatusTargetItemExists);
      return false;
    }
    DHANDLE block = NULLHANDLE;
    const STATUS allocated = OSMemAlloc(0x8000, kHtmlItemBlockSize, &block);
    if (allocated != NOERROR) {
      Fail(w_->item, allocated);
      return false;
    }
    ItemDelete(note, w_->name, 0);
    SessionGlobals* g = w_->globals;
    if (g->HTMLTextItemName != nullptr) {
      form_ = ItemForm::kTextItems;
      handler_ = AppendHTMLToTarget;
    } else if (!OptionIs(w_->options, "CreateRTItem=", "No")) {
      form_ = ItemForm::kRichText;
      newItem_ = new (std::nothrow) VexilRTItem(w_->session);
      if (newItem_ != nullptr) {
        newItem_->CreateBackend(note, w_->name, 1);
        if (newItem_->defaultChunk == nullptr) newItem_->defaultChunk = newItem_->DefineChunk("Everything");
      }
      if (newItem_ == nullptr || newItem_->defaultChunk == nullptr ||
          newItem_->defaultChunk->context == nullptr) {
        delete newItem_;
        newItem_ = nullptr;
        MemFree(block);
        return false;
      }
      g->HTMLTargetChunk = newItem_->defaultChunk;
      newItem_->cacheRecords = 1;
      handler_ = AppendHTMLToTarget;
    } else {
      // The page is gathered whole, so that a long one is stored whole.
      handler_ = GatherPiece;
    }
    block_ = block;
    char* bytes = static_cast<char*>(MemLock(block_));
    std::memset(bytes, 0, kHtmlItemBlockSize);
    text_ = bytes + kHtmlItemHead;
    room_ = kHtmlItemRoom;
    return true;
  }
  // The direct form gathers what the handler is given while the page is
  // made.
  void Put(const char* text, DWORD length) override {
    Gathering gathering(this);
    HtmlOutput::Put(text, length);
  }
  bool Rendered(MimeBodyRequest& request) override {
    Gathering gathering(this);
    return HtmlOutput::Rendered(request);
  }
  void End() override {
    if (form_ == ItemForm::kDirect && w_->leftOut.count == 0) {
      gathered_ += text_;
      const STATUS stored =
          StoreDirectItem(w_->item, w_->outNote, w_->name, gathered_, [&] {
            char v[kValueSize];
            return GetOptionValue(w_->options.c_str(), "PassthruHTML=", v) != 0 &&
                   strcasecmp(v, "No") != 0;
          }());
      if (stored != NOERROR) Fail(w_->item, stored);
    } else if (form_ == ItemForm::kRichText) {
      const STATUS passthru = ApplyPassthru();
      if (passthru != NOERROR) Fail(w_->item, passthru);
      newItem_->Commit();
      if (newItem_->status != NOERROR) Fail(w_->item, newItem_->status);
      delete newItem_;
      newItem_ = nullptr;
    }
    w_->globals->HTMLTargetChunk = nullptr;
    MemUnlock(block_);
    MemFree(block_);
    block_ = NULLHANDLE;
  }

 private:
  // PassthruHTML= on the new item: "ALL" puts all of it in pass-through
  // HTML, "Text" each of its runs of text that is not blank; any other
  // value leaves it as made. The status of a setting that failed.
  STATUS ApplyPassthru() {
    char value[kValueSize];
    if (GetOptionValue(w_->options.c_str(), "PassthruHTML=", value) == 0) return NOERROR;
    if (strcasecmp(value, "ALL") == 0) {
      // The new item's own chunk; the exported item is never changed.
      VexilRTChunk* chunk = w_->globals->HTMLTargetChunk != nullptr ? w_->globals->HTMLTargetChunk
                                                                     : newItem_->defaultChunk;
      if (chunk == nullptr) return NOERROR;
      return chunk->SetPropertyNumber("PassthruHTML", -1) == 1 ? NOERROR : chunk->status;
    }
    if (strcasecmp(value, "Text") != 0) return NOERROR;
    VexilRTChunk* chunk = newItem_->DefineChunk("NonBlankText 1");
    if (chunk == nullptr) return NOERROR;
    STATUS status = NOERROR;
    do {
      if (chunk->SetPropertyNumber("PassthruHTML", -1) != 1) status = chunk->status;
    } while (status == NOERROR && chunk->GetNextTarget(1) == 1);
    delete chunk;
    return status;
  }

  // While the page is made in the direct form, the pieces are gathered.
  class Gathering {
   public:
    explicit Gathering(HtmlItemOutput* out) : before_(g_gathered) {
      if (out->form_ == ItemForm::kDirect) g_gathered = &out->gathered_;
    }
    ~Gathering() { g_gathered = before_; }

   private:
    std::string* before_;
  };

  ItemForm form_ = ItemForm::kDirect;
  DHANDLE block_ = NULLHANDLE;
  VexilRTItem* newItem_ = nullptr;
  std::string gathered_;
};

// The output of a call: a stream is a file target whatever the file flag
// says, so that an export never changes the note; else the caller's
// buffer, else an item of the output note.
std::unique_ptr<HtmlOutput> MakeHtmlOutput(HtmlWriter* w) {
  const HtmlCall& call = *w->call;
  if (call.toFile != 0 || call.stream != nullptr) return std::make_unique<HtmlFileOutput>(w);
  if (call.buffer != nullptr) return std::make_unique<HtmlMemoryOutput>(w);
  return std::make_unique<HtmlItemOutput>(w);
}

// ---- Stages ----------------------------------------------------------------------

// The writer's options (every other key is the renderer's) and the note
// an item target goes into.
void OptionsStage(HtmlWriter* w) {
  const HtmlCall& call = *w->call;
  if (call.options != nullptr)
    w->options.assign(call.options, call.optionsLength != 0 ? call.optionsLength
                                                            : std::strlen(call.options));
  VexilRTItem* item = w->item;
  char value[kValueSize];
  if (GetOptionValue(w->options.c_str(), "EvalHandle=", value))
    item->evaluationNoteHandle = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
  if (item->evaluationNoteHandle == 0) item->evaluationNoteHandle = item->noteHandle;
  w->outNote = item->evaluationNoteHandle;
}

// What is rendered: a MIME body's page made whole (its images and inline
// files beside it: BasePathname=, else the output's own path), else the
// item's records loaded whole and its default chunk. False when the call
// ends here.
bool SourceStage(HtmlWriter* w) {
  VexilRTItem* item = w->item;
  const WORD item_type =
      item->noteHandle != NULLHANDLE ? GetItemDataType(item->noteHandle, item->itemName) : 0;
  w->mime = item_type == TYPE_MIME_PART;
  if (w->mime) {
    std::string base = w->out->MimeBase();
    char value[kValueSize];
    if (GetOptionValue(w->options.c_str(), "BasePathname=", value)) base = value;
    if (w->out->WholeMimePage(base)) return false;
    // The page is made whole before the target is set up (an item target
    // may replace the very item it is made from) and then goes to the
    // target as a rendered page does.
    const STATUS made = WriteMimePage(item, base.c_str(), &w->mimePage);
    if (made != NOERROR) {
      Fail(item, made);
      return false;
    }
    return true;
  }
  if (item->state->loadedRecords != nullptr && item->cacheRecords != 0) item->Commit();
  // A body that does not load whole fails the call before any target is
  // opened or written: the page would leave the rest out.
  const STATUS load = LoadWholeItemRecords(item);
  if (load != NOERROR) {
    Fail(item, load);
    return false;
  }
  EnsureDefaultChunk(item);
  return true;
}

// MarkDelimitedHTML=Yes: the delimiters of hand-written HTML highlighted
// in the records the page is rendered from (only an item its default chunk
// is attached to is rendered). A highlight or reload that fails ends the
// call as a load failure does, before any target is opened. False then.
bool MarkStage(HtmlWriter* w) {
  VexilRTItem* item = w->item;
  if (!item->isConnected || item->defaultChunk == nullptr || item->defaultChunk->item != item)
    return true;
  const STATUS marked = MarkDelimitedHtml(item);
  if (marked == NOERROR) return true;
  TaskLogMessage("HTML export: the delimiters of MarkDelimitedHTML= were not highlighted", marked);
  Fail(item, marked);
  return false;
}

// The renderer's options and the page's name. BasePathname= names the
// page: the pictures and files it names go into the page's folder, beside
// it, not into a directory of the page's own name (unless the options name
// their folders). A caller that names the pages' URL folder
// (DefaultURLDirectory=, as the server task's page export does, its
// BasePathname= being that folder on disk) has laid the files out itself
// and keeps its layout.
void RenderOptionsStage(HtmlWriter* w) {
  const HtmlCall& call = *w->call;
  const std::string& options = w->options;
  w->renderOptions = options;
  char value[kValueSize];
  char url_folder[kValueSize];
  // The file the renderer names the pictures' folder after: the target's
  // name. A stream of the part-number form has no file name of its own;
  // when BasePathname= names its page, that is the file, so the stream
  // and the file of that name hold the same page.
  w->pageName = w->name;
  if (!GetOptionValue(options.c_str(), "DefaultURLDirectory=", url_folder) &&
      GetOptionValue(options.c_str(), "BasePathname=", value)) {
    if (call.stream != nullptr && call.toFile == 0 && value[0] != '\0') w->pageName = value;
    const std::string folder = PageFolder(value);
    const char quote = folder.find('\'') == std::string::npos ? '\'' : '"';
    if (!folder.empty() && folder.find(quote) == std::string::npos) {
      for (const char* key : {"ImageDirectory=", "AttachmentDirectory="})
        if (!GetOptionValue(options.c_str(), key, value))
          w->renderOptions = key + (quote + folder + quote) + " " + w->renderOptions;
    }
  }
  w->renderOptions = w->out->EventKeys() + w->renderOptions;
}

// The page into the output: a MIME body's page whole, else the item's
// default chunk rendered. An element the render left out fails the call.
void RenderStage(HtmlWriter* w) {
  VexilRTItem* item = w->item;
  VexilRTChunk* chunk = item->defaultChunk;
  if (w->mime) {
    w->out->Put(w->mimePage.data(), static_cast<DWORD>(w->mimePage.size()));
  } else if (item->isConnected && chunk != nullptr && chunk->item == item) {
    const HtmlCall& call = *w->call;
    if (call.attachmentCount != nullptr && call.graphicCount != nullptr)
      CountElements(item->state->loadedRecords, call.attachmentCount, call.graphicCount);
    char attachment_name[64] = {};
    MimeBodyRequest request;
    request.chunk = chunk;
    request.kind = call.generation;
    request.options = w->renderOptions.c_str();
    request.optionsLength = static_cast<WORD>(std::min<size_t>(w->renderOptions.size(), 0xFFFF));
    request.spillSeries = kSpillSeries;
    request.attachmentName = attachment_name;
    request.targetName = w->pageName.c_str();
    request.collection = call.collection;
    request.queryLinkData = call.queryLinkData;
    request.originator = call.originatorId;
    request.documentIndex = call.documentIndex;
    request.leftOut = &w->leftOut;
    w->out->Rendered(request);
  }
  if (w->leftOut.count != 0) {
    // A page without one of its elements is no export of the item.
    TaskLogMessage("HTML export: rendering of %s at record %lu: %s", 0,
                   w->leftOut.kind != nullptr ? w->leftOut.kind : "an element",
                   static_cast<unsigned long>(w->leftOut.record), LeftOutReason(w->leftOut.kind));
    Fail(item, w->leftOut.kind == kDamagedPictureKind ? ERR_QV_CORRUPT : ERR_QV_NOT_IMPLEMENTED);
  }
}

// One call: the writer record filled from the call record, the output
// chosen, and the stages run in order.
void RunHtmlWriter(VexilRTItem* item, const HtmlCall& call) {
  LSXLsiSession* session = item->session;
  if (session == nullptr || session->globals == nullptr) return;
  if (call.attachmentCount != nullptr) *call.attachmentCount = 0;
  if (call.graphicCount != nullptr) *call.graphicCount = 0;
  HtmlWriter w;
  w.item = item;
  w.session = session;
  w.globals = session->globals;
  w.call = &call;
  w.out = MakeHtmlOutput(&w);
  w.name = call.targetName;
  if (w.name == nullptr || w.name[0] == '\0') w.name = w.out->DefaultName();
  if (w.name == nullptr || w.name[0] == '\0') {
    Fail(item, kStatusNoRecord);
    return;
  }
  OptionsStage(&w);
  if (item->state == nullptr) {
    Fail(item, kStatusOutOfMemory);
    return;
  }
  if (!SourceStage(&w)) return;
  if (!w.mime && OptionIs(w.options, "MarkDelimitedHTML=", "Yes") && !MarkStage(&w)) return;
  if (!w.out->Begin()) return;
  RenderOptionsStage(&w);
  RenderStage(&w);
  w.out->End();
  if (call.resultWord != nullptr) *call.resultWord = 0;
}

}  // namespace

WORD CopyChunkTextToCache(VexilRTChunk* chunk, const char* text, WORD length) {
  return AppendPieceToActOnTextStream(chunk, text, length);
}

WORD AppendHTMLToTarget(VexilRTChunk* chunk, const char* text, WORD length) {
  if (chunk == nullptr || chunk->session == nullptr || chunk->session->globals == nullptr)
    return 0;
  SessionGlobals* g = chunk->session->globals;
  if (g->HTMLTargetChunk != nullptr) {
    if (text != nullptr && length > 0 && g->HTMLTargetChunk->AppendText(text, length, nullptr) == 0)
      g->HTMLTargetChunk->AppendNewLines(0, 1);
    return 0;
  }
  if (g->HTMLTextItemName != nullptr && g->HTMLTextItemName[0] != '\0' && chunk->item != nullptr &&
      text != nullptr) {
    VexilRTItem* item = chunk->item;
    const NOTEHANDLE note =
        item->evaluationNoteHandle != 0 ? item->evaluationNoteHandle : item->noteHandle;
    if (note != NULLHANDLE)
      ItemAppend(note, ITEM_SUMMARY, g->HTMLTextItemName, 0, TYPE_TEXT, text, length);
  }
  return 0;
}

void VexilRTItem::SaveAsHTMLInternal(const char* target_name, const char* generation,
                                     const char* options, WORD options_length, char* buffer,
                                     DWORD* result_word, int to_file, VexilCollection* collection,
                                     ActOnTextCallback act_on_text,
                                     QueryLinkDataCallback query_link_data,
                                     const ORIGINATORID* originator_id, WORD document_index,
                                     FILE* stream, WORD* attachment_count, WORD* graphic_count) {
  HtmlCall call;
  call.targetName = target_name;
  call.generation = generation;
  call.options = options;
  call.optionsLength = options_length;
  call.buffer = buffer;
  call.resultWord = result_word;
  call.toFile = to_file;
  call.collection = collection;
  call.actOnText = act_on_text;
  call.queryLinkData = query_link_data;
  call.originatorId = originator_id;
  call.documentIndex = document_index;
  call.stream = stream;
  call.attachmentCount = attachment_count;
  call.graphicCount = graphic_count;
  RunHtmlWriter(this, call);
}

void VexilRTItem::SaveAsHTMLInternal(const char* target_name, const char* generation,
                                     const char* options, WORD options_length, char* buffer,
                                     DWORD* result_word, int to_file, VexilCollection* collection,
                                     ActOnTextCallback act_on_text,
                                     QueryLinkDataCallback query_link_data,
                                     const ORIGINATORID* originator_id, WORD document_index,
                                     WORD* attachment_count, WORD* graphic_count) {
  SaveAsHTMLInternal(target_name, generation, options, options_length, buffer, result_word,
                     to_file, collection, act_on_text, query_link_data, originator_id,
                     document_index, nullptr, attachment_count, graphic_count);
}

void VexilRTItem::GenerateHTMLForRTItem(WORD part_number, const char* generation,
                                        const char* options, WORD options_length, char* buffer,
                                        DWORD* result_word, ActOnTextCallback act_on_text,
                                        QueryLinkDataCallback query_link_data, FILE* stream,
                                        WORD* attachment_count, WORD* graphic_count) {
  if (stream == nullptr && (buffer == nullptr || result_word == nullptr)) return;
  char number[16];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(part_number));
  if (act_on_text == nullptr) {
    act_on_text = CopyChunkTextToCache;
    if (part_number == 0 && session != nullptr) session->CleanUpCachedStuff(kActOnTextStream);
  }
  SaveAsHTMLInternal(number, generation, options, options_length, buffer, result_word, 0, nullptr,
                     act_on_text, query_link_data, nullptr, 0, stream, attachment_count,
                     graphic_count);
}

void VexilRTItem::GenerateHTMLForRTItem(WORD part_number, const char* generation,
                                        const char* options, WORD options_length, char* buffer,
                                        DWORD* result_word, ActOnTextCallback act_on_text,
                                        QueryLinkDataCallback query_link_data,
                                        WORD* attachment_count, WORD* graphic_count) {
  if (buffer == nullptr || result_word == nullptr) return;
  GenerateHTMLForRTItem(part_number, generation, options, options_length, buffer, result_word,
                        act_on_text, query_link_data, nullptr, attachment_count, graphic_count);
}

void VexilRTItem::ExportToHTML(const char* target_name, const char* generation,
                               const char* options, WORD options_length,
                               QueryLinkDataCallback query_link_data) {
  SaveAsHTMLInternal(target_name, generation, options, options_length, nullptr, nullptr, 1,
                     nullptr, nullptr, query_link_data, nullptr, 0, nullptr, nullptr, nullptr);
}

void VexilRTItem::ConvertToHTML(const char* target_name, const char* generation,
                                const char* options, WORD options_length,
                                QueryLinkDataCallback query_link_data) {
  RefreshDebugLevel();
  SaveAsHTMLInternal(target_name, generation, options, options_length, nullptr, nullptr, 0,
                     nullptr, nullptr, query_link_data, nullptr, 0, nullptr, nullptr, nullptr);
}

void VexilRTItem::ConvertToHTMLText(const char* target_name, const char* generation,
                                    const char* options, WORD options_length,
                                    QueryLinkDataCallback query_link_data) {
  if (session == nullptr || session->globals == nullptr) return;
  GlobalScope<const char*> text_items(session->globals->HTMLTextItemName,
                                      target_name != nullptr ? target_name : "");
  ConvertToHTML(target_name, generation, options, options_length, query_link_data);
}

void VexilRTItem::ExportToHTMLAttachment(const char* target_name, const char* generation,
                                         const char* options, WORD options_length,
                                         QueryLinkDataCallback query_link_data) {
  if (session == nullptr) return;
  trackedblock_info* block =
      VexilAllocBlock(session, __LINE__, __FILE__, kHtmlItemBlockSize, 1);
  if (block == nullptr) {
    Fail(this, kStatusOutOfMemory);
    return;
  }
  char* bytes = static_cast<char*>(block->data);
  // The page gathered whole: a long one is stored whole.
  std::string page;
  std::string* gathered_before = g_gathered;
  g_gathered = &page;
  SaveAsHTMLInternal(target_name, generation, options, options_length, bytes, nullptr, 0, nullptr,
                     GatherPiece, query_link_data, nullptr, 0, nullptr, nullptr);
  g_gathered = gathered_before;
  page += bytes + kCallerHead;
  VexilReleaseBlock(session, block);
  if (page.empty()) return;
  const NOTEHANDLE note = evaluationNoteHandle != 0 ? evaluationNoteHandle : noteHandle;
  const char* name = target_name != nullptr && target_name[0] != '\0' ? target_name : itemName;
  char value[kValueSize];
  STATUS stored = NOERROR;
  if (GetOptionValue(options, "IncludeAsField=", value) && strcasecmp(value, "Yes") == 0) {
    // A text item holds less than 64 KB: a longer page is not cut.
    if (page.size() >= kHtmlFieldLimit) {
      TaskLogMessage("HTML export: the page of %lu bytes does not fit the text item \"%s\"", 0,
                     static_cast<unsigned long>(page.size()), kHtmlFieldName);
      Fail(this, kStatusGenericFailure);
      return;
    }
    stored = ItemSetTextWithFlag(note, kHtmlFieldName, page.c_str(),
                                 static_cast<WORD>(page.size()), 0);
  } else {
    DBHANDLE db = databaseHandle;
    if (db == 0 && note != NULLHANDLE) NoteGetInfo(note, _NOTE_DB, &db);
    stored = WriteAttachmentObject(db, note, name, page.data(), static_cast<DWORD>(page.size()));
  }
  if (stored != NOERROR) Fail(this, stored);
}

}  // namespace qv
