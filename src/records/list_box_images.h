// The check-box images of checked and unchecked list paragraphs in HTML:
// the data URLs the renderer writes as a list's list-style-image, and the
// test the HTML import makes to know such a list again.
#pragma once

namespace qv {

// A black one-pixel outline, transparent inside (7 by 7 GIF).
extern const char kUncheckedBoxImage[];
// The same outline with a black 3-by-3 square in its centre (64-colour
// palette, colour 63 transparent): the checked box the renderer writes.
extern const char kCheckedBoxImage[];
// The checked box on the 16-colour palette, as other writers of the same
// HTML have it; it means checked as well.
extern const char kCheckedBoxImageVga[];

// Check-box markers of a list-style-image value.
enum class ListBoxMarker { kNone, kChecked, kUnchecked };

// The marker a list-style-image value holds (case-sensitive substrings):
// checked for "vwicn201" or either checked box's URL, else unchecked for
// "vwicn200" or the empty box's URL, else none (also for null).
ListBoxMarker FindListBoxMarker(const char* value);

}  // namespace qv
