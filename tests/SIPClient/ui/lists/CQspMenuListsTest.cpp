// The menu lists filled at run time on the built-in menu, with fake device and handset names:
// what each list holds, that choosing an entry writes its setting, ring tones announced before
// and after the menu loads, the start-with-the-session choice, and menus that lack a list.
#include "SIPClient/ui/lists/CQspMenuLists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/CQspSystemMenuListsHost.h"
#include "SIPClient/ui/lists/IQspMenuListsHost.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/menu/MenuFixture.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"
#include "support/ResourceText.h"

namespace {

using vtest::ResourceText;

class FakeListsHost : public IQspMenuListsHost {
public:
    // The capture flag picks which list is returned: true gives the inputs, which fill the
    // microphone list, and false gives the outputs, which fill the speaker and ring lists.
    std::vector<std::string> GetAudioDeviceNames(bool capture) override { return capture ? inputs : outputs; }
    std::vector<std::string> GetUSBPhoneNames() override { return phones; }
    bool IsLaunchAtStartup() override { return launch; }

    // The position in this vector becomes the device number in the menu. "HDA Intel PCH" matches
    // "0" and "USB Headset" matches "1" in the speaker and ring lists.
    std::vector<std::string> outputs{"HDA Intel PCH", "USB Headset"};
    // The only capture device, so "USB Headset" is numbered 0 in the microphone list even though
    // it is 1 among the outputs.
    std::vector<std::string> inputs{"USB Headset"};
    std::vector<std::string> phones{"Desk Phone", "Travel Phone"};
    bool launch = false;
};

using Entries = std::vector<std::pair<std::string, std::string>>;  // label, match

class MenuListsFixture : public MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // The settings text is loaded before any test body runs. A test that writes its own
        // values, such as the iLBC switch, therefore overrides these defaults rather than being
        // overridden by them.
        m_defaults = ResourceText(130);
        m_menu = ResourceText(100);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test builds a
        // menu from empty text.
        ASSERT_FALSE(m_menu.empty());
        Load(m_defaults.c_str());
    }
    void TearDown() override {
        // The menu tree is destroyed before the base fixture's teardown runs.
        m_root.reset();
        MenuFixture::TearDown();
    }

    // As at a program start: the lists go into the built tree before it is marked loaded.
    void Fill(const char* definition = nullptr, CQspCallLists* callLists = nullptr) {
        // A null definition falls back to the resource menu. ListsTheMenuLacksAreSkipped passes
        // its own small menu text instead.
        m_root = Build(definition != nullptr ? definition : m_menu.c_str(), false);
        ASSERT_NE(nullptr, m_root);
        // Filling happens between building and MarkLoaded. Ring tones announced before this call
        // are held until here, and the call lists, when given, are loaded in the same step.
        m_lists.FillMenuLists(m_root.get(), callLists);
        m_root->MarkLoaded();
    }

    // Returns null when no item in the tree carries the filter; ListsTheMenuLacksAreSkipped relies
    // on that.
    CQspMenu2* List(const char* filter) { return m_root->FindByCommandFilter(filter); }

    Entries Children(const char* filter) {
        Entries out;
        CQspMenu2* list = List(filter);
        EXPECT_NE(nullptr, list) << filter;
        if (list == nullptr) return out;
        // GetChildAt returns null past the last child, which is what ends the loop.
        for (uint32_t i = 0; CQspMenu2* child = list->GetChildAt(i); ++i)
            out.emplace_back(child->GetLabel().GetUTF8(), child->GetMatch().GetUTF8());
        return out;
    }

    CQspMenu2* Entry(const char* filter, const char* label) {
        CQspMenu2* list = List(filter);
        for (uint32_t i = 0; list != nullptr && list->GetChildAt(i) != nullptr; ++i)
            if (list->GetChildAt(i)->GetLabel().Compare(label) == 0) return list->GetChildAt(i);
        // A non-fatal failure with the names, so the caller's ASSERT on the null result stops the
        // test with a readable message.
        ADD_FAILURE() << "no entry " << label << " in " << filter;
        return nullptr;
    }

    // Gives each n a distinct GUID. For example, Tone(1) has Data1 0x10203041 and Data4 bytes 0xA1
    // to 0xA8, which is exactly the text checked in the ring tone test.
    static GUID Tone(uint8_t n) {
        GUID g{};
        g.Data1 = 0x10203040u + n;
        g.Data2 = 0x5060;
        g.Data3 = 0x7080;
        for (uint8_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(0xA0 + i + n);
        return g;
    }

    // Declared before m_lists, so it is built first and m_lists receives a live address. Members
    // are destroyed in reverse order, so the host also outlives the lists.
    FakeListsHost m_host;
    CQspMenuLists m_lists{&m_host};
    std::string m_defaults, m_menu;
    std::unique_ptr<CQspRootMenu2> m_root;
};

