// The server task's command line: twenty switches tested in a fixed order,
// the output formats, the output directory, the process label and the
// export outputs that an initiated export opens.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

struct QVJobContext;
struct QVRunState;
struct QVParse;

// How a switch is matched: its first characters (the value follows in the
// same argument), or the whole argument.
enum class QVMatch { kPrefix, kExact };
// What a switch takes: after its name in the same argument, or (kDatabase,
// kMailBox) as the next argument.
enum class QVValue {
  kText,           // any text, also none
  kPath,           // a path, not empty
  kFormat,         // one of the export formats of kQVSwitchFormats
  kNumber,         // a whole number, a sign allowed
  kOptionalCount,  // nothing, or a whole number of 0 or more
  kMonths,         // a whole number of months, a sign allowed
  kScope,          // all, rule, view, folder, unid or universalid
  kSkip,           // "existing"
  kDatabase,       // nothing after the name; the next argument is the database
  kMailBox,        // nothing after the name; the next argument may name a mail box
  kAnything,       // any text after the name (-d, -v)
};
// One switch of the command line: its name, how it is matched and what it
// takes, the argument and the line the usage text shows, and its handler.
struct QVSwitch {
  const char* name;
  QVMatch match;
  QVValue value;
  const char* argument;
  const char* help;
  bool (*handle)(QVParse& parse, const char* rest);
};

// The twenty switches in the order they are tested; count gets their number.
const QVSwitch* QVSwitches(size_t* count);
// True when the argument is handled by the switch (its name as a prefix, or
// the whole argument, without regard to case).
bool QVSwitchMatches(const char* argument, const QVSwitch& sw);

// The formats -fmt: takes, as the messages name them.
inline constexpr char kQVSwitchFormats[] = "mbox, eml, htm, mht or ics";

// Parses argv[1] to argv[argc - 1]. Each argument is tested against the
// switches in their order; the first that matches handles it; an argument
// that matches none (a database name, the NOTES.INI argument "=path") is
// passed over. Comparisons ignore case. Fills the job context (kind, scope,
// output directory and format, addresses, view, limits, universal id,
// archive target), the configuration's -jrn: and -skip: fields, the months
// cutoff and the run state. False when a switch logged its error message:
// the parse ends there and the run goes to the cleanup without a job.
// ctx->config must be set. A dry parse follows the same rules and logs the
// same error lines, but opens, creates and logs nothing else: -targetdb:
// only looks for its file, -dir: only checks its length, an export's files
// are not named, and the status line and the process-wide months cutoff are
// left alone.
bool QVParseCommandLine(QVJobContext* ctx, QVRunState* run, int argc, char* argv[],
                        bool dry = false);

// The output format of a -fmt: value: exactly one of the five names of
// kQVSwitchFormats, without regard to case. False (format unchanged) for
// anything else.
bool QVSwitchFormatFromText(const char* text, WORD* format);

// The output format of the QRVADelvaneFmt setting, named by text, without regard to case: "mbox"/".mbox"
// 0, "eml"/".eml" 1, "ics"/".ics"/"ical" 2, any text beginning with "htm" or
// ".htm" 3, "mht"/".mht" 4. False (format unchanged) for anything else.
bool QVOutputFormatFromText(const char* text, WORD* format);

// Makes text the output directory: "\" reads as "/", every missing directory
// is created and a trailing "/" is added. A text longer than 130 characters
// or a directory that cannot be made logs "Could not access or create create
// -dir:directory '%s'" and gives false (the output directory is then empty).
bool QVSetOutputDirectory(QVJobContext* ctx, const char* text);

// The process label of a database argument (label holds 32 bytes): while
// the rest is longer than 31 characters it is cut after its first "\" (or,
// without one, its first "/"); a rest of 31 characters or fewer is the
// label, a longer one without separators gives its 31 characters from the
// second on. False, with label untouched, when the rest is empty.
bool QVLabelFromArgument(const char* argument, char* label);

// The export outputs of an initiated export of database_argument (the
// parse keeps it as the context's export argument; the export job opens
// them when it has its first document to write): with an
// output directory, "<dir>/<file name>" with its extension (from the file
// name's last period) replaced by ".mbox" (format 0) or ".ics" (format 2)
// as the output stream, and the error log ".log" for the formats other than
// 2 when QRVALoggingLevel is above 0; a path over 259 characters is refused
// as a failed open. Without an output directory, formats 0 and 2 write to
// standard output and no error log is opened. Failures are only logged.
void QVOpenExportOutputs(QVJobContext* ctx, const char* database_argument);

// Reads a universal id of 32 hexadecimal digits: four groups of eight,
// each up to its first character that is not a hexadecimal digit, into the
// high and low words of the file part, then of the note part.
void QVUnidFromText(const char* text, UNID* unid);

}  // namespace qv
