#include "server/cmdcheck.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/dbpath.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "server/cmdline.h"
#include "server/jobcontext.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/task.h"

namespace qv {

namespace {

// The shortest database name the main pass runs a job on.
constexpr size_t kShortestDatabaseName = 4;
// A catch-all switch (-d, -v) with text after it that lies this close to
// another switch is taken for a misspelling of that one.
constexpr size_t kMisspeltDistance = 2;

bool IsHelp(const char* a) {
  return std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-?") == 0;
}
bool IsQuiet(const char* a) { return std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0; }

// Edits (insert, delete, change, swap of neighbours) between two texts,
// without regard to case.
size_t Distance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The switch of the table (or -h, -q) nearest to word, and its distance. A
// word without a colon is also measured against the names without theirs,
// so that "-dir" finds "-dir:".
const char* Nearest(const std::string& word, const QVSwitch* except, size_t* distance) {
  size_t count = 0;
  const QVSwitch* table = QVSwitches(&count);
  std::vector<const char*> names;
  for (size_t i = 0; i < count; ++i)
    if (&table[i] != except) names.push_back(table[i].name);
  names.push_back("--help");
  names.push_back("--quiet");
  const char* best = nullptr;
  size_t best_distance = 0;
  for (const char* name : names) {
    std::string bare = name;
    size_t d = Distance(word, bare);
    if (word.find(':') == std::string::npos && !bare.empty() && bare.back() == ':') {
      bare.pop_back();
      d = std::min(d, Distance(word, bare));
    }
    if (best == nullptr || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  *distance = best_distance;
  return best;
}

bool IsWholeNumber(const char* text, bool sign_allowed) {
  if (sign_allowed && (*text == '-' || *text == '+')) ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

bool IsScopeWord(const char* text) {
  for (const char* word : {"all", "rule", "view", "folder", "unid", "universalid"})
    if (strcasecmp(text, word) == 0) return true;
  return false;
}

// What a value of the kind looks like, for the refusal line; null when the
// value is one the switch takes.
const char* RefusedValue(QVValue kind, const char* rest) {
  switch (kind) {
    case QVValue::kPath:
      return *rest == '\0' ? "a value after the colon" : nullptr;
    case QVValue::kFormat: {
      WORD format = 0;
      return QVSwitchFormatFromText(rest, &format) ? nullptr : kQVSwitchFormats;
    }
    case QVValue::kNumber:
      return IsWholeNumber(rest, true) ? nullptr : "a whole number";
    case QVValue::kOptionalCount:
      return *rest == '\0' || IsWholeNumber(rest, false) ? nullptr
                                                          : "nothing or a whole number of 0 or more";
    case QVValue::kScope:
      // An empty scope is the order rules' to refuse, with their own line.
      return *rest == '\0' || IsScopeWord(rest) ? nullptr
                                                : "all, rule NAME, view NAME, folder NAME or unid ID";
    case QVValue::kSkip:
      return strcasecmp(rest, "existing") == 0 ? nullptr : "existing";
    case QVValue::kDatabase:
    case QVValue::kMailBox:
      return *rest == '\0' ? nullptr : "nothing after its name";
    case QVValue::kText:
    case QVValue::kMonths:
    case QVValue::kAnything:
      return nullptr;
  }
  return nullptr;
}

const char* ProgramName(const char* argv0) {
  return argv0 != nullptr && *argv0 != '\0' ? FileNameFromPath(argv0) : "nQVDelvane64";
}

// The check of one line: which arguments are the values of the switch
// before them, and the first refusal.
class Checker {
 public:
  Checker(int argc, char* argv[]) : argc_(argc), argv_(argv), value_(argc, false) {}

  QVCommandCheck Run() {
    for (int i = 1; i < argc_; ++i) {
      if (argv_[i] != nullptr && IsHelp(argv_[i])) {
        QVPrintUsage(stdout, ProgramName(argv_[0]));
        return QVCommandCheck::kHelp;
      }
    }
    // The switches' own order rules come before the arguments they leave
    // over, so that "-export -scope:all db.nsf" gets the rules' line.
    if (!Arguments() || !NotesIniArgument() || !NotesIni() || !OrderRules() || !Strays() ||
        !Databases()) {
      std::fprintf(stderr, "usage: %s [=NOTES.INI] [SWITCH ...] [DATABASE]; %s --help lists the switches\n",
                   ProgramName(argv_[0]), ProgramName(argv_[0]));
      return QVCommandCheck::kRefused;
    }
    return QVCommandCheck::kRun;
  }

 private:
  const char* Next(int i) const { return i + 1 < argc_ ? argv_[i + 1] : nullptr; }
  // Marks the next argument as a value when it is not a switch.
  bool TakeNext(int i) {
    const char* next = Next(i);
    if (next == nullptr || next[0] == '-' || next[0] == '=') return false;
    value_[i + 1] = true;
    return true;
  }

  bool Unknown(const std::string& word, const QVSwitch* except) {
    size_t distance = 0;
    const char* nearest = Nearest(word, except, &distance);
    TaskLogMessage("%s: unknown switch %s; did you mean %s?", 0, kQVTaskName, word.c_str(), nearest);
    return false;
  }

  // Every switch: one of the table with a value it takes. Arguments that
  // are neither a switch nor a value are kept for Strays.
  bool Arguments() {
    for (int i = 1; i < argc_; ++i) {
      const char* a = argv_[i];
      if (a == nullptr || value_[i] || IsQuiet(a)) continue;
      if (a[0] == '=') {
        if (a[1] != '\0') continue;
        TaskLogMessage("%s: '=' must be followed by the path of NOTES.INI: =/path/to/notes.ini", 0,
                       kQVTaskName);
        return false;
      }
      if (a[0] != '-') {
        strays_.push_back(i);
        continue;
      }
      if (!Switch(i)) return false;
    }
    return true;
  }

  // A first argument that names a file is NOTES.INI without its "=".
  bool NotesIniArgument() {
    if (strays_.empty() || strays_[0] != 1) return true;
    const char* a = argv_[1];
    if (!OSFileExists(a) || OSDirExists(a)) return true;
    TaskLogMessage("%s: '%s' is not a switch; to use it as NOTES.INI give it with '=' before it: =%s", 0,
                   kQVTaskName, a, a);
    return false;
  }

  bool Strays() {
    if (strays_.empty()) return true;
    TaskLogMessage("%s: '%s' belongs to no switch (a database goes right after its action switch, as "
                   "the last argument)",
                   0, kQVTaskName, argv_[strays_[0]]);
    return false;
  }

  bool Switch(int i) {
    const char* a = argv_[i];
    size_t count = 0;
    const QVSwitch* table = QVSwitches(&count);
    const QVSwitch* sw = nullptr;
    for (size_t k = 0; k < count && sw == nullptr; ++k)
      if (QVSwitchMatches(a, table[k])) sw = &table[k];
    const char* colon = std::strchr(a, ':');
    const std::string word = colon != nullptr ? std::string(a, colon + 1) : std::string(a);
    if (sw == nullptr) return Unknown(word, nullptr);
    const size_t name_length = std::strlen(sw->name);
    const char* rest = a + name_length;
    const bool named_with_colon = sw->name[name_length - 1] == ':';
    // A word that only a catch-all or a prefix caught: "-dri:/out" is no
    // -d, "-converted" no -convert.
    if (!named_with_colon && colon != nullptr) return Unknown(word, sw);
    if (sw->value == QVValue::kDatabase && *rest != '\0') return Unknown(word, nullptr);
    if (sw->value == QVValue::kAnything && *rest != '\0') {
      size_t distance = 0;
      const char* nearest = Nearest(word, sw, &distance);
      if (distance <= kMisspeltDistance) {
        TaskLogMessage("%s: unknown switch %s; did you mean %s?", 0, kQVTaskName, word.c_str(), nearest);
        return false;
      }
    }
    if (const char* takes = RefusedValue(sw->value, rest)) {
      TaskLogMessage("%s: %s takes %s, not '%s'", 0, kQVTaskName, sw->name, takes, rest);
      return false;
    }
    if (sw->value == QVValue::kMonths && *rest != '\0' && !IsWholeNumber(rest, true)) {
      TaskLogMessage("%s: invalid months specified, must use -months:nn format", 0, kQVTaskName);
      return false;
    }
    return Values(i, *sw, rest);
  }

  // The arguments a switch takes after it.
  bool Values(int i, const QVSwitch& sw, const char* rest) {
    // -scope:all stands alone; the other scopes take a name or an id.
    if (sw.value == QVValue::kScope && *rest != '\0' && strcasecmp(rest, "all") != 0) {
      if (!TakeNext(i) && strcasecmp(rest, "rule") == 0) {
        TaskLogMessage("%s: -scope:rule needs the rule's name after it (the setting QRVAScopeNAME)", 0,
                       kQVTaskName);
        return false;
      }
    }
    if (sw.value == QVValue::kMailBox && TakeNext(i)) mail_box_ = argv_[i + 1];
    if (sw.value != QVValue::kDatabase) return true;
    action_ = sw.name;
    if (!TakeNext(i)) {
      if (missing_database_ == nullptr) missing_database_ = sw.name;
      return true;
    }
    // -load takes every file after it.
    if (strcasecmp(sw.name, "-load") == 0)
      for (int k = i + 1; TakeNext(k); ++k) load_files_.push_back(argv_[k + 1]);
    return true;
  }

  // NOTES.INI, where the platform found it, must be there to be read.
  bool NotesIni() {
    const std::string path = NotesIniPath();
    // Where the platform took it from: the first "=" argument, else the
    // environment, else the current directory.
    std::string from = std::getenv("QV_NOTESINI") != nullptr ? "from QV_NOTESINI"
                                                             : "the current directory's notes.ini";
    for (int i = argc_ - 1; i >= 1; --i)
      if (argv_[i] != nullptr && argv_[i][0] == '=') from = std::string("given as ") + argv_[i];
    const char* problem = nullptr;
    if (!OSFileExists(path.c_str())) {
      problem = "not found";
    } else if (OSDirExists(path.c_str())) {
      problem = "is a directory";
    } else if (OSFileSize(path.c_str()) == 0) {
      // An empty file is what a rewrite caught midway leaves: a run on no
      // settings would convert without the domain and the journaling set.
      problem = "is empty (a rewrite in progress?); no settings to run with";
    } else if (std::FILE* f = OSFileOpen(path.c_str(), "rb")) {
      std::fclose(f);
    } else {
      problem = "cannot be read";
    }
    if (problem == nullptr) return DataDirectoryExists(path);
    // The log lives in the data directory NOTES.INI names: the line goes
    // to standard error alone.
    std::fprintf(stderr, "%s: NOTES.INI '%s' (%s) %s\n", kQVTaskName, path.c_str(), from.c_str(),
                 problem);
    return false;
  }

  // A data directory that is not there is a mistyped Directory= (as qvdb
  // refuses it): a run there would find no mail box and write its log
  // nowhere. The line goes to standard error alone.
  static bool DataDirectoryExists(const std::string& ini) {
    const std::string dir = DataDirectory();
    if (OSDirExists(dir.c_str())) return true;
    std::fprintf(stderr,
                 "%s: the data directory '%s' (Directory= in NOTES.INI '%s') does not exist; "
                 "make it first: mkdir -p '%s'\n",
                 kQVTaskName, dir.c_str(), ini.c_str(), dir.c_str());
    return false;
  }

  // The command line's own order rules, run on a scratch context.
  bool OrderRules() {
    auto config = std::make_unique<QVServerConfig>();
    auto ctx = std::make_unique<QVJobContext>();
    auto run = std::make_unique<QVRunState>();
    ctx->config = config.get();
    if (!QVParseCommandLine(ctx.get(), run.get(), argc_, argv_, true)) return false;
    database_ = run->database_argument;
    return true;
  }

  bool Databases() {
    if (missing_database_ != nullptr) {
      TaskLogMessage("%s: %s needs the database after it: %s DATABASE", 0, kQVTaskName,
                     missing_database_, missing_database_);
      return false;
    }
    // Every file after -load is a database of its own job.
    std::vector<const char*> databases = load_files_;
    if (action_ != nullptr && database_ != nullptr) databases.insert(databases.begin(), database_);
    for (const char* database : databases) {
      if (std::strlen(database) < kShortestDatabaseName) {
        TaskLogMessage("%s: %s: database name '%s' is shorter than %d characters", 0, kQVTaskName,
                       action_, database, static_cast<int>(kShortestDatabaseName));
        return false;
      }
      if (FindTextNoCase(database, ".box") != nullptr) {
        TaskLogMessage("%s: %s is not run on mail boxes: '%s' holds \".box\" in its name (the "
                       "Message Processor converts a mail box's held mail, without an action switch)",
                       0, kQVTaskName, action_, database);
        return false;
      }
    }
    if (mail_box_ != nullptr && !DbPathExists(mail_box_)) {
      TaskLogMessage("%s: -mbox: mail box '%s' not found in %s", 0, kQVTaskName, mail_box_,
                     DataDirectory().c_str());
      return false;
    }
    return true;
  }

  int argc_;
  char** argv_;
  std::vector<bool> value_;  // the argument is the value of the switch before it
  std::vector<int> strays_;         // arguments of no switch
  const char* missing_database_ = nullptr;  // an action switch without its database
  const char* action_ = nullptr;    // the last action switch or -load
  const char* database_ = nullptr;  // the database the order rules ended with
  const char* mail_box_ = nullptr;  // the mail box named after -mbox
  std::vector<const char*> load_files_;  // the files after -load but the first
};

}  // namespace

QVCommandCheck QVCheckCommandLine(int argc, char* argv[]) {
  bool quiet = false;
  for (int i = 1; i < argc; ++i) quiet = quiet || (argv[i] != nullptr && IsQuiet(argv[i]));
  LogSetEcho(!quiet);
  return Checker(argc, argv).Run();
}

namespace {

// One switch of the usage: its name in a column of 18, its help after it
// in lines of at most 80 characters, later lines under the first.
void PrintWrapped(std::FILE* to, const char* shown, const char* help) {
  constexpr size_t kWidth = 80 - 21;
  std::string rest = help;
  bool first = true;
  while (!rest.empty()) {
    size_t cut = rest.size();
    if (cut > kWidth) {
      cut = rest.rfind(' ', kWidth);
      if (cut == std::string::npos || cut == 0) cut = kWidth;
    }
    std::fprintf(to, "  %-18s %s\n", first ? shown : "", rest.substr(0, cut).c_str());
    rest.erase(0, cut);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    first = false;
  }
}

}  // namespace

void QVPrintUsage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [=NOTES.INI] [SWITCH ...] [DATABASE]\n"
               "\n"
               "One pass, then the task ends. Without an action switch it is the Message\n"
               "Processor: it converts the mail held for it in mail1.box, mail2.box ... (or\n"
               "mail.box when there is no mail1.box) to MIME in place. With an action switch\n"
               "(-convert, -export, -archive, -forward, -load) it runs one job on DATABASE,\n"
               "which is the last argument; -scope: comes before the action switch.\n"
               "\n"
               "  =NOTES.INI         the settings file (else $QV_NOTESINI, else ./notes.ini)\n",
               program);
  size_t count = 0;
  const QVSwitch* table = QVSwitches(&count);
  for (size_t i = 0; i < count; ++i) {
    const QVSwitch& sw = table[i];
    const bool apart = sw.value == QVValue::kDatabase || sw.value == QVValue::kMailBox;
    std::string shown = std::string(sw.name) + (apart ? " " : "") + sw.argument;
    PrintWrapped(to, shown.c_str(), sw.help);
  }
  std::fprintf(to,
               "  %-18s %s\n  %-18s %s\n"
               "\n"
               "Settings in NOTES.INI: QRVADebug (0 errors only, 1 information, 2 a line per\n"
               "document), QRVAEnabled (0: no pass, said in the log), QRVAInternetDomain (the\n"
               "domain of Notes names in addresses; without it they end in\n"
               "\"@notes.invalid\", and a run that writes mail says so), QRVADelvaneFmt,\n"
               "QRVADelvaneDir, QRVALoggingLevel, QRVAMultiProcess.\n"
               "\n"
               "Log: every line goes to qv.log in the data directory and to standard error\n"
               "(not with -q). Long work writes a progress line at least every 10 seconds\n"
               "(qvdb status shows the same figures); a run of the Message Processor ends\n"
               "with one summary line.\n"
               "Exit status: 0 all went well; 1 a job or a document failed; 2 the command\n"
               "line or NOTES.INI was refused (nothing was opened).\n",
               "-h, --help, -?", "this text; nothing else runs", "-q, --quiet",
               "log lines to qv.log only, not to standard error");
}

}  // namespace qv
