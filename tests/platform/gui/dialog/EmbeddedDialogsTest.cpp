// The dialogs the program carries, made from their embedded templates: every control's text can
// be read and replaced by id (as the dialog-text translation walks ids 0..1105), and the eight
// audio-wizard pages run as a wizard, each page known by the picture whose id is its own.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/PropertySheet.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"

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

// The English texts of the dialogs whose templates carry keys: section -> key -> text. Values in
// double quotes may run over several lines.
std::map<std::string, std::map<std::string, std::string>> ReadDialogTexts() {
    std::map<std::string, std::map<std::string, std::string>> sections;
    for (const char* file :
         {"dialogs/account_dialog_texts.ini", "dialogs/wizard_and_tips_texts.ini", "DialbeckVantro_default.ini"}) {
        std::ifstream in(std::filesystem::path(VANTRO_SOURCE_DIR "/resources") / file);
        std::string line, section;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                section = line.substr(1, line.find(']') - 1);
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (!value.empty() && value[0] == '"') {
                value.erase(0, 1);
                std::string more;
                while ((value.empty() || value.back() != '"') && std::getline(in, more)) value += "\n" + more;
                if (!value.empty() && value.back() == '"') value.pop_back();
            }
            for (size_t at; (at = value.find("\\n")) != std::string::npos;) value.replace(at, 2, "\n");
            sections[section][line.substr(0, eq)] = value;
        }
    }
    return sections;
}

// The section a template's texts are keys of, named in its heading comment ("" when it carries its
// own texts).
std::string TextSectionOf(uint32_t dialogId) {
    std::ifstream list(std::filesystem::path(VANTRO_SOURCE_DIR "/resources") / "resources.txt");
    std::string line, type, file;
    uint32_t id = 0;
    while (std::getline(list, line))
        if (std::istringstream(line) >> type >> id >> file && type == "DIALOG" && id == dialogId) break;
    std::ifstream in(std::filesystem::path(VANTRO_SOURCE_DIR "/resources") / file);
    std::string heading;
    while (std::getline(in, line) && !line.empty() && line[0] == '#') heading += line + " ";
    const size_t at = heading.find("keys of");
    if (at == std::string::npos) return {};
    const size_t open = heading.find('"', at), close = heading.find('"', open + 1);
    return heading.substr(open + 1, close - open - 1);
}

// The login dialog fills its numbered rows ("label1", "remember2") with the texts of the fields it
// asks for, in the order the provider chose.
const std::map<std::string, std::vector<const char*>> kLoginRowTexts = {
    {"label", {"display_name", "login_user_name", "authorization_user", "login_password"}},
    {"remember",
     {"remember_display_name", "remember_login_user_name", "remember_authorization_user", "remember_login_password"}},
};

using EmbeddedDialogsTest = DialogTest;

// Each control's own text, as the phone shows it, fits the control in the dialog font: a label
// wraps within its box, a button's text stays inside its focus frame, a check box's beside its box.
TEST_F(EmbeddedDialogsTest, EveryControlTextFitsItsControl) {
    RegisterClass("EmbeddedDialogsHost", DefWindowProc);
    const HWND host = CreateWindowEx(0, "EmbeddedDialogsHost", "", WS_POPUP, 0, 0, 800, 600, 0, nullptr);
    const auto texts = ReadDialogTexts();
    for (uint32_t id : RegisterEmbeddedDialogs()) {
        DialogTemplate t;
        ASSERT_TRUE(LoadDialogTemplate(id, &t));
        const std::string section = TextSectionOf(id);
        ASSERT_TRUE(section.empty() || texts.count(section)) << id << " names " << section;
        const HWND dlg = CreateDialogParam(id, host, nullptr, 0);
        ASSERT_NE(dlg, 0u);
        const HDC dc = CreateCompatibleDC(0);
        for (const DialogItemTemplate& item : t.items) {
            const uint32_t type = item.style & BS_TYPEMASK;
            const bool button = item.className == "Button" && type != BS_OWNERDRAW;
            const bool label = item.className == "Static" && (item.style & SS_TYPEMASK) <= SS_RIGHT;
            if (item.text.empty() || (!button && !label)) continue;
            // The texts the control may show: its key's text; any of a login row's texts for a row
            // placeholder; the template's own text for an unnamed label.
            std::vector<std::string> shown;
            const std::string row = item.text.substr(0, item.text.find_last_not_of("0123456789") + 1);
            if (section.empty() || item.id < 0) shown.push_back(item.text);
            else if (texts.at(section).count(item.text)) shown.push_back(texts.at(section).at(item.text));
            else if (kLoginRowTexts.count(row))
                for (const char* key : kLoginRowTexts.at(row)) shown.push_back(texts.at(section).at(key));
            ASSERT_FALSE(shown.empty()) << "dialog " << id << ": no text for " << item.text;
            // The control as made: its pixel size and the font the dialog gave it.
            HWND c = 0;
            for (HWND w : GetChildWindows(dlg))
                if (!c && GetWindowLong(w, GWLP_ID) == item.id && GetWindowText(w) == item.text) c = w;
            ASSERT_NE(c, 0u) << id << " " << item.text;
            RECT client;
            GetClientRect(c, &client);
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(c, WM_GETFONT, 0, 0)));
            // Room the control's own drawing takes besides the text.
            int32_t frame = 0;
            if (button) frame = type == BS_GROUPBOX ? 12 : (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) ? 8 : 18;
            for (const std::string& text : shown) {
                RECT need{0, 0, client.right - frame, 0};
                DrawText(dc, text.c_str(), -1, &need, DT_CALCRECT | (label ? DT_WORDBREAK : DT_SINGLELINE));
                EXPECT_LE(need.right, client.right - frame) << "dialog " << id << ": \"" << text << "\" is too wide";
                if (type != BS_GROUPBOX) {
                    EXPECT_LE(need.bottom, client.bottom) << "dialog " << id << ": \"" << text << "\" is too tall";
                }
            }
        }
        DeleteDC(dc);
        DestroyWindow(dlg);
    }
    DestroyWindow(host);
    UnregisterClass("EmbeddedDialogsHost");
}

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
            if (item.id >= 0 && item.className != "ComboBox" &&
                !(item.className == "Static" && (item.style & SS_TYPEMASK) == SS_BITMAP))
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
        SendMessage(n->hdr.hwndFrom, PSM_SETWIZBUTTONS, 0,
                    which == 390 ? (PSWIZB_BACK | PSWIZB_FINISH) : (PSWIZB_BACK | PSWIZB_NEXT));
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