TEST_F(MenuListsFixture, DeviceListsHoldTheDefaultsThenTheWaveDevicesByNumber) {
    Fill();
    // The fixed "(default)" entry comes first and matches 4294967295; the
    // ChoosingAnEntryWritesItsSetting case shows it stores -1. The devices follow in host order.
    EXPECT_EQ((Entries{{"(default)", "4294967295"}, {"HDA Intel PCH", "0"}, {"USB Headset", "1"}}),
              Children("speaker_audio_device"));
    EXPECT_EQ((Entries{{"(default)", "4294967295"}, {"USB Headset", "0"}}), Children("microphone_audio_device"));
    // Only the ring list adds "(none)". Its match 4294967294 is stored as -2, and it sits ahead of
    // "(default)".
    EXPECT_EQ(
        (Entries{{"(none)", "4294967294"}, {"(default)", "4294967295"}, {"HDA Intel PCH", "0"}, {"USB Headset", "1"}}),
        Children("ring_audio_device"));
    // The lists show the entry their setting names: the built-in values are "default" and "none".
    EXPECT_EQ("(default)", std::string(List("speaker_audio_device")->GetDisplayText(false).GetUTF8()));
    // The ring setting's built-in value is "none", so the list shows "(none)" before anything is
    // chosen.
    EXPECT_EQ("(none)", std::string(List("ring_audio_device")->GetDisplayText(false).GetUTF8()));
}

TEST_F(MenuListsFixture, WithoutDevicesOnlyTheFixedEntriesAreListed) {
    // Only the output and input lists are emptied; the handset names stay as they are.
    m_host.outputs.clear();
    m_host.inputs.clear();
    Fill();
    EXPECT_EQ((Entries{{"(default)", "4294967295"}}), Children("speaker_audio_device"));
    EXPECT_EQ((Entries{{"(default)", "4294967295"}}), Children("microphone_audio_device"));
    EXPECT_EQ((Entries{{"(none)", "4294967294"}, {"(default)", "4294967295"}}), Children("ring_audio_device"));
}

TEST_F(MenuListsFixture, HandsetListHoldsDefaultTheSystemListAndDoNotUse) {
    // Written before Fill, and the last handset entry is expected to carry exactly this text.
    QspSetSettingString("ui_messages:DoNotUseUSBDevice", "Do not use", false);
    Fill();
    // "(default)" matches an empty string and "Do not use" matches "none". Each handset name
    // matches itself, in host order.
    EXPECT_EQ(
        (Entries{
            {"(default)", ""}, {"Desk Phone", "Desk Phone"}, {"Travel Phone", "Travel Phone"}, {"Do not use", "none"}}),
        Children("usb_devices"));
}

TEST_F(MenuListsFixture, ChoosingAnEntryWritesItsSetting) {
    Fill();
    struct Case {
        const char* list;
        const char* label;
        const char* key;
        int32_t intValue;       // for number settings
        const char* textValue;  // for text settings (null: a number)
    } const cases[] = {
        {"speaker_audio_device", "USB Headset", "settings:SpeakerAudioDeviceID", 1, nullptr},
        {"speaker_audio_device", "(default)", "settings:SpeakerAudioDeviceID", -1, nullptr},
        {"microphone_audio_device", "USB Headset", "settings:MicrophoneAudioDeviceID", 0, nullptr},
        {"ring_audio_device", "HDA Intel PCH", "settings:RingAudioDeviceID", 0, nullptr},
        {"ring_audio_device", "(none)", "settings:RingAudioDeviceID", -2, nullptr},
        {"usb_devices", "Travel Phone", "settings:PreferredUSBPhone", 0, "Travel Phone"},
        {"usb_devices", "(default)", "settings:PreferredUSBPhone", 0, ""},
    };
    // The cases run in order on the same tree, so each later choice, such as going back to
    // "(default)", must overwrite the earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.label);
        CQspMenu2* entry = Entry(c.list, c.label);
        ASSERT_NE(nullptr, entry);
        QspChooseListEntry(entry);
        // The fallbacks "unset" and 12345 match no case, so a setting that was never written fails
        // the check.
        if (c.textValue != nullptr) EXPECT_EQ(c.textValue, std::string(QspGetSettingString(c.key, "unset").GetUTF8()));
        else EXPECT_EQ(c.intValue, QspGetSettingInt(c.key, 12345));
        EXPECT_EQ(1, entry->GetLeftIcon()) << "the chosen entry shows as chosen";
        // The list's own text follows the chosen entry, not only the stored setting.
        EXPECT_EQ(c.label, std::string(List(c.list)->GetDisplayText(false).GetUTF8()));
    }
}

