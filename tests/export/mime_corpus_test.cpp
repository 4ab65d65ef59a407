// Every rich-text body of the notes-cd corpus, stored by qvdb import as the
// Body of a memo (a long run as several Body items), written as a MIME
// message to a file and into a buffer whose pieces go to the session's
// "ActOnText" stream, plain, with charset utf-8 and with a text part header:
// Python's email package reads every message without a defect in any header
// or part and finds the same parts in the file and the buffer form; the
// HTML part, decoded by its declared charset and transfer encoding, holds
// the text of every text record in order (white space ignored; texts of
// paragraphs hidden by their definition and of symbol-font runs aside). A
// body that meets a stage not built yet gives its status. In every line-end
// form (file and memory, quoted-printable, a text part, AddNewlines=) every
// message has whole line ends and no line past 998 characters.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "core/globals.h"
#include "media/extract.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "session/cachedstuff.h"
#include "session/xmlprops.h"

namespace qv::mime_test {
namespace {

// The generator's text of the kind alone, read back.
std::string GeneratedText(VexilRTItem* item, const char* kind, const char* render_options,
                          const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return "(not opened)";
  GenerateIntoStream(item, kind, render_options, out, path);
  std::fclose(out);
  return testing::ReadFile(path);
}

class MimeCorpus : public MimeTest {
 protected:
  // Each memo of the corpus box db in corpus order, its Body connected to an
  // item of the test's session: visit(i, note, item). The note is closed
  // after each, the box at the end.
  template <typename Visit>
  void ForEachCorpusBody(const std::string& db, const std::vector<testing::CorpusRichTextItem>& corpus,
                         Visit visit) {
    DBHANDLE corpus_db = 0;
    ASSERT_EQ(DbOpen(db.c_str(), &corpus_db), NOERROR);
    for (size_t i = 0; i < corpus.size(); ++i) {
      SCOPED_TRACE(corpus[i].origin);
      const UNID unid = UnidFromText(CorpusMemoUnidText(i));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(corpus_db, &unid, 0, &note), NOERROR);
      {
        VexilRTItem item(session_.get());
        EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        visit(i, note, item);
      }
      NoteClose(note);
    }
    DbClose(corpus_db);
  }
};

TEST_F(MimeCorpus, EveryBodyAsAFileAndAsBufferPiecesReadsBackWithTheSameParts) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));

  // The forms every body is written in: options, render options, text part
  // header.
  struct Form {
    const char* name;
    const char* options;
    const char* render_options;
    const char* text_part_header;
  };
  const Form forms[] = {
      {"plain", "", "", nullptr},
      {"utf-8", "charset='utf-8'", "Charset='utf-8' ContentTransferEncoding='quoted-printable'",
       nullptr},
      {"text part", "", "", "Content-type: text/plain; charset=\"us-ascii\""},
  };
  struct Written {
    size_t body;
    const Form* form;
    STATUS status;
    std::string file;
    std::string memory;
    std::string direct;  // the chunk's own generation in a one-part message
  };
  std::vector<Written> written;
  std::vector<std::vector<std::string>> expected(corpus.size());

  std::vector<char> buffer(kMaxMemSize - 1);
  ForEachCorpusBody(db, corpus, [&](size_t i, NOTEHANDLE note, VexilRTItem& item) {
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name);
      Written out{i,
                  &form,
                  0,
                  data_.File("f" + std::to_string(written.size()) + ".eml"),
                  data_.File("m" + std::to_string(written.size()) + ".eml"),
                  data_.File("d" + std::to_string(written.size()) + ".eml")};
      item.status = 0;
      item.ownErrorCode = 0;
      item.ExportToMIME(out.file.c_str(), nullptr, form.text_part_header, "HTML", form.options, 0,
                        form.render_options, 0, nullptr);
      out.status = item.status;
      EXPECT_TRUE(out.status == 0 || out.status == ERR_QV_NOT_IMPLEMENTED) << out.status;
      // A message the call fails leaves no file: nothing to read back.
      if (out.status != 0) {
        EXPECT_FALSE(std::filesystem::exists(out.file));
        continue;
      }
      if (expected[i].empty()) expected[i] = ExpectedTexts(session_.get(), &item);
      WriteDirectGeneration(&item, form.render_options,
                            std::strcmp(form.name, "utf-8") == 0
                                ? "Content-type: text/html; charset=\"utf-8\"\n"
                                  "Content-Transfer-Encoding: quoted-printable"
                                : "Content-type: text/html; charset=\"us-ascii\"",
                            out.direct);

      item.status = 0;
      item.ownErrorCode = 0;
      DWORD length = static_cast<DWORD>(buffer.size());
      WORD result = 1;
      // As the server task asks for a message in memory: the generator
      // hands its pieces to the callback instead of spilling them.
      const std::string render_options =
          std::string(form.render_options) + " OutputToEvent='16384' OutputAllToEvent='Yes'";
      item.GenerateMIMEForRTItem(0, nullptr, form.text_part_header, "HTML", form.options, 0,
                                 render_options.c_str(), 0, buffer.data(), &length, nullptr,
                                 nullptr, nullptr, &result);
      EXPECT_EQ(item.status, out.status);
      // The pieces as the task writes the stream out (a body spilled into
      // an attachment stands there by name), then what the buffer holds.
      FILE* memory = std::fopen(out.memory.c_str(), "w");
      ASSERT_NE(memory, nullptr);
      EXPECT_EQ(WriteCachedStuffToFile(session_.get(), note, memory, kActOnTextStream), 0);
      std::fwrite(buffer.data(), 1, length, memory);
      std::fclose(memory);
      session_->CleanUpCachedStuff(kActOnTextStream);
      written.push_back(out);
    }
  });

  std::vector<std::string> paths;
  for (const Written& w : written) {
    paths.push_back(w.file);
    paths.push_back(w.memory);
    paths.push_back(w.direct);
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  if (parsed.front().code == 77) {
    GTEST_SKIP() << "python3 email not available";
  }
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  int checked = 0;
  int whole = 0;
  for (size_t k = 0; k < written.size(); ++k) {
    const Written& w = written[k];
    SCOPED_TRACE(corpus[w.body].origin + " " + w.form->name);
    const Parsed& file = parsed[3 * k];
    const Parsed& memory = parsed[3 * k + 1];
    const Parsed& direct = parsed[3 * k + 2];
    EXPECT_TRUE(file.Defects().empty()) << file.json["defects"].dump();
    EXPECT_TRUE(memory.Defects().empty()) << memory.json["defects"].dump();
    EXPECT_EQ(file.json["subject"], "Corpus body " + std::to_string(w.body));
    // Both targets write the same parts, the text/plain alternative too
    // when a text part header asks for it.
    EXPECT_EQ(file.LeafTypes(), memory.LeafTypes());
    if (w.status != 0) continue;
    // Every text the chunk's own generation holds is in both messages; what
    // the renderer leaves out (beyond hidden paragraphs and symbol fonts)
    // is counted apart.
    const std::vector<std::string> renderer_misses =
        MissingInOrder(Squeezed(VisibleText(direct)), expected[w.body]);
    for (const Parsed* p : {&file, &memory})
      EXPECT_EQ(MissingInOrder(Squeezed(VisibleText(*p)), expected[w.body]), renderer_misses);
    // The plain-text alternative holds the same text in both (the buffer
    // ends its parts with blank lines).
    if (w.form->text_part_header != nullptr)
      EXPECT_EQ(Squeezed(file.LeafText("text/plain")), Squeezed(memory.LeafText("text/plain")));
    if (renderer_misses.empty()) ++whole;
    ++checked;
  }
  std::printf("messages whose HTML text was checked: %d of %zu; holding every text: %d\n",
              checked, written.size(), whole);
}


