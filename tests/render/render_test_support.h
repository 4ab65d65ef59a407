// Helpers of the renderer tests: a render context prepared from an option
// string with its own output buffer, streams read back, and the Python
// readers that check the outputs.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "session/xmlprops.h"
#include "support/formula.h"
#include "support/testing.h"

namespace qv::testing {

// A session, a data directory whose NOTES.INI names its own temporary
// directory, and one render context prepared like a
// generation with an output buffer of exactly `capacity` bytes (a heap
// block of that size, so that a write past its end shows under ASan).
class RenderContext {
 public:
  explicit RenderContext(const std::string& options, const char* generation = "HTML",
                         int mime_output = 0, DWORD capacity = kMainOutputSize)
      : options_(options), buffer_(new char[capacity]) {
    UseTempDir();
    buffer_[0] = '\0';
    props_ = static_cast<XMLProperties*>(QV_ALLOC(&session_, sizeof(XMLProperties), 1));
    EXPECT_EQ(session_.PreprocessXMLProperties(props_, 0, mime_output, generation,
                                               options_.c_str(), 0, 0, nullptr),
              0);
    props_->output_buffer = buffer_.get();
    props_->output_capacity = capacity;
    props_->output_cursor = buffer_.get();
  }
  ~RenderContext() {
    if (props_->output_file != nullptr) std::fclose(props_->output_file);
    props_->output_file = nullptr;
    session_.CleanupXMLProperties(props_);
    QV_FREE(&session_, props_);
  }
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  XMLProperties* p() { return props_; }
  LSXLsiSession& session() { return session_; }
  std::string Buffer() const { return std::string(props_->output_buffer); }
  // The engine's temporary folder (QuorvantaTempDirectory of the NOTES.INI).
  std::string TempDir() const { return data_.path() + "/temp"; }
  // The text a MIME part spilled so far (empty when it did not spill).
  std::string SpilledText() const {
    if (props_->sink.spill_file == nullptr) return "";
    std::fflush(props_->sink.spill_file);
    return std::string(props_->sink.spill_data, props_->sink.spill_size);
  }
  const TempDataDir& data() const { return data_; }

  // Writes text at the cursor as a renderer writer does.
  void Write(const std::string& text) {
    ASSERT_EQ(AppendOutputText(props_, kMainCursor, text.c_str()), 0);
  }
  // Gives the render a stream of its own to read back.
  void OpenStream() { props_->output_file = std::tmpfile(); }
  std::string StreamText() const {
    std::FILE* f = props_->output_file;
    std::fflush(f);
    long end = std::ftell(f);
    std::string s(static_cast<size_t>(end), '\0');
    std::rewind(f);
    size_t got = std::fread(s.data(), 1, s.size(), f);
    s.resize(got);
    std::fseek(f, 0, SEEK_END);
    return s;
  }

 private:
  void UseTempDir();
  // The option string stays for the render: the context's option tokens
  // point into it.
  std::string options_;
  TempDataDir data_;
  LSXLsiSession session_;
  std::unique_ptr<char[]> buffer_;
  XMLProperties* props_ = nullptr;
};

// What a Python reader said of a text: its exit code (77 when the reader is
// not installed) and its output.
struct ReaderResult {
  int code = -1;
  std::string out;
  std::string err;
};
// Runs tests/render/check_output.py with the arguments (a mode first).
ReaderResult RunChecker(const std::vector<std::string>& args);
// Runs tests/render/check_output.py with a mode and a file holding the text.
ReaderResult RunReader(const std::string& mode, const std::string& text,
                       const std::vector<std::string>& extra = {});

// What an EPUB checker finds in chapters: each chapter (its title, and the
// markup of an XHTML body, with or without the body element) a page of an
// EPUB 3 book that epubcheck reads, or, without epubcheck, that xmllint
// reads page by page. code: 0, or 77 when neither checker is installed;
// findings: the checker's error and warning lines, each cut at 300 bytes.
struct EpubCheck {
  int code = -1;
  std::string checker;
  std::vector<std::string> findings;
  std::string err;
};
EpubCheck CheckAsEpub(const std::vector<std::pair<std::string, std::string>>& chapters);

// LMBCS of a UTF-8 text, made by the platform's translation.
std::string Lmbcs(const std::string& utf8);

// The files of a directory (names only).
std::vector<std::string> FilesIn(const std::string& dir);

}  // namespace qv::testing
