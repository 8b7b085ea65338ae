// The dialogs the program carries, made from their embedded templates: every control's text can
// be read and replaced by id (as the dialog-text translation walks ids 0..1105), and the eight
// audio-wizard pages run as a wizard, each page known by the picture whose id is its own.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/PropertySheet.h"
#include "platform/gui/gfx/Resources.h"

namespace dialogtest {
namespace {

// Registers every DIALOG line of resources/resources.txt from its file; returns the ids.
std::vector<uint32_t> RegisterEmbeddedDialogs() {
    static std::map<uint32_t, std::string> kept;
    std::vector<uint32_t> ids;
    const std::filesystem::path root = VANTRO_SOURCE_DIR "/resources";
    std::ifstream list(root / "resources.txt");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string type, file;
        uint32_t id = 0;
        if (!(words >> type >> id >> file) || type != "DIALOG") continue;
        std::ifstream in(root / file, std::ios::binary);
        kept[id].assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        RegisterResource("DIALOG", id, reinterpret_cast<const unsigned char*>(kept[id].data()), kept[id].size());
        ids.push_back(id);
    }
    return ids;
}

using EmbeddedDialogsTest = DialogTest;

TEST_F(EmbeddedDialogsTest, EveryControlTextIsReadAndReplacedById) {
    RegisterClass("EmbeddedDialogsHost", DefWindowProc);
    const HWND host = CreateWindowEx(0, "EmbeddedDialogsHost", "", WS_POPUP, 0, 0, 800, 600, 0, nullptr);
    const std::vector<uint32_t> ids = RegisterEmbeddedDialogs();
    ASSERT_EQ(ids.size(), 18u);
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        DialogTemplate t;
        ASSERT_TRUE(LoadDialogTemplate(id, &t));
        const HWND dlg = CreateDialogParam(id, host, nullptr, 0);
        ASSERT_NE(dlg, 0u);
        std::map<int, std::string> expected;
        for (const DialogItemTemplate& item : t.items)
            if (item.id >= 0 && item.className != "ComboBox" && !(item.className == "Static" && (item.style & SS_TYPEMASK) == SS_BITMAP))
                expected.emplace(item.id, item.text);
        std::map<int, std::string> seen;
        for (int cid = 0; cid <= 1105; ++cid) {
            if (!GetDlgItem(dlg, cid)) continue;
            char text[255];
            GetDlgItemText(dlg, cid, text, sizeof text);
            if (expected.count(cid)) seen[cid] = text;
            if (*text) SetDlgItemText(dlg, cid, (std::string("[") + text + "]").c_str());
        }
        EXPECT_EQ(seen, expected);
        for (const auto& [cid, text] : expected)
            if (!text.empty()) {
                EXPECT_EQ(GetDlgItemText(dlg, cid), "[" + text + "]") << cid;
            }
        DestroyWindow(dlg);
    }
    DestroyWindow(host);
    UnregisterClass("EmbeddedDialogsHost");
}

intptr_t WizardPage(HWND page, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLong(page, DWLP_USER, reinterpret_cast<const PROPSHEETPAGE*>(lParam)->lParam);
        return 1;
    }
    if (msg != WM_NOTIFY) return 0;
    auto* visited = reinterpret_cast<std::vector<int>*>(GetWindowLong(page, DWLP_USER));
    const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    if (n->hdr.code == PSN_SETACTIVE) {
        int which = 0;
        for (int id = 383; id <= 390 && !which; ++id)
            if (GetDlgItem(page, id)) which = id;
        visited->push_back(which);
        SendMessage(n->hdr.hwndFrom, PSM_SETWIZBUTTONS, 0, which == 390 ? (PSWIZB_BACK | PSWIZB_FINISH) : (PSWIZB_BACK | PSWIZB_NEXT));
    }
    SetWindowLong(page, DWLP_MSGRESULT, 0);
    return 1;
}

TEST_F(EmbeddedDialogsTest, TheAudioWizardPagesRunInOrder) {
    RegisterEmbeddedDialogs();
    std::vector<int> visited;
    PROPSHEETPAGE pages[8];
    for (int i = 0; i < 8; ++i) {
        pages[i].templateId = static_cast<uint32_t>(383 + i);
        pages[i].pfnDlgProc = WizardPage;
        pages[i].lParam = reinterpret_cast<intptr_t>(&visited);
    }
    PROPSHEETHEADER h;
    h.pszCaption = "psh caption";
    h.nPages = 8;
    h.ppsp = pages;
    std::function<void()> next = [&] {
        const HWND sheet = GetActiveWindow();
        if (visited.size() < 8) {
            SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
            Then(next);
        } else {
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(sheet, ID_PSFINISH)));
            Key(sheet, VK_RETURN, '\r');  // Finish, the default button on the last page
        }
    };
    Then(next);
    EXPECT_EQ(PropertySheet(&h), 1);
    EXPECT_EQ(visited, (std::vector<int>{383, 384, 385, 386, 387, 388, 389, 390}));
}

}  // namespace
}  // namespace dialogtest
