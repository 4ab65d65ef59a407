// The zip storage's own rules: the entry list of a written archive, folder
// entries, the names it refuses and the names it marks as UTF-8, the path
// forms FindEntry takes, ReadEntry again with and without reload, an archive
// without entries, named archives (in place only once finished, added to
// later) and the session's one package.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "platform/status.h"
#include "zip/zip_package.h"
#include "zip_fixture.h"

namespace qv::zip_testing {
namespace {

namespace fs = std::filesystem;

class ZipStorageTest : public ZipTest {
 public:
  int Add(zipstorage* s, const char* name, const std::string& bytes, int stored = 0) {
    return s->AddFromMemory(name, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()), 1, 1, stored);
  }
  // A memory archive of the entries (name, bytes), saved as file; its path.
  std::string Archive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipstorage s(&session_);
    EXPECT_EQ(s.Create(0, nullptr), 0);
    for (const auto& [name, bytes] : entries) EXPECT_EQ(Add(&s, name.c_str(), bytes), 0) << name;
    EXPECT_EQ(s.Finish(), 0);
    const std::string path = data_.File(file);
    EXPECT_EQ(s.SaveToFile(path.c_str()), 0);
    return path;
  }
  // The files of the data directory but notes.ini.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_.path()))
      if (e.path().filename() != "notes.ini") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// a.txt, b.txt and A.TXT each opened anew: two list nodes, the third call
// uses the first; the archive holds all three entries.
TEST_F(ZipStorageTest, EachNameIsListedOnceLetterCaseIgnored) {
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  ASSERT_EQ(Add(&s, "a.txt", "one"), 0);
  ASSERT_EQ(Add(&s, "b.txt", "two"), 0);
  ASSERT_EQ(Add(&s, "A.TXT", "three"), 0);
  EXPECT_EQ(Names(s.entries), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(s.entries->ordinal, 1);
  EXPECT_EQ(s.entries->next->ordinal, 2);
  for (const zipstorage_entry* e = s.entries; e != nullptr; e = e->next) EXPECT_EQ(e->flags, kZipEntryWritten);
  ASSERT_EQ(s.Finish(), 0);
  EXPECT_EQ(s.zipWriter, nullptr);
  const std::string path = data_.File("abc.zip");
  ASSERT_EQ(s.SaveToFile(path.c_str()), 0);
  const json read = ReadByPython(path);
  EXPECT_TRUE(read["testzip"].is_null());
  ASSERT_EQ(read["entries"].size(), 3u);
  EXPECT_EQ(read["entries"][2]["name"], "A.TXT");
  // Read back, each of the three is listed; a name is read as the first
  // entry of that name, letter case ignored.
  auto reader = Reader(path);
  EXPECT_EQ(Names(reader->entries), (std::vector<std::string>{"a.txt", "b.txt", "A.TXT"}));
  for (zipstorage_entry* e = reader->entries; e != nullptr; e = e->next) ASSERT_EQ(reader->ReadEntry(e, 0, 0), 0);
  EXPECT_EQ(Data(reader->entries->next), "two");
  EXPECT_EQ(Data(reader->entries->next->next), "one");
}

// A name ending in "/" is a folder entry (attributes 0x10), read and
// listed like any other entry.
TEST_F(ZipStorageTest, AFolderEntry) {
  const std::string path = Archive("folder.zip", {{"images/", ""}, {"images/a.gif", "GIF89a"}});
  const json read = ReadByPython(path);
  ASSERT_EQ(read["entries"].size(), 2u);
  EXPECT_TRUE(read["entries"][0]["folder"].get<bool>());
  EXPECT_EQ(read["entries"][0]["external"], 0x10);
  EXPECT_FALSE(read["entries"][1]["folder"].get<bool>());
  auto reader = Reader(path);
  EXPECT_EQ(Names(reader->entries), (std::vector<std::string>{"images/", "images/a.gif"}));
  ExpectUnzipPasses(path);
}

// A name that would leave the folder an archive is unpacked into, or that
// holds a control byte, is refused before anything is written.
TEST_F(ZipStorageTest, NamesThatAreRefusedAndNamesThatAreNot) {
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"", true},          {"/etc/x", true},     {"\\x", true},        {"C:\\x", true},
      {"c:x", true},       {"../x", true},       {"a/../x", true},     {"a\\..\\x", true},
      {"..", true},        {"x/..", true},       {"x\x01y", true},     {"x\x7F", true},
      {"x\ty", true},      {"a..b", false},      {"..a/b", false},     {"a/..b/c", false},
      {"x/", false},       {"dir\\file", false}, {"caf\xC3\xA9", false},
  };
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  std::vector<std::string> accepted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const int result = Add(&s, c.name.c_str(), "x");
    EXPECT_EQ(result, c.refused ? kZipRefusedName : 0);
    EXPECT_EQ(log.Contains("refused"), c.refused) << log.Text();
    if (!c.refused) accepted.push_back(c.name);
  }
  EXPECT_EQ(Names(s.entries), accepted);
  EXPECT_EQ(s.AddFromMemory(nullptr, reinterpret_cast<const BYTE*>("x"), 1, 1, 1, 0), kZipRefusedName);
  EXPECT_EQ(s.AddFromMemory("x", nullptr, 1, 1, 1, 0), kZipRefusedName);
  ASSERT_EQ(s.Finish(), 0);
  const std::string path = data_.File("names.zip");
  ASSERT_EQ(s.SaveToFile(path.c_str()), 0);
  const json read = ReadByPython(path);
  ASSERT_EQ(read["entries"].size(), accepted.size());
}