TEST_F(MenuListsFixture, RingTonesWaitForTheMenuAreListedOnceAndSortedByName) {
    // Announced before the menu exists, these tones must be held and added during Fill.
    m_lists.NotifyRingTone(Tone(2), "Marimba");
    m_lists.NotifyRingTone(Tone(1), "Bells");
    // The same GUID with a new name is ignored, so "Bells" keeps its first label.
    m_lists.NotifyRingTone(Tone(1), "Bells again");  // offered once per run
    Fill();
    m_lists.NotifyRingTone(Tone(3), "Xylophone");
    m_lists.NotifyRingTone(Tone(4), "Chimes");
    // A repeat after loading is dropped as well.
    m_lists.NotifyRingTone(Tone(2), "Marimba");

    const Entries tones = Children("ringtones");
    // The four distinct tones plus "Standard Ring", which no call announced and so comes from the
    // menu itself.
    ASSERT_EQ(5u, tones.size());
    std::vector<std::string> labels;
    for (const auto& [label, match] : tones) labels.push_back(label);
    // Sorted by label, wherever "Standard Ring" started and in whatever order the tones arrived.
    EXPECT_EQ((std::vector<std::string>{"Bells", "Chimes", "Marimba", "Standard Ring", "Xylophone"}), labels);
    EXPECT_EQ(std::string(CLbString(Tone(1)).GetUTF8()), tones[0].second);
    // Pins the GUID text form that CLbString gives: braced, upper case, with the Data4 bytes split
    // two and six.
    EXPECT_EQ("{10203041-5060-7080-A1A2-A3A4A5A6A7A8}", tones[0].second);

    QspChooseListEntry(Entry("ringtones", "Chimes"));
    // The stored ring tone is the chosen entry's GUID text, not its label.
    EXPECT_EQ(std::string(CLbString(Tone(4)).GetUTF8()),
              std::string(QspGetSettingString("hollo:RingTone", "").GetUTF8()));
}

TEST_F(MenuListsFixture, StartWithTheSessionShowsTheState) {
    m_host.launch = true;
    Fill();
    CQspMenu2* item = List("launchonwinstart");
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(1u, item->GetValue());
    EXPECT_EQ("Yes", std::string(item->GetDisplayText(false).GetUTF8()));

    m_host.launch = false;
    // The item reflects the host only when asked again; changing m_host.launch alone would leave
    // it at Yes.
    m_lists.UpdateLaunchOnStartItem();
    EXPECT_EQ(0u, item->GetValue());
    EXPECT_EQ("No", std::string(item->GetDisplayText(false).GetUTF8()));
}

// iLBC has no encoder or decoder in this build: its switch says so and cannot be turned on,
// even with the codec enabled in the settings, and keeps saying so after the values are read
// again. A codec the build carries keeps its choices.
TEST_F(MenuListsFixture, ACodecTheBuildCannotCarryShowsAsNotAvailable) {
    // Enables iLBC in the settings so the test shows the switch stays unavailable despite the
    // stored value.
    Load("[iLBC]\nEnabled=1\n");
    Fill();
    CQspMenu2* ilbc = nullptr;
    CQspMenu2* gsm = nullptr;
    // Walks the whole tree in order, because these switches are found by label and have no command
    // filter.
    for (CQspMenu2* item = m_root.get(); item != nullptr; item = item->GetNextInTree()) {
        if (item->GetLabel().Compare("Use iLBC") == 0) ilbc = item;
        if (item->GetLabel().Compare("Use GSM") == 0) gsm = item;
    }
    ASSERT_NE(nullptr, ilbc);
    ASSERT_NE(nullptr, gsm);
    // The first round checks the filled tree. The ReloadValues at the end of that round makes the
    // second round check the state after values are read again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "filled" : "reloaded");
        EXPECT_EQ("Not available", std::string(ilbc->GetDisplayText(false).GetUTF8()));
        EXPECT_FALSE(ilbc->IsEditable());
        EXPECT_EQ(0u, ilbc->GetChildCount());
        // Selecting the row must not make its parent able to open anything.
        ilbc->Select();
        EXPECT_FALSE(ilbc->GetParent()->CanActivate()) << "the row opens nothing";
        // GSM keeps its normal switch with its two choices, so the unavailable state is not
        // applied to every codec.
        EXPECT_EQ("Yes", std::string(gsm->GetDisplayText(false).GetUTF8()));
        EXPECT_TRUE(gsm->IsEditable());
        EXPECT_EQ(2u, gsm->GetChildCount());
        m_root->ReloadValues();
    }
    // The user's setting is not rewritten: a build that carries the codec would honour it.
    EXPECT_EQ(1, QspGetSettingInt("iLBC:Enabled", -1));
}

