#pragma once
// The root of the menu tree: the definition store the tree is built from, the sink of the user
// interface, the loaded state and the menu on screen. The display (rows, edit box, drawing and
// input) builds on this class.
//
// Loading runs on the loader thread: LoadFromText parses the definition text and builds the
// tree while the user interface touches nothing; during that time the tree reaches no sink, so
// nothing is repainted and nothing is reported. Everything else runs on the user interface's
// thread.
#include <atomic>
#include <cstdint>
#include <vector>

#include "SIPClient/app/settings/QspSettingsMap.h"
#include "SIPClient/ui/menu/CQspMenu2.h"

class CQspRootMenu2 : public CQspMenu2 {
public:
    // The section the tree starts at.
    static constexpr const char* kMainSection = "menu_main";
    // At most this many items are built in one load: a definition that lists its sections
    // in a loop or fans out without end stops there instead of exhausting memory.
    static constexpr uint32_t kMaxItemsPerLoad = 65536;

    explicit CQspRootMenu2(IQspMenu2Sink* sink);
    ~CQspRootMenu2() override;

    bool IsRoot() const override { return true; }
    // The stored sink, except while the tree is being built.
    IQspMenu2Sink* GetMenuSink() override;
    // Reloads the whole tree, then requests a repaint.
    bool ReloadValues() override;

    // Parses the definition text into the store and builds the tree from "menu_main", then
    // clamps the whole tree and empties the store. False for text that parses to nothing, a
    // root that is not wanted, or a stop request during the build.
    bool LoadFromText(const char* text);
    // The entry's text when the key exists and is not empty, else the default.
    CLbString GetDefinitionText(const CLbString& key, const CLbString& defaultValue);
    // The entry's text as a number ("!" negates) when present and not empty, else the default.
    uint32_t GetDefinitionNumber(const CLbString& key, uint32_t defaultValue);

    // Items marked load=0 are built too (a one-time service load).
    bool IsLoadingHiddenSettings() const { return m_bLoadingHiddenSettings; }
    void SetLoadingHiddenSettings(bool on) { m_bLoadingHiddenSettings = on; }
    // The loader asks the build to end; every item checks this before it is built.
    void RequestLoadStop() { m_bStopRequested = true; }
    void ClearLoadStop() { m_bStopRequested = false; }
    bool IsLoadStopRequested() const { return m_bStopRequested; }
    bool IsBuilding() const { return m_bBuilding; }

    // Loaded: the lists are filled and the menu reacts (set once after the tree is built).
    bool IsLoaded() const { return m_bLoaded; }
    void MarkLoaded();

    // The item whose children are shown; the root itself at the start.
    CQspMenu2* GetCurrentMenu() const { return m_pCurrentMenu; }
    // Shows the item (null: the root). Leaving a boundary section in which a value changed
    // reports it once to the sink. Nothing before the tree is loaded.
    void SetCurrentMenu(CQspMenu2* item);

    // The row layout of the display; the visible row count follows from it.
    void SetRowLayout(int32_t areaHeight, int32_t rowHeight, int32_t rowGap);
    int32_t GetVisibleRows() const;

    // Forwards a repaint request to the sink (none while building).
    void RequestRootRepaint();

    // The item whose edit box is open; null when none.
    CQspMenu2* GetEditedItem() const { return m_pEditedItem; }
    // Hooks of the edit box, which the display adds: commit an open edit, and open the edit
    // box of the selected leaf. The tree alone has no edit box, so they only forget the item.
    virtual void CommitEdit();
    virtual void UpdateEdit();

    // An item is being destroyed: the root stops pointing into its subtree.
    void ForgetSubtree(CQspMenu2* item);

private:
    friend class CQspMenu2;
    // Load bookkeeping: false when the section is already being built above (a loop in the
    // definition) or the item budget is spent.
    bool EnterSection(const CLbString& section);
    void LeaveSection();

    IQspMenu2Sink* m_pSink;
    CQspMenu2* m_pCurrentMenu;
    CQspMenu2* m_pEditedItem;
    std::atomic<bool> m_bLoaded;
    std::atomic<bool> m_bBuilding;
    std::atomic<bool> m_bStopRequested;
    bool m_bLoadingHiddenSettings;
    // The window may be resized on the user interface's thread while the loader clamps.
    std::atomic<int32_t> m_nAreaHeight;
    std::atomic<int32_t> m_nRowHeight;
    std::atomic<int32_t> m_nRowGap;
    TQspSettingsMap m_definitions;
    std::vector<CLbString> m_loadPath;   // sections being built, outermost first
    uint32_t m_nItemsBuilt;
};
