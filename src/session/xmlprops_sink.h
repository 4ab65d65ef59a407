// The output sink's state in the render context (XMLProperties::sink).
// Owned by the sink (render/sink/sink_flush.cpp, sink_encode.cpp, sink_wrap.cpp,
// sink_passthru.cpp); the generators set spill_id and the pass-through
// destination before a render. It lies in the working part: every field is
// zero at the start of a generation, and ResetXMLProperties closes a spill
// stream that no generator took.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Spilled texts of the output sink are named "$MIME_PART_%08d%08d_%ld".
constexpr DWORD kSpillNameSize = 48;

// A paragraph definition in its extended form, as the pass-through records
// refer to it.
constexpr DWORD kPassthruDefinitionSize = 92;

// The last bytes of rendered text the sink keeps once they left the buffer:
// more than the longest text a renderer asks the output to end with.
constexpr DWORD kSinkTailSize = 32;

struct SinkState {
  // Spill stream of a MIME-part generation without a stream: the part's
  // text held in memory (a stream writing into one block, see
  // render/sink/sink_flush.cpp) until the generator attaches it to the
  // note. spill_data and spill_size are the stream's text as of its last
  // write; the block is freed once the stream is closed (DiscardSpill).
  std::FILE* spill_file = nullptr;
  char* spill_data = nullptr;
  size_t spill_size = 0;
  WORD spill_id = 0;     // first number of a spill name, set by the generator
  WORD spill_count = 0;  // spill streams opened by this generation
  // A spill stream could not be made: the generation fails with that status
  // at every later flush instead of trying again.
  STATUS spill_failure = 0;
  char spill_name[kSpillNameSize] = {};
  DWORD output_done = 0;  // leading bytes a flush left translated, encoded and wrapped
  DWORD output_open = 0;  // the last of those not yet cut into lines (a line left open)
  // The finished text stays in the buffer only until the MIME part it
  // belongs to outgrows the buffer and spills: the flush rule does not count
  // it (FlushDue).
  bool held_for_spill = false;
  // Where the text the cutter left for the next flush begins, as HTML
  // reads: inside a tag, inside an attribute value quoted so (0: none).
  bool wrap_in_tag = false;
  BYTE wrap_quote = 0;
  int deferred = 0;       // translation (1) and encoding (2) left to the flush
  STATUS status = 0;      // failure of a translation or encoding, returned by the flush
  // Writers that hold the text of the buffer back from delivery until they
  // know whether they keep or take back what they wrote (render/sink/sink.h).
  WORD hold = 0;
  BYTE base64_carry[2] = {};  // bytes held back to keep base64 groups whole
  WORD base64_carry_count = 0;
  // Bytes of a collection's CSV field written so far (the field limit).
  DWORD csv_written = 0;
  // The end of the text the writers handed to the sink, as they wrote it
  // (before translation and encoding): a test of how the output ends reads
  // it behind the text still in the buffer, so that its answer does not
  // depend on where the text was flushed. tail_taken: the buffer's text is
  // in the tail already (from the start of a flush to its end).
  char tail[kSinkTailSize] = {};
  WORD tail_length = 0;
  int tail_taken = 0;
  // Pass-through output (set around an in-place render): every flush goes
  // into the target's output records as HTML records; the paragraph
  // definition those records refer to is kept here.
  WORD passthru_mode = 0;
  RTActionContext* passthru_target = nullptr;
  BYTE passthru_definition[kPassthruDefinitionSize] = {};
};

// Closes the spill stream (if open) and frees its text. False when the
// stream's last flush failed (its text is then incomplete).
inline bool DiscardSpill(SinkState& sink) {
  bool closed = true;
  if (sink.spill_file != nullptr) closed = std::fclose(sink.spill_file) == 0;
  sink.spill_file = nullptr;
  std::free(sink.spill_data);
  sink.spill_data = nullptr;
  sink.spill_size = 0;
  return closed;
}

}  // namespace qv