std::string& Pieces() {
  static std::string pieces;
  return pieces;
}
WORD CollectPiece(VexilRTChunk*, const char* text, WORD length) {
  Pieces().append(text, length);
  return 0;
}

// Where a message's line ends are not whole: a CR not followed by LF, an LF
// that is not the line end of its target (LF in a file, CR LF in memory),
// a line of more than 998 characters. Empty when every line is whole.
std::string LineEndFault(const std::string& message, bool crlf) {
  size_t line_start = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' && (!crlf || i + 1 >= message.size() || message[i + 1] != '\n'))
      return "bare CR at " + std::to_string(i);
    if (c != '\n') continue;
    if (crlf && (i == 0 || message[i - 1] != '\r')) return "bare LF at " + std::to_string(i);
    const size_t length = i - line_start - (crlf ? 1 : 0);
    if (length > 998) return "a line of " + std::to_string(length) + " at " + std::to_string(i);
    line_start = i + 1;
  }
  if (message.size() - line_start > 998) return "a last line of more than 998";
  return "";
}

// Every corpus body in every line-end form of the writer (a file ends its
// lines in LF, a buffer in CR LF; quoted-printable parts, a text part, the
// renderer's AddNewlines=) has whole line ends only, no line of more than
// 998 characters, reads back without a defect and loses no text record's
// text that its plain file form holds.
TEST_F(MimeCorpus, EveryBodyInEveryLineEndFormHasWholeLineEnds) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));
  struct Form {
    const char* name;
    bool memory;
    const char* options;
    const char* render_options;
    const char* text_part_header;
  };
  constexpr char kTextPart[] = "Content-type: text/plain; charset=\"us-ascii\"";
  const Form forms[] = {
      {"file", false, "", "", nullptr},
      {"file, quoted-printable", false, "QuotedPrintable='Yes' charset='utf-8'",
       "Charset='utf-8' ContentTransferEncoding='quoted-printable'", nullptr},
      {"file, text part", false, "", "", kTextPart},
      {"file, AddNewlines=CRLF", false, "", "AddNewlines='CRLF'", nullptr},
      {"file, text part, quoted-printable", false, "QuotedPrintable='Yes' charset='utf-8'",
       "Charset='utf-8' ContentTransferEncoding='quoted-printable'", kTextPart},
      {"memory", true, "", "", nullptr},
      {"memory, quoted-printable", true, "QuotedPrintable='Yes' charset='utf-8'",
       "Charset='utf-8' ContentTransferEncoding='quoted-printable'", nullptr},
      {"memory, text part", true, "", "", kTextPart},
      {"memory, AddNewlines=CRLF", true, "", "AddNewlines='CRLF'", nullptr},
      {"memory, text part, quoted-printable", true, "QuotedPrintable='Yes' charset='utf-8'",
       "Charset='utf-8' ContentTransferEncoding='quoted-printable'", kTextPart},
  };
  constexpr size_t kForms = sizeof forms / sizeof forms[0];
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> expected(corpus.size());
  std::vector<STATUS> statuses;
  std::vector<char> buffer(kMaxMemSize - 1);
  ForEachCorpusBody(db, corpus, [&](size_t i, NOTEHANDLE, VexilRTItem& item) {
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name);
      const std::string path = data_.File("e" + std::to_string(paths.size()) + ".eml");
      item.status = 0;
      item.ownErrorCode = 0;
      std::string message;
      if (!form.memory) {
        item.ExportToMIME(path.c_str(), nullptr, form.text_part_header, "HTML", form.options, 0,
                          form.render_options, 0, nullptr);
        // A message the call fails leaves no file; read back as empty.
        if (item.status != 0) {
          EXPECT_FALSE(std::filesystem::exists(path));
          testing::WriteFile(path, "");
        }
        message = testing::ReadFile(path);
      } else {
        // The pieces as the host's callback takes them, then what the
        // buffer holds: the bytes as written.
        DWORD length = static_cast<DWORD>(buffer.size());
        WORD result = 1;
        const std::string render_options =
            std::string(form.render_options) + " OutputToEvent='16384' OutputAllToEvent='Yes'";
        Pieces().clear();
        item.GenerateMIMEForRTItem(0, nullptr, form.text_part_header, "HTML", form.options, 0,
                                   render_options.c_str(), 0, buffer.data(), &length, CollectPiece,
                                   nullptr, nullptr, &result);
        message = Pieces() + std::string(buffer.data(), length);
        testing::WriteFile(path, message);
      }
      EXPECT_TRUE(item.status == 0 || item.status == ERR_QV_NOT_IMPLEMENTED) << item.status;
      if (expected[i].empty()) expected[i] = ExpectedTexts(session_.get(), &item);
      if (item.status == 0) EXPECT_EQ(LineEndFault(message, form.memory), "");
      statuses.push_back(item.status);
      paths.push_back(path);
    }
  });

  const std::vector<Parsed> parsed = ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  for (size_t k = 0; k < paths.size(); ++k) {
    const size_t body = k / kForms;
    SCOPED_TRACE(corpus[body].origin + " " + forms[k % kForms].name);
    EXPECT_TRUE(parsed[k].Defects().empty()) << parsed[k].json["defects"].dump();
    if (statuses[k] != 0 || statuses[body * kForms] != 0) continue;
    const std::vector<std::string> plain_misses =
        MissingInOrder(Squeezed(VisibleText(parsed[body * kForms])), expected[body]);
    EXPECT_EQ(MissingInOrder(Squeezed(VisibleText(parsed[k])), expected[body]), plain_misses);
  }
}


