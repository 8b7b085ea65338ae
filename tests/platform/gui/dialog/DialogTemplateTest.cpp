// Dialog templates as data: the parser's statements, its refusals (with the line), and every
// template the program carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Win32Values.h"
#include "platform/gui/dialog/DialogTemplate.h"
#include "platform/gui/gfx/Resources.h"

namespace {

using namespace vplat;

// Each control kind maps to a window class and style bits; comment lines and trailing # comments
// are ignored, so only the eight control lines become items.
TEST(DialogTemplateTest, ReadsTheHeaderAndEveryControlKind) {
    const char* text = R"(# comment
dialog 373 186 58
font "MS Sans Serif" 8
caption "Run minimized..."
text 1069 7 7 172 20 "would_you_like"   # trailing comment
default 1 36 37 50 14 "yes"
button 2 100 37 50 14 "no"
check 1037 7 28 172 10 "please_remember"
edit 1016 7 7 10 10 "a \"quoted\" \\ text\nnext" password disabled
radio 1059 1 1 1 1 "" group tabstop
trackbar 1089 1 1 1 1 "" ticks hidden
picture 392 0 0 81 140 "392"
)";
    DialogTemplate t;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(text, &t, &error)) << error;
    EXPECT_EQ(t.id, 373u);
    EXPECT_EQ(t.cx, 186);
    EXPECT_EQ(t.cy, 58);
    EXPECT_EQ(t.face, "MS Sans Serif");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.caption, "Run minimized...");
    ASSERT_EQ(t.items.size(), 8u);
    EXPECT_EQ(t.items[0].className, "Static");
    EXPECT_EQ(t.items[0].id, 1069);
    EXPECT_EQ(t.items[0].text, "would_you_like");
    // default gives a default push button that is also a tab stop.
    EXPECT_EQ(t.items[1].style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(t.items[1].style & WS_TABSTOP);
    EXPECT_EQ(t.items[3].style & BS_TYPEMASK, BS_AUTOCHECKBOX);
    EXPECT_EQ(t.items[4].text, "a \"quoted\" \\ text\nnext");
    EXPECT_TRUE(t.items[4].style & ES_PASSWORD);
    EXPECT_TRUE(t.items[4].style & WS_DISABLED);
    EXPECT_TRUE(t.items[5].style & WS_GROUP);
    EXPECT_TRUE(t.items[5].style & WS_TABSTOP);
    EXPECT_EQ(t.items[6].className, "msctls_trackbar32");
    // Flags map to style bits: hidden clears WS_VISIBLE and ticks adds TBS_AUTOTICKS.
    EXPECT_FALSE(t.items[6].style & WS_VISIBLE);
    EXPECT_TRUE(t.items[6].style & TBS_AUTOTICKS);
    // A picture is a Static with SS_BITMAP, and its text is a bitmap id.
    EXPECT_EQ(t.items[7].style & SS_TYPEMASK, SS_BITMAP);
}

TEST(DialogTemplateTest, RefusesFaultsWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1: no dialog statement"},
        {"text 1 0 0 1 1 \"x\"", "line 1: the dialog statement must come first"},
        {"dialog 1 10 10\ndialog 2 10 10", "line 2: second dialog statement"},
        {"dialog 1 0 10", "line 1: expected: dialog <id> <width> <height>"},
        {"dialog 1 10 99999", "line 1: expected: dialog <id> <width> <height>"},
        {"dialog 1 10 10\nfont Arial 8", "line 2: expected: font \"<face>\" <points>"},
        {"dialog 1 10 10\nwidget 1 0 0 1 1 \"x\"", "line 2: unknown statement widget"},
        {"dialog 1 10 10\n\ntext 1 0 0 1 \"x\"",
         "line 3: expected: text <id> <x> <y> <width> <height> \"<text>\" [flag ...]"},
        {"dialog 1 10 10\ntext 1 0 0 1 1 \"x\" shiny", "line 2: unknown flag shiny"},
        {"dialog 1 10 10\ntext 1 0 0 1 1 \"open", "line 2: unterminated string"},
        {"dialog 1 10 10\ntext 1 0 0 1 1 \"\\q\"", "line 2: unknown escape"},
        {"dialog 1 10 10\ntext 1x 0 0 1 1 \"x\"",
         "line 2: expected: text <id> <x> <y> <width> <height> \"<text>\" [flag ...]"},
        {"dialog 1 10 10\npicture 5 0 0 1 1 \"abc\"", "line 2: a picture's text is its bitmap id"},
        {"dialog 1 10 10\nstyle round", "line 2: unknown style round"},
    };
    for (const auto& c : cases) {
        DialogTemplate t;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplate(c.text, &t, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string many = "dialog 1 10 10\n";
    // kMaxDialogItems + 1 unnamed statics follow the dialog line, and the last of them, on line
    // kMaxDialogItems + 2, is the one over the limit; the repeated id -1 on the earlier lines is
    // not refused.
    for (size_t i = 0; i <= kMaxDialogItems; ++i) many += "text -1 0 0 1 1 \"\"\n";
    DialogTemplate t;
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(many, &t, &error));
    EXPECT_EQ(error, "line 258: too many controls");
    // A caption one character longer than kMaxDialogText is refused; only the result is checked.
    EXPECT_FALSE(
        ParseDialogTemplate("dialog 1 10 10\ncaption \"" + std::string(kMaxDialogText + 1, 'x') + "\"", &t, &error));
}

// Every dialog the program carries parses, has the id its resource line gives, and its controls
// have distinct ids (bar the unnamed statics).
TEST(DialogTemplateTest, EveryEmbeddedTemplateLoads) {
    // The resource list and files are read from the source tree named at build time by
    // VANTRO_SOURCE_DIR.
    const std::filesystem::path root = VANTRO_SOURCE_DIR "/resources";
    std::ifstream list(root / "resources.txt");
    ASSERT_TRUE(list) << "no resource list";
    std::vector<std::string> keep;
    std::string line;
    int dialogs = 0;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string type, file;
        uint32_t id = 0;
        if (!(words >> type >> id >> file) || type != "DIALOG") continue;
        std::ifstream in(root / file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // The file is read whole in binary mode into keep, which holds it for the rest of the
        // test.
        keep.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        RegisterResource("DIALOG", id, reinterpret_cast<const unsigned char*>(keep.back().data()), keep.back().size());
        DialogTemplate t;
        std::string error;
        // Loading goes through the registered resource rather than parsing the text directly.
        ASSERT_TRUE(LoadDialogTemplate(id, &t, &error)) << file << ": " << error;
        std::set<int32_t> ids;
        for (const DialogItemTemplate& item : t.items) {
            // Unnamed statics (id -1) may repeat and are not checked.
            if (item.id == -1) continue;
            EXPECT_TRUE(ids.insert(item.id).second) << file << ": id " << item.id << " twice";
            EXPECT_LE(item.x + item.cx, t.cx) << file << ": control " << item.id << " leaves the dialog";
            // A combo box's height includes its list, which may drop below the dialog.
            const int32_t cy = item.className == "ComboBox" ? 12 : item.cy;
            EXPECT_LE(item.y + cy, t.cy) << file << ": control " << item.id << " leaves the dialog";
        }
        ++dialogs;
    }
    // At least one DIALOG line must be found, so an empty list cannot pass.
    EXPECT_GT(dialogs, 0);
}

}  // namespace
