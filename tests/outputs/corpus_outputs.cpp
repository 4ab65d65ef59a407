// qv_corpus_outputs: every rich-text body of the notes-cd corpus rendered
// the ways the product renders and exports a body, each output written to a
// file, so that a change meant to keep the output as it is can be checked
// byte for byte against the outputs recorded before it.
//
//   qv_corpus_outputs DIR
//
// writes, for the body numbered N (corpus order, from 0000):
//   N.fragment.html  GenerateHTML of the whole body, default options
//   N.full.html      the same with "Generation=Full" (a whole document)
//   N.part.html      GenerateHTMLToMime, part 2, default options
//   N.inplace.eml    ConvertToMIME in place, then the note's MIME message
//   N.export.eml     the server task's -export -fmt:eml of the body as a
//   N.export.htm     sent memo, and -fmt:htm and -fmt:mht of it (its file,
//   N.export.mht     empty when the task wrote none)
//   N.export.ics     the body's VEVENT of the task's -export -fmt:ics of the
//                    body as an appointment (empty when none)
//   N.memory.eml     GenerateMIMEForRTItem into memory (part 0, with a
//                    plain-text alternative) of the body as a sent memo
//   N.journal.eml    the task's -export -fmt:eml -jrn:3: the memo inside a
//                    journal envelope
//   N.convert.eml    the task's -convert: the memo converted in place and
//                    saved, its MIME message
// and calendar.ics (the rest of that stream: its header, time zones and
// end), any other file an export wrote under NAME.FMT/, and index.txt: one
// line per body, its number, the status of each in-process form and the
// body's origin, then the exit status of each task run. A form that
// fails leaves its file empty and its status in the index.
//
// Two runs of the same code give the same bytes: the notes carry fixed
// universal ids, subjects, addresses and dates, the databases fixed replica
// ids (image-map names are made from one), and the values only a run can
// give are masked with "<run>": the time a note was saved (LAST-MODIFIED
// of an iCalendar export), the time of the separator line of a message
// file, the clock's stamp in the name of a spilled body, and the time and
// rate in an export's error log. The task runs six times (the exports, the
// journal envelope, the conversion) over one data directory.
// tests/outputs/compare_outputs.sh records and compares.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using qv::STATUS;

// Item values stay below this many bytes: a long run becomes several Body
// items cut at record boundaries, as the platform stores it.
constexpr size_t kItemPiece = 30000;

// The replica ids of the databases: the renderer names an image map that
// has no name of its own after the replica id, so a random one would make
// every run's output differ.
constexpr qv::DWORD kReplicaHigh = 0x51564F55;  // "QVOU"
constexpr qv::DWORD kReplicaLow = 0x54505453;   // "TPTS"

// The databases of the task's exports, in the data directory.
constexpr char kMemoDatabase[] = "memos.nsf";
constexpr char kCalendarDatabase[] = "calendar.nsf";
constexpr char kConvertDatabase[] = "converted.nsf";

// Masks what only a run can give.
constexpr char kRunMask[] = "<run>";

std::string ReadStream(std::FILE* f) {
  std::string out;
  std::fflush(f);
  std::rewind(f);
  char piece[8192];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, n);
  return out;
}

