// The session's design-element creators: each kind made in a database made
// with qvdb create (qvdb list and dump show its note class, title and design
// flags), the item handed back taking text through its chunk and, saved,
// rendering; an existing element kept or replaced; URL-encoded names; image
// resources loaded from the mail corpus's pictures (the picture written back
// from the stored resource has the source's pixels in Pillow; a file that
// is no picture gives none); file resources stored and read back byte for
// byte; and the kinds that make nothing.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "core/errhook.h"
#include "media/attachment_records.h"
#include "media/file_resource.h"
#include "options/design.h"
#include "platform/design.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

using testing::HostRoutineCapture;

class DesignCreatorsTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    suppressed_ = SuppressMessagesFlag;
    SuppressMessagesFlag = 0;  // the host is told what the creators met
    db_path_ = data_.File("design.nsf");
    const auto run = testing::RunQvdb({"create", db_path_, "--title", "Design"});
    ASSERT_EQ(run.code, 0) << run.err;
  }

  // What qvdb list and dump show of each design note (class 0x0004 or
  // 0x0400), by title.
  struct Listed {
    std::string noteClass, flags;
  };
  std::map<std::string, Listed> ListedDesign() {
    std::map<std::string, Listed> found;
    const auto list = testing::RunQvdb({"list", db_path_});
    EXPECT_EQ(list.code, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string id, unid, note_class;
      fields >> id >> unid >> note_class;
      if (note_class != "0x0004" && note_class != "0x0400") continue;
      const auto dump = testing::RunQvdb({"dump", db_path_, id});
      EXPECT_EQ(dump.code, 0) << dump.err;
      Listed l;
      l.noteClass = note_class;
      const std::string title = ItemText(dump.out, "$TITLE");
      l.flags = ItemText(dump.out, "$Flags");
      found[title] = l;
    }
    return found;
  }
  // The value line qvdb dump prints under "item NAME ...".
  static std::string ItemText(const std::string& dump, const std::string& name) {
    const size_t at = dump.find("item " + name + " ");
    if (at == std::string::npos) return "";
    const size_t start = dump.find('\n', at) + 1;
    const size_t end = dump.find('\n', start);
    const std::string value = dump.substr(start, end - start);
    const size_t text = value.find_first_not_of(' ');
    return text == std::string::npos ? "" : value.substr(text);
  }

  // The design note of the name: its "$FileData" content.
  std::string FileData(const char* name) {
    DBHANDLE db = NULLHANDLE;
    std::string bytes;
    if (DbOpen(db_path_.c_str(), &db) != NOERROR) return bytes;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (DesignFindNote(db, name, NOTE_CLASS_FORM, "*", &id) == NOERROR &&
        NoteOpen(db, id, 0, &note) == NOERROR) {
      const char* why = nullptr;
      EXPECT_EQ(ReadFileResource(note, &bytes, &why), NOERROR) << why;
      NoteClose(note);
    }
    DbClose(db);
    return bytes;
  }

  // The page the HTML renderer writes of the element's body.
  std::string Rendered(const char* kind, const char* name) {
    VexilRTItem item(session_.get());
    WORD status = ERR_QV_BAD_ARGUMENT;
    const std::string k = kind;
    if (k == "Form") status = item.ConnectForm("", db_path_.c_str(), name, nullptr);
    if (k == "Subform") status = item.ConnectSubform("", db_path_.c_str(), name, nullptr);
    if (k == "Page") status = item.ConnectPage("", db_path_.c_str(), name, nullptr);
    if (k == "Shared Field") status = item.ConnectSharedField("", db_path_.c_str(), name, nullptr);
    EXPECT_EQ(status, NOERROR) << kind;
    const std::string out = data_.File("rendered.html");
    std::filesystem::remove(out);
    item.ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(item.status, NOERROR);
    // The renderer breaks long lines: blanks and breaks read as one blank.
    std::string page;
    if (std::filesystem::exists(out))
      for (const char ch : testing::ReadFile(out)) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\r';
        if (!blank || page.empty() || page.back() != ' ') page += blank ? ' ' : ch;
      }
    return page;
  }

  static std::vector<std::string> Texts(const HostRoutineCapture& host) {
    std::vector<std::string> texts;
    for (const auto& m : host.Messages()) texts.push_back(m.text);
    return texts;
  }

  void TearDown() override {
    SuppressMessagesFlag = suppressed_;
    ChunkTest::TearDown();
  }

  std::string db_path_;
  short suppressed_ = 0;
};

