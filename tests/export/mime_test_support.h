// Helpers of the MIME writer tests: a session and a database in a fresh
// data directory, notes whose Body is built from records given in host
// form, a stand-in body generator, and Python's email package as the reader.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../options/options_test_support.h"
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/mime_body.h"
#include "export/mime_writer.h"
#include "options/design.h"
#include "options/text.h"
#include "platform/base64.h"
#include "platform/canon.h"
#include "platform/cset.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/pab_hidden.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/stored_images.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv::mime_test {

// One record in host form: the header (its length set when stored) and the
// fixed part zero-filled up to fixed bytes, then data.
struct HostRecord {
  std::vector<BYTE> bytes;
  HostRecord(WORD signature, DWORD fixed) : bytes(fixed, 0) {
    bytes[0] = static_cast<BYTE>(signature & 0xFF);
    bytes[1] = static_cast<BYTE>(signature >> 8);
  }
  HostRecord& Word(DWORD at, WORD value) {
    bytes[at] = static_cast<BYTE>(value & 0xFF);
    bytes[at + 1] = static_cast<BYTE>(value >> 8);
    return *this;
  }
  HostRecord& Data(const std::string& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

// The stored form of host records, each padded to an even length.
std::string StoredRecords(const std::vector<HostRecord>& records);

// Common records.
HostRecord Paragraph();
HostRecord Text(const std::string& text);

// A reference to the image resource name (kind 3, class 19) in the
// database of the replica id low/high (0: the note's own); flags 1 makes
// the name a formula; stated: the length the record claims for the name
// (0: its own).
HostRecord ResourceRef(const std::string& name, DWORD low = 0, DWORD high = 0, DWORD flags = 0,
                       WORD stated = 0);

// A file hotspot (type 4) around one text: its stored name and the name to
// show.
std::vector<HostRecord> FileHotspot(const std::string& stored, const std::string& shown);

// A second $FILE item of the note: the object of its first attached file
// under the name given, its header claiming stated_size bytes (more than
// the object holds: a truncated attachment).
void AppendCutFileObject(NOTEHANDLE note, const std::string& name, DWORD stated_size);

// A stored graphic record of 32 bytes (100 x 80, no crop): the renderer
// shows the image records or the resource reference that follow it in its
// place.
std::string GraphicRecord();

// A Body item's values and the status its load ends with.
struct BodyLoad {
  const char* what;
  std::vector<std::string> values;  // each a value of the Body item
  STATUS status;                    // of the load: 0 for a body loaded whole
};

// Bodies that do not load whole (records behind a zero header, in the first
// value or a later one; a record that runs past its value; a record cut at
// 64 KB), each with its load's status, and a body without a record
// (padding only) that loads whole as an empty body.
std::vector<BodyLoad> BodyLoads();

// The universal id of the notes these tests make: its text ends in
// 0011223344556677.
constexpr const char* kUnidText = "0A0B0C0D0E0F10110011223344556677";

using testing::UnidFromText;

// What Python's email package found in a message.
struct Parsed {
  int code = -1;
  std::string error;
  nlohmann::json json;
  std::vector<std::string> Defects() const;
  // The leaf parts' content types in order.
  std::vector<std::string> LeafTypes() const;
  std::string LeafText(const std::string& type) const;
};

// Several messages read by one run of the reader, in order.
std::vector<Parsed> ParseMessages(const std::vector<std::string>& paths);

// One message read by the reader.
Parsed ParseMessage(const std::string& path);

// The stand-in generator: writes a small HTML (or plain) body for the
// chunk, at the output within its room or into the stream; a body longer
// than the room goes "into a file" (an attachment name comes back). The
// length of the body can be set.
struct FakeBody {
  static std::string& Text();
  static int& Calls();
  static STATUS Generate(const MimeBodyRequest& r);
};

// Installs a generator in place of the chunk's while it lives.
template <MimeBodyGenerator kGenerator>
class ScopedGenerator {
 public:
  ScopedGenerator() : before_(SetMimeBodyGenerator(kGenerator)) {}
  ~ScopedGenerator() { SetMimeBodyGenerator(before_); }
  ScopedGenerator(const ScopedGenerator&) = delete;
  ScopedGenerator& operator=(const ScopedGenerator&) = delete;

 private:
  MimeBodyGenerator before_;
};

// The stand-in generator, installed while it lives.
using FakeGenerator = ScopedGenerator<&FakeBody::Generate>;

// A new note of db (not stored) with that universal id, into *note.
void CreateNoteWithUnid(DBHANDLE db, const UNID& unid, NOTEHANDLE* note);

// A session, a database and one note with a Body made of records.
class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // A new note of the database with the universal id kUnidText (the note
  // held before, if any, closed).
  void NewNote();
  void TearDown() override;

  // The note's Body from records, and an item connected to it.
  void SetBody(const std::vector<HostRecord>& records);
  // The note's Body as the values given, and an item connected to it.
  void SetBodyValues(const std::vector<std::string>& values);
  void Connect();
  // Fixed PostedDate and DeliveredDate, so that two runs write the same
  // Date and separator lines.
  void FixDates();
  // The item as one stored text. ItemSetText takes a WORD length, so a
  // longer text is appended whole instead of being cut at its reach.
  void SetText(const char* name, const std::string& lmbcs);
  // Stores the image as the image resource name of the database (the
  // note's, unless another is given).
  void AddImageResource(const std::string& name, const std::string& gif,
                        DBHANDLE db = NULLHANDLE);

  // The message exported to a file of the data directory, as text.
  std::string Export(const std::string& name, const char* mime_options = "",
                     const char* text_part_header = nullptr, const char* render_options = "");
  // The message written into one large buffer, without callback.
  std::string Buffer(const char* mime_options = "", const char* text_part_header = nullptr,
                     int part_number = 0);

  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
  DBHANDLE db_ = 0;
  NOTEHANDLE note_ = NULLHANDLE;
  std::unique_ptr<VexilRTItem> item_;
};

// The whole records of a stored run: signature, offset and length with
// the pad byte (cut at the run's end), up to the first damaged header.
struct StoredSpan {
  WORD signature = 0;
  size_t at = 0;
  size_t length = 0;
};
std::vector<StoredSpan> StoredSpans(const std::string& run);

// A run of stored records cut into item values below the stored item
// limit, at record borders.
std::vector<std::string> StoredItemValues(const std::string& run);

// A run of stored records as the Body items of qvdb's JSON import, cut by
// StoredItemValues.
std::vector<nlohmann::json> CorpusBodyItems(const std::string& run);

// The universal id text of the memo that holds corpus body index.
std::string CorpusMemoUnidText(size_t index);

// Every corpus body stored by qvdb import as the Body of a memo (a long run
// as several Body items) in a new database at db: the memo of body index has
// the subject "Corpus body <index>" and the universal id
// CorpusMemoUnidText(index).
void ImportCorpusMemos(const std::vector<testing::CorpusRichTextItem>& corpus,
                       const std::string& db);

// The corpus bodies, by origin, that show pictures of image resources named
// by a formula compiled by Notes: the engine evaluates formula text only,
// so such a picture has no name, and a page or message of the body fails
// whole with its line.
const std::vector<std::string>& CorpusBodiesWithFormulaNamedPictures();

// The text without white space (ASCII blanks and line ends, no-break and
// typographic spaces).
std::string Squeezed(const std::string& text);

// The texts of the item's text records in order, as UTF-8: paragraphs their
// definition hides and runs in a symbol font left out.
std::vector<std::string> ExpectedTexts(LSXLsiSession* session, VexilRTItem* item);

// ExpectedTexts of the Body of each memo of the database, named by their
// universal-id texts, in that order, into *texts.
void ExpectedTextsOfMemos(const std::string& db_path, const std::vector<std::string>& unids,
                          std::vector<std::vector<std::string>>* texts);

// The expected texts the text does not hold in their order.
std::vector<std::string> MissingInOrder(const std::string& text,
                                        const std::vector<std::string>& expected);

// The visible text of a message's HTML parts.
std::string VisibleText(const Parsed& parsed);

// The item's whole text as the chunk's MIME generator writes it of the kind
// into a stream, behind what the stream holds.
void GenerateIntoStream(VexilRTItem* item, const char* kind, const char* render_options,
                        FILE* out, const std::string& path);

// The item's HTML as the chunk's own generation writes it, after a part
// header, into a one-part message at path: the reader decodes it as it
// decodes the writer's HTML part, so what the renderer itself leaves out
// can be told apart from what a writer loses.
void WriteDirectGeneration(VexilRTItem* item, const char* render_options, const char* header,
                           const std::string& path);

}  // namespace qv::mime_test
