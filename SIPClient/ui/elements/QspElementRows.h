/*
 * Describes each main-window element once, as an X-macro list of rows, and turns that list into a
 * compile-time array of STQspElementRow. QSP_ELEMENT_ROWS is expanded twice with different X
 * macros. QspElementId.h keeps only each Name and numbers the enum by position, while this header
 * keeps only the designated-initializer fields to build kRows, so a row's place in the list is
 * both its enum value and its index in g_QspElementTable. The small types above the list are the
 * field types a row is written in, and QspElementRowWords supplies the short spellings the rows
 * use. Two compile-time checks keep the two expansions aligned: RowsInIdOrder here requires each
 * written id to equal its position, and the id header asserts that the table size equals
 * kQspElementCount.
 */
#pragma once
// The elements of the main window, one row each: everything the program knows of an element
// apart from where it sits and its tool tip (those are settings: the skin's INI section of the
// element's name). A new element command is a row here and its handler.
//
// A row is an STQspElementRow written with the names of its fields; what a row leaves out is 0,
// false or none. QSP_ELEMENT_ROWS(X) hands X the element's Name (kQspElement<Name>,
// QspElementId.h) and the row's fields; g_QspElementTable holds the rows, indexed by id.
#include <cstddef>
#include <cstdint>
#include <iterator>

// Hot-key modifiers, compared exactly (Shift adds 1 and Alt 4, so Ctrl+Shift+T is not Ctrl+T).
constexpr uint32_t kQspModNone = 0;
constexpr uint32_t kQspModCtrl = 2;

// How the skin generator (QspSkinGenerator.cpp) draws an element: its painter, and for the
// labelled keys the faces of the normal and pressed images.
enum class EQspElementPaint : uint8_t {
    // The default painter. Rows that write no look (call, restore, tab, settings,
    // diagnostics_button, audio_device, push_to_talk, the unused row, hyperlink_2, exit) get
    // NotDrawn, and none of those rows names an image either.
    NotDrawn,
    // Used by the twelve dial-pad rows, Button0 through Hash (ids 0 to 11).
    DialKey,
    // Used by Line1 to Line6, the latching line rows that also name image set 1.
    LineKey,
    // Used by dial and hangup, which give a label but leave labelSize at 0.
    CallKey,
    // Used by the question, minimize and close rows.
    TitleKey,
    // Used by the hyperlink row, whose label is the link text.
    Link,
    // Used by the logo row, which runs the same Link command as the hyperlink.
    Logo,
    // Used by microphone_button, whose press runs ToggleMeters.
    MicKey,
    // Used by secure_button, which names all three image sets but sets no hot key and no command.
    Padlock,
    // Used by ids 45 to 52, the run that QspElementId.h marks with kQspElementFirstCodec and
    // kQspElementLastCodec.
    Codec,
    // Used by the five sms rows and mwi. In each of them the normal and pressed images are the
    // same resource id, and so are the two masks.
    StatusIcon,
    // The painter that uses face, pressedFace and the label text. Every Labelled row gives
    // labelSize 11, except the voice-mail row, which gives 10.
    Labelled
};
// A row that sets neither face gets Key and presses to Accent, the defaults in STQspElementLook.
// The rows that change them are: mute presses to Danger, dnd to Amber, and the two auto rows to
// Teal; ignore, voice mail and keyboard sit on Lcd and press to LcdOn.
enum class EQspElementFace : uint8_t { Key, Accent, Danger, Amber, Green, Red, Teal, Outline, Lcd, LcdOn };

