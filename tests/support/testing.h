// Test support: a temporary data directory with its own NOTES.INI, log
// capture, the host message routine and the corpus of real inputs (with
// its rich-text items read out).
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include "platform/canon.h"
#include "platform/types.h"

#include <string>
#include <vector>

namespace qv::testing {

// The corpus directory (QV_CORPUS_DIR) or "" when it is absent; tests then
// GTEST_SKIP(). sub names a folder inside it ("notes-cd", "mail").
std::string CorpusDir(const std::string& sub = "");

// The bytes as lower-case hexadecimal digits, two to a byte.
std::string Hex(const std::string& bytes);

// The DXL files of the notes-cd corpus whose extension (".xml", ".form" ...)
// is one of extensions, in path order; empty when the corpus is absent.
// Tests import them with one "qvdb import-dxl" of all of them: a sanitized
// program start costs more than the import of a file.
std::vector<std::string> CorpusDxlFiles(const std::vector<std::string>& extensions);

// The rich-text items of the notes-cd corpus, files in path order: the value
// of every <rawitemdata type='1'> item of the DXL files (origin
// "<file>:<item name>") and every carved record run (origin "<file>.cd"),
// each as stored records without the item's type word. Items with no bytes
// are left out; an item whose base64 does not decode is a test failure.
// Empty when the corpus is absent.
struct CorpusRichTextItem {
  std::string origin;
  std::string bytes;
};
std::vector<CorpusRichTextItem> CorpusRichText();

// A universal id read from its text: 32 hex digits, the file part then the
// note part, each high word first.
UNID UnidFromText(const std::string& text);

// A fresh directory under TMPDIR (else /tmp) holding notes.ini with
// "Directory=<dir>" and the given extra lines. QV_NOTESINI points at it while
// the object lives; the directory and everything in it go away afterwards.
class TempDataDir {
 public:
  explicit TempDataDir(const std::vector<std::string>& ini_lines = {});
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::string& path() const { return path_; }
  std::string ini_path() const { return path_ + "/notes.ini"; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Rewrites notes.ini (Directory= first, then the lines).
  void WriteIni(const std::vector<std::string>& ini_lines);

 private:
  std::string path_;
  std::string old_ini_;
  bool had_old_ini_ = false;
};

// Captures the log lines written while the object lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;
  bool Contains(const std::string& piece) const;
};

// Installs a host message routine (HostGetRoutine(3)) that records what it is
// handed; removed again at destruction. One at a time.
class HostRoutineCapture {
 public:
  HostRoutineCapture();
  ~HostRoutineCapture();
  struct Message {
    std::string text;
    int code;
  };
  std::vector<Message> Messages() const;
};

// A fixture with a TempDataDir per test.
class PlatformTest : public ::testing::Test {
 protected:
  TempDataDir data_;
};

std::string ReadFile(const std::string& path);
// Damage for tests of damaged databases: the first page of a table or index
// of a database file (its root page, 0 when there is none), and 1 KB of junk
// written over the start of a page (4096-byte pages).
int SqliteRootPage(const std::string& file, const char* table);
void OverwritePageStart(const std::string& file, int page);
// Appends to the database's write-ahead log what a write cut short leaves:
// `whole` frames with the log's salts and no commit mark, then a frame of
// which only `cut` bytes made it (its 24-byte header when cut is 24 or more,
// marking a commit when `commit`). A file without a log gets a fresh log
// header first (page size 4096), as SQLite writes one before its first frame.
void AppendTornWalFrames(const std::string& file, int whole, size_t cut, bool commit);
void WriteFile(const std::string& path, const std::string& content);

// Runs a program without a shell (looked up on PATH when the name has no
// "/") and waits for it; its exit code (128 + signal when killed, -1 when it
// could not start) and what it wrote to stdout and stderr come back.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);
// Starts a program the same way without waiting for it, its output thrown
// away: its process id, or -1 when it could not start. WaitProgram waits for
// it and gives its exit code as RunProgram does.
int StartProgram(const std::string& program, const std::vector<std::string>& args);
int WaitProgram(int pid);
// Sends a signal to one process the test started: false, and nothing sent,
// when pid is not a process id. A bare kill() with the -1 of a program that
// did not start (or of a handle the platform does not know) would signal
// every process the user may signal, and 0 the test's own process group,
// ctest included.
bool SignalProcess(long pid, int signal_number);

// Test bytes: text-like bytes with some variety that deflate well (CR LF
// among them), and noise that does not deflate (the same for one seed).
std::string CompressibleBytes(size_t n);
std::string NoiseBytes(size_t n, unsigned seed);

// The $FILE items of a note in item order: the item, its file-object header
// (host form) and its stored name.
struct FileItem {
  BLOCKID item;
  FILEOBJECT header;
  std::string name;
};
std::vector<FileItem> FileItems(NOTEHANDLE note);

// A rich-text item of a note: the note's id and the item's name.
struct NoteItem {
  NOTEID note;
  std::string name;
};
// The rich-text items of every live note of the database, each name once
// per note, in item order; $Fonts left out.
std::vector<NoteItem> RichTextItems(DBHANDLE db);

}  // namespace qv::testing

namespace nlohmann {
// A JSON value in a failed expectation, printed as its compact text. Found
// by GoogleTest through the value's namespace, this one printer, compiled
// once, stands in for GoogleTest's element-wise container printer, which
// every test file comparing JSON values would otherwise instantiate anew.
void PrintTo(const json& value, std::ostream* os);
}  // namespace nlohmann
