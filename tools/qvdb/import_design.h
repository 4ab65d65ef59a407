// The design and profile keys of a note in `qvdb import`'s JSON form, turned
// into the items the platform's lookups read:
//   "title": "Reply|Re"            -> $TITLE, the name and its aliases
//   "designFlags": "34CiQ"         -> $Flags, the design-flag letters
//   "profile": {"name": "CalendarProfile", "user": "CN=Ada/O=Org"}
//                                  -> $Name "$profile_015calendarprofile_CN=Ada/O=Org"
//                                     (no "user": the database's shared profile)
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qvdb {

struct DesignItem {
  std::string name;
  std::string text;  // LMBCS
};

// Appends the items of the keys the note has. false (and *error names the
// key) for a key of the wrong form.
bool DesignImportItems(const nlohmann::json& note, std::vector<DesignItem>* items, std::string* error);

}  // namespace qvdb