TEST_F(DesignCreatorsTest, EachKindIsMadeListedAndRendersItsText) {
  struct Case {
    const char* kind;
    const char* name;
    const char* noteClass;  // as qvdb list shows it
    const char* flags;      // the design flags qvdb dump shows
  };
  const Case cases[] = {
      {"Form", "Order", "0x0004", ""},
      {"subform", "Address", "0x0004", "CUA3"},
      {"PAGE", "Welcome", "0x0004", "C34WQ"},
      {"Shared Field", "Region", "0x0400", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.name);
    VexilRTItem* item = session_->CreateDesignElement(c.kind, "", db_path_.c_str(), name, "");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isConnected);
    VexilRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    const std::string text = std::string("Text of the ") + c.name + " element";
    EXPECT_EQ(chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr), NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
  }
  const std::map<std::string, Listed> listed = ListedDesign();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto it = listed.find(c.name);
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->second.noteClass, c.noteClass);
    EXPECT_EQ(it->second.flags, c.flags);
    const std::string kind = std::string(c.kind) == "subform" ? "Subform"
                             : std::string(c.kind) == "PAGE"  ? "Page"
                                                              : c.kind;
    EXPECT_NE(Rendered(kind.c_str(), c.name).find(std::string("Text of the ") + c.name),
              std::string::npos);
  }
}

TEST_F(DesignCreatorsTest, AnExistingFormIsKeptWithoutOverwrite) {
  char name[] = "Memo";
  VexilRTItem* first = session_->CreateForm("", db_path_.c_str(), name, "");
  ASSERT_NE(first, nullptr);
  first->DefineChunk("Everything")->AppendText("kept body", 9, nullptr);
  ASSERT_EQ(first->Save(), NOERROR);
  delete first;
  {
    HostRoutineCapture host;
    VexilRTItem* again = session_->CreateForm("", db_path_.c_str(), name, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isConnected);
    const std::vector<std::string> texts = Texts(host);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "ORSAN: Form 'Memo' already exists.");
    delete again;
  }
  EXPECT_NE(Rendered("Form", "Memo").find("kept body"), std::string::npos);
  // Overwrite=Yes replaces it: one form of the name, its body empty again.
  VexilRTItem* replaced = session_->CreateForm("", db_path_.c_str(), name, "Overwrite=Yes");
  ASSERT_NE(replaced, nullptr);
  delete replaced;
  EXPECT_EQ(Rendered("Form", "Memo").find("kept body"), std::string::npos);
  EXPECT_EQ(ListedDesign().count("Memo"), 1u);
}

TEST_F(DesignCreatorsTest, UrlEncodeRewritesTheCallersName) {
  struct Case {
    const char* options;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"URLEncode=yes", "My Dir\\Sub:Form", "My+Dir/Sub_Form"},
      {"URLEncode=No", "Plain Name:1", "Plain Name:1"},
      {"", "Other\\Name", "Other\\Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.before);
    VexilRTItem* item = session_->CreatePage("", db_path_.c_str(), name, c.options);
    ASSERT_NE(item, nullptr);
    delete item;
    EXPECT_STREQ(name, c.after);
  }
  const std::map<std::string, Listed> listed = ListedDesign();
  for (const Case& c : cases) EXPECT_EQ(listed.count(c.after), 1u) << c.after;
}

TEST_F(DesignCreatorsTest, KindsThatMakeNothing) {
  for (const char* kind : {"XPage", "Custom Control", "View", "", "Formx"}) {
    char name[] = "Nothing";
    EXPECT_EQ(session_->CreateDesignElement(kind, "", db_path_.c_str(), name, ""), nullptr)
        << kind;
  }
  char name[] = "Nothing";
  EXPECT_EQ(session_->CreateDesignElement(nullptr, "", db_path_.c_str(), name, ""), nullptr);
  EXPECT_TRUE(ListedDesign().empty());
  // A database that is not there makes nothing either, and says so.
  HostRoutineCapture host;
  EXPECT_EQ(session_->CreateForm("", data_.File("missing.nsf").c_str(), name, ""), nullptr);
  EXPECT_FALSE(Texts(host).empty());
  EXPECT_FALSE(std::filesystem::exists(data_.File("missing.nsf")));
}

