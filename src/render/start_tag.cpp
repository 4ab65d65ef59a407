// StartTag: the storage that grows, the escaping of values and style, the
// EPUB rule for forbidden attributes, the author's names, and the writing.
#include "render/start_tag.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/task.h"
#include "render/epub_attributes.h"
#include "render/format_text.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// The attributes an EPUB page does not allow on the elements the builder
// writes. Those with a declaration of the same meaning move into the style
// (unless it already declares the property); the others are left out, their
// effect given by the style the renderer writes anyway.
struct ForbiddenAttribute {
  const char* name;
  const char* property;  // null: left out
  bool length;           // a bare number is a length in pixels
};
constexpr ForbiddenAttribute kEpubForbidden[] = {
    {"bgcolor", nullptr, false},
    {"cellspacing", nullptr, false},
    {"cellpadding", nullptr, false},
    {"valign", nullptr, false},
    {"vspace", nullptr, false},
    {"hspace", nullptr, false},
    {"width", "width", true},
};

bool IsNameChar(char c) {
  return c != '\0' && c != '=' && c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c));
}

// Calls visit(name, length) for each attribute name of an author's
// attribute text (name, name=value, name="value", name='value', separated
// by blanks) until it returns false.
template <typename Visit>
void ForEachAuthorName(std::string_view text, Visit visit) {
  size_t c = 0;
  const size_t end = text.size();
  while (c < end) {
    while (c < end && !IsNameChar(text[c])) ++c;
    if (c == end) break;
    const size_t at = c;
    while (c < end && IsNameChar(text[c])) ++c;
    if (!visit(text.data() + at, c - at)) return;
    while (c < end && text[c] == ' ') ++c;
    if (c == end || text[c] != '=') continue;
    ++c;
    while (c < end && text[c] == ' ') ++c;
    if (c < end && (text[c] == '"' || text[c] == '\'')) {
      const char quote = text[c++];
      while (c < end && text[c] != quote) ++c;
      if (c < end) ++c;
    } else {
      while (c < end && !std::isspace(static_cast<unsigned char>(text[c]))) ++c;
    }
  }
}

// One attribute of an author's attribute text: its name, and its value
// (without its quotes) when it has one.
struct AuthorAttribute {
  const char* name;
  size_t name_length;
  const char* value;
  size_t value_length;
  bool has_value;
};

// Calls visit(attribute) for each attribute of an author's attribute text,
// read as ForEachAuthorName reads it.
template <typename Visit>
void ForEachAuthorAttribute(std::string_view text, Visit visit) {
  size_t c = 0;
  const size_t end = text.size();
  while (c < end) {
    while (c < end && !IsNameChar(text[c])) ++c;
    if (c == end) break;
    AuthorAttribute a{text.data() + c, 0, nullptr, 0, false};
    const size_t at = c;
    while (c < end && IsNameChar(text[c])) ++c;
    a.name_length = c - at;
    while (c < end && text[c] == ' ') ++c;
    if (c < end && text[c] == '=') {
      ++c;
      while (c < end && text[c] == ' ') ++c;
      a.has_value = true;
      if (c < end && (text[c] == '"' || text[c] == '\'')) {
        const char quote = text[c++];
        const size_t from = c;
        while (c < end && text[c] != quote) ++c;
        a.value = text.data() + from;
        a.value_length = c - from;
        if (c < end) ++c;
      } else {
        const size_t from = c;
        while (c < end && !std::isspace(static_cast<unsigned char>(text[c]))) ++c;
        a.value = text.data() + from;
        a.value_length = c - from;
      }
    }
    visit(a);
  }
}

// Whether text (n bytes) starts with a character reference XML reads
// without a document type: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" or
// a numeric one.
bool StartsReference(const char* text, size_t n) {
  for (const char* name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    const size_t length = std::strlen(name);
    if (n >= length && std::memcmp(text, name, length) == 0) return true;
  }
  if (n < 4 || text[1] != '#') return false;
  const bool hex = text[2] == 'x' || text[2] == 'X';
  size_t i = hex ? 3 : 2;
  const size_t digits = i;
  while (i < n && (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                       : std::isdigit(static_cast<unsigned char>(text[i])) != 0))
    ++i;
  return i > digits && i < n && text[i] == ';';
}

