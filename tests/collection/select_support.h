// Test support of the selection tests: what qvdb lists for a view, a
// search and a full-text query (the readers the collection's answers are
// checked against), and the collection's answers in the same form.
#pragma once
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "VexilCollection.h"
#include "collection_support.h"
#include "options/dbhelpers.h"
#include "platform/idtable.h"
#include "support/qvdb/run_here.h"

namespace qv::collection_test {

// One line of "qvdb view DB VIEW --keys".
struct ListedEntry {
  int level = 0;
  bool category = false;
  NOTEID id = 0;
  std::string unid;
  std::string columns;  // the category text, or the column values " | "-joined
  std::string first;    // the first column value
};

inline std::vector<ListedEntry> QvdbView(const std::string& db, const std::string& view) {
  const testing::ProgramRun r = testing::RunQvdb({"view", db, view, "--keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<ListedEntry> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    ListedEntry e;
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    e.level = static_cast<int>(at / 2);
    const std::string rest = line.substr(at);
    if (rest.rfind("category  ", 0) == 0) {
      e.category = true;
      e.columns = e.first = rest.substr(10);
    } else {
      unsigned id = 0;
      char unid[33] = {};
      if (std::sscanf(rest.c_str(), "0x%x %32s", &id, unid) != 2) continue;
      e.id = id;
      e.unid = unid;
      const size_t columns = rest.find("  ", rest.find(unid));
      e.columns = columns == std::string::npos ? "" : rest.substr(columns + 2);
      e.first = e.columns.substr(0, e.columns.find(" | "));
    }
    out.push_back(e);
  }
  return out;
}

// The note ids and universal ids of "qvdb search" or "qvdb ft", in their
// order.
inline std::vector<std::string> QvdbIds(const std::vector<std::string>& args) {
  const testing::ProgramRun r = testing::RunQvdb(args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned id = 0;
    char unid[33] = {};
    if (std::sscanf(line.c_str(), "0x%x %32s", &id, unid) == 2) out.push_back(unid);
  }
  return out;
}

// "UNID/level" of each document entry.
inline std::string Placed(const std::string& unid, int level) {
  return unid + "/" + std::to_string(level);
}

// The document entries of a listing, each document once (the first time a
// categorised view lists it), as a collection holds them.
inline std::vector<std::string> Documents(const std::vector<ListedEntry>& listed) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const ListedEntry& e : listed)
    if (!e.category && seen.insert(e.unid).second) out.push_back(Placed(e.unid, e.level));
  return out;
}

// The entries listed under a key: under a category of that text, or the
// documents whose first column is that text with the responses below them.
inline std::vector<ListedEntry> UnderKey(const std::vector<ListedEntry>& listed,
                                         const std::string& key) {
  std::vector<ListedEntry> out;
  for (size_t i = 0; i < listed.size(); ++i) {
    const ListedEntry& e = listed[i];
    if (strcasecmp(e.first.c_str(), key.c_str()) != 0) continue;
    if (e.category) {
      for (size_t j = i + 1; j < listed.size() && listed[j].level > e.level; ++j)
        out.push_back(listed[j]);
      return out;
    }
    // The documents of the key follow one another, each with its responses.
    for (size_t j = i; j < listed.size() && listed[j].level >= e.level; ++j) {
      if (listed[j].level == e.level && strcasecmp(listed[j].first.c_str(), key.c_str()) != 0) break;
      out.push_back(listed[j]);
    }
    return out;
  }
  return out;
}

// A thread: its root and the entries below it.
inline std::vector<ListedEntry> Thread(const std::vector<ListedEntry>& listed, NOTEID root) {
  std::vector<ListedEntry> out;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].category || listed[i].id != root) continue;
    out.push_back(listed[i]);
    for (size_t j = i + 1; j < listed.size() && listed[j].level > listed[i].level; ++j)
      out.push_back(listed[j]);
    break;
  }
  return out;
}

// "UNID/level" of the collection's nodes in list order.
inline std::vector<std::string> Placed(const VexilCollection* c) {
  std::vector<std::string> out;
  for (const vexil_collection* n = c->firstDoc; n != nullptr; n = n->next)
    out.push_back(Placed(UnidOf(n), n->level));
  return out;
}

// The universal ids a walk of the collection with ReadNextViewEntries meets.
inline std::vector<std::string> Walked(VexilCollection* c) {
  std::vector<std::string> out;
  for (vexil_collection* n = ReadNextViewEntries(c->firstDoc, 1, 0); n != nullptr;
       n = ReadNextViewEntries(n, 0, 0))
    out.push_back(UnidOf(n));
  return out;
}

inline std::vector<NOTEID> TableIds(DHANDLE table) {
  std::vector<NOTEID> out;
  NOTEID id = 0;
  for (bool more = IdTableScan(table, true, &id); more; more = IdTableScan(table, false, &id))
    out.push_back(id);
  return out;
}

}  // namespace qv::collection_test
