// The memo header (VexilRTItem::WrapMailFields): the values it shows, the
// rows it leaves out, the images it saves beside the page, and what it does
// with hostile items, a small buffer and a link in the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "html_export_support.h"
#include "export/memo_header.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

// Where a text stands in the block, npos when absent.
size_t At(const std::string& block, const std::string& text) { return block.find(text); }

// Fixture for the header cases. Its members are public because a case's lambda reaches them
// through a MemoHeaderTest pointer from inside a test class derived from this one, and C++ refuses
// protected access through a pointer to the base.
class MemoHeaderTest : public MemoTest {
 public:
  // For the cases' item set-ups.
  using MemoTest::AddImageResource;
  using MemoTest::SetList;
  using MimeTest::FixDates;
  using MimeTest::note_;
  using MimeTest::SetText;

  // The block of the memo as it stands, its images going beside
  // folder/page.htm (folder made first).
  std::string Block(const std::string& folder, int head = 0, DWORD capacity = 1 << 17) {
    fs::create_directories(folder);
    // The buffer is filled with a non-zero byte and is one byte longer than the capacity passed
    // on, so a block that was never terminated cannot look terminated by chance.
    std::vector<char> buffer(capacity + 1, '\x7f');
    // With no stream the block stays in the buffer, which is what the helper returns.
    EXPECT_EQ(item_->WrapMailFields((folder + "/page.htm").c_str(), buffer.data(), capacity,
                                    nullptr, head),
              0);
    // The scan stops at the capacity, so a missing NUL gives n == capacity and fails the check:
    // for a capacity of 100 the text may have 99 bytes at most. The check is an EXPECT because a
    // fatal assertion cannot stand in a function that returns a value.
    const size_t n = ::strnlen(buffer.data(), capacity);
    EXPECT_LT(n, capacity) << "no NUL inside the capacity";
    return std::string(buffer.data(), n);
  }
  std::string Folder(const std::string& name) { return data_.File(name); }

  // A memo with every mail item.
  void FullMemo() {
    SetText("From", "CN=Anna Berg/O=Acme");
    SetText("Subject", "Lunch on Friday?");
    SetList("SendTo", {"CN=Bob Stone/O=Acme", "carl@example.com"});
    SetList("CopyTo", {"dora@example.com"});
    // BlindCopyTo stays unset, so a case that wants a Bcc row adds it itself. The dates set here
    // are where the whole-memo case gets its 03/01/2024.
    FixDates();
  }
};

