// The language records of tagged text: a language begin (0x006F) turns
// tagged text on with the language of its $TextProperties entry (read once
// per entry; one that cannot be read, or is not a language tag, turns tagged
// text off and rendering goes on), a language end (0x006E) turns it off. The
// text-run writer tags the runs that follow with the language.
#include <cctype>
#include <cstring>

#include "VexilRTItem.h"
#include "records/layouts.h"
#include "render/element.h"
#include "render/render_output.h"
#include "render/text_runs.h"

namespace qv {
Next LanguageArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  if (node->signature == SIG_CD_SPANBEGIN) {
    p->stream.tagged_text_on = 1;
    const DWORD index = SpanRecordView(node).prop_id();
    if (!(index == p->stream.tagged_text_index &&
          std::isalpha(static_cast<BYTE>(p->stream.tagged_text_language[0])))) {
      p->stream.tagged_text_index = index;
      const NOTEHANDLE note = p->item != nullptr ? p->item->evaluationNoteHandle : NULLHANDLE;
      char tag[kLanguageTagSize] = {};
      bool good = GetTextPropertyLanguage(note, index, tag, sizeof tag) == 0 && tag[0] != '\0';
      // A language tag is letters, digits and hyphens.
      for (const char* c = tag; good && *c != '\0'; ++c) {
        good = std::isalnum(static_cast<BYTE>(*c)) || *c == '-';
      }
      if (good) {
        std::memcpy(p->stream.tagged_text_language, tag, sizeof tag);
      } else {
        p->stream.tagged_text_on = 0;
        p->stream.tagged_text_language[0] = '\0';
        p->stream.tagged_text_index = 0;
      }
    }
  } else {
    p->stream.tagged_text_on = 0;
  }
  p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
