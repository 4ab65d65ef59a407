// The server task's command line: twenty switches tested in a fixed order,
// the output formats, the output directory, the process label and the
// export outputs that an initiated export opens.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;
struct QVRunState;

// Parses argv[1] to argv[argc - 1]. Each argument is tested against the
// switches in their order; the first that matches handles it; an argument
// that matches none (a database name, the NOTES.INI argument "=path") is
// passed over. Comparisons ignore case. Fills the job context (kind, scope,
// output directory and format, addresses, view, limits, universal id,
// archive target), the configuration's -jrn: and -skip: fields, the months
// cutoff and the run state. False when a switch logged its error message:
// the parse ends there and the run goes to the cleanup without a job.
// ctx->config must be set.
bool QVParseCommandLine(QVJobContext* ctx, QVRunState* run, int argc, char* argv[]);

// The output format named by text, without regard to case: "mbox"/".mbox"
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

// The export outputs of an initiated export of database_argument: with an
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
