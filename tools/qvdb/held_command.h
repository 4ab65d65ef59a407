// qvdb hold and qvdb release: mail held for the server task, or released,
// exactly as the task holds and releases it (HoldMailForProcessing and
// ReleaseHeldMail of the server layer, with NOTES.INI's QRVAUseDeadMsgs,
// QRVAJournalingOverride and QRVAConflictMethod).
#pragma once

namespace qvdb {

// Runs "hold DB NOTE...|--all" (hold true) or "release DB NOTE...|--all":
// argv[0] is the command's name. Each note is opened, held or released, and
// saved only when it changed; one line per note says what was done and why
// a note was left as it was. Exit code 0, or 1 when the database or a named
// note cannot be had or a save failed.
int HeldMailCommand(bool hold, int argc, char** argv);

}  // namespace qvdb
