// The root menu's drawing: caption, scroll column, command keys, rows with their icons and
// values, and the centre messages (loading, added to the phone book).
#include <algorithm>
#include <string>

#include "SIPClient/ui/controls/QspElementDrawing.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"

namespace {

// The text without its last code point.
std::string DropLastCodePoint(const std::string& text) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte and cuts there: "aé"
    // (61 C3 A9) becomes "a". Empty text stays empty.
    size_t end = text.size();
    while (end > 0) {
        --end;
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            break;
        }
    }
    return text.substr(0, end);
}

// For example, 3 gives "3) ".
CLbString NumberPrefix(uint32_t number) { return CLbString(static_cast<unsigned long>(number)) + ") "; }

}  // namespace

// Label "Port" with value "5060" shows "Port: 5060", and "Port:" while edited. When either part is
// empty the two are joined with no separator, and an edited row ends in ":". A numbered row gets a
// prefix, e.g. "2) Port: 5060".
CLbString CQspRootMenu2::RowText(CQspMenu2& item, bool edited, uint32_t number) {
    const CLbString label = item.GetLabel();
    // A command's number is what the command is for (the account an import goes to), not a
    // value to show: "Import for Default Proxy", not "Import for Default Proxy: 0".
    const bool commandArgument =
        item.HasFlag(kQspMenuCommand) && item.HasFlag(kQspMenuDword) && !item.HasFlag(kQspMenuEdit);
    const CLbString value = commandArgument ? CLbString() : item.GetDisplayText(false);
    CLbString text;
    if (!label.IsEmpty() && !value.IsEmpty()) {
        text = edited ? label + ":" : label + ": " + value;
    } else {
        text = edited ? label + value + ":" : label + value;
    }
    if (item.HasFlag(kQspMenuDisplayNumbered)) {
        text = NumberPrefix(number) + text;
    }
    return text;
}

