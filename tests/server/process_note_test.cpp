// The per-note converter over notes of a mail box or database that qvdb
// imported: held mail released and converted in place by the Message
// Processor, stamped and saved; the engine option text; the character sets
// of the converted parts read back by Python's email package; the forms and
// bodies a note may have; the disposals of the job kinds.
#include "server/process_note.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "chunk/text_complexity.h"
#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "platform/base64.h"
#include "platform/cdtext.h"
#include "platform/cset.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/qvdb/run_here.h"
#include "platform/task.h"
#include "records/pab_hidden.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "support/testing.h"

namespace qv {
namespace {

using mime_test::Parsed;
using mime_test::ParseMessage;

constexpr char kHeldUnid[] = "000000000000000A0000000000000001";
constexpr char kHeld[] = "Quorvanta Pellucor - Held for processing";

std::string Base64Of(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The first text of a stored record run with a word of at least eight
// letters, in a paragraph a reader sees: a text the converted message must
// carry. A paragraph whose definition hides it when read, or may hide it by
// a formula, is not rendered, so its words are passed over.
std::string WordOfRun(const std::string& run) {
  std::map<WORD, bool> hidden;  // paragraph definition id -> hidden when read
  bool in_hidden = false;
  size_t at = 0;
  while (at + 6 <= run.size()) {
    DWORD length = 0;
    WORD signature = 0;
    if (ReadRecordHeader(run.data() + at, &length, &signature) != 0 || length < 2 ||
        length > run.size() - at)
      break;
    if (signature == SIG_CD_PABDEFINITION) {
      CDPABDEFEXT def;
      LoadParagraphDefinition(run.data() + at, length, &def);
      hidden[def.id] = PabHiddenByFlags(def.flags, def.flags2, false, false) ||
                       (def.flags & kPabHideIf) != 0;
    } else if (signature == SIG_CD_PABREFERENCE && length >= 4) {
      const auto id = static_cast<WORD>(static_cast<unsigned char>(run[at + 2]) |
                                        static_cast<unsigned char>(run[at + 3]) << 8);
      in_hidden = hidden.count(id) != 0 && hidden[id];
    }
    if (signature == SIG_CD_TEXT && length > 8 && !in_hidden) {
      std::string word;
      for (DWORD i = 8; i < length; ++i) {
        const char c = run[at + i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
          word += c;
          if (word.size() >= 8) return word;
        } else {
          word.clear();
        }
      }
    }
    at += length + (length & 1);
  }
  return "";
}

struct CorpusMemo {
  std::string origin;
  std::vector<std::string> values;  // the Body's item values
  std::string word;
};

// The first corpus body that carries a word to look for and that this
// build converts whole (some need parts of the writer not built yet): each
// candidate is converted once in a scratch database first.
CorpusMemo FirstCorpusMemo(const std::string& scratch_db) {
  if (DbCreate(scratch_db.c_str(), "", nullptr) != NOERROR) return {};
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(scratch_db.c_str(), &db) != NOERROR) return {};
  LSXLsiSession session;
  CorpusMemo found;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText()) {
    const std::string word = WordOfRun(item.bytes);
    if (word.empty()) continue;
    const std::vector<std::string> values = mime_test::StoredItemValues(item.bytes);
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) break;
    for (const std::string& value : values)
      ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
    bool whole = false;
    {
      VexilRTItem probe(&session);
      if (probe.ConnectBackend(note, "Body", 0) == NOERROR && probe.isConnected) {
        probe.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        whole = probe.status == NOERROR;
      }
    }
    NoteClose(note);
    if (whole) {
      found = {item.origin, values, word};
      break;
    }
  }
  DbClose(db);
  return found;
}

// One note of an import file.
nlohmann::json Note(const std::string& unid, nlohmann::json items) {
  return {{"class", "document"}, {"unid", unid}, {"items", std::move(items)}};
}

nlohmann::json TextItem(const std::string& name, const std::string& text) {
  return {{"name", name}, {"text", text}};
}

nlohmann::json BodyItems(const std::vector<std::string>& values) {
  nlohmann::json items = nlohmann::json::array();
  for (const std::string& value : values)
    items.push_back({{"name", "Body"}, {"raw", {{"type", 1}, {"base64", Base64Of(value)}}}});
  return items;
}

// A held memo as the mail hook leaves it.
nlohmann::json HeldItems(const std::string& subject, const std::vector<std::string>& body) {
  nlohmann::json items = {TextItem("Form", "Memo"),
                          TextItem("Subject", subject),
                          TextItem("From", "CN=Ada Lovelace/O=Analytical"),
                          TextItem("SendTo", "CN=Charles Babbage/O=Analytical"),
                          TextItem("RoutingState", "HOLD"),
                          TextItem("FailureReason", kHeld),
                          TextItem("QRVARoutingState", ""),
                          TextItem("QRVAFailureReason", "")};
  for (const auto& b : BodyItems(body)) items.push_back(b);
  return items;
}


std::string TextOf(NOTEHANDLE note, const char* name) {
  char text[1024] = {};
  ItemToText(note, name, text, sizeof text, ',');
  return text;
}

bool Has(NOTEHANDLE note, const char* name) { return GetItemDataType(note, name) != 0; }

class ProcessNoteTest : public testing::PlatformTest {
 protected:
  void TearDown() override {
    if (ctx_.current_note != NULLHANDLE) NoteClose(ctx_.current_note);
    if (ctx_.job_db != NULLHANDLE) DbClose(ctx_.job_db);
    if (ctx_.archive_target != NULLHANDLE) DbClose(ctx_.archive_target);
    delete ctx_.session;
    QVSession = nullptr;
    SetDebugLevel(0);
    TaskClearStopRequest();
  }

  // A new job context for the next case of a table, with these settings.
  void Fresh(const std::vector<std::string>& lines) {
    TearDown();
    ctx_ = QVJobContext{};
    Settings(lines);
  }