// What a press runs: the handlers On<name> of CQspElementCommands, in this order.
// clang-format off
#define QSP_ELEMENT_COMMANDS(X)                                                                         \
    X(Nothing) X(DialPad) X(Line) X(Mute) X(Transfer) X(Conference) X(MenuOrAddress) X(Dial)            \
    X(HangUp) X(Question) X(Minimize) X(Restore) X(Close) X(Backspace) X(AcceptCompletion)              \
    X(Settings) X(Diagnostics) X(AudioTuning) X(Link) X(PushToTalk) X(ToggleMeters) X(Toggle)           \
    X(IgnoreOrVoiceMail) X(Codec) X(Redial) X(Exit) X(OtherWindows) X(MicrophoneLevel)                  \
    X(SpeakerLevel) X(SilenceLevel)
// clang-format on
#define QSP_ELEMENT_COMMAND_NAME(name) name,
// Values count from 0 in list order, so Nothing is 0 and is the default of onPress and onRelease.
// The list has 30 names, well inside uint8_t. Inserting a name shifts the value of every name
// after it.
enum class EQspElementCommand : uint8_t { QSP_ELEMENT_COMMANDS(QSP_ELEMENT_COMMAND_NAME) };
#undef QSP_ELEMENT_COMMAND_NAME

// A key paired with the modifier that must be held with it. A default-constructed one is key 0
// with kQspModNone, which the table reads as no hot key.
struct STQspHotKey {
    uint32_t key = 0;  // a character for the dial pad, else a virtual key; 0 is none
    // kQspModNone or kQspModCtrl in every row: {'0'} leaves it at none, and Ctrl('T') sets it to
    // 2.
    uint32_t modifier = kQspModNone;
};

// One image set: bitmap resource ids of the images and their masks (a bitmap with its mask is
// drawn as one icon with transparency); 0 is none.
struct STQspElementImages {
    // Image shown when the element is not pressed.
    uint32_t normal = 0;
    uint32_t pressed = 0;
    // With a mask, the bitmap is drawn as one icon with transparency. Each row that gives a mask
    // gives both normalMask and pressedMask.
    uint32_t normalMask = 0;
    uint32_t pressedMask = 0;

    // True when any of the four ids is nonzero. Line1 writes no imageSet2, so all four of its
    // fields are 0 and that set counts as not named. Its imageSet1 has only normal and pressed
    // set, no masks, and still counts as named.
    constexpr bool IsNamed() const { return normal != 0 || pressed != 0 || normalMask != 0 || pressedMask != 0; }
};

// How the skin generator draws an element: a painter, the faces of the normal and pressed images,
// a label ("|" splits it over two lines) and the label's size.
struct STQspElementLook {
    // Selects which painter of the skin generator draws the element.
    EQspElementPaint paint = EQspElementPaint::NotDrawn;
    EQspElementFace face = EQspElementFace::Key;
    // Accent unless a row overrides it, for example Danger on mute.
    EQspElementFace pressedFace = EQspElementFace::Accent;
    // Never null in these rows: each label is a string literal, and the default is an empty
    // literal. "AUTO|ANSWER" draws as AUTO over ANSWER.
    const char* label = "";
    // Only Labelled rows write it (10 or 11); every other row leaves it at 0.
    int labelSize = 0;
};

// One element as a plain constexpr aggregate. The rows build it only through designated
// initializers in kRows, so a new field needs a default here.
struct STQspElementRow {
    uint32_t id = 0;             // also the row's index
    const char* name = nullptr;  // the settings section and the element's name; null for the unused row
    bool latching = false;       // a press toggles
    // Set only on ids 0 to 11, whose hotKey1 is a character such as '0' or '*' rather than a
    // virtual key.
    bool dialPad = false;        // the hot keys are characters, and a character press auto-releases
    // Two alternative keys per row; a row with only one leaves hotKey2 at key 0. For example,
    // Line1 has {F(1)} = {0x70, 0} and Ctrl('1') = {'1', 2}.
    STQspHotKey hotKey1, hotKey2;
    STQspElementImages images;  // image set 0, the skin's own
    // The sms rows and mwi name images but no mask here, so their whole rectangle is the hot spot.
    uint32_t hotSpotMask = 0;   // the bitmap that shapes the button; 0 is the whole rectangle
    // The alternative image sets, given to the button after every row's set 0; a set the row does
    // not name is not given.
    STQspElementImages imageSet1, imageSet2;
    // Only the skin generator reads it; rows that omit it are NotDrawn with an empty label.
    STQspElementLook look;
    // Run when the element is pressed (value 1), and when it is released (any other value).
    EQspElementCommand onPress = EQspElementCommand::Nothing;
    // Each row that sets onRelease sets it to the same command as onPress, so that handler runs on
    // both press and release and can tell them apart by the value. Transfer, dial and hangup set
    // only onPress, so their release runs Nothing.
    EQspElementCommand onRelease = EQspElementCommand::Nothing;

