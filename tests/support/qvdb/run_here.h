// qvdb's fixture commands run inside the test program: the commands that
// build a database for a test (create, import, import-dxl, import-eml) or
// read a result back (eml, export-json, dump, view, search, ft) are the qvdb program's own
// command code, linked in here, so a fixture costs no program start (a
// sanitized start and exit costs far more than the work). qvdb's own tests
// keep launching the program.
#pragma once
#include <string>
#include <vector>

#include "support/testing.h"

namespace qv::testing {

// Runs "qvdb ARGS..." as the program would: the same command code, the
// same argument checks and messages, the data directory that the
// environment's NOTES.INI names (which must exist, as for the program),
// paths taken relative to the current directory. Its exit code and what it
// wrote to stdout and stderr come back as from RunProgram. The platform is
// not started or stopped around it (the test's own state stays), and the
// command's database handles are closed when it returns, so a program
// started afterwards finds the database as the qvdb program leaves it.
// Any other command (or a --help) launches the qvdb program. Not for use
// from two threads at once (stdout and stderr are redirected meanwhile).
ProgramRun RunQvdb(const std::vector<std::string>& args);

// Creates the database at path and imports the corpus's DXL documents and
// forms into it (qvdb create, then import-dxl): the run that failed, else
// the import's.
ProgramRun ImportCorpusDxl(const std::string& path);

}  // namespace qv::testing
