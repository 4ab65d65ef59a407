// nQVDelvane64 end to end over a mail box of every rich-text body of the
// notes-cd corpus, each a held memo imported by qvdb (a long run as several
// Body items), with a picture memo, attachment memos (the files of the mail
// corpus, two behind file hotspots; a 3 MB, an empty and a non-ASCII named
// file), a held memo already in MIME and a memo not held. The task runs as an administrator starts it,
// over mail.box alone, over mail1.box and mail2.box, and with the plain-text
// alternative and quoted-printable. Every held memo comes out released and
// either converted (its message read by Python's email package) or saved as
// it came with its failure lines. Beside it, a memo of every image-resource
// reference of the corpus in a box holding those resources but one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../export/mail_corpus_files.h"
#include "../export/mime_test_support.h"
#include "item/rtitem_internal.h"
#include "mailbox_support.h"
#include "media/image_names.h"
#include "options/design.h"
#include "platform/base64.h"
#include "render/graphics/graphic_source.h"
#include "support/host_records.h"
#include "support/stored_images.h"

namespace qv::mailbox_test {
namespace {

using mime_test::Parsed;

// Subjects in turn: ASCII, Latin-1, Greek and 300 Japanese characters.
std::vector<std::string> Subjects() {
  std::string japanese;
  const std::string piece = "日本語の件名です";  // 8 characters
  for (int i = 0; i < 300; ++i) japanese += piece.substr((i % 8) * 3, 3);
  return {"Quarterly figures", "Café crème für Müller", "Καλημέρα από την Αθήνα", japanese};
}

bool Ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// A Body of every reference to an image resource by a stored name that the
// corpus bodies hold (in graphics, action bars, backgrounds), as stored,
// each after a graphic record of its own: the renderer shows the resource
// in the graphic's place. "" when the corpus holds none.
std::string CorpusResourceBody(const std::vector<testing::CorpusRichTextItem>& corpus) {
  constexpr WORD kNamedResource = 3;
  constexpr WORD kImageClass = 19;
  std::set<std::string> refs;
  for (const testing::CorpusRichTextItem& body : corpus) {
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes)) {
      if (r.signature != SIG_CD_RESOURCE || r.bytes.size() < 14) continue;
      const auto word = [&](size_t at) { return static_cast<WORD>(r.bytes[at] | (r.bytes[at + 1] << 8)); };
      const bool formula = (word(4) & kImageResourceFormula) != 0;
      if (word(8) == kNamedResource && word(10) == kImageClass && !formula && word(12) > 0)
        refs.insert(std::string(r.bytes.begin(), r.bytes.end()));
    }
  }
  if (refs.empty()) return "";
  std::string stored = mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("Resources")});
  for (std::string ref : refs) {
    if (ref.size() & 1) ref.push_back('\0');
    stored += mime_test::GraphicRecord() + ref;
  }
  return stored;
}

// The names of the image resources the graphics of the note's Body refer
// to, as the MIME writer reads them (a formula evaluated on the note).
std::set<std::string> ResourceNames(LSXLsiSession* session, NOTEHANDLE note) {
  std::set<std::string> names;
  VexilRTItem item(session);
  EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
  STATUS status = NOERROR;
  RTRecordList* list = LoadItemRecords(&item, nullptr, 0, 0, nullptr, &status);
  EXPECT_EQ(status, NOERROR);
  bool in_graphic = false;
  for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
    if (n->signature == SIG_CD_GRAPHIC) in_graphic = true;
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT)
      in_graphic = false;
    ImageResourceRef r;
    char name[260];
    if (in_graphic && n->signature == SIG_CD_RESOURCE && ReadImageResourceRef(n, &r) && r.name_length > 0 &&
        ImageResourceName(session, note, r, name, sizeof name))
      names.insert(name);
  }
  if (list != nullptr) {
    FreeItemRecords(session, list);
    QV_FREE(session, list);
  }
  return names;
}

// Stores a 1x1 GIF as the image resource name of the database.
void AddImageResource(LSXLsiSession* session, DBHANDLE db, const std::string& name) {
  VexilRTItem converter(session);
  const std::string run = testing::ImageResourceRun(testing::Gif('\x20'));
  testing::HostList list(testing::HostRecords(&converter, run));
  ASSERT_EQ(WriteImageResourceItems(name.c_str(), list.node(0), db, 0), NOERROR) << name;
}

// Whether a resource of the name gets a part: the renderer shows no bitmap
// or SVG resource in mail.
bool GetsPart(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find(".bmp") == std::string::npos && name.find(".svg") == std::string::npos;
}

