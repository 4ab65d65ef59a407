// The check of a command line before the task starts: the usage text, and
// the refusal of a line the task cannot run as meant (a switch it does not
// know, a value a switch does not take, an argument that belongs to no
// switch, a NOTES.INI that is missing or given without "=", a mail box that
// does not exist, an action on a mail box). A refused line opens, creates and
// converts nothing.
#pragma once
#include <cstdio>

namespace qv {

// What the check decided.
enum class QVCommandCheck {
  kRun,      // start the task
  kHelp,     // the usage text was printed; nothing else runs (exit status 0)
  kRefused,  // a line saying why was written; nothing runs (exit status 2)
};

// Checks argv[1] to argv[argc - 1] (argv[0] is the program path) after the
// platform layer found NOTES.INI. "-h", "--help" or "-?" anywhere prints the
// usage text to standard output. Otherwise, in this order: every switch
// must be one of the table with a value it takes; a first argument that
// names a file must not be NOTES.INI without its "="; NOTES.INI must exist
// and be readable; the switches must pass the command line's own order
// rules (a dry parse, with their own lines); every other argument must be
// the value of the switch before it; an action must have its database, at
// least four characters long and not a mail box; a mail box named after
// -mbox must exist. The first failure writes its line (through the log, or
// to standard error for NOTES.INI, which holds the log's place) and a usage
// hint to standard error. "-q" or "--quiet" keeps log lines off standard
// error; they go there otherwise, terminal or not.
QVCommandCheck QVCheckCommandLine(int argc, char* argv[]);

// The usage text: how the task is started, every switch of the table with
// its line, the settings that matter most, where the log goes and the exit
// statuses. program is the name the task was started by.
void QVPrintUsage(std::FILE* to, const char* program);

}  // namespace qv
