#include "SIPClient/ui/menu/CQspRootMenu2.h"

#include <algorithm>
#include <cwctype>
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

// What the edit box's text is trimmed of.
constexpr const char kEditTrim[] = " \n\t";

bool IsInSubtree(const CQspMenu2* item, const CQspMenu2* top)
{
    for (const CQspMenu2* walk = item; walk != nullptr; walk = walk->GetParent()) {
        if (walk == top) {
            return true;
        }
    }
    return false;
}

bool ContainsPoint(const TQspRect& rect, TQspPoint point)
{
    return QspRectContainsPoint(rect, point.x, point.y);
}

// The first code point of UTF-8 text, 0 for empty text.
char32_t FirstCodePoint(const CLbString& text)
{
    const std::u32string decoded = vplat::DecodeUtf8(text.GetUTF8(), -1);
    return decoded.empty() ? U'\0' : decoded.front();
}

char32_t FoldCase(char32_t c)
{
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

template <typename T>
void DeleteGdi(T*& object)
{
    if (object != nullptr) {
        vplat::DeleteObject(object);
        object = nullptr;
    }
}

}   // namespace

uintptr_t QspMenuTimerId()
{
    static const uintptr_t id = vplat::RegisterWindowMessage("qsp4905D747C29948f99B05C509680286F0");
    return id;
}

CQspRootMenu2::CQspRootMenu2(IQspMenu2Sink* sink, IQspRootMenuHost* host)
    : m_pSink(sink), m_pHost(host), m_pCurrentMenu(this), m_pEditedItem(nullptr), m_bLoaded(false),
      m_bBuilding(false), m_bStopRequested(false), m_bLoadingHiddenSettings(false), m_hWindow(0),
      m_hCaptionFont(nullptr), m_hEntryFont(nullptr), m_hCentreFont(nullptr), m_nMinimalEditWidth(0),
      m_caption{}, m_area{}, m_leftIcon{}, m_rightIcon{}, m_scroll{}, m_nAreaHeight(0), m_nRowHeight(0),
      m_nRowGap(0), m_hEditBrush(nullptr), m_editRect{}, m_bRefocusEdit(false), m_barColour(0),
      m_captionColour(0), m_entryColour(0), m_reversedColour(0), m_editBackgroundColour(0),
      m_nAddedDurationMs(0), m_nAddedStart(0), m_nRepeatMs(0), m_nFirstRepeatMs(0), m_bRepeating(false),
      m_nRepeatTime(0), m_bAfterFirstRepeat(false), m_nRepeatCommand(0), m_nRepeatTimer(0),
      m_hScrollUp{nullptr, nullptr}, m_hScrollDown{nullptr, nullptr}, m_hScrollTrack{nullptr, nullptr},
      m_nScrollUpHeight(-1), m_nScrollTrackHeight(-1), m_pLoader(nullptr),
      m_definitions(true, kDefinitionBuckets, kDefinitionNodesPerBlock), m_nItemsBuilt(0)
{
}

CQspRootMenu2::~CQspRootMenu2()
{
    // The worker goes first: it may still be building into this tree.
    if (m_pLoader != nullptr) {
        RequestLoadStop();
        m_pLoader->StopLoading(kLoaderStopMs);
        m_pLoader->Unreference();
        m_pLoader = nullptr;
    }
    StopRepeat();
    // The children go while this is still a whole root, so none of them reaches a sink.
    m_pSink = nullptr;
    m_pEditedItem = nullptr;
    m_pEditBox.reset();
    m_pCurrentMenu = this;
    while (CQspMenu2* child = GetFirstChild()) {
        delete child;
    }
    FreeResources();
}

void CQspRootMenu2::FreeResources()
{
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
    for (int i = 0; i < 2; ++i) {
        DeleteGdi(m_hScrollUp[i]);
        DeleteGdi(m_hScrollDown[i]);
        DeleteGdi(m_hScrollTrack[i]);
    }
}

IQspMenu2Sink* CQspRootMenu2::GetMenuSink()
{
    // Until the user interface has taken the finished tree over, the tree reaches nobody.
    return m_bLoaded && !m_bBuilding ? m_pSink : nullptr;
}

bool CQspRootMenu2::ReloadValues()
{
    CQspMenu2::ReloadValues();
    RequestRootRepaint();
    return true;
}

void CQspRootMenu2::RequestRootRepaint()
{
    if (IQspMenu2Sink* sink = GetMenuSink(); sink != nullptr) {
        sink->RequestRepaint();
    }
}

