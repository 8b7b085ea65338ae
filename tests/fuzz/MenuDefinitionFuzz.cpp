// fuzz-sources: SIPClient/ui/menu SIPClient/ui/controls SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet Lb/LbCodec platform/gui/dialog platform/gui/window platform/gui/text platform/gui/gfx platform
// fuzz-max-len: 4096
// fuzz-libs: -lcurl -lfreetype -lfontconfig -lpng
// libFuzzer target for the menu definition: any text builds a finite tree (loops in the
// definition and endless fan-out included) that can be shown, edited, copied, walked with the
// display's keys and destroyed.
// The first byte chooses the hidden-settings load; the rest is the definition text.
#include <cstdint>
#include <string>

#include "SIPClient/ui/menu/CQspRootMenu2.h"

namespace {

class Sink final : public IQspMenu2Sink {
public:
    CLbString GetProxyLabel(uint32_t) override { return CLbString("proxy"); }
    CLbString GetPhoneTypeLabel(uint32_t) override { return CLbString("type"); }
    void NotifyMenuCommand(CQspMenu2*, const CLbString&) override {}
    bool FilterValue(CLbString& text, const CLbString&) override { return !text.IsEmpty(); }
    void NotifySettingChanged() override {}
    void NotifySectionChanged(CQspMenu2*) override {}
    void RequestRepaint() override {}
    void NotifyCallEntrySelected(CQspMenu2*) override {}
    void NotifyAddToPhoneBook(CQspMenu2*) override {}
    void NotifyValueChanged(CQspMenu2*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Sink sink;
    CQspRootMenu2 root(&sink);
    root.SetRowLayout(100, 10, 2);
    root.SetLoadingHiddenSettings((data[0] & 1) != 0);
    if (!root.LoadFromText(text.c_str())) {
        return 0;
    }
    root.MarkLoaded();
    // Show and edit a bounded number of items in tree order.
    int budget = 200;
    for (CQspMenu2* item = root.GetFirstChild(); item != nullptr && budget-- > 0; item = item->GetNextInTree()) {
        (void)item->GetDisplayText(false);
        (void)item->GetDisplayText(true);
        (void)item->GetLeftIcon();
        (void)item->GetScrollState();
        (void)item->GetPreviousInTree();
        root.SetCurrentMenu(item->GetParent());
        item->Select();
        item->StoreValue(CLbString("7"));
    }
    if (CQspMenu2* first = root.GetFirstChild(); first != nullptr) {
        CQspMenu2* copy = nullptr;
        first->CloneIntoParent(first->GetFirstChild(), &copy);
    }
    root.SetCurrentMenu(nullptr);
    // Walk the tree with the display's keys, including the ones that delete and hide items.
    static const uint32_t keys[] = {40, 39, 9, 34, 46, 36, 13, 33, 35, 38, 37, 32, 45, 46, 27, 9};
    for (int round = 0; round < 4; ++round) {
        for (uint32_t key : keys) {
            root.OnKeyDown(key, static_cast<uint32_t>(round & 1));
        }
        root.OnChar('a' + static_cast<uint32_t>(round));
        root.OnTick(static_cast<uint64_t>(round) * 5000);
    }
    root.QueueMenuCommand("hide:menu_main");
    if (CQspMenu2* first = root.GetFirstChild(); first != nullptr) {
        root.QueueMenuCommand(CLbString("hide:") + first->GetName());
    }
    root.ApplyMenuCommands();
    root.TabBackward();
    return 0;
}
