// The import's record queue: the edge cases of the queue and the lookups as
// one table, a seeded run of random queue operations against a list model,
// records reaching the queue through the emitter, text runs longer than a
// record, running out of memory, and what the context makes and frees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "htmlimport/import_test_support.h"
#include "htmlimport/tree_lookups.h"
#include "platform/cset.h"
#include "platform/memory.h"
#include "records/emitter.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::ImportRun;
using testing::QueueText;

// A byte-signature record of the given length whose bytes after the header
// repeat tag.
std::string Bytes(BYTE signature, DWORD length, char tag = 'a') {
  // The length must be at least 1, because the first byte is written without a check. Signature
  // 0x20 with length 5 gives 20 05 and then three tag bytes; a length of 1 has no room for the
  // length byte.
  std::string r(length, tag);
  r[0] = static_cast<char>(signature);
  if (length > 1) r[1] = static_cast<char>(length & 0xFF);
  return r;
}

STATUS Add(HTMLImport* q, BYTE signature, DWORD length, char tag = 'a') {
  // This string ends with the function while the queue is read later, so the helper relies on
  // AddImportRecord copying the bytes.
  const std::string r = Bytes(signature, length, tag);
  return AddImportRecord(r.data(), signature, length, q);
}

STATUS QueueRun(HTMLImport* q, const std::string& text) {
  // The null header asks for the default one, whose last four bytes are 1, 0, 0, 10.
  return AppendTextRun(text.data(), static_cast<DWORD>(text.size()), nullptr, q);
}

// Gives the three pointers that QueueText does not show, with "-" for null, so a pointer left on
// the wrong record is seen even when the order is right.
std::string Ends(const HTMLImport* q) {
  return "head=" + (q->queueHead ? testing::RecordWord(q->queueHead) : "-") +
         " tail=" + (q->queueTail ? testing::RecordWord(q->queueTail) : "-") +
         " last=" + (q->lastQueued ? testing::RecordWord(q->lastQueued) : "-");
}

struct EdgeCase {
  const char* name;
  // Builds a queue or a page in a new context and returns what it finds as one string, which is
  // compared with expected.
  std::function<std::string(ImportRun&)> run;
  const char* expected;
};