uint64_t CQspRootMenu2::Now()
{
    return m_pHost != nullptr ? m_pHost->GetTickMs() : 0;
}

// ---------------------------------------------------------------------------------------------
// Set-up

void CQspRootMenu2::Init(vplat::HWND window, vplat::HFONT captionFont, vplat::HFONT entryFont,
                         vplat::HFONT centreFont, int32_t rowGap, int32_t minimalEditWidth)
{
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
    m_strLoadingText = QspGetSettingString("menu_settings:LoadingMenuText", CLbString());
    m_strAddedText = QspGetSettingString("menu_settings:SucceededToAddPhoneEntryFromRecentCall", CLbString());
    m_nAddedDurationMs = static_cast<uint32_t>(QspGetSettingInt("menu_settings:TimeShowPhoneEntryAddedMilliseconds", 0));
    m_nFirstRepeatMs =
        static_cast<uint32_t>(QspGetSettingInt("menu_settings:FirstRepeatMouseClickEventInMilliseconds", 0));
    m_nRepeatMs = static_cast<uint32_t>(QspGetSettingInt("menu_settings:RepeatMouseClickEventInMilliseconds", 0));
    if (window != 0) {
        m_pEditBox = std::make_unique<CQspMenuEditBox>(this, window, m_pHost != nullptr && m_pHost->IsHeadless());
    }
}

void CQspRootMenu2::SetColours(vplat::COLORREF bar, vplat::COLORREF caption, vplat::COLORREF entry,
                               vplat::COLORREF reversed, vplat::COLORREF editBackground)
{
    m_barColour = bar;
    m_captionColour = caption;
    m_entryColour = entry;
    m_reversedColour = reversed;
    m_editBackgroundColour = editBackground;
}

void CQspRootMenu2::SetLayout(const TQspRect& caption, const TQspRect& area, const TQspRect& leftIcon,
                              const TQspRect& rightIcon, const TQspRect& scrollArrow)
{
    m_caption = caption;
    m_area = area;
    m_leftIcon = leftIcon;
    m_rightIcon = rightIcon;
    m_scroll = scrollArrow;
    m_nAreaHeight = area.height;
    m_nRowHeight = leftIcon.height;
    DeleteGdi(m_hEditBrush);
    m_hEditBrush = vplat::CreateSolidBrush(m_editBackgroundColour);
}

