/*
 * Gives the test programs their fixtures and probes: corpus files, a temporary data directory,
 * captured log and host messages, damaged SQLite files, child processes, made-up bytes and
 * listings of a note's items. The capture and directory objects change process-wide state when
 * constructed and put it back or clear it when destroyed, so their lifetimes should nest. Programs
 * go through one spawn helper and one wait helper, whether run to the end or left in the
 * background. Most lookups report failure through an empty or zero result, so a caller has to
 * check for that before relying on it.
 */
#include "support/testing.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "platform/base64.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/task.h"

// Handed to each spawned program, so a child sees the QV_NOTESINI that a live TempDataDir has set.
extern char** environ;

namespace qv::testing {
namespace {

// Guards the pointer below as well as the list it points to, since a message may arrive while a
// test reads or ends the capture.
std::mutex g_host_mu;
// Null while no capture lives. There is one list for the whole process, so one HostRoutineCapture
// is meant to live at a time.
std::vector<HostRoutineCapture::Message>* g_host_messages = nullptr;

// A plain function has no object to write to, hence the global list. A null text is stored as an
// empty string, and a message that arrives after the list is gone is dropped.
int RecordHostMessage(const char* text, int code) {
  std::lock_guard<std::mutex> g(g_host_mu);
  if (g_host_messages) g_host_messages->push_back({text ? text : "", code});
  return 0;
}

}  // namespace

std::string CorpusDir(const std::string& sub) {
#ifdef QV_CORPUS_DIR
  std::string dir = QV_CORPUS_DIR;
#else
  std::string dir;
#endif
  // A non-empty environment variable wins over the compiled-in directory; one set to nothing
  // counts as unset.
  if (const char* env = std::getenv("QV_CORPUS_DIR"); env && *env) dir = env;
  if (dir.empty()) return "";
  if (!sub.empty()) dir += "/" + sub;
  std::error_code ec;
  // A path that is not a directory gives the same "" as no corpus at all, so callers have one case
  // to test for.
  if (!std::filesystem::is_directory(dir, ec)) return "";
  return dir;
}

// Extensions are compared with their dot and in exact case: ".xml" matches a.xml but not a.XML.
// Sorting gives the same order on each run, which directory iteration does not promise.
std::vector<std::string> CorpusDxlFiles(const std::vector<std::string>& extensions) {
  std::vector<std::string> files;
  const std::string dir = CorpusDir("notes-cd");
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/dxl")) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// The regular files under dir (recursively) with one of the extensions, in
// path order; none when dir does not exist.
std::vector<std::filesystem::path> FilesUnder(const std::string& dir,
                                              const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code passed, a directory that cannot be opened yields the end iterator, so the
  // loop does not run and nothing is thrown.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Finds raw items by text search rather than by parsing the XML, so it depends on the exact
// spelling and quoting of the two tags. Each carved .cd file is then added whole as one item.
std::vector<CorpusRichTextItem> CorpusRichText() {
  std::vector<CorpusRichTextItem> items;
  const std::string dir = CorpusDir("notes-cd");
  if (dir.empty()) return items;
  // <item name='NAME' ...><rawitemdata type='1'>BASE64</rawitemdata>
  const std::string open = "<rawitemdata type='1'>";
  for (const auto& path : FilesUnder(dir + "/dxl", {".xml", ".form", ".page", ".subform"})) {
    const std::string text = ReadFile(path.string());
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      // The nearest item tag before the data is taken as its owner; 12 is the length of the
      // searched text, so name_at is the first character of the name.
      const size_t item = text.rfind("<item name='", at);
      const size_t end = text.find("</rawitemdata>", at);
      if (item == std::string::npos || end == std::string::npos) continue;
      const size_t name_at = item + 12;
      const std::string origin = path.filename().string() + ":" +
                                 text.substr(name_at, text.find('\'', name_at) - name_at);
      std::string bytes;
      if (!Base64Decode(std::string_view(text).substr(at + open.size(), end - at - open.size()),
                        &bytes)) {
        // Fails the test but goes on, so one run names each item that does not decode.
        ADD_FAILURE() << "corpus item " << origin << ": the base64 does not decode";
        continue;
      }
      if (!bytes.empty()) items.push_back({origin, std::move(bytes)});
    }
  }
  for (const auto& path : FilesUnder(dir + "/carved", {".cd"}))
    items.push_back({path.filename().string(), ReadFile(path.string())});
  return items;
}

TempDataDir::TempDataDir(const std::vector<std::string>& ini_lines) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  // The old value is copied before setenv replaces it. The flag keeps "was unset" apart from "was
  // set to an empty string", which the destructor restores differently.
  if (const char* old = std::getenv("QV_NOTESINI")) {
    had_old_ini_ = true;
    old_ini_ = old;
  }
  // The file is written before the variable names it, so a reader that follows the variable finds
  // it there.
  WriteIni(ini_lines);
  setenv("QV_NOTESINI", ini_path().c_str(), 1);
}

TempDataDir::~TempDataDir() {
  if (had_old_ini_)
    setenv("QV_NOTESINI", old_ini_.c_str(), 1);
  else
    unsetenv("QV_NOTESINI");
  // The error-code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Replaces the whole file: the section and Directory lines come first, then the given lines in
// order.
void TempDataDir::WriteIni(const std::vector<std::string>& ini_lines) {
  std::string text = "[Notes]\nDirectory=" + path_ + "\n";
  for (const auto& l : ini_lines) text += l + "\n";
  WriteFile(ini_path(), text);
}

LogCapture::LogCapture() { LogCaptureBegin(); }
LogCapture::~LogCapture() { LogCaptureEnd(); }
std::string LogCapture::Text() const { return LogCaptureText(); }
bool LogCapture::Contains(const std::string& piece) const {
  return Text().find(piece) != std::string::npos;
}

HostRoutineCapture::HostRoutineCapture() {
  std::lock_guard<std::mutex> g(g_host_mu);
  g_host_messages = new std::vector<Message>();
  // Registered once the list exists, so the first message has somewhere to go.
  HostSetRoutine(3, RecordHostMessage);
}

HostRoutineCapture::~HostRoutineCapture() {
  // Unregistered before the list is deleted; a call already under way then finds either the live
  // list or null under the lock.
  HostSetRoutine(3, nullptr);
  std::lock_guard<std::mutex> g(g_host_mu);
  delete g_host_messages;
  g_host_messages = nullptr;
}

// Returns a copy made under the lock, so the caller can walk it while more messages arrive.
std::vector<HostRoutineCapture::Message> HostRoutineCapture::Messages() const {
  std::lock_guard<std::mutex> g(g_host_mu);
  return g_host_messages ? *g_host_messages : std::vector<Message>{};
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns 0 when the file, the query or the name fails; real SQLite pages count from 1, so 0 is no
// valid answer.
int SqliteRootPage(const std::string& file, const char* table) {
  sqlite3* sql = nullptr;
  int page = 0;
  if (sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(sql, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &q, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(q, 1, table, -1, SQLITE_STATIC);
      if (sqlite3_step(q) == SQLITE_ROW) page = sqlite3_column_int(q, 0);
      sqlite3_finalize(q);
    }
  }
  // Closed even after a failed open, because SQLite usually hands back a handle then too; closing
  // null does nothing.
  sqlite3_close_v2(sql);
  return page;
}

// Pages count from 1 and are taken to be 4096 bytes: page 3 has bytes 8192 to 9215 overwritten.
// The open mode neither creates nor truncates the file, so the rest stays as it was.
void OverwritePageStart(const std::string& file, int page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
  const std::string junk(1024, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

namespace {
void PutBig32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
std::uint32_t GetBig32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

// Adds whole frames that are not commits, then the first cut bytes of one more, which alone may be
// marked as a commit. With 4096-byte pages a frame is 4120 bytes, so whole = 2 and cut = 100 add
// 8340 bytes. Frames already in the log stay in front.
void AppendTornWalFrames(const std::string& file, int whole, size_t cut, bool commit) {
  const std::string wal = file + "-wal";
  std::string log;
  {
    std::ifstream in(wal, std::ios::binary);
    if (in) log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  unsigned char header[32] = {};
  if (log.size() >= 32) {
    std::memcpy(header, log.data(), 32);
  } else {
    // Magic (big-endian checksums), format, page size, checkpoint
    // sequence, salts and the header's checksum.
    PutBig32(header, 0x377F0683u);
    PutBig32(header + 4, 3007000u);
    PutBig32(header + 8, 4096);
    PutBig32(header + 16, 0x1234ABCDu);
    PutBig32(header + 20, 0x0BADF00Du);
    // SQLite's running checksum over the first 24 header bytes, taken as three pairs of words;
    // each sum feeds the other, so the order of the two lines matters.
    std::uint32_t s1 = 0, s2 = 0;
    for (int i = 0; i < 24; i += 8) {
      s1 += GetBig32(header + i) + s2;
      s2 += GetBig32(header + i + 4) + s1;
    }
    PutBig32(header + 24, s1);
    PutBig32(header + 28, s2);
    log.assign(reinterpret_cast<const char*>(header), 32);
  }
  // A stored page size of 1 stands for 65536.
  const std::uint32_t page = GetBig32(header + 8) == 1 ? 65536 : GetBig32(header + 8);
  auto frame = [&](bool marks_commit) {
    std::string f(24 + page, '\x5A');
    auto* p = reinterpret_cast<unsigned char*>(f.data());
    PutBig32(p, 2);
    // The size of the database in pages after a commit; zero marks a frame that does not end a
    // transaction.
    PutBig32(p + 4, marks_commit ? 2 : 0);
    // The salts are copied from the log's header so that the frame seems to belong to this log,
    // and the checksum is left as the reason to reject it.
    std::memcpy(p + 8, header + 16, 8);
    PutBig32(p + 16, 0xDEADBEEFu);  // a checksum that does not carry on
    PutBig32(p + 20, 0xDEADBEEFu);
    return f;
  };
  for (int i = 0; i < whole; ++i) log += frame(false);
  log += frame(commit).substr(0, cut);
  WriteFile(wal, log);
}

// The stream closes on return, so a program started next can read the content.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {

// Starts the program (looked up on PATH) with its standard output and error
// going to the two descriptors: its process id, or -1.
int Spawn(const std::string& program, const std::vector<std::string>& args, int out_fd,
          int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The strings must outlive the spawn call, as argv only points into them.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

}  // namespace

bool SignalProcess(long pid, int signal_number) {
  // The check on pid matters: kill takes 0 and negative numbers as process groups, and -1, which a
  // failed start returns, as every process it may signal.
  return pid > 0 && kill(static_cast<pid_t>(pid), signal_number) == 0;
}

// Output goes to files rather than pipes, so a program that writes a lot cannot block while the
// parent waits for its exit.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  char out_path[] = "/tmp/qv_run_outXXXXXX";
  char err_path[] = "/tmp/qv_run_errXXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  if (out_fd >= 0 && err_fd >= 0) run.code = WaitProgram(Spawn(program, args, out_fd, err_fd));
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  unlink(out_path);
  unlink(err_path);
  return run;
}

// Takes 32 hex digits as four words, the high word of each half first: the first eight digits go
// to File.Innards[1], the next eight to File.Innards[0]. Short text fails the test, and the words
// not read stay 0.
UNID UnidFromText(const std::string& text) {
  unsigned w[4] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "%8x%8x%8x%8x", &w[0], &w[1], &w[2], &w[3]), 4) << text;
  UNID unid{};
  unid.File.Innards[1] = w[0];
  unid.File.Innards[0] = w[1];
  unid.Note.Innards[1] = w[2];
  unid.Note.Innards[0] = w[3];
  return unid;
}

// Returns without waiting; the process id should later go to WaitProgram, which collects the exit
// status.
int StartProgram(const std::string& program, const std::vector<std::string>& args) {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return -1;
  const int pid = Spawn(program, args, null_fd, null_fd);
  close(null_fd);
  return pid;
}

int WaitProgram(int pid) {
  int status = 0;
  // Without the pid check, -1 would make waitpid collect whichever child ended first.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal reads as in a shell: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fixed seed, so each call with the same n gives the same bytes. Three bits of the generator pick
// one of the eight words, and the last word is cut to fit n.
std::string CompressibleBytes(size_t n) {
  static const char* const kWords[] = {"invoice ", "total ", "amount\r\n", "Quarterly ",
                                       "region ", "North ", "1,234 ", "figures "};
  std::string s;
  unsigned x = 2024;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) & 7];
  }
  s.resize(n);
  return s;
}

std::string NoiseBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short cycles.
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

std::vector<FileItem> FileItems(NOTEHANDLE note) {
  std::vector<FileItem> items;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD len = 0;
  for (STATUS s = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &len); s == NOERROR;
       s = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &len)) {
    FileItem f{item, {}, {}};
    // The value starts with a type word, which is skipped. CanonRead gets the cursor's address and
    // leaves it at the file name, whose length comes from the header just read.
    const char* cursor = static_cast<const char*>(MemLock(value)) + CanonSize(CANON_WORD);
    CanonRead(&cursor, CANON_FILEOBJECT, &f.header, 1);
    f.name.assign(cursor, f.header.FileNameLength);
    MemUnlock(value);
    items.push_back(f);
  }
  return items;
}

