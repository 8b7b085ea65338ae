// Typing on the dial pad in digit and letter mode, completion from the dialled numbers, and the
// list of dialled numbers.
#include "SIPClient/ui/dial/QspDigitEntry.h"

#include <gtest/gtest.h>

#include <string>

#include "SIPClient/app/program/QspInstanceRecords.h"

namespace {

// Types `keys` from the given start and returns the text and the mode afterwards.
std::string Type(const char* keys, TQspDigitEntry& entry, const char* start = "") {
    CLbString text(start);
    for (const char* k = keys; *k != '\0'; ++k) QspAddDialCharacter(text, entry, *k);
    return text.GetUTF8();
}

TEST(QspAddDialCharacter, MultiTapAndModeSwitches) {
    struct {
        const char* keys;
        bool letterMode;
        const char* start;
        const char* text;
        bool letterModeAfter;
    } cases[] = {
        {"0123456789*#", false, "", "0123456789*#", false},
        {"2", true, "", "2", true},
        {"22", true, "", "a", true},
        {"222", true, "", "b", true},
        {"2222", true, "", "c", true},
        {"22222", true, "", "2", true},
        {"222222", true, "", "a", true},
        {"223", true, "", "a3", true},
        {"7777", true, "", "r", true},
        {"77777", true, "", "s", true},
        {"99999", true, "", "z", true},
        {"11", true, "", "@", true},
        {"111", true, "", ".", true},
        // "#" holds back: the next key starts a new letter on the same key.
        {"22#22", true, "", "aa", true},
        {"22#2", true, "", "a2", true},
        // A second "#" puts both in.
        {"22##", true, "", "a##", true},
        // "*" deletes in letter mode.
        {"22*", true, "", "", true},
        {"*", true, "", "", true},
        {"*", true, "bob", "bo", true},
        // Upper-case letters belong to their own rows: a key then starts a new letter.
        {"2", true, "A", "A2", true},
        // "##00" switches the mode and leaves the text as it was before.
        {"##00", false, "55", "55", true},
        {"##00", true, "ab", "ab", false},
        {"22##00", true, "", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TQspDigitEntry entry;
        entry.letterMode = c.letterMode;
        EXPECT_EQ(c.text, Type(c.keys, entry, c.start));
        EXPECT_EQ(c.letterModeAfter, entry.letterMode);
        EXPECT_FALSE(entry.hashPending);
    }
}

TEST(QspAddDialCharacter, AHashIsHeldBackUntilTheNextKey) {
    TQspDigitEntry entry;
    entry.letterMode = true;
    EXPECT_EQ("a", Type("22#", entry));
    EXPECT_TRUE(entry.hashPending);
}

CLbList<CLbString> Numbers(std::initializer_list<const char*> numbers) {
    CLbList<CLbString> list(11);
    for (const char* n : numbers) list.AddTail(CLbString(n));
    return list;
}

TEST(QspFindCompletion, TheFirstLongerNumberThatStartsWithTheText) {
    const CLbList<CLbString> dialled = Numbers({"5551234", "555", "Bob@example.com", "5559999"});
    EXPECT_STREQ("5551234", QspFindCompletion(dialled, CLbString("55")).GetUTF8());
    // An entry as long as the text is no completion.
    EXPECT_STREQ("5551234", QspFindCompletion(dialled, CLbString("555")).GetUTF8());
    EXPECT_STREQ("5559999", QspFindCompletion(dialled, CLbString("5559")).GetUTF8());
    EXPECT_STREQ("Bob@example.com", QspFindCompletion(dialled, CLbString("bOB")).GetUTF8());
    EXPECT_STREQ("", QspFindCompletion(dialled, CLbString("7")).GetUTF8());
    EXPECT_STREQ("", QspFindCompletion(dialled, CLbString("")).GetUTF8());
}

TEST(QspRememberDialledNumber, MovesTheNumberToTheFront) {
    CLbList<CLbString> dialled = Numbers({"1", "2", "3"});
    QspRememberDialledNumber(dialled, CLbString("3"));
    QspRememberDialledNumber(dialled, CLbString("4"));
    std::string order;
    for (auto* pos = dialled.GetHeadPosition(); pos != nullptr;) order += dialled.GetNext(pos).GetUTF8();
    EXPECT_EQ("4312", order);
    CLbList<CLbString> empty(11);
    QspRememberDialledNumber(empty, CLbString("9"));
    EXPECT_EQ(1u, empty.GetCount());
}

// A dial string at its limit takes no more keys (the letter mode's delete still works), and a
// text cut to fit never ends inside a UTF-8 sequence.
TEST(QspAddDialCharacter, AFullDialStringTakesNoMore) {
    const std::string full(kQspMaxDialStringBytes, '5');
    TQspDigitEntry digits;
    EXPECT_EQ(Type("1", digits, full.c_str()).size(), kQspMaxDialStringBytes);
    TQspDigitEntry letters;
    letters.letterMode = true;
    EXPECT_EQ(Type("2", letters, full.c_str()).size(), kQspMaxDialStringBytes);
    EXPECT_EQ(Type("*", letters, full.c_str()).size(), kQspMaxDialStringBytes - 1);
}

TEST(QspCutToBytes, CutsAtACharacterBoundary) {
    struct {
        const char* text;
        size_t maxBytes;
        const char* cut;
    } cases[] = {
        {"12345", 9, "12345"},
        {"12345", 3, "123"},
        {"a\xC3\xA9"
         "b",
         2, "a"},  // never half of the e acute
        {"a\xC3\xA9"
         "b",
         3, "a\xC3\xA9"},
        {"\xE2\x82\xAC", 2, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text(c.text);
        QspCutToBytes(text, c.maxBytes);
        EXPECT_EQ(text, c.cut) << c.text << " to " << c.maxBytes;
    }
}

}  // namespace