void CQspRootMenu2::OffsetLayout(int32_t dx, int32_t dy)
{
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

void CQspRootMenu2::SetCommand(uint32_t id, vplat::HBITMAP image, vplat::HBITMAP scratch, const TQspRect& rect)
{
    auto found = m_commands.find(id);
    if (found != m_commands.end()) {
        DeleteGdi(found->second.image);
        DeleteGdi(found->second.scratch);
        found->second = TCommand{image, scratch, rect};
        return;
    }
    m_commands[id] = TCommand{image, scratch, rect};
    m_commandOrder.push_back(id);
}

void CQspRootMenu2::SetIcon(uint32_t index, vplat::HICON normal, vplat::HICON selected)
{
    auto found = m_icons.find(index);
    if (found != m_icons.end()) {
        vplat::DestroyIcon(found->second.normal);
        vplat::DestroyIcon(found->second.selected);
    }
    m_icons[index] = TIconPair{normal, selected};
}

void CQspRootMenu2::SetScrollBitmaps(vplat::HBITMAP up, vplat::HBITMAP down, vplat::HBITMAP track,
                                     vplat::HBITMAP upScratch, vplat::HBITMAP downScratch,
                                     vplat::HBITMAP trackScratch)
{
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
    m_nScrollUpHeight = up != nullptr ? up->Height() : -1;
    m_nScrollTrackHeight = track != nullptr ? track->Height() : -1;
}

// ---------------------------------------------------------------------------------------------
// Loading

bool CQspRootMenu2::StartLoading(uint8_t* text)
{
    m_bLoaded = false;
    m_bLoadingHiddenSettings = QspGetSettingInt("menu_settings:LoadHiddenSettings", 0) != 0;
    if (m_bLoadingHiddenSettings) {
        // Hidden settings are a one-start service: the request is gone before the build begins.
        QspSetSettingInt("menu_settings:LoadHiddenSettings", 0, false);
        QspDeleteSetting("menu_settings:LoadHiddenSettings");
    }
    if (m_pLoader == nullptr) {
        m_pLoader = new CQspLoadMenuThread2();
    }
    return m_pLoader->Start(m_pHost, text, this);
}

bool CQspRootMenu2::LoadFromText(const char* text)
{
    QspParseIniText(text, &m_definitions, true, true);
    if (m_definitions.GetCount() == 0) {
        return false;
    }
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
    m_definitions.RemoveAll();
    m_loadPath.clear();
    m_bBuilding = false;
    return built;
}

CLbString CQspRootMenu2::GetDefinitionText(const CLbString& key, const CLbString& defaultValue)
{
    const CLbString* value = QspMapFind(m_definitions, key);
    return value != nullptr && !value->IsEmpty() ? *value : defaultValue;
}

uint32_t CQspRootMenu2::GetDefinitionNumber(const CLbString& key, uint32_t defaultValue)
{
    const CLbString* value = QspMapFind(m_definitions, key);
    return value != nullptr && !value->IsEmpty() ? QspParseSettingNumber(*value) : defaultValue;
}

bool CQspRootMenu2::EnterSection(const CLbString& section)
{
    if (m_nItemsBuilt >= kMaxItemsPerLoad) {
        return false;
    }
    for (const CLbString& open : m_loadPath) {
        if (open.Compare(section, true) == 0) {
            return false;
        }
    }
    m_loadPath.push_back(section);
    ++m_nItemsBuilt;
    return true;
}

void CQspRootMenu2::LeaveSection()
{
    if (!m_loadPath.empty()) {
        m_loadPath.pop_back();
    }
}

void CQspRootMenu2::MarkLoaded()
{
    m_bLoaded = true;
    RequestRootRepaint();
}

// ---------------------------------------------------------------------------------------------
// Navigation

bool CQspRootMenu2::AcceptsInput() const
{
    return m_bLoaded && m_nAddedStart == 0;
}

void CQspRootMenu2::SetCurrentMenu(CQspMenu2* item)
{
    if (!m_bLoaded) {
        return;
    }
    if (item == nullptr) {
        item = this;
    }
    if (item == m_pCurrentMenu) {
        return;
    }
    CommitEdit();
    IQspMenu2Sink* sink = GetMenuSink();
    if (sink == nullptr) {
        return;
    }
    // The section that holds the old menu, judged by its outermost changed boundary.
    auto changedSection = [](CQspMenu2* menu) -> CQspMenu2* {
        CQspMenu2* outer = menu->FindOutermostAncestorWithFlag(kQspMenuChanged);
        if (outer == nullptr && menu->HasFlag(kQspMenuChanged)) {
            outer = menu;
        }
        return outer;
    };
    CQspMenu2* left = changedSection(m_pCurrentMenu);
    if (left != nullptr && changedSection(item) != left) {
        // Cleared before the report so that a nested menu change cannot report it twice.
        left->ClearFlags(kQspMenuChanged);
        sink->NotifySectionChanged(left);
    }
    m_pCurrentMenu = item;
    item->Clamp(false);
    item->ReloadIfFlagged();
    for (uint32_t i = 0; CQspMenu2* child = item->GetChildAt(i); ++i) {
        child->ReloadIfFlagged();
    }
    UpdateEdit();
    RequestRootRepaint();
}

void CQspRootMenu2::GoHome()
{
    SetCurrentMenu(this);
}

void CQspRootMenu2::GoToPhoneBook()
{
    SetCurrentMenu(FindByCommandFilter("phonebook"));
}

void CQspRootMenu2::GoToProxies()
{
    SetCurrentMenu(FindByCommandFilter("proxy"));
}

// Runs the selected child of `menu`: enter it, run its command, choose it as the menu's value,
// or edit it.
static void ActivateMenu(CQspRootMenu2* root, CQspMenu2* menu)
{
    CQspMenu2* selected = menu->GetSelectedChild();
    if (selected == nullptr || !menu->CanActivate()) {
        return;
    }
    if (selected->GetChildCount() != 0) {
        menu->Clamp(false);
        root->SetCurrentMenu(selected);
    } else if (selected->HasFlag(kQspMenuCommand)) {
        if (IQspMenu2Sink* sink = root->GetMenuSink(); sink != nullptr) {
            sink->NotifyMenuCommand(selected, selected->GetCommandFilter());
        }
    } else if (selected->HasFlag(kQspMenuParentMatch)) {
        if (menu->IsEditable()) {
            menu->StoreValue(selected->GetMatch());
            root->RequestRootRepaint();
        }
    } else if (selected->IsEditable() && selected->HasFlag(kQspMenuDword | kQspMenuString | kQspMenuPassword)) {
        root->BeginEdit(selected);
    }
}

void CQspRootMenu2::UpdateEdit()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr || selected == m_pEditedItem) {
        return;
    }
    CommitEdit();
    // An editable leaf opens its edit box as soon as it is selected.
    if (m_pCurrentMenu->ShouldEditInPlace()) {
        ActivateMenu(this, m_pCurrentMenu);
    }
}

