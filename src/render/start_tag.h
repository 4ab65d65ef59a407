// The start-tag builder: one element's start tag (its name, its attributes
// in the order they were added, its style declarations, and the author's
// attribute text of the element) collected first and written whole by
// Write. The builder applies in one place what every start tag must obey:
// attribute values escaped for their quotes, the style written with a quote
// its text does not end, the attributes an EPUB page forbids kept out of the
// tag (their declarations go into the style instead), the author's text in
// an EPUB page cut down to the attributes the page allows, an empty element
// closed as XHTML asks, and the author's attributes winning over the
// engine's (AuthorHas: a look-up in the names parsed once).
//
// Nothing is cut: the texts live in storage of the builder that holds an
// ordinary tag without allocating and grows for a longer one. When it
// cannot grow the element fails: Write writes nothing, logs a line naming
// the element and its record, and leaves 263 in output_status (the render
// ends with it), as a write past the output buffer does.
#pragma once
#include <cstddef>
#include <cstring>

#include "platform/types.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {

class StartTag {
 public:
  // name: the element ("table", "td"); record: the record the element is
  // rendered for (named in the log line of a failure; may be null).
  // (The name is measured here, inline: a literal name where it is
  // compiled.)
  StartTag(XMLProperties* props, const char* name, const RTRecordNode* record)
      : StartTag(props, name, name != nullptr ? std::strlen(name) : 0, record) {}
  ~StartTag();
  StartTag(const StartTag&) = delete;
  StartTag& operator=(const StartTag&) = delete;
  // The render the tag is written in.
  const XMLProperties* props() const { return p_; }