// Whether a value is plain ASCII text (no control byte, no byte of a
// character set's own), which the page can carry as it stands.
bool PlainAscii(const char* value, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Whether a value can stand in a style declaration as one word (a length,
// a colour): letters, digits, "%", ".", "#", "-".
bool CssWord(const char* value, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = value[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '.' && c != '#' && c != '-')
      return false;
  }
  return true;
}

}  // namespace

StartTag::StartTag(XMLProperties* props, const char* name, size_t name_length, const RTRecordNode* record)
    : p_(props), name_(name), name_length_(name_length), record_(record) {
  attributes_ = {inline_attributes_, 0, sizeof inline_attributes_, nullptr};
  style_ = {inline_style_, 0, sizeof inline_style_, nullptr};
  inline_attributes_[0] = '\0';
  inline_style_[0] = '\0';
}

StartTag::~StartTag() {
  std::free(attributes_.grown);
  std::free(style_.grown);
}

bool StartTag::Reserve(Text* t, size_t more) {
  if (failed_) return false;
  if (t->used + more < t->capacity) return true;
  size_t capacity = t->capacity * 2;
  while (t->used + more >= capacity) capacity *= 2;
  char* grown = static_cast<char*>(std::realloc(t->grown, capacity));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  if (t->grown == nullptr) std::memcpy(grown, t->text, t->used + 1);
  t->grown = grown;
  t->text = grown;
  t->capacity = capacity;
  return true;
}

void StartTag::Append(Text* t, const char* bytes, size_t length) {
  // Reserve is asked only when the text does not fit the room it has (or
  // the tag failed), as the tags are short and their storage rarely grows.
  if ((failed_ || t->used + length >= t->capacity) && !Reserve(t, length)) return;
  std::memcpy(t->text + t->used, bytes, length);
  t->used += length;
  t->text[t->used] = '\0';
}

void StartTag::AppendFormat(Text* t, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = FormatTextV(t->text + t->used, t->capacity - t->used, format, args);
  if (n < 0) {
    va_end(again);
    t->text[t->used] = '\0';
    return;
  }
  if (static_cast<size_t>(n) >= t->capacity - t->used) {
    if (Reserve(t, static_cast<size_t>(n))) {
      FormatTextV(t->text + t->used, t->capacity - t->used, format, again);
    } else {
      t->text[t->used] = '\0';
      va_end(again);
      return;
    }
  }
  va_end(again);
  t->used += static_cast<size_t>(n);
}

// The value in the attribute's quote: the quote itself, "&" and "<" as
// references.
void StartTag::AppendEscaped(const char* value, size_t length, char quote) {
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = value[i];
    const char* reference = nullptr;
    if (c == quote) {
      reference = quote == '\'' ? "&#39;" : "&quot;";
    } else if (c == '&') {
      reference = "&amp;";
    } else if (c == '<') {
      reference = "&lt;";
    }
    if (reference == nullptr) continue;
    Append(&attributes_, value + run, i - run);
    Append(&attributes_, reference, std::strlen(reference));
    run = i + 1;
  }
  Append(&attributes_, value + run, length - run);
}

// In an EPUB page a forbidden attribute goes into the style or is left
// out: true when it was.
bool StartTag::Forbidden(const char* name, const char* value, size_t length) {
  if (!RenderOptionOn(p_, ropt::EPubPage)) return false;
  for (const ForbiddenAttribute& f : kEpubForbidden) {
    if (strcasecmp(f.name, name) != 0) continue;
    if (f.property != nullptr && !StyleHas(f.property)) {
      // A length without a unit is in pixels.
      const bool unit = !f.length || (length > 0 && !std::isdigit(static_cast<unsigned char>(value[length - 1])));
      StyleFormat("%s:%.*s%s;", f.property, static_cast<int>(length), value, unit ? "" : "px");
    }
    return true;
  }
  return false;
}