// The server task writes memo after memo in one session, whose kept
// render-options record the memo before prepared: every body written after
// the one before gives the bytes it gives written alone (the session's kept
// record given up first), in the forms of the main and plain-text parts.
TEST_F(MimeCorpus, EveryBodyWrittenAfterTheOneBeforeGivesTheBytesItGivesAlone) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(ImportCorpusMemos(corpus, db));
  struct Form {
    const char* kind;
    const char* render_options;
  };
  const Form forms[] = {
      {"HTML", "CharsetNum=1 ContentTransferEncoding='none' Translation=Yes"},
      {"HTML", "CharsetNum=1 ContentTransferEncoding='quoted-printable' Translation=Yes"},
      {"Plain Text", "CharsetNum=1 ContentTransferEncoding='none' Translation=Yes"},
  };
  const std::string path = data_.File("body.txt");
  size_t kept = 0;  // bodies after which the record kept its preparation
  for (const Form& form : forms) {
    SCOPED_TRACE(std::string(form.kind) + " " + form.render_options);
    FreeKeptRenderOptions(session_.get());
    ForEachCorpusBody(db, corpus, [&](size_t, NOTEHANDLE, VexilRTItem& item) {
      const std::string after = GeneratedText(&item, form.kind, form.render_options, path);
      for (const KeptRenderOptions& k : session_->globals->keptRenderOptions)
        if (k.prepared) ++kept;
      FreeKeptRenderOptions(session_.get());
      EXPECT_EQ(after, GeneratedText(&item, form.kind, form.render_options, path));
    });
  }
  // Most bodies were written with the preparation of the one before.
  EXPECT_GT(kept, corpus.size() * std::size(forms) / 2);

  // A mail's HTML and plain-text parts in turn, body after body, as the
  // task writes them with the plain-text alternative on: each form keeps
  // its own record, prepared by the body before.
  FreeKeptRenderOptions(session_.get());
  size_t both_kept = 0;  // bodies after which both records kept their preparation
  ForEachCorpusBody(db, corpus, [&](size_t, NOTEHANDLE, VexilRTItem& item) {
    std::string after[2];
    for (int k = 0; k < 2; ++k)
      after[k] = GeneratedText(&item, forms[2 * k].kind, forms[2 * k].render_options, path);
    size_t prepared = 0;
    for (const KeptRenderOptions& k : session_->globals->keptRenderOptions)
      if (k.prepared) ++prepared;
    if (prepared == 2) ++both_kept;
    for (int k = 0; k < 2; ++k) {
      FreeKeptRenderOptions(session_.get());
      EXPECT_EQ(after[k], GeneratedText(&item, forms[2 * k].kind, forms[2 * k].render_options, path))
          << forms[2 * k].kind;
    }
    // The session's records as the pass leaves them for the next body.
    FreeKeptRenderOptions(session_.get());
    for (int k = 0; k < 2; ++k)
      GeneratedText(&item, forms[2 * k].kind, forms[2 * k].render_options, path);
  });
  EXPECT_GT(both_kept, corpus.size() / 2);
}

}  // namespace
}  // namespace qv::mime_test
