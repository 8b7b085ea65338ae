/*
 * Draws the wizard's level meter and status bar with GDI-style calls. A level from 0 to 3000 is
 * scaled to a percentage, the segment layout comes from the meter width, and the status colours
 * are read from settings. Each fill or frame creates its own brush and deletes it afterwards.
 */
#include "SIPClient/ui/wizard/QspWizardDrawing.h"

#include <algorithm>

#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Win32Values.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"

using namespace vplat;

namespace {

constexpr uint32_t kFullScaleLevel = 3000;

void Fill(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Frame(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
}

}  // namespace

// Clamped to 3000, then divided by 30: 1500 gives 50, and 4000 gives 100.
uint32_t QspLevelToMeterPercent(uint32_t level) { return std::min(level, kFullScaleLevel) / 30; }

TQspMeterSegments QspMeterSegments(int32_t width) {
    TQspMeterSegments s;
    // A negative width gives 0 segments. For width 125: count 12, red 3, green 6, yellow 3; red
    // equals yellow, so red becomes 2 and yellow 4.
    s.count = std::max(width, 0) / 10;
    s.red = s.count / 4;
    s.green = s.count / 2;
    s.yellow = s.count - s.red - s.green;
    if (s.red == s.yellow && s.red > 0) {
        --s.red;
        ++s.yellow;
    }
    return s;
}

void QspDrawLevelMeter(HDC dc, const RECT& rect, uint32_t percent) {
    const TQspMeterSegments s = QspMeterSegments(rect.right - rect.left);
    // The strip is count x 10 + 1 pixels wide, so its frame encloses the segments exactly; any
    // width left over on the right is not painted.
    const RECT strip{rect.left, rect.top, rect.left + s.count * 10 + 1, rect.bottom};
    Fill(dc, strip, RGB(192, 192, 192));
    Frame(dc, strip, RGB(0, 0, 0));
    // The multiplication is done in 64 bits and the percentage is capped at 100. For example, 12
    // segments at 50 percent give 6 lit.
    const int32_t lit = static_cast<int32_t>(static_cast<int64_t>(s.count) * std::min<uint32_t>(percent, 100) / 100);
    for (int32_t k = 0; k < s.count; ++k) {
        const bool on = k < lit;
        COLORREF colour;
        // Segments run green from the left, then yellow, with red last.
        if (k < s.green) colour = on ? RGB(0, 255, 0) : RGB(208, 255, 208);
        else if (k < s.green + s.yellow) colour = on ? RGB(255, 240, 0) : RGB(255, 255, 208);
        else colour = on ? RGB(255, 0, 0) : RGB(255, 208, 208);
        // Segment k is 9 pixels wide, starting at left + 1 + 10k, which leaves a 1-pixel gap and
        // stays inside the frame; it is also inset 1 pixel at the top and bottom.
        const int32_t x = rect.left + 1 + 10 * k;
        Fill(dc, RECT{x, rect.top + 1, x + 9, rect.bottom - 1}, colour);
    }
}

TQspWizardColours QspReadWizardColours() {
    TQspWizardColours c;
    // Each colour is read with 0 passed as the second argument.
    c.foreground = QspGetSettingColor("audio_tuning_wizard_status_forground_colour", 0);
    c.background = QspGetSettingColor("audio_tuning_wizard_status_background_colour", 0);
    c.recordingForeground = QspGetSettingColor("audio_tuning_wizard_status_recording_forground_colour", 0);
    c.recordingBackground = QspGetSettingColor("audio_tuning_wizard_status_recording_background_colour", 0);
    c.shadow = QspGetSettingColor("audio_tuning_wizard_status_3D_shadow", 0);
    c.highlight = QspGetSettingColor("audio_tuning_wizard_status_3D_hilite", 0);
    return c;
}

void QspDrawWizardStatus(HDC dc, const RECT& rect, const std::string& text, const TQspWizardColours& colours,
                         bool recording) {
    if (text.empty()) return;
    const COLORREF foreground = recording ? colours.recordingForeground : colours.foreground;
    const COLORREF background = recording ? colours.recordingBackground : colours.background;
    // The shadow fills the whole rectangle, and the highlight covers all but its top row and left
    // column. The face then covers all but the right column and bottom row, giving a sunken edge.
    Fill(dc, rect, colours.shadow);
    Fill(dc, RECT{rect.left + 1, rect.top + 1, rect.right, rect.bottom}, colours.highlight);
    RECT face{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    Fill(dc, face, background);
    // The device context's text colour, background colour and background mode are saved here and
    // restored in reverse order after drawing.
    const COLORREF oldText = SetTextColor(dc, foreground);
    const COLORREF oldBk = SetBkColor(dc, background);
    const int oldMode = SetBkMode(dc, OPAQUE);
    // A length of -1 draws up to the terminating null, and DT_NOPREFIX shows '&' as an ordinary
    // character.
    DrawText(dc, text.c_str(), -1, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetBkMode(dc, oldMode);
    SetBkColor(dc, oldBk);
    SetTextColor(dc, oldText);
}