void StartTag::AttributeBytes(const char* name, size_t name_length, const char* value, size_t length,
                              char quote) {
  if (Forbidden(name, value, length)) return;
  // A value without a byte to escape (most: numbers, words) goes in with
  // its name and quotes as one piece.
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) {
    const char c = value[i];
    plain = c != quote && c != '&' && c != '<';
  }
  if (plain) {
    const size_t n = 1 + name_length + 2 + length + 1;  // " name='value'"
    if ((failed_ || attributes_.used + n >= attributes_.capacity) && !Reserve(&attributes_, n)) return;
    char* to = attributes_.text + attributes_.used;
    to[0] = ' ';
    std::memcpy(to + 1, name, name_length);
    to[name_length + 1] = '=';
    to[name_length + 2] = quote;
    std::memcpy(to + name_length + 3, value, length);
    to[n - 1] = quote;
    to[n] = '\0';
    attributes_.used += n;
    return;
  }
  AppendAttributeHead(name, name_length, quote);
  AppendEscaped(value, length, quote);
  Append(&attributes_, &quote, 1);
}

// " name=" and the value's opening quote, put in at once.
void StartTag::AppendAttributeHead(const char* name, size_t n, char quote) {
  if ((failed_ || attributes_.used + n + 3 >= attributes_.capacity) && !Reserve(&attributes_, n + 3)) return;
  char* to = attributes_.text + attributes_.used;
  to[0] = ' ';
  std::memcpy(to + 1, name, n);
  to[n + 1] = '=';
  to[n + 2] = quote;
  to[n + 3] = '\0';
  attributes_.used += n + 3;
}

void StartTag::AttributeFormat(const char* name, char quote, const char* format, ...) {
  char inline_value[128];
  va_list args;
  va_start(args, format);
  const int n = FormatTextV(inline_value, sizeof inline_value, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof inline_value) {
    Attribute(name, inline_value, quote);
    return;
  }
  // A value longer than the inline one: formatted again into storage of
  // its size.
  char* value = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (value == nullptr) {
    failed_ = true;
    return;
  }
  va_start(args, format);
  FormatTextV(value, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  Attribute(name, value, quote);
  std::free(value);
}

void StartTag::NoteAttribute(const char* name, const char* text, DWORD length) {
  OpenAttribute(name, '\'');
  ValueText(text, length, 1, 0);
  CloseAttribute();
}

void StartTag::OpenAttribute(const char* name, char quote) {
  value_quote_ = quote;
  AppendAttributeHead(name, std::strlen(name), quote);
}

// HTML text into the attribute: only its quote becomes a reference (the
// text's own references stay as they are).
void StartTag::AppendQuoted(const char* html, size_t length, char quote) {
  const char* reference = quote == '\'' ? "&#39;" : "&quot;";
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    if (html[i] != quote) continue;
    Append(&attributes_, html + run, i - run);
    Append(&attributes_, reference, std::strlen(reference));
    run = i + 1;
  }
  Append(&attributes_, html + run, length - run);
}

void StartTag::ValueText(const char* text, DWORD length, int drop_line_breaks,
                         int preserve_all_blanks, int crlf_as_references, int breaks_as_markup) {
  if (length == 0) return;
  // The text writer ends a text whose next piece does not fit its output;
  // a piece is a few bytes at most, so an output that ends well before its
  // end was written whole. A text that came near the end is written again
  // into twice the room.
  constexpr size_t kPieceRoom = 32;
  char inline_form[512];
  char* form = inline_form;
  size_t room = sizeof inline_form;
  for (;;) {
    form[0] = '\0';
    FormatTextAsHtml(p_, text, length, form, room, drop_line_breaks, preserve_all_blanks, 0, 0, 0,
                     breaks_as_markup, crlf_as_references);
    const size_t n = std::strlen(form);
    if (n + kPieceRoom < room) {
      AppendQuoted(form, n, value_quote_);
      break;
    }
    if (form != inline_form) std::free(form);
    room = room < static_cast<size_t>(length) * 4 ? static_cast<size_t>(length) * 4 : room * 2;
    form = static_cast<char*>(std::malloc(room));
    if (form == nullptr) {
      failed_ = true;
      return;
    }
  }
  if (form != inline_form) std::free(form);
}