// The PNG of the mail corpus, and a GIF and a JPEG Pillow makes of it, each
// loaded as an image resource by a plain path and by SourceFile=: the
// picture the stored resource gives back opens in Pillow with the source's
// pixels. The corpus's JPEG part is no picture (a placeholder sentence): it
// gives no item, as an empty file, a missing file and a BMP (no import
// filter reads one) do.
TEST_F(DesignCreatorsTest, ImageResourcesFromTheMailCorpus) {
  const std::string mail = testing::CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "no mail corpus";
  const char* extract = R"PY(
import email, sys
from PIL import Image
corpus, out = sys.argv[1], sys.argv[2]
def part(path, kind):
    msg = email.message_from_bytes(open(corpus + "/stalwart/" + path, "rb").read())
    return [p.get_payload(decode=True) for p in msg.walk() if p.get_content_type() == kind][0]
open(out + "/corpus.png", "wb").write(part("thirdparty/011.eml", "image/png"))
open(out + "/corpus-placeholder.jpg", "wb").write(part("rfc/000.eml", "image/jpeg"))
im = Image.open(out + "/corpus.png").convert("RGB")
im.convert("P").save(out + "/made.gif")
im.save(out + "/made.jpg", quality=95)
im.save(out + "/made.bmp")
)PY";
  const std::string dir = data_.path();
  const auto made = testing::RunProgram(testing::Python(), {"-c", extract, mail, dir});
  if (made.code != 0 && made.err.find("No module named 'PIL'") != std::string::npos)
    GTEST_SKIP() << "Pillow absent";
  ASSERT_EQ(made.code, 0) << made.err;

  struct Case {
    const char* source;
    bool option;  // SourceFile= (else the option text is the path)
  };
  const Case pictures[] = {{"corpus.png", false}, {"made.gif", false}, {"made.jpg", false},
                           {"corpus.png", true},  {"made.gif", true},  {"made.jpg", true}};
  std::string pairs;
  for (const Case& c : pictures) {
    SCOPED_TRACE(std::string(c.source) + (c.option ? " by SourceFile=" : " as a path"));
    const std::string source = dir + "/" + c.source;
    char name[64];
    std::snprintf(name, sizeof name, "%s%s", c.option ? "opt-" : "", c.source);
    const std::string options = c.option ? "SourceFile='" + source + "'" : source;
    VexilRTItem* item = session_->CreateImageResource("", db_path_.c_str(), name, options.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string written = dir + "/written-" + name;
    ASSERT_EQ(SaveImageResourceToFile(session_.get(), "", db_path_.c_str(), name,
                                      written.c_str()),
              NOERROR);
    pairs += source + "\n" + written + "\n";
  }
  const char* compare = R"PY(
import sys
from PIL import Image
paths = open(sys.argv[1]).read().split()
for source, written in zip(paths[0::2], paths[1::2]):
    a, b = Image.open(source), Image.open(written)
    same = a.format == b.format and a.size == b.size and \
        a.convert("RGB").tobytes() == b.convert("RGB").tobytes()
    print(written, "same" if same else "differs %s %s" % (b.format, b.size))
)PY";
  testing::WriteFile(dir + "/pairs.txt", pairs);
  const auto compared = testing::RunProgram(testing::Python(), {"-c", compare, dir + "/pairs.txt"});
  ASSERT_EQ(compared.code, 0) << compared.err;
  std::istringstream results(compared.out);
  int same = 0;
  for (std::string path, verdict; results >> path >> verdict;) {
    EXPECT_EQ(verdict, "same") << path;
    same += verdict == "same";
    std::getline(results, verdict);
  }
  EXPECT_EQ(same, 6);
  EXPECT_NE(ListedDesign()["corpus.png"].flags.find('i'), std::string::npos);

  // Loading again over the resource (a plain path resets it; SourceFile=
  // without Overwrite= keeps it and replaces the picture it holds): still
  // one picture, the new one.
  for (const char* source : {"made.jpg", "made.gif"}) {
    SCOPED_TRACE(source);
    const std::string path = dir + "/" + source;
    const std::string options =
        std::string(source) == "made.jpg" ? path : "SourceFile='" + path + "'";
    char name[] = "corpus.png";
    VexilRTItem* item = session_->CreateImageResource("", db_path_.c_str(), name, options.c_str());
    ASSERT_NE(item, nullptr);
    VexilRTChunk* first = item->DefineChunk("Graphic 1");
    VexilRTChunk* second = item->DefineChunk("Graphic 2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Exists(), 1);
    EXPECT_EQ(second->Exists(), 0);
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    const std::string written = dir + "/again.out";
    ASSERT_EQ(SaveImageResourceToFile(session_.get(), "", db_path_.c_str(), "corpus.png",
                                      written.c_str()),
              NOERROR);
    EXPECT_TRUE(testing::ReadFile(written) == testing::ReadFile(path));
  }

  // No picture: no item; the design note stays.
  testing::WriteFile(dir + "/empty.png", "");
  for (const char* source : {"corpus-placeholder.jpg", "empty.png", "made.bmp", "none.png"}) {
    SCOPED_TRACE(source);
    char name[64];
    std::snprintf(name, sizeof name, "bad-%s", source);
    const std::string path = dir + "/" + source;
    EXPECT_EQ(session_->CreateImageResource("", db_path_.c_str(), name, path.c_str()), nullptr);
    const std::string options = "SourceFile='" + path + "'";
    EXPECT_EQ(session_->CreateImageResource("", db_path_.c_str(), name, options.c_str()), nullptr);
    EXPECT_EQ(ListedDesign().count(name), 1u);
  }
}

