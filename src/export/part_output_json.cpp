// The MIME writer's JSON rendition of a message in a file or a buffer: one
// JSON object (RFC 8259) whose "content" array holds an element for every
// multipart level and every part, in the order the MIME text would give
// them (a pre-order walk of the part tree):
//
//   {"type":"multipart",
//   "content":[
//    {"contentType":"multipart/mixed; boundary=\"...\""},
//    {"contentType":"text/html; charset=\"utf-8\"", ..., "data":"...", "boundary":"..."},
//    ...
//   ]}
//
// The rendition wraps the file or buffer output and writes through it, so
// where the bytes go (a stream, the buffer and the host's callback, a
// buffer too small) is that output's. Each element is the part's head as
// the stages give it (PartHead): the same part heads the MIME text is
// written from, rendered as members instead of header lines. A head given
// as MIME header lines (a main or text part header, the calendar part's,
// the journal report's) becomes members by its field names. The levels'
// closing delimiters have no element; the message has no header block.
//
// Every "data" value is one whole string: the body is written JSON-escaped
// as it is produced, and text that is not UTF-8 (a journaled message, a
// note's item text) has each byte that is no part of a UTF-8 character
// written as U+FFFD, so that a strict reader takes every output. Text
// parts carry their text in UTF-8 without a transfer encoding: their
// contentType names charset "utf-8" and they have no
// contentTransferEncoding member. Base64 bodies (pictures, attachments)
// are in 76-character lines each ending in the escapes of CR LF.
#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/optstring.h"
#include "export/mime_internal.h"
#include "export/part_output.h"
#include "media/base64.h"
#include "media/extract.h"
#include "media/images.h"
#include "media/mime_parts.h"
#include "platform/mime_message.h"
#include "platform/base64.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// The suffix of a note's graphic's Content-ID in the JSON rendition.
constexpr char kLocalSuffix[] = "@LOCAL";

bool IsLevel(HeadKind kind) {
  return kind == HeadKind::kMixedLevel || kind == HeadKind::kRelatedLevel ||
         kind == HeadKind::kAlternativeLevel || kind == HeadKind::kNestedRelatedLevel ||
         kind == HeadKind::kNestedAlternativeLevel;
}

bool IsClosing(HeadKind kind) {
  return kind == HeadKind::kAlternativeEnd || kind == HeadKind::kRelatedEnd ||
         kind == HeadKind::kMixedEnd || kind == HeadKind::kPageEnd;
}

// Parts whose text the writer produces in UTF-8 for the rendition.
bool IsTextPart(HeadKind kind) {
  return kind == HeadKind::kPlainText || kind == HeadKind::kMainPart ||
         kind == HeadKind::kCalendarPart;
}

// A value as the inside of a MIME quoted-string ("\" and "\"" escaped).
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The member name of a header field: the four fields every element may
// carry by their JSON names, any other by its own name.
std::string MemberName(std::string_view field) {
  struct Named {
    const char* field;
    const char* member;
  };
  static constexpr Named kNamed[] = {{"Content-Type", "contentType"},
                                     {"Content-Disposition", "contentDisposition"},
                                     {"Content-ID", "contentID"},
                                     {"Content-Transfer-Encoding", "contentTransferEncoding"}};
  for (const Named& n : kNamed)
    if (field.size() == std::strlen(n.field) &&
        EqualsNoCase(std::string(field).c_str(), n.field))
      return n.member;
  return std::string(field);
}