void StartTag::ValueMarkup(const char* html) {
  AppendQuoted(html, std::strlen(html), value_quote_);
}

void StartTag::CloseAttribute() { Append(&attributes_, &value_quote_, 1); }

void StartTag::ValueStreamed(ValueWriter writer, void* context) {
  if (stream_writer_ != nullptr) {
    // A second one has no place: the element fails, as it would without
    // memory for its text.
    failed_ = true;
    return;
  }
  stream_at_ = attributes_.used;
  stream_writer_ = writer;
  stream_context_ = context;
  stream_quote_ = value_quote_;
}

bool StartTag::ValueStream::Put(const char* html, size_t length) {
  const char* reference = quote_ == '\'' ? "&#39;" : "&quot;";
  const char* run = html;
  const char* const end = html + length;
  for (const char* c = html; c != end;) {
    c = static_cast<const char*>(std::memchr(c, quote_, static_cast<size_t>(end - c)));
    if (c == nullptr) break;
    if (!OutBytes(p_, run, static_cast<DWORD>(c - run)) || !OutText(p_, reference)) return false;
    run = ++c;
  }
  return OutBytes(p_, run, static_cast<DWORD>(end - run));
}

bool StartTag::ValueStream::FlushWhenDue() { return FlushOutputWhenDue(p_) == 0; }

// The attribute text from `from` to `to`, the streamed value written where
// it stands in it.
bool StartTag::WriteAttributes(size_t from, size_t to) {
  if (stream_writer_ != nullptr && stream_at_ >= from && stream_at_ < to) {
    ValueStream out(p_, stream_quote_);
    return OutBytes(p_, attributes_.text + from, static_cast<DWORD>(stream_at_ - from)) &&
           stream_writer_(stream_context_, out) &&
           OutBytes(p_, attributes_.text + stream_at_, static_cast<DWORD>(to - stream_at_));
  }
  return OutBytes(p_, attributes_.text + from, static_cast<DWORD>(to - from));
}

void StartTag::Author(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  AuthorOpen();
  Append(&attributes_, text, std::strlen(text));
  AuthorClose();
}

void StartTag::AuthorOpen() {
  Append(&attributes_, " ", 1);
  author_start_ = attributes_.used;
}

// A value of the author's as XML reads it: its references kept, a bare "&",
// "<", ">" and the double quote as references.
void StartTag::AppendAuthorValue(Text* t, const char* value, size_t length) {
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = value[i];
    const char* reference = nullptr;
    if (c == '&' && !StartsReference(value + i, length - i)) {
      reference = "&amp;";
    } else if (c == '<') {
      reference = "&lt;";
    } else if (c == '>') {
      reference = "&gt;";
    } else if (c == '"') {
      reference = "&quot;";
    }
    if (reference == nullptr) continue;
    Append(t, value + run, i - run);
    Append(t, reference, std::strlen(reference));
    run = i + 1;
  }
  Append(t, value + run, length - run);
}

