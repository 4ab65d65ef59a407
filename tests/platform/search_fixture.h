// Builds a database from a JSON fixture under tests/fixtures/search, the
// same files `qvdb import` reads: notes with "class", "unid", "title"
// ($TITLE), "designFlags" ($Flags), "profile" ({"name", "user"}: $Name) and
// items of the kinds text, textlist, number, cdtext, mime and attach.
#pragma once
#include "platform/cdtext.h"
#include "platform/nnotes.h"
#include "support/testing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qv::testing {

// Turns each entry of a JSON "notes" array into a stored note through the public note calls.
// BuildFixtureDb drives it: it creates and opens the database, gives each new note its class and
// id, sets the special items, hands the rest to AddFixtureItem, then saves and closes the note.
// AddFixtureItem picks the item type by the key it finds and has Lmbcs, TextList and MimePart turn
// values into stored bytes.
inline std::string SearchFixtureDir() { return std::string(QV_SOURCE_DIR) + "/tests/fixtures/search"; }

// Allows three output bytes for each input byte plus 8, so empty input still has a buffer, then
// cuts the string to the length the call returns.
inline std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 8, '\0');
  DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(), static_cast<DWORD>(utf8.size()),
                              out.data(), static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

// Layout: a 16-bit count, one 16-bit length per entry, low bytes first, then the texts end to end
// with no separators. {"ab", "c"} gives 02 00, 02 00, 01 00, "abc". The count and each length must
// fit in 16 bits.
inline std::vector<BYTE> TextList(const std::vector<std::string>& entries) {
  std::vector<BYTE> v(2 + 2 * entries.size());
  v[0] = static_cast<BYTE>(entries.size());
  v[1] = static_cast<BYTE>(entries.size() >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    v[2 + 2 * i] = static_cast<BYTE>(entries[i].size());
    v[3 + 2 * i] = static_cast<BYTE>(entries[i].size() >> 8);
  }
  for (const std::string& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

// The count at offset 8 covers headers and body together, the one at 12 the headers alone; both
// are 16-bit, low byte first. With 30 header and 300 body bytes the count is 330 (0x014A), so v[8]
// is 0x4A and v[9] is 0x01.
inline std::vector<BYTE> MimePart(const std::string& headers, const std::string& body) {
  const size_t count = headers.size() + body.size();
  // The 20-byte part header, then the headers and the body.
  std::vector<BYTE> v(20 + count, 0);
  v[0] = 2;                                      // version
  v[2] = headers.empty() ? 0 : 2;                // has headers
  v[6] = 2;                                      // body part
  v[8] = static_cast<BYTE>(count);
  v[9] = static_cast<BYTE>(count >> 8);
  v[12] = static_cast<BYTE>(headers.size());
  v[13] = static_cast<BYTE>(headers.size() >> 8);
  std::copy(headers.begin(), headers.end(), v.begin() + 20);
  std::copy(body.begin(), body.end(), v.begin() + 20 + static_cast<std::ptrdiff_t>(headers.size()));
  return v;
}

// Name "Setup" without a user gives "$profile_005Setup_"; the last underscore stays. The length is
// in UTF-8 bytes, taken before the caller translates the key.
inline std::string ProfileName(const std::string& name, const std::string& user) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03zu", name.size());
  return "$profile_" + std::string(digits) + name + "_" + user;
}

// A profile is stored as a document and differs only by its $Name item. An unknown class name
// throws from at() instead of passing as some default.
inline WORD FixtureClass(const std::string& c) {
  static const std::map<std::string, WORD> classes = {
      {"document", NOTE_CLASS_DOCUMENT}, {"profile", NOTE_CLASS_DOCUMENT},
      {"form", NOTE_CLASS_FORM},         {"view", NOTE_CLASS_VIEW},
      {"field", NOTE_CLASS_FIELD}};
  return classes.at(c);
}

// The first key found in the order of the branches decides the kind. Text, lists and numbers stand
// in the JSON itself, while "cdtext" and "attach" name files below the fixture directory.
inline void AddFixtureItem(NOTEHANDLE note, const nlohmann::json& j) {
  const std::string name = j.at("name").get<std::string>();
  const auto n = static_cast<WORD>(name.size());
  STATUS s = NOERROR;
  if (j.contains("text")) {
    std::string t = Lmbcs(j["text"].get<std::string>());
    s = ItemAppend(note, ITEM_SUMMARY, name.c_str(), n, TYPE_TEXT, t.data(), static_cast<DWORD>(t.size()));
  } else if (j.contains("textlist")) {
    std::vector<std::string> entries;
    for (const auto& e : j["textlist"]) entries.push_back(Lmbcs(e.get<std::string>()));
    std::vector<BYTE> v = TextList(entries);
    s = ItemAppend(note, ITEM_SUMMARY, name.c_str(), n, TYPE_TEXT_LIST, v.data(), static_cast<DWORD>(v.size()));
  } else if (j.contains("number")) {
    s = ItemSetNumber(note, name.c_str(), j["number"].get<double>());
  } else if (j.contains("cdtext")) {
    std::string text = ReadFile(SearchFixtureDir() + "/" + j["cdtext"].get<std::string>());
    std::vector<BYTE> records;
    std::string error;
    // A failed conversion returns here, before anything is appended.
    ASSERT_EQ(CdTextToRecords(text, &records, &error), NOERROR) << error;
    s = ItemAppend(note, 0, name.c_str(), n, TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
  } else if (j.contains("mime")) {
    const auto& m = j["mime"];
    std::vector<BYTE> v = MimePart(m.value("headers", ""), m.value("body", ""));
    s = ItemAppend(note, 0, name.c_str(), n, TYPE_MIME_PART, v.data(), static_cast<DWORD>(v.size()));
  } else if (j.contains("attach")) {
    std::string path = SearchFixtureDir() + "/" + j["attach"].get<std::string>();
    // The attachment is named by the last path part: "files/a.txt" is attached as "a.txt".
    std::string file = path.substr(path.find_last_of('/') + 1);
    s = AttachFile(note, name.c_str(), path.c_str(), file.c_str(), 0);
  } else {
    FAIL() << "fixture item kind not known to the test loader: " << j.dump();
  }
  ASSERT_EQ(s, NOERROR) << j.dump();
}

// Creates db_name in the current data directory from the fixture file; the
// note ids by universal id text go into *ids (may be null).
inline void BuildFixtureDb(const std::string& fixture, const std::string& db_name,
                           std::map<std::string, NOTEID>* ids = nullptr) {
  const auto doc = nlohmann::json::parse(ReadFile(SearchFixtureDir() + "/" + fixture));
  ASSERT_EQ(DbCreate(db_name.c_str(), "fixture", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_name.c_str(), &db), NOERROR);
  for (const auto& jn : doc.at("notes")) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    WORD note_class = FixtureClass(jn.value("class", "document"));
    NoteSetInfo(note, _NOTE_CLASS, &note_class);
    std::string unid_text;
    // The text is read as four groups of eight hex digits, the high half of each pair first.
    // "00000000000000010000000000000005" sets File.Innards[0] to 1, Note.Innards[0] to 5 and the
    // other two to 0. A note without "unid" keeps the id it was created with and is left out of
    // *ids.
    if (jn.contains("unid")) {
      unid_text = jn["unid"].get<std::string>();
      ORIGINATORID oid;
      // Read first, so that the members not set below go back unchanged.
      NoteGetInfo(note, _NOTE_OID, &oid);
      unsigned w[4];
      ASSERT_EQ(std::sscanf(unid_text.c_str(), "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]), 4);
      oid.File.Innards[1] = w[0];
      oid.File.Innards[0] = w[1];
      oid.Note.Innards[1] = w[2];
      oid.Note.Innards[0] = w[3];
      NoteSetInfo(note, _NOTE_OID, &oid);
    }
    if (jn.contains("title")) {
      ASSERT_EQ(ItemSetText(note, "$TITLE", Lmbcs(jn["title"].get<std::string>()).c_str(), MAXWORD_LEN), NOERROR);
    }
    if (jn.contains("designFlags")) {
      ASSERT_EQ(ItemSetText(note, "$Flags", jn["designFlags"].get<std::string>().c_str(), MAXWORD_LEN), NOERROR);
    }
    if (jn.contains("profile")) {
      const auto& p = jn["profile"];
      std::string key = ProfileName(p.at("name").get<std::string>(), p.value("user", ""));
      ASSERT_EQ(ItemSetText(note, "$Name", Lmbcs(key).c_str(), MAXWORD_LEN), NOERROR);
    }
    for (const auto& ji : jn.value("items", nlohmann::json::array())) AddFixtureItem(note, ji);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    // The key is the text as the fixture spells it, so its hex digits must be upper case to be
    // found by FixtureUnid.
    if (ids != nullptr && !unid_text.empty()) (*ids)[unid_text] = id;
    ASSERT_EQ(NoteClose(note), NOERROR);
  }
  ASSERT_EQ(DbClose(db), NOERROR);
}

// The fixture unid text "0000000000000001000000000000000N" of note N.
inline std::string FixtureUnid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "000000000000000100000000%08X", n);
  return buf;
}

}  // namespace qv::testing