  // NOTES.INI lines, then the configuration read from them.
  void Settings(const std::vector<std::string>& lines) {
    data_.WriteIni(lines);
    ReadServerSettings(config_.get());
  }

  // The database made by qvdb from the notes, opened as the job database.
  void Import(const std::string& db, const std::vector<nlohmann::json>& notes) {
    const std::string path = data_.File(db);
    nlohmann::json file = nlohmann::json::object();
    file["notes"] = nlohmann::json::array();
    for (const nlohmann::json& note : notes) file["notes"].push_back(note);
    testing::WriteFile(data_.File(db + ".json"), file.dump());
    ASSERT_EQ(testing::RunQvdb({"create", path}).code, 0);
    const testing::ProgramRun run = testing::RunQvdb({"import", path, data_.File(db + ".json")});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(DbOpen(path.c_str(), &ctx_.job_db), NOERROR);
    db_name_ = db;
  }

  NOTEHANDLE Open(const std::string& unid) {
    if (ctx_.current_note != NULLHANDLE) NoteClose(ctx_.current_note);
    ctx_.current_note = NULLHANDLE;
    const UNID id = mime_test::UnidFromText(unid);
    EXPECT_EQ(NoteOpenByUnid(ctx_.job_db, &id, 0, &ctx_.current_note), NOERROR);
    return ctx_.current_note;
  }

  // The note's originator sequence as saved in the database.
  DWORD SequenceOnDisk(const std::string& unid) {
    const UNID id = mime_test::UnidFromText(unid);
    NOTEID note_id = 0;
    ORIGINATORID oid{};
    EXPECT_EQ(NoteGetInfoByUnid(ctx_.job_db, &id, &note_id, &oid, nullptr, nullptr), NOERROR);
    return oid.Sequence;
  }

  // Hands the open note over as the job runner does: gate arguments null,
  // the Message Processor mark, 0.
  WORD Process(WORD kind) {
    ctx_.process_kind = kind;
    ctx_.config = config_.get();
    ctx_.gate_pointer = nullptr;
    ctx_.message_processor_mark = 1;
    ctx_.gate_value = 0;
    ctx_.note_properties = properties_;
    ctx_.processed = processed_;
    std::snprintf(ctx_.caller_name, sizeof ctx_.caller_name, "AddIn");
    std::snprintf(ctx_.process_label, sizeof ctx_.process_label, "%s", db_name_.c_str());
    return ProcessOneNote(&ctx_);
  }

  // The saved note written by qvdb eml and read by Python.
  Parsed Eml(const std::string& unid, const std::string& name) {
    const std::string out = data_.File(name);
    const testing::ProgramRun run =
        testing::RunQvdb({"eml", data_.File(db_name_), unid, "--out", out});
    EXPECT_EQ(run.code, 0) << run.err;
    return ParseMessage(out);
  }

  QVJobContext ctx_{};
  std::unique_ptr<QVServerConfig> config_ = std::make_unique<QVServerConfig>();
  char properties_[kQVOptionTextSize] = {};
  DWORD processed_ = 1;
  std::string db_name_;
};

// Held mail of a mail box, released and converted as the Message Processor
// does; a convert job the same without the stamp.
TEST_F(ProcessNoteTest, HeldCorpusMemoReleasedConvertedStampedAndSaved) {
  const CorpusMemo memo = FirstCorpusMemo(data_.File("probe.nsf"));
  if (memo.values.empty()) GTEST_SKIP() << "corpus not present";
  SCOPED_TRACE(memo.origin);
  struct Case {
    const char* what;
    WORD kind;
    const char* stamp;
  };
  const Case cases[] = {{"Message Processor", kQVKindMailMonitor, "4.6"},
                        {"convert job", kQVKindConvert, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh({});
    Import(std::string("mail") + std::to_string(c.kind) + ".box",
           {Note(kHeldUnid, HeldItems("Corpus memo", memo.values))});
    NOTEHANDLE note = Open(kHeldUnid);
    ASSERT_TRUE(ReleaseHeldMail(&ctx_, note));
    const DWORD before = SequenceOnDisk(kHeldUnid);
    EXPECT_EQ(Process(c.kind), 0);
    EXPECT_GT(SequenceOnDisk(kHeldUnid), before);
    EXPECT_EQ(ctx_.conversions, 1u);

    note = Open(kHeldUnid);
    EXPECT_EQ(TextOf(note, "$QRVAVersion"), c.stamp);
    EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
    EXPECT_FALSE(Has(note, "$QVBody"));
    EXPECT_FALSE(Has(note, "QRVARoutingState"));
    EXPECT_FALSE(Has(note, "QRVAFailureReason"));
    EXPECT_EQ(TextOf(note, "FailureReason"), "");
    EXPECT_EQ(TextOf(note, "RoutingState"), "");

    const Parsed m = Eml(kHeldUnid, std::string(c.what) + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    EXPECT_EQ(m.json["subject"], "Corpus memo");
    std::string visible;
    for (const auto& part : m.json["parts"])
      if (part.contains("visible")) visible += part["visible"].get<std::string>();
    EXPECT_NE(visible.find(memo.word), std::string::npos) << memo.word;
  }
}

// A Message Processor mail already in MIME is saved as it is: not converted
// again, not stamped.
TEST_F(ProcessNoteTest, MimeMailOfTheMessageProcessorIsSavedUnconverted) {
  Settings({});
  Import("mail1.box", {Note(kHeldUnid, {TextItem("Form", "Memo"), TextItem("Subject", "Already MIME"),
                                        {{"name", "Body"}, {"text", "Plain words"}}})});
  // The body made MIME first, by a convert job.
  Open(kHeldUnid);
  ASSERT_EQ(Process(kQVKindConvert), 0);
  NOTEHANDLE note = Open(kHeldUnid);
  ASSERT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
  const std::string parts_before = TextOf(note, "$MIMETrack");
  const DWORD before = SequenceOnDisk(kHeldUnid);
  const DWORD conversions = ctx_.conversions;

  EXPECT_EQ(Process(kQVKindMailMonitor), 0);
  EXPECT_GT(SequenceOnDisk(kHeldUnid), before);
  EXPECT_EQ(ctx_.conversions, conversions);
  note = Open(kHeldUnid);
  EXPECT_FALSE(Has(note, "$QRVAVersion"));
  EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(TextOf(note, "$MIMETrack"), parts_before);
}


// The host text in LMBCS, as notes store it.
std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 8, '\0');
  const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(),
                                    static_cast<DWORD>(utf8.size()), out.data(),
                                    static_cast<DWORD>(out.size()));
  out.resize(n);
  return out;
}

