// The JSON form that `qvdb import` reads, checked and turned into planned
// notes before any database is touched (see cmd_export_json.cpp for the
// whole form). Every fault names the place in the file: "notes[2].items[0].
// mime.part: 70000 is out of range (0 to 255)".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nsf.h"

namespace qvdb {

using qv::BYTE;
using qv::WORD;

struct PlannedItem {
  std::string name;
  WORD type = 0;
  WORD flags = 0;
  std::vector<BYTE> value;
  std::string attach_path;  // for attachments: the file, read at import
  WORD compression = qv::COMPRESS_NONE;  // for attachments: how the bytes are stored
  bool has_object = false;  // an attachment value with its object's bytes
  std::string object_bytes;
  WORD object_class = qv::NOTE_CLASS_OBJECT_FILE;
  WORD object_privileges = 0;
};

struct PlannedNote {
  WORD note_class = qv::NOTE_CLASS_DOCUMENT;
  bool has_unid = false;
  qv::UNID unid;
  std::string response_to;  // universal id text of the parent
  bool deleted = false;     // saved, then deleted: leaves a deletion stub
  WORD note_flags = 0;
  bool keeps_revision = false;  // "sequence" given: written as it stands
  qv::DWORD sequence = 0;
  qv::TIMEDATE sequence_time;
  qv::TIMEDATE modified;
  std::vector<PlannedItem> items;
  std::vector<qv::UNID> members;  // a folder's documents
};

// The database fields of DbGetInfo (title, categories, class, design class).
inline constexpr const char* kInfoFields[] = {"title", "categories", "class", "design_class"};

struct Plan {
  std::string info[4];
  bool has_info[4] = {};
  std::vector<PlannedNote> notes;
};

// Reads and checks the JSON text; files named by "attach" and "cdtext" are
// found under base. False with a message naming the place of the fault.
bool PlanImport(const std::string& text, const std::filesystem::path& base, Plan* plan, std::string* error);

// Gives a new note (not saved) the planned note's class, flags, universal id
// and revision, and appends its items: files named by "attach" are attached,
// attachment bytes get a new object of db. The first failing status.
qv::STATUS FillPlannedNote(qv::DBHANDLE db, qv::NOTEHANDLE note, const PlannedNote& pn);

}  // namespace qvdb
