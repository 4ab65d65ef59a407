// The graphic renderer's state in the render context
// (XMLProperties::graphic), owned by render/graphics/graphic.cpp and
// render/graphics/graphic_source.cpp, and the attachment texts the attachment
// renderer hands it. It lies in the working part: every field is zero at
// the start of a generation.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr DWORD kAttachmentNameSize = 260;

// One entry of the image numbering a MIME generator hands in
// (XMLProperties::image_offsets): the record number of a graphic and the
// part name the writer gives it (null: the usual part name).
struct ImageOffsetInfo {
  DWORD record_number = 0;
  const char* part_name = nullptr;
  ImageOffsetInfo* next = nullptr;
};

struct GraphicState {
  int image_dir_created = 0;  // the image folder was made or checked in this generation
  // Set by the attachment renderer when it has opened the link of an
  // attachment whose icon follows; cleared once the icon's caption is
  // closed.
  int attachment_icon_open = 0;
  char attachment_caption_name[kAttachmentNameSize] = {};  // as HTML text
  char attachment_file_name[kAttachmentNameSize] = {};     // as stored (LMBCS)
  // The attachment icons numbered so far in this generation: the number of
  // the last "cid:ATTIMG_%d" part referred to (media/attachment_icons.h
  // raises it before use, so the first is 1).
  WORD attachment_count = 0;
  // The attachment directory was made or checked in this generation.
  int attachment_dir_created = 0;
  // The "Attached images" appendix that ImageAttachmentsAtBottom= collects
  // and the stream renderer writes at the render's end: a tracked text of
  // attachment_appendix_length bytes in attachment_appendix_capacity (null:
  // none yet). The stream renderer frees it when it writes it.
  char* attachment_appendix = nullptr;
  DWORD attachment_appendix_length = 0;
  DWORD attachment_appendix_capacity = 0;
};

}  // namespace qv
