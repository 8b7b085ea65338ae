/*
 * Root of the menu tree. It owns the drawing resources it is handed (fonts, the edit brush, icons,
 * command and scroll bitmaps) and frees them in FreeResources. It also owns the edit box, the
 * loader thread object and the parsed menu definition. StartLoading hands the definition text and
 * this root to the loader. LoadFromText parses the text into m_definitions, sets m_bBuilding so
 * GetMenuSink returns null, deletes any earlier tree and builds a new one from the main section.
 * While the items load, they read the definition through GetDefinitionText and
 * GetDefinitionNumber. EnterSection and LeaveSection bound the number of items and reject a
 * section that would nest inside itself. MarkLoaded then flags the menu as ready and asks for a
 * repaint.
 */
#include "SIPClient/ui/menu/CQspRootMenu2.h"

#include <algorithm>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/controls/QspElementDrawing.h"
#include "SIPClient/ui/menu/CQspLoadMenuThread2.h"
#include "SIPClient/ui/menu/CQspMenuEditBox.h"
#include "platform/MessageQueue.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/TextDraw.h"

namespace {

// The built-in definition holds a few thousand entries; enough buckets keep the chains short.
constexpr uint32_t kDefinitionBuckets = 4001;
constexpr uint32_t kDefinitionNodesPerBlock = 256;

template <typename T>
void DeleteGdi(T*& object) {
    if (object != nullptr) {
        vplat::DeleteObject(object);
        object = nullptr;
    }
}

}  // namespace

uintptr_t QspMenuTimerId() {
    // The message number is fetched on the first call and cached in a function-local static, whose
    // initialisation C++ performs once even across threads.
    static const uintptr_t id = vplat::RegisterWindowMessage("qsp4905D747C29948f99B05C509680286F0");
    return id;
}

// The current menu starts as the root itself. A scroll height of -1 means no bitmap, as
// SetScrollBitmaps sets it.
CQspRootMenu2::CQspRootMenu2(IQspMenu2Sink* sink, IQspRootMenuHost* host)
    : m_pSink(sink), m_pHost(host), m_pCurrentMenu(this), m_pEditedItem(nullptr), m_bLoaded(false), m_bBuilding(false),
      m_bStopRequested(false), m_bLoadingHiddenSettings(false), m_hWindow(0), m_hCaptionFont(nullptr),
      m_hEntryFont(nullptr), m_hCentreFont(nullptr),
      m_nMinimalEditWidth(0), m_caption{}, m_area{}, m_leftIcon{}, m_rightIcon{}, m_scroll{}, m_nAreaHeight(0),
      m_nRowHeight(0), m_nRowGap(0), m_hEditBrush(nullptr), m_editRect{}, m_bRefocusEdit(false), m_barColour(0),
      m_captionColour(0), m_entryColour(0), m_reversedColour(0), m_editBackgroundColour(0), m_nAddedDurationMs(0),
      m_nAddedStart(0), m_nRepeatMs(0), m_nFirstRepeatMs(0), m_bRepeating(false), m_nRepeatTime(0),
      m_bAfterFirstRepeat(false), m_nRepeatCommand(0),
      m_nRepeatTimer(0), m_hScrollUp{nullptr, nullptr}, m_hScrollDown{nullptr, nullptr}, m_hScrollTrack{nullptr,
                                                                                                        nullptr},
      m_nScrollUpHeight(-1), m_nScrollTrackHeight(-1), m_pLoader(nullptr),
      m_definitions(true, kDefinitionBuckets, kDefinitionNodesPerBlock), m_nItemsBuilt(0) {}