    // Image set 0, 1 or 2; none for another number.
    constexpr STQspElementImages ImageSet(uint32_t set) const {
        // Set 0 returns images, 1 returns imageSet1 and 2 returns imageSet2. Any other number
        // returns a value-initialised STQspElementImages whose IsNamed is false, so ImageSet(3)
        // behaves like a set the row does not name.
        return set == 0 ? images : set == 1 ? imageSet1 : set == 2 ? imageSet2 : STQspElementImages{};
    }
};

// The words the rows are written in: a hot key is {key} alone or Ctrl(key); F(n) is the function
// key Fn; a key written as a character is matched as typed.
namespace QspElementRowWords {
using Paint = EQspElementPaint;
using Face = EQspElementFace;
using Cmd = EQspElementCommand;
// Virtual keys by their Windows values (the rows must not need the platform headers).
constexpr uint32_t F(uint32_t n) { return 0x70 + n - 1; }
// Windows virtual-key values for Enter, Backspace and Tab, used by dial, clear and tab. With F,
// F(11) = 0x70 + 11 - 1 = 0x7A for mute, and F(23) = 0x86 for minimize.
constexpr uint32_t kEnter = 0x0D, kBack = 0x08, kTab = 0x09;
constexpr STQspHotKey Ctrl(uint32_t key) { return STQspHotKey{key, kQspModCtrl}; }
}  // namespace QspElementRowWords

