#pragma once
// What the phone's display and its tip read, as a person reads them: a capture of the window's
// message area, or of the tip that shows the whole of a text the display shortens, judged against
// the text drawn the way the phone draws it there (the built-in skin's message font and colour
// over its background, one line and "..." where it runs out; the tip's font, colours and border,
// wrapped at the phone's width). Only the text told decides: another text, or none, agrees on few
// of the pixels that either inks.
// Include after GoogleTest: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>
#include <memory>
#include <string>

#include "e2e/PhoneWindow.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"

namespace vtest {

// The share of a text's pixels that must agree for a picture to read that text.
inline constexpr double kReadsText = 0.95;

class DisplayReading {
public:
    explicit DisplayReading(BuiltInSkin& skin)
        : m_skin(skin), m_message(skin.Rect("message_text")), m_timer(skin.Rect("timer_text")),
          m_background(vplat::LoadBitmap(kQspBitmapBackground)) {}
    ~DisplayReading() {
        if (m_background != nullptr) vplat::DeleteObject(m_background);
    }
    DisplayReading(const DisplayReading&) = delete;
    DisplayReading& operator=(const DisplayReading&) = delete;

    bool Ready() const { return m_background != nullptr; }
    const TQspSettingRect& MessageArea() const { return m_message; }
    const TQspSettingRect& TimerArea() const { return m_timer; }

    // How well the message area of a capture of the phone's window reads `text`.
    double Reads(const vplat::Bitmap& screen, const std::string& text) {
        const vplat::Bitmap& drawn = Drawn(text);
        size_t inked = 0, same = 0;
        for (int32_t y = m_message.y; y < m_message.y + m_message.height; ++y)
            for (int32_t x = m_message.x; x < m_message.x + m_message.width; ++x) {
                const uint32_t bare = m_background->At(x, y) & 0xFFFFFF;
                const uint32_t shown = screen.At(x, y) & 0xFFFFFF, expected = drawn.At(x, y) & 0xFFFFFF;
                if (shown == bare && expected == bare) continue;
                ++inked;
                same += shown == expected;
            }
        return inked != 0 ? static_cast<double>(same) / static_cast<double>(inked) : 0.0;
    }

    // Whether the display shows `text` shortened: it does not fit the message area.
    bool Shortened(const std::string& text) {
        m_skin.Rect("message_text");  // the built-in settings are the store the font is read from
        vplat::HFONT font = QspCreateSkinFont(CLbString("message_text"));
        vplat::HDC dc = vplat::CreateCompatibleDC(nullptr);
        dc->font = font;
        vplat::SIZE size{};
        const bool measured = vplat::GetTextExtentPoint32(dc, text.c_str(), -1, &size);
        dc->font = nullptr;
        vplat::DeleteDC(dc);
        vplat::DeleteObject(font);
        return measured && size.cx > m_message.width;
    }

