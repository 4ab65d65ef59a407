// The element property change (action 2437, reached through
// AlterRichText): the records of the graphics, paragraphs, horizontal
// rules, layers and URL links of a chunk's targets take their attributes
// from an option string, the element's target-type code being the
// sub-action (15 graphic; 21, 36, 40-44 the paragraph types; 27 rule; 29
// layer; 31 URL link; any other changes nothing).
//
// - Graphic: the walk's first alternate text (AltText=) and caption
//   (Caption=, CaptionPosition=, CaptionFont=) are rewritten, every
//   attribute record rebuilt from the GraphicHTML keys when the string
//   names them, every border record updated (ParseBorderOptions); a
//   graphic not bracketed gets a BEGIN when the string sets anything, and
//   its END after its own records (before the next graphic, text,
//   paragraph or bracket); what the graphic lacks (alternate text, caption,
//   attributes, border) is added inside its bracket.
// - Paragraphs: border records updated; a paragraph without one gets a new
//   one behind its reference when a border key is given.
// - Rule: the rule record (ApplyHorizontalRuleOptions) and its HRHTML
//   attributes.
// - Layer: position (ZIndex=, Top=, Left=, Scheme=, BrowserLeftOffset=,
//   BrowserRightOffset=), box size (Width=, Height=), background repeat and
//   image, LayerHTML attributes (added behind the layer record when it has
//   none). A layer without a background record gets none; the log says
//   so when a background was asked for.
// - URL link: its target frame (Target=) and attributes (ID=, Class=,
//   Style=, Title=, Other=, Name=).
// A record that would grow past what a record holds fails the call with
// 1028 and a log line; the item stays as it was.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The per-record step; *drop set for a record re-emitted in a new form.
STATUS ElementChangeRecord(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx, bool* drop);

// The end-of-target step: what a graphic or layer target lacks, and the
// END of a bracket the walk added.
STATUS ElementChangeAtEnd(RTActionContext* ctx);

}  // namespace qv
