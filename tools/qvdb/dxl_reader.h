// A minimal DXL reader: the items of an exported note that carry their
// value as raw item data (<item name='...'><rawitemdata type='hex'>base64
// </rawitemdata></item>). Enough for checking stored records; a full DXL
// import is a separate matter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvdb {

struct DxlRawItem {
  std::string name;   // the item name, XML entities resolved
  uint16_t type = 0;  // the item type (DXL writes it in hexadecimal)
  std::string value;  // the decoded value; DXL leaves out the leading type word
  size_t line = 0;    // line of the <item> tag, for messages
};

// Collects every item with raw item data from a DXL text, in document order.
// False with a message on malformed markup or base64.
bool ReadDxlRawItems(const std::string& xml, std::vector<DxlRawItem>* items, std::string* error);

// True when the text looks like XML (after white space and a byte-order mark).
bool LooksLikeXml(const std::string& data);

}  // namespace qvdb