TEST_F(DesignCreatorsTest, FileResourcesStoredAndReadBack) {
  auto bytes_of = [](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return s;
  };
  struct Case {
    const char* name;
    size_t size;
    bool option;  // SourceFile= (else the option text is the path)
  };
  // The largest content one "$FileData" item holds, and sizes around a
  // file segment's 10,240 bytes.
  const Case cases[] = {{"empty.bin", 0, true},      {"one.bin", 1, false},
                        {"three.js", 20481, true},   {"noextension", 10240, false},
                        {"whole.bin", 64382, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = bytes_of(c.size);
    const std::string path = data_.File(std::string("src-") + c.name);
    testing::WriteFile(path, bytes);
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.name);
    const std::string options = c.option ? "SourceFile='" + path + "'" : path;
    VexilRTItem* item = session_->CreateFileResource("", db_path_.c_str(), name, options.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isConnected);
    delete item;
    EXPECT_TRUE(FileData(c.name) == bytes) << FileData(c.name).size();
    const std::string out = data_.File(std::string("out-") + c.name);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(db_path_.c_str(), &db), NOERROR);
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(DesignFindNote(db, c.name, NOTE_CLASS_FORM, "*", &id), NOERROR);
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(SaveFileResourceToFile(note, out.c_str()), NOERROR);
    NoteClose(note);
    DbClose(db);
    EXPECT_TRUE(testing::ReadFile(out) == bytes);
  }
  EXPECT_NE(ListedDesign()["three.js"].flags.find('g'), std::string::npos);

  // OverrideSave=Yes leaves saving to the caller: nothing stored until then.
  {
    const std::string bytes = bytes_of(300);
    const std::string path = data_.File("src-later.txt");
    testing::WriteFile(path, bytes);
    char name[] = "later.txt";
    const std::string options = "OverrideSave=Yes SourceFile='" + path + "'";
    VexilRTItem* item = session_->CreateFileResource("", db_path_.c_str(), name, options.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(FileData("later.txt").empty());
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    EXPECT_TRUE(FileData("later.txt") == bytes);
  }

  // Without a source the element is made and the item is not connected.
  char empty[] = "nothing.txt";
  VexilRTItem* none = session_->CreateFileResource("", db_path_.c_str(), empty, "Overwrite=Yes");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->isConnected);
  delete none;
  EXPECT_EQ(ListedDesign().count("nothing.txt"), 1u);

  // A file that cannot be read, and one larger than a "$FileData" item
  // holds (3 MB), give no item: no element that claims content it lacks.
  const std::string big = data_.File("big.bin");
  testing::WriteFile(big, bytes_of(3u << 20));
  for (const std::string& source : {data_.File("missing.bin"), big}) {
    SCOPED_TRACE(source);
    char name[] = "refused.bin";
    EXPECT_EQ(session_->CreateFileResource("", db_path_.c_str(), name, source.c_str()), nullptr);
    EXPECT_TRUE(FileData("refused.bin").empty());
  }
}

}  // namespace
}  // namespace qv::chunk_test
