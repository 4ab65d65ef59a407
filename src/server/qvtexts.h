// The server task's own texts: its names in log lines and settings, its
// version, and the reason it writes into mail it holds back from routing.
#pragma once

namespace qv {

// The task name: the first "%s" of most log lines and the name of the task.
inline constexpr char kQVTaskName[] = "QVDelvane";
// The display name: some log lines and the cross-process note lock.
inline constexpr char kQVDisplayName[] = "Quorvanta Delvane";
// The task's version, in its banner and in the $QRVAVersion stamp.
inline constexpr char kQVVersion[] = "4.6";
// The failure reason of mail held until the task has converted it.
inline constexpr char kQVHeldText[] = "Quorvanta Pellucor - Held for processing";

}  // namespace qv
