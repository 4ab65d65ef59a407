// The header block read back by Python's email package and header registry:
// the mbox separator, sender and recipients (placeholders, Notes names that
// did not resolve, non-ASCII display names, 300 recipients folded),
// trace, priority and tracking headers, hostile item values, a buffer too
// small, the corpus spam mail's items on every corpus body, the stalwart
// reference addresses, and an mbox stream of 50 messages.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/optstring.h"
#include "export/mime_internal.h"
#include "export/python_checks.h"
#include "mail_reference.h"
#include "mime_test_support.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "support/python.h"

namespace qv::mime_test {
namespace {

// What check_headers.py read of one message.
struct Read {
  // One parsed object of the reader's output. Values() and Defects() index it directly, so a text
  // that did not parse, which RunReader keeps as a discarded value, cannot serve here; the callers
  // first compare the number of objects with the number of messages.
  nlohmann::json json;
  // The decoded values of the header name (as Python names it).
  std::vector<std::string> Values(const std::string& name) const {
    // Collects every header of that exact name in the order of the reader's list, so repeated
    // headers such as Received keep their sequence. The comparison is case-sensitive, while
    // Addresses() takes its keys in lower case.
    std::vector<std::string> out;
    for (const auto& h : json["headers"])
      if (h[0].get<std::string>() == name) out.push_back(h[1].get<std::string>());
    return out;
  }
  std::string Value(const std::string& name) const {
    const std::vector<std::string> v = Values(name);
    return v.empty() ? std::string("<none>") : v.front();
  }
  // [display name, addr-spec] of an address header (lower-case name).
  std::vector<std::pair<std::string, std::string>> Addresses(const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> out;
    // The object is const here, and operator[] on a const json must not be used with a key that is
    // absent, so a header without addresses is answered with an empty list before the lookup.
    if (!json["addresses"].contains(name)) return out;
    for (const auto& a : json["addresses"][name])
      out.emplace_back(a[0].get<std::string>(), a[1].get<std::string>());
    return out;
  }
  std::vector<std::string> Defects() const {
    return json["defects"].get<std::vector<std::string>>();
  }
};

// Runs the reader over files ("eml") or one mbox file ("mbox").
nlohmann::json RunReader(const std::string& mode, const std::vector<std::string>& paths) {
  // The argument order is the checker, the mode, then the paths. The eml output comes back in the
  // order of these paths, and the tests rely on it when they match result i to case i.
  std::vector<std::string> args = {QV_HEADER_CHECKER, mode};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  // A failed run is only recorded, not ended here, because this function returns a value and a
  // fatal assertion needs a void function. The callers' size checks then stop the test.
  EXPECT_EQ(run.code, 0) << run.err;
  // In mbox mode the whole output is one JSON document; in eml mode each line is a document of its
  // own. The last argument turns exceptions off, so malformed output becomes a discarded value
  // instead of ending the test by a throw.
  if (mode == "mbox") return nlohmann::json::parse(run.out, nullptr, false);
  nlohmann::json all = nlohmann::json::array();
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    // If the last line has no newline, end is npos and end - at is a huge count, which substr cuts
    // down to the rest of the text.
    all.push_back(nlohmann::json::parse(run.out.substr(at, end - at), nullptr, false));
    // Needed before the step below: npos + 1 wraps round to 0, and the loop would read the output
    // from its beginning again.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return all;
}

// Fixture for the header tests: a test fills note_ through these helpers, exports it, and reads
// the resulting file back through RunReader. The text encoding differs between helpers: SetList
// converts its UTF-8 entries to LMBCS itself, while AddText stores the bytes as they come and the
// tests hand SetText text that is already LMBCS or plain ASCII.
class MimeHeaderBlock : public MimeTest {
 public:
  // The case tables set items through these.
  using MimeTest::SetText;
  // A new note with the test's universal id and a small Body.
  void FreshNote() {
    // Starts each case from a note of its own, so items set by the case before cannot leak into
    // the next one. No sender, recipient or subject is set here, which is what the placeholder
    // cases depend on.
    NewNote();
    SetBody({Paragraph(), Text("Hello")});
  }
  void SetList(const char* name, const std::vector<std::string>& entries) {
    // The loop below only appends, so entries of an earlier list would stay in front of the new
    // ones without this. The status is not looked at because the item need not exist yet. An empty
    // vector leaves the note without the item.
    ItemDelete(note_, name, 0);
    for (const std::string& e : entries) {
      const std::string l = testing::Lmbcs(e);
      // The length is passed as a WORD, so one entry must stay below 65,536 bytes. A fatal
      // assertion leaves only this helper; the calling test goes on.
      ASSERT_EQ(ItemTextListAppend(note_, name, l.data(), static_cast<WORD>(l.size()), 1),
                NOERROR);
    }
  }
  // One more item of the name holding the text (items of one name pile up).
  void AddText(const char* name, const std::string& text) {
    // Unlike SetList, nothing is deleted first, so three calls with Received give three items. The
    // text is stored without conversion: non-ASCII callers pass it through GroupedLmbcs
    // beforehand.
    ASSERT_EQ(ItemAppend(note_, 0, name, 0, TYPE_TEXT, text.data(),
                         static_cast<DWORD>(text.size())),
              NOERROR);
  }
};

// Splits the raw message at line feeds up to the first empty line, the end of the header block.
// Folded headers are not joined: a continuation comes back as its own entry with its leading
// blank, so the tests can measure physical lines.
std::vector<std::string> RawHeaderLines(const std::string& message) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < message.size()) {
    const size_t end = message.find('\n', at);
    // Without a closing newline the count is npos and the rest of the text is taken.
    std::string line = message.substr(at, end == std::string::npos ? end : end - at);
    // An empty line is never stored, so callers may look at line[0] of every entry.
    if (line.empty()) break;
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal instead of throwing, since position 0 is valid
  // even for an empty string.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The LMBCS form of a non-Latin text: its characters carry group bytes
// below 0x20, which only the translation may read.
std::string GroupedLmbcs(const std::string& utf8) {
  // The check below makes sure that the sample really exercises group bytes: if the conversion
  // produced none, the case would pass without testing what it is there for. NUL is not counted,
  // and the cast to unsigned char keeps bytes from 0x80 up from being taken as negative, hence
  // smaller than 0x20, where char is signed.
  const std::string lmbcs = testing::Lmbcs(utf8);
  EXPECT_TRUE(std::any_of(lmbcs.begin(), lmbcs.end(),
                          [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x20; }))
      << utf8;
  return lmbcs;
}

// Words of the piece numbered one after the other, characters long at
// least: a text longer than any fixed buffer that folds at its blanks.
std::string Words(const std::string& piece, size_t characters) {
  // Words("anna", 5000) gives "anna0 anna1 anna2 ..." and stops after the word that reaches the
  // size, so the result may exceed it by part of a word. The size is counted in bytes: each "Иван"
  // takes eight in UTF-8. The running numbers make a lost or swapped word show up in a comparison.
  std::string text;
  for (int i = 0; text.size() < characters; ++i) text += (i ? " " : "") + piece + std::to_string(i);
  return text;
}

// Works in two passes: every case is exported first, then a single Python run reads all files, and
// only then do the checks run. cases, paths, raws and the reader's array therefore share one
// index. To add a case, add a row; the loops after the table need no change.
TEST_F(MimeHeaderBlock, EdgeCasesAsOneTable) {
  FakeGenerator fake;
  struct Case {
    const char* name;
    // Runs after FreshNote(), so a row sets only the items that matter to it.
    std::function<void(MimeHeaderBlock*)> items;
    const char* options;
    bool defects_allowed;  // a value kept as given that no reader takes as a date
    // Gets both the reader's view and the raw text; the raw text is for rows where the exact bytes
    // matter, such as the encoded form of a subject.
    std::function<void(const Read&, const std::string& raw)> check;
  };
  // The domain the export gives to a sender or recipient that has no internet address of its own;
  // the expected addresses below are built from it.
  const std::string dummy = "unknown-domain.invalid";
  const std::vector<Case> cases = {
      {"no sender or recipient items", [](MimeHeaderBlock*) {}, "", false,
       [&](const Read& r, const std::string&) {
         // With no items at all, From and To still carry one placeholder address each, and
         // X-Priority falls back to 3. Sender and Importance are left out instead of being filled
         // in.
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         EXPECT_TRUE(StartsWith(r.Addresses("from")[0].first, "Generated by Quorvanta Delvane"));
         EXPECT_EQ(r.Addresses("from")[0].second, "unknown@" + dummy);
         ASSERT_EQ(r.Addresses("to").size(), 1u);
         EXPECT_TRUE(StartsWith(r.Addresses("to")[0].first, "undisclosed-recipients <Generated"));
         EXPECT_EQ(r.Addresses("to")[0].second, "unknown@" + dummy);
         EXPECT_TRUE(StartsWith(r.json["unixfrom"].get<std::string>(), "From unknown@" + dummy + " "));
         EXPECT_EQ(r.Value("Sender"), "<none>");
         EXPECT_EQ(r.Value("X-Priority"), "3");
         EXPECT_EQ(r.Value("Importance"), "<none>");
       }},
      {"Subject Grüße", [](MimeHeaderBlock* t) { t->SetText("Subject", testing::Lmbcs("Grüße")); },
       "", false,
       [](const Read& r, const std::string& raw) {
         // The seven UTF-8 bytes 47 72 C3 BC C3 9F 65 become twelve base64 characters. The
         // newlines on both sides pin the header to exactly one unfolded line.
         EXPECT_NE(raw.find("\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\n"), std::string::npos);
         EXPECT_EQ(r.Value("Subject"), "Grüße");
       }},
      {"PrependSubject= before an ASCII subject",
       [](MimeHeaderBlock* t) { t->SetText("Subject", "Unsent plan"); }, "PrependSubject='[DRAFT]'", false,
       [](const Read& r, const std::string& raw) {
         // The prefix is joined without a blank, so an option that wants one has to bring it
         // along, as '[J] ' does in the journal test.
         EXPECT_NE(raw.find("\nSubject: [DRAFT]Unsent plan\n"), std::string::npos);
         EXPECT_EQ(r.Value("Subject"), "[DRAFT]Unsent plan");
       }},
      {"PrependSubject= encoded with a subject that is not ASCII",
       [](MimeHeaderBlock* t) { t->SetText("Subject", testing::Lmbcs("Grüße")); }, "PrependSubject='[DRAFT]'",
       false, [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("Subject"), "[DRAFT]Grüße"); }},
      {"PrependSubject= before the placeholder of a note without subject", [](MimeHeaderBlock*) {},
       "PrependSubject='[DRAFT]'", false,
       [](const Read& r, const std::string&) {
         // Only the beginning is compared, since the rest of the placeholder is not fixed by this
         // case.
         EXPECT_TRUE(StartsWith(r.Value("Subject"), "[DRAFT]Export of Body from ")) << r.Value("Subject");
       }},
      {"PrependSubject= alone for an empty subject", [](MimeHeaderBlock* t) { t->SetText("Subject", ""); },
       "PrependSubject='[DRAFT]'", false,
       [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("Subject"), "[DRAFT]"); }},
      {"Importance 1", [](MimeHeaderBlock* t) { t->SetText("Importance", "1"); }, "", false,
       [](const Read& r, const std::string&) {
         // One Importance item of 1 feeds three headers. The row with tracking and priority items
         // shows that X_Priority and X_MSMail_Priority items take precedence over the values
         // derived here.
         EXPECT_EQ(r.Value("X-MSMail-Priority"), "High");
         EXPECT_EQ(r.Value("X-Priority"), "1");
         EXPECT_EQ(r.Value("Importance"), "High");
       }},
      {"ExpFrom= empty", [](MimeHeaderBlock* t) { t->SetText("From", "anna@example.com"); },
       "ExpFrom=''", false,
       [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("From"), "<none>"); }},
      {"ExpDate= empty as given", [](MimeHeaderBlock*) {}, "ExpDate=''", true,
       [](const Read&, const std::string& raw) {
         // Read from the raw text because the value is no date; for the same reason this row alone
         // allows defects.
         EXPECT_NE(raw.find("\nDate: <Not successfully retrieved>\n"), std::string::npos);
       }},
      {"undisclosed-recipients with DefaultBCC=",
       [](MimeHeaderBlock* t) { t->SetList("SendTo", {"undisclosed-recipients:;"}); },
       "DefaultBCC='boss@example.com'", false,
       [](const Read& r, const std::string&) {
         // The empty group counts as no real recipient, so it is kept in To and the DefaultBCC=
         // address is added as Bcc. The next row shows the opposite: one real address in SendTo
         // and no Bcc appears.
         EXPECT_EQ(r.Value("To"), "undisclosed-recipients:;");
         ASSERT_EQ(r.Addresses("bcc").size(), 1u);
         EXPECT_EQ(r.Addresses("bcc")[0].second, "boss@example.com");
       }},
      {"a real recipient leaves DefaultBCC= out",
       [](MimeHeaderBlock* t) { t->SetList("SendTo", {"anna@example.com"}); },
       "DefaultBCC='boss@example.com'", false,
       [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("Bcc"), "<none>"); }},
      {"the Received recipient after \"for \"",
       [](MimeHeaderBlock* t) {
         // A tab, not a blank, stands before "for", so the search for the recipient has to accept
         // either kind of white space there.
         t->AddText("Received", "from a.example by b.example\tfor <jesse@example.org>; Fri, 8 Aug 2014");
       },
       "", false,
       [](const Read& r, const std::string&) {
         // The note has no recipient items, so the address found in the trace line is written as
         // Bcc.
         ASSERT_EQ(r.Addresses("bcc").size(), 1u);
         EXPECT_EQ(r.Addresses("bcc")[0].second, "jesse@example.org");
       }},
      {"three Received items, one header each",
       [](MimeHeaderBlock* t) {
         // The newest hop comes first, as in a delivered message, and the headers must come out in
         // the same sequence.
         t->AddText("Received", "from one.example by two.example; Fri, 8 Aug 2014 13:18:41 -0400");
         t->AddText("Received", "from three.example by one.example; Fri, 8 Aug 2014 13:18:40 -0400");
         t->AddText("Received", "by three.example; Fri, 8 Aug 2014 13:18:39 -0400");
       },
       "", false,
       [](const Read& r, const std::string&) {
         const std::vector<std::string> received = r.Values("Received");
         ASSERT_EQ(received.size(), 3u);
         EXPECT_EQ(received[0], "from one.example by two.example; Fri, 8 Aug 2014 13:18:41 -0400");
         EXPECT_EQ(received[2], "by three.example; Fri, 8 Aug 2014 13:18:39 -0400");
       }},
      {"$DelayedImagesOK oK", [](MimeHeaderBlock* t) { t->SetText("$DelayedImagesOK", "oK"); }, "",
       false, [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("X-Unsent"), "1"); }},
      {"$DelayedImagesOK no", [](MimeHeaderBlock* t) { t->SetText("$DelayedImagesOK", "no"); }, "",
       false, [](const Read& r, const std::string&) { EXPECT_EQ(r.Value("X-Unsent"), "<none>"); }},
      {"a 130-character sender without @",
       [](MimeHeaderBlock* t) { t->SetText("From", std::string(130, 'a')); }, "", false,
       [&](const Read& r, const std::string&) {
         // The separator reads "From ", the address, a blank and the date. The address thus starts
         // at offset 5 and runs to the next blank.
         const std::string unixfrom = r.json["unixfrom"].get<std::string>();
         const std::string sender = unixfrom.substr(5, unixfrom.find(' ', 5) - 5);
         EXPECT_EQ(sender.size(), 127u) << sender;
         // The separator's address is held to 127 characters by shortening the local part, not the
         // domain: 127 less one for the @ and 22 for the domain leaves 104 letters of the 130. The
         // From header is not shortened and keeps all 130 as its display name.
         EXPECT_EQ(sender, std::string(127 - 1 - dummy.size(), 'a') + "@" + dummy);
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         EXPECT_EQ(r.Addresses("from")[0].first, std::string(130, 'a'));
       }},
      {"Notes names that did not resolve and a non-ASCII display name",
       [](MimeHeaderBlock* t) {
         t->SetText("From", "CN=Anna Berg/O=Acme");
         // Three kinds of recipient in one list: a Notes name without an address, a non-ASCII
         // display name, and a quoted name whose comma must not be taken for a separator between
         // recipients.
         t->SetList("SendTo", {"CN=Bob Stone/OU=Sales/O=Acme", "Jörg Müller <joerg@example.com>",
                               "\"Berg, Anna\" <anna@example.com>"});
         t->SetList("CopyTo", {"Carla Diaz/Acme@AcmeDomain"});
       },
       "", false,
       [&](const Read& r, const std::string&) {
         using P = std::pair<std::string, std::string>;
         // An unresolved CN=Anna Berg/O=Acme is shown in abbreviated form as Anna Berg/Acme, and
         // its common name with an underscore for the blank becomes the local part of the
         // placeholder address.
         EXPECT_EQ(r.Addresses("from"),
                   (std::vector<P>{{"Anna Berg/Acme", "Anna_Berg@" + dummy}}));
         EXPECT_EQ(r.Addresses("to"),
                   (std::vector<P>{{"Bob Stone/Sales/Acme", "Bob_Stone@" + dummy},
                                   {"Jörg Müller", "joerg@example.com"},
                                   {"Berg, Anna", "anna@example.com"}}));
         // The @AcmeDomain at the end of the stored name appears neither in the display name nor
         // in the address.
         EXPECT_EQ(r.Addresses("cc"), (std::vector<P>{{"Carla Diaz/Acme", "Carla_Diaz@" + dummy}}));
         EXPECT_EQ(r.Addresses("sender"), r.Addresses("from"));
         EXPECT_TRUE(StartsWith(r.json["unixfrom"].get<std::string>(),
                                "From Anna_Berg@" + dummy + " "));
       }},
      {"300 recipients folded",
       [](MimeHeaderBlock* t) {
         std::vector<std::string> many;
         for (int i = 0; i < 300; ++i) many.push_back("user" + std::to_string(i) + "@example.com");
         t->SetList("SendTo", many);
       },
       "", false,
       [](const Read& r, const std::string&) {
         // The addresses alone come to 5,590 characters (10 of 17, 90 of 18, 200 of 19), so at 78
         // a line the header needs at least 72 lines. The count shows that no fold lost or split
         // an address.
         const auto to = r.Addresses("to");
         ASSERT_EQ(to.size(), 300u);
         EXPECT_EQ(to[299].second, "user299@example.com");
         EXPECT_LE(r.json["longest"].get<int>(), 78);
       }},
      {"Precedence of two values, BlindCopyTo",
       [](MimeHeaderBlock* t) {
         t->SetList("Precedence", {"bulk", "list"});
         t->SetList("BlindCopyTo", {"hidden@example.com"});
       },
       "", false,
       [](const Read& r, const std::string&) {
         // The values of a Precedence list are joined by a comma and a blank into one header,
         // whereas each entry of $MIMETrack becomes a header of its own, as the next row checks.
         EXPECT_EQ(r.Value("Precedence"), "bulk, list");
         ASSERT_EQ(r.Addresses("bcc").size(), 1u);
         EXPECT_EQ(r.Addresses("bcc")[0].second, "hidden@example.com");
       }},
      {"tracking and priority items",
       [](MimeHeaderBlock* t) {
         t->SetList("$MIMETrack", {"Itemize by SMTP Server on Arcturus/Frost at 08/08/2014",
                                   "Serialize by Router on Arcturus/Frost at 08/08/2014"});
         t->SetText("X_Priority", "2");
         t->SetText("X_MSMail_Priority", "Normal");
         t->SetText("Importance", "1");
       },
       "", false,
       [](const Read& r, const std::string&) {
         EXPECT_EQ(r.Values("X-MIMETrack"),
                   (std::vector<std::string>{
                       "Itemize by SMTP Server on Arcturus/Frost at 08/08/2014",
                       "Serialize by Router on Arcturus/Frost at 08/08/2014"}));
         // Importance 1 alone would give 1 and High for these two headers; the note's own
         // X_Priority and X_MSMail_Priority items win, and only Importance is still derived.
         EXPECT_EQ(r.Value("X-Priority"), "2");
         EXPECT_EQ(r.Value("X-MSMail-Priority"), "Normal");
         EXPECT_EQ(r.Value("Importance"), "High");
         EXPECT_EQ(r.Value("X-MimeOLE"),
                   "Produced By Quorvanta Delvane - Quorvanta Delvane 5.73");
       }},
      {"a Cyrillic Notes name in From",
       [](MimeHeaderBlock* t) { t->SetText("From", GroupedLmbcs("CN=Иван Петров/O=Акме")); }, "",
       false,
       [](const Read& r, const std::string&) {
         // Exactly one address is expected: a group byte or a translated character taken for a
         // separator would change the count or cut the name.
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         EXPECT_EQ(r.Addresses("from")[0].first, "Иван Петров/Акме");
         EXPECT_EQ(r.Addresses("sender"), r.Addresses("from"));
       }},
      {"a Japanese Notes name in Principal",
       [](MimeHeaderBlock* t) { t->SetText("Principal", GroupedLmbcs("CN=山田太郎/O=例")); }, "",
       false,
       [](const Read& r, const std::string&) {
         // The note has no From item here, so the header has to come from Principal.
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         EXPECT_EQ(r.Addresses("from")[0].first, "山田太郎/例");
       }},
      {"a Greek display name in INetFrom",
       [](MimeHeaderBlock* t) { t->SetText("INetFrom", GroupedLmbcs("Γιώργος <g@example.com>")); },
       "", false,
       [](const Read& r, const std::string&) {
         using P = std::pair<std::string, std::string>;
         EXPECT_EQ(r.Addresses("from"), (std::vector<P>{{"Γιώργος", "g@example.com"}}));
         EXPECT_EQ(r.Addresses("sender"), r.Addresses("from"));
       }},
      {"Received, $MIMETrack and Precedence in Japanese",
       [](MimeHeaderBlock* t) {
         // AddText stores bytes as given, so this value is converted first; the two SetList values
         // below are passed as UTF-8 because SetList converts them itself.
         t->AddText("Received", GroupedLmbcs("from 山田 by 例; Fri, 8 Aug 2014"));
         t->SetList("$MIMETrack", {"Itemize by 山田"});
         t->SetList("Precedence", {"一括"});
       },
       "", false,
       [](const Read& r, const std::string&) {
         EXPECT_EQ(r.Value("Received"), "from 山田 by 例; Fri, 8 Aug 2014");
         EXPECT_EQ(r.Value("X-MIMETrack"), "Itemize by 山田");
         EXPECT_EQ(r.Value("Precedence"), "一括");
       }},
      {"a From of 5,000 characters",
       [](MimeHeaderBlock* t) { t->SetText("From", Words("anna", 5000)); }, "", false,
       [](const Read& r, const std::string&) {
         // The name has no address, so its whole text is the display name. Comparing it with a
         // fresh Words() call checks both the length and the order of the words.
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         EXPECT_EQ(r.Addresses("from")[0].first, Words("anna", 5000));
         EXPECT_EQ(r.Addresses("sender"), r.Addresses("from"));
       }},
      {"a Cyrillic Principal of 5,000 bytes",
       [](MimeHeaderBlock* t) { t->SetText("Principal", GroupedLmbcs(Words("Иван", 5000))); }, "",
       false,
       [](const Read& r, const std::string&) {
         ASSERT_EQ(r.Addresses("from").size(), 1u);
         // Every word, in order (the reader keeps a blank where a fold
         // splits encoded words).
         EXPECT_EQ(Squeezed(r.Addresses("from")[0].first), Squeezed(Words("Иван", 5000)));
       }},
      {"Received, $MIMETrack and Precedence of 6,000 characters",
       [](MimeHeaderBlock* t) {
         t->AddText("Received", Words("from", 6000));
         t->SetList("$MIMETrack", {Words("track", 6000)});
         t->SetList("Precedence", {Words("bulk", 6000)});
       },
       "", false,
       [](const Read& r, const std::string&) {
         // These texts are ASCII with a blank between words. Folding at a blank and unfolding must
         // therefore give back the identical string, and no squeezing is needed.
         EXPECT_EQ(r.Value("Received"), Words("from", 6000));
         EXPECT_EQ(r.Value("X-MIMETrack"), Words("track", 6000));
         EXPECT_EQ(r.Value("Precedence"), Words("bulk", 6000));
       }},
      {"an empty $MessageID and an empty PostedDate",
       [](MimeHeaderBlock* t) {
         t->SetText("$MessageID", "");
         t->SetText("PostedDate", "");
       },
       "", false,
       [](const Read& r, const std::string&) {
         // Present but empty items are treated differently: an empty $MessageID drops the header,
         // while an empty PostedDate still leads to a Date.
         EXPECT_EQ(r.Value("Message-ID"), "<none>");
         EXPECT_NE(r.Value("Date"), "<none>");
       }},
  };
  std::vector<std::string> paths, raws;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshNote();
    c.items(this);
    // An mbox file: its message opens with the separator line the cases
    // read (an .eml file has none).
    const std::string name = "e" + std::to_string(index++) + ".mbox";
    // The options belong to this one export. The raw text is kept because the checks run only
    // after the loop has replaced the note several times.
    raws.push_back(Export(name, c.options));
    paths.push_back(data_.File(name));
  }
  // The files are named .mbox, yet they are read in eml mode: each holds one message, and its
  // separator line is reported as unixfrom.
  const nlohmann::json read = RunReader("eml", paths);
  // Fatal on purpose, since the loop below indexes the reader's array by case number.
  ASSERT_EQ(read.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Read r{read[i]};
    if (!cases[i].defects_allowed) EXPECT_TRUE(r.Defects().empty()) << r.json.dump();
    EXPECT_TRUE(r.json["ascii"].get<bool>());
    EXPECT_FALSE(r.json["trailing_blank"].get<bool>());
    // 998 characters is the limit RFC 5322 sets for a line without its line end. The tighter 78 is
    // checked only in the row about folding.
    EXPECT_LE(r.json["longest"].get<int>(), 998);
    cases[i].check(r, raws[i]);
  }
}

