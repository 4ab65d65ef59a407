// The session's design-element creators: each kind made in a database made
// with qvdb create (its note class, title and design flags), the item handed
// back taking text through its chunk and saving it, an existing element kept
// or replaced, URL-encoded names, image resources loaded from a file
// (replacing the picture they held; a file that is no picture gives none),
// file resources stored and read back, and the kinds that make nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "options/design.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
// The file-resource writer of the media layer.
STATUS SaveFileResourceToFile(NOTEHANDLE note, const char* path);
}  // namespace qv

namespace qv {
namespace {

using testing::HostRoutineCapture;
using testing::TempDataDir;

// A 1 x 1 GIF.
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

class DesignCreatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto run = testing::RunQvdb({"create", "design.nsf", "--title", "Design"});
    ASSERT_EQ(run.code, 0) << run.err;
    session_ = new LSXLsiSession;
  }
  void TearDown() override { delete session_; }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = data_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The design note's note class, "$TITLE" and "$Flags" (class 0 when none).
  struct Found {
    WORD noteClass = 0;
    std::string title, flags;
    std::string fileData;  // "$FileData" written out, for file resources
  };
  Found Find(const char* name, WORD note_class = NOTE_CLASS_FORM) {
    Found f;
    DBHANDLE db = NULLHANDLE;
    if (DbOpen("design.nsf", &db) != NOERROR) return f;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (DesignFindNote(db, name, note_class, "*", &id) == NOERROR &&
        NoteOpen(db, id, 0, &note) == NOERROR) {
      NoteGetInfo(note, _NOTE_CLASS, &f.noteClass);
      char text[512] = {};
      ItemToText(note, "$TITLE", text, sizeof text, '|');
      f.title = text;
      ItemGetText(note, "$Flags", text, sizeof text);
      f.flags = text;
      const std::string out = data_.File("written.out");
      std::filesystem::remove(out);
      if (SaveFileResourceToFile(note, out.c_str()) == NOERROR)
        f.fileData = testing::ReadFile(out);
      NoteClose(note);
    }
    DbClose(db);
    return f;
  }
  static std::vector<std::string> Texts(const HostRoutineCapture& host) {
    std::vector<std::string> texts;
    for (const auto& m : host.Messages()) texts.push_back(m.text);
    return texts;
  }

  TempDataDir data_;
  LSXLsiSession* session_ = nullptr;
};

TEST_F(DesignCreatorsTest, EachKindIsMadeAndItsBodyTakesText) {
  struct Case {
    const char* kind;
    const char* name;
    WORD noteClass;
    char flag;  // a flag its design flags hold (0: none needed)
  };
  const Case cases[] = {
      {"Form", "Order", NOTE_CLASS_FORM, 0},
      {"subform", "Address", NOTE_CLASS_FORM, 'U'},
      {"Page", "Welcome", NOTE_CLASS_FORM, 'W'},
      {"Shared Field", "Region", NOTE_CLASS_FIELD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.name);
    VexilRTItem* item = session_->CreateDesignElement(c.kind, "", "design.nsf", name, "");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isConnected);
    VexilRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->AppendText("Hello from the host", 19, nullptr), NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    const Found f = Find(c.name, c.noteClass);
    EXPECT_EQ(f.noteClass, c.noteClass);
    EXPECT_EQ(f.title, c.name);
    if (c.flag != 0) EXPECT_NE(f.flags.find(c.flag), std::string::npos) << f.flags;
  }
  const auto list = testing::RunQvdb({"list", "design.nsf"});
  EXPECT_EQ(list.code, 0) << list.err;
}

TEST_F(DesignCreatorsTest, AnExistingFormIsKeptWithoutOverwrite) {
  char name[] = "Memo";
  delete session_->CreateForm("", "design.nsf", name, "");
  HostRoutineCapture host;
  VexilRTItem* again = session_->CreateForm("", "design.nsf", name, "");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isConnected);
  const std::vector<std::string> texts = Texts(host);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "ORSAN: Form 'Memo' already exists.");
  delete again;
  VexilRTItem* replaced = session_->CreateForm("", "design.nsf", name, "Overwrite=Yes");
  ASSERT_NE(replaced, nullptr);
  delete replaced;
}

