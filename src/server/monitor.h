// A mail box's monitor file: one file per mail box in the data directory
// ("<box>.monitor", the name in lower case) that keeps two processes of the
// task off one mail box and lets a manager tell a monitor that died from
// one that ended.
//
// Every pass of the Message Processor over a mail box holds an exclusive,
// non-blocking lock on the box's monitor file for the pass; the system
// releases it however the process ends. The file records the last monitor:
// its state ("starting" from the manager's spawn, "running" from the start
// of its pass, "ended" at the clean end of the pass, "dead" once a manager
// found it gone without that end), its process id, when the state began,
// how many monitors in a row died, when the next may start, and when a pass
// last checked every page of the box. A monitor
// that died is restarted only after a back-off: 1 s after the first such
// end, doubled for each next one, at most 300 s; a clean end resets it.
#pragma once

namespace qv {

// The back-off after the n-th monitor in a row that died (n from 1).
long QVRespawnDelaySeconds(long deaths);

// The lock of one mail box's monitor file, while this process holds it.
struct QVBoxHold {
  int fd = -1;
  const char* box = "";
  // Set when the box was passed over because its monitor file could not be
  // used (not because another process holds it): the run then fails.
  bool unusable = false;
  // What the record said when the box was taken: whether the last pass
  // ended cleanly, and when a pass last checked every page (0: never).
  bool last_pass_clean = false;
  long checked = 0;
};

// Takes the mail box for this process's pass and records its start. False
// when the box is passed over: another process holds it ("%s: %s is
// monitored by process %ld; passed over"), or its monitor file cannot be
// had or is not this user's own regular file (a line says which).
bool QVHoldMailBox(const char* box, QVBoxHold* hold);

// Records that this pass checked every page of the box, now.
void QVRecordFullCheck(QVBoxHold* hold);

// Records the clean end of the pass and lets the box go.
void QVLetGoMailBox(QVBoxHold* hold);

// What a manager finds for a mail box.
enum class QVBoxLook {
  kStart,    // no monitor works it: start one (the box is held meanwhile)
  kLiving,   // a monitor works it, or the one just started is on its way
  kDelayed,  // its last monitor died and its back-off has not passed
  kRefused,  // its monitor file cannot be had (logged)
};

// A manager's look at a mail box. A monitor found gone without its clean
// end is recorded as dead and its back-off set. On kStart the box stays
// held in *hold until QVRecordMonitorStart or QVLetGoMailBoxUnstarted; on
// kLiving *holder is the monitor's process id when known (else 0); on
// kDelayed *delay is the back-off's seconds left.
QVBoxLook QVLookAtMailBox(const char* box, QVBoxHold* hold, long* holder, long* delay);

// Records the monitor just started for the box held by QVLookAtMailBox and
// lets the box go to it.
void QVRecordMonitorStart(QVBoxHold* hold, long pid);

// Lets a box held by QVLookAtMailBox go without a monitor (its start
// failed): the record stays as it was.
void QVLetGoMailBoxUnstarted(QVBoxHold* hold);

}  // namespace qv
