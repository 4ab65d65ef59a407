// The render context of the benchmarks that render loaded records to HTML:
// the session's render properties read from an option string, a main output
// buffer and flushes into /dev/null; each pass starts from a reset context.
#pragma once
#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qvbench {

class RenderPass {
 public:
  RenderPass(qv::LSXLsiSession* session, const char* options)
      : session_(session), buffer_(qv::kMainOutputSize, '\0') {
    props_ = static_cast<qv::XMLProperties*>(QV_ALLOC(session, sizeof(qv::XMLProperties), 1));
    sink_ = std::fopen("/dev/null", "w");
    ready_ = props_ != nullptr && sink_ != nullptr &&
             session->PreprocessXMLProperties(props_, 0, 0, "HTML", options, 0, 0, nullptr) == 0;
  }
  ~RenderPass() {
    if (props_ != nullptr) {
      props_->output_file = nullptr;
      session_->CleanupXMLProperties(props_);
      QV_FREE(session_, props_);
    }
    if (sink_ != nullptr) std::fclose(sink_);
  }
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  // False when the properties, the sink or the option string failed.
  bool ready() const { return ready_; }
  // The properties reset for a render of the item's records first to last
  // into an empty main buffer.
  qv::XMLProperties* Start(qv::VexilRTItem* item, qv::RTRecordNode* first, qv::RTRecordNode* last) {
    session_->ResetXMLProperties(props_);
    buffer_[0] = '\0';
    props_->session = session_;
    props_->output_buffer = buffer_.data();
    props_->output_capacity = qv::kMainOutputSize;
    props_->output_cursor = buffer_.data();
    props_->output_file = sink_;
    props_->item = item;
    props_->current_node = first;
    props_->last_node = last;
    return props_;
  }
  // The main output buffer (kMainOutputSize bytes).
  char* buffer() { return buffer_.data(); }

 private:
  qv::LSXLsiSession* session_;
  std::string buffer_;
  qv::XMLProperties* props_ = nullptr;
  std::FILE* sink_ = nullptr;
  bool ready_ = false;
};

}  // namespace qvbench
