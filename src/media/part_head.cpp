// The forms of the part heads (the rows of media/part_kinds.def, one per
// kind of head, a column per output) and the one function that writes a
// head in them.
//
// A form is a text with the head's values put in: {type}, {boundary} ...
// name a value of the PartHead, {nl} the line end, {name=} and {filename=}
// the parameter of that name as HeadParameter writes it. A piece in
// brackets is written only when every value it names is present, so one
// form covers a head with or without its optional fields.
#include "media/part_head.h"

#include <cstring>

namespace qv {
namespace {

// The three texts of one head in one output; null where the output never
// writes the kind.
struct HeadForm {
  constexpr HeadForm(const char* d, const char* h, const char* a) : delimiter(d), head(h), after(a) {}
  const char* delimiter;
  const char* head;
  const char* after;
};

// One kind in the three outputs (file, memory, in place).
struct HeadRow {
  HeadKind kind;
  HeadRole role;
  HeadForm forms[3];
};

// The forms and head texts several rows of media/part_kinds.def share.
constexpr char kStreamLevel[] = "Content-type: {type};{nl}\tboundary=\"{boundary}\"[;{nl} type=\"{root}\"]{nl}{nl}";
constexpr char kNestedRelated[] =
    "Content-type: {type};{nl}\ttype=\"{root}\";{nl}\tboundary=\"{boundary}\"{nl}{nl}";
constexpr char kNestedAlternative[] = "Content-Type: {type};{nl}\tboundary=\"{boundary}\"{nl}{nl}";
// A related level names its root part's type (RFC 2387).
constexpr HeadForm kInPlaceRelated = {
    "[--{within}{nl}]", "Content-type: {type}; boundary=\"{boundary}\"[; type=\"{root}\"]{nl}{nl}", "{nl}"};
constexpr HeadForm kInPlaceAlternative = {
    "[--{within}{nl}]", "Content-type: {type};{nl}\tBoundary=\"{boundary}\"{nl}", "{nl}"};

constexpr char kGiven[] = "{given}{nl}";
constexpr char kPictureHead[] =
    "Content-Type: {type}{nl}Content-Transfer-Encoding: {encoding}{nl}Content-ID: {id}{nl}{nl}";
constexpr char kAttachmentHead[] =
    "Content-Type: {type}; {name=}{nl}Content-Disposition: {disposition}; {filename=}{nl}"
    "Content-Transfer-Encoding: base64{nl}Content-ID: {id}{nl}{nl}";
constexpr char kDoclinkHead[] =
    "Content-Type: {type}; name=\"{name}\"{nl}Content-Disposition: {disposition}; filename=\"{name}\"{nl}"
    "Content-Transfer-Encoding: base64{nl}{nl}";

constexpr char kBodyHeadText[] =
    "[Content-Transfer-Encoding: {encodingFirst}{nl}]Content-type: {type}; charset={charset}"
    "[{nl}Content-Transfer-Encoding: {encoding}][{nl}Content-Disposition: {disposition}]";
constexpr char kQuotedBodyHeadText[] =
    "Content-type: {type}; charset=\"{charset}\"[{nl}Content-Transfer-Encoding: {encoding}]";
constexpr char kCalendarHeadText[] =
    "[Content-Transfer-Encoding: {encodingFirst}{nl}]Content-Type: {type}; method=\"{method}\"; "
    "charset=\"{charset}\"[{nl}Content-Transfer-Encoding: {encoding}]";
constexpr char kMimeMessageHeadText[] =
    "Content-type: {type}; charset=\"{charset}\"[; name=\"{name}\"{nl}Content-Disposition: "
    "{disposition}; filename=\"{filename}\"{nl}Content-Transfer-Encoding: {encoding}]";
constexpr char kRichMessageHeadText[] =
    "Content-type: {type}[; name=\"{name}\"]; charset={charset}[{nl}Content-Disposition: "
    "{disposition}; filename=\"{filename}\"]{nl}Content-Transfer-Encoding: {encoding}";
constexpr char kQuotedRichMessageHeadText[] =
    "Content-type: {type}[; name=\"{name}\"]; charset=\"{charset}\"[{nl}Content-Disposition: "
    "{disposition}; filename=\"{filename}\"]{nl}Content-Transfer-Encoding: {encoding}";

// The levels around a note's stored parts are written alike to a file and
// to the stream.
constexpr HeadForm kStoredAlternative = {
    "", "Content-type: {type};{nl}\tBoundary=\"{boundary}\"{nl}{nl}", "--{boundary}{nl}"};
constexpr HeadForm kStoredRelated = {
    "", "Content-Type: {type}; type=\"{root}\";{nl}\tboundary=\"{boundary}\"{nl}{nl}", ""};

// The words of the list's rows.
#define Form(delimiter, head, after) HeadForm(delimiter, head, after)
#define NoForm HeadForm(nullptr, nullptr, nullptr)
#define HeadOnly(head) HeadForm("", head, "")
#define QV_PART_KIND(name, role, file, memory, in_place) \
  {HeadKind::name, HeadRole::k##role, {file, memory, in_place}},

constexpr HeadRow kRows[] = {
#include "media/part_kinds.def"
};
#undef QV_PART_KIND
#undef HeadOnly
#undef NoForm
#undef Form

static_assert(sizeof kRows / sizeof kRows[0] == static_cast<size_t>(HeadKind::kCount),
              "one row of head forms per kind");

constexpr bool RowsInOrder() {
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
    if (kRows[i].kind != static_cast<HeadKind>(i)) return false;
  return true;
}
static_assert(RowsInOrder(), "the rows of head forms stand in the order of HeadKind");

// The value a placeholder names: its text, or false for a name that is
// no placeholder (the form is wrong: written as it stands).
bool Value(std::string_view name, const PartHead& h, const char* nl, std::string* out) {
  struct Field {
    const char* name;
    std::string_view PartHead::*value;
  };
  static constexpr Field kFields[] = {
      {"type", &PartHead::type},           {"boundary", &PartHead::boundary},
      {"root", &PartHead::root},           {"charset", &PartHead::charset},
      {"method", &PartHead::method},       {"name", &PartHead::name},
      {"filename", &PartHead::filename},   {"disposition", &PartHead::disposition},
      {"size", &PartHead::size},           {"created", &PartHead::created},
      {"modified", &PartHead::modified},   {"encoding", &PartHead::encoding},
      {"encodingFirst", &PartHead::encodingFirst}, {"id", &PartHead::id},
      {"within", &PartHead::within},       {"given", &PartHead::given},
      {"version", &PartHead::version},     {"preamble", &PartHead::preamble},
  };
  if (name == "nl") {
    *out = nl;
    return true;
  }
  if (name == "name=" || name == "filename=") {
    const std::string_view key = name.substr(0, name.size() - 1);
    const std::string_view value = key == "name" ? h.name : h.filename;
    out->clear();
    if (!value.empty()) *out = HeadParameter(std::string(key).c_str(), value, nl);
    return true;
  }
  for (const Field& f : kFields) {
    if (name != f.name) continue;
    out->assign(h.*(f.value));
    return true;
  }
  return false;
}

// Writes form with the head's values into out. A bracketed piece whose
// values are not all present is left out.
void Fill(const char* form, const PartHead& h, const char* nl, std::string* out) {
  std::string piece;   // the bracketed piece being written
  bool in_piece = false;
  bool piece_whole = true;
  std::string value;
  for (const char* c = form; *c != '\0'; ++c) {
    std::string& to = in_piece ? piece : *out;
    if (*c == '[') {
      in_piece = true;
      piece_whole = true;
      piece.clear();
    } else if (*c == ']' && in_piece) {
      if (piece_whole) *out += piece;
      in_piece = false;
    } else if (*c == '{') {
      const char* end = std::strchr(c, '}');
      if (end == nullptr) {
        to += c;
        break;
      }
      const std::string_view name(c + 1, static_cast<size_t>(end - c - 1));
      if (Value(name, h, nl, &value)) {
        if (value.empty()) piece_whole = false;
        to += value;
      } else {
        to.append(c, static_cast<size_t>(end - c + 1));
      }
      c = end;
    } else {
      to += *c;
    }
  }
}

const HeadForm& FormOf(HeadKind kind, HeadOutput output) {
  return kRows[static_cast<size_t>(kind)].forms[static_cast<size_t>(output)];
}

const char* const kHex = "0123456789ABCDEF";

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void PercentByte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The characters an RFC 2231 value keeps as they are (attribute-char).
bool IsAttributeChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  return std::strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr;
}

// A parameter of a header line is continued (RFC 2231) past this many
// characters of value.
constexpr size_t kParameterPiece = 60;

}  // namespace

HeadRole RoleOf(HeadKind kind) { return kRows[static_cast<size_t>(kind)].role; }

PartHeadText WritePartHead(HeadKind kind, HeadOutput output, const PartHead& head,
                           const char* newline) {
  PartHeadText text;
  const HeadForm& form = FormOf(kind, output);
  if (form.head == nullptr) return text;
  Fill(form.delimiter, head, newline, &text.delimiter);
  Fill(form.head, head, newline, &text.head);
  Fill(form.after, head, newline, &text.after);
  return text;
}

std::string PartHeadLines(HeadKind kind, HeadOutput output, const PartHead& head,
                          const char* newline) {
  std::string text;
  const HeadForm& form = FormOf(kind, output);
  if (form.head != nullptr) Fill(form.head, head, newline, &text);
  return text;
}

std::string HeadParameter(const char* key, std::string_view value, const char* nl) {
  std::string out;
  if (IsAscii(value)) {
    out = std::string(key) + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string encoded;
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsAttributeChar(u))
      encoded += c;
    else
      PercentByte(encoded, u);
  }
  if (encoded.size() <= kParameterPiece) return std::string(key) + "*=UTF-8''" + encoded;
  size_t at = 0;
  for (int piece = 0; at < encoded.size(); ++piece) {
    size_t end = at + kParameterPiece < encoded.size() ? at + kParameterPiece : encoded.size();
    // Neither an escape nor a character is cut (a reader decodes each piece
    // on its own): the piece ends before the "%" of an escape it would cut
    // and before the escapes of a character's continuation bytes.
    for (size_t k = end > at + 2 ? end - 2 : at; k < end; ++k)
      if (encoded[k] == '%' && end < encoded.size()) end = k;
    while (end < encoded.size() && end > at + 3 && encoded[end] == '%' &&
           (HexValue(encoded[end + 1]) & 0xC) == 0x8)
      end -= 3;
    if (piece > 0) out += std::string(";") + nl + " ";
    out += std::string(key) + "*" + std::to_string(piece) + "*=";
    if (piece == 0) out += "UTF-8''";
    out.append(encoded, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace qv
