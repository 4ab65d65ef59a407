// The chunk generators: the render-options record of a generation (private
// or session-wide), the switches each generator sets, generation names,
// the option texts the core reads, the tables a generation walk fills, the
// in-place conversions and the tracked memory of many generations.
#include <cstring>
#include <string>
#include <vector>

#include "chunk/generate.h"
#include "chunk_test_support.h"
#include "generate_support.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/tracked.h"
#include "platform/memory.h"
#include "session/xmlprops.h"

namespace qv::chunk_test {
namespace {

class GenerateTest : public ChunkTest {
 protected:
  DWORD BlocksInUse() {
    DWORD used = 0;
    VexilMemoryStats(session_.get(), nullptr, nullptr, &used, nullptr);
    return used;
  }
  // GenerateHTML's text (empty for null), the buffer given back.
  std::string Html(VexilRTChunk* chunk, const char* definition, const char* generation,
                   const char* options) {
    char* out = chunk->GenerateHTML(definition, generation, options, 0);
    if (out == nullptr) return std::string();
    std::string text(out);
    QV_FREE(session_.get(), out);
    return text;
  }
  XMLProperties* SessionRecord() { return Globals()->sessionRenderOptions; }
  // The private record the session keeps in slot i (null for none).
  XMLProperties* KeptRecord(int i) { return Globals()->keptRenderOptions[i].record; }
};

TEST_F(GenerateTest, AcquisitionMakesAPrivateOrASessionWideRecord) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct Case {
    const char* options;
    bool session_wide;
  };
  const Case cases[] = {
      {"", false},
      {"CacheContext=No", false},
      {"Postscript=A", false},
      {"CacheContext=Yes", true},
      {"cachecontext=yes Postscript=A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    XMLProperties* p = AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "HTML", c.options, 0,
                                            0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunk->context->renderOptions, p);
    EXPECT_EQ(SessionRecord() == p, c.session_wide);
    EXPECT_EQ(IsSessionRenderOptions(chunk, p), c.session_wide);
    // Only the session-wide record is prepared at once.
    EXPECT_EQ(p->prepare_count, c.session_wide ? 1u : 0u);
    ReleaseRenderOptions(chunk, p);
    EXPECT_EQ(chunk->context->renderOptions, nullptr);
    // A second acquisition reuses the session-wide record whatever it asks.
    XMLProperties* again =
        AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "HTML", "", 0, 0, nullptr);
    EXPECT_EQ(IsSessionRenderOptions(chunk, again), c.session_wide);
    ReleaseRenderOptions(chunk, again);
    session_->CleanupXMLProperties(nullptr);
    EXPECT_EQ(SessionRecord(), nullptr);
  }
}

TEST_F(GenerateTest, SessionWideRecordKeepsTheOptionsOfTheCallThatMadeIt) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // The first call's option text is the caller's own and goes away after
  // the call (AddressSanitizer sees any later read of it).
  const std::string first_options = "CacheContext=Yes Postscript=<!--first--> AddNewlines=No";
  char* caller_text = new char[first_options.size() + 1];
  std::memcpy(caller_text, first_options.c_str(), first_options.size() + 1);
  const std::string first = Html(chunk, "", "HTML", caller_text);
  delete[] caller_text;
  ASSERT_NE(SessionRecord(), nullptr);
  EXPECT_EQ(first.rfind("<html>", 0), 0u);
  EXPECT_NE(first.find("<!--first-->"), std::string::npos);

  struct Case {
    const char* generation;
    const char* options;
    bool html;
  };
  const Case cases[] = {
      {"HTML", "Postscript=<!--second--> AddNewlines=Yes", true},
      {"HTML", "CacheContext=No", true},
      {"Plain Text", "Postscript=<!--second-->", false},
      {"XHTML", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + " / " + c.options);
    const std::string out = Html(chunk, "", c.generation, c.options);
    // Only the markup level follows the later call.
    EXPECT_EQ(out.rfind("<html>", 0) == 0, c.html);
    EXPECT_NE(out.find("<!--first-->"), std::string::npos);
    EXPECT_EQ(out.find("<!--second-->"), std::string::npos);
    if (c.html) {
      EXPECT_EQ(out.find('\n'), std::string::npos) << out;
    }
  }
  // ICS=Yes follows the later call for that pass only.
  const DWORD format = SessionRecord()->output_format;
  Html(chunk, "", "Plain Text", "ICS=Yes");
  EXPECT_EQ(SessionRecord()->output_format, format);
}