CQspRootMenu2::~CQspRootMenu2() {
    // The worker goes first: it may still be building into this tree.
    if (m_pLoader != nullptr) {
        RequestLoadStop();
        m_pLoader->StopLoading(kLoaderStopMs);
        // The root gives up its hold on the loader rather than deleting it.
        m_pLoader->Unreference();
        m_pLoader = nullptr;
    }
    StopRepeat();
    // The children go while this is still a whole root, so none of them reaches a sink.
    m_pSink = nullptr;
    m_pEditedItem = nullptr;
    m_pEditBox.reset();
    // The current menu is reset before the children go, so it never points at a deleted item.
    m_pCurrentMenu = this;
    // Each delete unlinks the child from this root, so GetFirstChild yields the next one and the
    // loop ends when the list is empty.
    while (CQspMenu2* child = GetFirstChild()) {
        delete child;
    }
    FreeResources();
}

void CQspRootMenu2::FreeResources() {
    DeleteGdi(m_hCaptionFont);
    DeleteGdi(m_hEntryFont);
    DeleteGdi(m_hCentreFont);
    DeleteGdi(m_hEditBrush);
    for (auto& [index, pair] : m_icons) {
        vplat::DestroyIcon(pair.normal);
        vplat::DestroyIcon(pair.selected);
    }
    m_icons.clear();
    for (auto& [id, command] : m_commands) {
        DeleteGdi(command.image);
        DeleteGdi(command.scratch);
    }
    m_commands.clear();
    m_commandOrder.clear();
    // Index 0 holds the shown bitmap and index 1 its scratch bitmap, as SetScrollBitmaps fills
    // them.
    for (int i = 0; i < 2; ++i) {
        DeleteGdi(m_hScrollUp[i]);
        DeleteGdi(m_hScrollDown[i]);
        DeleteGdi(m_hScrollTrack[i]);
    }
}

IQspMenu2Sink* CQspRootMenu2::GetMenuSink() {
    // While the loader builds the tree it reaches nobody. The finished tree does, already while
    // the lists are filled into it: a value stored then (a phone book entry's type) needs the sink.
    return m_bBuilding ? nullptr : m_pSink;
}

bool CQspRootMenu2::ReloadValues() {
    // The base class reloads every descendant's value; the root then asks once for a repaint of
    // the whole menu.
    CQspMenu2::ReloadValues();
    RequestRootRepaint();
    return true;
}

void CQspRootMenu2::RequestRootRepaint() {
    if (IQspMenu2Sink* sink = GetMenuSink(); sink != nullptr) {
        sink->RequestRepaint();
    }
}

// Without a host the time is always 0.
uint64_t CQspRootMenu2::Now() { return m_pHost != nullptr ? m_pHost->GetTickMs() : 0; }

// ---------------------------------------------------------------------------------------------
// Set-up

void CQspRootMenu2::Init(vplat::HWND window, vplat::HFONT captionFont, vplat::HFONT entryFont, vplat::HFONT centreFont,
                         int32_t rowGap, int32_t minimalEditWidth) {
    // The old box is a child of the old window, so it goes before the window is replaced. The
    // fonts passed in become owned by the root and are deleted on the next Init or in
    // FreeResources.
    m_pEditBox.reset();
    m_hWindow = window;
    DeleteGdi(m_hCaptionFont);
    DeleteGdi(m_hEntryFont);
    DeleteGdi(m_hCentreFont);
    m_hCaptionFont = captionFont;
    m_hEntryFont = entryFont;
    m_hCentreFont = centreFont;
    m_nRowGap = rowGap;
    m_nMinimalEditWidth = minimalEditWidth;
    // Missing settings leave empty texts and zero durations.
    m_strLoadingText = QspGetSettingString("menu_settings:LoadingMenuText", CLbString());
    m_strAddedText = QspGetSettingString("menu_settings:SucceededToAddPhoneEntryFromRecentCall", CLbString());
    m_nAddedDurationMs =
        static_cast<uint32_t>(QspGetSettingInt("menu_settings:TimeShowPhoneEntryAddedMilliseconds", 0));
    m_nFirstRepeatMs =
        static_cast<uint32_t>(QspGetSettingInt("menu_settings:FirstRepeatMouseClickEventInMilliseconds", 0));
    m_nRepeatMs = static_cast<uint32_t>(QspGetSettingInt("menu_settings:RepeatMouseClickEventInMilliseconds", 0));
    if (window != 0) {
        m_pEditBox = std::make_unique<CQspMenuEditBox>(this, window, m_pHost != nullptr && m_pHost->IsHeadless());
    }
}

