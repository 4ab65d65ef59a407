// nQVDelvane64 end to end over a mail box of every rich-text body of the
// notes-cd corpus, each a held memo imported by qvdb (a long run as several
// Body items), with a picture memo, attachment memos (the files of the mail
// corpus, two behind file hotspots; a 3 MB, an empty and a non-ASCII named
// file), a held memo already in MIME and a memo not held. The task runs as an administrator starts it,
// over mail.box alone, over mail1.box and mail2.box, and with the plain-text
// alternative and quoted-printable. Every held memo comes out released and
// either converted (its message read by Python's email package) or saved as
// it came with its failure lines.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../export/mail_corpus_files.h"
#include "../export/mime_test_support.h"
#include "mailbox_support.h"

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

// One memo of the box and what the pass should make of it.
struct BoxMemo {
  std::string subject;
  json note;
  bool held = true;
  bool mime = false;           // held while already in MIME
  std::string box;             // the mail box it is in
  std::vector<std::string> expected;  // the texts of its text records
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

TEST(MailBoxCorpus, EveryHeldMemoIsReleasedAndConvertedOrSavedAsItCame) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  struct Run {
    const char* what;
    std::vector<std::string> ini;
    std::vector<std::string> boxes;
    bool plain_text;        // a text/plain alternative
    bool quoted_printable;  // every HTML part in UTF-8, quoted-printable
    // Each message written by `qvdb eml`; otherwise by the platform call
    // that qvdb eml makes, in this process (a process per message is the
    // slow part of the test under the sanitizers).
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
  };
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
    // The state before the pass and the texts each body holds.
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
            memos[n].expected = mime_test::ExpectedTexts(&session, &item);
          }
          NoteClose(note);
        }
        DbClose(db);
      }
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
        if (run.through_qvdb) {
          const testing::ProgramRun eml =
              testing::RunProgram(QVDB_BIN, {"eml", m.box, UnidOf(n), "--out", out});
          ASSERT_EQ(eml.code, 0) << eml.err;
        } else {
          testing::WriteFile(out, MemoMessage(m.box, UnidOf(n)));
        }
        converted.push_back(n);
        paths.push_back(out);
      } else {
        // A body that needs a writer stage not built yet: saved as it came.
        EXPECT_EQ(after.body_type, TYPE_COMPOSITE);
        EXPECT_EQ(after.body, m.before.body);
        EXPECT_EQ(after.version, "");
        EXPECT_NE(log.find(failed), std::string::npos) << log;
        EXPECT_NE(log.find(failed_note), std::string::npos);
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
      const testing::ProgramRun read = testing::RunProgram(
          "python3", {std::string(QV_SOURCE_DIR) + "/tests/export/check_attachments.py", paths[k]});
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
                std::vector<std::string>{});
      bool plain = false;
      for (const auto& part : p.json["parts"]) {
        if (part["type"] == "text/plain" && part["disposition"] != "attachment") plain = true;
        if (part["type"] == "text/html" && run.quoted_printable) {
          EXPECT_EQ(part["cte"], "quoted-printable");
          EXPECT_EQ(part["charset"], "utf-8");
        }
      }
      EXPECT_EQ(plain, run.plain_text);
    }
    std::printf("%s: %zu of %zu held rich-text memos converted\n", run.what, converted.size(),
                held_rich_text);
  }
}

}  // namespace
}  // namespace qv::mailbox_test