// A cid: URL's text with its %XX escapes decoded.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One memo of the box and what the pass should make of it.
struct BoxMemo {
  std::string subject;
  std::string origin;  // of a corpus body
  json note;
  bool held = true;
  bool mime = false;           // held while already in MIME
  std::string box;             // the mail box it is in
  std::vector<std::string> expected;  // the texts of its text records
  // Those of its texts that the chunk's own HTML generation leaves out too
  // (read from the first run): a converted message may miss these, no more.
  std::vector<std::string> renderer_misses;
  MemoState before;
  // Its attached files by name: each must come out as one attachment part
  // with these bytes.
  std::map<std::string, std::string> files;
};

// A file hotspot around a text, in qvdb's record text.
std::string FileHotspotText(const std::string& name) {
  const std::string data = name + "\\x00" + name + "\\x00";
  return "HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" + std::to_string(2 * name.size() + 2) +
         " \"" + data + "\"\nTEXT FontID=0x0A000001 \"" + name + "\"\nHOTSPOTEND\n";
}

std::vector<BoxMemo> Memos(const std::vector<testing::CorpusRichTextItem>& corpus,
                           const testing::TempDataDir& dir) {
  const std::vector<std::string> subjects = Subjects();
  std::vector<BoxMemo> memos;
  auto add = [&](const std::string& subject, const std::vector<json>& body, bool held) {
    BoxMemo m;
    m.subject = subject;
    m.held = held;
    m.note = Memo(memos.size(), subject, body, held);
    memos.push_back(m);
  };
  for (size_t i = 0; i < corpus.size(); ++i) {
    add(subjects[i % subjects.size()], mime_test::CorpusBodyItems(corpus[i].bytes), true);
    memos.back().origin = corpus[i].origin;
  }
  testing::WriteFile(dir.File("picture.cdt"), kPictureBody);
  add("With a picture", {CdTextBody("picture.cdt")}, true);
  const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
  add("With an attachment",
      {CdTextBody(fixtures + "memo-table.cdt"),
       {{"name", "$FILE"}, {"attach", fixtures + "files/report.pdf"}}},
      true);
  // The files of the mail corpus, the first two behind file hotspots.
  const std::string folder = dir.File("files");
  const std::vector<std::string> mail_files = mime_test::MailCorpusFiles(folder);
  if (mail_files.size() >= 2) {
    std::string text = "PARAGRAPH\nTEXT FontID=0x0A000001 \"The files, two of them here:\"\n";
    text += FileHotspotText(mail_files[0]) + FileHotspotText(mail_files[1]);
    testing::WriteFile(dir.File("files.cdt"), text);
    std::vector<json> body = {CdTextBody("files.cdt")};
    for (const std::string& name : mail_files)
      body.push_back({{"name", "$FILE"}, {"attach", folder + "/" + name}});
    add("Files of the mail corpus", body, true);
    for (const std::string& name : mail_files)
      memos.back().files[name] = testing::ReadFile(folder + "/" + name);
  }
  // A 3 MB file, an empty one and one named outside ASCII.
  {
    std::string big(3u * 1024u * 1024u, '\0');
    unsigned seed = 5;
    for (char& c : big) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    std::filesystem::create_directories(dir.File("edge"));
    const std::map<std::string, std::string> edge = {
        {"big.bin", big}, {"empty.txt", ""}, {"Grüße aus Zürich.pdf", "%PDF-1.4 Grüße"}};
    std::vector<json> body = {CdTextBody(fixtures + "memo-table.cdt")};
    for (const auto& [name, bytes] : edge) {
      testing::WriteFile(dir.File("edge/" + name), bytes);
      body.push_back({{"name", "$FILE"}, {"attach", dir.File("edge/" + name)}});
    }
    add("Files of every size", body, true);
    memos.back().files = edge;
  }
  add("Already MIME",
      {{{"name", "Body"},
        {"mime",
         {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
          {"body", "Plain text part.\r\n"}}}}},
      true);
  memos.back().mime = true;
  add("Not held", {CdTextBody("picture.cdt")}, false);
  return memos;
}

// The header block of a message file, line by line (folded lines apart).
std::vector<std::string> HeaderLines(const std::string& message) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// "<" left "@" right ">", both sides non-empty, without blanks, angle
// brackets or another "@".
bool MsgId(const std::string& id) {
  if (id.size() < 5 || id.front() != '<' || id.back() != '>') return false;
  const std::string inner = id.substr(1, id.size() - 2);
  const size_t at = inner.find('@');
  return at != std::string::npos && at > 0 && at + 1 < inner.size() &&
         inner.find_first_of("<>@ ", at + 1) == std::string::npos &&
         inner.find_first_of("<> ") > at;
}