// Bytes above 127 that read as UTF-8 mark the name as UTF-8 (bit 11), so
// that a reader takes it as written; other names are left unmarked.
TEST_F(ZipStorageTest, NonAsciiNamesAreMarkedUtf8) {
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e/caf\xC3\xA9.txt";
  const std::string latin1 = "caf\xE9.txt";
  const std::string path =
      Archive("utf8.zip", {{"plain.txt", "a"}, {utf8, "b"}, {latin1, "c"}});
  const json read = ReadByPython(path);
  ASSERT_EQ(read["entries"].size(), 3u);
  EXPECT_EQ(read["entries"][0]["flags"].get<int>() & 0x800, 0);
  EXPECT_EQ(read["entries"][1]["flags"].get<int>() & 0x800, 0x800);
  EXPECT_EQ(read["entries"][1]["name"], utf8);
  EXPECT_EQ(read["entries"][2]["flags"].get<int>() & 0x800, 0);
  auto reader = Reader(path);
  EXPECT_EQ(Names(reader->entries), (std::vector<std::string>{"plain.txt", utf8, latin1}));
}

TEST_F(ZipStorageTest, FindEntryTakesTheArchivesSeparatorAndRelativeForms) {
  auto slash = Reader(Archive("slash.zip", {{"mimetype", "m"}, {"OEBPS/images/x.gif", "x"}, {"OEBPS/a.xhtml", "a"}}));
  auto backslash = Reader(Archive("backslash.zip", {{"top.txt", "t"}, {"dir\\sub\\a.txt", "a"}}));
  struct Case {
    zipstorage* storage;
    std::string path;
    const char* found;  // null: none
    std::string after;  // the path text afterwards
  };
  const Case cases[] = {
      {slash.get(), "OEBPS/images/x.gif", "OEBPS/images/x.gif", "OEBPS/images/x.gif"},
      {slash.get(), "OEBPS\\images\\x.gif", "OEBPS/images/x.gif", "OEBPS/images/x.gif"},
      {slash.get(), "./OEBPS/images/x.gif", "OEBPS/images/x.gif", "./OEBPS/images/x.gif"},
      {slash.get(), ".\\OEBPS\\images\\x.gif", "OEBPS/images/x.gif", "./OEBPS/images/x.gif"},
      {slash.get(), "../../OEBPS/images/X.GIF", "OEBPS/images/x.gif", "../../OEBPS/images/X.GIF"},
      {slash.get(), "MIMETYPE", "mimetype", "MIMETYPE"},
      {slash.get(), "././OEBPS/a.xhtml", nullptr, "././OEBPS/a.xhtml"},  // one "./" only
      // No suffix match: an entry name that ends the path is not it.
      {slash.get(), "book/OEBPS/images/x.gif", nullptr, "book/OEBPS/images/x.gif"},
      {slash.get(), "images/x.gif", nullptr, "images/x.gif"},
      {slash.get(), "", nullptr, ""},
      {backslash.get(), "dir/sub/a.txt", "dir\\sub\\a.txt", "dir\\sub\\a.txt"},
      {backslash.get(), "../dir/SUB/A.TXT", "dir\\sub\\a.txt", "..\\dir\\SUB\\A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = c.path;
    const zipstorage_entry* e = c.storage->FindEntry(text.data());
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(std::string(e->name), c.found);
    }
    EXPECT_EQ(text, c.after);
  }
  EXPECT_EQ(slash->FindEntry(nullptr), nullptr);
}