bool WriteOut(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The universal id of the note of body number (also the name the task's
// exports give its files).
std::string UnidText(size_t number) {
  char text[33];
  std::snprintf(text, sizeof text, "000000000000000000000000%08X", static_cast<unsigned>(number + 1));
  return text;
}

qv::TIMEDATE FixedTime(int day, int hour) {
  qv::TIME t;
  t.year = 2024;
  t.month = 3;
  t.day = day;
  t.hour = hour;
  t.zone = -1;  // an hour east of UTC
  qv::TimeJoin(&t);
  return t.GM;
}

// A note of the form whose Body holds the stored records, with a universal
// id and subject fixed by its number; null handle on failure.
qv::NOTEHANDLE MakeNote(qv::DBHANDLE db, size_t number, const std::string& stored, const char* form) {
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  if (qv::NoteCreate(db, &note) != qv::NOERROR) return qv::NULLHANDLE;
  qv::ORIGINATORID oid{};
  qv::NoteGetInfo(note, qv::_NOTE_OID, &oid);
  const qv::UNID unid = qv::testing::UnidFromText(UnidText(number));
  oid.File = unid.File;
  oid.Note = unid.Note;
  qv::NoteSetInfo(note, qv::_NOTE_OID, &oid);
  const std::string subject = "Corpus body " + std::to_string(number);
  qv::ItemSetText(note, "Form", form, static_cast<qv::WORD>(std::strlen(form)));
  qv::ItemSetText(note, "Subject", subject.c_str(), static_cast<qv::WORD>(subject.size()));
  size_t start = 0, at = 0;
  auto append = [&](size_t from, size_t to) {
    return qv::ItemAppend(note, 0, "Body", 0, qv::TYPE_COMPOSITE, stored.data() + from,
                          static_cast<qv::DWORD>(to - from)) == qv::NOERROR;
  };
  const std::vector<qv::testing::HostRecord> records = qv::testing::StoredRecords(stored);
  for (const qv::testing::HostRecord& r : records) {
    const size_t size = r.bytes.size() + (r.bytes.size() & 1);
    if (at - start + size > kItemPiece && at > start) {
      if (!append(start, at)) {
        qv::NoteClose(note);
        return qv::NULLHANDLE;
      }
      start = at;
    }
    at += size;
  }
  if ((at > start || records.empty()) && !append(start, at)) {
    qv::NoteClose(note);
    return qv::NULLHANDLE;
  }
  return note;
}

// The items of sent mail (sender, recipient, posted date) added to a note
// of MakeNote, and a meeting's for an appointment.
void AddMailItems(qv::NOTEHANDLE note, const char* form) {
  constexpr char kFrom[] = "CN=Anna Berg/O=Acme";
  constexpr char kTo[] = "bob@example.com";
  qv::ItemSetText(note, "From", kFrom, sizeof kFrom - 1);
  qv::ItemTextListAppend(note, "SendTo", kTo, sizeof kTo - 1, 0);
  const qv::TIMEDATE posted = FixedTime(1, 10);
  qv::ItemSetTime(note, "PostedDate", &posted);
  if (std::strcmp(form, "Appointment") == 0) {
    constexpr char kZone[] = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=Romance";
    const qv::TIMEDATE start = FixedTime(4, 14), end = FixedTime(4, 15);
    qv::ItemSetTime(note, "StartDateTime", &start);
    qv::ItemSetTime(note, "EndDateTime", &end);
    qv::ItemSetText(note, "StartTimeZone", kZone, sizeof kZone - 1);
    qv::ItemTextListAppend(note, "RequiredAttendees", kTo, sizeof kTo - 1, 0);
    qv::ItemSetText(note, "Chair", kFrom, sizeof kFrom - 1);
  }
}

// The note of MakeNote as sent mail or a meeting saved into its database
// for the task's runs.
bool SaveForExport(qv::DBHANDLE db, size_t number, const std::string& stored, const char* form) {
  qv::NOTEHANDLE note = MakeNote(db, number, stored, form);
  if (note == qv::NULLHANDLE) return false;
  AddMailItems(note, form);
  const STATUS saved = qv::NSFNoteUpdate(note, 0);
  qv::NoteClose(note);
  return saved == qv::NOERROR;
}

std::string MaskedExport(const std::string& bytes);

// One rendering: the chunk of a fresh item over the note, its output and
// status.
struct Output {
  std::string bytes;
  STATUS status = 0;
};

Output Fragment(qv::LSXLsiSession* session, qv::NOTEHANDLE note, const char* options) {
  Output out;
  qv::VexilRTItem item(session);
  if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
  qv::VexilRTChunk* chunk = item.DefineChunk("Everything");
  std::FILE* f = std::tmpfile();
  char* rest = chunk->GenerateHTML("", "HTML", options, 0, nullptr, f, nullptr, nullptr);
  out.status = chunk->status;
  out.bytes = ReadStream(f);
  std::fclose(f);
  if (rest != nullptr) QV_FREE(session, rest);
  return out;
}

Output MimePart(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  Output out;
  qv::VexilRTItem item(session);
  if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
  qv::VexilRTChunk* chunk = item.DefineChunk("Everything");
  std::FILE* f = std::tmpfile();
  qv::DWORD length = 0;
  char name[64] = {};
  int icons[4] = {};
  chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, nullptr, &length, 2, name, f, nullptr, nullptr,
                            nullptr, nullptr, icons, nullptr, nullptr, nullptr, 0);
  out.status = chunk->status;
  out.bytes = ReadStream(f);
  std::fclose(f);
  return out;
}

// The MIME writer's memory target: the whole message (part 0) with a
// plain-text alternative, written into a buffer that is handed over in
// pieces whenever it is full (large enough for a body: a body that
// outgrows it goes into an attachment of the note, and the call fails).
std::string& MemoryPieces() {
  static std::string pieces;
  return pieces;
}
qv::WORD CollectPiece(qv::VexilRTChunk*, const char* text, qv::WORD length) {
  MemoryPieces().append(text, length);
  return 0;
}

Output Memory(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  constexpr qv::DWORD kCapacity = qv::DWORD{4} << 20;
  constexpr char kTextHeader[] = "Content-type: text/plain; charset=\"us-ascii\"";
  Output out;
  qv::VexilRTItem item(session);
  if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
  std::vector<char> buffer(kCapacity);
  qv::DWORD length = kCapacity;
  qv::WORD result = 0;
  MemoryPieces().clear();
  item.GenerateMIMEForRTItem(0, nullptr, kTextHeader, "HTML", "", 0, "", 0, buffer.data(), &length,
                             CollectPiece, nullptr, nullptr, &result);
  out.status = item.status;
  out.bytes = MaskedExport(MemoryPieces() + std::string(buffer.data(), length));
  return out;
}

// Converts the note's Body in place (the note changes; not saved).
Output InPlace(qv::LSXLsiSession* session, qv::NOTEHANDLE note) {
  Output out;
  {
    qv::VexilRTItem item(session);
    if ((out.status = item.ConnectBackend(note, "Body", 0)) != qv::NOERROR) return out;
    item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    out.status = item.status;
  }
  if (out.status == qv::NOERROR) out.status = qv::NoteMimeMessage(note, "Body", "", &out.bytes);
  return out;
}

qv::DBHANDLE MakeDatabase(const std::string& path) {
  const qv::TIMEDATE replica{{kReplicaLow, kReplicaHigh}};
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbCreate(path.c_str(), "outputs", &replica) != qv::NOERROR ||
      qv::DbOpen(path.c_str(), &db) != qv::NOERROR) {
    std::fprintf(stderr, "qv_corpus_outputs: cannot make %s\n", path.c_str());
    return qv::NULLHANDLE;
  }
  return db;
}

