// Marked text made plain text for the HTML cleaner (see passthru_text.h).
#include "options/passthru_text.h"

#include <cstring>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/cset.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {
namespace {

// The bytes of a text record before its text: signature, length, font.
constexpr DWORD kTextHeader = layout::CDTEXT::kSize;
// An HTML-begin or HTML-end record: signature, length word 8, four zeros.
constexpr DWORD kRegionRecordLength = 8;
// The most bytes one character of the text can become ("&quot;").
constexpr DWORD kLongestEscape = 6;
constexpr char kEmptyComment[] = "<!-- -->";

const CSETINFO* SessionCharset(LSXLsiSession* session) {
  if (session != nullptr && session->globals != nullptr &&
      session->globals->platformCharset != nullptr)
    return session->globals->platformCharset;
  return CsetGetNative();
}

void PutWord(char* at, WORD value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>(value >> 8);
}

// The state kept from one record of the list to the next.
struct SpanState {
  bool inHtml = false;       // inside a pass-through HTML region
  bool inSpan = false;       // between a start marker and its end marker
  bool justOpened = false;   // nothing written into the span yet
  bool interrupted = false;  // an HTML region was closed for the span
};

// One record being rewritten: the work buffer holds its header and the text
// written so far; a piece that fills it goes out (the first into the node
// itself, the next ones as text records after it) and writing goes on.
class Rewrite {
 public:
  Rewrite(LSXLsiSession* session, RTRecordList* list, RTRecordNode* node, char* work)
      : session_(session), list_(list), node_(node), last_(node), work_(work) {
    std::memcpy(work_, node->data, kTextHeader);
    used_ = kTextHeader;
  }
  // The record's old text is read until the rewrite ends: it goes then.
  ~Rewrite() { ReleaseRecordData(session_, &old_); }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  bool Put(const char* bytes, DWORD n) {
    if (used_ + n > kPassthruWorkSize && !Flush()) return false;
    std::memcpy(work_ + used_, bytes, n);
    used_ += n;
    return true;
  }
  bool Room(DWORD n) { return used_ + n <= kPassthruWorkSize || Flush(); }
  // The rest of the text; the node after which the walk goes on.
  bool Finish() { return Flush(); }
  RTRecordNode* last() const { return last_; }

 private:
  // The work buffer's record into the node (first piece) or a new text
  // record after the last one written; the buffer keeps the header.
  bool Flush() {
    PutWord(work_ + 2, static_cast<WORD>(used_));
    if (!replaced_) {
      char* data = static_cast<char*>(QV_ALLOC(session_, used_, 0));
      if (data == nullptr) return false;
      std::memcpy(data, work_, used_);
      ReleaseRecordExtra(session_, node_);
      old_.data = node_->data;
      old_.flags = static_cast<WORD>(node_->flags & (kNodeOwnsData | kNodeDataShared));
      node_->flags &= static_cast<WORD>(~(kNodeOwnsData | kNodeDataShared));
      node_->data = data;
      node_->length = used_;
      node_->flags |= kNodeOwnsData;
      replaced_ = true;
    } else {
      RTRecordNode* next =
          InsertRecordNodeAfter(session_, list_, last_, SIG_CD_TEXT, used_, used_, 0);
      if (next == nullptr) return false;
      std::memcpy(next->data, work_, used_);
      last_ = next;
    }
    used_ = kTextHeader;
    return true;
  }

  LSXLsiSession* session_;
  RTRecordList* list_;
  RTRecordNode* node_;
  RTRecordNode* last_;
  char* work_;
  RTRecordNode old_;  // the record's data before the rewrite, released last
  DWORD used_ = 0;
  bool replaced_ = false;
};

// A region record (HTML-begin or HTML-end) before or after node.
RTRecordNode* InsertRegionRecord(LSXLsiSession* session, RTRecordList* list, RTRecordNode* node,
                                 WORD signature, bool before) {
  RTRecordNode* added =
      before ? InsertRecordNodeBefore(session, list, node, signature, kRegionRecordLength,
                                      kRegionRecordLength, 0)
             : InsertRecordNodeAfter(session, list, node, signature, kRegionRecordLength,
                                     kRegionRecordLength, 0);
  if (added == nullptr) return nullptr;
  std::memset(added->data, 0, kRegionRecordLength);
  PutWord(added->data, signature);
  PutWord(added->data + 2, static_cast<WORD>(kRegionRecordLength));
  return added;
}

// The bytes of the character at text + at (at least 1, at most the rest).
DWORD CharBytes(const CSETINFO* cset, const char* text, DWORD at, DWORD n) {
  DWORD bytes = 1;
  if (CsetBytesForChars(cset, text + at, 1, &bytes, n - at) != NOERROR || bytes == 0) bytes = 1;
  return bytes > n - at ? n - at : bytes;
}

bool MarkerAt(const char* text, DWORD at, DWORD n, const char* marker, DWORD marker_length) {
  return n - at >= marker_length && std::memcmp(text + at, marker, marker_length) == 0;
}

// Whether a span opens anywhere in the record (or one is open at its
// start): a record without one is passed over unchanged.
bool SpanMet(const char* text, DWORD n, const char* start, DWORD start_length, bool in_span) {
  if (in_span) return true;
  if (n < start_length) return false;
  for (DWORD at = 0; at + start_length <= n; ++at)
    if (std::memcmp(text + at, start, start_length) == 0) return true;
  return false;
}

}  // namespace

