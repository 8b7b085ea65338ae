/*
 * Reads skin rectangles and lengths from settings and refuses any value farther from zero than the
 * screen extent, which is the longer screen side clamped to a range. A refused part falls back
 * (position or size to zeros, a length to its default), and a log line names the section or key.
 */
#include "SIPClient/ui/skin/QspSkinRect.h"

#include <algorithm>
#include <cstdlib>

#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Window.h"

int32_t QspSkinExtent() {
    vplat::RECT screen{};
    vplat::GetScreenRect(&screen);
    // Widened to 64 bits so the edge differences cannot overflow; e.g. a 1920 x 1080 screen gives
    // 1920, unless that is below kQspMinSkinExtent, and nothing goes above 32767.
    const int64_t longer = std::max<int64_t>(int64_t{screen.right} - screen.left, int64_t{screen.bottom} - screen.top);
    return static_cast<int32_t>(std::clamp<int64_t>(longer, kQspMinSkinExtent, 32767));
}

namespace {

bool Within(int32_t v, int32_t extent) { return v >= -extent && v <= extent; }

void LogRefused(const CLbString& section, const char* what, int32_t extent) {
    CLbString line("skin: the ");
    line += what;
    line += " of [";
    line += section;
    line += "] lies beyond ";
    line += static_cast<int>(extent);
    line += " pixels; it is not used";
    QspLogLine(line);
}

}  // namespace

bool QspIsSkinPositionWithin(const TQspRect& rect, int32_t extent) {
    return Within(rect.x, extent) && Within(rect.y, extent);
}

bool QspIsSkinSizeWithin(const TQspRect& rect, int32_t extent) {
    return Within(rect.width, extent) && Within(rect.height, extent);
}

TQspRect QspReadSkinRect(const CLbString& section) {
    const TQspSettingRect r = QspGetSettingRect(section);
    TQspRect rect{r.x, r.y, r.width, r.height};
    const int32_t extent = QspSkinExtent();
    if (!QspIsSkinPositionWithin(rect, extent)) {
        LogRefused(section, "position", extent);
        // Position and size are checked apart, so a bad x keeps a good width and height.
        rect.x = rect.y = 0;
    }
    if (!QspIsSkinSizeWithin(rect, extent)) {
        LogRefused(section, "size", extent);
        rect.width = rect.height = 0;
    }
    return rect;
}

int32_t QspReadSkinLength(const CLbString& key, int32_t defaultValue) {
    const int32_t value = QspGetSettingInt(key, defaultValue);
    const int32_t extent = QspSkinExtent();
    if (Within(value, extent)) return value;
    CLbString line("skin: ");
    line += key;
    line += " lies beyond ";
    line += static_cast<int>(extent);
    line += " pixels; it is not used";
    QspLogLine(line);
    return defaultValue;
}
