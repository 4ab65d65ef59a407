// qvdb import-eml and qvdb eml: real messages stored the way inbound mail is
// stored and written back as one message each, read by Python's email
// package against the originals; bad input changes nothing.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/mime_message.h"
#include "platform/nnotes.h"
#include "support/mail_corpus.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::PlatformTest;
namespace fs = std::filesystem;

int NoteCount(const std::string& path) {
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(path.c_str(), &db) != NOERROR) return -1;
  int count = 0;
  DbEnumNotes(
      db,
      [](NOTEID, WORD, BOOL deleted, void* ctx) -> STATUS {
        if (!deleted) ++*static_cast<int*>(ctx);
        return NOERROR;
      },
      &count);
  DbClose(db);
  return count;
}

class QvdbEml : public PlatformTest {
 protected:
  testing::ProgramRun Q(const std::vector<std::string>& args) {
    return testing::RunProgram(QVDB_BIN, args);
  }
};

TEST_F(QvdbEml, CorpusMessagesComeBackWithTheirTreeAndPayloads) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  ASSERT_EQ(files.size(), 53u);
  ASSERT_EQ(Q({"create", "mail.nsf"}).code, 0);
  std::vector<std::string> args = {"import-eml", "mail.nsf"};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = Q(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  ASSERT_EQ(ids.size(), files.size()) << imported.out;
  std::vector<std::string> specs;
  int n = 0;
  for (const std::string& file : files) {
    const std::string out = data_.File("out" + std::to_string(n++) + ".eml");
    const testing::ProgramRun written = Q({"eml", "mail.nsf", ids.at(file), "--out", out});
    ASSERT_EQ(written.code, 0) << file << ": " << written.err;
    // Stored and written back, the message is the original's bytes with its
    // own Content-* fields behind its other fields.
    specs.push_back("same:" + file + ":" + out);
  }
  testing::ExpectReadAsOriginals(specs);
}

TEST_F(QvdbEml, TheStoredFormIsTheMessageWithItsContentFieldsLast) {
  testing::WriteFile(data_.File("m.eml"),
                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                     "Subject: hello\r\nX-Long: a\r\n folded\r\n"
                     "MIME-Version: 1.0\r\n\r\npreamble\r\n--b1\r\n"
                     "Content-Type: text/plain\r\n\r\nbody one\r\n--b1--\r\nepilogue\r\n");
  ASSERT_EQ(Q({"create", "m.nsf"}).code, 0);
  const testing::ProgramRun imported = Q({"import-eml", "m.nsf", data_.File("m.eml")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const testing::ProgramRun written =
      Q({"eml", "m.nsf", testing::ImportedNoteIds(imported.out).begin()->second});
  ASSERT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.out,
            "Subject: hello\r\nX-Long: a\r\n folded\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
            "Content-Type: text/plain\r\n\r\nbody one\r\n--b1--\r\nepilogue\r\n");
}

TEST_F(QvdbEml, BadInputImportsNothing) {
  testing::WriteFile(data_.File("good.eml"), "Subject: fine\r\n\r\nbody\r\n");
  // A header field longer than a header item can count.
  testing::WriteFile(data_.File("long.eml"),
                     "Subject: fine\r\nX-Huge: " + std::string(70000, 'x') + "\r\n\r\nbody\r\n");
  // A base64 body too large for an item whose text does not decode.
  testing::WriteFile(data_.File("bad64.eml"),
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                         std::string(70000, 'Q') + "!!\r\n");
  ASSERT_EQ(Q({"create", "b.nsf"}).code, 0);
  struct Case {
    const char* what;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"a missing file", {data_.File("good.eml"), data_.File("missing.eml")}},
      {"a header field too long", {data_.File("good.eml"), data_.File("long.eml")}},
      {"an undecodable base64 body", {data_.File("good.eml"), data_.File("bad64.eml")}},
      {"a name taken for an option", {"-x.eml"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"import-eml", "b.nsf"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const testing::ProgramRun r = Q(args);
    EXPECT_NE(r.code, 0) << c.what;
    EXPECT_NE(r.err.find("import-eml"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(NoteCount(data_.File("b.nsf")), 0) << c.what;
  }
}

TEST_F(QvdbEml, ALargeBodyIsKeptInAnAttachmentAndComesBackWhole) {
  std::string bytes = testing::NoiseBytes(200000, 7);
  std::string encoded;
  for (size_t at = 0; at < bytes.size(); at += 57) {
    const std::string piece = bytes.substr(at, 57);
    encoded += Base64Encode(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) +
               "\r\n";
  }
  testing::WriteFile(data_.File("big.eml"),
                     "Subject: big\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
                     "--zz\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n--zz\r\n"
                     "Content-Type: application/octet-stream; name=\"n.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                         encoded + "--zz--\r\n");
  ASSERT_EQ(Q({"create", "g.nsf"}).code, 0);
  const testing::ProgramRun imported = Q({"import-eml", "g.nsf", data_.File("big.eml")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string id = testing::ImportedNoteIds(imported.out).begin()->second;
  const testing::ProgramRun written = Q({"eml", "g.nsf", id, "--out", data_.File("back.eml")});
  ASSERT_EQ(written.code, 0) << written.err;
  testing::ExpectReadAsOriginals({"same:" + data_.File("big.eml") + ":" + data_.File("back.eml")});
  // The attachment holds the decoded bytes.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(data_.File("g.nsf").c_str(), &db), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(id, nullptr, 16)), 0, &note), NOERROR);
  const std::vector<testing::FileItem> files = testing::FileItems(note);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "ATT00001");
  std::string extracted;
  AttachExtractWithCallback(
      note, files[0].item, nullptr, 0,
      [](const BYTE* b, DWORD n, void* ctx) -> STATUS {
        static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(b), n);
        return NOERROR;
      },
      &extracted);
  EXPECT_TRUE(extracted == bytes);
  NoteClose(note);
  DbClose(db);
}

}  // namespace
// qvdb eml --out with a link planted under the file's name: the message
// replaces the link, the file it pointed at stays as it was, and no work
// file is left beside it.
TEST_F(QvdbEml, APlantedLinkUnderTheOutputIsReplaced) {
  testing::WriteFile(data_.File("m.eml"), "Subject: linked\r\nContent-Type: text/plain\r\n\r\nbody text\r\n");
  ASSERT_EQ(Q({"create", "l.nsf"}).code, 0);
  const testing::ProgramRun imported = Q({"import-eml", "l.nsf", data_.File("m.eml")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string id = testing::ImportedNoteIds(imported.out).begin()->second;
  const std::string victim = data_.File("victim");
  const std::string out = data_.File("out.eml");
  testing::WriteFile(victim, "kept");
  std::filesystem::create_symlink(victim, out);
  const testing::ProgramRun written = Q({"eml", "l.nsf", id, "--out", out});
  ASSERT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(testing::ReadFile(victim), "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_NE(testing::ReadFile(out).find("body text"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(data_.path()))
    EXPECT_EQ(e.path().filename().string().rfind("out.eml.", 0), std::string::npos) << e.path();
}

}  // namespace qv