void CQspRootMenu2::Back()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    SetCurrentMenu(menu->GetParent());
}

void CQspRootMenu2::SelectAndUpdate(CQspMenu2* item)
{
    if (item == nullptr) {
        return;
    }
    item->Select();
    UpdateEdit();
    RequestRootRepaint();
}

void CQspRootMenu2::MoveUp(bool noWrap)
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr) {
        return;
    }
    CQspMenu2* target = selected->GetPreviousSibling();
    if (target == nullptr && !noWrap) {
        target = m_pCurrentMenu->GetLastChild();
    }
    SelectAndUpdate(target);
}

void CQspRootMenu2::MoveDown(bool noWrap)
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr) {
        return;
    }
    CQspMenu2* target = selected->GetNextSibling();
    if (target == nullptr && !noWrap) {
        target = m_pCurrentMenu->GetFirstChild();
    }
    SelectAndUpdate(target);
}

void CQspRootMenu2::MoveHome()
{
    if (m_bLoaded) {
        SelectAndUpdate(m_pCurrentMenu->GetFirstChild());
    }
}

void CQspRootMenu2::MoveEnd()
{
    if (m_bLoaded) {
        SelectAndUpdate(m_pCurrentMenu->GetLastChild());
    }
}

void CQspRootMenu2::MovePage(bool up)
{
    if (!m_bLoaded) {
        return;
    }
    const int32_t rows = GetVisibleRows();
    CQspMenu2* target = m_pCurrentMenu->GetSelectedChild();
    if (rows == 0 || target == nullptr) {
        return;
    }
    for (int32_t step = 1; step < rows; ++step) {
        CQspMenu2* next = up ? target->GetPreviousSibling() : target->GetNextSibling();
        if (next == nullptr) {
            break;
        }
        target = next;
    }
    SelectAndUpdate(target);
}

void CQspRootMenu2::TabForward()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    menu->Clamp(false);
    CQspMenu2* from = menu->GetSelectedChild() != nullptr ? menu->GetSelectedChild() : menu;
    CQspMenu2* target = from->GetNextInTree();
    if (target != nullptr && target->GetParent() != nullptr) {
        SetCurrentMenu(target->GetParent());
        SelectAndUpdate(target);
    } else {
        SetCurrentMenu(this);
        SelectAndUpdate(GetFirstChild());
    }
}

void CQspRootMenu2::TabBackward()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* menu = m_pCurrentMenu;
    menu->Select();
    CQspMenu2* from = menu->GetSelectedChild() != nullptr ? menu->GetSelectedChild() : menu;
    CQspMenu2* target = from->GetPreviousInTree();
    if (target == nullptr || target->GetParent() == nullptr) {
        SetCurrentMenu(this);
        return;
    }
    SetCurrentMenu(target->GetParent());
    SelectAndUpdate(target);
}

void CQspRootMenu2::RemoveItem(CQspMenu2* item)
{
    if (IsInSubtree(m_pEditedItem, item)) {
        CancelEdit();
    }
    // A detached item no longer knows its root: the menu on screen must leave it first.
    if (IsInSubtree(m_pCurrentMenu, item)) {
        CQspMenu2* parent = item->GetParent() != nullptr ? item->GetParent() : this;
        SetCurrentMenu(parent);
        m_pCurrentMenu = parent;
    }
    item->Detach();
    m_pCurrentMenu->Clamp(false);
    delete item;
    RequestRootRepaint();
}

void CQspRootMenu2::DeleteSelected()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    if (selected == nullptr || !selected->CanDelete()) {
        return;
    }
    CQspMenu2* next = selected->GetNextSibling() != nullptr ? selected->GetNextSibling() : selected->GetPreviousSibling();
    if (next != nullptr) {
        next->Select();
    }
    RemoveItem(selected);
}

void CQspRootMenu2::AddSelected()
{
    if (!m_bLoaded) {
        return;
    }
    CQspMenu2* selected = m_pCurrentMenu->GetSelectedChild();
    IQspMenu2Sink* sink = GetMenuSink();
    if (selected == nullptr || !selected->CanAdd() || sink == nullptr) {
        return;
    }
    sink->NotifyAddToPhoneBook(selected);
    // 0 means "not showing": a clock that starts at 0 still shows the message.
    m_nAddedStart = std::max<uint64_t>(Now(), 1);
    sink->RequestRepaint();
}