TEST_F(GenerateTest, EachGeneratorSetsItsSwitchesBeforeTheOptionText) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct Case {
    const char* name;
    GeneratorKind kind;
    int mime;
    const char* options;
    std::vector<RenderOption> on;
    std::vector<RenderOption> off;
  };
  const Case cases[] = {
      {"MIME part", GeneratorKind::kMimePart, 1, "",
       {ropt::RespectHiddenFormulas, ropt::URLEncodeFilenames, ropt::FillEmptyTableCells,
        ropt::ForceParagraphs, ropt::PreserveSpaces, ropt::WAICompliant, ropt::CSSBorders,
        ropt::MakeURLHotspots, ropt::AllowEmptyDivs, ropt::QuorvantaSections,
        ropt::QuorvantaTabs, ropt::Fragment, ropt::XPage},
       // The option reader's fixed starting values win: relative doclinks off.
       {ropt::StandardFontTags, ropt::DoclinksRelative}},
      {"MIME part, not MIME", GeneratorKind::kMimePart, 0, "",
       {ropt::MakeURLHotspots, ropt::URLEncodeFilenames},
       {ropt::XPage, ropt::StandardFontTags}},
      {"MIME part, switched off", GeneratorKind::kMimePart, 1,
       "MakeURLHotspots=No URLEncodeFilenames=No XPage=No",
       {ropt::QuorvantaTabs},
       {ropt::MakeURLHotspots, ropt::URLEncodeFilenames, ropt::XPage}},
      {"HTML", GeneratorKind::kHtml, 0, "",
       {ropt::MoveStylesInline, ropt::MakeURLHotspots, ropt::URLEncodeFilenames},
       {ropt::XPage, ropt::StandardFontTags}},
      {"HTML, switched off", GeneratorKind::kHtml, 0, "MoveStylesInline=No MakeURLHotspots=No",
       {ropt::URLEncodeFilenames},
       {ropt::MoveStylesInline, ropt::MakeURLHotspots}},
      {"in place", GeneratorKind::kInPlace, 0, "",
       {ropt::MoveStylesInline, ropt::Fragment, ropt::MakeURLHotspots},
       {ropt::StandardFontTags}},
      {"by a host", GeneratorKind::kDirect, 0, "",
       {ropt::ForceParagraphs},
       {ropt::XPage, ropt::StandardFontTags}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMLProperties* p =
        AcquireRenderOptions(chunk, c.kind, c.mime, "HTML", c.options, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(session_->PreprocessXMLProperties(p, 0, c.mime, "HTML", c.options, 0, 0, nullptr),
              0);
    for (RenderOption o : c.on) EXPECT_TRUE(RenderOptionOn(p, o)) << o.word << "/" << o.mask;
    for (RenderOption o : c.off) EXPECT_FALSE(RenderOptionOn(p, o)) << o.word << "/" << o.mask;
    if (c.kind == GeneratorKind::kInPlace) {
      EXPECT_EQ(p->data_image_limit, kDataImagesNoLimit);
    }
    ReleaseRenderOptions(chunk, p);
  }
}

TEST_F(GenerateTest, GenerationNamesGiveMarkupLevelsAndHtmlOnlyAboveLevelZero) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct Case {
    const char* generation;
    WORD level;
  };
  const Case cases[] = {
      {"HTML", kMarkupHtml},          {"html", kMarkupHtml},
      {"HTML 4.01 Strict", kMarkupHtml}, {"XHTML", kMarkupXhtml},
      {"xhtml 1.0 transitional", kMarkupXhtml}, {"XHTML 1.1", kMarkupHtml},
      {"Plain Text", kMarkupPlain},   {"PASSTHROUGH", kMarkupPlain},
      {"Plain", kMarkupHtml},         {"", kMarkupHtml},
      {nullptr, kMarkupHtml},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation != nullptr ? c.generation : "(none)");
    EXPECT_EQ(MarkupLevelOfGeneration(c.generation), c.level);
    const std::string out = Html(chunk, "", c.generation, "AddNewlines=No");
    EXPECT_EQ(out.rfind("<html>", 0) == 0, c.level != kMarkupPlain) << out;
    EXPECT_NE(out.find("first line"), std::string::npos) << out;
  }
}