TEST_F(MenuListsFixture, ListsTheMenuLacksAreSkipped) {
    // A menu with only the handset list and the start choice.
    Fill(
        "[menu_main]\nsubmenu1=usb\nsubmenu2=start\n\n"
        "[usb]\nlabel=\"USB Phone\"\nflags=edit,string,childmatch\ncommand_filter=usb_devices\n\n"
        "[start]\nlabel=\"Start\"\nflags=dword,childmatch\ncommand_filter=launchonwinstart\n");
    // Building from text that has no device or ring tone lists must still give a tree.
    ASSERT_NE(nullptr, m_root);
    // A tone announced after loading, with no ringtones list present, must add nothing and must
    // not fail.
    m_lists.NotifyRingTone(Tone(1), "Bells");
    EXPECT_EQ(nullptr, List("speaker_audio_device"));
    EXPECT_EQ(nullptr, List("ringtones"));
    // Four entries: "(default)", the two host handsets and "Do not use".
    EXPECT_EQ(4u, List("usb_devices")->GetChildCount());
    // m_host.launch is false by default, so the start item reads 0.
    EXPECT_EQ(0u, List("launchonwinstart")->GetValue());
}

TEST_F(MenuListsFixture, FillingAlsoLoadsTheCallListsAndThePhoneBook) {
    // Entry 1 of the received calls and entry 1 of the phone book are written before Fill, which
    // must read both into calls.
    QspSetSettingInt("menu_received_calls:ProxyID1", 0, false);
    QspSetSettingString("menu_received_calls:CallerIDName1", "Alice", false);
    QspSetSettingInt("address_book:ProxyID1", 0, false);
    QspSetSettingString("address_book:CallerIDName1", "Bob", false);
    QspSetSettingInt("address_book:Type1", 2, false);
    CQspCallLists calls;
    Fill(nullptr, &calls);
    TQspCallEntry call;
    ASSERT_TRUE(calls.GetCallEntry(true, 1, &call));
    EXPECT_EQ("Alice", std::string(call.name.GetUTF8()));
    TQspPhoneBookEntry person;
    ASSERT_TRUE(calls.GetPhoneBookEntry(1, &person));
    EXPECT_EQ("Bob", std::string(person.name.GetUTF8()));
    EXPECT_EQ(2u, person.type);
    // Called before calls goes out of scope at the end of the test.
    calls.Detach();
}

// The machine's handset list comes from the system store alone.
TEST_F(MenuListsFixture, SystemHostReadsHandsetNamesFromTheSystemStoreOnly) {
    // m_dir comes from MenuFixture. The hkcu file here is the user store that VANTRO_HKCU_FILE
    // points to between writes.
    const std::string user = m_dir + "/hkcu";
    // Points VANTRO_HKCU_FILE at the target file only for one write, then back at the user file.
    // The same HKEY_CURRENT_USER call therefore lands in either store.
    auto writeList = [&](const std::string& file, const char* name) {
        setenv("VANTRO_HKCU_FILE", file.c_str(), 1);
        ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kQspUSBPhonesKey, name, "/usr/lib/vantro/phone.so"));
        setenv("VANTRO_HKCU_FILE", user.c_str(), 1);
    };
    // This write lands in the hklm file, which the expectation below treats as the system store.
    writeList(m_dir + "/hklm", "System Phone");
    // This entry exists only in the user store and must not be listed.
    writeList(user, "User Phone");
    CQspSystemMenuListsHost host;
    // Only the value name is listed; the library path written as its data does not appear.
    EXPECT_EQ(std::vector<std::string>{"System Phone"}, host.GetUSBPhoneNames());
}

}  // namespace
