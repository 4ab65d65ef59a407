// Shared set-up of the media tests: a data directory with a temporary
// directory of its own, one database with one note, a session, attachments
// made from bytes, and Python as the outside reader of what is written.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/options_test_support.h"
#include "platform/nnotes.h"
#include "support/testing.h"

namespace qv::media_testing {

using testing::Lmbcs;  // UTF-8 into the platform's text (LMBCS)

// The Python with the system's readers (Debian's html5lib) when there is
// one, else python3 from the path.
std::string PythonProgram();
// Runs that Python with the script and the arguments; stdout back. A
// non-zero exit is a test failure (with stderr in the message).
std::string Python(const std::string& script, const std::vector<std::string>& args = {});

// Python's read-back of base64 texts: each argument "<how>:<original>:<text>"
// with how 0-3 for the line styles, f for an unbroken text and j for an
// unbroken JSON-escaped one; prints the arguments that do not give the
// original back (an empty line when all do).
inline constexpr const char* kBase64ReadBack = R"PY(
import base64, email, json, sys
bad = []
for spec in sys.argv[1:]:
    how, orig_path, path = spec.split(':', 2)
    orig = open(orig_path, 'rb').read()
    text = open(path, 'rb').read()
    if how in '01':
        eol = b'\r\n' if how == '0' else b'\n'
        lines = text.split(eol)
        msg = email.message_from_bytes(b'Content-Type: application/octet-stream\r\n'
                                       b'Content-Transfer-Encoding: base64\r\n\r\n' + text)
        ok = (msg.get_payload(decode=True) == orig and not msg.defects
              and lines[-1] == b'' and all(0 < len(l) <= 76 for l in lines[:-1])
              and base64.b64decode(b''.join(lines), validate=True) == orig)
    elif how == '2':
        # Folded lines: unfolding removes every line break with its space.
        lines = text.split(b'\n')
        ok = (all(len(l) <= 75 for l in lines)
              and base64.b64decode(text.replace(b'\n ', b'').strip(), validate=True) == orig)
    elif how == '3':
        s = json.loads('"' + text.decode('ascii') + '"')
        lines = s.split('\r\n')
        ok = (lines[-1] == '' and all(0 < len(l) <= 76 for l in lines[:-1])
              and base64.b64decode(''.join(lines), validate=True) == orig)
    elif how == 'j':
        ok = base64.b64decode(json.loads('"' + text.decode('ascii') + '"'), validate=True) == orig
    else:
        ok = base64.b64decode(text, validate=True) == orig
    if not ok:
        bad.append(spec)
print(' '.join(bad))
)PY";

// Members are public: table cases reach them through the fixture pointer.
class MediaTest : public ::testing::Test {
 public:
  MediaTest();
  ~MediaTest() override;

  struct Attached {
    BLOCKID item;
    FILEOBJECT header;
  };
  // Attaches the bytes under the (LMBCS) name, stored as they are or
  // compressed; the new item and its header back.
  Attached Attach(const std::string& name, const std::string& bytes,
                  WORD compression = COMPRESS_NONE);
  // Adds a $FILE item with the header fields given (no object behind it
  // unless object is set).
  void AddFileItem(const std::string& name, DWORD file_size, const TIMEDATE& created,
                   const TIMEDATE& modified, DWORD object = 0);
  // Closes the note and starts a new, empty one.
  void NewNote();
  // The stored names of the note's attachments, in item order.
  std::vector<std::string> Names();
  // Reads a whole file; "" when missing.
  std::string Read(const std::string& path) { return testing::ReadFile(path); }
  // The files in the temporary directory.
  std::vector<std::string> TempFiles();

  testing::TempDataDir data_;
  std::string temp_dir_;
  LSXLsiSession session_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  int files_ = 0;
};

// An open file of the test that is read back whole.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  FILE* get() const { return file_; }
  // Closes the file and returns what was written.
  std::string Text();

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

}  // namespace qv::media_testing
