#include "dxl_reader.h"

#include <algorithm>
#include <cstdlib>

#include "base64.h"

namespace qvdb {

namespace {

size_t LineAt(const std::string& s, size_t pos) {
  return static_cast<size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), '\n')) + 1;
}

// Resolves the five named entities and numeric references (ASCII and
// UTF-8 output) in an attribute value.
std::string Unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    size_t semi = in.find(';', i);
    if (semi == std::string::npos) {
      out += in[i];
      continue;
    }
    std::string ent = in.substr(i + 1, semi - i - 1);
    unsigned long cp = 0;
    bool ok = true;
    if (ent == "amp") cp = '&';
    else if (ent == "lt") cp = '<';
    else if (ent == "gt") cp = '>';
    else if (ent == "apos") cp = '\'';
    else if (ent == "quot") cp = '"';
    else if (ent.size() > 1 && ent[0] == '#') {
      char* end = nullptr;
      cp = ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, &end, 16) : std::strtoul(ent.c_str() + 1, &end, 10);
      ok = end != nullptr && *end == 0 && cp > 0 && cp <= 0x10FFFF;
    } else {
      ok = false;
    }
    if (!ok) {
      out += in[i];
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i = semi;
  }
  return out;
}

// The value of attribute name inside a start tag's text, or false.
bool Attribute(const std::string& tag, const char* name, std::string* value) {
  const std::string key = std::string(name) + "=";
  size_t pos = 0;
  while ((pos = tag.find(key, pos)) != std::string::npos) {
    // A whole attribute name: preceded by white space.
    if (pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n' || tag[pos - 1] == '\r')) {
      size_t q = pos + key.size();
      if (q < tag.size() && (tag[q] == '\'' || tag[q] == '"')) {
        size_t end = tag.find(tag[q], q + 1);
        if (end == std::string::npos) return false;
        *value = Unescape(tag.substr(q + 1, end - q - 1));
        return true;
      }
    }
    pos += key.size();
  }
  return false;
}

}  // namespace

bool LooksLikeXml(const std::string& data) {
  size_t i = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t')) ++i;
  return i < data.size() && data[i] == '<';
}

bool ReadDxlRawItems(const std::string& xml, std::vector<DxlRawItem>* items, std::string* error) {
  items->clear();
  size_t pos = 0;
  while ((pos = xml.find("<item", pos)) != std::string::npos) {
    const size_t after = pos + 5;
    if (after >= xml.size() || (xml[after] != ' ' && xml[after] != '>' && xml[after] != '\n' &&
                                xml[after] != '\t' && xml[after] != '\r')) {
      pos = after;  // <itemdata ...> or the like
      continue;
    }
    const size_t tag_end = xml.find('>', pos);
    if (tag_end == std::string::npos) {
      *error = "unterminated <item> tag at line " + std::to_string(LineAt(xml, pos));
      return false;
    }
    const std::string tag = xml.substr(pos, tag_end - pos);
    size_t close = xml.find("</item>", tag_end);
    if (tag.back() == '/') close = tag_end;  // <item .../>: no value
    if (close == std::string::npos) {
      *error = "<item> without </item> at line " + std::to_string(LineAt(xml, pos));
      return false;
    }
    const size_t raw = xml.find("<rawitemdata", tag_end);
    if (raw != std::string::npos && raw < close) {
      DxlRawItem item;
      item.line = LineAt(xml, pos);
      if (!Attribute(tag, "name", &item.name)) {
        *error = "<item> without a name at line " + std::to_string(item.line);
        return false;
      }
      const size_t raw_tag_end = xml.find('>', raw);
      const size_t raw_close = xml.find("</rawitemdata>", raw);
      if (raw_tag_end == std::string::npos || raw_close == std::string::npos || raw_close > close ||
          raw_tag_end > raw_close) {
        *error = "malformed <rawitemdata> in item '" + item.name + "' at line " + std::to_string(item.line);
        return false;
      }
      std::string type_text;
      const std::string raw_tag = xml.substr(raw, raw_tag_end - raw);
      if (!Attribute(raw_tag, "type", &type_text) || type_text.empty() || type_text.size() > 4 ||
          type_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *error = "<rawitemdata> without a hexadecimal type in item '" + item.name + "' at line " +
                 std::to_string(item.line);
        return false;
      }
      item.type = static_cast<uint16_t>(std::strtoul(type_text.c_str(), nullptr, 16));
      const std::string_view b64(xml.data() + raw_tag_end + 1, raw_close - raw_tag_end - 1);
      if (!Base64Decode(b64, &item.value)) {
        *error = "bad base64 in item '" + item.name + "' at line " + std::to_string(item.line);
        return false;
      }
      items->push_back(std::move(item));
    }
    pos = close;
  }
  return true;
}

}  // namespace qvdb
