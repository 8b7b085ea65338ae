/*
 * Builds and skins the menu display's root. QspCreateRootMenu makes the root and initialises it
 * with the skin's fonts and row settings. It then applies colours and layout through
 * QspApplyMenuDisplaySkin, and hands the root one bitmap pair and rectangle per display command,
 * two icons per icon index and the scroll bitmaps. Rectangles that sit below or beside the list
 * are shifted or grown by the frame's extra size, so a resized window gets a matching layout.
 * QspStartMenuLoading is the separate, later step that feeds the built-in definition resource to
 * the root's loader.
 */
#include "SIPClient/ui/menu/QspMenuLoader.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/gui/gfx/Resources.h"

namespace {

// A row is never skipped: a null section gives an all-zero rectangle and a zero image or scratch
// id gives a null bitmap, and SetCommand still receives them.
struct TCommandRow {
    uint32_t id;
    const char* section;  // null: no rectangle
    uint32_t image;       // 0: no bitmap
    uint32_t scratch;
};

// The display commands: id, the skin section of the rectangle, the image and its scratch bitmap.
constexpr TCommandRow kCommands[] = {
    {0, nullptr, 0, 0},
    {CQspRootMenu2::kCommandSelect, "menu_display_command_select", 312, 313},
    {CQspRootMenu2::kCommandBack, "menu_display_command_back", 306, 307},
    {CQspRootMenu2::kCommandDelete, "menu_display_command_delete", 320, 321},
    {CQspRootMenu2::kCommandAdd, "menu_display_command_add", 319, 318},
    {CQspRootMenu2::kCommandCall, "menu_display_command_call", 0, 0},
    {CQspRootMenu2::kCommandUp, "menu_display_command_up", 314, 315},
    {CQspRootMenu2::kCommandDown, "menu_display_command_down", 308, 309},
    {CQspRootMenu2::kCommandHome, "menu_display_command_home", 0, 0},
    {CQspRootMenu2::kCommandEnd, "menu_display_command_end", 0, 0},
    {CQspRootMenu2::kCommandTabBackward, "menu_display_command_tab_backward", 0, 0},
    {CQspRootMenu2::kCommandTabForward, "menu_display_command_tab_forward", 0, 0},
};

// Icon index -> resource icons (normal, selected); index 0 has none.
constexpr uint32_t kIcons[][2] = {
    {0, 0},     {287, 288}, {300, 301}, {282, 283}, {322, 323}, {302, 303}, {285, 286},
    {304, 305}, {289, 290}, {291, 292}, {289, 290}, {304, 305}, {291, 292},
};

constexpr uint32_t kScrollUp = 328;
constexpr uint32_t kScrollDown = 330;
constexpr uint32_t kScrollTrack = 332;

TQspRect RectOf(const char* section) { return QspReadSkinRect(section); }

// With alternative set, the section name gets the suffix, so "menu_display_caption" reads
// "menu_display_caption_alternative"; otherwise the plain section's colour is read.
uint32_t ColourOf(const char* section, bool alternative) {
    CLbString name(section);
    if (alternative) {
        name = name + "_alternative";
    }
    return QspGetSettingColor(name, 0);
}

}  // namespace

void QspApplyMenuDisplaySkin(CQspRootMenu2* root, const TQspMenuDisplayFrame& frame) {
    if (root == nullptr) {
        return;
    }
    const bool alt = frame.alternativeColours;
    root->SetColours(ColourOf("menu_display_entry_bar", alt), ColourOf("menu_display_caption", alt),
                     ColourOf("menu_display_entry", alt), ColourOf("menu_display_entry_reversed", alt),
                     ColourOf("menu_display_entry_edit_box_background", alt));
    TQspRect caption = RectOf("menu_display_caption");
    TQspRect area = RectOf("menu_display_area");
    TQspRect left = RectOf("menu_display_left_icon");
    TQspRect right = RectOf("menu_display_right_icon");
    TQspRect scroll = RectOf("menu_display_scroll_arrow");
    // With extraWidth 40 the caption and area widen by 40 and the right icon's x moves 40 right,
    // while the left icon keeps its place; extra height lengthens only the area and the scroll
    // arrow column.
    caption.width += frame.extraWidth;
    area.width += frame.extraWidth;
    area.height += frame.extraHeight;
    scroll.height += frame.extraHeight;
    right.x += frame.extraWidth;
    root->SetLayout(caption, area, left, right, scroll);
}

std::unique_ptr<CQspRootMenu2> QspCreateRootMenu(IQspMenu2Sink* sink, IQspRootMenuHost* host, vplat::HWND menuWindow,
                                                 const TQspMenuDisplayFrame& frame) {
    QspRegisterSkinResources();
    auto root = std::make_unique<CQspRootMenu2>(sink, host);
    const int32_t rowGap = QspReadSkinLength("menu_display_entry:PixelsBetweenRows", 1);
    const int32_t minimalEditWidth = QspReadSkinLength("menu_display_entry:MinimalEditWindowWidth", 1);
    root->Init(menuWindow, QspCreateSkinFont("menu_display_caption"), QspCreateSkinFont("menu_display_entry"),
               QspCreateSkinFont("menu_display_centre_message"), rowGap, minimalEditWidth);
    // Runs after Init, so the colours and layout are set on a root that already has its window and
    // fonts.
    QspApplyMenuDisplaySkin(root.get(), frame);
    for (const TCommandRow& row : kCommands) {
        vplat::HBITMAP image = row.image != 0 ? vplat::LoadBitmap(row.image) : nullptr;
        vplat::HBITMAP scratch = row.scratch != 0 ? vplat::LoadBitmap(row.scratch) : nullptr;
        // Even a row without a section is shifted: with extraHeight 20 its rectangle becomes {0,
        // 20, 0, 0}, like every command rectangle moving down by the extra height.
        TQspRect rect = row.section != nullptr ? RectOf(row.section) : TQspRect{0, 0, 0, 0};
        rect.y += frame.extraHeight;
        root->SetCommand(row.id, image, scratch, rect);
    }
    // The sizeof ratio gives 13 rows, so indices 1 to 12 receive their normal and selected icons
    // and index 0 is never passed to SetIcon.
    for (uint32_t index = 1; index < sizeof(kIcons) / sizeof(kIcons[0]); ++index) {
        root->SetIcon(index, QspLoadIconResource(kIcons[index][0]), QspLoadIconResource(kIcons[index][1]));
    }
    // The same three resources fill both sets of three scroll bitmaps, each loaded by a separate
    // call.
    root->SetScrollBitmaps(vplat::LoadBitmap(kScrollUp), vplat::LoadBitmap(kScrollDown),
                           vplat::LoadBitmap(kScrollTrack), vplat::LoadBitmap(kScrollUp),
                           vplat::LoadBitmap(kScrollDown), vplat::LoadBitmap(kScrollTrack));
    return root;
}

// A null root and a missing resource both give false before StartLoading is reached; otherwise the
// result is StartLoading's own.
bool QspStartMenuLoading(CQspRootMenu2* root) {
    if (root == nullptr) {
        return false;
    }
    uint32_t size = 0;
    BYTE* bytes = QspLoadResourceBytes(kQspMenuDefinitionResource, &size);
    if (bytes == nullptr) {
        return false;
    }
    return root->StartLoading(bytes);
}