std::string HeaderOf(const Parsed& p, const std::string& name) {
  for (const auto& h : p.json["headers"])
    if (h[0] == name) return h[1].get<std::string>();
  return "";
}

// Runs check_heads.py over the messages (with ripmime and munpack, or with
// Python's email alone): one JSON value per message, or none when a reader
// is missing.
std::vector<json> CheckHeads(const std::vector<std::string>& paths, bool tools = true) {
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_heads.py"};
  if (!tools) args.push_back("--email-only");
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  if (run.code == 77) return {};
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<json> out;
  size_t at = 0;
  for (size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(json::parse(run.out.substr(at, end - at)));
  return out;
}

// What check_heads.py found wrong in one message ("" when nothing).
std::string HeadFaults(const json& found) {
  std::string out;
  for (const char* key : {"defects", "preambles", "blank_ends", "related", "stray", "bad_ids", "eight_bit"})
    if (!found[key].empty()) out += std::string(key) + ": " + found[key].dump() + "\n";
  return out;
}

TEST(MailBoxCorpus, EveryHeldMemoIsReleasedAndConvertedOrSavedAsItCame) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  struct Run {
    const char* what;
    std::vector<std::string> ini;
    std::vector<std::string> boxes;
    bool plain_text;        // a text/plain alternative
    bool quoted_printable;  // every HTML part in UTF-8, quoted-printable
    // The messages of the memos beside the corpus bodies (the picture and
    // the attached files) written by `qvdb eml`; otherwise, and for every
    // corpus body, by the platform call that qvdb eml makes, in this process
    // (a sanitized process per message is the slow part of the test).
    bool through_qvdb;
  };
  const Run runs[] = {
      {"mail.box only", {}, {"mail.box"}, false, false, true},
      {"mail1.box and mail2.box", {}, {"mail1.box", "mail2.box"}, false, false, false},
      {"plain-text alternative, quoted-printable",
       {"QRVAIncludePlainText=1", "QRVAQuotedPrintable=1"},
       {"mail.box"},
       true,
       true,
       false},
      {"plain-text alternative in the note's character set", {"QRVAIncludePlainText=1"}, {"mail.box"}, true,
       false, false},
  };
  // By memo index: the texts the chunk's own generation of its body leaves out.
  std::vector<std::vector<std::string>> renderer_misses;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<std::string> ini = {"QRVADebug=1", "QRVAInternetDomain=acme.example"};
    ini.insert(ini.end(), run.ini.begin(), run.ini.end());
    testing::TempDataDir dir(ini);
    std::vector<BoxMemo> memos = Memos(corpus, dir);
    for (size_t b = 0; b < run.boxes.size(); ++b) {
      json notes = json::array();
      for (size_t n = b; n < memos.size(); n += run.boxes.size()) {
        memos[n].box = run.boxes[b];
        notes.push_back(memos[n].note);
      }
      ImportBox(dir, run.boxes[b], notes);
    }
    // The state before the pass and the texts each body holds; in the first
    // run, also the chunk's own generation of each body, read back below.
    std::vector<std::pair<size_t, std::string>> direct;
    {
      LSXLsiSession session;
      for (const std::string& box : run.boxes) {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(DbOpen(box.c_str(), &db), NOERROR);
        for (size_t n = 0; n < memos.size(); ++n) {
          if (memos[n].box != box) continue;
          memos[n].before = ReadMemo(db, UnidOf(n));
          if (memos[n].mime) continue;
          const UNID unid = UnidFromText(UnidOf(n));
          NOTEHANDLE note = NULLHANDLE;
          ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
          {
            VexilRTItem item(&session);
            ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
            // Connecting reads no record: the texts come from the loaded records.
            ASSERT_EQ(LoadWholeItemRecords(&item), NOERROR);
            memos[n].expected = mime_test::ExpectedTexts(&session, &item);
            if (renderer_misses.empty()) {
              direct.emplace_back(n, dir.File("d" + std::to_string(n) + ".eml"));
              mime_test::WriteDirectGeneration(&item, "", "Content-type: text/html; charset=\"utf-8\"",
                                               direct.back().second);
            }
          }
          NoteClose(note);
        }
        DbClose(db);
      }
    }

    if (!direct.empty()) {
      renderer_misses.assign(memos.size(), {});
      std::vector<std::string> paths;
      for (const auto& d : direct) paths.push_back(d.second);
      const std::vector<Parsed> read = mime_test::ParseMessages(paths);
      if (read.front().code == 77) GTEST_SKIP() << "python3 email not available";
      ASSERT_EQ(read.front().code, 0) << read.front().error;
      for (size_t k = 0; k < direct.size(); ++k)
        renderer_misses[direct[k].first] = mime_test::MissingInOrder(
            mime_test::Squeezed(mime_test::VisibleText(read[k])), memos[direct[k].first].expected);
    }
    for (size_t n = 0; n < memos.size() && n < renderer_misses.size(); ++n)
      memos[n].renderer_misses = renderer_misses[n];
    if (!direct.empty()) {
      size_t texts = 0, with_text = 0, whole = 0;
      for (const BoxMemo& m : memos) {
        texts += m.expected.size();
        with_text += !m.expected.empty();
        whole += !m.expected.empty() && m.renderer_misses.empty();
      }
      std::printf("bodies rendered: %zu; with text: %zu (%zu texts); shown whole: %zu\n",
                  direct.size(), with_text, texts, whole);
    }

    const testing::ProgramRun task =
        testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
    ASSERT_EQ(task.code, 0) << task.err;
    const std::string log = testing::ReadFile(dir.File("qv.log"));

    std::vector<size_t> converted;
    std::vector<std::string> paths;
    size_t held_rich_text = 0;
    for (size_t n = 0; n < memos.size(); ++n) {
      const BoxMemo& m = memos[n];
      SCOPED_TRACE(UnidOf(n) + " " + m.subject.substr(0, 40));
      DBHANDLE db = NULLHANDLE;
      ASSERT_EQ(DbOpen(m.box.c_str(), &db), NOERROR);
      const MemoState after = ReadMemo(db, UnidOf(n));
      DbClose(db);
      ASSERT_TRUE(after.found);
      if (!m.held) {
        EXPECT_EQ(after.sequence, m.before.sequence);
        EXPECT_EQ(after.body, m.before.body);
        continue;
      }
      EXPECT_EQ(after.routing_state, "");
      EXPECT_FALSE(after.holding_items);
      EXPECT_GT(after.sequence, m.before.sequence);
      // Note ids repeat from one mail box to the next; universal ids do not.
      const std::string failed = "Quorvanta Delvane: Failed to process email " + UnidOf(n);
      char failed_note[64];
      std::snprintf(failed_note, sizeof failed_note, "Failed to process for Note 0x%x '",
                    static_cast<unsigned>(after.id));
      if (m.mime) {
        EXPECT_EQ(after.body, m.before.body);
        EXPECT_EQ(after.version, "");
        EXPECT_EQ(log.find(failed), std::string::npos);
        continue;
      }
      ++held_rich_text;
      if (after.body_type == TYPE_MIME_PART) {
        EXPECT_EQ(after.version, "4.6");
        EXPECT_EQ(log.find(failed), std::string::npos);
        // A body goes into an attached file only once it outgrows the
        // writer's buffer.
        for (const std::string& spilled : after.spilled_bodies)
          EXPECT_GT(spilled.size(), 32u * 1024u);
        const std::string out = dir.File("m" + std::to_string(n) + ".eml");
        if (run.through_qvdb && n >= corpus.size()) {
          const testing::ProgramRun eml =
              testing::RunQvdb({"eml", m.box, UnidOf(n), "--out", out});
          ASSERT_EQ(eml.code, 0) << eml.err;
        } else {
          testing::WriteFile(out, MemoMessage(m.box, UnidOf(n)));
        }
        converted.push_back(n);
        paths.push_back(out);
      } else {
        // Only a body whose pictures no part can carry goes on
        // unconverted, saved as it came, its line naming the picture.
        EXPECT_EQ(after.body_type, TYPE_COMPOSITE);
        EXPECT_EQ(after.body, m.before.body);
        EXPECT_EQ(after.version, "");
        EXPECT_NE(log.find(failed), std::string::npos) << log;
        EXPECT_NE(log.find(failed_note), std::string::npos);
        const std::string why = WhyNotConverted(log, failed);
        EXPECT_TRUE(PicturesWithoutPart(why)) << m.origin << ": " << why;
        EXPECT_TRUE(std::find(kUnconvertedCorpusBodies.begin(), kUnconvertedCorpusBodies.end(),
                              m.origin) != kUnconvertedCorpusBodies.end())
            << m.origin << ": " << why;
        std::printf("  %s: not converted: %s\n", m.origin.c_str(), why.c_str());
      }
    }
    EXPECT_EQ(CountOf(log, "Processing rich text email"), held_rich_text);
    EXPECT_EQ(CountOf(log, "Processing MIME email"), 1u);
    ASSERT_FALSE(converted.empty()) << log;

    // Every attached file as one part, decoded to its bytes, named as shown.
    for (size_t k = 0; k < converted.size(); ++k) {
      const BoxMemo& m = memos[converted[k]];
      if (m.files.empty()) continue;
      SCOPED_TRACE(m.subject);
      const testing::ProgramRun read = testing::RunPythonCheck(
          {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py", paths[k]});
      ASSERT_EQ(read.code, 0) << read.err;
      const json found = json::parse(read.out);
      EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
      std::map<std::string, std::string> parts;
      for (const json& a : found["attachments"])
        parts[a["filename"].get<std::string>()] = Base64DecodeLenient(a["data"].get<std::string>());
      EXPECT_EQ(found["attachments"].size(), m.files.size());
      EXPECT_TRUE(parts == m.files);
      for (const auto& [name, bytes] : m.files) EXPECT_TRUE(parts.count(name)) << name;
    }
    for (const BoxMemo& m : memos)
      if (!m.files.empty())
        EXPECT_NE(std::find_if(converted.begin(), converted.end(),
                               [&](size_t n) { return memos[n].subject == m.subject; }),
                  converted.end())
            << m.subject << " was not converted\n" << log;

    const std::vector<Parsed> parsed = mime_test::ParseMessages(paths);
    if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
    for (size_t k = 0; k < converted.size(); ++k) {
      const BoxMemo& m = memos[converted[k]];
      const Parsed& p = parsed[k];
      SCOPED_TRACE(UnidOf(converted[k]) + " " + m.subject.substr(0, 40));
      EXPECT_TRUE(p.Defects().empty()) << p.json["defects"].dump();
      const std::string message = testing::ReadFile(paths[k]);
      std::string raw_subject;
      for (const std::string& line : HeaderLines(message)) {
        EXPECT_TRUE(Ascii(line)) << line;
        EXPECT_LE(line.size(), 998u);
        if (line.rfind("Subject:", 0) == 0) raw_subject = line;
      }
      EXPECT_EQ(p.json["subject"], m.subject);
      if (!Ascii(m.subject)) {
        EXPECT_NE(raw_subject.find("=?"), std::string::npos) << raw_subject;
      }
      EXPECT_EQ(HeaderOf(p, "MIME-Version"), "1.0");
      EXPECT_TRUE(MsgId(HeaderOf(p, "Message-ID"))) << HeaderOf(p, "Message-ID");
      EXPECT_EQ(mime_test::MissingInOrder(mime_test::Squeezed(mime_test::VisibleText(p)),
                                          m.expected),
                m.renderer_misses);
      bool plain = false;
      for (const auto& part : p.json["parts"]) {
        if (part["type"] == "text/plain" && part["disposition"] != "attachment") {
          plain = true;
          // Its 8-bit characters travel quoted-printable in any set.
          EXPECT_EQ(part["cte"], "quoted-printable") << part["charset"];
        }
        if (part["type"] == "text/html" && run.quoted_printable) {
          EXPECT_EQ(part["cte"], "quoted-printable");
          EXPECT_EQ(part["charset"], "utf-8");
        }
      }
      EXPECT_EQ(plain, run.plain_text);
    }
    // Every message's heads are as readers expect them (ripmime and munpack
    // over the first run's: they split a plain-text alternative whose lines
    // read like header lines, "Topic: ...", into files of their own).
    const std::vector<json> heads = CheckHeads(paths, &run == &runs[0]);
    for (size_t k = 0; k < heads.size() && k < converted.size(); ++k)
      EXPECT_EQ(HeadFaults(heads[k]), "") << UnidOf(converted[k]) << " " << memos[converted[k]].origin;
    // Every cid: of every message names exactly one image part (the
    // pictures of the first run; the others differ only in encodings).
    if (&run == &runs[0]) {
      std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py"};
      args.insert(args.end(), paths.begin(), paths.end());
      const testing::ProgramRun related = testing::RunPythonCheck(args);
      if (related.code == 77) GTEST_SKIP() << "html5lib or Pillow not available";
      ASSERT_EQ(related.code, 0) << related.err;
      size_t at = 0;
      for (size_t k = 0; k < converted.size(); ++k) {
        SCOPED_TRACE(UnidOf(converted[k]) + " " + memos[converted[k]].subject.substr(0, 40));
        const size_t end = related.out.find('\n', at);
        const json found = json::parse(related.out.substr(at, end - at));
        at = end + 1;
        std::map<std::string, int> parts;
        for (const json& image : found["images"]) ++parts[image["cid"].get<std::string>()];
        for (const json& ref : found["cids"])
          EXPECT_EQ(parts[PercentDecoded(ref.get<std::string>())], 1) << "cid:" << ref.get<std::string>();
      }
    }
    std::printf("%s: %zu of %zu held rich-text memos converted\n", run.what, converted.size(),
                held_rich_text);
  }
}

// A held memo of every image-resource reference of the corpus, in a box
// with a GIF resource for each name but one: after the pass every cid: of
// the message has exactly one image part, each resource its GIF, and the
// one found nowhere no part (the HTML names it by no cid:) and its line.
TEST(MailBoxCorpus, ImageResourcesTheBodiesNameGetTheirParts) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string body = CorpusResourceBody(corpus);
  ASSERT_FALSE(body.empty()) << "the corpus holds no image-resource reference";
  testing::TempDataDir dir({"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  ImportBox(dir, "mail.box", json::array({Memo(0, "Image resources", mime_test::CorpusBodyItems(body), true)}));

  std::set<std::string> names;
  std::string missing;
  {
    LSXLsiSession session;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    const UNID unid = UnidFromText(UnidOf(0));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    names = ResourceNames(&session, note);
    NoteClose(note);
    for (const std::string& name : names)
      if (missing.empty() && GetsPart(name)) missing = name;
    for (const std::string& name : names)
      if (name != missing) AddImageResource(&session, db, name);
    DbClose(db);
  }
  ASSERT_FALSE(missing.empty()) << names.size() << " names";

  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  const std::string path = dir.File("resources.eml");
  testing::WriteFile(path, MemoMessage("mail.box", UnidOf(0)));
  const testing::ProgramRun read = testing::RunPythonCheck(
      {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py", path});
  if (read.code == 77) GTEST_SKIP() << "python3 email, html5lib or Pillow not available";
  ASSERT_EQ(read.code, 0) << read.err << log;
  const json found = json::parse(read.out);
  EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
  std::map<std::string, json> parts;
  std::map<std::string, int> count;
  for (const json& image : found["images"]) {
    ++count[image["cid"].get<std::string>()];
    parts[image["cid"].get<std::string>()] = image;
  }
  ASSERT_FALSE(found["cids"].empty()) << log;
  for (const json& ref : found["cids"])
    EXPECT_EQ(count[PercentDecoded(ref.get<std::string>())], 1) << "cid:" << ref.get<std::string>();
  for (const std::string& name : names) {
    if (!GetsPart(name)) continue;
    SCOPED_TRACE(name);
    char cid[kImageResourceIdSize];
    ASSERT_TRUE(ImageResourceContentId(name.c_str(), name.size(), cid, sizeof cid));
    const std::string line = "image resource '" + name + "' of record";
    if (name == missing) {
      EXPECT_EQ(parts.count(cid), 0u) << cid;
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    } else {
      ASSERT_EQ(parts.count(cid), 1u) << cid;
      EXPECT_EQ(parts[cid]["format"], "GIF") << parts[cid].dump();
      EXPECT_EQ(log.find(line), std::string::npos) << line;
    }
  }
}

// A stored long record: signature word, 32-bit length, the body, padded.
std::string LongStored(WORD sig, const std::string& body) {
  std::string r;
  const size_t length = 6 + body.size();
  for (unsigned v : {static_cast<unsigned>(sig), static_cast<unsigned>(sig) >> 8}) r += static_cast<char>(v & 0xFF);
  for (int i = 0; i < 4; ++i) r += static_cast<char>((length >> (8 * i)) & 0xFF);
  r += body;
  if (r.size() & 1) r += '\0';
  return r;
}

// A graphic showing an 8 x 3 bitmap of 8 bits with a colour table (red,
// green, blue) whose segment's data ends on its last line.
std::string DamagedBitmapRecords() {
  auto put16 = [](std::string* b, size_t at, unsigned v) {
    (*b)[at] = static_cast<char>(v & 0xFF);
    (*b)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  std::string header(32, '\0');
  put16(&header, 16, 8);   // width
  put16(&header, 18, 3);   // height
  put16(&header, 20, 8);   // bits per pixel
  put16(&header, 22, 1);   // samples per pixel
  put16(&header, 24, 8);   // bits per sample
  put16(&header, 26, 1);   // segments
  put16(&header, 28, 3);   // colours
  const std::string data = {'\xC8', '\x00', '\xC8', '\x01', '\xC5', '\x02'};  // 8 red, 8 green, 5 blue
  std::string segment(12, '\0');
  put16(&segment, 8, 3);  // scan lines
  put16(&segment, 10, static_cast<unsigned>(data.size()));
  segment += data;
  const std::string colours = {'\xFF', '\0', '\0', '\0', '\xFF', '\0', '\0', '\0', '\xFF'};
  return mime_test::GraphicRecord() + LongStored(0x95, header) + LongStored(0x96, segment) +
         LongStored(0x97, colours);
}

// A pass over a data directory with mail.box alone: image resources named
// with an LMBCS umlaut, with "<" and ">", and with blanks get 7-bit
// Content-IDs each cid: of the HTML names once; a resource the database
// does not hold is left out (its name as the alt text, a line, no part)
// and the memo converts; a Body of type word 0 stays as stored, with its
// line; the walk names mail.box and says nothing of being unable to open.
// Then a mail1.box that is there but damaged is reported.
TEST(MailBoxCorpus, ResourceNamesTypeZeroBodiesAndTheSingleMailBox) {
  testing::TempDataDir dir({"QRVADebug=1", "QRVAInternetDomain=acme.example"});
  const std::vector<std::string> stored_names = {"Gr\x81n logo.gif", "a>b<c logo.gif", "two words.png",
                                                 "not stored.gif"};
  std::string body = mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("Resources")});
  for (const std::string& name : stored_names)
    body += mime_test::GraphicRecord() + mime_test::StoredRecords({mime_test::ResourceRef(name)});
  const std::string rich_text = mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("Type 0")});
  json type_zero = {{"name", "Body"},
                    {"raw", {{"type", 0},
                             {"base64", Base64Encode(reinterpret_cast<const unsigned char*>(rich_text.data()),
                                                     rich_text.size())}}}};
  const std::string bitmap =
      mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("A damaged picture")}) +
      DamagedBitmapRecords();
  ImportBox(dir, "mail.box",
            json::array({Memo(0, "Image resources", mime_test::CorpusBodyItems(body), true),
                         Memo(1, "Type word 0", {type_zero}, true),
                         Memo(2, "Damaged picture", mime_test::CorpusBodyItems(bitmap), true)}));
  std::vector<std::string> names;
  MemoState zero_before;
  {
    LSXLsiSession session;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    const UNID unid = UnidFromText(UnidOf(0));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    for (const std::string& name : ResourceNames(&session, note)) names.push_back(name);
    NoteClose(note);
    ASSERT_EQ(names.size(), stored_names.size());
    for (const std::string& name : names)
      if (name != "not stored.gif") AddImageResource(&session, db, name);
    zero_before = ReadMemo(db, UnidOf(1));
    DbClose(db);
  }

  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  EXPECT_EQ(log.find("Unable to open"), std::string::npos) << log;
  EXPECT_NE(log.find("processing 'mail.box'"), std::string::npos) << log;

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
  const MemoState resources = ReadMemo(db, UnidOf(0));
  const MemoState zero = ReadMemo(db, UnidOf(1));
  DbClose(db);
  EXPECT_EQ(resources.body_type, TYPE_MIME_PART) << log;
  EXPECT_EQ(resources.version, "4.6");
  EXPECT_NE(log.find("image resource 'not stored.gif' of record"), std::string::npos) << log;
  // The type-0 Body as it was: no second Body, not stamped, its line.
  EXPECT_EQ(zero.body_type, 0);
  EXPECT_FALSE(zero.mixed_body);
  EXPECT_EQ(zero.body, zero_before.body);
  EXPECT_EQ(zero.version, "");
  EXPECT_NE(log.find("the Body item of note " + UnidOf(1) + " has the type word 0"), std::string::npos) << log;

  const std::string path = dir.File("resources.eml");
  const std::string message = MemoMessage("mail.box", UnidOf(0));
  testing::WriteFile(path, message);
  EXPECT_NE(message.find("alt=\"not stored.gif\""), std::string::npos);
  const testing::ProgramRun read = testing::RunPythonCheck(
      {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py", path});
  if (read.code == 77) GTEST_SKIP() << "python3 email, html5lib or Pillow not available";
  ASSERT_EQ(read.code, 0) << read.err;
  const json found = json::parse(read.out);
  std::map<std::string, int> count;
  for (const json& image : found["images"]) ++count[image["cid"].get<std::string>()];
  EXPECT_EQ(found["cids"].size(), 3u) << found["cids"].dump();
  for (const json& ref : found["cids"]) EXPECT_EQ(count[ref.get<std::string>()], 1) << ref;
  EXPECT_EQ(found["images"].size(), 3u);
  for (const json& image : found["images"]) EXPECT_EQ(image["length"].get<int>() > 0, true) << image.dump();

  // The damaged bitmap: drawn as far as its data goes, its line, converted.
  const MemoState damaged = [&] {
    DBHANDLE box = NULLHANDLE;
    EXPECT_EQ(DbOpen("mail.box", &box), NOERROR);
    const MemoState state = ReadMemo(box, UnidOf(2));
    DbClose(box);
    return state;
  }();
  EXPECT_EQ(damaged.body_type, TYPE_MIME_PART) << log;
  EXPECT_NE(log.find("is damaged: drawn as far as its data goes"), std::string::npos) << log;
  const std::string picture = dir.File("damaged.eml");
  testing::WriteFile(picture, MemoMessage("mail.box", UnidOf(2)));
  const testing::ProgramRun drawn = testing::RunPythonCheck(
      {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py", picture});
  ASSERT_EQ(drawn.code, 0) << drawn.err;
  const json pictures = json::parse(drawn.out);
  ASSERT_EQ(pictures["images"].size(), 1u) << drawn.out;
  EXPECT_EQ(pictures["images"][0]["format"], "GIF") << drawn.out;
  EXPECT_EQ(pictures["images"][0]["size"], json::array({8, 3})) << drawn.out;

  const std::vector<json> heads = CheckHeads({path, picture});
  for (const json& h : heads) EXPECT_EQ(HeadFaults(h), "");

  // A mail1.box that is there but is no database is reported.
  testing::WriteFile(dir.File("mail1.box"), "not a database");
  const testing::ProgramRun again = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  const std::string second = testing::ReadFile(dir.File("qv.log")).substr(log.size());
  EXPECT_NE(second.find("Unable to open the mail box 'mail1.box'"), std::string::npos) << second;
}

// The objects the dynamic loader loaded into one run of the task, read
// from its own trace (LD_DEBUG=files, written to files named
// prefix.PID): every object a process maps, the dlopen'd among them.
std::string LoadedObjects(const testing::TempDataDir& dir, const std::string& prefix) {
  setenv("LD_DEBUG", "files", 1);
  setenv("LD_DEBUG_OUTPUT", dir.File(prefix).c_str(), 1);
  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  unsetenv("LD_DEBUG");
  unsetenv("LD_DEBUG_OUTPUT");
  EXPECT_EQ(task.code, 0) << task.err;
  std::string trace;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(prefix + ".", 0) == 0) trace += testing::ReadFile(e.path());
  return trace;
}

// The image library is opened only by a run that draws a picture: a pass
// over memos of text loads neither libgd nor our module; a pass over a memo
// with an old bitmap loads both and still draws it.
TEST(MailBoxCorpus, TheImageLibraryIsLoadedOnlyToDrawAPicture) {
  {
    testing::TempDataDir dir({"QRVADebug=1"});
    const std::string text = mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("Words")});
    ImportBox(dir, "mail.box",
              json::array({Memo(0, "Text", mime_test::CorpusBodyItems(text), true),
                           Memo(1, "More text", mime_test::CorpusBodyItems(text), true)}));
    const std::string words = LoadedObjects(dir, "text-run");
    ASSERT_NE(words.find("libsqlite3"), std::string::npos) << "no loader trace:\n" << words;
    EXPECT_EQ(words.find("libgd"), std::string::npos);
    EXPECT_EQ(words.find("libqvimaging"), std::string::npos);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen("mail.box", &db), NOERROR);
    EXPECT_EQ(ReadMemo(db, UnidOf(0)).body_type, TYPE_MIME_PART);
    DbClose(db);
  }

  testing::TempDataDir pictures({"QRVADebug=1"});
  const std::string bitmap =
      mime_test::StoredRecords({mime_test::Paragraph(), mime_test::Text("A picture")}) +
      DamagedBitmapRecords();
  ImportBox(pictures, "mail.box",
            json::array({Memo(0, "Picture", mime_test::CorpusBodyItems(bitmap), true)}));
  const std::string drawing = LoadedObjects(pictures, "picture-run");
  EXPECT_NE(drawing.find("libqvimaging"), std::string::npos);
  EXPECT_NE(drawing.find("libgd"), std::string::npos);
  const std::string path = pictures.File("picture.eml");
  testing::WriteFile(path, MemoMessage("mail.box", UnidOf(0)));
  const testing::ProgramRun drawn = testing::RunPythonCheck(
      {std::string(QV_SOURCE_DIR) + "/tests/export/check_related.py", path});
  if (drawn.code == 77) GTEST_SKIP() << "python3 email, html5lib or Pillow not available";
  ASSERT_EQ(drawn.code, 0) << drawn.err;
  const json found = json::parse(drawn.out);
  ASSERT_EQ(found["images"].size(), 1u) << drawn.out;
  EXPECT_EQ(found["images"][0]["format"], "GIF") << drawn.out;
}

}  // namespace
}  // namespace qv::mailbox_test