void CQspRootMenu2::SetColours(vplat::COLORREF bar, vplat::COLORREF caption, vplat::COLORREF entry,
                               vplat::COLORREF reversed, vplat::COLORREF editBackground) {
    m_barColour = bar;
    m_captionColour = caption;
    m_entryColour = entry;
    m_reversedColour = reversed;
    m_editBackgroundColour = editBackground;
}

void CQspRootMenu2::SetLayout(const TQspRect& caption, const TQspRect& area, const TQspRect& leftIcon,
                              const TQspRect& rightIcon, const TQspRect& scrollArrow) {
    m_caption = caption;
    m_area = area;
    m_leftIcon = leftIcon;
    m_rightIcon = rightIcon;
    m_scroll = scrollArrow;
    m_nAreaHeight = area.height;
    // The row height is taken from the left icon's rectangle.
    m_nRowHeight = leftIcon.height;
    DeleteGdi(m_hEditBrush);
    // The brush takes the edit background colour current at this call, so SetColours must come
    // before SetLayout for a new colour to reach the brush.
    m_hEditBrush = vplat::CreateSolidBrush(m_editBackgroundColour);
}

void CQspRootMenu2::OffsetLayout(int32_t dx, int32_t dy) {
    // Example: dx=20, dy=-10 widens the caption and area by 20, shortens the area and scroll
    // heights by 10, moves the right icon 20 right and every command rect 10 up.
    CommitEdit();
    m_caption.width += dx;
    m_area.width += dx;
    m_area.height += dy;
    m_scroll.height += dy;
    m_rightIcon.x += dx;
    m_nAreaHeight = m_area.height;
    for (auto& [id, command] : m_commands) {
        command.rect.y += dy;
    }
}

void CQspRootMenu2::SetCommand(uint32_t id, vplat::HBITMAP image, vplat::HBITMAP scratch, const TQspRect& rect) {
    auto found = m_commands.find(id);
    // For an id seen before, the old bitmaps are deleted and replaced while its place in
    // m_commandOrder stays. A new id is appended, so the order is that of first setting.
    if (found != m_commands.end()) {
        DeleteGdi(found->second.image);
        DeleteGdi(found->second.scratch);
        found->second = TCommand{image, scratch, rect};
        return;
    }
    m_commands[id] = TCommand{image, scratch, rect};
    m_commandOrder.push_back(id);
}

void CQspRootMenu2::SetIcon(uint32_t index, vplat::HICON normal, vplat::HICON selected) {
    auto found = m_icons.find(index);
    if (found != m_icons.end()) {
        vplat::DestroyIcon(found->second.normal);
        vplat::DestroyIcon(found->second.selected);
    }
    m_icons[index] = TIconPair{normal, selected};
}

void CQspRootMenu2::SetScrollBitmaps(vplat::HBITMAP up, vplat::HBITMAP down, vplat::HBITMAP track,
                                     vplat::HBITMAP upScratch, vplat::HBITMAP downScratch,
                                     vplat::HBITMAP trackScratch) {
    for (int i = 0; i < 2; ++i) {
        DeleteGdi(m_hScrollUp[i]);
        DeleteGdi(m_hScrollDown[i]);
        DeleteGdi(m_hScrollTrack[i]);
    }
    m_hScrollUp[0] = up;
    m_hScrollUp[1] = upScratch;
    m_hScrollDown[0] = down;
    m_hScrollDown[1] = downScratch;
    m_hScrollTrack[0] = track;
    m_hScrollTrack[1] = trackScratch;
    // -1 marks a missing bitmap.
    m_nScrollUpHeight = up != nullptr ? up->Height() : -1;
    m_nScrollTrackHeight = track != nullptr ? track->Height() : -1;
}