bool CQspRootMenu2::CanCall()
{
    if (!m_bLoaded) {
        return false;
    }
    CQspMenu2* from = m_pCurrentMenu->GetSelectedChild() != nullptr ? m_pCurrentMenu->GetSelectedChild() : m_pCurrentMenu;
    return from->FindCommandAncestor("call") != nullptr;
}

bool CQspRootMenu2::CallSelected()
{
    if (!m_bLoaded) {
        return false;
    }
    CQspMenu2* from = m_pCurrentMenu->GetSelectedChild() != nullptr ? m_pCurrentMenu->GetSelectedChild() : m_pCurrentMenu;
    CQspMenu2* entry = from->FindCommandAncestor("call");
    IQspMenu2Sink* sink = GetMenuSink();
    if (entry == nullptr || sink == nullptr) {
        return false;
    }
    sink->NotifyCallEntrySelected(entry);
    return true;
}

void CQspRootMenu2::ExecuteCommand(uint32_t id, bool fromMouse)
{
    if (!m_bLoaded) {
        return;
    }
    switch (id) {
    case kCommandSelect:
        if (m_pCurrentMenu->GetSelectedChild() != nullptr && m_pCurrentMenu->CanActivate()) {
            ActivateMenu(this, m_pCurrentMenu);
        }
        break;
    case kCommandBack:
        Back();
        break;
    case kCommandDelete:
        DeleteSelected();
        break;
    case kCommandAdd:
        AddSelected();
        break;
    case kCommandCall:
        CallSelected();
        break;
    case kCommandUp:
        MoveUp(fromMouse);
        if (fromMouse) {
            StartRepeat(id);
        }
        break;
    case kCommandDown:
        MoveDown(fromMouse);
        if (fromMouse) {
            StartRepeat(id);
        }
        break;
    case kCommandHome:
        MoveHome();
        break;
    case kCommandEnd:
        MoveEnd();
        break;
    case kCommandTabBackward:
        TabBackward();
        break;
    case kCommandTabForward:
        TabForward();
        break;
    default:
        break;
    }
}

void CQspRootMenu2::QueueMenuCommand(const CLbString& text)
{
    m_commandQueue.push_back(text);
}

void CQspRootMenu2::ApplyMenuCommands()
{
    if (!m_bLoaded) {
        return;
    }
    while (!m_commandQueue.empty()) {
        const std::string text = m_commandQueue.front().GetUTF8();
        m_commandQueue.erase(m_commandQueue.begin());
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
            continue;
        }
        if (CLbString(text.substr(0, colon).c_str()).Compare("hide", true) != 0) {
            continue;
        }
        const CLbString section(text.substr(colon + 1).c_str());
        // Every item built from the section goes, wherever the definition placed it.
        for (;;) {
            CQspMenu2* item = FindByName(section);
            if (item == nullptr || item == this) {
                break;
            }
            if (item == m_pCurrentMenu) {
                SetCurrentMenu(item->GetParent());
            }
            if (item == m_pCurrentMenu->GetSelectedChild()) {
                CQspMenu2* next = item->GetNextSibling() != nullptr ? item->GetNextSibling() : item->GetPreviousSibling();
                if (next != nullptr) {
                    next->Select();
                }
            }
            RemoveItem(item);
        }
    }
}

void CQspRootMenu2::SetRowLayout(int32_t areaHeight, int32_t rowHeight, int32_t rowGap)
{
    m_nAreaHeight = areaHeight;
    m_nRowHeight = rowHeight;
    m_nRowGap = rowGap;
}

int32_t CQspRootMenu2::GetVisibleRows() const
{
    const int32_t rowHeight = m_nRowHeight;
    const int32_t rowGap = m_nRowGap;
    if (rowHeight < 1) {
        return 0;
    }
    const int32_t pitch = rowHeight + (rowGap > 0 ? rowGap : 0);
    const int32_t rows = (m_nAreaHeight - rowHeight) / pitch + 1;
    return rows < 0 ? 0 : rows;
}

// ---------------------------------------------------------------------------------------------
// Input

void CQspRootMenu2::OnMouseMove(TQspPoint)
{
}