// clang-format off
#define QSP_ELEMENT_ROWS(X)                                                                                           \
    X(Button0, .id = 0, .name = "button0", .dialPad = true, .hotKey1 = {'0'},                                          \
      .images = {.normal = 166, .pressed = 120}, .hotSpotMask = 410,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button1, .id = 1, .name = "button1", .dialPad = true, .hotKey1 = {'1'},                                          \
      .images = {.normal = 167, .pressed = 106}, .hotSpotMask = 411,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button2, .id = 2, .name = "button2", .dialPad = true, .hotKey1 = {'2'},                                          \
      .images = {.normal = 168, .pressed = 107}, .hotSpotMask = 412,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button3, .id = 3, .name = "button3", .dialPad = true, .hotKey1 = {'3'},                                          \
      .images = {.normal = 169, .pressed = 108}, .hotSpotMask = 413,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button4, .id = 4, .name = "button4", .dialPad = true, .hotKey1 = {'4'},                                          \
      .images = {.normal = 170, .pressed = 109}, .hotSpotMask = 414,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button5, .id = 5, .name = "button5", .dialPad = true, .hotKey1 = {'5'},                                          \
      .images = {.normal = 171, .pressed = 110}, .hotSpotMask = 415,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button6, .id = 6, .name = "button6", .dialPad = true, .hotKey1 = {'6'},                                          \
      .images = {.normal = 172, .pressed = 111}, .hotSpotMask = 416,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button7, .id = 7, .name = "button7", .dialPad = true, .hotKey1 = {'7'},                                          \
      .images = {.normal = 173, .pressed = 112}, .hotSpotMask = 417,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button8, .id = 8, .name = "button8", .dialPad = true, .hotKey1 = {'8'},                                          \
      .images = {.normal = 174, .pressed = 113}, .hotSpotMask = 418,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Button9, .id = 9, .name = "button9", .dialPad = true, .hotKey1 = {'9'},                                          \
      .images = {.normal = 175, .pressed = 114}, .hotSpotMask = 419,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Star, .id = 10, .name = "button_star", .dialPad = true, .hotKey1 = {'*'},                                        \
      .images = {.normal = 165, .pressed = 128}, .hotSpotMask = 420,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Hash, .id = 11, .name = "button_hash", .dialPad = true, .hotKey1 = {'#'},                                        \
      .images = {.normal = 176, .pressed = 104}, .hotSpotMask = 421,                                                   \
      .look = {.paint = Paint::DialKey}, .onPress = Cmd::DialPad)                                                      \
    X(Line1, .id = 12, .name = "line1", .latching = true, .hotKey1 = {F(1)}, .hotKey2 = Ctrl('1'),                     \
      .images = {.normal = 179, .pressed = 121}, .hotSpotMask = 422,                                                   \
      .imageSet1 = {.normal = 276, .pressed = 179},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Line2, .id = 13, .name = "line2", .latching = true, .hotKey1 = {F(2)}, .hotKey2 = Ctrl('2'),                     \
      .images = {.normal = 178, .pressed = 122}, .hotSpotMask = 423,                                                   \
      .imageSet1 = {.normal = 277, .pressed = 178},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Line3, .id = 14, .name = "line3", .latching = true, .hotKey1 = {F(3)}, .hotKey2 = Ctrl('3'),                     \
      .images = {.normal = 177, .pressed = 123}, .hotSpotMask = 424,                                                   \
      .imageSet1 = {.normal = 278, .pressed = 177},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Line4, .id = 15, .name = "line4", .latching = true, .hotKey1 = {F(4)}, .hotKey2 = Ctrl('4'),                     \
      .images = {.normal = 195, .pressed = 196}, .hotSpotMask = 425,                                                   \
      .imageSet1 = {.normal = 279, .pressed = 195},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Line5, .id = 16, .name = "line5", .latching = true, .hotKey1 = {F(5)}, .hotKey2 = Ctrl('5'),                     \
      .images = {.normal = 197, .pressed = 198}, .hotSpotMask = 426,                                                   \
      .imageSet1 = {.normal = 280, .pressed = 197},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Line6, .id = 17, .name = "line6", .latching = true, .hotKey1 = {F(6)}, .hotKey2 = Ctrl('6'),                     \
      .images = {.normal = 199, .pressed = 200}, .hotSpotMask = 427,                                                   \
      .imageSet1 = {.normal = 281, .pressed = 199},                                                                    \
      .look = {.paint = Paint::LineKey}, .onPress = Cmd::Line, .onRelease = Cmd::Line)                                 \
    X(Mute, .id = 18, .name = "mute", .latching = true, .hotKey1 = {F(11)}, .hotKey2 = Ctrl('U'),                      \
      .images = {.normal = 180, .pressed = 125}, .hotSpotMask = 428,                                                   \
      .look = {.paint = Paint::Labelled, .pressedFace = Face::Danger, .label = "MUTE", .labelSize = 11},               \
      .onPress = Cmd::Mute, .onRelease = Cmd::Mute)                                                                    \
    X(Transfer, .id = 19, .name = "transfer", .hotKey1 = Ctrl('T'),                                                    \
      .images = {.normal = 182, .pressed = 105}, .hotSpotMask = 429,                                                   \
      .look = {.paint = Paint::Labelled, .label = "XFER", .labelSize = 11}, .onPress = Cmd::Transfer)                  \
    X(Conference, .id = 20, .name = "conference", .latching = true, .hotKey1 = Ctrl('N'),                              \
      .images = {.normal = 181, .pressed = 161}, .hotSpotMask = 430,                                                   \
      .look = {.paint = Paint::Labelled, .label = "CONF", .labelSize = 11}, .onPress = Cmd::Conference,                \
      .onRelease = Cmd::Conference)                                                                                    \
    X(MenuAddress, .id = 21, .name = "address", .latching = true, .hotKey1 = Ctrl('B'),                                \
      .images = {.normal = 275, .pressed = 274}, .hotSpotMask = 431,                                                   \
      .look = {.paint = Paint::Labelled, .label = "BOOK", .labelSize = 11}, .onPress = Cmd::MenuOrAddress,             \
      .onRelease = Cmd::MenuOrAddress)                                                                                 \
    X(Menu, .id = 22, .name = "menu", .latching = true, .hotKey1 = Ctrl('M'),                                          \
      .images = {.normal = 241, .pressed = 230}, .hotSpotMask = 432,                                                   \
      .look = {.paint = Paint::Labelled, .label = "MENU", .labelSize = 11}, .onPress = Cmd::MenuOrAddress,             \
      .onRelease = Cmd::MenuOrAddress)                                                                                 \
    X(Dial, .id = 23, .name = "dial", .hotKey1 = {kEnter},                                                             \
      .images = {.normal = 228, .pressed = 141}, .hotSpotMask = 433,                                                   \
      .imageSet1 = {.normal = 140, .pressed = 141}, .imageSet2 = {.normal = 144, .pressed = 139},                      \
      .look = {.paint = Paint::CallKey, .label = "CALL"}, .onPress = Cmd::Dial)                                        \
    X(Hangup, .id = 24, .name = "hangup", .hotKey1 = Ctrl('H'),                                                        \
      .images = {.normal = 229, .pressed = 143}, .hotSpotMask = 434,                                                   \
      .imageSet1 = {.normal = 142, .pressed = 143},                                                                    \
      .look = {.paint = Paint::CallKey, .label = "END"}, .onPress = Cmd::HangUp)                                       \
    X(Call, .id = 25, .name = "call", .onPress = Cmd::Dial)                                                            \
    X(Question, .id = 26, .name = "question", .hotKey1 = Ctrl(F(1)),                                                   \
      .images = {.normal = 190, .pressed = 160}, .hotSpotMask = 435,                                                   \
      .look = {.paint = Paint::TitleKey}, .onPress = Cmd::Question)                                                    \
    X(Minimize, .id = 27, .name = "minimize", .hotKey1 = {F(23)},                                                      \
      .images = {.normal = 189, .pressed = 124}, .hotSpotMask = 436,                                                   \
      .look = {.paint = Paint::TitleKey}, .onPress = Cmd::Minimize)                                                    \
    X(Restore, .id = 28, .name = "restore", .hotKey1 = Ctrl(F(23)), .onPress = Cmd::Restore)                           \
    X(Close, .id = 29, .name = "close",                                                                                \
      .images = {.normal = 188, .pressed = 116}, .hotSpotMask = 437,                                                   \
      .look = {.paint = Paint::TitleKey}, .onPress = Cmd::Close)                                                       \
    X(Clear, .id = 30, .name = "clear", .hotKey1 = {kBack},                                                            \
      .images = {.normal = 184, .pressed = 145}, .hotSpotMask = 438,                                                   \
      .look = {.paint = Paint::Labelled, .label = "CLEAR", .labelSize = 11}, .onPress = Cmd::Backspace)                \
    X(Tab, .id = 31, .name = "tab", .hotKey1 = {kTab}, .onPress = Cmd::AcceptCompletion)                               \
    X(Settings, .id = 32, .name = "settings", .hotKey1 = {F(8)}, .hotKey2 = Ctrl('8'), .onPress = Cmd::Settings)       \
    X(Diagnostics, .id = 33, .name = "diagnostics_button", .hotKey1 = {F(9)}, .hotKey2 = Ctrl('9'),                    \
      .onPress = Cmd::Diagnostics)                                                                                     \
    X(AudioDevice, .id = 34, .name = "audio_device", .hotKey1 = {F(7)}, .hotKey2 = Ctrl('7'),                          \
      .onPress = Cmd::AudioTuning)                                                                                     \
    X(Hyperlink, .id = 35, .name = "hyperlink",                                                                        \
      .images = {.normal = 185, .pressed = 186}, .hotSpotMask = 439,                                                   \
      .look = {.paint = Paint::Link, .label = "Dialbeck Vantro"}, .onPress = Cmd::Link)                                \
    X(Logo, .id = 36, .name = "logo",                                                                                  \
      .images = {.normal = 335, .pressed = 334}, .hotSpotMask = 440,                                                   \
      .look = {.paint = Paint::Logo, .label = "VANTRO"}, .onPress = Cmd::Link)                                         \
    X(PushToTalk, .id = 37, .name = "push_to_talk", .hotKey1 = {F(12)}, .hotKey2 = Ctrl('K'),                          \
      .onPress = Cmd::PushToTalk, .onRelease = Cmd::PushToTalk)                                                        \
    X(Microphone, .id = 38, .name = "microphone_button",                                                               \
      .images = {.normal = 187, .pressed = 183}, .hotSpotMask = 441,                                                   \
      .look = {.paint = Paint::MicKey}, .onPress = Cmd::ToggleMeters)                                                  \
    X(Dnd, .id = 39, .name = "dnd_button", .latching = true, .hotKey1 = Ctrl('D'),                                     \
      .images = {.normal = 163, .pressed = 162, .normalMask = 346, .pressedMask = 347}, .hotSpotMask = 442,            \
      .imageSet1 = {.normal = 162, .pressed = 164, .normalMask = 347, .pressedMask = 348},                             \
      .look = {.paint = Paint::Labelled, .pressedFace = Face::Amber, .label = "DND", .labelSize = 11},                 \
      .onPress = Cmd::Toggle, .onRelease = Cmd::Toggle)                                                                \
    X(Secure, .id = 40, .name = "secure_button",                                                                       \
      .images = {.normal = 209, .pressed = 260}, .hotSpotMask = 443,                                                   \
      .imageSet1 = {.normal = 298, .pressed = 299}, .imageSet2 = {.normal = 203, .pressed = 261},                      \
      .look = {.paint = Paint::Padlock})                                                                               \
    X(AutoAnswer, .id = 41, .name = "auto_answer_button", .latching = true, .hotKey1 = Ctrl('A'),                      \
      .images = {.normal = 210, .pressed = 204, .normalMask = 340, .pressedMask = 341}, .hotSpotMask = 444,            \
      .imageSet1 = {.normal = 204, .pressed = 205, .normalMask = 341, .pressedMask = 342},                             \
      .look = {.paint = Paint::Labelled, .pressedFace = Face::Teal, .label = "AUTO|ANSWER", .labelSize = 11},          \
      .onPress = Cmd::Toggle, .onRelease = Cmd::Toggle)                                                                \
    X(AutoConference, .id = 42, .name = "auto_conference_button", .latching = true, .hotKey1 = Ctrl('F'),              \
      .images = {.normal = 206, .pressed = 207, .normalMask = 343, .pressedMask = 344}, .hotSpotMask = 445,            \
      .imageSet1 = {.normal = 207, .pressed = 208, .normalMask = 344, .pressedMask = 345},                             \
      .look = {.paint = Paint::Labelled, .pressedFace = Face::Teal, .label = "AUTO|CONF", .labelSize = 11},            \
      .onPress = Cmd::Toggle, .onRelease = Cmd::Toggle)                                                                \
    X(Ignore, .id = 43, .name = "ignore_button", .hotKey1 = Ctrl('I'),                                                 \
      .images = {.normal = 194, .pressed = 192, .normalMask = 361, .pressedMask = 362}, .hotSpotMask = 446,            \
      .look = {.paint = Paint::Labelled, .face = Face::Lcd, .pressedFace = Face::LcdOn,                                \
               .label = "IGNORE", .labelSize = 11},                                                                    \
      .onPress = Cmd::IgnoreOrVoiceMail)                                                                               \
    X(SendToVoiceMail, .id = 44, .name = "send_to_voice_mail_button", .hotKey1 = Ctrl('S'),                            \
      .images = {.normal = 193, .pressed = 191, .normalMask = 368, .pressedMask = 369}, .hotSpotMask = 447,            \
      .look = {.paint = Paint::Labelled, .face = Face::Lcd, .pressedFace = Face::LcdOn,                                \
               .label = "VOICE MAIL", .labelSize = 10},                                                                \
      .onPress = Cmd::IgnoreOrVoiceMail)                                                                               \
    X(G711u, .id = 45, .name = "g711u_button", .latching = true,                                                       \
      .images = {.normal = 150, .pressed = 151, .normalMask = 353, .pressedMask = 354}, .hotSpotMask = 448,            \
      .imageSet1 = {.normal = 149, .pressed = 149, .normalMask = 352, .pressedMask = 352},                             \
      .look = {.paint = Paint::Codec, .label = "G.711u"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)              \
    X(G711a, .id = 46, .name = "g711a_button", .latching = true,                                                       \
      .images = {.normal = 147, .pressed = 148, .normalMask = 350, .pressedMask = 351}, .hotSpotMask = 449,            \
      .imageSet1 = {.normal = 159, .pressed = 159, .normalMask = 349, .pressedMask = 349},                             \
      .look = {.paint = Paint::Codec, .label = "G.711a"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)              \
    X(G723, .id = 47, .name = "g723_button", .latching = true,                                                         \
      .images = {.normal = 153, .pressed = 154, .normalMask = 356, .pressedMask = 357}, .hotSpotMask = 450,            \
      .imageSet1 = {.normal = 152, .pressed = 152, .normalMask = 355, .pressedMask = 355},                             \
      .look = {.paint = Paint::Codec, .label = "G.723"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)               \
    X(G729, .id = 48, .name = "g729_button", .latching = true,                                                         \
      .images = {.normal = 376, .pressed = 377, .normalMask = 379, .pressedMask = 380}, .hotSpotMask = 451,            \
      .imageSet1 = {.normal = 375, .pressed = 375, .normalMask = 378, .pressedMask = 378},                             \
      .look = {.paint = Paint::Codec, .label = "G.729"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)               \
    X(Speex, .id = 49, .name = "speex_button", .latching = true,                                                       \
      .images = {.normal = 215, .pressed = 211, .normalMask = 371, .pressedMask = 372}, .hotSpotMask = 452,            \
      .imageSet1 = {.normal = 214, .pressed = 214, .normalMask = 370, .pressedMask = 370},                             \
      .look = {.paint = Paint::Codec, .label = "SPEEX"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)               \
    X(Ilbc, .id = 50, .name = "ilbc_button", .latching = true,                                                         \
      .images = {.normal = 212, .pressed = 213, .normalMask = 364, .pressedMask = 365}, .hotSpotMask = 453,            \
      .imageSet1 = {.normal = 216, .pressed = 216, .normalMask = 363, .pressedMask = 363},                             \
      .look = {.paint = Paint::Codec, .label = "iLBC"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)                \
    X(Gsm, .id = 51, .name = "gsm_button", .latching = true,                                                           \
      .images = {.normal = 156, .pressed = 157, .normalMask = 360, .pressedMask = 359}, .hotSpotMask = 454,            \
      .imageSet1 = {.normal = 155, .pressed = 155, .normalMask = 358, .pressedMask = 358},                             \
      .look = {.paint = Paint::Codec, .label = "GSM"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)                 \
    X(Evrc, .id = 52, .name = "evrc_button", .latching = true,                                                         \
      .images = {.normal = 473, .pressed = 474, .normalMask = 477, .pressedMask = 476}, .hotSpotMask = 478,            \
      .imageSet1 = {.normal = 472, .pressed = 472, .normalMask = 475, .pressedMask = 475},                             \
      .look = {.paint = Paint::Codec, .label = "EVRC"}, .onPress = Cmd::Codec, .onRelease = Cmd::Codec)                \
    X(Keyboard, .id = 53, .name = "keyboard_button", .latching = true,                                                 \
      .images = {.normal = 158, .pressed = 146, .normalMask = 367, .pressedMask = 366}, .hotSpotMask = 455,            \
      .look = {.paint = Paint::Labelled, .face = Face::Lcd, .pressedFace = Face::LcdOn,                                \
               .label = "KB", .labelSize = 11})                                                                        \
    X(Redial, .id = 54, .name = "redial_button", .hotKey1 = Ctrl('R'),                                                 \
      .images = {.normal = 406, .pressed = 408, .normalMask = 407, .pressedMask = 409}, .hotSpotMask = 456,            \
      .look = {.paint = Paint::Labelled, .label = "REDIAL", .labelSize = 11}, .onPress = Cmd::Redial)                  \
    X(Unused, .id = 55)                                                                                                \
    X(Hyperlink2, .id = 56, .name = "hyperlink_2", .onPress = Cmd::Link)                                               \
    X(Exit, .id = 57, .name = "exit", .onPress = Cmd::Exit)                                                            \
    X(SmsUnread, .id = 58, .name = "sms_unread",                                                                       \
      .images = {.normal = 590, .pressed = 590, .normalMask = 595, .pressedMask = 595},                                \
      .look = {.paint = Paint::StatusIcon})                                                                            \
    X(SmsComing, .id = 59, .name = "sms_coming",                                                                       \
      .images = {.normal = 591, .pressed = 591, .normalMask = 596, .pressedMask = 596},                                \
      .look = {.paint = Paint::StatusIcon})                                                                            \
    X(SmsVoice, .id = 60, .name = "sms_voice",                                                                         \
      .images = {.normal = 592, .pressed = 592, .normalMask = 597, .pressedMask = 597},                                \
      .look = {.paint = Paint::StatusIcon})                                                                            \
    X(SmsFax, .id = 61, .name = "sms_fax",                                                                             \
      .images = {.normal = 593, .pressed = 593, .normalMask = 598, .pressedMask = 598},                                \
      .look = {.paint = Paint::StatusIcon})                                                                            \
    X(SmsEmail, .id = 62, .name = "sms_email",                                                                         \
      .images = {.normal = 594, .pressed = 594, .normalMask = 599, .pressedMask = 599},                                \
      .look = {.paint = Paint::StatusIcon})                                                                            \
    X(Mwi, .id = 63, .name = "mwi",                                                                                    \
      .images = {.normal = 481, .pressed = 481, .normalMask = 482, .pressedMask = 482},                                \
      .look = {.paint = Paint::StatusIcon}, .onPress = Cmd::OtherWindows, .onRelease = Cmd::OtherWindows)
// clang-format on

namespace QspElementRowWords {
// A row names only what it has: the members it leaves out take their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define QSP_ELEMENT_ROW(Name, ...) STQspElementRow{__VA_ARGS__},
inline constexpr STQspElementRow kRows[] = {QSP_ELEMENT_ROWS(QSP_ELEMENT_ROW)};
#undef QSP_ELEMENT_ROW
#pragma GCC diagnostic pop

constexpr bool RowsInIdOrder() {
    // std::size gives the row count: 64 rows, ids 0 to 63, which matches kQspElementCount.
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].id != i) return false;
    // Reached only when every row's id matched its index.
    return true;
}
// Fails the build rather than the run, so a misnumbered row is caught as soon as any file that
// includes this header compiles.
static_assert(RowsInIdOrder(), "row n must be element n");
}  // namespace QspElementRowWords

// The rows by element id.
inline constexpr const auto& g_QspElementTable = QspElementRowWords::kRows;