// Values that try to add header lines of their own, values too long for a
// line and a list too long for any buffer: no line is added, every line
// stays within 998 characters, and every recipient is written.
TEST_F(MimeHeaderBlock, HostileValuesAddNoHeaderAndStayWithinTheLineLimit) {
  FakeGenerator fake;
  struct Case {
    const char* name;
    std::function<void(MimeHeaderBlock*)> items;
    const char* options;
  };
  // Appended to a normal value, this would start a header line of its own if the CR LF were
  // written through. The x keeps some text in front of the break.
  const std::string injected = "x\r\nBcc: evil@example.com";
  const std::vector<Case> cases = {
      {"From", [&](MimeHeaderBlock* t) { t->SetText("From", "anna@example.com" + injected); }, ""},
      {"SendTo", [&](MimeHeaderBlock* t) { t->SetList("SendTo", {"anna@example.com" + injected}); },
       ""},
      {"Received", [&](MimeHeaderBlock* t) { t->AddText("Received", "from a" + injected); }, ""},
      {"Precedence", [&](MimeHeaderBlock* t) { t->SetText("Precedence", "bulk" + injected); }, ""},
      {"Subject", [&](MimeHeaderBlock* t) { t->SetText("Subject", "Hi" + injected); }, ""},
      {"ExpTo=", [](MimeHeaderBlock*) {}, "ExpTo='a@example.com\r\nBcc: evil@example.com'"},
      {"PrependSubject=", [](MimeHeaderBlock*) {}, "PrependSubject='a\r\nBcc: evil@example.com '"},
      {"a 100 KB Received",
       [](MimeHeaderBlock* t) { t->AddText("Received", "from " + std::string(40000, 'r')); }, ""},
  };
  std::vector<std::string> paths;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshNote();
    // Set before the row's items, so the note has a real recipient and a Bcc derived for lack of
    // one cannot blur the result. The SendTo row replaces this list, as SetList deletes the item
    // first.
    SetList("SendTo", {"anna@example.com"});
    c.items(this);
    const std::string name = "h" + std::to_string(index++) + ".eml";
    const std::string raw = Export(name, c.options);
    // The raw lines are checked besides the parsed result. Injected text may survive inside a
    // value, but not at the start of a line; a folded continuation begins with white space and so
    // does not match.
    for (const std::string& line : RawHeaderLines(raw)) {
      EXPECT_FALSE(StartsWith(line, "Bcc:")) << line;
      // The decisive row is the Received value with 40,000 equal letters in a row: it has no blank
      // to fold at, so breaking at blanks alone would not keep the limit.
      EXPECT_LE(line.size(), 998u);
    }
    paths.push_back(data_.File(name));
  }
  const nlohmann::json read = RunReader("eml", paths);
  ASSERT_EQ(read.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Read r{read[i]};
    EXPECT_EQ(r.Value("Bcc"), "<none>");
    EXPECT_TRUE(r.json["ascii"].get<bool>());
  }

  // As many SendTo entries as the item holds: every one in the To header.
  // The first 60,000 bytes of the list are stored in one call (appending
  // entry by entry rewrites the whole list each time); the rest are
  // appended until the item refuses one.
  FreshNote();
  // Stored completely, these 10,000 entries would take 118,892 bytes as a text list, far above
  // what the sizes in WORD can express, so the item has to refuse one before the end.
  std::vector<std::string> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back("u" + std::to_string(i) + "@x.io");
  // Holds pointers into the strings of entries, which must stay unchanged until the list has been
  // built.
  std::vector<const char*> bulk;
  size_t bulk_bytes = 2;  // the entry count
  for (const std::string& e : entries) {
    // Each entry costs its text plus a two-byte length. Entries u0 to u999 bring the size to
    // 10,892; after that each takes 12 bytes, so 4,092 more fit and the loop stops at 5,092
    // entries and 59,996 bytes.
    if (bulk_bytes + 2 + e.size() > 60000) break;
    bulk.push_back(e.c_str());
    bulk_bytes += 2 + e.size();
  }
  DHANDLE list = NULLHANDLE;
  DWORD list_size = 0;
  ASSERT_EQ(TextListCreate(bulk.data(), nullptr, static_cast<WORD>(bulk.size()), 0, &list, &list_size),
            NOERROR);
  // The status is kept in a variable so that the list is unlocked and freed before the assertion
  // can leave the test.
  const STATUS appended =
      ItemAppend(note_, ITEM_SUMMARY, "SendTo", 0, TYPE_TEXT_LIST, MemLock(list), list_size);
  MemUnlock(list);
  MemFree(list);
  ASSERT_EQ(appended, NOERROR);
  WORD stored = static_cast<WORD>(bulk.size());
  // Continues with the first entry that is not in the bulk list, so the item holds an unbroken run
  // from u0 on. The first refusal ends the loop, and stored is then the exact number of addresses
  // to look for.
  for (size_t i = bulk.size(); i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (ItemTextListAppend(note_, "SendTo", e.data(), static_cast<WORD>(e.size()), 1) != NOERROR)
      break;
    ++stored;
  }
  ASSERT_GT(stored, bulk.size());  // the item's limit was reached by appending
  // Together with the line above, this shows that some appends succeeded and at least one was
  // refused. If either fails, the sizes chosen here no longer reach the limit and the count below
  // would prove little.
  ASSERT_LT(stored, entries.size());
  // Counted here: a reader's address parser takes minutes over this list.
  size_t to_addresses = 0;
  bool in_to = false;
  for (const std::string& line : RawHeaderLines(Export("many.eml"))) {
    EXPECT_LE(line.size(), 78u) << line;
    // A line that does not begin with white space opens a new header and decides whether To is
    // being read; a continuation keeps the state of the header it belongs to.
    if (line[0] != ' ' && line[0] != '\t') in_to = StartsWith(line, "To:");
    if (!in_to) continue;
    // Every entry contains @x.io exactly once, so counting the occurrences on a line counts its
    // addresses.
    for (size_t at = line.find("@x.io"); at != std::string::npos; at = line.find("@x.io", at + 1))
      ++to_addresses;
  }
  EXPECT_EQ(to_addresses, stored);
}