// Every line of text that begins with one of the names keeps its name and
// gets kRunMask for its value.
std::string Masked(const std::string& text, std::initializer_list<const char*> names) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    for (const char* name : names) {
      if (line.compare(0, std::strlen(name), name) != 0) continue;
      const bool cr = line.size() >= 2 && line[line.size() - 2] == '\r';
      const bool lf = !line.empty() && line.back() == '\n';
      line = std::string(name) + kRunMask + (cr ? "\r" : "") + (lf ? "\n" : "");
      break;
    }
    out += line;
    at = end;
  }
  return out;
}

// What only a run can give in a message or a file of the task's exports
// masked: the time of the separator line ("From ADDRESS TIME") that begins
// a message file, the time stamp in the name of a body spilled into an
// attachment ("$MIME_PART_0000000200000000_3522", made unique by the
// clock), and the time and rate of an error log's summary ("in 2 seconds
// (4830/minute)").
std::string MaskedExport(const std::string& bytes) {
  std::string out = bytes;
  if (out.compare(0, 5, "From ") == 0) {
    const size_t blank = out.find(' ', 5);
    const size_t end = out.find_first_of("\r\n");
    if (blank != std::string::npos && end != std::string::npos && blank < end)
      out.replace(blank + 1, end - blank - 1, kRunMask);
  }
  static const std::regex spill("(\\$MIME_PART_[0-9]{16}_)[0-9]+");
  out = std::regex_replace(out, spill, std::string("$1") + kRunMask);
  static const std::regex rate("in [0-9]+ seconds \\([0-9]+/minute\\)");
  return std::regex_replace(out, rate, std::string("in ") + kRunMask + " seconds (" + kRunMask + "/minute)");
}

// One run of the task over database with the switches before its action
// switch: its exit status (0, or 1 when a document failed), or -1 after a
// line when it ended otherwise.
int RunTask(const qv::testing::TempDataDir& data, std::vector<std::string> switches,
            const char* database) {
  switches.insert(switches.begin(), {"=" + data.ini_path(), "-q"});
  switches.push_back(database);
  const qv::testing::ProgramRun run = qv::testing::RunProgram(QV_TASK_BIN, switches);
  if (run.code == 0 || run.code == 1) return run.code;
  std::string line;
  for (const std::string& s : switches) line += " " + s;
  std::fprintf(stderr, "qv_corpus_outputs: nQVDelvane64%s ended with %d\n%s", line.c_str(), run.code,
               run.err.c_str());
  return -1;
}

std::string Numbered(size_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(number));
  return text;
}