TEST(ImportQueueTest, EdgeCasesOfQueueAndLookups) {
  const EdgeCase cases[] = {
      {"a run after an empty text record with a predecessor takes its place",
       [](ImportRun& r) {
         // The x81 in front is what allows the empty run to be dropped: the cursor can step back
         // to it before the new run goes in.
         Add(r.get(), 0x81, 2);
         QueueRun(r.get(), "");
         QueueRun(r.get(), "abc");
         return QueueText(r.get()) + " | " + Ends(r.get());
       },
       "x81 T:abc* | head=x81 tail=T:abc last=T:abc"},
      {"an empty text record that opens the queue stays and the run follows it",
       [](ImportRun& r) {
         // Here the empty run is the first record. With nothing before it to step back to, it is
         // kept.
         QueueRun(r.get(), "");
         QueueRun(r.get(), "abc");
         return QueueText(r.get()) + " | " + Ends(r.get());
       },
       "T: T:abc* | head=T: tail=T:abc last=T:abc"},
      {"an empty run replaces an empty run",
       [](ImportRun& r) {
         Add(r.get(), 0x81, 2);
         QueueRun(r.get(), "");
         QueueRun(r.get(), "");
         return QueueText(r.get());
       },
       "x81 T:*"},
      {"a cursor in the middle: each record goes after the one before, the tail stays the end",
       [](ImportRun& r) {
         Add(r.get(), 0x01, 2);
         Add(r.get(), 0x02, 2);
         Add(r.get(), 0x03, 2);
         // From here on each insertion has to move the cursor to the new record. If the cursor
         // stayed on x1, xB would come before xA.
         r->queueCursor = r->queueHead;
         Add(r.get(), 0x0A, 2);
         Add(r.get(), 0x0B, 2);
         QueueRun(r.get(), "t");
         AddImportBeginRecord(0xFF85, 0, r.get());
         AddImportEndRecord(0xFF85, 0, r.get());
         return QueueText(r.get()) + " | " + Ends(r.get());
       },
       "x1 xA xB T:t xDD:6 xDE:6* x2 x3 | head=x1 tail=x3 last=xDE:6"},
      {"an empty text record at the cursor in the middle gives way to the run",
       [](ImportRun& r) {
         Add(r.get(), 0x01, 2);
         QueueRun(r.get(), "");
         Add(r.get(), 0x03, 2);
         // The empty run sits between two records, so its removal has to join x1 and x3 before the
         // new run goes between them.
         r->queueCursor = r->queueHead->next;
         QueueRun(r.get(), "mid");
         return QueueText(r.get()) + " | " + Ends(r.get());
       },
       "x1 T:mid* x3 | head=x1 tail=x3 last=T:mid"},
      {"appending without a cursor leaves it unset",
       [](ImportRun& r) {
         Add(r.get(), 0x01, 2);
         Add(r.get(), 0x02, 4);
         // Plain records go to the end and leave the cursor null; a text run does set it, as the
         // first case shows with its asterisk.
         return QueueText(r.get()) + std::string(r->queueCursor == nullptr ? " no cursor" : " cursor");
       },
       "x1 x2:4 no cursor"},
      {"a tail left behind is walked to the true end before appending",
       [](ImportRun& r) {
         Add(r.get(), 0x01, 2);
         Add(r.get(), 0x02, 2);
         Add(r.get(), 0x03, 2);
         // Sets the tail back by hand to the first of three records. Linking x4 straight to it
         // would cut off x2 and x3.
         r->queueTail = r->queueHead;
         Add(r.get(), 0x04, 2);
         return QueueText(r.get()) + " | " + Ends(r.get());
       },
       "x1 x2 x3 x4 | head=x1 tail=x4 last=x4"},
      {"an odd length is queued with a zero pad byte and its own length",
       [](ImportRun& r) {
         // The filler is 0xFF, so a zero after the last byte can only be the pad and not a copied
         // byte.
         const std::string rec = Bytes(0x20, 5, '\xff');
         AddImportRecord(rec.data(), 0x20, 5, r.get());
         const ImportRecord* q = r->queueHead;
         return std::to_string(q->length) + " pad " + std::to_string(static_cast<int>(q->data[5])) +
                " last " + std::to_string(static_cast<BYTE>(q->data[4]));
       },
       "5 pad 0 last 255"},
      {"the text header given is kept, its signature and length set; right-to-left runs",
       [](ImportRun& r) {
         // The first four bytes are given as zero and come out as 133, 255, 10, 0: the signature
         // 0xFF85 and the length 8 + 2, low byte first. The last four pass through unchanged.
         const BYTE header[8] = {0, 0, 0, 0, 4, 1, 2, 14};
         AppendTextRun("ab", 2, header, r.get());
         // Changes only the runs that follow: the next one gets 228 as its first byte, while the
         // one already queued keeps 133.
         r->rightToLeft = 1;
         AppendTextRun("cd", 2, nullptr, r.get());
         std::string s;
         for (const ImportRecord* q = r->queueHead; q != nullptr; q = q->next) {
           for (DWORD i = 0; i < 8; ++i) s += std::to_string(static_cast<BYTE>(q->data[i])) + ",";
           s += testing::RecordWord(q) + " ";
         }
         return s;
       },
       "133,255,10,0,4,1,2,14,T:ab 228,255,10,0,1,0,0,10,R:cd "},
      {"after: the next match in search order, not in document order",
       [](ImportRun& r) {
         r.Clean("<div id=d><p id=a>1</p></div><p id=b>2</p><p id=c>3</p>");
         HtmlNode* d = testing::ById(r.root(), "d");
         int passed = 0;
         HtmlNode* first = FindHTMLElement(d, "p", nullptr, nullptr, &passed);
         // The counter is handed over by pointer, so it is set back to 0 to start each search
         // afresh.
         passed = 0;
         HtmlNode* second = FindHTMLElement(d, "p", nullptr, first, &passed);
         passed = 0;
         // The upper-case P has to find the same elements. This third match is a, the child of the
         // start element, which comes after its later siblings b and c.
         HtmlNode* third = FindHTMLElement(d, "P", nullptr, second, &passed);
         passed = 0;
         HtmlNode* fourth = FindHTMLElement(d, "p", nullptr, third, &passed);
         auto id = [](HtmlNode* n) {
           return n != nullptr ? std::string(GetHTMLAttributeValue(n, "id")) : std::string("-");
         };
         return id(first) + id(second) + id(third) + id(fourth);
       },
       "bca-"},
      {"a value-less attribute reads \"\", a missing one null",
       [](ImportRun& r) {
         r.Clean("<table><tr><td id=t NOWRAP>x</td></tr></table>");
         HtmlNode* td = testing::ById(r.root(), "t");
         const char* nowrap = GetHTMLAttributeValue(td, "nowrap");
         const char* width = GetHTMLAttributeValue(td, "width");
         // Three answers side by side: an attribute without a value, an attribute that is not
         // there, and a null node, which gives null as well.
         return std::string(nowrap == nullptr ? "null" : "'" + std::string(nowrap) + "'") + " " +
                (width == nullptr ? "null" : "'" + std::string(width) + "'") + " " +
                (GetHTMLAttributeValue(nullptr, "id") == nullptr ? "null" : "?");
       },
       "'' null null"},
      {"a text node of blanks and line breaks with trim gives the fallback",
       [](ImportRun& r) {
         r.Clean("<pre id=p> \r\n \n</pre><p>x</p>");
         HtmlNode* text = testing::ById(r.root(), "p")->first;
         char buffer[32];
         const DWORD n = GetTextNodeText(r.get(), text, buffer, sizeof buffer, "none", 1, 0);
         // Writes to the upper half of the buffer, because the "none" in the lower half is not
         // read until the return. The page has five blank characters; four are kept, with the
         // carriage return and line feed counting as one.
         const DWORD kept = GetTextNodeText(r.get(), text, buffer + 16, 16, "none", 0, 0);
         return std::string(buffer, n) + " " + std::to_string(kept);
       },
       "none 4"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun r;
    EXPECT_EQ(c.run(r), c.expected);
  }
}

// The list model of the queue: records by content, the cursor as an index
// (-1: none), the last queued as an index.
struct QueueModel {
  std::vector<std::string> records;
  int cursor = -1;
  int last = -1;
  int tailBehind = -1;  // the record the queue's tail was set back to; -1: the end
  // With a cursor the record goes right behind it and the cursor moves along: at cursor 0 of three
  // records the new one gets index 1. Without one it goes to the end and the cursor stays -1.
  void Insert(const std::string& r) {
    // Adding a record also repairs a tail that was left behind, so the model forgets the old
    // position.
    tailBehind = -1;
    if (cursor >= 0) {
      records.insert(records.begin() + cursor + 1, r);
      last = ++cursor;
    } else {
      records.push_back(r);
      last = static_cast<int>(records.size()) - 1;
    }
  }
  static bool EmptyText(const std::string& r) {
    // An empty run is the header of eight bytes and nothing else, with either the left-to-right or
    // the right-to-left signature.
    return r.size() == 8 && (r.compare(0, 2, "\x85\xff") == 0 || r.compare(0, 2, "\xe4\xff") == 0);
  }
  void TextRun(const std::string& record) {
    int at = cursor;
    // A text run without a cursor takes the last record as its cursor. When the tail was left
    // behind it does not, so an empty run at the end then stays and the new one follows it.
    if (at < 0 && !records.empty() && tailBehind < 0) at = cursor = static_cast<int>(records.size()) - 1;
    // Index 0 is left out on purpose: an empty run that opens the queue is kept.
    if (at > 0 && EmptyText(records[at])) {
      records.erase(records.begin() + at);
      // Stepping back one makes Insert put the new run where the empty one was: with the empty run
      // at index 1 the cursor becomes 0 and the new run gets index 1.
      cursor = at - 1;
    }
    Insert(record);
  }
};

std::string TextRecord(const std::string& text, BYTE size) {
  // The length counts the header and is stored low byte first, so "hi" gives 10 and 0 in the third
  // and fourth bytes.
  std::string r = {'\x85', '\xff', static_cast<char>((8 + text.size()) & 0xFF),
                   static_cast<char>((8 + text.size()) >> 8), 1, 0, 0, static_cast<char>(size)};
  return r + text;
}

TEST(ImportQueueTest, SeededOperationsMatchAListModel) {
  // The generator is seeded with the number in the trace, so a failing sequence can be run again
  // exactly.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, and n must not be zero. The calls that use the record count add one to it
    // or first check that there are records.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ImportRun r;
    HTMLImport* q = r.get();
    QueueModel m;
    DWORD text_bytes = 0;
    std::vector<WORD> open;  // brackets opened and not closed yet
    // Closes the open brackets: before the cursor moves, so that each
    // bracket's records stay together.
    auto close_all = [&] {
      while (!open.empty()) {
        // The innermost bracket is closed first, which keeps the pairs nested as the check at the
        // end requires.
        ASSERT_EQ(AddImportEndRecord(open.back(), 0, q), 0);
        m.Insert(std::string{'\xde', 6, 0, 0, static_cast<char>(open.back() & 0xFF),
                             static_cast<char>(open.back() >> 8)});
        open.pop_back();
      }
    };
    for (int step = 0; step < 300; ++step) {
      // Nothing happens on 9, nor on 6 to 8 when their condition fails, such as closing with no
      // bracket open.
      const int op = pick(10);
      if (op <= 2) {
        // A record of any length from 2 to 40, odd ones too.
        const DWORD length = 2 + static_cast<DWORD>(pick(39));
        // Signatures run from 1 to 0x60, clear of the text signatures and of the bracket bytes
        // 0xDD and 0xDE. A random record can therefore not pass for an empty run or a bracket.
        const BYTE sig = static_cast<BYTE>(1 + pick(0x60));
        const std::string rec = Bytes(sig, length, static_cast<char>('a' + pick(26)));
        ASSERT_EQ(AddImportRecord(rec.data(), sig, length, q), 0);
        m.Insert(rec);
      } else if (op <= 4) {
        // A text run, often empty, so that the next replaces it.
        const std::string text = pick(3) == 0 ? "" : std::string(1 + pick(7), static_cast<char>('A' + pick(26)));
        ASSERT_EQ(QueueRun(q, text), 0);
        m.TextRun(TextRecord(text, 10));
        // Each run counts its text and 20 more. An empty run adds its 20 as well, and a run that
        // is replaced later is not taken off again.
        text_bytes += static_cast<DWORD>(text.size()) + 20;
      } else if (op == 5) {
        // The cursor moves to any record, or away.
        close_all();
        // Picks -1 up to the last index; -1 leaves node null and so takes the cursor away.
        const int to = pick(static_cast<int>(m.records.size()) + 1) - 1;
        ImportRecord* node = nullptr;
        if (to >= 0) {
          node = q->queueHead;
          for (int i = 0; i < to; ++i) node = node->next;
        }
        q->queueCursor = node;
        m.cursor = to;
      } else if (op == 6 && !m.records.empty()) {
        // A converter left the tail behind.
        const int to = pick(static_cast<int>(m.records.size()));
        ImportRecord* node = q->queueHead;
        for (int i = to; i > 0; --i) node = node->next;
        q->queueTail = node;
        // If the record picked is the last one, the tail is where it belongs and the model notes
        // nothing.
        m.tailBehind = node->next != nullptr ? to : -1;
      } else if (op == 7 && open.size() < 5) {
        const WORD bracketed = static_cast<WORD>(pick(2) ? 0xFF85 : 153);
        ASSERT_EQ(AddImportBeginRecord(bracketed, 0, q), 0);
        // A bracket record has six bytes, with the signature it encloses in the last two, low byte
        // first.
        m.Insert(std::string{'\xdd', 6, 0, 0, static_cast<char>(bracketed & 0xFF),
                             static_cast<char>(bracketed >> 8)});
        open.push_back(bracketed);
      } else if (op == 8 && !open.empty()) {
        const WORD bracketed = open.back();
        open.pop_back();
        ASSERT_EQ(AddImportEndRecord(bracketed, 0, q), 0);
        m.Insert(std::string{'\xde', 6, 0, 0, static_cast<char>(bracketed & 0xFF),
                             static_cast<char>(bracketed >> 8)});
      }
    }
    close_all();
    // Order, links both ways, pad bytes, the ends and the cursor.
    std::vector<std::string> got;
    const ImportRecord* prev = nullptr;
    int cursor = -1, last = -1, i = 0;
    for (const ImportRecord* n = q->queueHead; n != nullptr; prev = n, n = n->next, ++i) {
      // Each record must point back to the one just visited, so a link mended in one direction
      // only is caught.
      ASSERT_EQ(n->prev, prev);
      EXPECT_EQ(n->flags, kNodeOwnsData);
      // The pad lies one byte beyond the stated length. It is read for odd lengths only, because
      // an even record has none.
      if (n->length % 2 != 0) EXPECT_EQ(n->data[n->length], 0) << "pad byte of record " << i;
      got.emplace_back(n->data, n->length);
      if (n == q->queueCursor) cursor = i;
      if (n == q->lastQueued) last = i;
    }
    // This stops the test on a difference, since the lookup by index below needs got to match the
    // model.
    ASSERT_EQ(got, m.records);
    if (m.tailBehind < 0) {
      EXPECT_EQ(q->queueTail, prev);
    } else {
      // If the tail was set back and no record was added since, it is still behind. The model
      // holds an index and not a pointer, so the records are compared by content.
      EXPECT_EQ(got[m.tailBehind], std::string(q->queueTail->data, q->queueTail->length));
    }
    EXPECT_EQ(cursor, m.cursor);
    EXPECT_EQ(last, m.last);
    // The total covers every run handed in, including those no longer in the queue.
    EXPECT_EQ(q->queuedTextBytes, text_bytes);
    // Brackets balanced, each END closing the BEGIN of the same signature.
    std::vector<std::string> stack;
    for (const std::string& rec : got) {
      // Bytes 4 and 5 hold the enclosed signature; it is kept here until an end record with the
      // same two bytes takes it off.
      if (rec[0] == '\xdd') stack.push_back(rec.substr(4, 2));
      if (rec[0] == '\xde') {
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.back(), rec.substr(4, 2));
        stack.pop_back();
      }
    }
    EXPECT_TRUE(stack.empty());
  }
}

