// Helpers of the item tests: a session per test in a fresh data directory,
// databases built by qvdb's commands (run in this process), and notes
// opened here.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::item_test {

inline std::string Fixture(const std::string& name) {
  return std::string(QV_FIXTURES) + "/" + name;
}

inline testing::ProgramRun Qvdb(const std::vector<std::string>& args) {
  return testing::RunQvdb(args);
}

// Tracked blocks of the session still handed out.
inline DWORD BlocksInUse(LSXLsiSession* session) {
  DWORD blocks = 0, bytes = 0, in_use = 0, bytes_in_use = 0;
  VexilMemoryStats(session, &blocks, &bytes, &in_use, &bytes_in_use);
  return in_use;
}

// A session in its own data directory.
class ItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeGlobalVariables();
  }
  void TearDown() override { session_.reset(); }

  // A database made by qvdb from a JSON fixture.
  void BuildDatabase(const std::string& db, const std::string& json) {
    testing::ProgramRun c = Qvdb({"create", db});
    ASSERT_EQ(c.code, 0) << c.err;
    testing::ProgramRun i = Qvdb({"import", db, Fixture(json)});
    ASSERT_EQ(i.code, 0) << i.err;
  }

  // The note id of a universal id text in an open database.
  static NOTEID NoteIdOf(DBHANDLE db, const char* unid_text) {
    UNID unid;
    unsigned w[4];
    std::sscanf(unid_text, "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]);
    unid.File.Innards[1] = w[0];
    unid.File.Innards[0] = w[1];
    unid.Note.Innards[1] = w[2];
    unid.Note.Innards[0] = w[3];
    NOTEID id = 0;
    NoteGetInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr);
    return id;
  }

  // The stored value of the first item of the name (type word included);
  // empty when absent.
  static std::string ItemValue(NOTEHANDLE note, const char* name, WORD* type = nullptr) {
    BLOCKID item, value;
    WORD t = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, name, 0, &item, &t, &value, &length) != NOERROR) return "";
    if (type != nullptr) *type = t;
    const char* p = static_cast<const char*>(MemLock(value));
    std::string bytes(p, length);
    MemUnlock(value);
    return bytes;
  }

  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
};

// The memo of the mail-box fixture (rich-text Body), the plain-text note
// and the MIME note.
constexpr const char* kMemoUnid = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
constexpr const char* kTextUnid = "00000000000000010000000000000002";
constexpr const char* kMimeUnid = "00000000000000010000000000000003";

}  // namespace qv::item_test
