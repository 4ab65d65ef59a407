// Test support of the collection tests: a session in a temporary data
// directory, small databases built by qvdb's import with chosen replica ids
// and universal ids, and $Links values.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::collection_test {

using nlohmann::json;

// "RRRRRRRR0000000D" style replica ids and universal ids that name their
// database and document, so a failure reads plainly.
inline std::string ReplicaText(int db) {
  char text[17];
  std::snprintf(text, sizeof text, "C0%06X%08X", db, 0x10 + db);
  return text;
}
inline std::string UnidText(int db, int doc) {
  char text[33];
  std::snprintf(text, sizeof text, "D0%06X0000000000000000%08X", db, doc);
  return text;
}
inline TIMEDATE Replica(int db) {
  TIMEDATE t;
  const std::string text = ReplicaText(db);
  t.Innards[1] = static_cast<DWORD>(std::stoul(text.substr(0, 8), nullptr, 16));
  t.Innards[0] = static_cast<DWORD>(std::stoul(text.substr(8, 8), nullptr, 16));
  return t;
}
inline UNID Unid(int db, int doc) { return testing::UnidFromText(UnidText(db, doc)); }

inline std::string UnidOf(const vexil_collection* node) {
  const UNID& u = node->link.noteUnid;
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                u.Note.Innards[1], u.Note.Innards[0]);
  return text;
}

inline std::string Base64Of(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// UTF-8 text as the platform stores it (LMBCS).
inline std::string Lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 8);
  const DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                                   static_cast<DWORD>(out.size()), CSET_UTF8);
  return std::string(out.data(), n);
}

inline json TextItem(const std::string& name, const std::string& text) {
  return {{"name", name}, {"text", text}};
}

// A $Links value: the entry count, then the 40-byte entries; count may
// differ from the entries given (a damaged value), and cut shortens it.
inline json LinksItem(const std::vector<doclink_info>& links, int count = -1, size_t cut = 0) {
  std::string bytes(2, '\0');
  const WORD n = static_cast<WORD>(count < 0 ? links.size() : count);
  std::memcpy(bytes.data(), &n, 2);
  for (const doclink_info& l : links) bytes.append(reinterpret_cast<const char*>(&l), sizeof l);
  bytes.resize(bytes.size() - std::min(cut, bytes.size()));
  return {{"name", "$Links"},
          {"raw", {{"type", 7}, {"base64", Base64Of(bytes)}}}};
}

inline doclink_info Link(int db, int doc) {
  doclink_info l;
  l.replicaId = Replica(db);
  l.noteUnid = Unid(db, doc);
  return l;
}

class CollectionTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
  }
  void TearDown() override { session_.reset(); }

  // Creates "dbN.nsf" with the replica id of N and imports the notes.
  std::string MakeDb(int db, const json& notes) {
    const std::string name = "db" + std::to_string(db) + ".nsf";
    EXPECT_EQ(testing::RunQvdb({"create", data_.File(name), "--replica-id", ReplicaText(db)}).code, 0);
    const std::string file = data_.File(name + ".json");
    testing::WriteFile(file, json{{"notes", notes}}.dump());
    const testing::ProgramRun r = testing::RunQvdb({"import", data_.File(name), file});
    EXPECT_EQ(r.code, 0) << r.err;
    return name;
  }
  // A document of database db numbered doc, with its items.
  static json Doc(int db, int doc, json items) {
    // One item in braces is that item, not a list of it.
    if (!items.is_array()) items = json::array({items});
    return {{"class", "document"}, {"unid", UnidText(db, doc)}, {"items", std::move(items)}};
  }

  VexilCollection* NewCollection() {
    auto* c = new VexilCollection(session_.get());
    session_->AddToCOLLList(c);
    return c;
  }

  // The universal ids of the collection's documents in list order.
  static std::vector<std::string> Order(const VexilCollection* c) {
    std::vector<std::string> out;
    for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next) out.push_back(UnidOf(n));
    return out;
  }

  std::unique_ptr<LSXLsiSession> session_;
};

}  // namespace qv::collection_test