// ---------------------------------------------------------------------------------------------
// Loading

bool CQspRootMenu2::StartLoading(uint8_t* text) {
    // m_bLoaded stays false until MarkLoaded.
    m_bLoaded = false;
    m_bLoadingHiddenSettings = QspGetSettingInt("menu_settings:LoadHiddenSettings", 0) != 0;
    if (m_bLoadingHiddenSettings) {
        // Hidden settings are a one-start service: the request is gone before the build begins.
        QspSetSettingInt("menu_settings:LoadHiddenSettings", 0, false);
        QspDeleteSetting("menu_settings:LoadHiddenSettings");
    }
    // The loader is created once and reused for every later load.
    if (m_pLoader == nullptr) {
        m_pLoader = new CQspLoadMenuThread2();
    }
    return m_pLoader->Start(m_pHost, text, this);
}

bool CQspRootMenu2::LoadFromText(const char* text) {
    QspParseIniText(text, &m_definitions, true, true);
    // When the text yields no entries, the existing tree is left as it was.
    if (m_definitions.GetCount() == 0) {
        return false;
    }
    // Set before the old tree is deleted and the new one built, so neither step reaches the sink.
    m_bBuilding = true;
    // A new build replaces whatever an earlier one left.
    m_pCurrentMenu = this;
    m_pEditedItem = nullptr;
    while (CQspMenu2* child = GetFirstChild()) {
        delete child;
    }
    m_loadPath.clear();
    m_nItemsBuilt = 0;
    bool built = Load(this, CLbString(kMainSection));
    // A stop request empties the rest of the build: what was built is not a whole menu.
    if (m_bStopRequested) {
        built = false;
    }
    if (built) {
        Clamp(true);
    }
    // Definitions and path are dropped whether or not the build succeeded. Once m_bBuilding is
    // cleared, the sink is reachable again.
    m_definitions.RemoveAll();
    m_loadPath.clear();
    m_bBuilding = false;
    return built;
}

CLbString CQspRootMenu2::GetDefinitionText(const CLbString& key, const CLbString& defaultValue) {
    const CLbString* value = QspMapFind(m_definitions, key);
    // A missing key and a key with an empty value both give the default.
    return value != nullptr && !value->IsEmpty() ? *value : defaultValue;
}

uint32_t CQspRootMenu2::GetDefinitionNumber(const CLbString& key, uint32_t defaultValue) {
    const CLbString* value = QspMapFind(m_definitions, key);
    return value != nullptr && !value->IsEmpty() ? QspParseSettingNumber(*value) : defaultValue;
}

bool CQspRootMenu2::EnterSection(const CLbString& section) {
    // After kMaxItemsPerLoad successful entries in one load, every further section is refused.
    if (m_nItemsBuilt >= kMaxItemsPerLoad) {
        return false;
    }
    // A section already open on the current path, compared ignoring case, is refused. Example:
    // with path "main", "a", entering "A" fails, stopping a section that contains itself directly
    // or through descendants.
    for (const CLbString& open : m_loadPath) {
        if (open.Compare(section, true) == 0) {
            return false;
        }
    }
    m_loadPath.push_back(section);
    // Each accepted section counts one item and must be paired with LeaveSection.
    ++m_nItemsBuilt;
    return true;
}

void CQspRootMenu2::LeaveSection() {
    // An unmatched call finds the path empty and does nothing.
    if (!m_loadPath.empty()) {
        m_loadPath.pop_back();
    }
}

void CQspRootMenu2::MarkLoaded() {
    m_bLoaded = true;
    // The repaint lets the screen replace the loading text with the finished menu.
    RequestRootRepaint();
}
