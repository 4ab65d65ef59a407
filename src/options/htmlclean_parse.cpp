// The cleaner's parse: the input staged as UTF-8, libtidy configured and run
// on it through an input source of ours and with an allocator of ours, and
// its tree copied into the engine's document.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>
#include <unicode/ucnv.h>

#include "options/htmlclean_internal.h"
#include "platform/task.h"

namespace qv::htmlclean {

namespace {

// ---------------------------------------------------------------------------
// Staging.

void PutUtf8(std::string* s, unsigned int c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (c >> 6)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (c >> 12)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (c >> 18)));
    s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Code points of the run: from the reader, or for ISO-2022 input from the
// reader's bytes decoded as a whole.
class CodeSource {
 public:
  explicit CodeSource(HTMLInputStream* in) : in_(in) {}
  bool Prepare(size_t limit) {
    if (in_->encoding != kHtmlEncIso2022) return true;
    std::string bytes;
    for (int c; (c = ReadHTMLChar(in_)) >= 0;) {
      bytes.push_back(static_cast<char>(c));
      if (bytes.size() > limit) return false;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cv = ucnv_open("ISO-2022-JP-2", &err);
    if (U_FAILURE(err)) return false;
    decoded_.resize(bytes.size() * 4 + 16);
    const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cv, decoded_.data(),
                                          static_cast<int32_t>(decoded_.size()), bytes.data(),
                                          static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(cv);
    decoded_.resize(U_SUCCESS(err) ? n : 0);
    iso_ = true;
    return true;
  }
  int Next() {
    if (back_ >= 0) {
      const int c = back_;
      back_ = -1;
      return c;
    }
    if (!iso_) {
      const int c = ReadHTMLChar(in_);
      nbsp_ = in_->nbspFlag != 0 && c == ' ';
      return c;
    }
    nbsp_ = false;
    if (at_ >= decoded_.size()) return -1;
    const auto b = static_cast<unsigned char>(decoded_[at_++]);
    if (b < 0x80) return b;
    const int need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    int v = b & (0x3F >> need);
    for (int k = 0; k < need && at_ < decoded_.size(); ++k) {
      v = (v << 6) | (static_cast<unsigned char>(decoded_[at_++]) & 0x3F);
    }
    return v;
  }
  void Unget(int c) { back_ = c; }
  bool LastWasNbsp() const { return nbsp_; }

 private:
  HTMLInputStream* in_;
  std::string decoded_;
  size_t at_ = 0;
  bool iso_ = false;
  int back_ = -1;
  bool nbsp_ = false;
};

bool SingleByte(int encoding) {
  return encoding == kHtmlEncRaw || encoding == kHtmlEncAscii || encoding == kHtmlEncLatin1 ||
         encoding == kHtmlEncMac;
}

bool EndsInWhiteSpace(const std::string& s) {
  if (s.empty()) return false;
  const char c = s.back();
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '_' || c == '-' || c == '.';
}

void AddName(std::string* list, const std::string& name) {
  // The lists stay short (a handful of Office names), so a search will do.
  const std::string key = "," + name + ",";
  if (("," + *list + ",").find(key) != std::string::npos) return;
  if (!list->empty()) list->push_back(',');
  *list += name;
}

// The elements open at a point of the scan, and where each name last
// opened, so that an end tag or an implied end finds its element without
// walking the list.
class OpenElements {
 public:
  static constexpr long kNone = -1;
  size_t size() const { return names_.size(); }
  // The position of the latest open element of the name, kNone without one.
  long Last(const std::string& name) const {
    const auto it = at_.find(name);
    return it == at_.end() || it->second.empty() ? kNone : static_cast<long>(it->second.back());
  }
  void Push(const std::string& name) {
    at_[name].push_back(names_.size());
    names_.push_back(name);
  }
  // Closes the element at the position and every element inside it.
  void CloseFrom(long position) {
    while (static_cast<long>(names_.size()) > position) {
      at_[names_.back()].pop_back();
      names_.pop_back();
    }
  }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::vector<size_t>> at_;
};

// The ends HTML implies: a start tag of an element whose end tag may be
// left out closes the latest open element of the names it closes, unless
// an element of a bounding name opened after that one (a list item closes
// the item before it, but not the item of an outer list). A paragraph is
// closed so by a block's start tag too (a table's is left out: without a
// doctype a table goes inside the paragraph).
struct ImpliedEnd {
  std::vector<std::string> starts;
  std::vector<std::string> closes;
  std::vector<std::string> bounds;
};
const std::vector<ImpliedEnd>& ImpliedEnds() {
  static const std::vector<ImpliedEnd> kEnds = {
      {{"li"}, {"li"}, {"ul", "ol", "menu"}},
      {{"dt", "dd"}, {"dt", "dd"}, {"dl"}},
      {{"td", "th"}, {"td", "th"}, {"tr", "table"}},
      {{"tr"}, {"tr"}, {"table", "thead", "tbody", "tfoot"}},
      {{"thead", "tbody", "tfoot"}, {"thead", "tbody", "tfoot"}, {"table"}},
      {{"option"}, {"option"}, {"select", "datalist", "optgroup"}},
      {{"optgroup"}, {"optgroup"}, {"select"}},
      {{"p", "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
        "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4",
        "h5", "h6", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "pre", "section",
        "summary", "ul"},
       {"p"},
       {"table", "td", "th", "caption", "button", "object", "marquee", "applet", "template",
        "html"}},
  };
  return kEnds;
}

long LatestOf(const OpenElements& open, const std::vector<std::string>& names) {
  long latest = OpenElements::kNone;
  for (const std::string& name : names) latest = std::max(latest, open.Last(name));
  return latest;
}

// Closes what the start tag of the name implies is closed.
void CloseImpliedEnds(OpenElements* open, const std::string& name) {
  static const std::unordered_map<std::string, const ImpliedEnd*> kByStart = [] {
    std::unordered_map<std::string, const ImpliedEnd*> by_start;
    for (const ImpliedEnd& end : ImpliedEnds())
      for (const std::string& start : end.starts) by_start[start] = &end;
    return by_start;
  }();
  const auto it = kByStart.find(name);
  if (it == kByStart.end()) return;
  const long closed = LatestOf(*open, it->second->closes);
  if (closed != OpenElements::kNone && closed > LatestOf(*open, it->second->bounds))
    open->CloseFrom(closed);
}

// The tag scan: unknown names and the deepest nesting of elements (an end
// tag closes the latest open element of its name and those inside it, one
// that closes nothing open is passed over; in HTML the ends a start tag
// implies close elements too, so that paragraphs, list items and cells
// without end tags are not counted as nested). Comments, declarations and
// the content of raw-text elements are passed over. The scan stops once
// the nesting passes kHtmlNestingLimit (the input is refused), so the list
// of open elements stays short.
void ScanTags(StagedInput* staged, bool xml) {
  const std::string& s = staged->utf8;
  const size_t n = s.size();
  OpenElements open;
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos && staged->maxDepth <= kHtmlNestingLimit) {
    if (s.compare(i, 4, "<!--") == 0) {
      const size_t j = s.find("-->", i + 4);
      i = j == std::string::npos ? n : j + 3;
      continue;
    }
    if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      const size_t j = s.find('>', i + 2);
      i = j == std::string::npos ? n : j + 1;
      continue;
    }
    const bool end = i + 1 < n && s[i + 1] == '/';
    size_t k = i + 1 + (end ? 1 : 0);
    if (k >= n || !((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z'))) {
      ++i;
      continue;
    }
    std::string name;
    while (k < n && IsNameChar(static_cast<unsigned char>(s[k]))) {
      char c = s[k++];
      if (!xml && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name.push_back(c);
    }
    // The tag's end, quotes respected; its attributes counted as the words
    // outside quotes.
    char quote = 0;
    size_t j = k;
    int words = 0;
    bool in_word = false;
    for (; j < n; ++j) {
      const char c = s[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (!blank && !in_word) ++words;
      in_word = !blank;
    }
    if (words > staged->maxAttributes) staged->maxAttributes = words;
    const bool self_closing = j < n && j > k && s[j - 1] == '/';
    i = j < n ? j + 1 : n;
    const HtmlTagInfo* tag = xml ? nullptr : FindHtmlTag(name.c_str());
    if (!xml && !end && tag == nullptr && name.size() < 128) {
      AddName(&staged->unknownInline, name);
    }
    if (!xml && tag != nullptr && (tag->model & html_model::kEmpty) != 0) continue;
    if (end) {
      const long opened = open.Last(name);
      if (opened != OpenElements::kNone) open.CloseFrom(opened);
      continue;
    }
    if (self_closing) continue;
    if (!xml) CloseImpliedEnds(&open, name);
    open.Push(name);
    if (static_cast<int>(open.size()) > staged->maxDepth) staged->maxDepth = static_cast<int>(open.size());
    if (!xml && tag != nullptr && (tag->model & html_model::kRawText) != 0) {
      // Up to the element's own end tag.
      const std::string close = "</" + name;
      size_t at = i;
      for (;;) {
        at = s.find("</", at);
        if (at == std::string::npos) {
          i = n;
          break;
        }
        if (strncasecmp(s.c_str() + at, close.c_str(), close.size()) == 0) {
          i = at;
          break;
        }
        at += 2;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The allocator: every block of a run is on one list, so that a run that
// fails (out of memory, libtidy's panic) frees all of them and returns to
// the driver instead of ending the process.

struct BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  size_t size;
  size_t pad;
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0, "header keeps alignment");

struct RunAllocator {
  TidyAllocator base;
  BlockHeader head;  // circular list of live blocks
  size_t used;
  size_t limit;
  std::jmp_buf* jump;
};

[[noreturn]] void FailRun(RunAllocator* a, const char* message) {
  TaskLogMessage("Fatal error: %s", 257, message);
  std::longjmp(*a->jump, 1);
}

void* TIDY_CALL RunAlloc(TidyAllocator* self, size_t n) {
  auto* a = reinterpret_cast<RunAllocator*>(self);
  if (n > a->limit - a->used) FailRun(a, "Out of memory!");
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + n));
  if (h == nullptr) FailRun(a, "Out of memory!");
  h->size = n;
  h->next = a->head.next;
  h->prev = &a->head;
  a->head.next->prev = h;
  a->head.next = h;
  a->used += n;
  return h + 1;
}

void TIDY_CALL RunFree(TidyAllocator* self, void* p) {
  if (p == nullptr) return;
  auto* a = reinterpret_cast<RunAllocator*>(self);
  auto* h = static_cast<BlockHeader*>(p) - 1;
  h->prev->next = h->next;
  h->next->prev = h->prev;
  a->used -= h->size;
  std::free(h);
}

void* TIDY_CALL RunRealloc(TidyAllocator* self, void* p, size_t n) {
  if (p == nullptr) return RunAlloc(self, n);
  auto* a = reinterpret_cast<RunAllocator*>(self);
  auto* h = static_cast<BlockHeader*>(p) - 1;
  if (n > h->size && n - h->size > a->limit - a->used) FailRun(a, "Out of memory!");
  BlockHeader* prev = h->prev;
  BlockHeader* next = h->next;
  const size_t old = h->size;
  auto* g = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + n));
  if (g == nullptr) FailRun(a, "Out of memory!");
  g->size = n;
  prev->next = g;
  next->prev = g;
  a->used = a->used - old + n;
  return g + 1;
}

void TIDY_CALL RunPanic(TidyAllocator* self, ctmbstr message) {
  FailRun(reinterpret_cast<RunAllocator*>(self), message != nullptr ? message : "Out of memory!");
}

const TidyAllocatorVtbl kRunAllocatorVtbl = {RunAlloc, RunRealloc, RunFree, RunPanic};

void FreeAllBlocks(RunAllocator* a) {
  for (BlockHeader* h = a->head.next; h != &a->head;) {
    BlockHeader* next = h->next;
    std::free(h);
    h = next;
  }
  a->head.next = a->head.prev = &a->head;
  a->used = 0;
}

// ---------------------------------------------------------------------------
// libtidy's input source over the staged bytes, and a sink that drops its
// reports.

// libtidy pushes back several bytes (its byte-order-mark test reads three),
// so the bytes pushed back form a small stack.
struct ByteSource {
  const std::string* bytes;
  size_t at;
  int pushed;
  byte back[16];
};

int TIDY_CALL SourceGetByte(void* data) {
  auto* s = static_cast<ByteSource*>(data);
  if (s->pushed > 0) return s->back[--s->pushed];
  if (s->at >= s->bytes->size()) return EndOfStream;
  return static_cast<unsigned char>((*s->bytes)[s->at++]);
}
void TIDY_CALL SourceUngetByte(void* data, byte b) {
  auto* s = static_cast<ByteSource*>(data);
  if (s->pushed < static_cast<int>(sizeof s->back)) s->back[s->pushed++] = b;
}
Bool TIDY_CALL SourceEof(void* data) {
  auto* s = static_cast<ByteSource*>(data);
  return s->pushed == 0 && s->at >= s->bytes->size() ? yes : no;
}
void TIDY_CALL DropByte(void*, byte) {}
Bool TIDY_CALL NoReport(TidyDoc, TidyReportLevel, uint, uint, ctmbstr) { return no; }

// ---------------------------------------------------------------------------
// The copy.

HtmlNodeKind KindOf(TidyNodeType t) {
  switch (t) {
    case TidyNode_Text: return HtmlNodeKind::kText;
    case TidyNode_Comment: return HtmlNodeKind::kComment;
    case TidyNode_DocType: return HtmlNodeKind::kDocType;
    case TidyNode_ProcIns: return HtmlNodeKind::kProcIns;
    case TidyNode_CDATA: return HtmlNodeKind::kCData;
    case TidyNode_Section: return HtmlNodeKind::kSection;
    case TidyNode_Asp: return HtmlNodeKind::kAsp;
    case TidyNode_Jste: return HtmlNodeKind::kJste;
    case TidyNode_Php: return HtmlNodeKind::kPhp;
    case TidyNode_XmlDecl: return HtmlNodeKind::kXmlDecl;
    default: return HtmlNodeKind::kElement;
  }
}

// The marker back to U+00A0 (one byte shorter each), in place; returns the
// new length.
size_t UnmarkNbsp(char* s, size_t n) {
  size_t w = 0;
  for (size_t r = 0; r < n;) {
    if (r + 2 < n && static_cast<unsigned char>(s[r]) == 0xEF &&
        static_cast<unsigned char>(s[r + 1]) == 0xB7 && static_cast<unsigned char>(s[r + 2]) == 0x90) {
      s[w++] = static_cast<char>(0xC2);
      s[w++] = static_cast<char>(0xA0);
      r += 3;
    } else {
      s[w++] = s[r++];
    }
  }
  s[w] = '\0';
  return w;
}

// Whether a processing instruction holds text behind its name. libtidy
// answers the value of one that holds none ("<?x?>", "<??>") by copying a
// negative length from its read buffer, so such a node's value is never
// asked for: it is found empty from the node as libtidy prints it.
bool ProcessingInstructionHasText(TidyDoc tdoc, TidyNode t, TidyBuffer* buf) {
  tidyBufClear(buf);
  if (!tidyNodeGetText(tdoc, t, buf) || buf->size < 2) return false;
  std::string_view text(reinterpret_cast<const char*>(buf->bp), buf->size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.substr(0, 2) != "<?") return false;
  text.remove_prefix(2);
  const char* name = tidyNodeGetName(t);
  const std::size_t name_length = name != nullptr ? std::strlen(name) : 0;
  if (text.substr(0, name_length) == std::string_view(name != nullptr ? name : "", name_length)) {
    text.remove_prefix(name_length);
  }
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  if (!text.empty() && text.back() == '?') text.remove_suffix(1);
  return !text.empty();
}

HtmlNode* CopyNode(TidyDoc tdoc, TidyNode t, HtmlDocument* doc, TidyBuffer* buf, bool xml) {
  const TidyNodeType type = tidyNodeGetType(t);
  const HtmlNodeKind kind = KindOf(type);
  HtmlNode* n = nullptr;
  if (kind == HtmlNodeKind::kElement) {
    const char* name = tidyNodeGetName(t);
    n = NewHtmlNode(doc, kind, name != nullptr ? name : "span");
    if (xml) {
      n->tag = nullptr;
      n->model = 0;
    }
    if (type == TidyNode_StartEnd) n->model |= html_model::kEmpty;
  } else {
    n = NewHtmlNode(doc, kind, nullptr);
    if (kind == HtmlNodeKind::kDocType || kind == HtmlNodeKind::kXmlDecl ||
        kind == HtmlNodeKind::kProcIns) {
      const char* name = tidyNodeGetName(t);
      if (name != nullptr) n->name = HtmlDocString(doc, name, std::strlen(name));
    }
    const bool valued = kind != HtmlNodeKind::kXmlDecl &&
                        (kind != HtmlNodeKind::kProcIns ||
                         ProcessingInstructionHasText(tdoc, t, buf));
    tidyBufClear(buf);
    if (valued && tidyNodeGetValue(tdoc, t, buf) && buf->size > 0) {
      n->text = HtmlDocString(doc, reinterpret_cast<const char*>(buf->bp), buf->size);
      n->textLength = static_cast<DWORD>(UnmarkNbsp(n->text, buf->size));
    } else {
      n->text = HtmlDocString(doc, "", 0);
    }
  }
  HtmlAttr** tail = &n->attrs;
  for (TidyAttr a = tidyAttrFirst(t); a != nullptr; a = tidyAttrNext(a)) {
    const char* name = tidyAttrName(a);
    if (name == nullptr || FindHtmlAttr(n, name) != nullptr) continue;  // the first one counts
    auto* attr = static_cast<HtmlAttr*>(HtmlDocAlloc(doc, sizeof(HtmlAttr)));
    attr->name = HtmlDocString(doc, name, std::strlen(name));
    const char* value = tidyAttrValue(a);
    attr->value = nullptr;
    if (value != nullptr) {
      const size_t len = std::strlen(value);
      attr->value = HtmlDocString(doc, value, len);
      UnmarkNbsp(attr->value, len);
    }
    attr->next = nullptr;
    *tail = attr;
    tail = &attr->next;
  }
  return n;
}

// Copies libtidy's tree under the document root, as a loop over the links.
void CopyTree(TidyDoc tdoc, TidyBuffer* buf, HtmlDocument* doc, bool xml) {
  TidyNode root = tidyGetRoot(tdoc);
  TidyNode t = tidyGetChild(root);
  HtmlNode* parent = doc->root;
  while (t != nullptr) {
    HtmlNode* n = CopyNode(tdoc, t, doc, buf, xml);
    AppendHtmlChild(parent, n);
    TidyNode child = tidyGetChild(t);
    if (child != nullptr) {
      parent = n;
      t = child;
      continue;
    }
    while (t != nullptr) {
      TidyNode next = tidyGetNext(t);
      if (next != nullptr) {
        t = next;
        break;
      }
      t = tidyGetParent(t);
      if (t == root || t == nullptr) {
        t = nullptr;
        break;
      }
      parent = parent->parent;
    }
  }
}

// The part of a run that libtidy's allocator may leave by its jump: only
// plain data lives in this frame.
struct RunState {
  RunAllocator alloc;
  std::jmp_buf jump;
  TidyDoc tdoc;
  TidyBuffer buf;
  ByteSource source;
  TidyInputSource input;
  TidyOutputSink sink;
  HtmlDocument* doc;
  int status;  // 0, 257 (memory), 1 (copy ran out of memory)
};

void RunParse(RunState* st, const StagedInput* staged, bool xml) {
  st->tdoc = tidyCreateWithAllocator(&st->alloc.base);
  tidyInitSink(&st->sink, nullptr, DropByte);
  tidySetErrorSink(st->tdoc, &st->sink);
  tidySetReportFilter(st->tdoc, NoReport);
  ConfigureParser(st->tdoc, xml, *staged);
  st->source.bytes = &staged->utf8;
  st->source.at = 0;
  st->source.pushed = 0;
  tidyInitSource(&st->input, &st->source, SourceGetByte, SourceUngetByte, SourceEof);
  tidyParseSource(st->tdoc, &st->input);
  st->doc->errors = tidyErrorCount(st->tdoc);
  st->doc->warnings = tidyWarningCount(st->tdoc);
  tidyBufInitWithAllocator(&st->buf, &st->alloc.base);
  try {
    CopyTree(st->tdoc, &st->buf, st->doc, xml);
  } catch (const std::bad_alloc&) {
    st->status = 1;
  }
  tidyBufFree(&st->buf);
  tidyRelease(st->tdoc);
  st->tdoc = nullptr;
}

}  // namespace

bool StageInput(HTMLInputStream* in, bool xml, StagedInput* staged) {
  staged->utf8.clear();
  CodeSource src(in);
  if (!src.Prepare(kHtmlInputLimit)) {
    staged->tooLarge = true;
    return false;
  }
  std::string& out = staged->utf8;
  const bool single = SingleByte(in->encoding);
  for (int c; (c = src.Next()) >= 0;) {
    if (out.size() > kHtmlInputLimit) {
      staged->tooLarge = true;
      return false;
    }
    if (c == static_cast<int>(kNbspMarker)) {
      PutUtf8(&out, 0xFFFD);
      continue;
    }
    if (c == ' ' && src.LastWasNbsp()) {
      PutUtf8(&out, kNbspMarker);
      continue;
    }
    if (c != '&' || xml) {
      PutUtf8(&out, static_cast<unsigned int>(c));
      continue;
    }
    // An entity this reader settles itself: "&nbsp;", and "&#160;" in
    // single-byte input.
    char name[8];
    int len = 0;
    int d = src.Next();
    while (d >= 0 && len < 7 && ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') ||
                                 (d >= '0' && d <= '9') || (d == '#' && len == 0))) {
      name[len++] = static_cast<char>(d);
      d = src.Next();
    }
    name[len] = '\0';
    if (d == ';' && std::strcmp(name, "nbsp") == 0) {
      PutUtf8(&out, kNbspMarker);
      continue;
    }
    if (d == ';' && single &&
        (std::strcmp(name, "#160") == 0 || strcasecmp(name, "#xa0") == 0)) {
      if (!EndsInWhiteSpace(out)) out.push_back(' ');
      continue;
    }
    out.push_back('&');
    out.append(name, static_cast<size_t>(len));
    if (d >= 0) src.Unget(d);
  }
  ScanTags(staged, xml);
  return true;
}

void ConfigureParser(const void* tidy_doc, bool xml, const StagedInput& staged) {
  auto tdoc = static_cast<TidyDoc>(tidy_doc);  // an opaque handle
  tidyOptSetBool(tdoc, TidyQuiet, yes);
  tidyOptSetBool(tdoc, TidyShowWarnings, no);
  tidyOptSetBool(tdoc, TidyShowInfo, no);
  tidyOptSetInt(tdoc, TidyShowErrors, 0);
  tidyOptSetBool(tdoc, TidyForceOutput, yes);
  tidyOptSetInt(tdoc, TidyIndentSpaces, 2);
  tidyOptSetInt(tdoc, TidyWrapLen, 68);
  tidyOptSetInt(tdoc, TidyTabSize, 4);
  tidyOptSetBool(tdoc, TidyWrapSection, yes);
  tidyOptSetBool(tdoc, TidyWrapAsp, yes);
  tidyOptSetBool(tdoc, TidyWrapJste, yes);
  tidyOptSetBool(tdoc, TidyWrapPhp, yes);
  tidyOptSetBool(tdoc, TidyDropEmptyParas, yes);
  tidyOptSetInt(tdoc, TidyFixComments, TidyYesState);
  tidyOptSetBool(tdoc, TidyFixBackslash, yes);
  tidyOptSetBool(tdoc, TidyQuoteNbsp, yes);
  tidyOptSetBool(tdoc, TidyQuoteAmpersand, yes);
  tidyOptSetBool(tdoc, TidyWord2000, no);
  tidyOptSetBool(tdoc, TidyLogicalEmphasis, no);
  // Defaults of libtidy 5.6 that the cleaner has never had.
  tidyOptSetBool(tdoc, TidyDropEmptyElems, no);
  tidyOptSetBool(tdoc, TidyFixUri, no);
  tidyOptSetBool(tdoc, TidyMark, no);
  tidyOptSetBool(tdoc, TidyAnchorAsName, no);
  tidyOptSetInt(tdoc, TidyMergeDivs, TidyNoState);
  tidyOptSetInt(tdoc, TidyMergeSpans, TidyNoState);
  // The staged input is UTF-8 whatever the source was.
  tidyOptSetValue(tdoc, TidyInCharEncoding, "utf8");
  tidyOptSetBool(tdoc, TidyXmlTags, xml ? yes : no);
  if (!xml) {
    // Tags libtidy lacks (Office's o:p, st1:place ...) are declared for the
    // run, so their content stays; v:imagedata and w:wrap are empty.
    tidyOptSetValue(tdoc, TidyEmptyTags, "v:imagedata, w:wrap");
    if (!staged.unknownInline.empty()) {
      tidyOptSetValue(tdoc, TidyInlineTags, staged.unknownInline.c_str());
    }
  }
}

STATUS ParseStaged(const StagedInput& staged, bool xml, HtmlDocument** out) {
  *out = nullptr;
  HtmlDocument* doc = NewHtmlDocument();
  if (doc == nullptr) {
    TaskLogMessage("Fatal error: %s", 257, "Out of memory!");
    return 257;
  }
  doc->xml = xml ? 1 : 0;
  auto* st = static_cast<RunState*>(std::calloc(1, sizeof(RunState)));
  if (st == nullptr) {
    FreeHtmlDocument(doc);
    TaskLogMessage("Fatal error: %s", 257, "Out of memory!");
    return 257;
  }
  st->alloc.base.vtbl = &kRunAllocatorVtbl;
  st->alloc.head.next = st->alloc.head.prev = &st->alloc.head;
  st->alloc.limit = std::min(kHtmlParseMemoryLimit,
                             kHtmlParseMemoryBase + kHtmlParseMemoryPerByte * staged.utf8.size());
  st->alloc.jump = &st->jump;
  st->doc = doc;
  if (setjmp(st->jump) == 0) {
    RunParse(st, &staged, xml);
  } else {
    st->status = 257;  // logged by the allocator
  }
  FreeAllBlocks(&st->alloc);
  STATUS status = 0;
  if (st->status == 1) {
    TaskLogMessage("Fatal error: %s", 257, "Out of memory!");
    status = 257;
  } else if (st->status != 0) {
    status = 257;
  }
  std::free(st);
  if (status != 0) {
    FreeHtmlDocument(doc);
    return status;
  }
  *out = doc;
  return 0;
}

}  // namespace qv::htmlclean
