// The build's source checks (cmake/CheckSignatures.cmake,
// cmake/CheckActionCodes.cmake, cmake/CheckLayouts.cmake and
// cmake/CheckLayers.cmake) run over a small tree: the real tables and one
// seeded source file. A seeded signature, action code or field offset under
// another name stops the check with a message naming the table; the shapes
// that only look alike (an ordering bound, a number never compared with a
// signature, a signal number, an offset made of the layout table's names)
// pass. A seeded include is judged by the layer of the folder it sits in,
// sub-folders included. A seeded snprintf that cuts its text stops a g++
// build with the build's warning flags.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "records/action_codes.h"
#include "records/signatures.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
  int code = -1;
  std::string output;
};

// The check script over a tree of the two tables and src/media/seeded.cpp.
CheckRun RunCheck(const char* script, const std::string& seeded, const std::string& extra_row = "") {
  const fs::path root = fs::temp_directory_path() / ("qv_build_checks_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cmake");
  fs::create_directories(root / "src/records");
  fs::create_directories(root / "src/media");
  const fs::path source = QV_SOURCE_DIR;
  for (const char* file : {"cmake/CheckSignatures.cmake", "cmake/CheckActionCodes.cmake",
                           "cmake/CheckLayouts.cmake", "cmake/SourceScan.cmake"})
    fs::copy_file(source / file, root / file);
  testing::WriteFile((root / "src/records/signatures.def").string(),
                     testing::ReadFile((source / "src/records/signatures.def").string()) + extra_row);
  fs::copy_file(source / "src/records/actions.def", root / "src/records/actions.def");
  testing::WriteFile((root / "src/media/seeded.cpp").string(), seeded);
  const testing::ProgramRun run = testing::RunProgram(
      QV_CMAKE_COMMAND, {"-DROOT=" + root.string(), "-P", (root / "cmake" / script).string()});
  fs::remove_all(root);
  return {run.code, run.out + run.err};
}

struct Case {
  const char* what;
  std::string seeded;
  const char* message;  // in the check's output; null: the check passes
};

// A seeded line that declares `name` with the value of a real table row, so
// the case plants a copy of the table's value, not a number of its own.
std::string SeededConstant(const char* name, unsigned value) {
  char line[96];
  std::snprintf(line, sizeof line, "constexpr WORD %s = 0x%04X;\n", name, value);
  return line;
}

// Each case over the script: it passes, or fails with its headline (cmake
// folds the rest of the first line) and the case's message.
void ExpectCases(const char* script, const char* headline, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckRun run = RunCheck(script, c.seeded);
    if (c.message == nullptr) {
      EXPECT_EQ(run.code, 0) << run.output;
    } else {
      EXPECT_NE(run.code, 0);
      EXPECT_NE(run.output.find(headline), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
  }
}

TEST(BuildChecks, TheSignatureCheckRefusesASignatureUnderAnotherName) {
  const std::vector<Case> cases = {
      {"a private kSig constant", SeededConstant("kSigText", SIG_CD_TEXT),
       "declares the signature kSigText outside the table"},
      {"a constant of another name compared with a signature",
       "constexpr WORD kSignatureParagraph = 0x0081;\n"
       "bool F(const RTRecordNode* node) { return node->signature == kSignatureParagraph; }\n",
       "kSignatureParagraph = 0x0081 is compared with a record signature in src/media/seeded.cpp: "
       "it is SIG_CD_PARAGRAPH of src/records/signatures.def"},
      {"a decimal constant on the right",
       "constexpr BYTE kColour = 210;\nbool F(WORD sig) { return kColour != sig; }\n",
       "kColour = 210 is compared with a record signature"},
      {"a bare number compared", "bool F(WORD sig) { return sig == 0x006A || sig == 0x006C; }\n",
       "compares a record signature with the bare value 0x006C: use SIG_CD_LAYER"},
      {"a bare number as a case",
       "int F(WORD sig) {\n  switch (sig) {\n    case SIG_CD_PARAGRAPH:\n      return 1;\n"
       "    case 0xFF85: return 2;\n  }\n  return 0;\n}\n",
       "\"case 0xFF85: return 2\" compares a record signature with the bare value 0xFF85"},
      {"a constant as a case",
       "constexpr WORD kTextRecord = 0xFF85;\nint F(const RTRecordNode* n) {\n"
       "  switch (n->signature) {\n    case kTextRecord:\n      return 1;\n  }\n  return 0;\n}\n",
       "kTextRecord = 0xFF85 is compared with a record signature"},
      {"an ordering bound", "constexpr WORD kLowestSignature = 0x0052;\n"
       "bool F(WORD sig) { return sig >= kLowestSignature; }\n", nullptr},
      {"a number of a signature's value never compared with one",
       "constexpr DWORD kPixelsPerInch = 96;\nbool F(DWORD dpi) { return dpi == kPixelsPerInch; }\n",
       nullptr},
      {"a signal number",
       "int F(int signal_number) {\n  switch (signal_number) {\n    case 0x0081: return 1;\n  }\n"
       "  return signal_number == 0x0083;\n}\n",
       nullptr},
      {"the table's own names", "bool F(WORD sig) { return sig == SIG_CD_TEXT; }\n", nullptr},
      {"a family's predicate again",
       "bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }\n",
       "defines the family predicate IsTableEnd again"},
      {"a predicate of another set", "bool IsTextKind(WORD type) { return type == 2; }\n", nullptr},
  };
  ExpectCases("CheckSignatures.cmake", "signature check failed", cases);
}

TEST(BuildChecks, TheSignatureCheckRefusesASecondRowOfOneValue) {
  const CheckRun run = RunCheck("CheckSignatures.cmake", "",
                                "QV_SIGNATURE(SIG_CD_PLAINTEXT, 0xFF85, \"plain text\", Text)\n");
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.output.find("SIG_CD_PLAINTEXT and SIG_CD_TEXT both declare signature 0xFF85"),
            std::string::npos)
      << run.output;
}