  // An attribute whose value the engine made: escaped for the quote
  // ('\'' or '"') it is written in.
  // (Inline, as the other adders of a text below: a name or value given as
  // a literal is measured when the program is compiled.)
  void Attribute(const char* name, const char* value, char quote = '\'') {
    AttributeBytes(name, std::strlen(name), value, std::strlen(value), quote);
  }
  // The same with the lengths of the name and the value known.
  void AttributeBytes(const char* name, size_t name_length, const char* value, size_t length, char quote);
  // The same with the value formatted as printf formats it.
  void AttributeFormat(const char* name, char quote, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // An attribute whose value is length bytes of LMBCS text of the note:
  // written as HTML text (line breaks dropped), in apostrophes.
  void NoteAttribute(const char* name, const char* text, DWORD length);
  // An attribute whose value is written in pieces: OpenAttribute, then
  // ValueText (LMBCS text of the note as HTML text, with the text writer's
  // rules and flags) and ValueMarkup (a text already in HTML form), then
  // CloseAttribute. The quote is escaped in every piece.
  void OpenAttribute(const char* name, char quote);
  void ValueText(const char* text, DWORD length, int drop_line_breaks, int preserve_all_blanks,
                 int crlf_as_references = 0, int breaks_as_markup = 0);
  void ValueMarkup(const char* html);
  void CloseAttribute();

  // A value too long to be held in the tag (a picture inline as a data:
  // URI) is given as a writer of the caller, called by Write at this place
  // of the attribute being written in pieces: it puts the value straight
  // into the output in pieces (ValueStream::Put, which escapes the quote as
  // ValueMarkup does) and lets the output flush between them
  // (ValueStream::FlushWhenDue), so the output never holds it whole. What
  // the writer reads must stay valid until Write. One per tag. The writer
  // returns false when the output failed.
  class ValueStream {
   public:
    bool Put(const char* html, size_t length);
    // False when the flush failed (the render ends with its status).
    bool FlushWhenDue();

   private:
    friend class StartTag;
    ValueStream(XMLProperties* p, char quote) : p_(p), quote_(quote) {}
    XMLProperties* p_;
    char quote_;
  };
  using ValueWriter = bool (*)(void* context, ValueStream& out);
  void ValueStreamed(ValueWriter writer, void* context);
  // The author's attribute text of the element, written as it stands at
  // this place of the tag; its attribute names are parsed here, once. In an
  // EPUB page only the attributes the page allows on the element are kept,
  // each written name="value" with its value escaped: an attribute the page
  // forbids moves into the style as the engine's own do or is left out, the
  // author's style joins the tag's style, and an attribute the engine wrote
  // already, one given twice, one without a value and one whose value does
  // not fit it are left out.
  void Author(const char* text);
  // The author's attribute text given in pieces (a writer that cleans it
  // as it goes): AuthorOpen, the pieces with FormedBytes, AuthorClose, which
  // parses its names as Author does.
  void AuthorOpen();
  void AuthorClose();
  // Attribute text the engine formed elsewhere, escaped already (" src='...'").
  void Formed(const char* text) {
    if (text != nullptr && text[0] != '\0') FormedBytes(text, std::strlen(text));
  }
  void FormedBytes(const char* text, size_t length);
  // Whether the author's text sets the attribute name.
  bool AuthorHas(const char* name) const {
    return (author_count_ != 0 || author_overflow_) && AuthorHasBytes(name, std::strlen(name));
  }

  // Style declarations, in order ("width:10px;").
  void Style(const char* declarations) {
    if (declarations[0] != '\0') StyleBytes(declarations, std::strlen(declarations));
  }
  void StyleBytes(const char* declarations, size_t length);
  void StyleFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Whether a declaration of the property is in the style.
  bool StyleHas(const char* property) const;
  const char* StyleText() const { return style_.text; }
  bool StyleEmpty() const { return style_.used == 0; }
  // The style attribute is written even when it holds no declaration
  // (style="").
  void StyleAlways() { style_always_ = true; }
  // Empties the style.
  void ClearStyle();
  // Drops the last byte of the style (a blank that ends a declaration).
  void DropStyleEnd();
  // Drops the blanks at the end of the style, and ends a style that is not
  // empty with ";" when it does not.
  void EndStyleDeclaration();
  // The style's quote when it holds neither quote (default '\''), and a
  // text put around the declarations (a template's braces; null: none).
  void StyleForm(char quote, const char* before = nullptr, const char* after = nullptr);
  // The style stands here among the attributes, before those added after
  // this call (without it, behind them all).
  void StyleHere() { style_at_ = attributes_.used; }

  // How an empty element ends: as the markup level asks (" />" in XHTML,
  // else ">"), " />" in an EPUB page too (a link's icon), or " />" in every
  // markup (the controls of an embedded control). A line break keeps the
  // two forms it always had, which the check for a break already written
  // looks for: " />" in every markup but HTML (kUnlessHtml), and "/>",
  // without the blank, for the break that clears floats (kTightUnlessHtml).
  // A page head's link ends "/>", without the blank, in every markup
  // (kTightXml): heads made by earlier versions are compared byte for byte.
  enum class EmptyEnd { kMarkup, kMarkupOrEpub, kXml, kUnlessHtml, kTightUnlessHtml, kTightXml };
  void SetEmptyEnd(EmptyEnd end) { empty_end_ = end; }

  // A blank before the tag's ">": a section's content div has always
  // ended so, and pages made by earlier versions are compared with new ones
  // byte for byte.
  void BlankBeforeEnd() { blank_before_end_ = true; }

  // Writes the start tag: "<name", the attributes, the style, then ">" (an
  // empty element ends as the markup level asks: " />" in XHTML). False
  // when the element failed (see above) or the output buffer is exhausted.
  bool Write(bool empty_element = false);

 private:
  struct Text {
    char* text;
    size_t used;
    size_t capacity;
    char* grown;  // owned storage once the inline one is outgrown
  };
  static constexpr size_t kInlineAttributes = 1024;
  static constexpr size_t kInlineStyle = 512;
  static constexpr int kAuthorNames = 24;

  bool Reserve(Text* t, size_t more);
  void Append(Text* t, const char* bytes, size_t length);
  void AppendAttributeHead(const char* name, size_t length, char quote);
  bool AuthorHasBytes(const char* name, size_t length) const;
  void AppendEscaped(const char* value, size_t length, char quote);
  void AppendQuoted(const char* html, size_t length, char quote);
  void AppendFormat(Text* t, const char* format, va_list args);
  bool Forbidden(const char* name, const char* value, size_t length);
  void KeepEpubAuthorAttributes();
  void AppendAuthorValue(Text* t, const char* value, size_t length);
  bool WriteAttributes(size_t from, size_t to);
  char StyleQuote() const;
  const char* EmptyTail() const;
  bool WriteWhole(bool empty_element, size_t style_at);

  StartTag(XMLProperties* props, const char* name, size_t name_length, const RTRecordNode* record);

  XMLProperties* p_;
  const char* name_;
  size_t name_length_;
  const RTRecordNode* record_;
  bool failed_ = false;
  EmptyEnd empty_end_ = EmptyEnd::kMarkup;
  bool style_always_ = false;
  Text attributes_;
  Text style_;
  char style_quote_ = '\'';
  static constexpr size_t kStyleLast = static_cast<size_t>(-1);
  size_t style_at_ = kStyleLast;  // where the style stands in the attribute text
  char value_quote_ = '\'';  // the quote of the attribute being written in pieces
  const char* style_before_ = nullptr;
  const char* style_after_ = nullptr;
  // The author's attribute names: where each stands in the attribute text
  // (offsets, so that the storage may grow), and where the author's text
  // starts and ends there.
  size_t author_start_ = 0;
  size_t author_end_ = 0;
  struct Name {
    size_t at;
    size_t length;
  } author_names_[kAuthorNames];
  int author_count_ = 0;
  bool author_overflow_ = false;
  char inline_attributes_[kInlineAttributes];
  char inline_style_[kInlineStyle];
  bool blank_before_end_ = false;
  // The streamed value: where it stands in the attribute text, its writer
  // and the writer's context, and its quote.
  static constexpr size_t kNoStream = static_cast<size_t>(-1);
  size_t stream_at_ = kNoStream;
  ValueWriter stream_writer_ = nullptr;
  void* stream_context_ = nullptr;
  char stream_quote_ = '\'';
};

// The attribute a name the note gives an element (an id-name record's name)
// is written as: "name", or in an EPUB page, whose XHTML has no name
// attribute, "id" when the element has no id of its own and the name is
// one an id can be (an ASCII letter or "_" first, then letters, digits,
// "-", "_", "."), so that a link to the name still finds the element; null
// (left out) otherwise.
const char* NoteNameAttribute(const XMLProperties* props, bool has_id, const char* text,
                              DWORD length);

}  // namespace qv