uint32_t CQspRootMenu2::CommandAt(TQspPoint point) const
{
    for (uint32_t id : m_commandOrder) {
        if (ContainsPoint(m_commands.at(id).rect, point)) {
            return id;
        }
    }
    return 0;
}

CQspMenu2* CQspRootMenu2::RowItemAt(TQspPoint point) const
{
    const int32_t rows = GetVisibleRows();
    const int32_t rowHeight = m_nRowHeight;
    const int32_t pitch = rowHeight + m_nRowGap;
    for (int32_t k = 0; k < rows; ++k) {
        const TQspRect row{m_area.x, m_area.y + k * pitch, m_area.width, rowHeight};
        if (ContainsPoint(row, point)) {
            return m_pCurrentMenu->GetChildAt(m_pCurrentMenu->GetTopRow() + static_cast<uint32_t>(k));
        }
    }
    return nullptr;
}

bool CQspRootMenu2::OnLButtonDown(TQspPoint point)
{
    if (!m_bLoaded) {
        return false;
    }
    StopRepeat();
    if (m_nAddedStart != 0) {
        return false;
    }
    if (const uint32_t id = CommandAt(point); id != 0) {
        ExecuteCommand(id, true);
        return false;
    }
    if (CQspMenu2* item = RowItemAt(point); item != nullptr) {
        item->Select();
        UpdateEdit();
        return true;
    }
    return false;
}

bool CQspRootMenu2::OnLButtonUp(TQspPoint)
{
    StopRepeat();
    return m_bLoaded;
}

bool CQspRootMenu2::ClickActivate(TQspPoint point)
{
    if (!m_bLoaded) {
        return false;
    }
    StopRepeat();
    if (m_nAddedStart != 0) {
        return false;
    }
    if (const uint32_t id = CommandAt(point); id != 0) {
        ExecuteCommand(id, true);
        return false;
    }
    CQspMenu2* item = RowItemAt(point);
    if (item == nullptr) {
        return false;
    }
    item->Select();
    if (item != m_pEditedItem) {
        CQspMenu2* parent = item->GetParent();
        if (parent != nullptr && parent->CanActivate()) {
            ActivateMenu(this, parent);
        }
    }
    return true;
}

void CQspRootMenu2::OnMouseWheel(int32_t delta)
{
    if (!AcceptsInput()) {
        return;
    }
    if (delta > 0) {
        MoveUp(true);
    } else {
        MoveDown(true);
    }
}

void CQspRootMenu2::OnActivateWindow(uint32_t state, bool minimized)
{
    if ((state == vplat::WA_ACTIVE || state == vplat::WA_CLICKACTIVE) && !minimized) {
        m_bRefocusEdit = true;
    }
}

bool CQspRootMenu2::OnKeyDown(uint32_t key, uint32_t modifier)
{
    if (!AcceptsInput()) {
        return false;
    }
    StopRepeat();
    switch (key) {
    case vplat::VK_TAB:
        if ((modifier & 1) != 0) {
            TabBackward();
        } else {
            TabForward();
        }
        return true;
    case vplat::VK_RETURN:
    case vplat::VK_SPACE:
    case vplat::VK_RIGHT:
        if (m_pCurrentMenu->CanActivate()) {
            CQspMenu2* menu = m_pCurrentMenu;
            menu->Select();
            if (!menu->ShouldEditInPlace()) {
                ActivateMenu(this, menu);
            }
        }
        return true;
    case vplat::VK_ESCAPE:
    case vplat::VK_LEFT:
        Back();
        return true;
    case vplat::VK_PRIOR:
        MovePage(true);
        return true;
    case vplat::VK_NEXT:
        MovePage(false);
        return true;
    case vplat::VK_END:
        MoveEnd();
        return true;
    case vplat::VK_HOME:
        MoveHome();
        return true;
    case vplat::VK_UP:
        MoveUp(false);
        return true;
    case vplat::VK_DOWN:
        MoveDown(false);
        return true;
    case vplat::VK_INSERT:
        AddSelected();
        return true;
    case vplat::VK_DELETE:
        DeleteSelected();
        return true;
    default:
        return false;
    }
}

bool CQspRootMenu2::OnKeyUp(uint32_t, uint32_t)
{
    return false;
}