// The author's text, which ends the attribute text, written again with only
// what an EPUB page allows on the element (see Author).
void StartTag::KeepEpubAuthorAttributes() {
  if (failed_ || author_start_ == 0 || author_start_ > attributes_.used) return;
  const size_t length = attributes_.used - author_start_;
  char inline_copy[512];
  char* copy = inline_copy;
  if (length >= sizeof inline_copy) {
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
      failed_ = true;
      return;
    }
  }
  std::memcpy(copy, attributes_.text + author_start_, length);
  // The engine's attributes stand before the author's blank; the author's
  // text goes, its kept attributes come back one by one.
  const size_t engine_end = author_start_ - 1;
  attributes_.used = engine_end;
  attributes_.text[engine_end] = '\0';
  author_start_ = engine_end;
  const auto present = [&](const char* name) {
    const size_t n = std::strlen(name);
    bool found = false;
    ForEachAuthorName(std::string_view(attributes_.text, attributes_.used),
                      [&](const char* at, size_t m) {
                        found = m == n && std::memcmp(at, name, n) == 0;
                        return !found;
                      });
    return found;
  };
  ForEachAuthorAttribute(std::string_view(copy, length), [&](const AuthorAttribute& a) {
    const char* name = EpubAllowedAttribute(name_, a.name, a.name_length);
    if (name == nullptr) {
      // One the engine moves into the style (a width) goes there; the
      // others are left out.
      char lower[32];
      char value[64];
      if (a.has_value && a.name_length < sizeof lower && a.value_length < sizeof value &&
          CssWord(a.value, a.value_length)) {
        std::memcpy(lower, a.name, a.name_length);
        lower[a.name_length] = '\0';
        std::memcpy(value, a.value, a.value_length);
        value[a.value_length] = '\0';
        Forbidden(lower, value, a.value_length);
      }
      return;
    }
    // An attribute without a value has no XML form, but for one whose only
    // value is its own name (ismap).
    const char* value = a.has_value ? a.value : a.name;
    const size_t value_length = a.has_value ? a.value_length : a.name_length;
    const char* listed = nullptr;
    if (!EpubAttributeValueFits(name, value, value_length, &listed)) return;
    if (!a.has_value && (listed == nullptr || std::strcmp(listed, name) != 0)) return;
    if (std::strcmp(name, "style") == 0) {
      if (value_length == 0) return;
      EndStyleDeclaration();
      if (style_.used > 0) Append(&style_, " ", 1);
      if (PlainAscii(value, value_length)) {
        AppendAuthorValue(&style_, value, value_length);
      } else {
        // Written as note text, through the attribute text and back out.
        const size_t at = attributes_.used;
        value_quote_ = '"';
        ValueText(value, static_cast<DWORD>(value_length), 1, 0);
        Append(&style_, attributes_.text + at, attributes_.used - at);
        attributes_.used = at;
        attributes_.text[at] = '\0';
      }
      // Declarations the engine adds later follow a whole one.
      EndStyleDeclaration();
      return;
    }
    if (present(name)) return;
    OpenAttribute(name, '"');
    if (listed != nullptr) {
      Append(&attributes_, listed, std::strlen(listed));
    } else if (PlainAscii(value, value_length)) {
      AppendAuthorValue(&attributes_, value, value_length);
    } else {
      ValueText(value, static_cast<DWORD>(value_length), 1, 0);
    }
    CloseAttribute();
  });
  if (copy != inline_copy) std::free(copy);
}

void StartTag::AuthorClose() {
  if (RenderOptionOn(p_, ropt::EPubPage)) KeepEpubAuthorAttributes();
  author_end_ = attributes_.used;
  author_count_ = 0;
  author_overflow_ = false;
  const char* base = attributes_.text + author_start_;
  ForEachAuthorName(std::string_view(base, author_end_ - author_start_),
                    [&](const char* at, size_t length) {
                      if (author_count_ < kAuthorNames) {
                        author_names_[author_count_++] = {
                            author_start_ + static_cast<size_t>(at - base), length};
                      } else {
                        author_overflow_ = true;
                      }
                      return true;
                    });
}

bool StartTag::AuthorHasBytes(const char* name, size_t length) const {
  const char* text = attributes_.text;
  for (int i = 0; i < author_count_; ++i) {
    if (author_names_[i].length == length &&
        strncasecmp(text + author_names_[i].at, name, length) == 0) {
      return true;
    }
  }
  if (!author_overflow_) return false;
  // More names than are kept: the author's text is read again.
  bool found = false;
  const std::string_view author(text + author_start_, author_end_ - author_start_);
  ForEachAuthorName(author, [&](const char* at, size_t n) {
    found = n == length && strncasecmp(at, name, length) == 0;
    return !found;
  });
  return found;
}

void StartTag::StyleBytes(const char* declarations, size_t length) {
  Append(&style_, declarations, length);
}

void StartTag::StyleFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormat(&style_, format, args);
  va_end(args);
}

bool StartTag::StyleHas(const char* property) const {
  return HasCssProperty(style_.text, property) != 0;
}

