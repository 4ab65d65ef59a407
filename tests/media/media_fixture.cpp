/*
 * Gives a media test a scratch database with one open note, and checks results from outside
 * through Python. The constructor makes the temporary directory before naming it in the ini file,
 * then creates and opens the database, and last the note. Attach and AddFileItem append $FILE
 * items to that note, and Names reads them back. NewNote swaps the note while the database stays
 * open; the destructor closes the note before the database.
 */
#include "media_fixture.h"

#include <filesystem>

namespace qv::media_testing {

std::string PythonProgram() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  testing::ProgramRun run = testing::RunProgram(PythonProgram(), all);
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out;
}

MediaTest::MediaTest() {
  temp_dir_ = data_.File("tmp");
  std::filesystem::create_directories(temp_dir_);
  data_.WriteIni({"QuorvantaTempDirectory=" + temp_dir_});
  EXPECT_EQ(DbCreate("m.nsf", "Media", nullptr), NOERROR);
  EXPECT_EQ(DbOpen("m.nsf", &db_), NOERROR);
  EXPECT_EQ(NoteCreate(db_, &note_), NOERROR);
}

MediaTest::~MediaTest() {
  // These two settings take no note or database handle, so they are put back here, or a value set
  // by one test would reach the next.
  AttachSetDefectiveCompression(0);
  AttachSetPieceSize(0);
  NoteClose(note_);
  DbClose(db_);
}

MediaTest::Attached MediaTest::Attach(const std::string& name, const std::string& bytes,
                                      WORD compression) {
  // The counter gives each input its own file: in1, in2 and so on.
  const std::string path = data_.File("in" + std::to_string(++files_));
  testing::WriteFile(path, bytes);
  EXPECT_EQ(AttachFileCompressed(note_, "$FILE", 5, path.c_str(), name.c_str(), 0, compression),
            NOERROR);
  // The new item is the last $FILE item.
  const std::vector<testing::FileItem> items = testing::FileItems(note_);
  if (items.empty()) return Attached{};
  return Attached{items.back().item, items.back().header};
}

void MediaTest::AddFileItem(const std::string& name, DWORD file_size, const TIMEDATE& created,
                            const TIMEDATE& modified, DWORD object) {
  FILEOBJECT fo{};
  fo.Header.ObjectType = OBJECT_FILE;
  fo.Header.RRV = object;
  fo.FileNameLength = static_cast<WORD>(name.size());
  fo.FileSize = file_size;
  fo.FileCreated = created;
  fo.FileModified = modified;
  // The value is the canonical header followed directly by the name, without a terminating NUL.
  // CanonWrite moves the cursor past the header, so the copy lands behind it.
  std::vector<char> value(CanonSize(CANON_FILEOBJECT) + name.size());
  char* cursor = value.data();
  CanonWrite(&cursor, CANON_FILEOBJECT, &fo, 1);
  std::copy(name.begin(), name.end(), cursor);
  EXPECT_EQ(ItemAppend(note_, ITEM_SUMMARY, "$FILE", 5, TYPE_OBJECT, value.data(),
                       static_cast<DWORD>(value.size())),
            NOERROR);
}

void MediaTest::NewNote() {
  NoteClose(note_);
  // If NoteCreate fails, the destructor must not close the old handle a second time.
  note_ = NULLHANDLE;
  EXPECT_EQ(NoteCreate(db_, &note_), NOERROR);
}

std::vector<std::string> MediaTest::Names() {
  std::vector<std::string> names;
  for (const testing::FileItem& f : testing::FileItems(note_)) names.push_back(f.name);
  return names;
}

std::vector<std::string> MediaTest::TempFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(temp_dir_))
    files.push_back(e.path().filename().string());
  return files;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file_, nullptr) << path;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string OutputFile::Text() {
  if (file_ != nullptr) std::fclose(file_);
  // Cleared so that the destructor, or a second call, does not close the file again.
  file_ = nullptr;
  return testing::ReadFile(path_);
}

}  // namespace qv::media_testing
