// Hostile and broken input: archives that declare gigabytes, entries cut
// short, a CRC that does not match, a cut central directory, offsets past
// the end, names that would leave their folder; files that are empty, too
// large or read short; a base64 text too large to stage; a folder that
// takes no file. Each gives a clear result and a log line, nothing is read
// or written past a buffer (the sanitizer watches), and the memory taken
// stays bounded.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "support/read_only_folder.h"
#include "zip_fixture.h"

namespace qv::zip_testing {
namespace {

namespace fs = std::filesystem;

class ZipBadInputTest : public ZipTest {};

// Each archive holds one entry "a.txt" laid out with the fault; ReadEntry
// refuses it with its line and leaves no data behind, taking no memory for
// what the archive only declares.
TEST_F(ZipBadInputTest, EntriesThatAreNotRead) {
  const std::string text = testing::CompressibleBytes(5000);
  const RawEntry stored = StoredEntry("a.txt", text);
  const RawEntry deflated = DeflatedEntry("a.txt", text);
  struct Case {
    const char* what;
    RawEntry entry;
    const char* line;  // a piece of the log line
  };
  auto with = [](RawEntry e, auto change) {
    change(e);
    return e;
  };
  const Case cases[] = {
      {"gigabytes declared", with(deflated, [](RawEntry& e) { e.uncompressed = 3000000000ul; }),
       "above the read limit"},
      {"just above the limit", with(deflated, [](RawEntry& e) { e.uncompressed = kZipEntryReadLimit + 1; }),
       "above the read limit"},
      {"more than deflate can make of its data",
       with(deflated, [](RawEntry& e) { e.uncompressed = 200000000ul; }), "more than its data can hold"},
      {"stored, declaring more than it holds",
       with(stored, [](RawEntry& e) { e.uncompressed = 6000; }), "more than its data can hold"},
      {"data larger than the archive",
       with(stored, [](RawEntry& e) { e.compressed = e.uncompressed = 100000; }), "larger than the archive"},
      {"cut short", with(deflated, [](RawEntry& e) { e.stored.resize(e.stored.size() / 2); }), "not read"},
      {"stored, cut short", with(stored, [](RawEntry& e) { e.stored.resize(1000); }), "not read"},
      {"CRC mismatch", with(deflated, [](RawEntry& e) { e.crc ^= 1; }), "CRC does not match"},
      {"stored, CRC mismatch", with(stored, [](RawEntry& e) { e.stored[10] ^= 1; }), "CRC does not match"},
      {"declaring less than it holds", with(deflated, [](RawEntry& e) { e.uncompressed = 4000; }),
       "CRC does not match"},
      {"local header past the end", with(stored, [](RawEntry& e) { e.offset = 90000000; }), "cannot be opened"},
      {"local header inside the data", with(stored, [](RawEntry& e) { e.offset = 40; }), "cannot be opened"},
      {"encrypted", with(stored, [](RawEntry& e) { e.flags = 1; }), "encrypted"},
      {"bzip2", with(stored, [](RawEntry& e) { e.method = 12; }), "compression method"},
      {"an empty entry declaring a CRC", with(StoredEntry("a.txt", ""), [](RawEntry& e) { e.crc = 7; }),
       "CRC does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reader = ReaderOf(LayOut({c.entry}).Whole());
    ASSERT_NE(reader->entries, nullptr);
    const DWORD before = BytesInUse();
    testing::LogCapture log;
    EXPECT_EQ(reader->ReadEntry(reader->entries, 0, 0), 1);
    EXPECT_EQ(reader->entries->data, nullptr);
    EXPECT_EQ(reader->entries->dataLength, 0u);
    EXPECT_EQ(reader->entries->flags & kZipEntryLoaded, 0);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    EXPECT_EQ(BytesInUse(), before);
  }
  // The same entries laid out soundly are read.
  for (const RawEntry& sound : {stored, deflated, StoredEntry("a.txt", "")}) {
    auto reader = ReaderOf(LayOut({sound}).Whole());
    ASSERT_NE(reader->entries, nullptr);
    EXPECT_EQ(reader->ReadEntry(reader->entries, 0, 0), 0);
    EXPECT_EQ(Data(reader->entries), sound.stored.empty() ? "" : text);
  }
}

// Archives whose directory cannot be read: not opened, with a line.
TEST_F(ZipBadInputTest, DirectoriesThatAreNotRead) {
  const RawArchive sound = LayOut({StoredEntry("a.txt", "alpha"), DeflatedEntry("b.txt", "beta")});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"directory cut", sound.locals + sound.central.substr(0, sound.central.size() / 2) + sound.end},
      {"end record cut", sound.Whole().substr(0, sound.Whole().size() - 10)},
      {"directory past the end", LayOut({StoredEntry("a.txt", "alpha")}, 70000000).Whole()},
      {"no archive at all", "plain text, not a zip archive at all"},
      {"end record alone, pointing before itself", sound.end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipstorage s(&session_);
    ASSERT_EQ(s.LoadFile(File("bad.zip", c.bytes).c_str()), 0);
    testing::LogCapture log;
    EXPECT_EQ(s.OpenFromMemory(), -1);
    EXPECT_TRUE(log.Contains("holds no zip archive that can be read")) << log.Text();
    EXPECT_EQ(s.ListEntries(), nullptr);
    zipstorage_entry e;
    e.name = const_cast<char*>("a.txt");
    EXPECT_EQ(s.ReadEntry(&e, 0, 0), 2);
    e.name = nullptr;
  }
}

// Names of a read archive that would leave the folder they are unpacked
// into, or that hold a control byte, are left out of the list (each with a
// line), so that no caller takes one for a path; the others stay.
TEST_F(ZipBadInputTest, HostileNamesAreLeftOutOfTheList) {
  std::vector<RawEntry> entries;
  for (const char* name : {"../x", "/etc/x", "C:\\x", "ok.txt", "a/../../x", "tab\there", "\\\\server\\x"})
    entries.push_back(StoredEntry(name, "bytes"));
  entries.push_back(StoredEntry(std::string(300, 'n'), "long"));
  entries.push_back(StoredEntry(std::string("nul\0byte", 8), "nul"));
  entries.push_back(StoredEntry("", "no name"));
  entries.push_back(StoredEntry("last/ok.txt", "bytes"));
  testing::LogCapture log;
  auto reader = ReaderOf(LayOut(entries).Whole());
  EXPECT_EQ(Names(reader->entries), (std::vector<std::string>{"ok.txt", "last/ok.txt"}));
  for (const char* piece : {"\"../x\" left out", "\"/etc/x\" left out", "\"C:\\x\" left out",
                            "\"a/../../x\" left out", "longer than 255", "control byte"})
    EXPECT_TRUE(log.Contains(piece)) << piece << "\n" << log.Text();
  std::string path = "../x";
  EXPECT_EQ(reader->FindEntry(path.data()), nullptr);
}

// Files that cannot be archives or entries: empty, not regular, above
// 4 GB (a sparse file), reading short (a kernel attribute file states 4,096
// bytes and holds a line), a folder that takes no file.
TEST_F(ZipBadInputTest, FilesThatAreRefused) {
  const std::string empty = File("empty.zip", "");
  const std::string huge = data_.File("huge.zip");
  {
    testing::WriteFile(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), 0x100000001ll), 0);
  }
  struct Case {
    std::string path;
    int load;           // LoadFile
    int add;            // AddDiskFile
    const char* line;
  };
  const Case cases[] = {
      {empty, 257, -1, "is empty"},
      {huge, 257, -1, "is above 4 GB"},
      {data_.path(), 257, -1, "not a regular file"},
      {data_.File("absent.zip"), 257, -1, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::LogCapture log;
    zipstorage s(&session_);
    EXPECT_EQ(s.LoadFile(c.path.c_str()), c.load);
    EXPECT_EQ(s.usedLength, 0u);
    EXPECT_EQ(s.image, nullptr);
    EXPECT_EQ(s.OpenFromMemory(), -1);
    ASSERT_EQ(s.Create(0, nullptr), 0);
    EXPECT_EQ(s.AddDiskFile(&session_, "x.bin", c.path.c_str()), c.add);
    EXPECT_EQ(s.entries, nullptr);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
  zipstorage s(&session_);
  EXPECT_EQ(s.LoadFile(nullptr), 257);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  EXPECT_EQ(s.AddDiskFile(&session_, nullptr, empty.c_str()), kZipRefusedName);
  for (const char* attribute : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online"}) {
    if (!fs::exists(attribute) || fs::file_size(attribute) <= 100) continue;
    testing::LogCapture log;
    EXPECT_EQ(s.AddDiskFile(&session_, "short.txt", attribute), -1);
    EXPECT_TRUE(log.Contains("read short")) << log.Text();
    // The entry was closed: the archive goes on and ends whole.
    EXPECT_EQ(s.AddFromMemory("after.txt", reinterpret_cast<const BYTE*>("x"), 1, 1, 1, 0), 0);
    ASSERT_EQ(s.Finish(), 0);
    const std::string path = data_.File("short.zip");
    ASSERT_EQ(s.SaveToFile(path.c_str()), 0);
    const json read = ReadByPython(path);
    EXPECT_TRUE(read["testzip"].is_null());
    ASSERT_EQ(read["entries"].size(), 2u);
    EXPECT_EQ(read["entries"][1]["name"], "after.txt");
    break;
  }
}

// A base64 text that decodes to more than the session's message buffer
// holds is refused before anything is written; one that fits (white space
// and all) is taken.
TEST_F(ZipBadInputTest, ABase64TextTooLargeToStage) {
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  const std::string fits = testing::NoiseBytes(kMessageBufferSize, 3);
  std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(fits.data()), fits.size());
  for (size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");
  ASSERT_EQ(s.AddFromBase64(&session_, "fits.bin", text.c_str(), 1, 1, 0), 0);
  const std::string large = testing::NoiseBytes(100 * 1024, 4);
  const std::string too_large = Base64Encode(reinterpret_cast<const unsigned char*>(large.data()), large.size());
  testing::LogCapture log;
  EXPECT_EQ(s.AddFromBase64(&session_, "large.bin", too_large.c_str(), 1, 1, 0), -1);
  EXPECT_TRUE(log.Contains("large.bin refused")) << log.Text();
  EXPECT_EQ(s.AddFromBase64(&session_, "fits.bin", nullptr, 1, 1, 0), kZipRefusedName);
  EXPECT_EQ(s.AddFromBase64(nullptr, "fits.bin", text.c_str(), 1, 1, 0), kZipRefusedName);
  EXPECT_EQ(Names(s.entries), std::vector<std::string>{"fits.bin"});
  ASSERT_EQ(s.Finish(), 0);
  const std::string path = data_.File("base64.zip");
  ASSERT_EQ(s.SaveToFile(path.c_str()), 0);
  const std::string expected = File("fits.expected", fits);
  const json read = ReadByPython(path, {{"fits.bin", expected}});
  ASSERT_EQ(read["entries"].size(), 1u);
  EXPECT_TRUE(read["entries"][0]["same"].get<bool>());
}

// SaveToFile and a named archive into a folder that takes no file: 257 (or
// -1) with a line naming the file, and no file.
TEST_F(ZipBadInputTest, AFolderThatTakesNoFile) {
  const std::string folder = data_.File("out");
  const std::string source = data_.File("source");
  fs::create_directories(folder);
  fs::create_directories(source);
  bool read_only = false;
  std::unique_ptr<testing::ReadOnlyOver> over;
  if (geteuid() == 0) {
    over = std::make_unique<testing::ReadOnlyOver>(source, folder);
    read_only = over->mounted();
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    read_only = true;
  }
  if (!read_only) GTEST_SKIP() << "no folder can be made read-only here";
  const std::string path = folder + "/out.zip";
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  ASSERT_EQ(s.AddFromMemory("a.txt", reinterpret_cast<const BYTE*>("a"), 1, 1, 1, 0), 0);
  ASSERT_EQ(s.Finish(), 0);
  {
    testing::LogCapture log;
    EXPECT_EQ(s.SaveToFile(path.c_str()), 257);
    EXPECT_TRUE(log.Contains(path + " could not be written")) << log.Text();
  }
  {
    testing::LogCapture log;
    zipstorage named(&session_);
    EXPECT_EQ(named.Create(0, path.c_str()), -1);
    EXPECT_TRUE(log.Contains(path + " could not be created")) << log.Text();
  }
  over.reset();
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace qv::zip_testing