bool CQspRootMenu2::OnChar(uint32_t character)
{
    if (!AcceptsInput()) {
        return false;
    }
    const char32_t wanted = FoldCase(static_cast<char32_t>(character));
    for (uint32_t i = 0; CQspMenu2* child = m_pCurrentMenu->GetChildAt(i); ++i) {
        CLbString label = child->GetLabel();
        if (label.IsEmpty()) {
            label = child->GetDisplayText(false);
        }
        const char32_t first = FirstCodePoint(label);
        if (first != U'\0' && FoldCase(first) == wanted) {
            SelectAndUpdate(child);
            break;
        }
    }
    return true;
}

void CQspRootMenu2::OnTimer()
{
    OnTick(Now());
}

void CQspRootMenu2::OnTick(uint64_t nowMs)
{
    if (!m_bLoaded) {
        return;
    }
    if (m_bRefocusEdit) {
        m_bRefocusEdit = false;
        if (m_pEditedItem != nullptr && m_pEditBox != nullptr) {
            m_pEditBox->Focus();
            RequestRootRepaint();
        }
    }
    if (m_nAddedStart != 0 && m_nAddedStart + m_nAddedDurationMs < nowMs) {
        m_nAddedStart = 0;
        RequestRootRepaint();
    }
    if (m_bRepeating && m_nRepeatTime + (m_bAfterFirstRepeat ? m_nRepeatMs : m_nFirstRepeatMs) < nowMs) {
        m_nRepeatTime = nowMs;
        m_bAfterFirstRepeat = true;
        ExecuteCommand(m_nRepeatCommand, true);
    }
}

