// The check-box images of list paragraphs: see list_box_images.h.
#include "records/list_box_images.h"

#include <cstring>

namespace qv {

// Holds the check-box images as complete data URLs and recognises them again by searching a style
// value for their exact text. The constants serve as search patterns in FindListBoxMarker, so
// changing one also changes which existing HTML is recognised.
const char kUncheckedBoxImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";
const char kCheckedBoxImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAPUAAAAAAAQEBAgICAwMDBAQEBQUFBgYGBwcHCAgICQkJCgoKCwsLDAwMDQ0"
    "NDg4ODw8PEBAQEREREhISExMTFBQUFRUVFhYWFxcXGBgYGRkZGhoaGxsbHBwcHR0dHh4eHx8fICAgISEhIiIiIyMjJCQ"
    "kJSUlJiYmJycnKCgoKSkpKioqKysrLCwsLS0tLi4uLy8vMDAwMTExMjIyMzMzNDQ0NTU1NjY2Nzc3ODg4OTk5Ojo6Ozs7"
    "PDw8PT09Pj4+P///yH5BAEAAD8ALAAAAAAHAAcAAAYSQIBwKPwZjcXhL8lcNo9OojAIADs=";
// The adjacent literals join into one unbroken string; a space or line break inside the quotes
// would stop the match.
const char kCheckedBoxImageVga[] =
    "data:image/gif;base64,R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD/AP//AAAA//8A"
    "/wD//////wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAP//////////////////////////////////////////////////////////////////////////////"
    "/////////////yH5BAEAAD8ALAAAAAAHAAcAAAYSQJRwKPwZjcXhL8lcNo9OojAIADs=";

ListBoxMarker FindListBoxMarker(const char* value) {
  if (value == nullptr) return ListBoxMarker::kNone;
  // A substring search also finds the URL inside a wrapper such as url(...). Checked is tested
  // first, so a value holding both markers counts as checked.
  if (std::strstr(value, "vwicn201") != nullptr || std::strstr(value, kCheckedBoxImage) != nullptr ||
      std::strstr(value, kCheckedBoxImageVga) != nullptr)
    return ListBoxMarker::kChecked;
  if (std::strstr(value, "vwicn200") != nullptr || std::strstr(value, kUncheckedBoxImage) != nullptr)
    return ListBoxMarker::kUnchecked;
  return ListBoxMarker::kNone;
}

}  // namespace qv
