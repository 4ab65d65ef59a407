/*
 * Checks the "title", "designFlags" and "profile" keys of a JSON note in that order and appends an
 * LMBCS item for each one present. A key of the wrong form ends the work with a message that
 * starts with the key's path, so that the caller can put the note's place in front; items appended
 * before it stay in the list.
 */
#include "import_design.h"

#include "dbtool.h"

#include <cctype>
#include <cstdio>

namespace qvdb {

bool DesignImportItems(const nlohmann::json& note, std::vector<DesignItem>* items, std::string* error) {
  if (note.contains("title")) {
    if (!note["title"].is_string() || note["title"].get<std::string>().empty()) {
      *error = ".title: a name (aliases after \"|\") is expected";
      return false;
    }
    items->push_back({"$TITLE", ToLmbcs(note["title"].get<std::string>())});
  }
  if (note.contains("designFlags")) {
    if (!note["designFlags"].is_string()) {
      *error = ".designFlags: a text of flag letters is expected";
      return false;
    }
    items->push_back({"$Flags", ToLmbcs(note["designFlags"].get<std::string>())});
  }
  if (note.contains("profile")) {
    const nlohmann::json& p = note["profile"];
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string() ||
        (p.contains("user") && !p["user"].is_string())) {
      *error = ".profile: {\"name\": text, \"user\": text (optional)} is expected";
      return false;
    }
    std::string name = ToLmbcs(p["name"].get<std::string>());
    if (name.empty() || name.size() > 999) {
      *error = ".profile.name: 1 to 999 bytes";
      return false;
    }
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char digits[8];
    // Counts LMBCS bytes in three digits, hence the limit of 999. The count tells where the name
    // ends even when it contains an underscore.
    std::snprintf(digits, sizeof digits, "%03zu", name.size());
    std::string user = p.contains("user") ? ToLmbcs(p["user"].get<std::string>()) : std::string();
    items->push_back({"$Name", "$profile_" + std::string(digits) + name + "_" + user});
  }
  return true;
}

}  // namespace qvdb
