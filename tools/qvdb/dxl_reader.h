// DXL read through libxml2's streaming reader: the notes of a document with
// their items and values. The parser does the XML (entities, character
// references, CDATA, comments, the declared encoding, line numbers); this
// module only picks out what qvdb uses. External entities and DTDs are never
// loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvdb {

struct DxlItem {
  std::string name;  // UTF-8
  size_t line = 0;   // line of the <item> tag, for messages
  bool summary = true, sign = false, names = false, readers = false, authors = false;
  // The element holding the value: "rawitemdata", "text", "textlist",
  // "number", "numberlist", "datetime", "datetimelist", "file" (an attached
  // file), another element name (a value form qvdb does not read, such as
  // "richtext" or "formula"), or "" when the item has no value element.
  std::string kind;
  uint16_t raw_type = 0;            // rawitemdata: the item type (hexadecimal in DXL)
  std::string raw;                  // rawitemdata: the decoded value, no type word
  std::vector<std::string> values;  // text, number and date-time entries in order
  std::string file_name;            // an attached file
  std::string file_bytes;
};

struct DxlNote {
  std::string element;       // "document", "note", "form", ...
  std::string class_attr;    // <note class='...'>
  std::string unid;          // <noteinfo unid='...'>
  size_t line = 0;
  std::vector<DxlItem> items;
};

struct DxlDocument {
  std::string root;            // the root element's local name
  std::string root_namespace;  // its namespace URI ("" when none)
  std::vector<DxlNote> notes;  // the root (or each child of <database>)
};

// The DXL namespace.
inline constexpr const char* kDxlNamespace = "http://www.lotus.com/dxl";

// Reads a DXL text. False with a message ("line N: ...") when the input is
// empty, not well-formed XML or holds broken base64.
bool ReadDxl(const std::string& xml, DxlDocument* doc, std::string* error);

// True when the root is a DXL element: in the DXL namespace, or without a
// namespace and named as one of the note or design elements.
bool IsDxlRoot(const DxlDocument& doc);

// Every item with raw item data, in document order (for `qvdb canon-check`).
struct DxlRawItem {
  std::string name;
  uint16_t type = 0;
  std::string value;  // DXL leaves out the leading type word
  size_t line = 0;
};
bool ReadDxlRawItems(const std::string& xml, std::vector<DxlRawItem>* items, std::string* error);

// True when the text looks like XML (after white space and a byte-order mark).
bool LooksLikeXml(const std::string& data);

}  // namespace qvdb