STATUS PassthruHtmlText(LSXLsiSession* session, RTRecordList* list, const char* start,
                        const char* end) {
  if (list == nullptr || start == nullptr || end == nullptr || start[0] == '\0' || end[0] == '\0')
    return 0;
  const DWORD start_length = static_cast<DWORD>(std::strlen(start));
  const DWORD end_length = static_cast<DWORD>(std::strlen(end));
  const CSETINFO* cset = SessionCharset(session);
  trackedblock_info* block = nullptr;
  SpanState s;
  for (RTRecordNode* node = list->head; node != nullptr; node = node->next) {
    if (node->signature == SIG_CD_HTMLBEGIN) {
      s.inHtml = true;
      continue;
    }
    if (node->signature == SIG_CD_HTMLEND) {
      s.inHtml = false;
      continue;
    }
    if (node->signature != SIG_CD_TEXT || node->length <= kTextHeader || node->data == nullptr)
      continue;
    const char* text = node->data + kTextHeader;
    const DWORD n = node->length - kTextHeader;
    if (!SpanMet(text, n, start, start_length, s.inSpan)) continue;

    if (block == nullptr) {
      block = VexilAllocBlock(session, __LINE__, __FILE__, kPassthruWorkSize, 0);
      if (block == nullptr || block->data == nullptr) {
        if (block != nullptr) VexilReleaseBlock(session, block);
        TaskLogMessage("Marked pass-through text: no work buffer; the marked text is left as it is",
                       kStatusOutOfMemory);
        return kStatusOutOfMemory;
      }
    }
    Rewrite out(session, list, node, static_cast<char*>(block->data));
    bool ok = true;
    bool reopen = false;  // an HTML-begin record goes after the record
    for (DWORD at = 0; ok && at < n;) {
      if (!s.inSpan) {
        if (MarkerAt(text, at, n, start, start_length)) {
          if (s.inHtml && reopen) {
            // The region this record reopened is closed again before the
            // reopening was written: neither record is needed.
            reopen = false;
            s.inHtml = false;
            s.interrupted = true;
          } else if (s.inHtml) {
            ok = InsertRegionRecord(session, list, node, SIG_CD_HTMLEND, true) != nullptr;
            s.inHtml = false;
            s.interrupted = true;
          }
          s.inSpan = true;
          s.justOpened = true;
          ok = ok && out.Put("[", 1);
          at += start_length;
        } else {
          const DWORD bytes = CharBytes(cset, text, at, n);
          ok = out.Room(bytes) && out.Put(text + at, bytes);
          at += bytes;
        }
        continue;
      }
      // Inside the span.
      if (MarkerAt(text, at, n, end, end_length)) {
        if (s.justOpened) ok = out.Put(kEmptyComment, sizeof kEmptyComment - 1);
        ok = ok && out.Put("]", 1);
        at += end_length;
        s.inSpan = false;
        s.justOpened = false;
        if (s.interrupted) {
          s.interrupted = false;
          s.inHtml = true;
          reopen = true;
        }
        continue;
      }
      if (s.justOpened && text[at] != '<') ok = out.Put(kEmptyComment, sizeof kEmptyComment - 1);
      const DWORD bytes = CharBytes(cset, text, at, n);
      if (!ok || !out.Room(bytes > kLongestEscape ? bytes : kLongestEscape)) {
        ok = false;
        break;
      }
      if (bytes > 1) {
        ok = out.Put(text + at, bytes);
      } else {
        switch (text[at]) {
          case '&': ok = out.Put("&amp;", 5); break;
          case '<': ok = out.Put("&lt;", 4); break;
          case '>': ok = out.Put("&gt;", 4); break;
          case '"': ok = out.Put("&quot;", 6); break;
          default: ok = out.Put(text + at, 1); break;
        }
      }
      s.justOpened = false;
      at += bytes;
    }
    ok = ok && out.Finish();
    // The walk goes on after the last record of the rewritten text; an
    // HTML-begin record that reopens the region comes right after it.
    node = out.last();
    if (ok && reopen) {
      RTRecordNode* begin = InsertRegionRecord(session, list, node, SIG_CD_HTMLBEGIN, false);
      if (begin == nullptr) ok = false;
      else node = begin;
    }
    if (!ok) {
      VexilReleaseBlock(session, block);
      TaskLogMessage("Marked pass-through text: out of memory at record %lu; the records after it "
                     "are left as they are",
                     kStatusOutOfMemory, static_cast<unsigned long>(node->recordNumber));
      return kStatusOutOfMemory;
    }
  }
  if (block != nullptr) VexilReleaseBlock(session, block);
  return 0;
}

}  // namespace qv