// A content type with its charset parameter made "utf-8" (added to a
// text type that names none).
std::string Utf8ContentType(std::string_view value) {
  std::string out;
  bool named = false;
  size_t at = 0;
  while (at <= value.size()) {
    const size_t end = value.find(';', at);
    std::string_view piece = value.substr(at, end == std::string_view::npos ? end : end - at);
    std::string_view trimmed = piece;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
      trimmed.remove_prefix(1);
    if (at != 0) out += ';';
    if (at != 0 && trimmed.size() >= 8 && StartsNoCase(std::string(trimmed).c_str(), "charset=")) {
      out += " charset=\"utf-8\"";
      named = true;
    } else {
      out += piece;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!named && StartsNoCase(out.c_str(), "text/")) out += "; charset=\"utf-8\"";
  return out;
}

// Writes into the rendition's data string (escaped) or as it stands.
ssize_t WriteData(void* cookie, const char* data, size_t size);
ssize_t WriteRaw(void* cookie, const char* data, size_t size);

class JsonOutput : public MimeOutput {
 public:
  JsonOutput(MimeWriter* w, std::unique_ptr<MimeOutput> inner)
      : MimeOutput(w, inner->forms(), inner->newline()), inner_(std::move(inner)) {}

  // ---- The call ----------------------------------------------------------
  bool Begin() override {
    if (!inner_->Begin()) return false;
    Raw("{\"type\":\"multipart\",");
    Raw(newline());
    Raw("\"content\":[");
    return true;
  }
  bool WritesHeaderBlock() const override { return true; }
  bool TakesPreparedBodies() const override { return inner_->TakesPreparedBodies(); }
  bool WritesItemText(WORD item_type) const override { return inner_->WritesItemText(item_type); }
  // The note's body already held as MIME parts: an element for each
  // stored body part and each other stored part that has a head, in stored
  // order (the closing delimiters and epilogues have none), its members the stored header fields and its
  // data the stored body: as it stands when it is UTF-8 text under an
  // identity encoding or already encoded, else (other bytes, a body kept
  // in an attachment of the note) as base64 under that encoding.
  STATUS CopyMimeItem() override {
    const NOTEHANDLE note = w_->item->noteHandle;
    MimePartWalk walk(note, w_->item->itemName);
    while (walk.Next()) {
      MimePartView part;
      const STATUS s = ReadMimePart(walk.value(), walk.valueLength(), &part);
      if (s != NOERROR) {
        LogMimePartFailure(note, walk.number(), "Damaged", s);
        return s;
      }
      const bool head = (part.flags & MIME_PART_HAS_HEADERS) != 0 && part.headersLength > 0;
      if (!head && part.type != MIME_PART_BODY) continue;
      const STATUS written = StoredPart(note, part);
      if (written != NOERROR) {
        LogMimePartFailure(note, walk.number(), "Cannot write", written);
        return written;
      }
    }
    const STATUS s = walk.status();
    if (s != NOERROR && s != ERR_ITEM_NOT_FOUND) {
      LogMimePartFailure(note, walk.number() + 1, "Cannot read", s);
      return ERR(s);
    }
    return NOERROR;
  }
  void Finish() override {
    CloseElement();
    Raw(newline());
    Raw("]}");
    Raw(newline());
    inner_->Finish();
  }
  void End() override {
    inner_->HandOver();
    inner_->End();
  }

  // ---- Text ----------------------------------------------------------------
  // Inside a part's data, escaped; a text outside every part (there is
  // none the writer's stages write in this rendition) goes nowhere.
  void Put(const char* text, DWORD length) override {
    if (text == nullptr || length == 0 || !inData_) return;
    PutEscaped(text, length);
  }
  void HandOver() override { inner_->HandOver(); }

  // ---- Parts ---------------------------------------------------------------
  void BeginPart(HeadKind kind, const PartHead& head) override {
    if (IsClosing(kind)) return;
    CloseElement();
    OpenElement();
    within_.assign(head.within.data(), head.within.size());
    if (IsLevel(kind)) {
      std::string type(head.type);
      if (!head.boundary.empty()) type += "; boundary=" + Quoted(head.boundary);
      Member("contentType", type);
      if (forms() == HeadOutput::kMemory) Member("contentDisposition", "inline");
      return;
    }
    if (!head.given.empty()) {
      GivenMembers(kind, head.given);
    } else {
      HeadMembers(kind, head);
    }
    OpenData();
  }
  bool EndPart(bool) override {
    CloseElement();
    inner_->HandOver();
    return true;
  }
  void FailPart(STATUS status) override { inner_->FailPart(status); }

  // ---- Bodies ----------------------------------------------------------------
  bool Rendered(MimeBodyRequest& request) override {
    FILE* sink = fopencookie(this, "w", cookie_io_functions_t{nullptr, WriteData, nullptr, nullptr});
    if (sink == nullptr) {
      MimeSetPending(w_, ERR_QV_NO_MEMORY);
      return false;
    }
    DWORD length = 0;
    request.room = &length;
    request.output = nullptr;
    request.stream = sink;
    // The text goes through the stream, whatever the call's callback.
    request.actOnText = nullptr;
    const STATUS status = GenerateMimeBody(request);
    std::fclose(sink);
    MimeSetPending(w_, status);
    MimeBodyLeftOut(w_);
    EndOfBody();
    return status == NOERROR;
  }
  void TextBody(const std::string& text) override {
    Put(text.data(), static_cast<DWORD>(text.size()));
    EndOfBody();
  }
  void Lines(std::string_view text) override {
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      Put(text.data() + at, static_cast<DWORD>(stop - at));
      if (end != std::string_view::npos) Put(newline(), static_cast<DWORD>(std::strlen(newline())));
      at = stop + 1;
    }
  }
  PreparedBody PreparedText(const Prepared& prepared) override {
    // What the output below takes of the sources, in the rendition.
    if (!inner_->TakesPreparedBodies() && !prepared.message && prepared.cachedStream == nullptr)
      return PreparedBody::kNone;
    return PutPreparedText(this, w_, prepared);
  }
  void Base64Text(std::string_view text, bool extra_line, const char*) override {
    std::string& lines = w_->work.lines;
    Base64TextLines(text, kBase64PlainWidth, "\r\n", &lines);
    if (extra_line) lines += "\r\n";
    Put(lines.data(), static_cast<DWORD>(lines.size()));
  }
  void ImageData(const RTRecordNode* header, const char*) override {
    FILE* raw = RawStream();
    if (raw == nullptr) return;
    EncodeImageBase64(w_->session, nullptr, 0, header, raw, kBase64StyleJson, 1, nullptr);
    std::fclose(raw);
  }
  STATUS AttachmentBody(const char* stored, const void* key, AttachmentUse, bool) override {
    FILE* raw = RawStream();
    if (raw == nullptr) return NOERROR;
    const STATUS status = ExtractAttachment(w_->session, w_->item->noteHandle, nullptr, 0, stored,
                                            key, raw, kBase64StyleJson, nullptr);
    std::fclose(raw);
    return status;
  }
  Take TakesAttachment(const char* stored, const std::string& shown_utf8, bool hotspot,
                       const char* handling, bool mht, bool eml_name) const override {
    return inner_->TakesAttachment(stored, shown_utf8, hotspot, handling, mht, eml_name);
  }
  void AttachmentFacts(const char* stored, std::string* size, std::string* created,
                       std::string* modified) const override {
    inner_->AttachmentFacts(stored, size, created, modified);
  }
  bool CarriesDoclinks() const override { return inner_->CarriesDoclinks(); }

  // Bytes of the data string as they stand (already escaped base64 text).
  void PutRaw(const char* text, DWORD length) { inner_->Put(text, length); }

 private:
  void Raw(std::string_view text) { inner_->Put(text.data(), static_cast<DWORD>(text.size())); }

  // A stream whose bytes go into the data string as they stand.
  FILE* RawStream() {
    FlushCarry();
    FILE* raw = fopencookie(this, "w", cookie_io_functions_t{nullptr, WriteRaw, nullptr, nullptr});
    if (raw == nullptr) MimeSetPending(w_, ERR_QV_NO_MEMORY);
    return raw;
  }

  // In a buffer a body ends with CR LF CR LF, as in the MIME text.
  void EndOfBody() {
    if (forms() == HeadOutput::kMemory) Put(kPartEnd, sizeof kPartEnd - 1);
  }

  void OpenElement() {
    Raw(first_ ? "" : ",");
    Raw(newline());
    Raw(" {");
    first_ = false;
    open_ = true;
    members_ = 0;
  }
  // One member, its value escaped.
  void Member(const char* name, std::string_view value) {
    MemberStart(name);
    Raw("\"");
    inData_ = true;
    PutEscaped(value.data(), static_cast<DWORD>(value.size()));
    FlushCarry();
    inData_ = false;
    Raw("\"");
  }
  void MemberStart(std::string_view name) {
    Raw(members_++ == 0 ? "" : ",");
    Raw(newline());
    Raw(" \"");
    inData_ = true;
    PutEscaped(name.data(), static_cast<DWORD>(name.size()));
    FlushCarry();
    inData_ = false;
    Raw("\":");
  }
  void OpenData() {
    MemberStart("data");
    Raw("\"");
    inData_ = true;
  }
  void CloseElement() {
    if (!open_) return;
    if (inData_) {
      FlushCarry();
      inData_ = false;
      Raw("\"");
    }
    if (!within_.empty()) Member("boundary", within_);
    Raw(newline());
    Raw(" }");
    open_ = false;
    within_.clear();
  }

  STATUS StoredPart(NOTEHANDLE note, const MimePartView& part) {
    CloseElement();
    OpenElement();
    // The boundary of the level it stands in: its delimiter line less "--".
    std::string_view delimiter((part.flags & MIME_PART_HAS_BOUNDARY) != 0 ? part.boundary : "",
                               (part.flags & MIME_PART_HAS_BOUNDARY) != 0 ? part.boundaryLength : 0);
    while (!delimiter.empty() && (delimiter.front() == '\r' || delimiter.front() == '\n'))
      delimiter.remove_prefix(1);
    while (!delimiter.empty() && (delimiter.back() == '\r' || delimiter.back() == '\n'))
      delimiter.remove_suffix(1);
    if (delimiter.size() > 2 && delimiter.compare(0, 2, "--") == 0) within_ = delimiter.substr(2);
    std::string headers;
    if ((part.flags & MIME_PART_HAS_HEADERS) != 0) headers.assign(part.headers, part.headersLength);
    for (char& c : headers)
      if (c == '\0') c = ' ';
    const bool in_attachment = (part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0;
    std::string encoding;
    MimeHeaderValue(headers.data(), headers.size(), "Content-Transfer-Encoding", &encoding);
    const bool encoded = EqualsNoCase(encoding.c_str(), "base64") ||
                         EqualsNoCase(encoding.c_str(), "quoted-printable");
    const std::string_view body(part.body, part.bodyLength);
    const bool as_base64 = in_attachment || (!encoded && !IsUtf8(body));
    GivenMembers(HeadKind::kJournalReport, headers, as_base64 ? "base64" : nullptr);
    OpenData();
    if (in_attachment) {
      const std::string name(part.body, strnlen(part.body, part.bodyLength));
      FILE* raw = RawStream();
      if (raw == nullptr) return ERR_QV_NO_MEMORY;
      const STATUS status = ExtractAttachment(w_->session, note, nullptr, 0, name.c_str(), nullptr,
                                              raw, kBase64StyleJson, nullptr);
      std::fclose(raw);
      return status;
    }
    if (as_base64) {
      std::string& lines = w_->work.lines;
      lines.clear();
      Base64AppendLines(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                        kBase64PlainWidth, "\r\n", &lines);
      Put(lines.data(), static_cast<DWORD>(lines.size()));
    } else {
      Put(body.data(), static_cast<DWORD>(body.size()));
    }
    return NOERROR;
  }

  static bool IsUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
      UChar32 c = 0;
      U8_NEXT(s, i, n, c);
      if (c < 0) return false;
    }
    return true;
  }

  // The members of a head the stages give by its parts.
  void HeadMembers(HeadKind kind, const PartHead& head) {
    std::string type(head.type);
    if (!head.name.empty()) type += "; name=" + Quoted(head.name);
    Member("contentType", type);
    if (!head.id.empty()) {
      std::string id(head.id);
      // A note's graphic is named with the suffix in this rendition (the
      // HTML's cid: names lack it).
      if (kind == HeadKind::kImage && id.size() >= 2 && id.back() == '>')
        id.insert(id.size() - 1, kLocalSuffix);
      Member("contentID", id);
    }
    std::string disposition(head.disposition.empty() ? "inline" : head.disposition);
    if (!head.filename.empty()) disposition += "; filename=" + Quoted(head.filename);
    if (!head.size.empty()) disposition += "; size=" + std::string(head.size);
    if (!head.created.empty()) disposition += "; creation-date=" + Quoted(head.created);
    if (!head.modified.empty()) disposition += "; modification-date=" + Quoted(head.modified);
    Member("contentDisposition", disposition);
    Member("contentTransferEncoding", "base64");
  }

  // The members of a head given as header lines ("Name: value", a line
  // that begins with a blank continuing the one before): a text part's
  // type names UTF-8 and its transfer encoding is left out (its body is
  // written in UTF-8 as it stands), as is an identity encoding (7bit, 8bit,
  // binary) of any part; a line without a field name is no member. The main part is shown inline unless its head says otherwise.
  // encoding: the transfer encoding of the data the writer gives instead
  // of any the lines name (null: none).
  void GivenMembers(HeadKind kind, std::string_view given, const char* encoding = nullptr) {
    std::string field, value;
    bool disposition = false;
    auto emit = [&]() {
      if (field.empty()) return;
      const std::string name = MemberName(field);
      const bool text = IsTextPart(kind);
      // An identity encoding says nothing of a JSON string's text.
      if (name == "contentTransferEncoding" &&
          (text || encoding != nullptr || EqualsNoCase(value.c_str(), "7bit") || EqualsNoCase(value.c_str(), "8bit") ||
           EqualsNoCase(value.c_str(), "binary")))
        return;
      if (name == "contentDisposition") disposition = true;
      Member(name.c_str(), name == "contentType" && text ? Utf8ContentType(value) : value);
    };
    size_t at = 0;
    while (at < given.size()) {
      size_t end = given.find_first_of("\r\n", at);
      if (end == std::string_view::npos) end = given.size();
      std::string_view line = given.substr(at, end - at);
      at = end;
      while (at < given.size() && (given[at] == '\r' || given[at] == '\n')) ++at;
      if (line.empty()) continue;
      if ((line.front() == ' ' || line.front() == '\t') && !field.empty()) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        value += ' ';
        value += line;
        continue;
      }
      emit();
      field.clear();
      value.clear();
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 ||
          line.substr(0, colon).find_first_of(" \t\"") != std::string_view::npos)
        continue;
      field = line.substr(0, colon);
      std::string_view rest = line.substr(colon + 1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      value = rest;
    }
    emit();
    if (kind == HeadKind::kMainPart && !disposition) Member("contentDisposition", "inline");
    if (encoding != nullptr) Member("contentTransferEncoding", encoding);
  }

  // Text into the data string: each whole UTF-8 character as it stands
  // (its escapes where JSON needs them), each other byte as U+FFFD; the
  // bytes of a character cut at the end of a write wait for the next.
  void PutEscaped(const char* text, DWORD length) {
    std::string& out = escaped_;
    out.clear();
    std::string_view rest(text, length);
    if (!carry_.empty()) {
      // The character the last write cut, completed.
      std::string joined = carry_;
      const size_t need = static_cast<size_t>(U8_COUNT_TRAIL_BYTES(static_cast<uint8_t>(carry_[0]))) + 1;
      while (joined.size() < need && !rest.empty()) {
        joined += rest.front();
        rest.remove_prefix(1);
      }
      carry_.clear();
      if (joined.size() < need && rest.empty()) {
        carry_ = joined;
        return;
      }
      AppendUtf8(joined, &out);
    }
    // A character cut at the end waits.
    size_t whole = rest.size();
    for (size_t back = 1; back <= 3 && back <= rest.size(); ++back) {
      const auto b = static_cast<uint8_t>(rest[rest.size() - back]);
      if (U8_IS_TRAIL(b)) continue;
      if (U8_IS_LEAD(b) && static_cast<size_t>(U8_COUNT_TRAIL_BYTES(b)) >= back) whole -= back;
      break;
    }
    carry_.assign(rest.substr(whole));
    AppendUtf8(rest.substr(0, whole), &out);
    inner_->Put(out.data(), static_cast<DWORD>(out.size()));
  }
  // A character cut at the end of the data is no character.
  void FlushCarry() {
    if (carry_.empty()) return;
    carry_.clear();
    Raw(kReplacement);
  }
  static void AppendUtf8(std::string_view text, std::string* out) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    char escaped[6];
    for (int32_t i = 0; i < n;) {
      // A run of ASCII that needs no escape goes as it stands.
      int32_t plain = i;
      while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"' &&
             s[plain] != '\\' && s[plain] != '/')
        ++plain;
      if (plain > i) {
        out->append(text.data() + i, static_cast<size_t>(plain - i));
        i = plain;
        continue;
      }
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(s, i, n, c);
      if (c < 0) {
        out->append(kReplacement);
        continue;
      }
      if (c >= 0x80) {
        out->append(text.data() + start, static_cast<size_t>(i - start));
        continue;
      }
      const char byte = static_cast<char>(c);
      out->append(escaped, EscapeJsonInto(&byte, 1, escaped));
    }
  }

  std::unique_ptr<MimeOutput> inner_;
  bool first_ = true;    // no element written yet
  bool open_ = false;    // an element is open
  bool inData_ = false;  // within a string value
  int members_ = 0;
  std::string within_;   // the boundary of the level the open element stands in
  std::string carry_;    // the start of a character a write cut
  std::string escaped_;
};

ssize_t WriteData(void* cookie, const char* data, size_t size) {
  static_cast<MimeOutput*>(cookie)->Put(data, static_cast<DWORD>(size));
  return static_cast<ssize_t>(size);
}

ssize_t WriteRaw(void* cookie, const char* data, size_t size) {
  static_cast<JsonOutput*>(cookie)->PutRaw(data, static_cast<DWORD>(size));
  return static_cast<ssize_t>(size);
}

}  // namespace

std::unique_ptr<MimeOutput> MakeJsonOutput(MimeWriter* w, std::unique_ptr<MimeOutput> inner) {
  return std::make_unique<JsonOutput>(w, std::move(inner));
}

}  // namespace qv