// The files of an export folder into dir: the file of body N
// (UNID.extension) as N.name.extension (an empty file where the task wrote
// none), any other file under name.extension/ by its path in the folder.
bool CollectFileExport(const std::string& folder, const std::string& name,
                       const std::string& extension, size_t bodies, const std::string& dir) {
  std::map<std::string, size_t> numbers;
  for (size_t i = 0; i < bodies; ++i) numbers[UnidText(i) + "." + extension] = i;
  std::vector<bool> seen(bodies, false);
  bool written = true;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), folder).string();
    const auto found = numbers.find(relative);
    std::string target;
    if (found != numbers.end()) {
      target = dir + "/" + Numbered(found->second) + "." + name + "." + extension;
      seen[found->second] = true;
    } else {
      target = dir + "/" + name + "." + extension + "/" + relative;
      fs::create_directories(fs::path(target).parent_path(), ec);
    }
    written = WriteOut(target, MaskedExport(qv::testing::ReadFile(it->path().string()))) && written;
  }
  for (size_t i = 0; i < bodies; ++i)
    if (!seen[i]) written = WriteOut(dir + "/" + Numbered(i) + "." + name + "." + extension, "") && written;
  return written;
}

// The MIME message of each body's note of a database the task converted in
// place, as N.convert.eml (empty when the note holds none).
bool CollectConverted(const std::string& path, size_t bodies, const std::string& dir) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbOpen(path.c_str(), &db) != qv::NOERROR) return false;
  bool written = true;
  for (size_t i = 0; i < bodies; ++i) {
    const qv::UNID unid = qv::testing::UnidFromText(UnidText(i));
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    std::string message;
    if (qv::NoteOpenByUnid(db, &unid, 0, &note) == qv::NOERROR) {
      if (qv::NoteMimeMessage(note, "Body", "", &message) != qv::NOERROR) message.clear();
      qv::NoteClose(note);
    }
    written = WriteOut(dir + "/" + Numbered(i) + ".convert.eml", message) && written;
  }
  qv::DbClose(db);
  return written;
}

// The iCalendar stream of the calendar export cut into the VEVENT of each
// body (N.export.ics, found by its X-LOTUS-CHILD-UID) and the rest
// (calendar.ics); the time a note was saved masked.
bool CollectCalendarExport(const std::string& folder, size_t bodies, const std::string& dir) {
  const std::string stream = Masked(
      qv::testing::ReadFile(folder + "/" + fs::path(kCalendarDatabase).stem().string() + ".ics"),
      {"LAST-MODIFIED:"});
  std::vector<std::string> events(bodies);
  std::string rest;
  bool written = true;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t begin = stream.find("BEGIN:VEVENT", at);
    if (begin == std::string::npos) break;
    const std::string end_line = "END:VEVENT";
    size_t end = stream.find(end_line, begin);
    if (end == std::string::npos) break;
    end = stream.find('\n', end);
    end = end == std::string::npos ? stream.size() : end + 1;
    rest += stream.substr(at, begin - at);
    const std::string event = stream.substr(begin, end - begin);
    bool placed = false;
    for (size_t i = 0; i < bodies && !placed; ++i) {
      if (event.find("X-LOTUS-CHILD-UID:" + UnidText(i)) == std::string::npos) continue;
      events[i] += event;
      placed = true;
    }
    if (!placed) rest += event;
    at = end;
  }
  rest += stream.substr(at);
  for (size_t i = 0; i < bodies; ++i) {
    written = WriteOut(dir + "/" + Numbered(i) + ".export.ics", events[i]) && written;
  }
  return WriteOut(dir + "/calendar.ics", rest) && written;
}