// A 600-byte buffer without a callback: the header block stops at its end.
TEST_F(MimeHeaderBlock, ASmallBufferWithoutCallbackIsTooSmall) {
  FakeGenerator fake;
  FreshNote();
  std::vector<std::string> many;
  // These addresses take 1,790 characters, so the To header alone is larger than the buffer
  // whatever else the message carries.
  for (int i = 0; i < 100; ++i) many.push_back("user" + std::to_string(i) + "@example.com");
  SetList("SendTo", many);
  std::vector<char> buffer(600);
  // Goes in as the capacity and is overwritten by the call. Afterwards it has to be below 600, so
  // the refused write did not claim the full buffer.
  DWORD length = static_cast<DWORD>(buffer.size());
  item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, 1,
                            0, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item_->status, ERR_QV_BUFFER_TOO_SMALL);
  EXPECT_LT(length, buffer.size());
}

// 50 messages into one stream as the task's mbox export writes them: the
// mbox reader finds each with its headers, and a body line beginning
// "From " stays in its message.
TEST_F(MimeHeaderBlock, FiftyMessagesInOneMboxStream) {
  FakeGenerator fake;
  // The body text lives outside this test and is handed out by reference, so it is saved here and
  // put back after the last export.
  const std::string before = FakeBody::Text();
  // Two lines need quoting: one that begins with "From " and would pass for a separator, and one
  // that already carries a > and must gain a second, so that a reader can tell the two apart.
  FakeBody::Text() = "<html><body><p>Hello</p>\nFrom here on\n>From the quote\n</body></html>";
  const std::string path = data_.File("box.mbox");
  FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 50; ++i) {
    FreshNote();
    SetText("From", "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.com>");
    SetList("SendTo", {"r" + std::to_string(i) + "@example.com"});
    SetText("Subject", "Message " + std::to_string(i));
    // No file name is passed: the message goes to the open stream, each call continuing where the
    // one before ended. The Extension option selects the mbox form with its separator line.
    item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Extension='.mbox'", 0, "", 0, nullptr,
                         0, stream);
    EXPECT_EQ(item_->status, NOERROR);
  }
  // Closed before Python reads the path, because part of the text may still sit in the stream's
  // buffer.
  std::fclose(stream);
  FakeBody::Text() = before;
  const nlohmann::json box = RunReader("mbox", {path});
  // An unquoted "From " in a body would split that message in two and raise this number above 50.
  ASSERT_EQ(box.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const Read r{box[i]};
    EXPECT_TRUE(r.Defects().empty()) << r.json.dump();
    ASSERT_EQ(r.Addresses("from").size(), 1u) << r.json.dump();
    ASSERT_EQ(r.Addresses("to").size(), 1u) << r.json.dump();
    EXPECT_EQ(r.Addresses("from")[0].second, "s" + std::to_string(i) + "@example.com");
    EXPECT_EQ(r.Addresses("to")[0].second, "r" + std::to_string(i) + "@example.com");
    EXPECT_EQ(r.Value("Subject"), "Message " + std::to_string(i));
    const std::string body = r.json["body"].get<std::string>();
    // The reader leaves the quoting in place, so the added > is visible: "From here on" has gained
    // one, and ">From the quote" in the next check has two.
    EXPECT_NE(body.find("\n>From here on\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\n>>From the quote\n"), std::string::npos) << body;
  }
}

