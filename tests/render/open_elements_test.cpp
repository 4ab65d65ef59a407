// The stack of owed closing tags: pushes, queries, the closing writers with
// their guards, and what is left at the end of a render.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "render/open_elements.h"
#include "render/render_test_support.h"

namespace qv {
namespace {

using testing::RenderContext;

// Pushes the tags so that the first one listed ends on top.
void PushTopFirst(XMLProperties* p, const std::vector<std::string>& top_first) {
  // Each push goes on top, so the list is walked from its end: for {"</b>", "</div>"} the division
  // is pushed first and the bold tag last.
  for (auto it = top_first.rbegin(); it != top_first.rend(); ++it) PushOpenElement(p, it->c_str());
}

// Copies the tags from the top down along the next links, the same order PushTopFirst takes, so
// the result compares directly with a list written top first. It only reads; the stack stays as it
// was.
std::vector<std::string> Stack(const XMLProperties* p) {
  std::vector<std::string> tags;
  for (const OpenElementNode* n = p->stream.open_elements; n != nullptr; n = n->next)
    tags.push_back(n->tag);
  return tags;
}

// Each row runs up to three times, in a fresh context each time because a successful close pops
// the stack: to the output, into a caller's buffer, and with the tag as an OpenTag. All three must
// give the same result.
TEST(OpenElements, ClosingWritersTableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> stack;  // top first
    // The element to close. What lies above it closes first, innermost first; null closes just the
    // element on top.
    const char* tag;
    // only_if_open refuses when the tag is absent, where otherwise the whole stack would be
    // emptied. stop_before closes what is inside the tag and leaves the tag itself open. In the
    // rows, table_guard refuses a list item, row or division with no table around it, and a cell
    // without a row; list_guard refuses to reach a list across a cell that lies above it.
    int only_if_open, stop_before, table_guard, list_guard;
    // 1 when something was closed, 0 when the call refused or had nothing to close. In the rows
    // with 0 nothing is written and the stack is left whole.
    int result;
    // Includes the line end that AddNewlines puts after the tag: a paragraph, list or table gets
    // one, a span does not.
    std::string written;
    std::vector<std::string> left;
  } cases[] = {
      {"cell closed with the table guard", "", {"</span>", "</a>", "</td>", "</tr>", "</table>"},
       "</td>", 0, 0, 1, 0, 1, "</span></a></td>", {"</tr>", "</table>"}},
      {"list guard refuses to close across a cell", "",
       {"</li>", "</td>", "</tr>", "</table>", "</ul>"}, "</ul>", 0, 0, 0, 1, 0, "",
       {"</li>", "</td>", "</tr>", "</table>", "</ul>"}},
      {"list item inside the cell closes", "", {"</li>", "</td>", "</tr>", "</table>", "</ul>"},
       "</li>", 0, 0, 1, 1, 1, "</li>", {"</td>", "</tr>", "</table>", "</ul>"}},
      {"table guard without a table", "", {"</li>", "</ul>"}, "</li>", 0, 0, 1, 0, 0, "",
       {"</li>", "</ul>"}},
      {"row without a table", "", {"</tr>"}, "</tr>", 0, 0, 1, 0, 0, "", {"</tr>"}},
      {"stop-before with the tag on top", "", {"</div>", "</body>"}, "</div>", 0, 1, 0, 0, 0, "",
       {"</div>", "</body>"}},
      {"stop-before closes what is inside", "", {"</b>", "</i>", "</div>", "</body>"}, "</div>",
       0, 1, 0, 0, 1, "</b></i>", {"</div>", "</body>"}},
      {"only-if-open with the tag absent", "", {"</b>", "</div>"}, "</p>", 1, 0, 0, 0, 0, "",
       {"</b>", "</div>"}},
      {"a tag not on the stack empties it", "", {"</b>", "</div>"}, "</p>", 0, 0, 0, 0, 1,
       "</b></div>", {}},
      {"null tag closes one element", "", {"</b>", "</div>"}, nullptr, 0, 0, 0, 0, 1, "</b>",
       {"</div>"}},
      {"upper-case tag is not equal", "", {"</TD>", "</tr>", "</table>"}, "</td>", 1, 0, 0, 0, 0,
       "", {"</TD>", "</tr>", "</table>"}},
      {"upper-case tags count for the guards", "", {"</p>", "</TD>", "</TR>", "</TABLE>"}, "</p>",
       0, 0, 1, 1, 1, "</p>", {"</TD>", "</TR>", "</TABLE>"}},
      {"upper-case cell above stops the list guard", "", {"</TD>", "</ul>"}, "</ul>", 0, 0, 0, 1,
       0, "", {"</TD>", "</ul>"}},
      {"AddNewlines=CRLF after a paragraph", "AddNewlines=CRLF", {"</p>"}, "</p>", 0, 0, 0, 0, 1,
       "</p>\r\n", {}},
      {"AddNewlines=Yes after a list", "AddNewlines=Yes", {"</li>", "</ul>"}, "</ul>", 0, 0, 0, 0,
       1, "</li></ul>\r\n", {}},
      {"no line end after a span", "AddNewlines=CRLF", {"</span>"}, "</span>", 0, 0, 0, 0, 1,
       "</span>", {}},
      {"empty stack", "", {}, "</p>", 0, 0, 0, 0, 0, "", {}},
      {"the element on top closes alone", "", {"</span>", "</td>", "</tr>", "</table>"}, "</span>", 1, 0,
       1, 1, 1, "</span>", {"</td>", "</tr>", "</table>"}},
      {"a paragraph on top passes the list guard", "", {"</p>", "</td>", "</div>"}, "</p>", 1, 0, 0, 1, 1,
       "</p>", {"</td>", "</div>"}},
      {"a cell on top without a row", "", {"</td>", "</div>"}, "</td>", 1, 0, 1, 0, 0, "",
       {"</td>", "</div>"}},
      {"a division on top outside a table", "", {"</div>", "</body>"}, "</div>", 1, 0, 1, 0, 0, "",
       {"</div>", "</body>"}},
      {"a table on top with both guards", "AddNewlines=CRLF", {"</table>", "</div>"}, "</table>", 1, 0, 1,
       1, 1, "</table>\r\n", {"</div>"}},
      {"a tag of the author's own on top", "", {"</x-own>", "</div>"}, "</x-own>", 1, 0, 0, 0, 1,
       "</x-own>", {"</div>"}},
      {"the same tag in capitals on top", "", {"</SPAN>", "</span>"}, "</span>", 1, 0, 0, 0, 1,
       "</SPAN></span>", {}},
  };
  for (const Case& c : cases) {
    RenderContext rc(c.options);
    XMLProperties* p = rc.p();
    PushTopFirst(p, c.stack);
    // The 1 after the tag is the write flag; with 0 the elements are popped without output.
    EXPECT_EQ(WriteClosingTags(p, c.tag, 1, c.only_if_open, c.stop_before, c.table_guard,
                               c.list_guard),
              c.result)
        << c.name;
    EXPECT_EQ(rc.Buffer(), c.written) << c.name;
    EXPECT_EQ(Stack(p), c.left) << c.name;
    // Into a caller's buffer instead, the output stays untouched.
    RenderContext again(c.options);
    PushTopFirst(again.p(), c.stack);
    // The buffer starts with "x" to show that the tags are appended to the text already there and
    // do not replace it.
    char buffer[64] = "x";
    EXPECT_EQ(WriteClosingTagsToBuffer(again.p(), c.tag, 1, c.only_if_open, buffer, sizeof buffer,
                                       c.stop_before, c.table_guard, c.list_guard),
              c.result)
        << c.name;
    // The buffer form adds no line end, so the expected text loses its trailing CR LF:
    // "</li></ul>\r\n" of 12 characters becomes "</li></ul>" of 10.
    std::string tags = c.written;
    if (tags.size() >= 2 && tags.compare(tags.size() - 2, 2, "\r\n") == 0) tags.resize(tags.size() - 2);
    EXPECT_EQ(std::string(buffer), "x" + tags) << c.name;
    EXPECT_EQ(again.Buffer(), "") << c.name;
    // The tag numbered once, as the renderer's constants are.
    if (c.tag == nullptr) continue;
    RenderContext numbered(c.options);
    PushTopFirst(numbered.p(), c.stack);
    // Giving the tag as an OpenTag must change neither the result, the output nor the remaining
    // stack, capitals included: "</TD>" still does not equal "</td>".
    EXPECT_EQ(WriteClosingTags(numbered.p(), OpenTag(c.tag), 1, c.only_if_open, c.stop_before, c.table_guard,
                               c.list_guard),
              c.result)
        << c.name;
    EXPECT_EQ(numbered.Buffer(), c.written) << c.name;
    EXPECT_EQ(Stack(numbered.p()), c.left) << c.name;
  }
}

TEST(OpenElements, WithoutTheWriteFlagNothingIsWritten) {
  RenderContext rc("");
  PushTopFirst(rc.p(), {"</b>", "</div>"});
  // The result is still 1 and both elements are popped; only the output is suppressed. The tests
  // below use this form to take elements off the stack silently.
  EXPECT_EQ(WriteClosingTags(rc.p(), "</div>", 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(rc.Buffer(), "");
  EXPECT_TRUE(Stack(rc.p()).empty());
}

TEST(OpenElements, QueriesTableOfCases) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  // top first: </a> 0, </div> 7, </td> 0, </div> 0, </div> 9, </table> 3
  PushOpenElementValue(p, "</table>", 3);
  PushOpenElementValue(p, "</div>", 9);
  PushOpenElement(p, "</div>");
  PushOpenElement(p, "</td>");
  PushOpenElementValue(p, "</div>", 7 + 0x10000);  // read back as its low 16 bits
  PushOpenElement(p, "</a>");
  EXPECT_EQ(IsElementOpen(p, "</a>", 1), 1);
  // With the last argument 1 only the top counts, and that is </a>; with 0 the whole stack is
  // searched, so the next query finds the division.
  EXPECT_EQ(IsElementOpen(p, "</div>", 1), 0);
  EXPECT_EQ(IsElementOpen(p, "</div>", 0), 1);
  EXPECT_EQ(IsElementOpen(p, "</DIV>", 0), 0);
  // The search runs from the top down and ends at whichever comes first. The division lies above
  // the cell, so it is found; the table lies below the cell, so the next query gives 0.
  EXPECT_EQ(IsElementOpenBefore(p, "</div>", "</td>"), 1);
  EXPECT_EQ(IsElementOpenBefore(p, "</table>", "</td>"), 0);
  EXPECT_EQ(IsElementOpenBefore(p, "</a>", "</a>"), 1);  // the tag is tested first
  // Neither tag is on the stack: reaching the bottom without a stop tag is not a find.
  EXPECT_EQ(IsElementOpenBefore(p, "</ul>", "</li>"), 0);
  EXPECT_EQ(IsElementOpenBeforeAny(p, "</table>", "</li>", "</td>"), 0);
  // A null stop tag is passed over, and neither </li> nor </ol> is open, so the search gets past
  // the cell down to the table.
  EXPECT_EQ(IsElementOpenBeforeAny(p, "</table>", "</li>", nullptr, "</ol>"), 1);
  EXPECT_EQ(OpenElementValue(p, "</div>", 0), 7);
  EXPECT_EQ(OpenElementValue(p, "</a>", 1), 0);
  EXPECT_EQ(OpenElementValue(p, "</div>", 1), 0);  // not on top
  EXPECT_EQ(OpenElementValue(p, "</table>", 0), 3);
  // Entries of the same tag with value 0 are skipped.
  WriteClosingTags(p, "</div>", 0, 0, 0, 0, 0);  // pops </a> and </div> 7
  // The stack is now </td>, </div> 0, </div> 9, </table> 3. The upper division holds 0 and is
  // skipped, so the answer is 9.
  EXPECT_EQ(OpenElementValue(p, "</div>", 0), 9);
  EXPECT_EQ(OpenElementValue(p, "</td>", 1), 0);
  RenderContext empty("");
  EXPECT_EQ(IsElementOpen(empty.p(), "</p>", 0), 0);
  EXPECT_EQ(IsElementOpenBefore(empty.p(), "</p>", "</td>"), 0);
  EXPECT_EQ(OpenElementValue(empty.p(), "</p>", 0), 0);
}

// A query finds exactly the tag pushed (as text or numbered), whether the
// renderer knows the tag or not: tags that share their first letters, case,
// a tag's prefix or longer form, and texts that are no closing tag.
TEST(OpenElements, AQueryFindsExactlyTheTagPushed) {
  const std::vector<std::string> tags = {
      "</div>", "</div></div>", "</DIV>", "</Div>", "</divx>", "</di", "</d>", "</p>",
      "</pre>", "</P>", "</td>", "</th>", "</tr>", "</table>", "</thead>", "</tbody>",
      "</tfoot>", "</s>", "</strike>", "</strong>", "</span>", "</sup>", "</sub>", "</h1>",
      "</h6>", "</h7>", "</blockquote>", "</center>", "</x-own>", "</", "<", "<p>", "</ "};
  RenderContext rc("");
  XMLProperties* p = rc.p();
  // Both ways of pushing are crossed with both ways of asking, since an element pushed as text
  // must be found by a numbered query and the other way round.
  for (const bool numbered_push : {false, true})
  for (const std::string& pushed : tags) {
    SCOPED_TRACE(pushed + (numbered_push ? " pushed numbered" : " pushed as text"));
    if (numbered_push) {
      PushOpenElement(p, OpenTag(pushed.c_str()));
    } else {
      PushOpenElement(p, pushed.c_str());
    }
    for (const std::string& asked : tags) {
      // The pushed tag is the only element on the stack here, so a find can come only from an
      // exact match of the two texts.
      EXPECT_EQ(IsElementOpen(p, asked.c_str(), 1), pushed == asked ? 1 : 0) << asked;
      EXPECT_EQ(IsElementOpenBeforeAny(p, asked.c_str(), "</li>"), pushed == asked ? 1 : 0) << asked;
      // The same tag numbered once, asked on top and anywhere below another.
      const OpenTag numbered(asked.c_str());
      EXPECT_EQ(IsElementOpen(p, numbered, 1), pushed == asked ? 1 : 0) << asked;
      EXPECT_EQ(IsElementOpenBeforeAny(p, numbered, "</li>"), pushed == asked ? 1 : 0) << asked;
      // The list item now covers the pushed tag. As a stop tag it hides what is below; with </ol>
      // as the stop, which is not open, the search passes it.
      PushOpenElement(p, "</li>");
      EXPECT_EQ(IsElementOpenBeforeAny(p, numbered, "</li>"), 0) << asked;
      EXPECT_EQ(IsElementOpenBeforeAny(p, numbered, "</ol>"), pushed == asked ? 1 : 0) << asked;
      EXPECT_EQ(IsElementOpen(p, numbered, 0), pushed == asked ? 1 : 0) << asked;
      EXPECT_EQ(IsElementOpen(p, numbered, 1), 0) << asked;
      // A null tag pops one element, here the list item, so that the next query again meets the
      // pushed tag alone.
      WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
    }
    WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
    // An element left over would falsify the queries of the following tags, so the test ends here
    // instead of going on.
    ASSERT_EQ(p->stream.open_elements, nullptr);
  }
}

// A stop tag given as text stops the search at a node exactly when the
// node holds that text, whether the node's tag is known and numbered or not.
TEST(OpenElements, AStopTagStopsAtExactlyItsText) {
  const std::vector<std::string> tags = {"</div>", "</DIV>", "</divx>", "</di", "</p>", "</pre>",
                                         "</td>", "</th>", "</strike>", "</s>", "</x-own>", "</",
                                         "<p>", "</a-very-long-element-name>"};
  RenderContext rc("");
  XMLProperties* p = rc.p();
  const OpenTag list("</ul>");
  for (const bool numbered_push : {false, true})
  for (const std::string& pushed : tags) {
    SCOPED_TRACE(pushed + (numbered_push ? " pushed numbered" : " pushed as text"));
    // The list lies below the tag under test, so a query for it succeeds only if the search is not
    // stopped on the way.
    PushOpenElement(p, list);
    if (numbered_push) {
      PushOpenElement(p, OpenTag(pushed.c_str()));
    } else {
      PushOpenElement(p, pushed.c_str());
    }
    for (const std::string& asked : tags) {
      // (A long tag is held cut, and its full text stops nothing.)
      const int stopped = pushed == asked && pushed.size() < kOpenElementTagSize ? 1 : 0;
      // The stop tag is tried in the second place here, and in the first place on the next line,
      // where the list is asked for as text.
      EXPECT_EQ(IsElementOpenBeforeAny(p, list, "</x-none>", asked.c_str()), 1 - stopped) << asked;
      EXPECT_EQ(IsElementOpenBeforeAny(p, "</ul>", asked.c_str(), nullptr, "</li>"), 1 - stopped) << asked;
    }
    // Two pops, one for the tag under test and one for the list below it.
    WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
    WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
    ASSERT_EQ(p->stream.open_elements, nullptr);
  }
}

TEST(OpenElements, LongTagsAreCutTo19Characters) {
  RenderContext rc("");
  PushOpenElement(rc.p(), "</a-very-long-element-name>");
  // The tag has 27 characters; the first 19 are kept, so the closing bracket is lost too.
  EXPECT_EQ(Stack(rc.p()), std::vector<std::string>{"</a-very-long-eleme"});
}

TEST(OpenElements, PopIntoCollectsEverythingPushedSinceTheSavedTop) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  PushOpenElement(p, "</div>");
  // Marks the level to return to. The node must stay on the stack while it is used as the mark;
  // popping stops when it is on top again.
  const OpenElementNode* saved = p->stream.open_elements;
  PushOpenElement(p, "</span>");
  PushOpenElement(p, "</a>");
  char text[32] = "<b>";
  PopOpenElementsInto(p, saved, text, sizeof text);
  EXPECT_STREQ(text, "<b></a></span>");
  EXPECT_EQ(Stack(p), std::vector<std::string>{"</div>"});
  // A buffer too small keeps the tag that does not fit on the stack.
  PushOpenElement(p, "</span>");
  // Five of the eight bytes are taken, which leaves room for two characters and the terminator,
  // while </span> needs seven. No partial tag is written.
  char small[8] = "12345";
  PopOpenElementsInto(p, saved, small, sizeof small);
  EXPECT_STREQ(small, "12345");
  EXPECT_EQ(Stack(p).size(), 2u);
  EXPECT_EQ(p->output_status, kStatusOutOfMemory);
  // Null saved node: everything.
  PopOpenElementsInto(p, nullptr, text, sizeof text);
  // The buffer still holds the 14 characters of the first call; </span></div> adds 13, and 27 with
  // the terminator fit in 32.
  EXPECT_STREQ(text, "<b></a></span></span></div>");
  EXPECT_TRUE(Stack(p).empty());
}

TEST(OpenElements, AFailedPushIsReported) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  // Only the next allocation fails: the first push leaves the stack empty and sets the status, and
  // the second one succeeds.
  FailNextOpenElementAllocations(1);
  PushOpenElement(p, "</td>");
  EXPECT_EQ(p->stream.open_elements, nullptr);
  EXPECT_EQ(p->output_status, kStatusOutOfMemory);
  PushOpenElement(p, "</td>");
  EXPECT_EQ(Stack(p), std::vector<std::string>{"</td>"});
}