int Run(const std::string& dir) {
  const std::vector<qv::testing::CorpusRichTextItem> corpus = qv::testing::CorpusRichText();
  if (corpus.empty()) {
    std::fprintf(stderr, "qv_corpus_outputs: the notes-cd corpus is absent\n");
    return 2;
  }
  std::error_code made;
  fs::create_directories(dir, made);
  if (made || !fs::is_directory(dir)) {
    std::fprintf(stderr, "qv_corpus_outputs: cannot make the folder %s\n", dir.c_str());
    return 2;
  }
  qv::testing::TempDataDir data({"QRVAInternetDomain=acme.example"});
  qv::DBHANDLE db = MakeDatabase(data.File("outputs.nsf"));
  qv::DBHANDLE memos = MakeDatabase(data.File(kMemoDatabase));
  qv::DBHANDLE calendar = MakeDatabase(data.File(kCalendarDatabase));
  if (db == qv::NULLHANDLE || memos == qv::NULLHANDLE || calendar == qv::NULLHANDLE) return 2;
  std::string index;
  bool written = true;
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    for (size_t i = 0; i < corpus.size(); ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(i));
      const std::string base = dir + "/" + number;
      qv::NOTEHANDLE note = MakeNote(db, i, corpus[i].bytes, "Memo");
      if (note == qv::NULLHANDLE || !SaveForExport(memos, i, corpus[i].bytes, "Memo") ||
          !SaveForExport(calendar, i, corpus[i].bytes, "Appointment")) {
        std::fprintf(stderr, "qv_corpus_outputs: cannot store %s\n", corpus[i].origin.c_str());
        return 2;
      }
      const Output fragment = Fragment(&session, note, "");
      const Output full = Fragment(&session, note, "Generation=Full");
      const Output part = MimePart(&session, note);
      const Output inplace = InPlace(&session, note);
      qv::NoteClose(note);
      // The memory target on a note of its own: what it leaves in the note
      // (the attachment of a body it could not hold) is no part of the
      // other forms.
      note = MakeNote(db, i, corpus[i].bytes, "Memo");
      if (note != qv::NULLHANDLE) AddMailItems(note, "Memo");
      const Output memory = note != qv::NULLHANDLE ? Memory(&session, note) : Output{{}, qv::ERR_QV_NO_MEMORY};
      if (note != qv::NULLHANDLE) qv::NoteClose(note);
      written = WriteOut(base + ".fragment.html", fragment.bytes) &&
                WriteOut(base + ".full.html", full.bytes) &&
                WriteOut(base + ".part.html", part.bytes) &&
                WriteOut(base + ".memory.eml", memory.bytes) &&
                WriteOut(base + ".inplace.eml", inplace.bytes) && written;
      char line[96];
      std::snprintf(line, sizeof line, "%s %u %u %u %u %u ", number, unsigned(fragment.status),
                    unsigned(full.status), unsigned(part.status), unsigned(memory.status),
                    unsigned(inplace.status));
      index += line + corpus[i].origin + "\n";
    }
  }
  qv::DbClose(db);
  qv::DbClose(memos);
  qv::DbClose(calendar);

  // The task's runs: the memos exported in each file format and in the
  // journal envelope, converted in place (a copy), and the appointments
  // exported as one iCalendar stream.
  struct TaskRun {
    const char* name;       // of the outputs
    const char* extension;  // of the task's files
    std::vector<std::string> switches;
    const char* database;
  };
  const std::string convert_copy = data.File(kConvertDatabase);
  fs::copy_file(data.File(kMemoDatabase), convert_copy, fs::copy_options::overwrite_existing, made);
  const std::vector<TaskRun> runs = {
      {"export", "eml", {"-fmt:eml"}, kMemoDatabase},
      {"export", "htm", {"-fmt:htm"}, kMemoDatabase},
      {"export", "mht", {"-fmt:mht"}, kMemoDatabase},
      {"journal", "eml", {"-fmt:eml", "-jrn:3"}, kMemoDatabase},
      {"export", "ics", {"-fmt:ics"}, kCalendarDatabase},
      {"convert", "eml", {}, kConvertDatabase}};
  for (const TaskRun& run : runs) {
    const std::string folder = data.File(std::string(run.name) + "." + run.extension);
    std::vector<std::string> switches = run.switches;
    const bool exports = std::strcmp(run.name, "convert") != 0;
    if (exports) switches.insert(switches.begin(), "-dir:" + folder);
    switches.push_back("-scope:all");
    switches.push_back(exports ? "-export" : "-convert");
    const int code = RunTask(data, switches, run.database);
    if (code < 0) return 2;
    index += std::string(run.name) + " " + run.extension + " " + std::to_string(code) + "\n";
    if (!exports)
      written = CollectConverted(convert_copy, corpus.size(), dir) && written;
    else if (std::strcmp(run.extension, "ics") == 0)
      written = CollectCalendarExport(folder, corpus.size(), dir) && written;
    else
      written = CollectFileExport(folder, run.name, run.extension, corpus.size(), dir) && written;
  }

  written = WriteOut(dir + "/index.txt", index) && written;
  if (!written) {
    std::fprintf(stderr, "qv_corpus_outputs: cannot write into %s\n", dir.c_str());
    return 2;
  }
  std::printf("%zu bodies written to %s\n", corpus.size(), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: qv_corpus_outputs DIR\n"
                 "Renders every notes-cd corpus body four ways in this process and exports it\n"
                 "as eml, htm, mht and ics with nQVDelvane64, into DIR (see\n"
                 "tests/outputs/compare_outputs.sh to record and compare).\n");
    return 2;
  }
  return Run(argv[1]);
}
