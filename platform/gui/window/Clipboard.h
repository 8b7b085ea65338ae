#pragma once
// The clipboard as text. Copy hands the text to the desktop's clipboard (the attached display
// serves it to other programs from then on); paste asks whoever holds it, waiting in a modal loop
// that keeps running the thread's work items, up to a deadline. Without a display that has a
// clipboard, the text stays within the process.
#include <string>

namespace vplat {

// True when the text was taken.
bool SetClipboardText(const std::string& utf8);
// False when the clipboard holds no text (or its holder did not answer in time).
bool GetClipboardText(std::string* utf8);

}  // namespace vplat
