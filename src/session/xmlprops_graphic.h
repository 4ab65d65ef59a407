// The graphic renderer's state in the render context
// (XMLProperties::graphic), owned by render/graphic.cpp and
// render/graphic_source.cpp, and the attachment texts the attachment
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
};

}  // namespace qv
