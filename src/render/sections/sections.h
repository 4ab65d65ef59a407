// Collapsible sections. A section starts at its section bar record (0xFFAC)
// and ends where the hotspot group around it ends. The bar writes the
// section's opening markup and leaves its content block open; the ordinary
// record loops render the content into it, and the hotspot end closes it.
//
// Two forms. The styled form (QuorvantaSections=, the default) writes a
// container div of class "RTSection<S>" and id "sctn<N>", a header div
// "sctn<N>h" drawn in one of eleven styles S (0-10: the bar's border style,
// or a tab style from the section style record that follows it) and a
// content div "sctn<N>c". The classic form (QuorvantaSections=No) writes
// headings, rules and expand/collapse icons, or the tags the options
// SectionOpenTag= and SectionCloseTag= give. With SectionsInCSS= (also
// switched on by UseJavaScript=) the header's expandCollapseSection(N)
// toggles the content; without it every section is expanded and static.
//
// N is the section count of the document + 1, so ids are unique in a page.
// A styled section's two open divs are one entry on the open-element stack
// ("</div></div>", valued with the hotspot level): the hotspot end closes
// it, and a cell, table or render end that comes first closes it in order.
//
// Every record is read within its length: a bar too short for its fixed
// part renders no section (log line) and the title never runs past the bar.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;

// The closing entry of a styled section's container and content divs.
inline constexpr const char kSectionCloseTag[] = "</div></div>";

// Renders the section bar at current_node: its opening markup in the form
// the options ask for, section_count raised. in_hotspot: the hotspot
// renderer met the bar inside its group (datatype: the nested datatype of
// its call), which writes the hotspot variant of the styled header and
// content. Leaves current_node on the bar (the caller steps over it).
void RenderSectionBar(XMLProperties* props, WORD datatype, bool in_hotspot);

// The sections a hotspot end closes at the current hotspot level (the
// stream renderer's hotspot-end arm): a classic scripted section's content
// block, then a styled section (only above level 0).
void CloseSectionsAtHotspotEnd(XMLProperties* props);

// Closes the styled section open at the current hotspot level, when there
// is one: the elements opened inside it down to its entry (not across a
// table cell), its two divs, and its section_bars slot cleared. The hotspot
// renderer's end calls it before it lowers the level.
void CloseStyledSection(XMLProperties* props);

// A section hotspot (second form, type 12 or 13) at begin: the first bar
// up to its end becomes the section bar of the current hotspot level.
void MarkSectionHotspot(XMLProperties* props, const RTRecordNode* begin);

// The paragraph writer opened the block of the paragraph at reference,
// whose start tag begins at block_start in the output: when a section bar
// follows in the same paragraph, the output is held from there until the
// bar has looked for the block to turn into its container. Any earlier
// hold of this kind is given back first.
void NoteSectionParagraph(XMLProperties* props, const RTRecordNode* reference, DWORD block_start);

}  // namespace qv
