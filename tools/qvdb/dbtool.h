// Shared helpers of qvdb's database commands.
#pragma once
#include "platform/nsf.h"
#include "platform/status.h"

#include <string>
#include <vector>

namespace qvdb {

// "Status 12297: the text" of a platform status.
std::string StatusText(qv::STATUS s);
// Prints "qvdb <cmd>: <what>: <status text>" to stderr; returns 1.
int Fail(const char* cmd, const std::string& what, qv::STATUS s = 0);
// Opens an existing database, refusing directories with a clear message.
bool OpenDatabase(const char* cmd, const std::string& path, qv::DBHANDLE* db);
// UTF-8 text to LMBCS and back.
std::string ToLmbcs(const std::string& utf8);
std::string FromLmbcs(const std::string& lmbcs);
// "2024-03-01T10:14:58+01:00", "2024-03-01T10:14:58Z", "2024-03-01" and the
// DXL form "20140808T131833,00-04" to a TIMEDATE.
bool ParseTime(const std::string& text, qv::TIMEDATE* td);
// ISO 8601 text (UTC) of a TIMEDATE.
std::string TimeIso(const qv::TIMEDATE& td);
std::string UnidText(const qv::UNID& unid);
bool ParseUnid(const std::string& text, qv::UNID* unid);
bool ParseReplicaId(const std::string& text, qv::TIMEDATE* id);
bool ReadWholeFile(const std::string& path, std::string* out);
// A note id ("0x10A", "266", "NT0000010A") or universal id to a note id.
bool ResolveNote(qv::DBHANDLE db, const std::string& ref, qv::NOTEID* id);
// Stored values of the typed items.
std::vector<qv::BYTE> TextListValue(const std::vector<std::string>& entries);
std::vector<qv::BYTE> NumberListValue(const std::vector<double>& numbers);
std::vector<qv::BYTE> TimeListValue(const std::vector<qv::TIMEDATE>& times);

}  // namespace qvdb
