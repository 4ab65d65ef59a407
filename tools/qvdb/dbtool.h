// Shared helpers of qvdb's database commands.
#pragma once
#include "platform/nsf.h"
#include "platform/status.h"

#include <string>
#include <vector>

namespace qvdb {

// "1 note", "2 notes": a count with the word that goes with it.
std::string Counted(size_t count, const char* one, const char* many);
// "Status 12297: the text" of a platform status.
std::string StatusText(qv::STATUS s);
// Prints "qvdb <cmd>: <what>: <status text>" to stderr; returns 1.
int Fail(const char* cmd, const std::string& what, qv::STATUS s = 0);
// Prints "qvdb <cmd>: '<db>': <what>: <status text>" to stderr; returns 1.
int DbFail(const char* cmd, const std::string& db, const std::string& what, qv::STATUS s = 0);
// Opens an existing database and checks it (DbCheck), refusing names that
// begin with "-" (a mistyped option), directories and damaged files with a
// message that names the database. Read and write commands alike.
bool OpenDatabase(const char* cmd, const std::string& path, qv::DBHANDLE* db);
// A name given on the command line that begins with "-" is a mistyped
// option, never a database or task name: false with a message.
bool CheckName(const char* cmd, const char* kind, const std::string& name);
// Text from a file or the command line, safe to print: control bytes and
// bytes that are not UTF-8 become \xHH.
std::string Printable(const std::string& text);
// 'text', made printable.
std::string Quoted(const std::string& text);
// A TIMEDATE as JSON text: ISO 8601 (TimeIso) when that reads back to the
// same value, else "#" and the two words in 16 hexadecimal digits.
std::string TimeJson(const qv::TIMEDATE& td);
bool ParseTimeJson(const std::string& text, qv::TIMEDATE* td);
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
// "cannot read 'FILE': no such file" (or "is a directory", or the system's
// reason): what to say when ReadWholeFile failed.
std::string CannotRead(const std::string& path);
// A note id ("0x10A", "266", "NT0000010A") or universal id to a note id.
bool ResolveNote(qv::DBHANDLE db, const std::string& ref, qv::NOTEID* id);
// Opens the note ref names (ResolveNote) with the open flags. When there is
// no such note, prints a message that names the forms a note is given in
// (and, for a number without "0x", that it was read as decimal) and gives
// false; a note that cannot be opened gives false with the status.
bool OpenNoteRef(const char* cmd, qv::DBHANDLE db, const std::string& db_name,
                 const std::string& ref, qv::DWORD flags, qv::NOTEHANDLE* note,
                 qv::NOTEID* id = nullptr);
// Stored values of the typed items.
std::vector<qv::BYTE> TextListValue(const std::vector<std::string>& entries);
std::vector<qv::BYTE> NumberListValue(const std::vector<double>& numbers);
std::vector<qv::BYTE> TimeListValue(const std::vector<qv::TIMEDATE>& times);

}  // namespace qvdb