TEST(BuildChecks, TheActionCodeCheckRefusesACodeUnderAnotherName) {
  const std::vector<Case> cases = {
      {"an own code under another name below the chunk engine", "constexpr WORD kCopyRow = 2355;\n",
       "\"constexpr WORD kCopyRow = 2355\" names action code 2355 again: name it in "
       "src/records/actions.def and include records/action_codes.h"},
      {"a kAction constant outside the table", SeededConstant("kActionOwnCopy", kActionAppendRow),
       "declares the action code kActionOwnCopy outside the table"},
      {"a sub-action of the same number", "constexpr DWORD kSubActionRows = 2355;\n", nullptr},
      {"a small number", "constexpr WORD kColumns = 13;\n", nullptr},
  };
  ExpectCases("CheckActionCodes.cmake", "action-code check failed", cases);
}

// The seeded source compiled by g++ as the Release build compiles it (its
// optimiser finds the cuts), with the build's warning flags for g++.
CheckRun CompileWithGxx(const std::string& seeded) {
  const fs::path dir = fs::temp_directory_path() / ("qv_build_checks_gxx_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  testing::WriteFile((dir / "seeded.cpp").string(), seeded);
  std::vector<std::string> args = {"-std=c++20", "-O3", "-c", (dir / "seeded.cpp").string(), "-o",
                                   (dir / "seeded.o").string()};
  std::istringstream flags(QV_GXX_WARNING_FLAGS);
  for (std::string flag; flags >> flag;) args.push_back(flag);
  const testing::ProgramRun run = testing::RunProgram(QV_GXX, args);
  fs::remove_all(dir);
  return {run.code, run.out + run.err};
}

TEST(BuildChecks, AGxxBuildRefusesAnSnprintfThatCutsItsText) {
  if (!fs::exists(QV_GXX)) GTEST_SKIP() << "g++ is not installed";
  const std::string head = "#include <cstdio>\n";
  const std::vector<Case> cases = {
      {"a file name after a folder into a path buffer too small for both",
       head + "void F(const char* folder, char* url) {\n  char name[260];\n"
              "  std::snprintf(name, sizeof name, \"%s.gif\", folder);\n"
              "  std::snprintf(url, 128, \"%s/%s\", \"/images\", name);\n}\n",
       "[-Werror=format-truncation="},
      {"a number wider than its buffer",
       head + "void F(int minutes, char* out) {\n  char t[4];\n"
              "  std::snprintf(t, sizeof t, \"%+05d\", minutes);\n  out[0] = t[0];\n}\n",
       "[-Werror=format-truncation="},
      {"the same write checked",
       head + "bool F(const char* folder, char* url) {\n  char name[260];\n"
              "  const int n = std::snprintf(name, sizeof name, \"%s.gif\", folder);\n"
              "  if (n < 0 || n >= static_cast<int>(sizeof name)) return false;\n"
              "  const int m = std::snprintf(url, 128, \"%s/%s\", \"/images\", name);\n"
              "  return m >= 0 && m < 128;\n}\n",
       nullptr},
      {"a number that always fits",
       head + "void F(unsigned char b, char* out) {\n  char t[4];\n"
              "  std::snprintf(t, sizeof t, \"%02X\", b);\n  out[0] = t[0];\n}\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckRun run = CompileWithGxx(c.seeded);
    if (c.message == nullptr) {
      EXPECT_EQ(run.code, 0) << run.output;
      EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.code, 0);
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
  }
}

TEST(BuildChecks, TheLayoutCheckRefusesAFieldOffsetGivenAsANumber) {
  const std::vector<Case> cases = {
      {"a cell's row offset", "constexpr DWORD kCellRowAt = 2;\n",
       "\"constexpr DWORD kCellRowAt = 2\" gives the offset kCellRowAt as a number"},
      {"an offset named ...Offset", "static constexpr WORD kHotspotTypeOffset = 4;  // type\n",
       "gives the offset kHotspotTypeOffset as a number"},
      {"an offset at the record's start", "constexpr DWORD kSignatureAt = 0;\n",
       "gives the offset kSignatureAt as a number"},
      {"an offset of the table's names",
       "constexpr DWORD kCellTextAt = layout::CDTABLECELL::kSize + 2;\n", nullptr},
      {"a flag named ...Offset", "constexpr WORD kFlags2MarginAsOffset = 0x0004;\n", nullptr},
      {"a count that is no offset", "constexpr DWORD kCells = 64;\n", nullptr},
  };
  ExpectCases("CheckLayouts.cmake", "layout check failed", cases);
}

// The layers of cmake/QvLayers.cmake, "|"-separated as the build hands them
// to the layer check: the first word of each line of the set() list.
std::string LayerList() {
  std::istringstream in(testing::ReadFile((fs::path(QV_SOURCE_DIR) / "cmake/QvLayers.cmake").string()));
  std::string list;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("set(QV_LAYERS", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word == ")") break;
    list += (list.empty() ? "" : "|") + word;
  }
  return list;
}

// The layer check over a tree of the README (its layer table) and one seeded
// source file at path (relative to the tree).
CheckRun RunLayerCheck(const std::string& path, const std::string& seeded) {
  const fs::path root = fs::temp_directory_path() / ("qv_layer_check_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cmake");
  fs::create_directories(root / "include");
  fs::create_directories((root / path).parent_path());
  const fs::path source = QV_SOURCE_DIR;
  fs::copy_file(source / "cmake/CheckLayers.cmake", root / "cmake/CheckLayers.cmake");
  fs::copy_file(source / "README.md", root / "README.md");
  testing::WriteFile((root / path).string(), seeded);
  const testing::ProgramRun run =
      testing::RunProgram(QV_CMAKE_COMMAND, {"-DROOT=" + root.string(), "-DLAYERS=" + LayerList(), "-P",
                                             (root / "cmake/CheckLayers.cmake").string()});
  fs::remove_all(root);
  return {run.code, run.out + run.err};
}

// A sub-folder belongs to its folder's layer: its files may name the layer's
// other sub-folders and the layers below, never one above, and the
// sub-folder is no layer of its own the table must list.
TEST(BuildChecks, TheLayerCheckReadsASubFolderAsItsLayer) {
  struct LayerCase {
    const char* what;
    const char* path;
    const char* seeded;
    const char* message;  // null: the check passes
  };
  const std::vector<LayerCase> cases = {
      {"a family's file naming another family and its own layer's top", "src/render/tables/seeded.cpp",
       "#include \"render/sink/sink.h\"\n#include \"render/start_tag.h\"\n#include \"media/mime.h\"\n",
       nullptr},
      {"a family's file naming a layer above", "src/render/tables/seeded.cpp",
       "#include \"chunk/engine.h\"\n",
       "src/render/tables/seeded.cpp includes \"chunk/engine.h\": render may use only"},
      {"a layer below naming a family of the renderer", "src/media/seeded.cpp",
       "#include \"render/tables/tables.h\"\n",
       "src/media/seeded.cpp includes \"render/tables/tables.h\": media may use only"},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckRun run = RunLayerCheck(c.path, c.seeded);
    if (c.message == nullptr) {
      EXPECT_EQ(run.code, 0) << run.output;
    } else {
      EXPECT_NE(run.code, 0);
      EXPECT_NE(run.output.find("layer check failed"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
  }
}

}  // namespace
}  // namespace qv