// A Body of one paragraph holding the text (UTF-8, stored as LMBCS).
std::vector<std::string> TextBody(const std::string& utf8) {
  return {mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text(Lmbcs(utf8))})};
}

nlohmann::json Memo(const std::string& subject, const std::vector<std::string>& body) {
  nlohmann::json items = {TextItem("Form", "Memo"), TextItem("Subject", subject)};
  for (const auto& b : BodyItems(body)) items.push_back(b);
  return items;
}

std::string Unid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "000000000000000B00000000%08X", n);
  return text;
}

TEST_F(ProcessNoteTest, OptionTextHasTheJobsItemsInOrder) {
  struct Case {
    const char* what;
    WORD kind;
    const char* extra;
    const char* mime_properties;
    const char* resource_db;
    const char* bcc;
    const char* caller;
    std::string expected;
  };
  const std::string tail = "CVTB='No' ProcName='AddIn' BlankTabLabel='No Label' ";
  const std::string job = "LogImprovements='yes' CacheContext='no' ";
  const Case cases[] = {
      {"a convert job with nothing set", kQVKindConvert, nullptr, nullptr, "", "", "AddIn",
       " SupportOutlook=Yes CVTB='No' ProcName='AddIn' BlankTabLabel='No Label' "
       "LogImprovements='yes' CacheContext='no' "},
      {"the Message Processor", kQVKindMailMonitor, nullptr, nullptr, "", "", "AddIn",
       " SupportOutlook=Yes " + tail},
      {"extra options and QRVAMIMEProperties", kQVKindConvert, "FormulaTrue=none",
       "ImageHandling='DISK'", "", "", "AddIn",
       "FormulaTrue=none ImageHandling='DISK'  SupportOutlook=Yes " + tail + job},
      {"QRVAMIMEProperties alone", kQVKindConvert, nullptr, "A='1'", "", "", "AddIn",
       "A='1'  SupportOutlook=Yes " + tail + job},
      {"a resource database", kQVKindConvert, nullptr, nullptr, "design/res.nsf", "", "AddIn",
       " SupportOutlook=Yes  ResourcePath='design/res.nsf' " + tail + job},
      {"-bcc:", kQVKindArchive, nullptr, nullptr, "", "archive@example.com", "AddIn",
       " SupportOutlook=Yes " + tail + job + "DefaultBCC='archive@example.com' "},
      {"the caller with its note id", kQVKindForward, nullptr, nullptr, "", "", "AddIn [1f]",
       " SupportOutlook=Yes CVTB='No' ProcName='AddIn [1f]' BlankTabLabel='No Label' " + job},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ini;
    if (c.mime_properties != nullptr) ini.push_back(std::string("QRVAMIMEProperties=") + c.mime_properties);
    Settings(ini);
    std::snprintf(config_->resource_db, sizeof config_->resource_db, "%s", c.resource_db);
    QVJobContext ctx{};
    ctx.config = config_.get();
    ctx.process_kind = c.kind;
    ctx.message_processor_mark = 1;
    ctx.extra_engine_options = c.extra;
    std::snprintf(ctx.bcc_address, sizeof ctx.bcc_address, "%s", c.bcc);
    std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "%s", c.caller);
    char out[kQVOptionTextSize];
    const size_t length = BuildNoteOptionText(&ctx, out, sizeof out);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(length, c.expected.size());
  }
}

// Mail of the mail hook is converted in memory only: the host stores it.
TEST_F(ProcessNoteTest, OptionTextOfTheMailHookKeepsTheNoteUnsaved) {
  Settings({});
  QVJobContext ctx{};
  ctx.config = config_.get();
  ctx.process_kind = kQVKindMailMonitor;
  std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "Router");
  char out[kQVOptionTextSize];
  BuildNoteOptionText(&ctx, out, sizeof out);
  EXPECT_NE(std::string(out).find(" OverrideSave='Yes' "), std::string::npos) << out;
  ctx.message_processor_mark = 1;
  BuildNoteOptionText(&ctx, out, sizeof out);
  EXPECT_EQ(std::string(out).find("OverrideSave"), std::string::npos) << out;
}

// Extra options that leave no room: what does not fit whole is left out,
// the text stays inside its block and never ends inside a value.
TEST_F(ProcessNoteTest, OptionTextStaysInsideItsBlock) {
  Settings({"QRVAMIMEProperties=" + std::string(250, 'P')});
  for (const size_t extra_length : {size_t{1700}, size_t{1950}, size_t{2040}, size_t{3000}}) {
    SCOPED_TRACE(extra_length);
    const std::string extra = "Long='" + std::string(extra_length, 'x') + "'";
    QVJobContext ctx{};
    ctx.config = config_.get();
    ctx.process_kind = kQVKindConvert;
    ctx.extra_engine_options = extra.c_str();
    std::snprintf(ctx.bcc_address, sizeof ctx.bcc_address, "bcc@example.com");
    std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "AddIn");
    char out[kQVOptionTextSize + 16];
    std::memset(out, '#', sizeof out);
    testing::LogCapture log;
    const size_t length = BuildNoteOptionText(&ctx, out, kQVOptionTextSize);
    EXPECT_LT(length, kQVOptionTextSize);
    EXPECT_EQ(std::strlen(out), length);
    EXPECT_EQ(out[kQVOptionTextSize], '#');
    const std::string text(out);
    // Every quote opened is closed: pieces go in whole or not at all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\'') % 2, 0) << text.substr(length > 80 ? length - 80 : 0);
    EXPECT_TRUE(text.empty() || text.back() == ' ');
    EXPECT_TRUE(log.Contains("the option text is full"));
  }
}

