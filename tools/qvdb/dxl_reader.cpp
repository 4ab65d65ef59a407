/*
 * Turns DXL text into a DxlDocument in one forward pass. ReadDxl pulls nodes from libxml2's reader
 * and hands each to a Walker, which remembers by depth which note, item and value element it
 * stands in and fills the last note and last item of the document. OnXmlError notes the parser's
 * complaint on the side, and ReadDxl looks at it before the walker's own error once the loop has
 * ended. ReadDxlRawItems filters the finished document.
 */
#include "dxl_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <cstring>
#include <set>

#include "base64.h"

namespace qvdb {

namespace {

// External entities and DTDs are never fetched: a DXL file names its DTD,
// and an entity could name any file or address.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The first error the parser reports; an empty message means there was none. OnXmlError gets it as
// its untyped argument, so it must live as long as the reader.
struct ParseErrors {
  std::string message;
  int line = 0;
};

// Keeps the first error only, as later ones tend to follow from it. Warnings are passed over, but
// errors the parser could recover from count too, and a document with one is refused.
void OnXmlError(void* arg, xmlErrorPtr e) {
  auto* errors = static_cast<ParseErrors*>(arg);
  if (e == nullptr || e->level < XML_ERR_ERROR || !errors->message.empty()) return;
  errors->message = e->message != nullptr ? e->message : "not well-formed";
  // libxml2 ends its messages with a newline, which would break the one-line text ReadDxl builds.
  while (!errors->message.empty() && (errors->message.back() == '\n' || errors->message.back() == ' '))
    errors->message.pop_back();
  errors->line = e->line;
}

std::string Str(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

// A missing attribute and an empty one both give "". libxml2 hands over a copy, which has to be
// released with xmlFree.
std::string Attribute(xmlTextReaderPtr r, const char* name) {
  xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
  std::string out = Str(v);
  xmlFree(v);
  return out;
}

bool IsTrue(const std::string& v) { return v == "true"; }

// Walks the reader's nodes and fills the document.
class Walker {
 public:
  Walker(xmlTextReaderPtr reader, DxlDocument* doc) : r_(reader), doc_(doc) {}

  // False with error_ set (a fault in the DXL itself, not the XML).
  bool Node() {
    const int type = xmlTextReaderNodeType(r_);
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string name = Str(xmlTextReaderConstLocalName(r_));
      const int depth = xmlTextReaderDepth(r_);
      const bool empty = xmlTextReaderIsEmptyElement(r_) == 1;
      if (!Start(name, depth)) return false;
      // The reader reports no end element for <text/>, so End is called here. Without it the item
      // would lose its empty value and the remembered depths would stay set.
      return empty ? End(name, depth) : true;
    }
    if (type == XML_READER_TYPE_END_ELEMENT)
      return End(Str(xmlTextReaderConstLocalName(r_)), xmlTextReaderDepth(r_));
    // White-space nodes count too, because a value may consist of blanks alone. Text outside a
    // value element is dropped.
    if (collecting_ && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                        type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE))
      text_ += Str(xmlTextReaderConstValue(r_));
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // The line of the node the reader stands on (the parser may have read ahead).
  size_t Line() const {
    xmlNodePtr node = xmlTextReaderCurrentNode(r_);
    const long line = node != nullptr ? xmlGetLineNo(node) : -1;
    return static_cast<size_t>(line > 0 ? line : xmlTextReaderGetParserLineNumber(r_));
  }

  // The tests run from the outside in: a note, then an item, then the value forms inside an item.
  // Each step returns early, so the last part runs only while an item is open.
  bool Start(const std::string& name, int depth) {
    if (depth == 0) {
      doc_->root = name;
      doc_->root_namespace = Str(xmlTextReaderConstNamespaceUri(r_));
    }
    const bool note_level = doc_->root == "database" ? depth == 1 : depth == 0;
    if (note_level && name != "item") {
      DxlNote note;
      note.element = name;
      note.class_attr = Attribute(r_, "class");
      note.line = Line();
      doc_->notes.push_back(std::move(note));
      note_depth_ = depth;
      return true;
    }
    if (item_depth_ < 0) {
      if (name == "noteinfo" && note_depth_ >= 0 && depth == note_depth_ + 1)
        doc_->notes.back().unid = Attribute(r_, "unid");
      if (name != "item") return true;
      if (note_depth_ < 0) {
        // An item outside any note (a bare <item> document): a note of its own.
        doc_->notes.emplace_back();
        doc_->notes.back().line = Line();
      }
      DxlItem item;
      item.name = Attribute(r_, "name");
      item.line = Line();
      // Summary is on unless the attribute says "false"; the other flags are off unless theirs
      // says "true".
      item.summary = Attribute(r_, "summary") != "false";
      item.sign = IsTrue(Attribute(r_, "sign"));
      item.names = IsTrue(Attribute(r_, "names"));
      item.readers = IsTrue(Attribute(r_, "readers"));
      item.authors = IsTrue(Attribute(r_, "authors"));
      doc_->notes.back().items.push_back(std::move(item));
      item_depth_ = depth;
      return true;
    }
    DxlItem& item = doc_->notes.back().items.back();
    if (opaque_) return true;  // inside a value form qvdb does not read
    if (name == "rawitemdata") {
      const std::string type = Attribute(r_, "type");
      // One to four hexadecimal digits: stoul then cannot throw and the result fits 16 bits. "500"
      // gives 0x500, which is 1280.
      if (type.empty() || type.size() > 4 || type.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        error_ = "line " + std::to_string(Line()) + ": <rawitemdata> without a hexadecimal type in item '" +
                 item.name + "'";
        return false;
      }
      item.raw_type = static_cast<uint16_t>(std::stoul(type, nullptr, 16));
      item.kind = name;
      Collect(depth);
    } else if (name == "text" || name == "number" || name == "datetime") {
      // Inside <textlist> and its like the kind is already set and must stay; a <text> standing
      // alone sets it itself.
      if (item.kind.empty()) item.kind = name;
      Collect(depth);
    } else if (name == "break" && collecting_) {
      text_ += '\n';  // a line break inside a text
    } else if (name == "textlist" || name == "numberlist" || name == "datetimelist") {
      item.kind = name;
    } else if (name == "file") {
      item.kind = name;
      item.file_name = Attribute(r_, "name");
    } else if (name == "filedata") {
      Collect(depth);
    } else if (name == "object" || name == "datetimepair" || name == "numberpair" || name == "created" ||
               name == "modified") {
      // containers of the values above
    } else if (item.kind.empty() && depth == item_depth_ + 1) {
      item.kind = name;  // "richtext", "formula", ...: kept whole, not read
      // Skips everything down to the matching end tag, so that a <text> nested in such a form is
      // not taken for a value of the item.
      opaque_ = true;
      opaque_depth_ = depth;
    }
    return true;
  }

  bool End(const std::string& name, int depth) {
    if (opaque_ && depth == opaque_depth_) opaque_ = false;
    if (collecting_ && depth == collect_depth_) {
      collecting_ = false;
      DxlItem& item = doc_->notes.back().items.back();
      if (name == "rawitemdata" || name == "filedata") {
        std::string* out = name == "rawitemdata" ? &item.raw : &item.file_bytes;
        if (!Base64Decode(text_, out)) {
          error_ = "line " + std::to_string(item.line) + ": bad base64 in item '" + item.name + "'";
          return false;
        }
      } else {
        item.values.push_back(std::move(text_));
      }
      // A moved-from string has unspecified content, so it is emptied explicitly.
      text_.clear();
    }
    if (depth == item_depth_ && name == "item") item_depth_ = -1;
    if (depth == note_depth_) note_depth_ = -1;
    return true;
  }

  void Collect(int depth) {
    collecting_ = true;
    collect_depth_ = depth;
    text_.clear();
  }

  xmlTextReaderPtr r_;
  DxlDocument* doc_;
  std::string error_;
  // Depths of the open elements. -1 means no open note or item; the other two count only while
  // collecting_ or opaque_ is set.
  int note_depth_ = -1, item_depth_ = -1, collect_depth_ = -1, opaque_depth_ = -1;
  bool collecting_ = false, opaque_ = false;
  std::string text_;
};

}  // namespace

bool LooksLikeXml(const std::string& data) {
  size_t i = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t')) ++i;
  return i < data.size() && data[i] == '<';
}

// *doc is reset first, but after a false return it may hold the notes read so far, so callers must
// go by the result.
bool ReadDxl(const std::string& xml, DxlDocument* doc, std::string* error) {
  *doc = DxlDocument{};
  if (xml.find_first_not_of(" \t\r\n") == std::string::npos) {
    *error = "the file is empty: not a DXL document";
    return false;
  }
  // xmlReaderForMemory takes the size as an int.
  if (xml.size() > INT_MAX) {
    *error = "the file is too large";
    return false;
  }
  // The loader is a setting of the whole process in libxml2. The static initializer sets it once,
  // on the first call that gets this far.
  static const bool loader_set = [] {
    xmlSetExternalEntityLoader(NoExternalEntities);
    return true;
  }();
  (void)loader_set;
  // XML_PARSE_NOENT puts an entity's text in place of the reference. Without it Node would meet
  // reference nodes, which it ignores, and values would lose those characters.
  xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOENT);
  if (reader == nullptr) {
    *error = "the XML reader cannot start";
    return false;
  }
  ParseErrors errors;
  xmlTextReaderSetStructuredErrorHandler(reader, OnXmlError, &errors);
  Walker walker(reader, doc);
  int rc = 0;
  bool ok = true;
  while (ok && (rc = xmlTextReaderRead(reader)) == 1) ok = walker.Node();
  xmlFreeTextReader(reader);
  // Tested before the walker's error: the parser may have read ahead of the walker, and when both
  // have failed the XML error is the one reported.
  if (!errors.message.empty()) {
    *error = "line " + std::to_string(errors.line) + ": not well-formed XML: " + errors.message;
    return false;
  }
  if (!ok) {
    *error = walker.error();
    return false;
  }
  // 0 is the regular end of the input; -1 is a failure, here one that left no message.
  if (rc != 0 || doc->root.empty()) {
    *error = "not well-formed XML";
    return false;
  }
  return true;
}

bool IsDxlRoot(const DxlDocument& doc) {
  if (doc.root_namespace == kDxlNamespace) return true;
  static const std::set<std::string> kElements = {
      "database",     "document",         "note",          "form",           "subform",
      "page",         "view",             "folder",        "agent",          "sharedfield",
      "sharedcolumn", "sharedactions",    "scriptlibrary", "imageresource",  "fileresource",
      "frameset",     "outline",          "navigator",     "databasescript", "helpaboutdocument",
      "helpusingdocument", "acl",         "dataconnection", "stylesheetresource", "applet"};
  return doc.root_namespace.empty() && kElements.count(doc.root) != 0;
}

bool ReadDxlRawItems(const std::string& xml, std::vector<DxlRawItem>* items, std::string* error) {
  items->clear();
  DxlDocument doc;
  // Items are added only after the whole document has been read, so a failure leaves the list
  // empty.
  if (!ReadDxl(xml, &doc, error)) return false;
  for (DxlNote& note : doc.notes) {
    for (DxlItem& item : note.items) {
      if (item.kind != "rawitemdata") continue;
      items->push_back({std::move(item.name), item.raw_type, std::move(item.raw), item.line});
    }
  }
  return true;
}

}  // namespace qvdb