TEST_F(ZipStorageTest, ReadEntryAgainWithAndWithoutReload) {
  const std::string bytes = testing::CompressibleBytes(70000);
  auto reader = Reader(Archive("twice.zip", {{"a.bin", bytes}}));
  zipstorage_entry* e = reader->entries;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, kZipEntryListed);
  EXPECT_EQ(e->ordinal, 0);
  ASSERT_EQ(reader->ReadEntry(e, 0, 0), 0);
  EXPECT_EQ(e->flags, kZipEntryListed | kZipEntryLoaded);
  EXPECT_EQ(e->dataCursor, e->data);
  EXPECT_EQ(Data(e), bytes);
  e->data[0] ^= 0xFF;  // the loaded data is the entry's own
  EXPECT_EQ(reader->ReadEntry(e, 0, 0), 1);
  EXPECT_NE(Data(e), bytes);  // without reload nothing changes
  ASSERT_EQ(reader->ReadEntry(e, 0, 1), 0);
  EXPECT_EQ(Data(e), bytes);  // fresh data
  EXPECT_EQ(e->allocatedSize, bytes.size());
  EXPECT_EQ(reader->CloseReader(), kZipParamError);  // ReadEntry closed its entry
  zipstorage_entry stranger;
  stranger.name = const_cast<char*>("absent.bin");
  EXPECT_EQ(reader->ReadEntry(&stranger, 0, 0), 2);
  EXPECT_EQ(reader->ReadEntry(nullptr, 0, 0), 2);
  stranger.name = nullptr;
}

TEST_F(ZipStorageTest, AnArchiveWithoutEntries) {
  const std::string path = Archive("empty.zip", {});
  const json read = ReadByPython(path);
  EXPECT_EQ(read["entries"].size(), 0u);
  zipstorage s(&session_);
  ASSERT_EQ(s.LoadFile(path.c_str()), 0);
  ASSERT_EQ(s.OpenFromMemory(), 0);
  EXPECT_EQ(s.ListEntries(), nullptr);
  zipstorage_entry e;
  e.name = const_cast<char*>("a.txt");
  EXPECT_EQ(s.ReadEntry(&e, 0, 0), 2);
  e.name = nullptr;
  zipstorage none(&session_);
  EXPECT_EQ(none.ListEntries(), nullptr);  // no reader
  EXPECT_EQ(none.CloseReader(), kZipParamError);
  EXPECT_EQ(none.Finish(), kZipParamError);  // no writer
}