std::vector<NoteItem> RichTextItems(DBHANDLE db) {
  std::vector<NOTEID> ids;
  // Ids are gathered first and the notes opened afterwards, outside the enumeration. The callback
  // can capture nothing, so the list travels through the void pointer.
  DbEnumNotes(
      db,
      [](NOTEID id, WORD, BOOL deleted, void* c) {
        if (!deleted) static_cast<std::vector<NOTEID>*>(c)->push_back(id);
        return NOERROR;
      },
      &ids);
  std::vector<NoteItem> items;
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) continue;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    std::vector<std::string> names;
    STATUS s = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length);
    while (s == NOERROR) {
      char name[300] = {};
      WORD flags = 0;
      ItemDescribe(note, item, &flags, name, sizeof name);
      // A field stored as several items of one name is listed once, at its first place; the font
      // table item is left out.
      if (type == TYPE_COMPOSITE && std::string(name) != "$Fonts" &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
      s = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length);
    }
    for (const std::string& n : names) items.push_back({id, n});
    NoteClose(note);
  }
  return items;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte above 0x7F cannot give a negative index: 0xA5 becomes "a5".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace qv::testing

// GoogleTest finds this through the argument's namespace; without it, a json value would be
// printed as a container of further json values.
void nlohmann::PrintTo(const json& value, std::ostream* os) { *os << value.dump(); }