TEST(OpenElements, AClosingTagThatDoesNotFitTheOutputStaysOnTheStack) {
  // The 8 limits the output: </span> takes 7 characters, so </div> no longer fits.
  RenderContext rc("", "HTML", 0, 8);
  XMLProperties* p = rc.p();
  PushTopFirst(p, {"</span>", "</div>"});
  // The result is 1 although only one of two tags was written; the failure shows in output_status
  // and in the element that stays open.
  EXPECT_EQ(WriteClosingTags(p, "</div>", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(rc.Buffer(), "</span>");
  EXPECT_EQ(Stack(p), std::vector<std::string>{"</div>"});
  EXPECT_EQ(p->output_status, kStatusOutOfMemory);
}

// The begin signature goes first and the end second: 0xFFAD is matched by 0x00AE, but not in
// swapped order. Equal signatures match as well.
TEST(OpenElements, HotspotEndMatchesItsBegin) {
  struct Case {
    WORD first, second;
    int expected;
  } cases[] = {{0xFFAD, 0x00AE, 1}, {0x00AE, 0xFFAD, 0}, {0x0081, 0x0081, 1}, {0x0081, 0x0082, 0}};
  for (const Case& c : cases) EXPECT_EQ(IsMatchingSignature(c.first, c.second), c.expected);
}

TEST(OpenElements, NodesLeftAtTheEndOfARenderAreFreedByTheResetAndTheCleanUp) {
  // Run under LeakSanitizer: the nodes would show as leaks.
  RenderContext rc("");
  XMLProperties* p = rc.p();
  for (int i = 0; i < 1000; ++i) PushOpenElement(p, "</div>");
  // The top is already a division, so just one of the 1000 is popped. The reset thus has to empty
  // both the stack and the spare list.
  WriteClosingTags(p, "</div>", 0, 0, 0, 0, 0);  // one node kept for reuse
  rc.session().ResetXMLProperties(p);
  EXPECT_EQ(p->stream.open_elements, nullptr);
  EXPECT_EQ(p->stream.spare_elements, nullptr);
  // Pushing works again after the reset, and these ten nodes are left open on purpose.
  for (int i = 0; i < 10; ++i) PushOpenElement(p, "</td>");
  // The context's clean-up (at the end of the test) takes the rest.
}

}  // namespace
}  // namespace qv