// The character set of the converted parts: Python decodes each part by
// its declared charset back to the body's text.
TEST_F(ProcessNoteTest, CharsetOfTheConvertedPartsDecodesBackToTheBodyText) {
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    const char* text;
    const char* charset;  // as Python reports it
    const char* encoding;
    bool plain_part;
    WORD kind = kQVKindConvert;
    std::string stored = "";  // the text's stored LMBCS when not the encoder's form of text
    const char* plain_text = nullptr;  // what the plain part holds when not text
    bool html_part = true;
  };
  const Case cases[] = {
      {"Latin-1 text", {}, "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "iso-8859-1", nullptr, false},
      // Greek is one of the two-byte groups that do not count as multibyte
      // text: the part stays in iso-8859-1, the letters as references.
      {"a Greek word", {}, "Kalim\xC3\xA9ra \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
       "iso-8859-1", nullptr, false},
      {"a Cyrillic word", {}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world", "utf-8",
       "quoted-printable", false},
      {"QRVAQuotedPrintable 1", {"QRVAQuotedPrintable=1"}, "Plain ASCII words", "utf-8",
       "quoted-printable", false},
      {"QRVAIncludePlainText 1", {"QRVAIncludePlainText=1"}, "Caf\xC3\xA9 with a plain part", "iso-8859-1",
       nullptr, true},
      {"QRVAIncludePlainText 1 in UTF-8", {"QRVAIncludePlainText=1", "QRVAQuotedPrintable=1"},
       "Caf\xC3\xA9 \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7", "utf-8", "quoted-printable", true},
      // Plain text in one ordinary font: the mail is one text/plain part.
      {"QRVADetectPlainText 1 in the Message Processor", {"QRVADetectPlainText=1"}, "Simple words",
       "iso-8859-1", nullptr, true, kQVKindMailMonitor, "", nullptr, false},
      // A note lock is asked for but not available: the note goes on unlocked.
      {"QRVALockAddin 1", {"QRVALockAddin=1"}, "Locked or not", "iso-8859-1", nullptr, false,
       kQVKindMailMonitor},
      // Characters stored in the Unicode group carry NUL bytes (U+4E00 and
      // U+4E01): the text after them is kept in both parts. That group does
      // not count as multibyte text, so the parts are iso-8859-1: the HTML
      // part has the characters as references.
      {"Unicode-group characters with NUL bytes", {"QRVAIncludePlainText=1"},
       "\xE4\xB8\x80\xE4\xB8\x81 and the rest", "iso-8859-1", nullptr, true, kQVKindConvert,
       std::string("\x14\x4E\x00\x14\x4E\x01 and the rest", 19), " and the rest"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.ini);
    const std::string unid = Unid(++n);
    const std::vector<std::string> body =
        c.stored.empty()
            ? TextBody(c.text)
            : std::vector<std::string>{mime_test::StoredRecords(
                  {mime_test::Paragraph(), mime_test::Text(c.stored)})};
    Import("charset" + std::to_string(n) + ".nsf", {Note(unid, Memo(c.what, body))});
    Open(unid);
    ASSERT_EQ(Process(c.kind), 0);
    const Parsed m = Eml(unid, "charset" + std::to_string(n) + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    bool html = false;
    bool plain = false;
    for (const auto& part : m.json["parts"]) {
      if (part["multipart"].get<bool>()) continue;
      SCOPED_TRACE(part.dump());
      if (part["type"] == "text/html") {
        html = true;
        EXPECT_EQ(part["charset"], c.charset);
        if (c.encoding != nullptr) {
          EXPECT_EQ(part["cte"], c.encoding);
        }
        EXPECT_NE(part["visible"].get<std::string>().find(c.text), std::string::npos);
      } else if (part["type"] == "text/plain") {
        plain = true;
        EXPECT_EQ(part["charset"], c.charset);
        EXPECT_NE(part["text"].get<std::string>().find(c.plain_text != nullptr ? c.plain_text
                                                                                : c.text),
                  std::string::npos);
      }
    }
    EXPECT_EQ(html, c.html_part);
    EXPECT_EQ(plain, c.plain_part);
  }
}

// The visible text of a message's HTML parts.
std::string Visible(const Parsed& m) {
  std::string visible;
  for (const auto& part : m.json["parts"])
    if (part.contains("visible")) visible += part["visible"].get<std::string>();
  for (size_t at = visible.find("\xC2\xA0"); at != std::string::npos; at = visible.find("\xC2\xA0", at))
    visible.replace(at, 2, " ");
  return visible;
}

// Held memos under QRVADetectPlainText=1: plain paragraphs in one ordinary
// font (the chunk's ComplexText reads 0) go as one text/plain part holding
// their text; a memo with a bold word, or in 14 points, keeps its HTML part.
TEST_F(ProcessNoteTest, DetectPlainTextSendsPlainMemosAsPlainText) {
  auto bold = [](const char* text) {
    mime_test::HostRecord r = mime_test::Text(text);
    r.bytes[5] = 1;  // bold
    return r;
  };
  auto large = [](const char* text) {
    mime_test::HostRecord r = mime_test::Text(text);
    r.bytes[7] = 14;
    return r;
  };
  struct Case {
    const char* what;
    std::vector<mime_test::HostRecord> records;
    TextComplexity complexity;
    std::vector<std::string> leaves;
  };
  const Case cases[] = {
      {"plain paragraphs",
       {mime_test::Paragraph(), mime_test::Text("First plain paragraph"), mime_test::Paragraph(),
        mime_test::Text("Second plain paragraph")},
       TextComplexity::kPlain,
       {"text/plain"}},
      {"a bold word",
       {mime_test::Paragraph(), mime_test::Text("First plain paragraph"), bold("bold"),
        mime_test::Paragraph(), mime_test::Text("Second plain paragraph")},
       TextComplexity::kComplex,
       {"text/html"}},
      {"14 points",
       {mime_test::Paragraph(), large("First plain paragraph"), mime_test::Paragraph(),
        mime_test::Text("Second plain paragraph")},
       TextComplexity::kComplex,
       {"text/html"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh({"QRVADetectPlainText=1"});
    const std::string name = "plain" + std::to_string(++n);
    const std::vector<std::string> body = {mime_test::StoredRecords(c.records)};
    Import(name + ".box", {Note(kHeldUnid, HeldItems("Plain paragraphs", body))});
    NOTEHANDLE note = Open(kHeldUnid);
    {
      LSXLsiSession session;
      session.InitializeGlobalVariables();
      VexilRTItem item(&session);
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      EXPECT_EQ(ChunkTextComplexity(item.defaultChunk), c.complexity);
    }
    ASSERT_TRUE(ReleaseHeldMail(&ctx_, note));
    ASSERT_EQ(Process(kQVKindMailMonitor), 0);
    const Parsed m = Eml(kHeldUnid, name + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_EQ(m.LeafTypes(), c.leaves) << m.json.dump();
    std::string text;
    for (const auto& part : m.json["parts"]) {
      if (part.contains("text")) text += part["text"].get<std::string>();
      if (part.contains("visible")) text += part["visible"].get<std::string>();
    }
    EXPECT_NE(text.find("First plain paragraph"), std::string::npos) << m.json.dump();
    EXPECT_NE(text.find("Second plain"), std::string::npos) << m.json.dump();  // HTML lines fold
  }
}

// Notes with forms and bodies of every kind, converted by a convert job.
TEST_F(ProcessNoteTest, FormsAndBodiesConvertAsTheyAreFound) {
  const std::vector<std::string> body = TextBody("The mail body itself");
  const std::vector<std::string> stored_form = TextBody("Rendered through the stored form");
  auto stored_items = [&](const char* form) {
    nlohmann::json items = Memo("Stored form", body);
    items[0] = TextItem("Form", form);
    for (const std::string& value : stored_form)
      items.push_back({{"name", "$Body"}, {"raw", {{"type", 1}, {"base64", Base64Of(value)}}}});
    items.push_back(TextItem("$TITLE", form));
    return items;
  };
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    nlohmann::json items;
    bool design_form;     // the database holds a design form "Order"
    bool fail_rendering;  // the stored form's rendering fails
    std::vector<std::string> visible;  // texts in this order
    std::vector<std::string> absent_items;
    std::vector<std::string> kept_items;
  };
  const std::string failure = "Stored form in email could not be rendered. Contact sender for advice.";
  const Case cases[] = {
      {"a stored form rendered", {}, stored_items("Order"), false, false,
       {"Rendered through the stored form"}, {"$QVBody", "$Body", "$TITLE"}, {"Form"}},
      {"QRVARenderStoredForm 0", {"QRVARenderStoredForm=0"}, stored_items("Order"), false, false,
       {"The mail body itself"}, {"$QVBody"}, {"$Body", "$TITLE", "Form"}},
      {"a stored form whose rendering fails", {}, stored_items("Order"), false, true,
       {"The mail body itself", failure}, {"$QVBody"}, {"$Body", "$TITLE", "Form"}},
      {"a stored form whose rendering fails, own text", {"QRVAStoredFormFailure=No form here"},
       stored_items("Order"), false, true, {"The mail body itself", "No form here"}, {"$QVBody"},
       {"$Body"}},
      {"a design form in the database", {}, Memo("Design form", body), true, false,
       {"Rendered through the stored form"}, {"$QVBody"}, {"Form"}},
      {"no Body", {}, {TextItem("Form", "Memo"), TextItem("Subject", "No body")}, false, false, {},
       {"$QVBody"}, {}},
      {"no Body with QRVABodyMissingMsg", {"QRVABodyMissingMsg=The body went missing"},
       {TextItem("Form", "Memo"), TextItem("Subject", "No body")}, false, false,
       {"The body went missing"}, {}, {}},
      // An empty text was handed the pool's one shared read-only block,
      // and its terminator written into it killed the task.
      {"a Body of empty text", {},
       {TextItem("Form", "Memo"), TextItem("Subject", "Empty"), TextItem("Body", "")}, false, false,
       {}, {"$QVBody"}, {}},
      {"a truncated mail without Body", {},
       {TextItem("Form", "Memo"), TextItem("Subject", "Cut"), TextItem("$AttBytesTruncated", "1")},
       false, false, {"[Email truncated by replication setting]"}, {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.ini);
    const std::string unid = Unid(++n);
    std::vector<nlohmann::json> notes = {Note(unid, c.items)};
    if (c.design_form) {
      notes[0]["items"][0] = TextItem("Form", "Order");
      notes.push_back({{"class", "form"}, {"title", "Order"}, {"designFlags", ""},
                       {"items", BodyItems(stored_form)}});
      notes[1]["items"][0]["name"] = "$Body";
    }
    Import("forms" + std::to_string(n) + ".nsf", notes);
    Open(unid);
    if (c.fail_rendering) RichTextFailCloseAfter(0);
    const WORD result = Process(kQVKindConvert);
    RichTextFailCloseAfter(-1);
    EXPECT_EQ(result, 0);
    NOTEHANDLE note = Open(unid);
    EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
    for (const std::string& name : c.absent_items) EXPECT_FALSE(Has(note, name.c_str())) << name;
    for (const std::string& name : c.kept_items) EXPECT_TRUE(Has(note, name.c_str())) << name;
    if (c.design_form) {
      // Rendered through its design form, the document goes out as a memo,
      // as one rendered through its stored form does.
      EXPECT_EQ(TextOf(note, "Form"), "Memo");
    }
    const Parsed m = Eml(unid, "forms" + std::to_string(n) + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    const std::string visible = Visible(m);
    size_t at = 0;
    for (const std::string& text : c.visible) {
      const size_t found = visible.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << " in " << visible;
      if (found != std::string::npos) at = found + text.size();
    }
    if (c.visible.empty()) {
      EXPECT_EQ(visible.find_first_not_of(" \r\n\t\xC2\xA0"), std::string::npos) << visible;
    }
  }
}

// The custom form databases in order: one that does not open is emptied
// for the rest of the process; the form's note is opened from the first
// database that holds it, which is left open.
TEST_F(ProcessNoteTest, CustomFormIsOpenedFromTheFirstDatabaseHoldingIt) {
  struct Case {
    const char* what;
    const char* form;
    int found;
    const char* open_path;  // the database left open
  };
  const Case cases[] = {
      {"the form in the second database", "Order", 1, "forms2.nsf"},
      {"the form in the first database that opens", "Invoice", 1, "forms1.nsf"},
      {"a form in none", "Receipt", 0, nullptr},
  };
  Fresh({});
  Import("forms1.nsf", {nlohmann::json{{"class", "form"}, {"title", "Invoice"}, {"designFlags", ""},
                                       {"items", nlohmann::json::array()}}});
  DbClose(ctx_.job_db);
  Import("forms2.nsf", {nlohmann::json{{"class", "form"}, {"title", "Order"}, {"designFlags", ""},
                                       {"items", nlohmann::json::array()}},
                        nlohmann::json{{"class", "form"}, {"title", "Invoice"}, {"designFlags", ""},
                                       {"items", nlohmann::json::array()}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh({});
    std::memset(config_->custom_form_dbs, 0, sizeof config_->custom_form_dbs);
    const std::string paths[] = {data_.File("missing.nsf"), data_.File("forms1.nsf"),
                                 data_.File("forms2.nsf")};
    for (int i = 0; i < 3; ++i)
      std::snprintf(config_->custom_form_dbs[i], sizeof config_->custom_form_dbs[i], "%s", paths[i].c_str());
    config_->custom_form_db_count = 3;
    ctx_.config = config_.get();
    NOTEHANDLE form = NULLHANDLE;
    EXPECT_EQ(OpenCustomForm(&ctx_, &form, c.form), c.found);
    EXPECT_EQ(config_->custom_form_dbs[0][0], '\0');  // the missing database is not tried again
    EXPECT_EQ(std::string(config_->custom_form_dbs[1]), paths[1]);
    if (c.open_path != nullptr) {
      ASSERT_NE(form, NULLHANDLE);
      ASSERT_NE(ctx_.custom_form_db, NULLHANDLE);
      char path[MAXPATH] = {};
      char expanded[MAXPATH] = {};
      DbGetPath(ctx_.custom_form_db, path, expanded);
      EXPECT_NE(std::string(expanded).find(c.open_path), std::string::npos) << expanded;
      char title[64] = {};
      ItemGetText(form, "$TITLE", title, sizeof title);
      EXPECT_EQ(std::string(title), c.form);
      NoteClose(form);
      DbClose(ctx_.custom_form_db);
      ctx_.custom_form_db = NULLHANDLE;
    } else {
      EXPECT_EQ(form, NULLHANDLE);
      EXPECT_EQ(ctx_.custom_form_db, NULLHANDLE);
    }
  }
}

// Rendering without a document fails: status 546 with own code 20014,
// and the item stays as it was.
TEST_F(ProcessNoteTest, RenderingWithoutADocumentFails) {
  LSXLsiSession session;
  VexilRTItem item(&session);
  EXPECT_EQ(item.RenderNoteBackend(0, static_cast<DWORD>(0), ""), 546);
  EXPECT_EQ(item.ownErrorCode, 20014);
  EXPECT_EQ(item.isConnected, 0);
}

// Saved unless destined for the bit bucket; forwarded through the router;
// archived as a copy under a new originator id; the stop request polled at
// the hundredth document after the save.
TEST_F(ProcessNoteTest, DisposalsOfTheJobKinds) {
  struct Case {
    const char* what;
    WORD kind;
    std::vector<std::string> ini;
    DWORD processed;
    bool stop;
    WORD result;
    bool saved;
    const char* line;  // logged at debug level 1
  };
  const Case cases[] = {
      {"the Message Processor saves", kQVKindMailMonitor, {}, 1, false, 0, true, nullptr},
      {"the bit bucket", kQVKindMailMonitor, {"QRVASendToBitBucket=1"}, 1, false, 0, false,
       "Quorvanta Delvane: Not saving email in Message Processor because destined for bit bucket"},
      {"the journaling override", kQVKindMailMonitor, {"QRVAJournalingOverride=1"}, 1, false, 0,
       false, nullptr},
      {"a convert job under the journaling override", kQVKindConvert, {"QRVAJournalingOverride=1"},
       1, false, 0, true, nullptr},
      {"a load job", kQVKindLoad, {}, 1, false, 0, false, nullptr},
      {"the 100th note with a stop request", kQVKindMailMonitor, {}, 100, true, kQVStopRequested,
       true, nullptr},
      {"the 99th note with a stop request", kQVKindMailMonitor, {}, 99, true, 0, true, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ini = c.ini;
    ini.push_back("QRVADebug=1");  // the gate reads the debug level afresh
    Fresh(ini);
    const std::string unid = Unid(++n);
    Import("dispose" + std::to_string(n) + ".nsf", {Note(unid, Memo(c.what, TextBody("Disposed of")))});
    Open(unid);
    const DWORD before = SequenceOnDisk(unid);
    processed_ = c.processed;
    if (c.stop) TaskRequestStop();
    testing::LogCapture log;
    EXPECT_EQ(Process(c.kind), c.result);
    TaskClearStopRequest();
    EXPECT_EQ(SequenceOnDisk(unid) > before, c.saved);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
  }
}

TEST_F(ProcessNoteTest, ForwardReplacesTheAddressesAndHandsTheMailToTheRouter) {
  Settings({});
  ASSERT_EQ(DbCreate(data_.File("mail.box").c_str(), "", nullptr), NOERROR);
  const std::string unid = Unid(1);
  nlohmann::json items = Memo("Forwarded", TextBody("Forward me"));
  items.push_back({{"name", "Recipients"}, {"textlist", {"old@example.com", "older@example.com"}}});
  items.push_back(TextItem("From", "CN=Ada Lovelace/O=Analytical"));
  Import("forward.nsf", {Note(unid, items)});
  NOTEHANDLE note = Open(unid);
  std::snprintf(ctx_.forward_address, sizeof ctx_.forward_address, "fwd@example.com");
  EXPECT_EQ(Process(kQVKindForward), 0);
  char identity[MAXUSERNAME + 1] = {};
  ASSERT_EQ(UserGetName(identity, sizeof identity), NOERROR);
  EXPECT_EQ(TextOf(note, "Recipients"), "fwd@example.com");
  EXPECT_EQ(TextOf(note, "SendTo"), "fwd@example.com");
  EXPECT_EQ(TextOf(note, "From"), identity);
  EXPECT_EQ(TextOf(note, "ForwardedFrom"), identity);

  // The converted copy waits in mail.box.
  const std::vector<testing::NoteItem> in_box = [&] {
    DBHANDLE box = NULLHANDLE;
    EXPECT_EQ(DbOpen(data_.File("mail.box").c_str(), &box), NOERROR);
    std::vector<NOTEID> ids;
    DbEnumNotes(box, [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
      if (note_class == NOTE_CLASS_DOCUMENT && !deleted) static_cast<std::vector<NOTEID>*>(context)->push_back(id);
      return NOERROR;
    }, &ids);
    std::vector<testing::NoteItem> out;
    for (NOTEID id : ids) {
      NOTEHANDLE copy = NULLHANDLE;
      EXPECT_EQ(NoteOpen(box, id, 0, &copy), NOERROR);
      EXPECT_EQ(GetItemDataType(copy, "Body"), TYPE_MIME_PART);
      EXPECT_EQ(TextOf(copy, "Recipients"), "fwd@example.com");
      out.push_back({id, TextOf(copy, "Subject")});
      NoteClose(copy);
    }
    DbClose(box);
    return out;
  }();
  ASSERT_EQ(in_box.size(), 1u);
  EXPECT_EQ(in_box[0].name, "Forwarded");
}

TEST_F(ProcessNoteTest, ArchiveSavesACopyUnderANewOriginatorId) {
  Settings({});
  ASSERT_EQ(DbCreate(data_.File("archive.nsf").c_str(), "", nullptr), NOERROR);
  ASSERT_EQ(DbOpen(data_.File("archive.nsf").c_str(), &ctx_.archive_target), NOERROR);
  const std::string unid = Unid(1);
  Import("archived.nsf", {Note(unid, Memo("Archived", TextBody("Archive me")))});
  Open(unid);
  const DWORD before = SequenceOnDisk(unid);
  EXPECT_EQ(Process(kQVKindArchive), 0);
  EXPECT_EQ(SequenceOnDisk(unid), before);  // the original is not saved
  const UNID original = mime_test::UnidFromText(unid);
  const UNID* original_ptr = &original;
  std::vector<NOTEID> ids;
  DbEnumNotes(ctx_.archive_target, [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
    if (note_class == NOTE_CLASS_DOCUMENT && !deleted) static_cast<std::vector<NOTEID>*>(context)->push_back(id);
    return NOERROR;
  }, &ids);
  ASSERT_EQ(ids.size(), 1u);
  ORIGINATORID oid{};
  ASSERT_EQ(NoteGetInfoById(ctx_.archive_target, ids[0], &oid, nullptr, nullptr), NOERROR);
  EXPECT_NE(std::memcmp(&oid.File, &original_ptr->File, sizeof oid.File) == 0 &&
                std::memcmp(&oid.Note, &original_ptr->Note, sizeof oid.Note) == 0,
            true);
  NOTEHANDLE copy = NULLHANDLE;
  ASSERT_EQ(NoteOpen(ctx_.archive_target, ids[0], 0, &copy), NOERROR);
  EXPECT_EQ(GetItemDataType(copy, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(TextOf(copy, "Subject"), "Archived");
  NoteClose(copy);
}

// A copy or transfer that cannot be made comes back as the result, with
// the forward's line; the original note is not saved by either job.
TEST_F(ProcessNoteTest, DisposalThatFailsReturnsItsStatus) {
  struct Case {
    const char* what;
    WORD kind;
    const char* line;
  };
  const Case cases[] = {
      {"an archive job without its target database", kQVKindArchive, nullptr},
      {"a forward without a mail.box", kQVKindForward,
       "Quorvanta Delvane: Error transfering email to mail.box"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh({});
    std::snprintf(ctx_.forward_address, sizeof ctx_.forward_address, "fwd@example.com");
    const std::string unid = Unid(++n);
    Import("undisposed" + std::to_string(n) + ".nsf", {Note(unid, Memo(c.what, TextBody("Stays here")))});
    Open(unid);
    const DWORD before = SequenceOnDisk(unid);
    testing::LogCapture log;
    EXPECT_NE(Process(c.kind), 0);
    EXPECT_EQ(SequenceOnDisk(unid), before);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
  }
}

// A conversion that fails part-way (an item append refused) leaves the note
// in memory without a whole body: nothing is saved, copied or transferred,
// and the status comes back.
TEST_F(ProcessNoteTest, FailedConversionIsNeitherSavedNorCopiedNorSent) {
  const WORD kinds[] = {kQVKindConvert, kQVKindArchive, kQVKindForward, kQVKindMailMonitor};
  int n = 0;
  for (const WORD kind : kinds) {
    SCOPED_TRACE(kind);
    Fresh({});
    const std::string box = data_.File("mail.box");
    std::remove(box.c_str());
    ASSERT_EQ(DbCreate(box.c_str(), "", nullptr), NOERROR);
    const std::string archive = data_.File("archive" + std::to_string(++n) + ".nsf");
    ASSERT_EQ(DbCreate(archive.c_str(), "", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(archive.c_str(), &ctx_.archive_target), NOERROR);
    std::snprintf(ctx_.forward_address, sizeof ctx_.forward_address, "fwd@example.com");
    const std::string unid = Unid(n);
    Import("failing" + std::to_string(n) + ".nsf", {Note(unid, Memo("Failing", TextBody("Never whole")))});
    Open(unid);
    const DWORD before = SequenceOnDisk(unid);
    PlatformFailItemAppendAfter(2);  // the two header items pass, the part fails
    const WORD result = Process(kind);
    PlatformFailItemAppendAfter(-1);
    EXPECT_NE(result, 0);
    EXPECT_EQ(SequenceOnDisk(unid), before);
    EXPECT_EQ(ctx_.conversions, 0u);
    EXPECT_FALSE(Has(ctx_.current_note, "$QRVAVersion"));
    for (const std::string& db : {box, archive}) {
      DBHANDLE h = NULLHANDLE;
      ASSERT_EQ(DbOpen(db.c_str(), &h), NOERROR);
      int documents = 0;
      DbEnumNotes(h, [](NOTEID, WORD note_class, BOOL deleted, void* context) -> STATUS {
        if (note_class == NOTE_CLASS_DOCUMENT && !deleted) ++*static_cast<int*>(context);
        return NOERROR;
      }, &documents);
      DbClose(h);
      EXPECT_EQ(documents, 0) << db;
    }
  }
}

// Memos whose Form names a form of the custom-form database, or a design
// form of the box whose computed subform Notes compiled: the first converts
// through its form (the field's value where the form places it), the
// second from its Body, with the log line naming why.
TEST_F(ProcessNoteTest, MemosOnCustomAndNotesCompiledForms) {
  const std::string corpus = testing::CorpusDir("notes-cd");
  const std::string forms = corpus + "/dxl/domino-jnx/testDbDesignForms/";
  std::vector<BYTE> invoice;
  std::string error;
  ASSERT_EQ(CdTextToRecords("PARAGRAPH\nTEXT FontID=0x0A000001 \"Invoice for\"\n"
                            "FIELD DataType=1280 FontID=0x0A000001 NameLength=8 \"Customer\"\n",
                            &invoice, &error),
            NOERROR)
      << error;
  const std::string custom = data_.File("custom.nsf");
  nlohmann::json form = {{"class", "form"}, {"title", "Invoice"}, {"designFlags", ""},
                         {"items", BodyItems({std::string(invoice.begin(), invoice.end())})}};
  form["items"][0]["name"] = "$Body";
  testing::WriteFile(data_.File("custom.json"), nlohmann::json{{"notes", {form}}}.dump());
  ASSERT_EQ(testing::RunQvdb({"create", custom}).code, 0);
  ASSERT_EQ(testing::RunQvdb({"import", custom, data_.File("custom.json")}).code, 0);

  struct Case {
    const char* what;
    const char* form;
    const char* dxl;  // corpus forms imported into the box, or null
    std::vector<std::string> visible;
    const char* logged;  // or null
  };
  const Case cases[] = {
      {"a custom form", "Invoice", nullptr, {"Invoice for", "Lovelace"}, nullptr},
      {"a form whose computed subform Notes compiled", "Alias", "form-alias.xml",
       {"The mail body itself"}, "compiled by another system"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dxl != nullptr && (corpus.empty() || testing::ReadFile(forms + c.dxl).empty()))
      GTEST_SKIP() << "corpus absent";
    Fresh({"QRVACustomFormDB=" + custom});
    const std::string unid = Unid(++n);
    nlohmann::json items = Memo("On a form", TextBody("The mail body itself"));
    items[0] = TextItem("Form", c.form);
    items.push_back(TextItem("Customer", "Lovelace"));
    const std::string db = "onform" + std::to_string(n) + ".nsf";
    Import(db, {Note(unid, items)});
    if (c.dxl != nullptr) {
      DbClose(ctx_.job_db);
      ctx_.job_db = NULLHANDLE;
      const testing::ProgramRun run = testing::RunQvdb(
          {"import-dxl", data_.File(db), forms + c.dxl, forms + "subform-footer.xml"});
      ASSERT_EQ(run.code, 0) << run.err;
      ASSERT_EQ(DbOpen(data_.File(db).c_str(), &ctx_.job_db), NOERROR);
    }
    Open(unid);
    testing::LogCapture log;
    EXPECT_EQ(Process(kQVKindConvert), 0);
    NOTEHANDLE note = Open(unid);
    EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
    EXPECT_FALSE(Has(note, "$QVBody"));
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    const Parsed m = Eml(unid, "onform" + std::to_string(n) + ".eml");
    ASSERT_EQ(m.code, 0) << m.error;
    EXPECT_TRUE(m.Defects().empty()) << m.json["defects"].dump();
    const std::string visible = Visible(m);
    size_t at = 0;
    for (const std::string& text : c.visible) {
      const size_t found = visible.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << " in " << visible;
      if (found != std::string::npos) at = found + text.size();
    }
  }
}

}  // namespace
}  // namespace qv