void StartTag::ClearStyle() {
  style_.used = 0;
  style_.text[0] = '\0';
}

void StartTag::DropStyleEnd() {
  if (style_.used > 0) style_.text[--style_.used] = '\0';
}

void StartTag::FormedBytes(const char* text, size_t length) {
  if (length > 0) Append(&attributes_, text, length);
}

void StartTag::EndStyleDeclaration() {
  while (style_.used > 0 && style_.text[style_.used - 1] == ' ') style_.text[--style_.used] = '\0';
  if (style_.used > 0 && style_.text[style_.used - 1] != ';') Append(&style_, ";", 1);
}

void StartTag::StyleForm(char quote, const char* before, const char* after) {
  style_quote_ = quote;
  style_before_ = before;
  style_after_ = after;
}

// The style's quote: its own one unless the text holds it, then the other.
char StartTag::StyleQuote() const {
  const char quote = style_quote_;
  if (std::memchr(style_.text, quote, style_.used) != nullptr) return quote == '\'' ? '"' : '\'';
  return quote;
}

namespace {
// Copies length bytes to `to` and returns the end of the copy: a short
// text (a tag's name) byte by byte, a longer one by the library.
inline char* Put(char* to, const char* text, size_t length) {
  if (length <= 8) {
    for (size_t i = 0; i < length; ++i) to[i] = text[i];
  } else {
    std::memcpy(to, text, length);
  }
  return to + length;
}
}  // namespace

// The tag whole into the output when it fits there and holds nothing that
// needs the writes piece by piece (a streamed value, a quote to be escaped
// in the style): true when it was written, false when nothing was (Write
// then writes it piece by piece, which also fails as every write past the
// buffer does).
bool StartTag::WriteWhole(bool empty_element, size_t style_at) {
  if (stream_writer_ != nullptr || p_->output_buffer == nullptr || p_->output_capacity < 2) return false;
  // The name measured where the tag was made; the texts around the style
  // and the end (mostly empty) measured only when they hold something.
  const size_t name_length = name_length_;
  size_t total = 1 + name_length + attributes_.used + 1;  // "<name", the attributes, ">"
  const bool style = style_.used > 0 || style_always_;
  char quote = '\'';
  size_t style_length = 0;
  size_t before_length = 0;
  size_t after_length = 0;
  if (style) {
    // The style's quote (its own one unless the text holds it, then the
    // other); the text up to its first NUL (its end when it holds none)
    // must not hold the quote chosen, which a text without its own quote
    // does not.
    quote = StyleQuote();
    const bool own_quote_in_text = quote != style_quote_;
    const char* const end = static_cast<const char*>(std::memchr(style_.text, '\0', style_.used + 1));
    style_length = static_cast<size_t>(end - style_.text);
    if (own_quote_in_text && std::memchr(style_.text, quote, style_length) != nullptr) return false;
    if (style_before_ != nullptr && style_before_[0] != '\0') before_length = std::strlen(style_before_);
    if (style_after_ != nullptr && style_after_[0] != '\0') after_length = std::strlen(style_after_);
    total += 8 + before_length + style_length + after_length + 1;  // " style='", ..., "'"
  }
  const char* tail = empty_element ? EmptyTail() : nullptr;
  const size_t tail_length = tail != nullptr && tail[0] != '\0' ? std::strlen(tail) : 0;
  const bool blank = !empty_element && blank_before_end_;
  total += tail_length + (blank ? 1 : 0);
  MoveCursorToEnd(p_);
  const DWORD at = static_cast<DWORD>(p_->output_cursor - p_->output_buffer);
  if (total >= p_->output_capacity - at) return false;
  char* to = p_->output_buffer + at;
  *to++ = '<';
  to = Put(to, name_, name_length);
  to = Put(to, attributes_.text, style_at);
  if (style) {
    std::memcpy(to, " style=", 7);
    to[7] = quote;
    to += 8;
    to = Put(to, style_before_, before_length);
    to = Put(to, style_.text, style_length);
    to = Put(to, style_after_, after_length);
    *to++ = quote;
  }
  to = Put(to, attributes_.text + style_at, attributes_.used - style_at);
  to = Put(to, tail, tail_length);
  if (blank) *to++ = ' ';
  *to++ = '>';
  *to = '\0';
  p_->output_cursor = to;
  return true;
}