// The From, To and Cc entries of the stalwart reference parses stored as
// the memo's address items: the registry gives back each display name and
// addr-spec; the Bcc from BlindCopyTo.
TEST_F(MimeHeaderBlock, StalwartAddressesReadBack) {
  const std::string dir = testing::CorpusDir("mail");
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  FakeGenerator fake;
  const nlohmann::json entries = testing::MailReference({"stalwart", dir + "/stalwart"});
  ASSERT_FALSE(entries.empty());
  std::vector<std::string> paths;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = entries[i]["entry"].get<std::string>();
    FreshNote();
    // The same entry goes into four items to compare every address header with one expected pair.
    // It is converted here but not below, since SetList does its own conversion.
    SetText("From", testing::Lmbcs(entry));
    // A second recipient follows the entry, so an entry with a comma or an unclosed quote that
    // swallowed its neighbour would change the number of To addresses.
    SetList("SendTo", {entry, "second@example.com"});
    SetList("CopyTo", {entry});
    SetList("BlindCopyTo", {entry});
    const std::string name = "s" + std::to_string(i) + ".eml";
    Export(name);
    paths.push_back(data_.File(name));
  }
  const nlohmann::json read = RunReader("eml", paths);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& e = entries[i];
    SCOPED_TRACE(e["origin"].get<std::string>() + ": " + e["entry"].get<std::string>());
    const Read r{read[i]};
    EXPECT_TRUE(r.Defects().empty()) << r.json.dump();
    const std::string entry = e["entry"].get<std::string>();
    // Without an angle bracket the entry is a bare address, and the header is expected to have no
    // display name, whatever the reference gives as display.
    const std::string display =
        entry.find('<') != std::string::npos ? e["display"].get<std::string>() : "";
    const std::pair<std::string, std::string> want{display, e["address"].get<std::string>()};
    for (const char* header : {"from", "cc", "bcc"}) {
      SCOPED_TRACE(header);
      ASSERT_EQ(r.Addresses(header).size(), 1u);
      EXPECT_EQ(r.Addresses(header)[0], want);
    }
    // Two addresses are required, but only the first is compared; the second is there for the
    // count.
    ASSERT_EQ(r.Addresses("to").size(), 2u);
    EXPECT_EQ(r.Addresses("to")[0], want);
    EXPECT_TRUE(r.json["ascii"].get<bool>());
  }
}