    // The phone's tip on the screen (a window the window manager does not place, other than the
    // phone's window, shown); 0 when none shows.
    static Window FindTip(Display* dpy, Window phone) {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (children[i] == phone || !XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
                !a.override_redirect)
                continue;
            XClassHint hint{};
            if (XGetClassHint(dpy, children[i], &hint) != 0) {
                if (hint.res_name != nullptr && std::string(hint.res_name) == "vantro") found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // How well a capture of the tip reads the whole of `text`, wrapped at the phone's width; 0
    // when the tip has another size than that text gives it.
    double TipReads(const vplat::Bitmap& tip, const std::string& text) {
        const std::unique_ptr<vplat::Bitmap> drawn = DrawnTip(text);
        if (drawn->Width() != tip.Width() || drawn->Height() != tip.Height()) return 0.0;
        size_t inked = 0, same = 0;
        for (int32_t y = 0; y < tip.Height(); ++y)
            for (int32_t x = 0; x < tip.Width(); ++x) {
                const uint32_t shown = tip.At(x, y) & 0xFFFFFF, expected = drawn->At(x, y) & 0xFFFFFF;
                if (shown == kTipBackground && expected == kTipBackground) continue;
                ++inked;
                same += shown == expected;
            }
        return inked != 0 ? static_cast<double>(same) / static_cast<double>(inked) : 0.0;
    }

private:
    // The tip as the tool-tip control paints it: its padding, colours and font.
    static constexpr uint32_t kTipBackground = 0xFFFFE1;
    static constexpr int32_t kTipPadding = 3;

    // The window as the phone draws `text` in the message area over the bare background.
    const vplat::Bitmap& Drawn(const std::string& text) {
        auto found = m_drawn.find(text);
        if (found != m_drawn.end()) return *found->second;
        auto picture = std::make_unique<vplat::Bitmap>(m_background->Width(), m_background->Height(), false);
        for (int32_t y = 0; y < picture->Height(); ++y)
            for (int32_t x = 0; x < picture->Width(); ++x) picture->Set(x, y, m_background->At(x, y));
        m_skin.Rect("message_text");  // the built-in settings are the store the font is read from
        vplat::HFONT font = QspCreateSkinFont(CLbString("message_text"));
        vplat::HDC dc = vplat::CreateCompatibleDC(nullptr);
        vplat::HGDIOBJ old = vplat::SelectObject(dc, picture.get());
        dc->font = font;
        vplat::SetBkMode(dc, vplat::TRANSPARENT);
        const uint32_t rgb = m_skin.Colour("message_text");
        vplat::SetTextColor(
            dc, vplat::RGB(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)));
        vplat::RECT r{m_message.x, m_message.y, m_message.x + m_message.width, m_message.y + m_message.height};
        vplat::DrawText(dc, text.c_str(), -1, &r, vplat::DT_SINGLELINE | vplat::DT_NOPREFIX | vplat::DT_END_ELLIPSIS);
        dc->font = nullptr;
        vplat::SelectObject(dc, old);
        vplat::DeleteDC(dc);
        vplat::DeleteObject(font);
        return *(m_drawn[text] = std::move(picture));
    }

    std::unique_ptr<vplat::Bitmap> DrawnTip(const std::string& text) {
        const int32_t widest = m_skin.Rect("background").width;
        vplat::HFONT font = vplat::CreateFont(15, vplat::FW_NORMAL, false, false, "MS Shell Dlg");
        vplat::HDC dc = vplat::CreateCompatibleDC(nullptr);
        dc->font = font;
        const uint32_t format = vplat::DT_NOPREFIX | vplat::DT_WORDBREAK;
        vplat::RECT measured{0, 0, widest, 0};
        vplat::DrawText(dc, text.c_str(), -1, &measured, format | vplat::DT_CALCRECT);
        auto picture = std::make_unique<vplat::Bitmap>(measured.right + 2 * kTipPadding + 2,
                                                       measured.bottom + 2 * kTipPadding, false);
        vplat::HGDIOBJ old = vplat::SelectObject(dc, picture.get());
        vplat::RECT all{0, 0, picture->Width(), picture->Height()};
        vplat::HBRUSH back = vplat::CreateSolidBrush(vplat::RGB(0xFF, 0xFF, 0xE1));
        vplat::HBRUSH frame = vplat::CreateSolidBrush(vplat::RGB(0, 0, 0));
        vplat::FillRect(dc, &all, back);
        vplat::FrameRect(dc, &all, frame);
        vplat::DeleteObject(back);
        vplat::DeleteObject(frame);
        vplat::SetBkMode(dc, vplat::TRANSPARENT);
        vplat::SetTextColor(dc, vplat::RGB(0, 0, 0));
        vplat::RECT r{kTipPadding + 1, kTipPadding, all.right - kTipPadding, all.bottom - kTipPadding};
        r.right = std::min(r.right, r.left + widest);
        vplat::DrawText(dc, text.c_str(), -1, &r, format);
        dc->font = nullptr;
        vplat::SelectObject(dc, old);
        vplat::DeleteDC(dc);
        vplat::DeleteObject(font);
        return picture;
    }

    BuiltInSkin& m_skin;
    TQspSettingRect m_message;
    TQspSettingRect m_timer;
    vplat::HBITMAP m_background;
    std::map<std::string, std::unique_ptr<vplat::Bitmap>> m_drawn;
};

// The person rests the pointer on the display's message area and reads the tip: waits until a
// tip shows that reads the whole of `text`. A tip that goes by itself before it is read (it pops
// after a few seconds) is brought back by a move of a pixel, as a person would. Then the pointer
// goes to the call timer, where no tip shows, and the test waits until the tip has gone (nothing
// of it left over the window for later captures). The last capture of the tip in *tip, and of
// the screen with the tip over the window in *screen.
inline bool ReadTip(Display* dpy, Window phone, DisplayReading& reading, const std::string& text,
                    std::unique_ptr<vplat::Bitmap>* tip, std::unique_ptr<vplat::Bitmap>* screen) {
    const TQspSettingRect& area = reading.MessageArea();
    int nudge = 0;
    PointAt(dpy, phone, area.x + area.width / 2, area.y + area.height / 2);
    bool seen = false;
    const bool read = WaitFor(
        [&] {
            const Window shown = DisplayReading::FindTip(dpy, phone);
            if (shown == 0) {
                if (seen) PointAt(dpy, phone, area.x + area.width / 2 + (++nudge % 2), area.y + area.height / 2);
                seen = false;
                return false;
            }
            seen = true;
            std::unique_ptr<vplat::Bitmap> captured = Capture(dpy, shown);
            if (!captured) return false;
            *tip = std::move(captured);
            if (reading.TipReads(**tip, text) < kReadsText) return false;
            *screen = Capture(dpy, DefaultRootWindow(dpy));
            return true;
        },
        kScreenReaction);
    if (!read) return false;
    const TQspSettingRect& timer = reading.TimerArea();
    PointAt(dpy, phone, timer.x + timer.width / 2, timer.y + timer.height / 2);
    return WaitFor([&] { return DisplayReading::FindTip(dpy, phone) == 0; }, kScreenReaction);
}

// What the tip read, for a failure's message.
inline std::string TipReadings(DisplayReading& reading, const vplat::Bitmap* tip, const std::string& text) {
    if (tip == nullptr) return "no tip showed\n";
    return "the tip (" + std::to_string(tip->Width()) + "x" + std::to_string(tip->Height()) + ") reads \"" + text +
           "\" " + std::to_string(reading.TipReads(*tip, text)) + "\n";
}

}  // namespace vtest