TEST_F(GenerateTest, PostscriptExtensionAndDefinitionsOfTheCore) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // Postscript=: written verbatim behind the output.
  const std::string with = Html(chunk, "", "HTML", "Postscript='<!-- end -->'");
  const std::string without = Html(chunk, "", "HTML", "");
  EXPECT_EQ(with, without + "<!-- end -->");
  EXPECT_EQ(Html(chunk, "", "Plain Text", "Postscript=|P S|"),
            Html(chunk, "", "Plain Text", "") + "P S");

  // Extension=, read on the session-wide record, which keeps it.
  struct Case {
    std::string options;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {"", ".html"},
      {"Extension=", "none"},
      {"Extension=.htm", ".htm"},
      {"Extension=xyz", "xyz"},
      {"Extension=" + std::string(100, 'e'), std::string(63, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Html(chunk, "", "HTML", ("CacheContext=Yes " + c.options).c_str());
    ASSERT_NE(SessionRecord(), nullptr);
    EXPECT_EQ(std::string(SessionRecord()->extension), c.extension);
    session_->CleanupXMLProperties(nullptr);
  }

  // A definition that does not parse leaves the chunk's own targets; one
  // that parses narrows them for this call.
  EXPECT_EQ(Html(chunk, "Bogus 2", "HTML", ""), without);
  EXPECT_EQ(Html(chunk, "Text 99", "HTML", "").find("first line"), std::string::npos);
  EXPECT_EQ(Html(chunk, "", "HTML", ""), without);
}

TEST_F(GenerateTest, EmptyOutputGivesNull) {
  VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001\n"));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->GenerateHTML("", "Plain Text", "", 0), nullptr);
  char* html = chunk->GenerateHTML("", "HTML", "", 0);
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(std::string(html).rfind("<html>", 0), 0u);
  QV_FREE(session_.get(), html);
}

TEST_F(GenerateTest, GenerationWalkTablesHoldTheItemsDefinitionsFromEntryOne) {
  // 2,100 definitions: the table keeps the first 2,047 and nothing is
  // written outside it (AddressSanitizer).
  std::string body;
  for (int i = 1; i <= 2100; ++i) body += Definition(i % 60 + 1);
  body += Reference(1) + TextRecord("x");
  VexilRTItem* item = ItemOver(Encode(body));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  XMLProperties* p = AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "HTML", "", 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  std::vector<char> out(kMainOutputSize);
  DWORD length = kMainOutputSize;
  chunk->GenerateXML(0, 0, "", "HTML", "", 0, out.data(), &length, 0, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->context->renderOptions, p);
  ASSERT_NE(p->item_definitions, nullptr);
  EXPECT_EQ(p->item_definition_count, kItemDefinitionSlots - 1);
  EXPECT_EQ(p->item_definitions[0], nullptr);
  const RTRecordList* list = item->state->loadedRecords;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(p->item_definitions[1], list->head);
  int seen = 0;
  for (const RTRecordNode* n = list->head; n != nullptr && seen < kItemDefinitionSlots - 1;
       n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    ++seen;
    ASSERT_EQ(p->item_definitions[seen], n) << seen;
  }
  EXPECT_EQ(p->item_style_record_count, 0);
  ReleaseRenderOptions(chunk, p);
}

TEST_F(GenerateTest, StyleNamesHoldAfterManyGenerationsOnASessionWideRecord) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  std::vector<char> out(kMainOutputSize);
  for (int i = 0; i < 300; ++i) {
    XMLProperties* p = AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "HTML",
                                            "CacheContext=Yes", 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    DWORD length = kMainOutputSize;
    chunk->GenerateXML(0, 0, "", "HTML", "", 0, out.data(), &length, 0, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(p->item_style_record_count, 2) << i;
    ASSERT_EQ(p->item_style_records[0], nullptr) << i;
    ASSERT_NE(p->item_style_records[1], nullptr) << i;
    ASSERT_EQ(p->item_style_records[1]->signature, 0x00A6);
    EXPECT_EQ(std::string(p->item_style_records[1]->data + 10), "Body");
    EXPECT_EQ(std::string(p->item_style_records[2]->data + 10), "Quote");
    EXPECT_EQ(p->item_definition_count, 2);
    ReleaseRenderOptions(chunk, p);
  }
}

// A private record goes back to the session after its generation and
// comes out again for the next one of the same key, prepared; a generation
// of another key takes another record, as a new one; the text is the one a
// new record gives.
TEST_F(GenerateTest, TheKeptRecordIsPreparedOnlyForTheSameKey) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct Case {
    const char* name;
    GeneratorKind kind;
    const char* generation;
    const char* options;
    const char* setting;  // a setting changed in between, or null
    bool prepared;
  };
  const Case cases[] = {
      {"the same generation", GeneratorKind::kHtml, "HTML", "Postscript=A", nullptr, true},
      {"other option text", GeneratorKind::kHtml, "HTML", "Postscript=B", nullptr, false},
      {"other markup level", GeneratorKind::kHtml, "XHTML", "Postscript=A", nullptr, false},
      {"other generator", GeneratorKind::kDirect, "HTML", "Postscript=A", nullptr, false},
      {"a setting changed", GeneratorKind::kHtml, "HTML", "Postscript=A", "QRVAIconFont=Serif",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = Html(chunk, "", "HTML", "Postscript=A");
    ASSERT_NE(first.find("A"), std::string::npos);
    XMLProperties* kept = KeptRecord(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(RenderOptionsPrepared(session_.get(), kept));
    if (c.setting != nullptr) data_.WriteIni({c.setting});
    XMLProperties* p = AcquireRenderOptions(chunk, c.kind, 0, c.generation, c.options, 0, 0, nullptr);
    EXPECT_EQ(p == kept, c.prepared);
    EXPECT_EQ(RenderOptionsPrepared(session_.get(), p), c.prepared);
    EXPECT_EQ(p->prepare_count, c.prepared ? 1u : 0u);
    ReleaseRenderOptions(chunk, p);
    // The text after the first generation is the one of a new record.
    if (c.kind == GeneratorKind::kHtml) {
      const std::string after = Html(chunk, "", c.generation, c.options);
      FreeKeptRenderOptions(session_.get());
      EXPECT_EQ(after, Html(chunk, "", c.generation, c.options));
    }
    FreeKeptRenderOptions(session_.get());
    data_.WriteIni({});
  }
}

// What one body's generation hangs on its record (the named-style rules
// RestoreCSSRefs= reads) is not in the next body's text, on a kept private
// record and on the session-wide record alike: a paragraph whose definition
// has no named style of its own stays a paragraph after a body that named
// the same definition a heading.
TEST_F(GenerateTest, AKeptRecordCarriesNothingOfTheBodyBefore) {
  const std::string styled = SmallBody();
  const std::string plain = kParagraph + TextRecord("no styles here");
  const std::string heading = Definition(1) + StyleName(1, "h2") + Reference(1) + TextRecord("a heading");
  const std::string unnamed = Definition(1) + Reference(1) + TextRecord("no name of its own");
  const std::string bodies[] = {styled, plain, heading, unnamed, heading, unnamed};
  struct Case {
    const char* options;
    bool session_wide;
  };
  const Case cases[] = {
      {"", false},
      {"RestoreCSSRefs=Yes", false},
      {"CacheContext=Yes RestoreCSSRefs=Yes", true},
  };
  const auto give_up_records = [&] {
    FreeKeptRenderOptions(session_.get());
    session_->CleanupXMLProperties(nullptr);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<std::string> alone;
    for (const std::string& body : bodies) {
      alone.push_back(Html(Chunk(ItemOver(Encode(body)), "Everything"), "", "HTML", c.options));
      give_up_records();
    }
    if (std::string(c.options).find("RestoreCSSRefs") != std::string::npos) {
      ASSERT_NE(alone[2].find("<h2"), std::string::npos) << alone[2];
      ASSERT_EQ(alone[3].find("<h2"), std::string::npos) << alone[3];
    }
    for (size_t i = 0; i < std::size(bodies); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Html(Chunk(ItemOver(Encode(bodies[i])), "Everything"), "", "HTML", c.options),
                alone[i]);
      if (c.session_wide)
        EXPECT_NE(SessionRecord(), nullptr);
      else
        EXPECT_TRUE(RenderOptionsPrepared(session_.get(), KeptRecord(0)));
    }
    give_up_records();
  }
}

// Note after note a mail's HTML and plain-text parts take turns: each of
// the two keys finds its own record prepared from the second note on, and
// the text is the one each gives alone. A third key takes the record taken
// longest ago; a generation that finds every kept record in use gets one
// of its own, freed when it ends.
TEST_F(GenerateTest, TwoKeysTakingTurnsEachKeepTheirPreparation) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const char* const generations[] = {"HTML", "Plain Text"};
  const char* options = "Postscript=A";
  std::string alone[2];
  for (int k = 0; k < 2; ++k) {
    alone[k] = Html(chunk, "", generations[k], options);
    FreeKeptRenderOptions(session_.get());
  }
  XMLProperties* records[2] = {};
  for (int note = 0; note < 20; ++note) {
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(std::to_string(note) + " " + generations[k]);
      XMLProperties* p =
          AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, generations[k], options, 0, 0, nullptr);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(RenderOptionsPrepared(session_.get(), p), note > 0);
      if (note == 0) records[k] = p;
      EXPECT_EQ(p, records[k]);
      ReleaseRenderOptions(chunk, p);
      EXPECT_EQ(Html(chunk, "", generations[k], options), alone[k]);
    }
  }
  EXPECT_NE(records[0], records[1]);

  XMLProperties* third =
      AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "XHTML", options, 0, 0, nullptr);
  EXPECT_EQ(third, records[0]);
  EXPECT_FALSE(RenderOptionsPrepared(session_.get(), third));
  ReleaseRenderOptions(chunk, third);
  XMLProperties* plain =
      AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "Plain Text", options, 0, 0, nullptr);
  EXPECT_EQ(plain, records[1]);
  EXPECT_TRUE(RenderOptionsPrepared(session_.get(), plain));
  ReleaseRenderOptions(chunk, plain);

  const auto hold_all = [&] {
    XMLProperties* held[kKeptRenderOptionsSlots + 1] = {};
    for (XMLProperties*& p : held) {
      p = AcquireRenderOptions(chunk, GeneratorKind::kHtml, 0, "HTML", options, 0, 0, nullptr);
      ASSERT_NE(p, nullptr);
    }
    XMLProperties* own = held[kKeptRenderOptionsSlots];
    EXPECT_NE(own, records[0]);
    EXPECT_NE(own, records[1]);
    for (XMLProperties* p : held) ReleaseRenderOptions(chunk, p);
  };
  hold_all();
  const DWORD after_first = BlocksInUse();
  hold_all();
  EXPECT_EQ(BlocksInUse(), after_first);
  FreeKeptRenderOptions(session_.get());
}

TEST_F(GenerateTest, ManyGenerationsLeaveNoTrackedBlockInUse) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  for (const char* options : {"", "CacheContext=Yes"}) {
    SCOPED_TRACE(options);
    // The first of each generation: the session keeps a record for each.
    Html(chunk, "", "HTML", options);
    Html(chunk, "", "Plain Text", options);
    const DWORD after_first = BlocksInUse();
    for (int i = 0; i < 10000; ++i) {
      char* out = chunk->GenerateHTML("", i % 2 ? "HTML" : "Plain Text", options, 0);
      ASSERT_NE(out, nullptr);
      QV_FREE(session_.get(), out);
    }
    EXPECT_EQ(BlocksInUse(), after_first);
    session_->CleanupXMLProperties(nullptr);
  }
}

}  // namespace
}  // namespace qv::chunk_test