bool CQspRootMenu2::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result)
{
    switch (message) {
    case vplat::WM_KEYDOWN:
    case vplat::WM_KEYUP:
    case vplat::WM_CHAR:
        // While the box is open it is where typing goes. The menu window has the focus for a
        // moment after it is activated (the box gets it back on the next tick): keys typed then
        // would otherwise move the selection away from the field being typed into.
        if (m_pEditedItem == nullptr || m_pEditBox == nullptr || !m_pEditBox->IsVisible()) {
            return false;
        }
        m_pEditBox->Focus();
        *result = vplat::SendMessage(m_pEditBox->Handle(), message, wParam, lParam);
        return true;
    case vplat::WM_TIMER:
        if (wParam != QspMenuTimerId()) {
            return false;
        }
        OnTick(Now());
        *result = 0;
        return true;
    case vplat::WM_CTLCOLOREDIT:
    case vplat::WM_CTLCOLORSTATIC: {
        if (m_pEditedItem == nullptr || m_pEditBox == nullptr ||
            static_cast<vplat::HWND>(lParam) != m_pEditBox->Handle()) {
            return false;
        }
        auto* dc = reinterpret_cast<vplat::HDC>(wParam);
        vplat::SetBkColor(dc, m_editBackgroundColour);
        vplat::SetBkMode(dc, vplat::OPAQUE);
        *result = reinterpret_cast<intptr_t>(m_hEditBrush);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Click repeat

void CQspRootMenu2::StartRepeat(uint32_t id)
{
    if (m_hWindow == 0 || m_bRepeating) {
        return;
    }
    vplat::SetCapture(m_hWindow);
    const uint32_t period = std::max<uint32_t>(std::min(m_nRepeatMs, m_nFirstRepeatMs), 1);
    m_nRepeatTimer = vplat::SetTimer(m_hWindow, QspMenuTimerId(), period);
    m_bRepeating = true;
    m_nRepeatTime = Now();
    m_bAfterFirstRepeat = false;
    m_nRepeatCommand = id;
}

void CQspRootMenu2::StopRepeat()
{
    if (!m_bRepeating) {
        return;
    }
    vplat::ReleaseCapture();
    m_bRepeating = false;
    m_nRepeatTime = 0;
    m_bAfterFirstRepeat = false;
    m_nRepeatCommand = 0;
    if (m_nRepeatTimer != 0) {
        vplat::KillTimer(m_hWindow, m_nRepeatTimer);
        m_nRepeatTimer = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The edit box

vplat::HWND CQspRootMenu2::GetEditBox() const
{
    return m_pEditBox != nullptr ? m_pEditBox->Handle() : 0;
}

void CQspRootMenu2::BeginEdit(CQspMenu2* item)
{
    if (!m_bLoaded || item == nullptr || m_pEditBox == nullptr || !m_pEditBox->Exists() || item == m_pEditedItem) {
        return;
    }
    CQspMenu2* parent = item->GetParent();
    if (parent == nullptr) {
        return;
    }
    SetCurrentMenu(parent);
    if (m_pEditedItem == item) {
        return;   // showing the parent opened this very edit
    }
    item->Select();
    CommitEdit();
    m_pEditedItem = item;
    m_pEditBox->SetPasswordChar(item->HasFlag(kQspMenuPassword) ? '*' : '\0');
    const int32_t row = item->GetIndexInParent();
    const int32_t top = static_cast<int32_t>(parent->GetTopRow());
    if (row < top) {
        return;
    }
    const CLbString prefix = item->GetLabel() + ": ";
    CLbString text = item->GetDisplayText(true);
    vplat::SIZE prefixSize{};
    if (vplat::HDC measure = vplat::CreateCompatibleDC(nullptr); measure != nullptr) {
        vplat::SelectObject(measure, m_hEntryFont);
        vplat::GetTextExtentPoint32(measure, prefix.GetUTF8(), -1, &prefixSize);
        vplat::DeleteDC(measure);
    }
    const int32_t rowHeight = m_nRowHeight;
    const int32_t width = std::max(m_area.width - m_leftIcon.width - prefixSize.cx, m_nMinimalEditWidth);
    m_editRect = TQspRect{m_area.x + m_area.width - width, m_area.y + (rowHeight + m_nRowGap) * (row - top), width,
                          rowHeight};
    m_pEditBox->Place(m_editRect);
    text.Trim(kEditTrim);
    m_strOpeningEditText = text;
    m_pEditBox->Open(text.GetUTF8(), item->HasFlag(kQspMenuEditSelect));
    RequestRootRepaint();
}

void CQspRootMenu2::CommitEdit()
{
    CQspMenu2* item = m_pEditedItem;
    if (item == nullptr) {
        return;
    }
    if (m_pEditBox == nullptr) {
        m_pEditedItem = nullptr;
        return;
    }
    CLbString text(m_pEditBox->GetText().c_str());
    CancelEdit();
    text.Trim(kEditTrim);
    if (std::string(text.GetUTF8()) != m_strOpeningEditText.GetUTF8() && item->HasFlag(kQspMenuEdit)) {
        item->StoreValue(text);
    }
}

void CQspRootMenu2::CancelEdit()
{
    if (m_pEditBox != nullptr) {
        const bool hadFocus = m_pEditBox->Exists() && vplat::GetFocus() == m_pEditBox->Handle();
        m_pEditBox->Hide();
        // A hidden box keeps the focus unless it is handed on: the next keys (Escape to leave the
        // section) would vanish into it.
        if (hadFocus && m_hWindow != 0 && vplat::IsWindowVisible(m_hWindow)) {
            vplat::SetFocus(m_hWindow);
        }
    }
    m_pEditedItem = nullptr;
    RequestRootRepaint();
}

bool CQspRootMenu2::OnEditMessage(vplat::HWND box, uint32_t message, uintptr_t wParam, intptr_t, intptr_t* result)
{
    switch (message) {
    case vplat::WM_ERASEBKGND: {
        vplat::RECT client{};
        vplat::GetClientRect(box, &client);
        vplat::FillRect(reinterpret_cast<vplat::HDC>(wParam), &client, m_hEditBrush);
        *result = 1;
        return true;
    }
    case vplat::WM_GETDLGCODE:
        *result = vplat::DLGC_WANTALLKEYS;
        return true;
    case vplat::WM_KEYDOWN:
        *result = 0;
        switch (wParam) {
        case vplat::VK_TAB:
            if ((vplat::GetKeyState(vplat::VK_SHIFT) & 0x8000) != 0) {
                TabBackward();
            } else {
                TabForward();
            }
            return true;
        case vplat::VK_RETURN:
            CommitEdit();
            return true;
        case vplat::VK_ESCAPE:
            CancelEdit();
            return true;
        case vplat::VK_PRIOR:
            MovePage(true);
            return true;
        case vplat::VK_NEXT:
            MovePage(false);
            return true;
        case vplat::VK_UP:
            MoveUp(false);
            return true;
        case vplat::VK_DOWN:
            MoveDown(false);
            return true;
        default:
            return false;
        }
    case vplat::WM_CHAR:
        if (wParam == '\t' || wParam == '\r' || wParam == '\n') {
            *result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CQspRootMenu2::ForgetSubtree(CQspMenu2* item)
{
    if (item == nullptr || item == this) {
        return;
    }
    if (IsInSubtree(m_pEditedItem, item)) {
        m_pEditedItem = nullptr;
    }
    if (IsInSubtree(m_pCurrentMenu, item)) {
        CQspMenu2* parent = item->GetParent();
        m_pCurrentMenu = parent != nullptr ? parent : this;
    }
}