// A named archive is written under a temporary name beside its path and
// takes the path's name when Finish succeeds; SaveToFile has nothing to do
// for it. One never finished leaves nothing behind.
TEST_F(ZipStorageTest, NamedArchivesAppearWhenFinished) {
  const std::string path = data_.File("named.zip");
  const std::string elsewhere = data_.File("elsewhere.zip");
  {
    zipstorage s(&session_);
    ASSERT_EQ(s.Create(0, path.c_str()), 0);
    EXPECT_EQ(s.fileMode, 1u);
    ASSERT_EQ(Add(&s, "mimetype", "application/epub+zip", 1), 0);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(s.Finish(), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(s.SaveToFile(elsewhere.c_str()), 0);
    EXPECT_FALSE(fs::exists(elsewhere));
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"named.zip"});
  // Owner-only, as every file the system makes.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Added to later (mode 2), in place.
  {
    zipstorage s(&session_);
    ASSERT_EQ(s.Create(2, path.c_str()), 0);
    ASSERT_EQ(Add(&s, "later.txt", "added"), 0);
    ASSERT_EQ(s.Finish(), 0);
  }
  const json read = ReadByPython(path);
  EXPECT_TRUE(read["testzip"].is_null());
  ASSERT_EQ(read["entries"].size(), 2u);
  EXPECT_EQ(read["entries"][1]["name"], "later.txt");
  ExpectUnzipPasses(path);
  // Never finished: no file, no temporary.
  const std::string unfinished = data_.File("unfinished.zip");
  {
    zipstorage s(&session_);
    ASSERT_EQ(s.Create(0, unfinished.c_str()), 0);
    ASSERT_EQ(Add(&s, "a.txt", "a"), 0);
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"named.zip"});
  // A memory archive not finished is not saved.
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  ASSERT_EQ(Add(&s, "a.txt", "a"), 0);
  testing::LogCapture log;
  EXPECT_EQ(s.SaveToFile(elsewhere.c_str()), 257);
  EXPECT_TRUE(log.Contains("not finished")) << log.Text();
  EXPECT_FALSE(fs::exists(elsewhere));
  // Adding to an archive that is not there.
  EXPECT_EQ(s.Create(2, data_.File("absent.zip").c_str()), -1);
}

// The session's package: kept for its own path (the whole path, letter case
// ignored), replaced for another, none held when its file does not load,
// released by the session.
TEST_F(ZipStorageTest, TheSessionsPackage) {
  const std::string first = Archive("first.zip", {{"index.html", "<p>one</p>"}});
  const std::string second = Archive("second.zip", {{"page.html", "<p>two</p>"}});
  zipstorage* package = SessionZipPackage(&session_, first.c_str());
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(session_.globals->zipStorage, package);
  EXPECT_EQ(Names(package->entries), std::vector<std::string>{"index.html"});
  EXPECT_EQ(SessionZipPackage(&session_, first.c_str()), package);
  zipstorage* other = SessionZipPackage(&session_, second.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Names(other->entries), std::vector<std::string>{"page.html"});
  std::string path = "PAGE.HTML";
  zipstorage_entry* page = other->FindEntry(path.data());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(other->ReadEntry(page, 0, 0), 0);
  EXPECT_EQ(Data(page), "<p>two</p>");
  // Paths alike in their first 256 characters are two packages.
  const std::string deep = data_.File(std::string(130, 'd') + "/" + std::string(130, 'e'));
  std::filesystem::create_directories(deep);
  const std::string one = deep + "/one.zip";
  const std::string two = deep + "/two.zip";
  std::filesystem::copy_file(first, one);
  std::filesystem::copy_file(second, two);
  zipstorage* held = SessionZipPackage(&session_, one.c_str());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Names(held->entries), std::vector<std::string>{"index.html"});
  held = SessionZipPackage(&session_, two.c_str());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Names(held->entries), std::vector<std::string>{"page.html"});
  // A file that does not load, or is no archive: its status, none held.
  STATUS status = NOERROR;
  EXPECT_EQ(SessionZipPackage(&session_, data_.File("missing.zip").c_str(), &status), nullptr);
  EXPECT_EQ(status, 257);
  EXPECT_EQ(session_.globals->zipStorage, nullptr);
  const std::string text = data_.File("text.zip");
  std::ofstream(text) << "not an archive";
  EXPECT_EQ(SessionZipPackage(&session_, text.c_str(), &status), nullptr);
  EXPECT_EQ(status, 257);
  EXPECT_EQ(session_.globals->zipStorage, nullptr);
  ASSERT_NE(SessionZipPackage(&session_, first.c_str(), &status), nullptr);
  EXPECT_EQ(status, NOERROR);
  DropSessionZipPackage(&session_);
  EXPECT_EQ(session_.globals->zipStorage, nullptr);
  EXPECT_EQ(SessionZipPackage(nullptr, first.c_str()), nullptr);
  EXPECT_EQ(SessionZipPackage(&session_, nullptr), nullptr);
  // A session that ends with a package releases it (the sanitizer sees no
  // leak of its reader or blocks).
  auto session = std::make_unique<LSXLsiSession>();
  ASSERT_NE(SessionZipPackage(session.get(), second.c_str()), nullptr);
  session.reset();
}

}  // namespace
}  // namespace qv::zip_testing