// Each case fills a new note, takes its block and searches it for texts in order, for texts that
// must be absent and for saved files. The blocks are also written out as pages, so that one
// html5lib run after the loop can parse them all.
TEST_F(MemoHeaderTest, ValuesRowsAndImagesOfAMemo) {
  struct Case {
    const char* name;
    // The set-up gets the fixture as an argument, so the table's lambdas need no captures.
    std::function<void(MemoHeaderTest*)> items;
    int head;
    std::vector<std::string> in_order;  // texts the block holds in this order
    std::vector<std::string> absent;
    std::vector<std::string> files;     // made in the folder
  };
  // The banner's label is lower case and followed by two no-break spaces, while the detail table
  // has "Cc:". As the search is case-sensitive, a case can ask for either row alone.
  const std::string banner_cc = "cc:&nbsp;&nbsp;";
  const std::vector<Case> cases = {
      {"a whole memo", [](MemoHeaderTest* t) { t->FullMemo(); }, 0,
       // The subject's blanks are no-break spaces; the banner shows display
       // names (an address's part before "@"), the detail table the names as
       // the items hold them where the directory does not know them.
       {"background=\"StdNotesLtr25.gif\"", "url(StdNotesLtr25.gif)", "<img src='spacer.gif'",
        "<strong>Lunch&#160;on&#160;Friday?</strong>", "<strong>Anna Berg</strong>", "to:",
        ">Bob Stone/Acme, carl<", "03/01/2024", banner_cc, ">dora<", "From:", "Anna Berg/Acme",
        "To:", "CN=Bob Stone/O=Acme,carl@example.com", "Cc:", "dora@example.com", "<hr "},
       {"<head>", "Bcc:", "Not retrieved", "&nbsp</span>", "&nbsp;&nbsp;</div>"},
       {"StdNotesLtr25.gif", "spacer.gif"}},
      {"the head flag puts the head and the subject first",
       [](MemoHeaderTest* t) { t->FullMemo(); }, 1,
       {"<head><title>Lunch&#160;on&#160;Friday?</title></head><body><div align='left'"}, {}, {}},
      {"a Logo text names the file and the resource",
       [](MemoHeaderTest* t) {
         // The resource is stored under the same text as the Logo item, without an extension; only
         // the file name and the references to it gain ".gif".
         t->AddImageResource("Brand", Gif('\x30'));
         t->SetText("Logo", "Brand");
       },
       0, {"background=\"Brand.gif\"", "url(Brand.gif)"}, {"StdNotesLtr25"}, {"Brand.gif"}},
      {"a Logo with its own extension keeps it",
       [](MemoHeaderTest* t) {
         t->AddImageResource("brand.jpg", Gif('\x40'));
         t->SetText("Logo", "brand.jpg");
       },
       0, {"background=\"brand.jpg\""}, {"brand.jpg.gif"}, {"brand.jpg"}},
      {"a Logo the database lacks: the cell without a background",
       [](MemoHeaderTest* t) { t->SetText("Logo", "Missing"); }, 0,
       {"<td width='80' style=\"border:none;\"><div align='left'", "<img src='spacer.gif'"},
       {"background=", "background-image", "Missing"}, {"spacer.gif"}},
      {"no From: both senders not retrieved", [](MemoHeaderTest*) {}, 0,
       {"<strong>Not retrieved</strong>", "From:", "Not retrieved"}, {}, {}},
      {"an Internet sender shows its display name",
       [](MemoHeaderTest* t) { t->SetText("From", "\"Eva Maier\" <eva@example.com>"); }, 0,
       {"<strong>Eva Maier</strong>"}, {}, {}},
      {"undisclosed recipients in CopyTo: no Cc row",
       [](MemoHeaderTest* t) {
         // The placeholder in CopyTo must suppress the row in both places, the banner and the
         // detail table, while the To row remains.
         t->FullMemo();
         t->SetList("CopyTo", {"undisclosed-recipients:;"});
       },
       0, {"To:"}, {banner_cc, "Cc:", "undisclosed"}, {}},
      {"undisclosed recipients in INetCopyTo are shown",
       [](MemoHeaderTest* t) {
         t->FullMemo();
         // CopyTo has to go so that INetCopyTo supplies the names. Here the same placeholder is
         // shown, once in the banner and once in the detail table, which is why the expected list
         // names it twice.
         ItemDelete(t->note_, "CopyTo", 0);
         t->SetList("INetCopyTo", {"undisclosed-recipients:;"});
       },
       0, {banner_cc, "undisclosed-recipients", "Cc:", "undisclosed-recipients"}, {}, {}},
      {"INetSendTo stands in for a missing SendTo",
       [](MemoHeaderTest* t) { t->SetList("INetSendTo", {"x@example.org"}); }, 0,
       {"to:", ">x<", "To:", "x@example.org"}, {}, {}},
      {"Bcc only in the detail table",
       [](MemoHeaderTest* t) {
         t->FullMemo();
         t->SetList("BlindCopyTo", {"hidden@example.com"});
       },
       0, {"Cc:", "Bcc:", "hidden@example.com", "<hr "}, {}, {}},
      {"undisclosed recipients in BlindCopyTo: no Bcc row",
       [](MemoHeaderTest* t) { t->SetList("BlindCopyTo", {"undisclosed-recipients:;"}); }, 0,
       {"To:"}, {"Bcc:"}, {}},
      {"PostedDate without DeliveredDate",
       [](MemoHeaderTest* t) {
         // A date taken from an item carries no "(mm/dd/yyyy)" hint. The hint belongs to the date
         // of today, which TodaysDateWithoutAnyDateItem expects when no date item exists.
         const TIMEDATE when = testing::MakeTime(2023, 12, 24, 9, 30, 0, 0, 0);
         ASSERT_EQ(ItemSetTime(t->note_, "PostedDate", &when), NOERROR);
       },
       0, {"12/24/2023"}, {"(mm/dd/yyyy)"}, {}},
      {"a Japanese subject, an umlaut sender",
       [](MemoHeaderTest* t) {
         t->SetText("Subject", testing::Lmbcs("会議の件"));
         t->SetText("From", testing::Lmbcs("CN=Jürgen Groß/O=Acme"));
       },
       0, {"<strong>会議の件</strong>", "<strong>Jürgen Groß</strong>", "Jürgen Groß/Acme"}, {},
       {}},
      {"markup in the subject and the names is text",
       [](MemoHeaderTest* t) {
         // The head flag is set for this case so that the subject also lands in the title element,
         // where an unescaped "</title>" would end the title early and let the script element
         // begin.
         t->SetText("Subject", "</title><script>alert(1)</script> a<b&c");
         t->SetText("From", "\"Mal <i>\" <x\"y@example.com>");
         t->SetList("SendTo", {"\"O'Brien <b>\" <ob@example.com>", "a<b&c@example.com"});
       },
       1,
       {"<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#160;a&lt;b&amp;c</title>",
        "&lt;b&gt;", "a&lt;b&amp;c@example.com"},
       {"<script>", "<i>", "<b>"}, {}},
  };
  int n = 0;
  fs::create_directories(data_.File("pages"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Items left from the case before, such as a Logo or BlindCopyTo, would change the rows of
    // this one.
    NewNote();
    SetBody({mime_test::Paragraph(), mime_test::Text("Body text")});
    c.items(this);
    // n is raised here, so the folder counts from 0 and the page file below from 1: the first case
    // uses case0 and pages/1.html.
    const std::string folder = Folder("case" + std::to_string(n++));
    const std::string block = Block(folder, c.head);
    size_t at = 0;
    for (const std::string& text : c.in_order) {
      // The search resumes behind the last match, so a text listed twice must occur twice. After a
      // miss the position stays, and the remaining texts are still looked for from the last one
      // found.
      const size_t found = block.find(text, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << block;
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(At(block, text), std::string::npos) << text;
    for (const std::string& file : c.files) {
      EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
    }
    // Existence alone would not show which picture was saved, so the spacer's bytes are compared
    // too; the spacer and the logo use different fill bytes.
    if (std::find(c.files.begin(), c.files.end(), "spacer.gif") != c.files.end())
      EXPECT_EQ(testing::ReadFile(folder + "/spacer.gif"), Gif('\x20'));
    // The block as a page, read by html5lib with the others below.
    testing::WriteFile(data_.File("pages/" + std::to_string(n) + ".html"),
                       "<!DOCTYPE html><html>" + std::string(c.head ? "" : "<body>") + block +
                           "<p>Body text</p></body></html>");
  }
  // Parsing comes last and may be skipped, but expectations that failed in the loop still fail the
  // test.
  const PageReading reading = ReadPages(data_.File("pages"));
  if (reading.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(reading.code, 0) << reading.err;
  for (const auto& [name, page] : reading.pages.items()) {
    EXPECT_TRUE(page["errors"].empty()) << name << ": " << page["errors"].dump();
  }
}

// The note has no date item here, so the banner falls back to the current local date and adds the
// format hint.
TEST_F(MemoHeaderTest, TodaysDateWithoutAnyDateItem) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[32];
  // tm_mon counts from 0 and tm_year from 1900: a tm_mon of 2, a tm_mday of 1 and a tm_year of 124
  // print as 03/01/2024.
  std::snprintf(today, sizeof today, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1,
                local.tm_mday, local.tm_year + 1900);
  EXPECT_NE(At(Block(Folder("d")), today), std::string::npos);
}

TEST_F(MemoHeaderTest, TheImagesGoIntoTheFolderOfTheBasePath) {
  struct Case {
    const char* name;
    std::string base;  // under the data directory
    std::string folder;
  };
  fs::create_directories(Folder("out"));
  const std::vector<Case> cases = {
      {"a file path: its folder", "out/memo.htm", "out"},
      {"a folder path ending in a separator", "out/sub/", "out/sub"},
      {"a backslash separates too", "out\\memo.htm", "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(Folder(c.folder));
    std::vector<char> buffer(1 << 16);
    // Called directly because Block appends "/page.htm" to its folder, and these cases need the
    // base path to end in their own way.
    item_->WrapMailFields((data_.File("") + c.base).c_str(), buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0);
    EXPECT_EQ(testing::ReadFile(Folder(c.folder + "/spacer.gif")), Gif('\x20'));
    EXPECT_EQ(testing::ReadFile(Folder(c.folder + "/StdNotesLtr25.gif")), Gif('\x10'));
  }
  // A path without a separator is itself the folder; an empty one and the
  // root take no files.
  EXPECT_EQ(PageFolder("plain"), "plain");
  EXPECT_EQ(PageFolder(""), "");
  EXPECT_EQ(PageFolder("/memo.htm"), "");
  // The cut is at the last separator, which is dropped together with the file name; the drive and
  // the folders before it stay.
  EXPECT_EQ(PageFolder("c:\\out\\memo.htm"), "c:\\out");
}

// A database without the header's resources: the page names no logo, and
// the spacer it names is written as a blank picture of one pixel.
using MemoHeaderWithoutResources = mime_test::MimeTest;
// The alias gives this test a suite name of its own on the plainer MimeTest fixture. Block belongs
// to MemoHeaderTest, so the calls are written out here.
TEST_F(MemoHeaderWithoutResources, NamesOnlyPicturesItWrites) {
  SetBody({mime_test::Paragraph(), mime_test::Text("Body text")});
  const std::string folder = data_.File("bare");
  fs::create_directories(folder);
  std::vector<char> buffer(1 << 16);
  item_->WrapMailFields((folder + "/page.htm").c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                        nullptr, 0);
  const std::string block(buffer.data());
  EXPECT_EQ(At(block, "background="), std::string::npos) << block;
  EXPECT_EQ(At(block, "background-image"), std::string::npos) << block;
  EXPECT_FALSE(fs::exists(folder + "/StdNotesLtr25.gif"));
  EXPECT_NE(At(block, "<img src='spacer.gif'"), std::string::npos);
  const std::string spacer = testing::ReadFile(folder + "/spacer.gif");
  // A GIF starts with its six-byte signature, then width and height as two-byte little-endian
  // numbers, so 01 00 01 00 is one by one pixel. The explicit length 10 is needed because the
  // literal holds NUL bytes and would otherwise end after seven characters.
  EXPECT_EQ(spacer.substr(0, 10), std::string("GIF89a\x01\x00\x01\x00", 10));
  // The semicolon is the GIF trailer byte, so the picture was written to its end.
  EXPECT_EQ(spacer.back(), ';');
  // A spacer already there is kept.
  testing::WriteFile(folder + "/spacer.gif", "older");
  item_->WrapMailFields((folder + "/page.htm").c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                        nullptr, 0);
  EXPECT_EQ(testing::ReadFile(folder + "/spacer.gif"), "older");
}

// The name is what follows the last slash or backslash, and an empty one gives the default logo.
// Quotes, angle brackets, a leading dot and each non-ASCII byte become "_": "Grüße" has two
// letters of two UTF-8 bytes, hence four underscores. A name without a dot gains ".gif"; ".."
// turns into "_.", whose remaining dot counts as an extension. The long name keeps 63 characters
// before ".gif".
TEST_F(MemoHeaderTest, LogoTextsBecomeSafeFileNames) {
  struct Case {
    std::string logo;
    std::string file;
  } cases[] = {
      {"Brand", "Brand.gif"},
      {"brand.jpg", "brand.jpg"},
      {"../../x", "x.gif"},
      {"..\\..\\evil.gif", "evil.gif"},
      {"a'b\"c<d>", "a_b_c_d_.gif"},
      {"..", "_."},
      {".hidden", "_hidden.gif"},
      {"dir/", "StdNotesLtr25.gif"},
      {"", "StdNotesLtr25.gif"},
      {std::string(300, 'L'), std::string(63, 'L') + ".gif"},
      {"Grüße", "Gr____e.gif"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogoFileName(c.logo.c_str()), c.file) << c.logo;
}

TEST_F(MemoHeaderTest, HostileLogoWritesNothingOutsideTheFolder) {
  // The folder lies two levels below "deep", so "../../x" joined to it unchanged would land in
  // "deep" itself, where the walk at the end would find it.
  const std::string folder = Folder("deep/one/two");
  for (const std::string& logo : {std::string("../../x"), std::string("a'b\"c<d>"),
                                  std::string(300, 'L')}) {
    SCOPED_TRACE(logo);
    // The resource is stored under the raw text, so the lookup succeeds and a picture really is
    // written; only the file name is cleaned.
    AddImageResource(logo, Gif('\x50'));
    SetText("Logo", logo);
    const std::string block = Block(folder);
    const std::string file = LogoFileName(logo.c_str());
    EXPECT_NE(At(block, "background=\"" + file + "\""), std::string::npos);
    EXPECT_EQ(testing::ReadFile(folder + "/" + file), Gif('\x50'));
  }
  // Only the two folders on the way were made above the folder.
  for (const auto& entry : fs::recursive_directory_iterator(Folder("deep"))) {
    // Directories are passed over; every regular file below "deep" must sit directly in the target
    // folder.
    if (entry.is_regular_file())
      EXPECT_EQ(entry.path().parent_path(), fs::path(folder)) << entry.path();
  }
}

TEST_F(MemoHeaderTest, ExistingFilesAndLinksAreLeftAsTheyAre) {
  const std::string folder = Folder("links");
  fs::create_directories(folder);
  const std::string outside = Folder("outside.txt");
  testing::WriteFile(outside, "keep me");
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/spacer.gif").c_str()), 0);
  // The first link leads to an existing file, this one to nothing. Writing through the first would
  // overwrite outside.txt, and writing through this one would create "nowhere".
  ASSERT_EQ(symlink(Folder("nowhere").c_str(), (folder + "/StdNotesLtr25.gif").c_str()), 0);
  Block(folder);
  EXPECT_EQ(testing::ReadFile(outside), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder + "/spacer.gif"));
  EXPECT_FALSE(fs::exists(Folder("nowhere")));
  // An existing file is not written again; no work file stays behind.
  const std::string other = Folder("files");
  fs::create_directories(other);
  testing::WriteFile(other + "/spacer.gif", "older");
  Block(other);
  EXPECT_EQ(testing::ReadFile(other + "/spacer.gif"), "older");
  EXPECT_EQ(testing::ReadFile(other + "/StdNotesLtr25.gif"), Gif('\x10'));
  // The two entries are the old spacer and the newly written logo; a leftover work file would make
  // three.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(other)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

// For each capacity the block must either be empty or still close its markup, so that what fits
// can be parsed as a page.
TEST_F(MemoHeaderTest, TheBlockFitsTheCapacityWholeOrNotAtAll) {
  FullMemo();
  // 10,000 recipients: a text list holds less than 64 KB.
  std::vector<std::string> to;
  std::vector<std::string> cc;
  // The names "t0@x" to "t4999@x" come to 33,890 characters, which keeps each of the three lists
  // below the limit even with a length stored per entry.
  for (int i = 0; i < 5000; ++i) {
    to.push_back("t" + std::to_string(i) + "@x");
    cc.push_back("c" + std::to_string(i) + "@x");
  }
  SetList("SendTo", to);
  SetList("CopyTo", cc);
  SetList("BlindCopyTo", cc);
  SetText("Subject", testing::Lmbcs(std::string(1200, 'a') + "Grüße会議"));
  const std::string folder = Folder("cap");
  const std::string whole = Block(folder, 1);
  const std::string tail = "<span style='font-size: 10pt; font-family: sans-serif; '>&nbsp;<br></span></div>";
  // The subtraction below is unsigned; for a shorter block it would wrap round and substr would
  // throw.
  ASSERT_GT(whole.size(), tail.size());
  EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);
  int page = 0;
  fs::create_directories(data_.File("cap-pages"));
  for (DWORD capacity : {DWORD{1}, DWORD{100}, DWORD{6000}, DWORD{9000}, DWORD{12000},
                         DWORD{20000}, DWORD{65000}}) {
    SCOPED_TRACE(capacity);
    const std::string block = Block(folder, 1, capacity);
    EXPECT_LT(block.size(), capacity);
    // An empty block has no tail to compare and makes no page; a capacity of 1 holds nothing but
    // the NUL.
    if (block.empty()) continue;
    EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
    testing::WriteFile(data_.File("cap-pages/" + std::to_string(page++) + ".html"),
                       "<!DOCTYPE html><html>" + block + "</body></html>");
  }
  // The tail alone takes 80 of the 99 bytes available here, so no header fits and nothing is
  // written rather than a fragment.
  EXPECT_EQ(Block(folder, 1, 100), "");
  const PageReading reading = ReadPages(data_.File("cap-pages"));
  if (reading.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(reading.code, 0) << reading.err;
  // Capacities 1 and 100 give no page, which leaves five that can; at most one of those may come
  // out empty.
  EXPECT_GE(reading.pages.size(), 4u);
  for (const auto& [name, p] : reading.pages.items())
    EXPECT_TRUE(p["errors"].empty()) << name << ": " << p["errors"].dump();
}

// The block is first taken through the buffer as the expected text, then the same memo is written
// to a stream and the file compared with it.
TEST_F(MemoHeaderTest, AStreamTakesTheBlockAndTheBufferIsZeroed) {
  FullMemo();
  const std::string folder = Folder("stream");
  const std::string expected = Block(folder);
  const std::string path = Folder("stream.htm");
  FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  std::vector<char> buffer(1 << 16, 'x');
  item_->WrapMailFields((folder + "/page.htm").c_str(), buffer.data(),
                        static_cast<DWORD>(buffer.size()), stream, 0);
  // Closing flushes the stream; read before that, the file could lack its end.
  std::fclose(stream);
  EXPECT_EQ(testing::ReadFile(path), expected);
  // The block's bytes and its terminator are all zero afterwards. The byte behind them still holds
  // its filler, so only the part that was used is cleared, not the whole capacity.
  EXPECT_EQ(std::string(buffer.data(), expected.size() + 1), std::string(expected.size() + 1, '\0'));
  EXPECT_EQ(buffer[expected.size() + 1], 'x');
}

}  // namespace
}  // namespace qv::html_test