// How the empty element ends before its ">" (null: nothing).
const char* StartTag::EmptyTail() const {
  if (empty_end_ == EmptyEnd::kUnlessHtml || empty_end_ == EmptyEnd::kTightUnlessHtml) {
    if (p_->markup_kind == kMarkupHtml) return nullptr;
    return empty_end_ == EmptyEnd::kUnlessHtml ? " /" : "/";
  }
  if (empty_end_ == EmptyEnd::kTightXml) return "/";
  if (empty_end_ == EmptyEnd::kXml ||
      (empty_end_ == EmptyEnd::kMarkupOrEpub && RenderOptionOn(p_, ropt::EPubPage))) {
    return " /";
  }
  return p_->empty_tail;
}

bool StartTag::Write(bool empty_element) {
  if (failed_) {
    TaskLogMessage("PrXMLStr: the start tag of the %s element at record %lu could not be built "
                   "(no memory for its text): the element is left out",
                   0, name_, record_ != nullptr ? static_cast<unsigned long>(record_->recordNumber) : 0ul);
    sink::KeepFailure(p_, kStatusOutOfMemory);
    return false;
  }
  const size_t style_at = style_at_ < attributes_.used ? style_at_ : attributes_.used;
  if (WriteWhole(empty_element, style_at)) return true;
  // "<" and the element's name (a short word) in one write.
  char head[32];
  size_t head_length = 1;
  head[0] = '<';
  for (const char* c = name_; *c != '\0' && head_length < sizeof head; ++c) head[head_length++] = *c;
  bool ok = name_[head_length - 1] == '\0' ? OutBytes(p_, head, static_cast<DWORD>(head_length))
                                           : OutText(p_, "<") && OutText(p_, name_);
  ok = ok && WriteAttributes(0, style_at);
  if (ok && (style_.used > 0 || style_always_)) {
    // The style's quote: its own one unless the text holds it, then the
    // other, whose occurrences become references.
    const char quote = StyleQuote();
    const char* reference = quote == '"' ? "&quot;" : "&#39;";
    const char open[] = {' ', 's', 't', 'y', 'l', 'e', '=', quote};
    ok = OutBytes(p_, open, sizeof open) &&
         (style_before_ == nullptr || OutText(p_, style_before_));
    // The text up to its first NUL (its end when it holds none), each
    // quote in it found by memchr.
    const char* run = style_.text;
    const char* const end =
        static_cast<const char*>(std::memchr(style_.text, '\0', style_.used + 1));
    for (const char* c = run; ok;) {
      c = static_cast<const char*>(std::memchr(c, quote, static_cast<size_t>(end - c)));
      if (c == nullptr) break;
      ok = OutBytes(p_, run, static_cast<DWORD>(c - run)) && OutText(p_, reference);
      run = ++c;
    }
    ok = ok && OutBytes(p_, run, static_cast<DWORD>(end - run)) &&
         (style_after_ == nullptr || OutText(p_, style_after_)) && OutBytes(p_, &quote, 1);
  }
  if (ok && style_at < attributes_.used) {
    ok = WriteAttributes(style_at, attributes_.used);
  }
  // An empty element ends as the markup asks (" />" in XHTML).
  if (ok && empty_element) {
    if (const char* tail = EmptyTail()) ok = OutText(p_, tail);
  }
  if (ok && blank_before_end_ && !empty_element) ok = OutText(p_, " ");
  if (ok) ok = OutText(p_, ">");
  return ok;
}

const char* NoteNameAttribute(const XMLProperties* p, bool has_id, const char* text,
                              DWORD length) {
  if (!RenderOptionOn(p, ropt::EPubPage)) return "name";
  if (has_id || text == nullptr || length == 0) return nullptr;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(text[0])) return nullptr;
  for (DWORD i = 1; i < length; ++i) {
    const char c = text[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return nullptr;
  }
  return "id";
}

}  // namespace qv
