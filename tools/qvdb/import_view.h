// The view and folder keys of a note in `qvdb import`'s JSON form:
//   "class": "view" or "folder"
//   "view": {
//     "selection": "SELECT Form = \"Memo\"",   (views only) -> $FORMULA, compiled
//     "responses": true,                       responses under their parent
//     "columns": [{"item": "Subject", "title": "Subject", "formula": "...",
//                  "constant": "...", "sorted": true, "descending": true,
//                  "categorized": true, "hidden": true, "responseOnly": true,
//                  "icon": true, "width": 20}, ...]}   -> $ViewFormat
//   "members": ["<universal id>", ...]         (folders only) the documents
//                                             put into the folder
// A folder's $Flags hold "F": added when the note has no "designFlags",
// refused when its "designFlags" lack it.
#pragma once
#include "platform/nnotes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qvdb {

struct ViewItem {
  std::string name;
  qv::WORD type = 0;
  std::vector<qv::BYTE> value;  // stored value without the type word
};

// Appends the items of the note's view keys and reads its folder members.
// false (and *error names the key, starting with ".") for a key of the
// wrong form or a formula that does not compile.
bool ViewImportItems(const nlohmann::json& note, std::vector<ViewItem>* items,
                     std::vector<qv::UNID>* members, std::string* error);

// Puts the saved documents with the universal ids into the folder.
qv::STATUS ViewImportMembers(qv::DBHANDLE db, qv::NOTEID folder, const std::vector<qv::UNID>& members);

}  // namespace qvdb