TEST(ImportQueueTest, RecordsReachTheQueueThroughTheEmitter) {
  ImportRun r;
  RTEmitState state;  // no item: without the sink every record would fail
  state.session = &r.session();
  // Sends what the emitter writes to the import queue, in place of an item.
  state.importSink = r.get();
  ASSERT_EQ(EmitBeginRecord(0xFF85, 0, &state), 0);
  ASSERT_EQ(EmitTextRecord("hello", 5, nullptr, &state), 0);
  ASSERT_EQ(EmitEndRecord(0xFF85, 0, &state), 0);
  EXPECT_EQ(QueueText(r.get()), "xDD:6 T:hello xDE:6");
  // The text run came by way of the emitter and followed another record, yet no cursor was set. A
  // direct AppendTextRun call in that position would set one.
  EXPECT_EQ(r->queueCursor, nullptr);
}

TEST(ImportQueueTest, LongTextBecomesRunsThatEachFitARecord) {
  // LMBCS text of group-prefixed characters (three bytes each) and ASCII,
  // longer than two records hold: every run ends on a whole character, all
  // runs share the header, and together they hold the text.
  std::string text;
  while (text.size() < 2 * kTextRecordTextLimit + 1000) text += "ab\x14\x20\xac";
  // The last four bytes differ from the default header, so a run that fell back to the default
  // would be noticed.
  const BYTE header[8] = {0, 0, 0, 0, 3, 2, 1, 12};
  ImportRun r;
  ASSERT_EQ(AppendTextRun(text.data(), static_cast<DWORD>(text.size()), header, r.get()), 0);
  std::string joined;
  int runs = 0;
  for (const ImportRecord* n = r->queueHead; n != nullptr; n = n->next, ++runs) {
    ASSERT_EQ(n->signature, 0xFF85);
    // The limit is for the text alone; the eight header bytes come on top.
    ASSERT_LE(n->length, 8 + kTextRecordTextLimit);
    const WORD word = static_cast<WORD>(static_cast<BYTE>(n->data[2]) | static_cast<BYTE>(n->data[3]) << 8);
    EXPECT_EQ(word, n->length);
    // The comparison starts at byte 4 because signature and length are written anew for each run.
    EXPECT_EQ(std::memcmp(n->data + 4, header + 4, 4), 0);
    const std::string piece(n->data + 8, n->length - 8);
    DWORD whole = 0;
    // Asks how many bytes the whole characters of this piece take. If the piece stopped inside a
    // character, the answer would be less than its size.
    ASSERT_EQ(CsetBytesForChars(CsetGetNative(), piece.data(), CSET_NULTERM, &whole,
                                static_cast<DWORD>(piece.size())),
              0);
    EXPECT_EQ(whole, piece.size()) << "run " << runs << " ends inside a character";
    // \x14 is the prefix of the three-byte characters, so a piece that ends with it would have
    // lost the other two bytes.
    EXPECT_NE(piece.back(), '\x14');
    joined += piece;
  }
  // The text is at least 1,000 bytes longer than two full records, so a third is needed for the
  // rest.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(joined, text);
  // The extra 20 is added once for the call and not for each of the three records.
  EXPECT_EQ(r->queuedTextBytes, text.size() + 20);
}

