// Real input both ways. The attached files of the mail corpus (decoded by
// Python's email) go into archives, in memory and then saved, and on a
// named path: as disk files, as memory entries written in several calls,
// as base64 text, and two of the corpus pictures as image resources, after
// a stored "mimetype" and a folder entry; Python's zipfile and unzip read
// them back whole. Archives Python writes (stored and deflated, entries
// above 64 KB, sub-folders, a folder entry, a non-ASCII name) are read back
// by the storage with the same names and bytes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export/mail_corpus_files.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/image_resource_note.h"
#include "support/stored_images.h"
#include "zip_fixture.h"

namespace qv::zip_testing {
namespace {

class ZipRealInputTest : public ZipTest {
 public:
  ZipRealInputTest() {
    EXPECT_EQ(DbCreate("zip.nsf", "Zip", nullptr), NOERROR);
    EXPECT_EQ(DbOpen("zip.nsf", &db_), NOERROR);
  }
  ~ZipRealInputTest() override { DbClose(db_); }

  // Stores the picture as the image resource name of zip.nsf.
  void AddResource(const std::string& name, const std::string& bytes, const testing::ImageRun& how) {
    testing::StoreImageResource(db_, name, testing::StoredImage(bytes, how));
  }

  // Writes the corpus files into the storage (created already) in every
  // form, and records what each entry must hold.
  void WriteEverything(zipstorage* s, const std::string& folder, const std::vector<std::string>& files,
                       std::map<std::string, std::string>* expected, std::vector<std::string>* names) {
    const std::string mimetype = File("mimetype.txt", "application/epub+zip");
    auto add = [&](const std::string& name, const std::string& source) {
      names->push_back(name);
      if (!source.empty()) (*expected)[name] = source;
    };
    ASSERT_EQ(s->AddFromMemory("mimetype", reinterpret_cast<const BYTE*>("application/epub+zip"), 20, 1, 1, 1), 0);
    add("mimetype", mimetype);
    ASSERT_EQ(s->AddFromMemory("disk/", reinterpret_cast<const BYTE*>(""), 0, 1, 1, 0), 0);
    add("disk/", "");
    for (const std::string& file : files) {
      const std::string source = folder + "/" + file;
      ASSERT_EQ(s->AddDiskFile(&session_, ("disk/" + file).c_str(), source.c_str()), 0) << file;
      add("disk/" + file, source);
    }
    // Memory entries in three calls: opened by the first, closed by the last.
    for (const std::string& file : files) {
      const std::string bytes = testing::ReadFile(folder + "/" + file);
      const std::string name = "memory/" + file;
      const size_t third = bytes.size() / 3;
      const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
      ASSERT_EQ(s->AddFromMemory(name.c_str(), data, static_cast<DWORD>(third), 1, 0, 0), 0);
      ASSERT_EQ(s->AddFromMemory(name.c_str(), data + third, static_cast<DWORD>(third), 0, 0, 0), 0);
      ASSERT_EQ(s->AddFromMemory(name.c_str(), data + 2 * third, static_cast<DWORD>(bytes.size() - 2 * third), 0, 1, 0), 0);
      add(name, folder + "/" + file);
    }
    for (const std::string& file : files) {
      const std::string bytes = testing::ReadFile(folder + "/" + file);
      std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      for (size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");  // lines, as mail has them
      const std::string name = "base64/" + file;
      ASSERT_EQ(s->AddFromBase64(&session_, name.c_str(), text.c_str(), 1, 1, 0), 0);
      add(name, folder + "/" + file);
    }
    for (const auto& [resource, file] : resources_) {
      const std::string name = "images/" + resource;
      ASSERT_EQ(s->AddImageResource(&session_, name.c_str(), "", "zip.nsf", resource.c_str()), 0);
      add(name, folder + "/" + file);
    }
  }

  // Python's zipfile and unzip over a written archive.
  void ExpectReadBack(const std::string& path, const std::map<std::string, std::string>& expected,
                      const std::vector<std::string>& names) {
    const json read = ReadByPython(path, expected);
    EXPECT_TRUE(read["testzip"].is_null()) << read.dump();
    std::vector<std::string> found;
    for (const json& e : read["entries"]) {
      found.push_back(e["name"]);
      if (e.contains("same")) EXPECT_TRUE(e["same"].get<bool>()) << e.dump();
    }
    EXPECT_EQ(found, names);
    ASSERT_FALSE(read["entries"].empty());
    EXPECT_EQ(read["entries"][0]["name"], "mimetype");
    EXPECT_EQ(read["entries"][0]["method"], 0);
    ExpectUnzipPasses(path);
  }

  DBHANDLE db_ = NULLHANDLE;
  std::vector<std::pair<std::string, std::string>> resources_;  // resource name, its file
};

TEST_F(ZipRealInputTest, TheMailCorpusFilesWrittenInEveryForm) {
  const std::string folder = data_.File("mail");
  const std::vector<std::string> files = mime_test::MailCorpusFiles(folder);
  if (files.empty()) GTEST_SKIP() << "mail corpus not present";
  // The corpus GIF as a resource, and a PNG (a second image header before
  // its segments) as another.
  for (const std::string& file : files) {
    const std::string bytes = testing::ReadFile(folder + "/" + file);
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".gif") == 0) {
      AddResource("map.gif", bytes, {kImageTypeGif, 100, 100});
      resources_.emplace_back("map.gif", file);
    } else if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0 && resources_.size() == 1) {
      AddResource("logo.png", bytes, {kImageTypePng, 16, 16, true, -1, 100});
      resources_.emplace_back("logo.png", file);
    }
  }
  ASSERT_EQ(resources_.size(), 2u);

