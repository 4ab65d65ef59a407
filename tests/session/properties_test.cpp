/*
 * Checks how the session's properties are looked up, read and set by name. Names are matched in
 * any case against a table that ends in a marker row, and an unknown name yields zero, empty text
 * or null. A refused write is reported through the host's message routine, which
 * HostRoutineCapture records. GetProperty is separate from the table: it picks a value out of a
 * "name=value" text passed by the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LSXLsiSession.h"
#include "session/property_table.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::TempDataDir;

class SessionProperties : public ::testing::Test {
 protected:
  TempDataDir data_;
  LSXLsiSession session_;
};

TEST_F(SessionProperties, NumbersByNameInAnyCase) {
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("Version"), 5.73);
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("vERSION"), 5.73);
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("CompiledVersion"), kCompiledVersionNumber / 1000.0);
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("NoSuchThing"), 0);
  // The name exists in the table but holds text, so reading it as a number gives 0 as for an
  // unknown name.
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("SystemDefinedFaces"), 0);
}

TEST_F(SessionProperties, SettingReadOnlyPropertiesIsRefusedThroughTheHook) {
  HostRoutineCapture host;
  EXPECT_EQ(session_.SetPropertyNumber("Version", 6.0), 0);
  EXPECT_DOUBLE_EQ(session_.GetPropertyNumber("Version"), 5.73);
  EXPECT_EQ(session_.SetPropertyText("version", "x", 0), 0);
  // An unknown name is refused silently, so three failed calls leave two messages; each message
  // quotes the name as the caller spelled it.
  EXPECT_EQ(session_.SetPropertyText("Unknown", "x", 0), 0);
  auto got = host.Messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "Quorvanta Delvane: Unable to set read-only property 'Version'");
  EXPECT_EQ(got[1].text, "Quorvanta Delvane: Unable to set read-only property 'version'");
}

TEST_F(SessionProperties, TextPropertyReadsEmpty) {
  char buf[64] = "old";
  // The size passed is one less than the buffer, which keeps a byte for the terminator. The old
  // content proves that the buffer is emptied even though the call returns 0.
  EXPECT_EQ(session_.GetPropertyText("SystemDefinedFaces", buf, 63), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "old");
  EXPECT_EQ(session_.GetPropertyText("Nope", buf, 63), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(SessionProperties, PropertyStrings) {
  EXPECT_EQ(session_.SetPropertyText("no equals sign", nullptr, 0), 0);
  // With a null value the first argument is parsed as "name=value"; the result 1 shows that the
  // text was accepted.
  EXPECT_EQ(session_.SetPropertyText("Version=6", nullptr, 0), 1);

  char* v = session_.GetProperty("Width=12 Title='A b'", "title");
  ASSERT_NE(v, nullptr);
  // The value is handed out in the session's own message buffer, so the caller must not free it
  // and should copy it before that buffer is used again.
  EXPECT_EQ(v, session_.messageBuffer);
  EXPECT_STREQ(v, "A b");
  EXPECT_EQ(session_.GetProperty("Width=12", "Height"), nullptr);
  EXPECT_EQ(session_.GetProperty("A B=1", "A B"), nullptr);
  EXPECT_EQ(session_.GetProperty("X=1", ""), nullptr);
  // 60 characters is the longest name that is looked up; 61 gives null even though the text
  // contains it.
  std::string n60(60, 'k'), n61(61, 'k');
  EXPECT_NE(session_.GetProperty((n60 + "=v").c_str(), n60.c_str()), nullptr);
  EXPECT_EQ(session_.GetProperty((n61 + "=v").c_str(), n61.c_str()), nullptr);
}

TEST(PropertyTable, LookupStopsAtTheEndRow) {
  EXPECT_EQ(FindPropertyRow(kSessionProperties, "systemdefinedfaces")->propertyId, 1701);
  EXPECT_EQ(FindPropertyRow(kSessionProperties, nullptr), nullptr);
  // A prefix of an existing name must not match.
  EXPECT_EQ(FindPropertyRow(kSessionProperties, "Versio"), nullptr);
}

}  // namespace
}  // namespace qv
