#include "SIPClient/ui/menu/CQspRootMenu2.h"

#include "SIPClient/app/settings/QspIniText.h"

namespace {

// The built-in definition holds a few thousand entries; enough buckets keep the chains short.
constexpr uint32_t kDefinitionBuckets = 4001;
constexpr uint32_t kDefinitionNodesPerBlock = 256;

bool IsInSubtree(const CQspMenu2* item, const CQspMenu2* top)
{
    for (const CQspMenu2* walk = item; walk != nullptr; walk = walk->GetParent()) {
        if (walk == top) {
            return true;
        }
    }
    return false;
}

}   // namespace

CQspRootMenu2::CQspRootMenu2(IQspMenu2Sink* sink)
    : m_pSink(sink), m_pCurrentMenu(this), m_pEditedItem(nullptr), m_bLoaded(false), m_bBuilding(false),
      m_bStopRequested(false), m_bLoadingHiddenSettings(false), m_nAreaHeight(0), m_nRowHeight(0), m_nRowGap(0),
      m_definitions(true, kDefinitionBuckets, kDefinitionNodesPerBlock), m_nItemsBuilt(0)
{
}

CQspRootMenu2::~CQspRootMenu2()
{
    // The children go while this is still a whole root, so none of them reaches a sink.
    m_pSink = nullptr;
    m_pCurrentMenu = this;
    m_pEditedItem = nullptr;
    while (CQspMenu2* child = GetFirstChild()) {
        delete child;
    }
}

IQspMenu2Sink* CQspRootMenu2::GetMenuSink()
{
    return m_bBuilding ? nullptr : m_pSink;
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

void CQspRootMenu2::CommitEdit()
{
    m_pEditedItem = nullptr;
}

void CQspRootMenu2::UpdateEdit()
{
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
