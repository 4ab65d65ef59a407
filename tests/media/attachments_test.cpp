// Attachment lookup and listing: name matching, several attachments of one
// name, exact-before-fuzzy removal, the list of names with its removals and
// display names, and reading attachments (compressed, empty, unreadable).
#include "media/attachments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media_fixture.h"

namespace qv {
namespace {

using media_testing::Lmbcs;
using media_testing::MediaTest;

// Fills the two words as they are; the tests use small distinct numbers to see which item a value
// came from, not as real dates.
TIMEDATE Time(DWORD a, DWORD b) {
  TIMEDATE t;
  t.Innards[0] = a;
  t.Innards[1] = b;
  return t;
}

// A copy of one list node's four names, so that the nodes can be freed before the comparison. The
// defaulted equality lets whole vectors be compared, order included.
struct Listed {
  std::string shortName, storedName, shortUtf8, storedUtf8;
  bool operator==(const Listed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Listed;
// a failed comparison then shows the names instead of raw bytes.
void PrintTo(const Listed& l, std::ostream* os) {
  *os << "{" << l.shortName << " | " << l.storedName << " | " << l.shortUtf8 << " | "
      << l.storedUtf8 << "}";
}

class Attachments : public MediaTest {
 public:
  // Public because the table's lambdas call it through an Attachments pointer, which the test
  // class derived from this one could not do with a protected member.
  std::vector<Listed> Collect(STATUS* status) {
    // Starts as a junk pointer, so an empty result passes only if the call itself sets the list to
    // null.
    AttachmentNameNode* list = reinterpret_cast<AttachmentNameNode*>(1);
    *status = CollectAttachmentNames(&session_, note_, CSET_UTF8, &list, 0);
    std::vector<Listed> out;
    while (list != nullptr) {
      EXPECT_EQ(list->referenced, 0);
      out.push_back({list->shortName, list->storedName, list->shortNameTranslated,
                     list->storedNameTranslated});
      // The caller owns the nodes, and the link has to be read before its node is deleted.
      AttachmentNameNode* next = list->next;
      delete list;
      list = next;
    }
    return out;
  }
};

TEST_F(Attachments, LookupRemovalListingAndReading) {
  using Names = std::vector<std::string>;
  // Both steps take the fixture as an argument, so the lambdas need no capture of this.
  struct Case {
    const char* what;
    std::function<void(Attachments*)> setup;
    std::function<void(Attachments*)> check;
  };
  // Lambdas below hold this by reference, so it must outlive the table.
  const std::string report = testing::CompressibleBytes(50000);
  const Case cases[] = {
      {"a.txt and A.TXT: the first in item order, its name as stored",
       [](Attachments* t) {
         t->Attach("a.txt", "1");
         t->Attach("A.TXT", "22");
       },
       [](Attachments* t) {
         char stored[16] = {};
         EXPECT_EQ(FindAttachmentItem(t->note_, "A.txt", 0, stored), NOERROR);
         EXPECT_STREQ(stored, "a.txt");
         // A length of 5 limits the comparison to "A.TXT"; a length of 0 takes the whole string.
         // The stored name must still match in full, as "a.tx" shows below.
         EXPECT_EQ(FindAttachmentItem(t->note_, "A.TXT and more", 5, stored), NOERROR);
         EXPECT_EQ(FindAttachmentItem(t->note_, "b.txt", 0, stored), ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(FindAttachmentItem(t->note_, "a.tx", 0, stored), ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(FindAttachmentItem(t->note_, nullptr, 0, stored), 257);
         char name[256] = "A.TXT";
         EXPECT_EQ(FindAttachmentByName(t->note_, name, 0, 0), 1);
         std::strcpy(name, "b.txt");
         EXPECT_EQ(FindAttachmentByName(t->note_, name, 1, 0), 0);
         // With an empty name and the flag set, the first attachment is taken and its name written
         // into the caller's buffer, hence the 256 bytes. With the flag set but a name given, a
         // missing file still gives 0, as just above.
         name[0] = '\0';
         EXPECT_EQ(FindAttachmentByName(t->note_, name, 1, 0), 1);
         EXPECT_STREQ(name, "a.txt");
         DWORD size = 0;
         EXPECT_EQ(GetAttachmentSize(t->db_, t->note_, "A.TXT", &size, 0), NOERROR);
         // One byte is the size of "a.txt"; its double "A.TXT" has two, so this shows that the
         // first in item order was measured.
         EXPECT_EQ(size, 1u);
       }},
      {"a UTF-8 name is found through its translation",
       [](Attachments* t) { t->Attach(Lmbcs("Grüße.txt"), "x"); },
       [](Attachments* t) {
         char name[256] = "Grüße.txt";
         // The last argument asks for translation from UTF-8. Without it the UTF-8 bytes are
         // compared with the stored LMBCS name and do not match.
         EXPECT_EQ(FindAttachmentByName(t->note_, name, 0, 1), 1);
         EXPECT_EQ(FindAttachmentByName(t->note_, name, 0, 0), 0);
       }},
      {"two of one name: the later one's dates and size, status 546",
       [](Attachments* t) {
         t->AddFileItem("same.txt", 10, Time(1, 2), Time(3, 4));
         t->AddFileItem("SAME.TXT", 20, Time(5, 6), Time(7, 8));
       },
       [](Attachments* t) {
         TIMEDATE created, modified;
         DWORD size = 0;
         // The status cannot tell a match from a miss: both give ERR_ITEM_NOT_FOUND when outputs
         // are asked for. Only the outputs differ, filled from the last match here and left alone
         // for "other.txt".
         EXPECT_EQ(GetAttachmentDatesAndSize(t->note_, "same.txt", &created, &modified, &size),
                   ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(created.Innards[0], 5u);
         EXPECT_EQ(modified.Innards[1], 8u);
         EXPECT_EQ(size, 20u);
         EXPECT_EQ(GetAttachmentDatesAndSize(t->note_, "same.txt", nullptr, nullptr, nullptr), 0);
         // A marker value: if it is still 99 after the call, the miss wrote nothing.
         size = 99;
         EXPECT_EQ(GetAttachmentDatesAndSize(t->note_, "other.txt", nullptr, nullptr, &size),
                   ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(size, 99u);
       }},
      {"removal takes the exact name before a fuzzy match that comes first",
       [](Attachments* t) {
         // The near match is attached first on purpose; a single pass that took the first
         // acceptable name would remove the wrong file.
         t->Attach("report (1).pdf", "referenced");
         t->Attach("report.pdf", "unreferenced");
       },
       [](Attachments* t) {
         char name[256] = "report.pdf";
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 0), 1);
         EXPECT_EQ(t->Names(), (Names{"report (1).pdf"}));
       }},
      {"without the exact name the fuzzy rule removes the first match",
       [](Attachments* t) {
         t->Attach("img_2.gif", "a");
         t->Attach("IMG.png", "b");
         t->Attach("img (3).gif", "c");
       },
       [](Attachments* t) {
         char name[256] = "img.gif";
         // "img_2.gif" fits "img.gif" by its beginning and its extension, and so does "img
         // (3).gif", which the next call takes. "IMG.png" has another extension and survives, so
         // the third call finds nothing and returns 0.
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 0), 1);
         EXPECT_EQ(t->Names(), (Names{"IMG.png", "img (3).gif"}));
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 0), 1);
         EXPECT_EQ(t->Names(), (Names{"IMG.png"}));
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 0), 0);
         std::strcpy(name, "IMG");  // no "." and no such name
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 0), 0);
         name[0] = '\0';
         // With the flag set, an empty name removes the first attachment and reports which one it
         // was through the buffer.
         EXPECT_EQ(RemoveAttachmentByName(t->note_, name, 1), 1);
         EXPECT_STREQ(name, "IMG.png");
         EXPECT_EQ(t->Names(), Names{});
       }},
      {"the list: empty ones without a letter at the end removed, mime parts skipped",
       [](Attachments* t) {
         t->Attach("ATT00001", "");
         t->Attach("notes.txt", "");
         t->Attach("mime2.htm", "");
         t->Attach("MIME.HTM", "");  // the rule ignores case
         t->Attach("mime.txt", "");
         t->Attach(Lmbcs("Prüfung.pdf.2"), "x");
         t->Attach("2024.10", "y");
         t->Attach("ATT00002", "not empty");
       },
       [](Attachments* t) {
         // Starts nonzero so that NOERROR can only come from the call.
         STATUS status = 1;
         std::vector<Listed> listed = t->Collect(&status);
         EXPECT_EQ(status, NOERROR);
         // The short name drops a last part made of digits: "2024.10" becomes "2024", while
         // "notes.txt" stays whole. "ATT00002" has no letter at its end either, but it is not
         // empty and so is kept.
         const std::vector<Listed> want = {
             {"notes.txt", "notes.txt", "notes.txt", "notes.txt"},
             {"mime.txt", "mime.txt", "mime.txt", "mime.txt"},
             {Lmbcs("Prüfung.pdf"), Lmbcs("Prüfung.pdf.2"), "Prüfung.pdf", "Prüfung.pdf.2"},
             {"2024", "2024.10", "2024", "2024.10"},
             {"ATT00002", "ATT00002", "ATT00002", "ATT00002"},
         };
         EXPECT_EQ(listed, want);
         // Listing changes the note: "ATT00001" is gone from it. The two mime parts are only left
         // out of the list and are still attached.
         EXPECT_EQ(t->Names(), (Names{"notes.txt", "mime2.htm", "MIME.HTM", "mime.txt",
                                      Lmbcs("Prüfung.pdf.2"), "2024.10", "ATT00002"}));
       }},
      {"the list of a note without attachments",
       [](Attachments*) {},
       [](Attachments* t) {
         STATUS status = 1;
         EXPECT_TRUE(t->Collect(&status).empty());
         EXPECT_EQ(status, NOERROR);
         EXPECT_EQ(CollectAttachmentNames(&t->session_, t->note_, CSET_UTF8, nullptr, 0), 257);
       }},
      {"reading a compressed attachment gives its original bytes",
       [&report](Attachments* t) {
         // Makes sure the data really is stored compressed; otherwise the size checks below would
         // prove nothing about it.
         EXPECT_EQ(t->Attach("report.txt", report, COMPRESS_LZ1).header.CompressionType,
                   COMPRESS_LZ1);
       },
       [&report](Attachments* t) {
         char* data = nullptr;
         DWORD size = 0;
         ASSERT_EQ(ReadAttachedFile(t->note_, "REPORT.TXT", &data, &size, 0), NOERROR);
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(size, report.size());
         EXPECT_EQ(std::string(data, size), report);
         // The buffer has one byte more than the size reports, a closing NUL. The caller frees it
         // with delete[].
         EXPECT_EQ(data[size], '\0');
         delete[] data;
         WORD compression = 0;
         EXPECT_EQ(GetAttachmentCompression(t->note_, "report.txt", &compression), NOERROR);
         EXPECT_EQ(compression, COMPRESS_LZ1);
         DWORD stored = 0;
         // The last argument selects the size as stored, 0 the size of the original file; for this
         // compressible text the first must be smaller.
         EXPECT_EQ(GetAttachmentSize(t->db_, t->note_, "report.txt", &stored, 1), NOERROR);
         EXPECT_LT(stored, report.size());
         EXPECT_EQ(GetAttachmentSize(t->db_, t->note_, "report.txt", &size, 0), NOERROR);
         EXPECT_EQ(size, report.size());
         EXPECT_EQ(GetAttachmentSize(t->db_, t->note_, "none.txt", &size, 0), ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(GetAttachmentCompression(t->note_, "none.txt", &compression),
                   ERR_ITEM_NOT_FOUND);
       }},
      {"reading 0 bytes gives one byte and size 0; the delete flag removes the item",
       [](Attachments* t) {
         t->Attach("empty.txt", "");
         t->Attach("keep.txt", "k");
       },
       [](Attachments* t) {
         char* data = nullptr;
         DWORD size = 99;
         ASSERT_EQ(ReadAttachedFile(t->note_, "empty.txt", &data, &size, 1), NOERROR);
         // Even an empty file yields a buffer, holding just the closing NUL, so success always has
         // something to free in these cases.
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(size, 0u);
         EXPECT_EQ(data[0], '\0');
         delete[] data;
         EXPECT_EQ(t->Names(), (Names{"keep.txt"}));
         // The pointer still holds the freed address here, so null afterwards shows that a failed
         // lookup clears it.
         EXPECT_EQ(ReadAttachedFile(t->note_, "gone.txt", &data, &size, 0), ERR_ITEM_NOT_FOUND);
         EXPECT_EQ(data, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own note; attachments left by an earlier one would upset the lookups and
    // the checks of the full name list.
    NewNote();
    c.setup(this);
    c.check(this);
  }
}

// Three ways in which an item and its object can disagree. In each the caller gets an error and a
// null pointer, with no partial data to use or free.
TEST_F(Attachments, AnUnreadableAttachmentIsLoggedAndReportedNeverOverRead) {
  const std::string bytes = testing::CompressibleBytes(30000);
  // Object gone.
  {
    NewNote();
    Attached a = Attach("gone.txt", bytes);
    // Frees only the object; the item stays and its header goes on naming it, so lookup succeeds
    // and the read is what fails.
    DbObjectFree(db_, a.header.Header.RRV);
    testing::LogCapture log;
    char* data = reinterpret_cast<char*>(1);
    DWORD size = 0;
    // The delete flag is set, but it must take effect only after a good read; otherwise the
    // failure would also cost the note its item.
    STATUS s = ReadAttachedFile(note_, "gone.txt", &data, &size, 1);
    EXPECT_NE(s, NOERROR);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(log.Contains("Quorvanta Delvane: Error reading attached file gone.txt in "))
        << log.Text();
    EXPECT_EQ(Names(), std::vector<std::string>{"gone.txt"});  // not deleted
  }
  // A header whose file size is larger than its object: read up to the
  // object's end, then reported.
  {
    NewNote();
    Attached small = Attach("small.bin", "abc");
    // The new item shares the object of "small.bin", which holds 3 bytes, but claims 1000.
    AddFileItem("big.bin", 1000, Time(1, 1), Time(1, 1), small.header.Header.RRV);
    testing::LogCapture log;
    char* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ReadAttachedFile(note_, "big.bin", &data, &size, 0), ERR_QV_CORRUPT);
    EXPECT_EQ(data, nullptr);
    // The size is set from the header even though the read fails, so callers must go by the status
    // and not by a nonzero size.
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(log.Contains("Error reading attached file big.bin in ")) << log.Text();
  }
  // A header whose file size is smaller than what the extraction gives.
  {
    NewNote();
    Attached large = Attach("large.bin", bytes);
    // The reverse mismatch: the header says 10 bytes while the shared object gives 30000. The
    // excess is reported as corruption rather than cut off at 10.
    AddFileItem("short.bin", 10, Time(1, 1), Time(1, 1), large.header.Header.RRV);
    char* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ReadAttachedFile(note_, "short.bin", &data, &size, 0), ERR_QV_CORRUPT);
    EXPECT_EQ(data, nullptr);
  }
}

}  // namespace
}  // namespace qv