TEST_F(DesignCreatorsTest, UrlEncodeRewritesTheCallersName) {
  char name[] = "My Dir\\Sub:Form";
  VexilRTItem* item = session_->CreatePage("", "design.nsf", name, "URLEncode=yes");
  ASSERT_NE(item, nullptr);
  delete item;
  EXPECT_STREQ(name, "My+Dir/Sub_Form");
  EXPECT_EQ(Find("My+Dir/Sub_Form").title, "My+Dir/Sub_Form");
}

TEST_F(DesignCreatorsTest, KindsThatMakeNothing) {
  for (const char* kind : {"XPage", "Custom Control", "View", "", "Formx"}) {
    char name[] = "Nothing";
    EXPECT_EQ(session_->CreateDesignElement(kind, "", "design.nsf", name, ""), nullptr) << kind;
  }
  char name[] = "Nothing";
  EXPECT_EQ(session_->CreateDesignElement(nullptr, "", "design.nsf", name, ""), nullptr);
  EXPECT_EQ(Find("Nothing").noteClass, 0);
  // A database that is not there makes nothing either.
  EXPECT_EQ(session_->CreateForm("", "missing.nsf", name, ""), nullptr);
}

TEST_F(DesignCreatorsTest, ImageResourceFromAFile) {
  const std::string gif = WriteFile("dot.gif", std::string(std::begin(kGif), std::end(kGif)));
  {
    char name[] = "dot.gif";
    VexilRTItem* item = session_->CreateImageResource("", "design.nsf", name, gif.c_str());
    ASSERT_NE(item, nullptr);
    VexilRTChunk* graphic = item->DefineChunk("Graphic 1");
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->Exists(), 1);
    delete item;
    EXPECT_NE(Find("dot.gif").flags.find('i'), std::string::npos);
  }
  {
    // The SourceFile= form, over the element just made: still one picture.
    char name[] = "dot.gif";
    const std::string options = "Overwrite=Yes SourceFile='" + gif + "'";
    VexilRTItem* item = session_->CreateImageResource("", "design.nsf", name, options.c_str());
    ASSERT_NE(item, nullptr);
    VexilRTChunk* second = item->DefineChunk("Graphic 2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Exists(), 0);
    delete item;
  }
  // A file that is missing or no picture gives no item; the note stays.
  const std::string text = WriteFile("notes.txt", "not a picture");
  for (const std::string& source : {data_.File("missing.gif"), text}) {
    char name[] = "broken.gif";
    EXPECT_EQ(session_->CreateImageResource("", "design.nsf", name, source.c_str()), nullptr)
        << source;
  }
}

TEST_F(DesignCreatorsTest, FileResourceStoredAndReadBack) {
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>(i * 7 % 251);
  const std::string path = WriteFile("data.bin", bytes);
  char name[] = "data.bin";
  VexilRTItem* item = session_->CreateFileResource("", "design.nsf", name,
                                                   ("SourceFile='" + path + "'").c_str());
  ASSERT_NE(item, nullptr);
  delete item;
  const Found f = Find("data.bin");
  EXPECT_NE(f.flags.find('g'), std::string::npos);
  EXPECT_TRUE(f.fileData == bytes) << f.fileData.size();

  // Without a source the element is made and the item is not connected.
  char empty[] = "empty.txt";
  VexilRTItem* none = session_->CreateFileResource("", "design.nsf", empty, "");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->isConnected);
  delete none;
  EXPECT_NE(Find("empty.txt").noteClass, 0);

  // A file that cannot be read gives no item.
  char missing[] = "missing.bin";
  EXPECT_EQ(session_->CreateFileResource("", "design.nsf", missing,
                                         data_.File("missing.bin").c_str()),
            nullptr);
}

}  // namespace
}  // namespace qv