// Every corpus body as the Body of a memo carrying the mail items of the
// corpus spam mail: no header defect, From, To and Subject as the stored
// RFC 822 items say, the four Received headers and the tracking item.
TEST_F(MimeHeaderBlock, CorpusBodiesWithTheSpamMailItems) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "no corpus rich text";
  const std::string dxl = dir + "/dxl/domino-jnx/testJsonSerialization/spam.xml";
  const std::string db_path = data_.File("spam.nsf");
  // The order matters: the database has to exist before the DXL can be imported into it, and both
  // runs must be over before it is opened here.
  ASSERT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import-dxl", db_path, dxl});
  ASSERT_EQ(imported.code, 0) << imported.err;
  DBHANDLE spam = 0;
  ASSERT_EQ(DbOpen(db_path.c_str(), &spam), NOERROR);
  NOTEHANDLE source = NULLHANDLE;
  ASSERT_EQ(NoteOpen(spam, 0x104, 0, &source), NOERROR);

  std::vector<std::string> paths;
  std::vector<size_t> written;  // the corpus bodies whose message was written
  for (size_t i = 0; i < corpus.size(); ++i) {
    NewNote();
    // Every item of the spam mail but its Body.
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    // A null name walks over all items of the note. Each step passes the current item as the
    // starting point and receives the next in the same variable; any status other than NOERROR
    // ends the walk.
    for (STATUS s = NSFItemInfo(source, nullptr, 0, &item, &type, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(source, item, nullptr, 0, &item, &type, &value, &length)) {
      char name[256] = {};
      WORD flags = 0;
      ItemDescribe(source, item, &flags, name, sizeof name);
      // Body is left out because the corpus body takes its place below. Items of one name pile up,
      // so a copied one would stand in front of it. $FILE items are not copied either.
      if (EqualsNoCase(name, "Body") || EqualsNoCase(name, "$FILE")) continue;
      ItemCopyInto(note_, item);
    }
    // A corpus body can consist of several stored values. Each is appended as a Body item of its
    // own, in the order given, so the sequence of the rich text is kept.
    const std::vector<std::string> values = StoredItemValues(corpus[i].bytes);
    for (const std::string& v : values)
      ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, v.data(),
                           static_cast<DWORD>(v.size())),
                NOERROR);
    Connect();
    const std::string name = "c" + std::to_string(i) + ".mbox";  // with its separator line
    Export(name);
    // A message the call fails (a picture it cannot carry) leaves no file.
    if (item_->status != 0) {
      EXPECT_FALSE(std::filesystem::exists(data_.File(name))) << corpus[i].origin;
      continue;
    }
    paths.push_back(data_.File(name));
    // Kept in step with paths: if body 1 fails, written holds 0 and 2, and the reader's second
    // result belongs to corpus body 2.
    written.push_back(i);
  }
  // The source note is needed by every round of the loop, so it is closed only now, and before the
  // database it comes from.
  NoteClose(source);
  DbClose(spam);

  const nlohmann::json read = RunReader("eml", paths);
  ASSERT_EQ(read.size(), written.size());
  for (size_t k = 0; k < written.size(); ++k) {
    // Translates the position in the reader's array back to the corpus body, so that a failure
    // names the right origin.
    const size_t i = written[k];
    SCOPED_TRACE(corpus[i].origin);
    const Read r{read[k]};
    EXPECT_TRUE(r.Defects().empty()) << r.json.dump().substr(0, 600);
    EXPECT_TRUE(r.json["ascii"].get<bool>());
    EXPECT_LE(r.json["longest"].get<int>(), 998);
    EXPECT_EQ(r.Value("From"), "Louis Vuitton <newsletter@lvbagsforyou.com>");
    EXPECT_EQ(r.Value("To"), "jesse@secondfoundation.org");
    EXPECT_EQ(r.Value("Subject"), "Extra 60% 0ff EVERYTHING + Lots More Summer Savings.");
    // The reader gives seconds since 1970 in UTC: 13:18:33 at -0400 is 17:18:33 UTC, so an offset
    // lost on the way would shift the value by 14,400.
    EXPECT_EQ(r.json["date"], 1407518313.0);  // Fri, 8 Aug 2014 13:18:33 -0400
    const std::vector<std::string> received = r.Values("Received");
    ASSERT_EQ(received.size(), 4u);
    // Both sides are squeezed because the stored header was folded on its way in and may be folded
    // elsewhere on its way out; only the text counts, not its blanks.
    EXPECT_EQ(Squeezed(received[0]),
              Squeezed("from cx-a.mxthunder.net ([108.60.195.213]) by arcturus.frostillic.us "
                       "(IBM Domino Release 9.0.1FP1HF278) with ESMTP id 2014080813184140-134 ; "
                       "Fri, 8 Aug 2014 13:18:41 -0400"));
    EXPECT_EQ(Squeezed(r.Value("X-MIMETrack")),
              Squeezed("Itemize by SMTP Server on Arcturus/Frost(Release 9.0.1FP1HF278 | June 16, "
                       "2014) at 08/08/2014 01:18:41 PM"));
    // The blank at the end of the expected text makes sure that the address stops there.
    EXPECT_TRUE(StartsWith(r.json["unixfrom"].get<std::string>(),
                           "From newsletter@lvbagsforyou.com "));
  }
}

}  // namespace
}  // namespace qv::mime_test

