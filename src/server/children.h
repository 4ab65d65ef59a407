// The child processes of a manager run (QRVAMultiProcess=1): one monitor
// per mail box ("-mbox" and its name), or one load process per -load file.
// Each child runs this program with the parent's NOTES.INI as its first
// argument ("=path", absolute), started without waiting and without a
// shell; the manager looks at each once and ends, while the children go on.
#pragma once

namespace qv {

struct QVJobContext;
struct QVRunState;

// The manager start: "Program started", then a monitor for each mail box
// "mail1.box", "mail2.box", ... up to the first that does not open
// ("mail.box" when "mail1.box" does not), unless its monitor file says a
// monitor works it (counted as living) or its back-off after a monitor that
// died has not passed ("Respawn of %s delayed %ld seconds"). A start that
// fails logs "Failed to spawn process to monitor %s" and ends the list.
// "Managing monitors" when a child was started.
void QVStartMonitors(QVJobContext* ctx, QVRunState* run);

// The load children of "-load FILE FILE...": one per file after argv[load_at]
// (at most 10), each given every argument before -load but a NOTES.INI
// "=path", then "-load" and its file. A file past the tenth or whose child
// cannot start is logged and marks the run incomplete.
void QVStartLoadChildren(QVRunState* run, int argc, char* argv[], int load_at);

// The manager's look at its children: counts those still running, starts a
// monitor again in place of one that ended (by the same rules as the
// start), leaves an ended load child alone; then waits 1000 ms and, for
// load children still living, sets "Managing %d load process%s".
void QVLookAtChildren(QVJobContext* ctx, QVRunState* run);

// Forgets the children's handles (the children go on).
void QVCloseChildren(QVRunState* run);

}  // namespace qv
