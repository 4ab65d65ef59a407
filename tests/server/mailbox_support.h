// Mail boxes for the Message Processor's tests: memos written as qvdb's JSON
// and imported by qvdb's import command (run in this process), held by the
// task's own holding items, and read back note by note after a pass.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "server/qvtexts.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::mailbox_test {

using nlohmann::json;

// The universal id text of the n-th memo of a test box.
std::string UnidOf(size_t n);

using testing::UnidFromText;

// The items a mail carries while the task holds it (its routing state and
// failure reason before the hold were empty).
std::vector<json> HeldItems();

// A memo: its mail items, then its body items, then the holding items when
// held.
json Memo(size_t n, const std::string& subject, const std::vector<json>& body, bool held);

// A picture memo's body in qvdb's record text: a text, then a 1x1 GIF.
constexpr char kPictureBody[] =
    "TEXT FontID=0x0A000001 \"A picture follows.\"\nPARAGRAPH\n"
    "GRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n"
    "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=43 SegCount=1\n"
    "IMAGESEGMENT DataSize=43 SegSize=44 "
    "\"GIF89a\\x01\\x00\\x01\\x00\\x80\\x00\\x00\\x00\\x00\\x00\\xff\\xff\\xff!\\xf9\\x04\\x01"
    "\\x00\\x00\\x00\\x00,\\x00\\x00\\x00\\x00\\x01\\x00\\x01\\x00\\x00\\x02\\x02D\\x01\\x00;\"\n";

// A rich-text Body written in qvdb's record text (a file beside the JSON).
json CdTextBody(const std::string& file);

// Paragraphs from .. to - 1 in qvdb's record text, each naming its number.
std::string Paragraphs(int from, int to);

// Creates the database in the data directory and imports the notes into it
// (qvdb create and qvdb import, run in this process).
void ImportBox(const testing::TempDataDir& dir, const std::string& db,
               const json& notes);

// Part flag: the part's body is an attached file, named by the part's text.
constexpr DWORD kPartInAttachment = 4;
constexpr DWORD kPartSharedAttachment = 8;

// What a pass left in one memo.
struct MemoState {
  bool found = false;
  bool deleted = false;
  WORD body_type = 0;         // type of the first Body item
  bool mixed_body = false;    // Body items of more than one type
  // Names that parts stored in an attachment (part flag 4) give, and that
  // no attached file of the note carries.
  std::vector<std::string> missing_attachments;
  // The bytes of each part body kept in an attached file, as attached.
  std::vector<std::string> spilled_bodies;
  std::string body;           // every Body value, one after the other
  std::string routing_state;  // "(none)" when absent
  bool holding_items = false; // QRVARoutingState or QRVAFailureReason left
  std::string version;        // $QRVAVersion
  DWORD sequence = 0;
  NOTEID id = 0;
};

// What the memo of that universal id holds now (found false when it is
// not there; deleted when a deletion stub is left).
MemoState ReadMemo(DBHANDLE db, const std::string& unid_text);

// The memo's MIME parts as one message, as qvdb eml writes it (the
// internet domain acme.example).
std::string MemoMessage(const std::string& box, const std::string& unid_text);

// How often piece occurs in text (overlapping occurrences counted).
size_t CountOf(const std::string& text, const std::string& piece);

// Why the pass left a memo unconverted: the last log line before the
// first line holding failed and the failure lines right before it ("" when
// no line holds failed).
std::string WhyNotConverted(const std::string& log, const std::string& failed);

// A corpus body the pass leaves unconverted, and why: it shows pictures
// of image resources named by a formula compiled by Notes, which the
// engine's formulas do not evaluate, so no part can carry them.
bool PicturesWithoutPart(const std::string& reason);
// The corpus bodies so left unconverted, by origin.
extern const std::vector<std::string> kUnconvertedCorpusBodies;

// PRAGMA integrity_check of a database file: "ok" when it is sound.
std::string IntegrityCheck(const std::string& file);

}  // namespace qv::mailbox_test