// Only one screen is drawn, in this order: the loading message before the tree is loaded, then the
// added message while it runs, then the menu.
void CQspRootMenu2::Paint(vplat::HDC target, vplat::HDC memory) {
    if (target == nullptr) {
        return;
    }
    if (!m_bLoaded) {
        DrawCentreMessage(target, m_strLoadingText);
        return;
    }
    if (m_nAddedStart != 0) {
        DrawCentreMessage(target, m_strAddedText);
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    CLbString caption = menu->GetLabel();
    if (caption.IsEmpty()) {
        caption = menu->GetDisplayText(false);
    }
    // Numbers the caption as its own row in the parent, counted from the end: the first of 3
    // children gets "3) ", matching the rows' count - index.
    if (menu->HasFlag(kQspMenuDisplayNumbered) && menu->GetParent() != nullptr) {
        caption = NumberPrefix(menu->GetParent()->GetChildCount() - static_cast<uint32_t>(menu->GetIndexInParent())) +
                  caption;
    }
    DrawFittedText(target, m_hCaptionFont, m_caption, caption, true, false);

    // Clamped before its scroll state and top row are read, so the arrows and rows agree.
    menu->Clamp(false);
    DrawScrollArrows(target, memory, menu->GetScrollState());
    DrawCommand(target, memory, kCommandUp);
    DrawCommand(target, memory, kCommandDown);
    if (menu->GetParent() != nullptr) {
        DrawCommand(target, memory, kCommandBack);
    }
    if (menu->CanActivate()) {
        DrawCommand(target, memory, kCommandSelect);
    }

    const int32_t rowHeight = m_nRowHeight;
    const int32_t rows = GetVisibleRows();
    const uint32_t count = menu->GetChildCount();
    int32_t y = m_area.y;
    // Draws from the menu's top row until the visible rows run out or there is no further child;
    // each row moves y down by the row height plus the gap.
    for (int32_t k = 0; k < rows; ++k) {
        const uint32_t index = menu->GetTopRow() + static_cast<uint32_t>(k);
        CQspMenu2* child = menu->GetChildAt(index);
        if (child == nullptr) {
            break;
        }
        const bool selected = child == menu->GetSelectedChild();
        const bool edited = child == m_pEditedItem;
        // Delete and add are drawn only while the selected row is on screen.
        if (selected) {
            if (child->CanDelete()) {
                DrawCommand(target, memory, kCommandDelete);
            }
            if (child->CanAdd()) {
                DrawCommand(target, memory, kCommandAdd);
            }
        }
        const CLbString text = RowText(*child, edited, count - index);
        const uint8_t left = child->GetLeftIcon();
        const uint8_t right = child->GetRightIcon();
        const int32_t lw = left != 0 ? m_leftIcon.width : 0;
        const int32_t rw = right != 0 ? m_rightIcon.width : 0;
        if (selected) {
            // The selection bar.
            if (vplat::HBRUSH bar = vplat::CreateSolidBrush(m_entryColour); bar != nullptr) {
                // The bar leaves out an icon's width only on the sides where this row has an icon,
                // while the text always leaves out both icon widths.
                const vplat::RECT fill = QspRectToRECT(TQspRect{m_area.x + lw, y, m_area.width - rw - lw, rowHeight});
                vplat::FillRect(target, &fill, bar);
                vplat::DeleteObject(bar);
            }
        }
        DrawFittedText(
            target, m_hEntryFont,
            TQspRect{m_area.x + m_leftIcon.width, y, m_area.width - m_leftIcon.width - m_rightIcon.width, rowHeight},
            text, false, selected);
        // Index 0 means no icon, and an index with no loaded image draws nothing; the selected row
        // uses the selected image.
        auto icon = [&](uint8_t index) -> vplat::HICON {
            auto found = m_icons.find(index);
            if (found == m_icons.end()) {
                return nullptr;
            }
            return selected ? found->second.selected : found->second.normal;
        };
        if (vplat::HICON image = left != 0 ? icon(left) : nullptr; image != nullptr) {
            vplat::DrawIconEx(target, m_area.x, y, image, m_leftIcon.width, rowHeight, vplat::DI_NORMAL);
        }
        if (vplat::HICON image = right != 0 ? icon(right) : nullptr; image != nullptr) {
            // The right icon keeps its own height, while the left one is stretched to the row
            // height.
            vplat::DrawIconEx(target, m_area.x + m_area.width - m_rightIcon.width, y, image, m_rightIcon.width,
                              m_rightIcon.height, vplat::DI_NORMAL);
        }
        y += rowHeight + m_nRowGap;
    }
}

// A command with no entry, no image or no scratch bitmap is not drawn; otherwise it is drawn at
// its stored position.
void CQspRootMenu2::DrawCommand(vplat::HDC target, vplat::HDC memory, uint32_t id) {
    auto found = m_commands.find(id);
    if (found == m_commands.end() || found->second.image == nullptr || found->second.scratch == nullptr) {
        return;
    }
    QspDrawTransparentBitmap(target, memory, found->second.image, found->second.scratch, found->second.rect.x,
                             found->second.rect.y);
}

// Bit 1 of state draws the up arrow and bit 2 the down arrow. The track fills between them, or
// between top + 1 and the bottom - 1 where an arrow is missing.
void CQspRootMenu2::DrawScrollArrows(vplat::HDC target, vplat::HDC memory, uint32_t state) {
    const int32_t x = m_scroll.x;
    const int32_t top = m_scroll.y;
    const int32_t height = m_scroll.height;
    const int32_t arrow = m_nScrollUpHeight;
    const int32_t tile = m_nScrollTrackHeight;
    auto draw = [&](vplat::HBITMAP* pair, int32_t y) {
        if (pair[0] != nullptr && pair[1] != nullptr) {
            QspDrawTransparentBitmap(target, memory, pair[0], pair[1], x, y);
        }
    };
    int32_t start = top + 1;
    int32_t end = top + height - 1;
    if ((state & 1) != 0) {
        draw(m_hScrollUp, top);
        start = top + arrow;
    }
    if ((state & 2) != 0) {
        draw(m_hScrollDown, top + height - arrow);
        end = top + height - arrow;
    }
    // With a tile height below 1, y would never pass the end, so there is no track.
    if (tile < 1) {
        return;
    }
    // Tiles from the start; the one that would pass the end sits against it and is the last.
    for (int32_t y = start;; y += tile) {
        // Start 10, end 45, tile 10: tiles go at 10, 20 and 30, then the one at 40 would pass 45,
        // so it is drawn at 35 and ends the track.
        if (y + tile > end) {
            draw(m_hScrollTrack, end - tile);
            break;
        }
        draw(m_hScrollTrack, y);
        if (y + tile == end) {
            break;
        }
    }
}

// The width is estimated as the code-point count times the average character width: with area
// width 200, 10 characters and an average of 8, x = area.x + 60. Nothing is drawn if the centre
// font cannot be measured.
void CQspRootMenu2::DrawCentreMessage(vplat::HDC dc, const CLbString& text) {
    vplat::GdiObject* oldFont = dc->font;
    if (m_hCentreFont != nullptr) {
        vplat::SelectObject(dc, m_hCentreFont);
    }
    vplat::TEXTMETRIC metrics;
    const bool measured = vplat::GetTextMetrics(dc, &metrics);
    dc->font = oldFont;
    if (!measured) {
        return;
    }
    const int32_t length = static_cast<int32_t>(vplat::DecodeUtf8(text.GetUTF8(), -1).size());
    // A message wider than the area starts at the area's left edge rather than outside it.
    const int32_t x = std::max(m_area.x, m_area.x + (m_area.width - length * metrics.tmAveCharWidth) / 2);
    const int32_t y = m_area.y + (m_area.height - metrics.tmHeight) / 2;
    DrawFittedText(dc, m_hCentreFont, TQspRect{x, y, m_area.width, m_nRowHeight}, text, true, false);
}

// Text is drawn in the caption colour, in the reversed colour on the selected row, or otherwise in
// the entry colour. The previous font, colours and mode are put back afterwards.
void CQspRootMenu2::DrawFittedText(vplat::HDC dc, vplat::HFONT font, const TQspRect& rect, const CLbString& text,
                                   bool caption, bool selected) {
    vplat::GdiObject* oldFont = dc->font;
    if (font != nullptr) {
        vplat::SelectObject(dc, font);
    }
    const int oldMode = vplat::SetBkMode(dc, vplat::TRANSPARENT);
    const vplat::COLORREF oldText =
        vplat::SetTextColor(dc, caption ? m_captionColour : (selected ? m_reversedColour : m_entryColour));
    const vplat::COLORREF oldBack = vplat::SetBkColor(dc, m_barColour);

    std::string shown = text.GetUTF8();
    vplat::SIZE size{};
    bool ok = vplat::GetTextExtentPoint32(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    std::string body = shown;
    // Drops one code point at a time and appends "..." until the text fits. If nothing fits, only
    // "..." is left. A failed measurement draws nothing.
    while (ok && size.cx > rect.width && !body.empty()) {
        body = DropLastCodePoint(body);
        shown = body + "...";
        ok = vplat::GetTextExtentPoint32(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    }
    if (ok) {
        vplat::TextOut(dc, rect.x, rect.y, shown.c_str(), static_cast<int>(shown.size()));
    }

    vplat::SetBkColor(dc, oldBack);
    vplat::SetTextColor(dc, oldText);
    vplat::SetBkMode(dc, oldMode);
    dc->font = oldFont;
}