TEST(ImportQueueTest, NoMemoryQueuesNothingAndSaysSo) {
  struct Step {
    const char* name;
    std::function<STATUS(HTMLImport*)> run;
  } steps[] = {
      {"record", [](HTMLImport* q) { return Add(q, 0x20, 7); }},
      {"text run", [](HTMLImport* q) { return QueueRun(q, "text"); }},
      {"begin", [](HTMLImport* q) { return AddImportBeginRecord(153, 1, q); }},
      {"end", [](HTMLImport* q) { return AddImportEndRecord(153, 1, q); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ImportRun r;
    // One record goes in before memory runs out, so the checks can show that a failed call leaves
    // the queue and its last record alone.
    ASSERT_EQ(Add(r.get(), 0x81, 2), 0);
    testing::LogCapture log;
    // The count is set high so that a second allocation within the same step fails as well.
    PlatformFailNextAllocations(1000);
    const STATUS status = step.run(r.get());
    // Allocation has to work again before the checks, which build strings of their own.
    PlatformFailNextAllocations(0);
    EXPECT_EQ(status, 263);
    EXPECT_TRUE(log.Contains("Out of memory at ")) << log.Text();
    EXPECT_EQ(QueueText(r.get()), "x81");
    EXPECT_EQ(testing::RecordWord(r->lastQueued), "x81");
  }
}

TEST(ImportQueueTest, BadRecordsAreRefused) {
  ImportRun r;
  const char two[2] = {0x20, 2};
  EXPECT_EQ(AddImportRecord(nullptr, 0x20, 2, r.get()), 1028);
  // A length of 1 is refused: a record needs at least its signature and length bytes.
  EXPECT_EQ(AddImportRecord(two, 0x20, 1, r.get()), 1028);
  EXPECT_EQ(AddImportRecord(two, 0x20, 2, nullptr), 1028);
  // One byte over the limit, so this tests the first length that is refused.
  const std::string big(kMaxConvertLength + 1, 'x');
  EXPECT_EQ(AddImportRecord(big.data(), 0x20, static_cast<DWORD>(big.size()), r.get()), 1028);
  // Four refused calls must not have left even a partial record behind.
  EXPECT_EQ(r->queueHead, nullptr);
}

TEST(ImportQueueTest, RemovedRecordsTakeTheQueuePointersBack) {
  ImportRun r;
  Add(r.get(), 0x01, 2);
  Add(r.get(), 0x02, 2);
  Add(r.get(), 0x03, 2);
  // The cursor is put on the record about to be removed, so the removal has to move cursor, tail
  // and last queued all at once.
  r->queueCursor = r->queueTail;
  // The return value is the record that followed the removed one, and null when that was the last.
  // A caller can go on from there without touching freed memory.
  EXPECT_EQ(RemoveImportRecord(r.get(), r->queueTail), nullptr);
  EXPECT_EQ(QueueText(r.get()), "x1 x2*");
  EXPECT_EQ(Ends(r.get()), "head=x1 tail=x2 last=x2");
  // Removing the first record moves the head on to x2, which is also what the call returns.
  EXPECT_EQ(testing::RecordWord(RemoveImportRecord(r.get(), r->queueHead)), "x2");
  EXPECT_EQ(Ends(r.get()), "head=x2 tail=x2 last=x2");
  RemoveImportRecord(r.get(), r->queueHead);
  EXPECT_EQ(Ends(r.get()), "head=- tail=- last=-");
  // With the last record gone no pointer may be left to a freed one, and that includes the cursor,
  // which Ends does not show.
  EXPECT_EQ(r->queueCursor, nullptr);
}

}  // namespace
}  // namespace qv