namespace qv::mime_test {
namespace {

// Asks for the size first and lets the session copy into a string of exactly that length. Reading
// does not empty the stream, which is why the test can read it again after a second export and
// find the first part still in front.
std::string JournalStream(LSXLsiSession* session) {
  const DWORD length = session->LengthOfCachedStuff("JournalHeader");
  std::string text(length, '\0');
  session->CopyFromCachedStuff(length, "JournalHeader", text.data());
  return text;
}

// The journal header at both levels: one line per sender, subject, message
// id and recipient, appended call after call; Bcc goes there instead of
// into the message.
TEST_F(MimeHeaderBlock, JournalHeaderLevelsAppendToTheStream) {
  FakeGenerator fake;
  FreshNote();
  SetText("From", "Anna <anna@example.com>");
  SetList("SendTo", {"bob@example.com", "carl@example.com"});
  SetList("CopyTo", {"dora@example.com"});
  SetList("BlindCopyTo", {"eve@example.com"});
  SetText("Subject", testing::Lmbcs("Grüße"));
  // Earlier use of the session may have left text in the stream; the comparisons below need it to
  // start empty.
  session_->CleanUpCachedStuff("JournalHeader");
  const std::string message = Export("j1.eml", "CacheJournalHeader=1 PrependSubject='[J] '");
  // BlindCopyTo is set, yet the message must not show it; the address is expected in the journal
  // stream instead.
  EXPECT_EQ(message.find("\nBcc:"), std::string::npos);
  const std::string level1 = JournalStream(session_.get());
  const std::string id = std::string("Message-ID: <OF0A0B0C0D.0E0F1011-ON44556677@");
  // Level 1 makes no difference between To, Cc and Bcc: all four addresses appear as Recipient
  // lines. Of the Message-ID only the part up to the @ is compared.
  for (const std::string& line :
       {std::string("Sender: Anna <anna@example.com>\n"), std::string("Recipient: bob@example.com\n"),
        std::string("Recipient: carl@example.com\n"), std::string("Recipient: dora@example.com\n"),
        std::string("Recipient: eve@example.com\n"), id})
    EXPECT_NE(level1.find(line), std::string::npos) << line << "\n" << level1;
  EXPECT_NE(level1.find("Subject: =?UTF-8?B?"), std::string::npos) << level1;
  // The loop variable is unsigned so that a byte from 0x80 up fails the comparison instead of
  // counting as negative.
  for (unsigned char c : level1) EXPECT_LT(c, 0x80);
  EXPECT_EQ(level1.find('\r'), std::string::npos);

  // The second export uses level 2 and a prefix with a line break in it, so it tests the appending
  // and the treatment of line breaks in the journal at once.
  Export("j2.eml", "CacheJournalHeader=2 PrependSubject='a\r\nBcc: evil@example.com '");
  const std::string both = JournalStream(session_.get());
  ASSERT_GT(both.size(), level1.size());
  // The old text has to be an unchanged beginning of the new one, so the rest, cut off in the next
  // step, is exactly what the second export added.
  EXPECT_EQ(both.compare(0, level1.size(), level1), 0);
  const std::string level2 = both.substr(level1.size());
  // Level 2 keeps the kind of each recipient as To, Cc or Bcc, and the check further down makes
  // sure that no Recipient line of level 1 is mixed in.
  for (const char* line : {"To: bob@example.com\n", "To: carl@example.com\n",
                           "Cc: dora@example.com\n", "Bcc: eve@example.com\n"})
    EXPECT_NE(level2.find(line), std::string::npos) << line << "\n" << level2;
  EXPECT_EQ(level2.find("\nBcc: evil"), std::string::npos) << level2;
  EXPECT_EQ(level2.find("Recipient:"), std::string::npos);
  session_->CleanUpCachedStuff("JournalHeader");
}

// A name longer than any directory name is never looked up, so never in
// part: the person whose name is its first 255 bytes is not found for it,
// and the From and Sender show the whole name (its abbreviation would not
// fit a Notes name).
TEST_F(MimeHeaderBlock, ANameTooLongForTheDirectoryIsWrittenWholeUnresolved) {
  FakeGenerator fake;
  // Three bytes of "CN=" and 252 letters make 255. The person's document lists the name in this
  // form and, through substr(3), without the "CN=".
  const std::string person = "CN=" + std::string(252, 'a');  // 255 bytes
  const std::string json_file = data_.File("people.json");
  testing::WriteFile(
      json_file,
      nlohmann::json{{"notes",
                      {{{"class", "document"},
                        {"items",
                         {{{"name", "Form"}, {"text", "Person"}},
                          {{"name", "FullName"}, {"textlist", {person, person.substr(3)}}},
                          {{"name", "InternetAddress"}, {"text", "other@example.com"}}}}}}}}
          .dump());
  // Two runs in this order: the first creates the directory database, the second fills it from the
  // JSON file.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"create", "names.nsf"},
                                               std::vector<std::string>{"import", "names.nsf",
                                                                        json_file}}) {
    const testing::ProgramRun run = testing::RunQvdb(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // The session works in this memory while it is set as its name space, so the buffer has to live
  // until UnsetQVNameSpace(). It is cleared once it is set and before the first lookup.
  std::vector<char> space(kNameAreaSize + kNameTextAreaSize);
  session_->SetQVNameSpace(space.data());
  session_->ClearQVNameSpace();
  // The first row proves that the directory is really consulted; without it the second would also
  // pass if no lookup took place. Its name has seven bytes more, 262 in all, and shares its first
  // 255 with the person.
  const struct {
    const char* name;
    std::string from;
    bool resolves;
  } cases[] = {
      {"the person's own name", person, true},
      {"a longer name beginning with it", person + "/O=Acme", false},
  };
  std::vector<std::string> paths;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshNote();
    SetText("From", c.from);
    const std::string name = "n" + std::to_string(index++) + ".eml";
    Export(name);
    paths.push_back(data_.File(name));
  }
  // All exports are done at this point; what follows only reads the files.
  session_->UnsetQVNameSpace();
  const nlohmann::json read = RunReader("eml", paths);
  ASSERT_EQ(read.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Read r{read[i]};
    EXPECT_TRUE(r.Defects().empty()) << r.json.dump();
    for (const char* header : {"from", "sender"}) {
      SCOPED_TRACE(header);
      ASSERT_EQ(r.Addresses(header).size(), 1u) << r.json.dump();
      if (cases[i].resolves) {
        EXPECT_EQ(r.Addresses(header)[0].second, "other@example.com");
      } else {
        // The address must not be the person's, which a lookup with the name cut at 255 bytes
        // would have produced. The display name is the stored text with its CN= and O= parts,
        // unlike the shorter names in the table above, which are abbreviated.
        EXPECT_NE(r.Addresses(header)[0].second, "other@example.com");
        EXPECT_EQ(r.Addresses(header)[0].first, cases[i].from);
      }
    }
  }
}

}  // namespace
}  // namespace qv::mime_test