  std::map<std::string, std::string> expected;
  std::vector<std::string> names;
  zipstorage memory(&session_);
  ASSERT_EQ(memory.Create(0, nullptr), 0);
  WriteEverything(&memory, folder, files, &expected, &names);
  ASSERT_EQ(memory.Finish(), 0);
  const std::string saved = data_.File("memory.zip");
  ASSERT_EQ(memory.SaveToFile(saved.c_str()), 0);
  ExpectReadBack(saved, expected, names);
  // The entry list names each entry once, in the order first written.
  EXPECT_EQ(Names(memory.entries), names);

  expected.clear();
  names.clear();
  const std::string named = data_.File("named.zip");
  zipstorage disk(&session_);
  ASSERT_EQ(disk.Create(0, named.c_str()), 0);
  WriteEverything(&disk, folder, files, &expected, &names);
  ASSERT_EQ(disk.Finish(), 0);
  ExpectReadBack(named, expected, names);

  // Read back by the storage itself.
  auto reader = Reader(saved);
  EXPECT_EQ(Names(reader->entries), names);
  for (zipstorage_entry* e = reader->entries; e != nullptr; e = e->next) {
    SCOPED_TRACE(e->name);
    ASSERT_EQ(reader->ReadEntry(e, 0, 0), 0);
    const auto source = expected.find(e->name);
    EXPECT_EQ(Data(e), source != expected.end() ? testing::ReadFile(source->second) : "");
  }
}

// What the resource calls answer when there is no picture to add.
TEST_F(ZipRealInputTest, ImageResourcesThatCannotBeAdded) {
  zipstorage s(&session_);
  ASSERT_EQ(s.Create(0, nullptr), 0);
  EXPECT_EQ(s.AddImageResource(&session_, "x.gif", "", "zip.nsf", "absent.gif"), 1028);
  EXPECT_EQ(s.AddImageResource(&session_, "x.gif", "", "absent.nsf", "absent.gif"), 1028);
  AddResource("header-only.gif", "", {kImageTypeGif, 1, 1});
  EXPECT_EQ(s.AddImageResource(&session_, "x.gif", "", "zip.nsf", "header-only.gif"), 1028);
  AddResource("dot.gif", testing::Gif('\x10'), {kImageTypeGif, 1, 1});
  EXPECT_EQ(s.AddImageResource(&session_, nullptr, "", "zip.nsf", "dot.gif"), kZipRefusedName);
  EXPECT_EQ(s.AddImageResource(&session_, "../dot.gif", "", "zip.nsf", "dot.gif"), kZipRefusedName);
  EXPECT_EQ(s.entries, nullptr);
  ASSERT_EQ(s.AddImageResource(&session_, "dot.gif", "", "zip.nsf", "DOT.GIF"), 0);
  EXPECT_EQ(Names(s.entries), std::vector<std::string>{"dot.gif"});
}

TEST_F(ZipRealInputTest, ArchivesPythonWroteReadBack) {
  std::vector<std::pair<std::string, std::string>> contents = {
      {"small.txt", "a few words\r\n"},
      {"big.txt", testing::CompressibleBytes(200000)},
      {"noise.bin", testing::NoiseBytes(90000, 7)},
      {"sub/deeper/page.html", "<p>deep</p>"},
      {"Gr\xC3\xBC\xC3\x9F" "e/d\xC3\xA9j\xC3\xA0 vu.txt", "d\xC3\xA9j\xC3\xA0"},
      {"empty.txt", ""},
  };
  const std::string folder = data_.File("mail");
  for (const std::string& file : mime_test::MailCorpusFiles(folder))
    contents.emplace_back("corpus/" + file, testing::ReadFile(folder + "/" + file));
  for (const char* method : {"stored", "deflated"}) {
    SCOPED_TRACE(method);
    std::vector<std::string> specs = {"folder:sub/"};
    std::vector<std::string> names = {"sub/"};
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string source = File("source-" + std::to_string(i), contents[i].second);
      specs.push_back(std::string(method) + ":" + contents[i].first + "=" + source);
      names.push_back(contents[i].first);
    }
    const std::string path = data_.File(std::string(method) + ".zip");
    WriteByPython(path, specs);
    auto reader = Reader(path);
    EXPECT_EQ(Names(reader->entries), names);
    for (const auto& [name, bytes] : contents) {
      SCOPED_TRACE(name);
      std::string upper = "./" + name;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
      zipstorage_entry* e = reader->FindEntry(upper.data());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(std::string(e->name), name);
      ASSERT_EQ(reader->ReadEntry(e, 0, 0), 0);
      EXPECT_EQ(e->dataLength, bytes.size());
      EXPECT_EQ(Data(e), bytes);
    }
  }
}

}  // namespace
}  // namespace qv::zip_testing
