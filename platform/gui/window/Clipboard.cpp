/*
 * Sends clipboard text to the attached display when it has a clipboard. Otherwise the text is kept
 * in a process-wide string guarded by a mutex.
 */
#include "platform/gui/window/Clipboard.h"

#include <mutex>

#include "platform/gui/window/Display.h"

namespace vplat {

namespace {

std::mutex g_clipboardMutex;
std::string g_text;
// Set by the first local copy; until then a local paste fails instead of yielding an empty string.
bool g_has = false;

}  // namespace

bool SetClipboardText(const std::string& utf8) {
    IDisplay* display = GetDisplay();
    if (display && display->HasClipboard()) return display->SetClipboardText(utf8);
    std::lock_guard<std::mutex> lock(g_clipboardMutex);
    g_text = utf8;
    g_has = true;
    return true;
}

bool GetClipboardText(std::string* utf8) {
    // A null output pointer fails before any clipboard is asked.
    if (!utf8) return false;
    IDisplay* display = GetDisplay();
    if (display && display->HasClipboard()) return display->GetClipboardText(utf8);
    std::lock_guard<std::mutex> lock(g_clipboardMutex);
    if (!g_has) return false;
    *utf8 = g_text;
    return true;
}

}  // namespace vplat
