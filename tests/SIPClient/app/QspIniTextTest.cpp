/*
 * Tests the INI text parser and the helpers around it. Each text is parsed into a settings map
 * keyed "section:key" and read back in map order, so the expectations check both content and
 * order. Table-driven suites cover the syntax and the [permanent] pin rules. The pin suite parses
 * several texts in turn into one map, so a later text meets the pins of an earlier one. Separate
 * tests cover the number parser, the cursor helpers, SIP URL escaping and the built-in INI
 * resource.
 */
#include "SIPClient/app/settings/QspIniText.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/text/QspSIPTextHelpers.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// GetKey reads the key at the current position, and GetNext then returns its value and advances,
// so the two calls must stay in this order.
Entries Dump(TQspSettingsMap& map) {
    Entries out;
    for (auto* node = map.GetHeadPosition(); node != nullptr;) {
        std::string key = map.GetKey(node).GetUTF8();
        std::string value = map.GetNext(node).GetUTF8();
        out.emplace_back(key, value);
    }
    return out;
}

// Uses a fresh map on each call, so the result holds only this text's entries; clearing and
// pin-ignoring are both off.
Entries Parse(const char* text) {
    TQspSettingsMap map(true, 101, 11);
    QspParseIniText(text, &map, false, false);
    return Dump(map);
}

struct ParseCase {
    const char* name;
    const char* text;
    Entries expected;
};

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, StoresTheExpectedEntriesInOrder) { EXPECT_EQ(Parse(GetParam().text), GetParam().expected); }

// An unquoted value ends at the first blank, so "key = a b" stores "a". A quoted value keeps
// blanks, semicolons, escaped characters and line breaks, and the rest of its closing line is
// skipped. Lines before any header use the section "_no_section", and a key set twice moves to the
// tail with its new value.
INSTANTIATE_TEST_SUITE_P(
    Syntax, IniParse,
    testing::Values(
        ParseCase{"QuotedValueKeepsBlankAndDropsComment", "[s]\nkey = \"a b\" ; note\n", {{"s:key", "a b"}}},
        ParseCase{"UnquotedValueEndsAtBlank", "[s]\nkey = a b\n", {{"s:key", "a"}}},
        ParseCase{"KeyWithoutValueIsEmpty", "[s]\nkey\nother=\n", {{"s:key", ""}, {"s:other", ""}}},
        ParseCase{"LineStartingWithEqualsIsIgnored", "[s]\n=x\n  = y\nk=1\n", {{"s:k", "1"}}},
        ParseCase{"KeyAndValueJoinedByBlanksOnly", "[s]\nkey\t value\n", {{"s:key", "value"}}},
        ParseCase{"LinesBeforeAnyHeader", "k=v\n[s]\nk=w\n", {{"_no_section:k", "v"}, {"s:k", "w"}}},
        ParseCase{"CommentLinesAndCommentAfterValue", "; k=1\n  ;x\n[s]\nk=v;c\n", {{"s:k", "v"}}},
        ParseCase{"EscapedQuotesAndBackslash",
                  "[s]\nk=\"Press \\\"Exit\\\" \\\\ now\"\n",
                  {{"s:k", "Press \"Exit\" \\ now"}}},
        ParseCase{"QuotedValueSpansLines",
                  "[s]\nk=\"one\r\ntwo\r\nthree\r\nfour\"\r\nn=1\r\n",
                  {{"s:k", "one\r\ntwo\r\nthree\r\nfour"}, {"s:n", "1"}}},
        ParseCase{"QuotedValueKeepsSemicolonAndIgnoresRestOfLine",
                  "[s]\nk=\"a;b\" tail\nn=2\n",
                  {{"s:k", "a;b"}, {"s:n", "2"}}},
        ParseCase{"UnterminatedQuoteTakesRestOfText", "[s]\nk=\"abc\ndef", {{"s:k", "abc\ndef"}}},
        ParseCase{"BackslashAtEndOfTextIsDropped", "[s]\nk=\"ab\\", {{"s:k", "ab"}}},
        ParseCase{"SectionNameTakenUnchanged", "[ my sec ] junk\nk=1\n", {{" my sec :k", "1"}}},
        ParseCase{"UnclosedSectionTakesRestOfLine", "[abc\nk=1\n", {{"abc:k", "1"}}},
        ParseCase{"EmptySectionName", "[]\nk=1\n", {{":k", "1"}}},
        ParseCase{"LaterLineOverwritesAndMovesToTail", "[s]\na=1\nb=2\na=3\n", {{"s:b", "2"}, {"s:a", "3"}}},
        ParseCase{"EveryLineBreakKind",
                  "[s]\ra=1\n\rb=2\r\nc=3\n\nd=4",
                  {{"s:a", "1"}, {"s:b", "2"}, {"s:c", "3"}, {"s:d", "4"}}},
        ParseCase{"CaseOfKeysIsKept", "[Sec]\nKey=Value\n", {{"Sec:Key", "Value"}}},
        ParseCase{"EmptyAndBlankText", "  \t\r\n\n", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// [S] is the same section as [s] in this map, so key=2 overwrites s:Key, and the entry keeps the
// key spelling of its first insertion.
TEST(IniParseMap, SameKeyInOtherCaseIsOneEntry) {
    EXPECT_EQ(Parse("[s]\nKey=1\n[S]\nkey=2\n"), (Entries{{"s:Key", "2"}}));
}

// Without the clear flag a second text adds to the map. With it the map is emptied first, and a
// null text still empties it.
TEST(IniParseMap, ClearFlagEmptiesTheTargetEvenWithoutText) {
    TQspSettingsMap map(true, 101, 11);
    QspParseIniText("[a]\nx=1\n", &map, false, false);
    QspParseIniText("[b]\ny=2\n", &map, false, false);
    EXPECT_EQ(Dump(map), (Entries{{"a:x", "1"}, {"b:y", "2"}}));

    QspParseIniText("[c]\nz=3\n", &map, true, false);
    EXPECT_EQ(Dump(map), (Entries{{"c:z", "3"}}));

    QspParseIniText(nullptr, &map, true, false);
    EXPECT_TRUE(Dump(map).empty());
}

// The map is built case-sensitive, yet a lookup in another case finds the key, so the parser
// switches an empty target to case-insensitive.
TEST(IniParseMap, CaseSensitiveEmptyTargetBecomesCaseInsensitive) {
    TQspSettingsMap map(false, 101, 11);
    QspParseIniText("[s]\nKey=1\n", &map, false, false);
    ASSERT_NE(QspMapFind(map, CLbString("S:KEY")), nullptr);
}

// The parser has to unescape \" without writing into the caller's writable buffer.
TEST(IniParseMap, CallersTextIsNotChanged) {
    char text[] = "[s]\nk=\"a\\\"b\"\n";
    std::string before = text;
    TQspSettingsMap map(true, 101, 11);
    QspParseIniText(text, &map, false, false);
    EXPECT_EQ(before, text);
}

// Pins: each step parses a text into the same map and checks some keys afterwards.
struct PinStep {
    const char* text;
    bool ignorePins;
    std::vector<std::pair<const char*, const char*>> expected;  // value null = key absent
};

struct PinCase {
    const char* name;
    std::vector<PinStep> steps;
};

class IniPins : public testing::TestWithParam<PinCase> {};

TEST_P(IniPins, PinsHoldAsExpected) {
    TQspSettingsMap map(true, 101, 11);
    int stepNumber = 0;
    for (const PinStep& step : GetParam().steps) {
        ++stepNumber;
        QspParseIniText(step.text, &map, false, step.ignorePins);
        for (const auto& [key, value] : step.expected) {
            const CLbString* found = QspMapFind(map, CLbString(key));
            if (value == nullptr) {
                EXPECT_EQ(found, nullptr) << "step " << stepNumber << " key " << key;
            } else {
                ASSERT_NE(found, nullptr) << "step " << stepNumber << " key " << key;
                EXPECT_STREQ(found->GetUTF8(), value) << "step " << stepNumber << " key " << key;
            }
        }
    }
}

// Under [permanent], "section:key=N" pins that key when N parses to nonzero and stores
// "permanent:section:key" with an empty value. The pin does not stop the same text, but later
// texts cannot change the key unless they ignore pins, and cannot add it if it was absent. A
// "noremove:" prefix pins the key behind it. A plain line with 0 or empty cancels a pin only
// within the text that set it, and a noremove line with 0 cancels nothing. Worked: "!1" parses to
// 0 and pins nothing, "x" gives 0, "!" gives 1.
INSTANTIATE_TEST_SUITE_P(
    Permanent, IniPins,
    testing::Values(
        PinCase{"PinOfEarlierTextKeepsValueUnlessIgnored",
                {{"[permanent]\ns:k=1\n[s]\nk=old\n", false, {{"s:k", "old"}, {"permanent:s:k", ""}}},
                 {"[s]\nk=new\nother=1\n", false, {{"s:k", "old"}, {"s:other", "1"}}},
                 {"[s]\nk=newer\n", true, {{"s:k", "newer"}}}}},
        PinCase{"NegatedOneGivesZeroAndPinsNothing",
                {{"[permanent]\nsettings:DNDEnabled=!1\n", false, {{"permanent:settings:DNDEnabled", nullptr}}}}},
        PinCase{
            "NoRemoveLinePinsTheKeyBehindIt",
            {{"[permanent]\nnoremove:general:VoiceMailServer1=!0\n",
              false,
              {{"permanent:general:VoiceMailServer1", ""}, {"permanent:noremove:general:VoiceMailServer1", nullptr}}}}},
        PinCase{"ZeroCancelsOnlyAPinOfTheSameText",
                {{"[permanent]\na:b=1\nc:d=1\na:b=\n", false, {{"permanent:a:b", nullptr}, {"permanent:c:d", ""}}},
                 {"[permanent]\nc:d=0\n", false, {{"permanent:c:d", ""}}}}},
        PinCase{"NoRemoveWithZeroDoesNothing",
                {{"[permanent]\nnoremove:a:b=1\nnoremove:a:b=0\n", false, {{"permanent:a:b", ""}}}}},
        PinCase{"CapitalisedSectionNameIsThePermanentSection",
                {{"[Permanent]\ns:k=1\n", false, {{"permanent:s:k", ""}, {"Permanent:s:k", ""}}},
                 {"[s]\nk=2\n", false, {{"s:k", nullptr}}}}},
        PinCase{"PinValuesAreNumbers",
                {{"[permanent]\na:b=7\nc:d=x\ne:f=!\n",
                  false,
                  {{"permanent:a:b", ""}, {"permanent:c:d", nullptr}, {"permanent:e:f", ""}}}}}),
    [](const testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

// Empty text and non-numbers give 0, "0x" reads hex, leading blanks are skipped, and a value past
// 32 bits gives 0. A leading "!" negates: 0 or a non-number after it gives 1, and any nonzero
// number gives 0. A "!" anywhere else is not negation.
TEST(SettingNumber, ParsesNumbersAndNegation) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0},           {"0", 0},   {"12", 12}, {"4294967295", 4294967295u},
        {"0x10", 16},      {"abc", 0}, {"!", 1},   {"!0", 1},
        {"!1", 0},         {"!5", 0},  {"!x", 1},  {" 7", 7},
        {"4294967296", 0}, {"a!1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QspParseSettingNumber(CLbString(c.text)), c.expected) << '"' << c.text << '"';
    }
}

// The offsets show how far each helper moved. QspSkipLineBreak takes "\r\n" or "\n\r" as one break
// but two equal characters as two, and stays put on a non-break. QspSkipBlanks stops at "\r".
// QspSkipToNextLine passes the first break or stops at the end.
TEST(TextCursor, SkipsOneLineBreakOrToTheNextLine) {
    struct Case {
        const char* text;
        void (*op)(const char**);
        int expectedOffset;
    };
    const Case cases[] = {
        {"\r\nx", QspSkipLineBreak, 2}, {"\n\rx", QspSkipLineBreak, 2},   {"\r\rx", QspSkipLineBreak, 1},
        {"\n\nx", QspSkipLineBreak, 1}, {"\rx", QspSkipLineBreak, 1},     {"x\n", QspSkipLineBreak, 0},
        {" \t x", QspSkipBlanks, 3},    {"\r", QspSkipBlanks, 0},         {"ab\r\ncd", QspSkipToNextLine, 4},
        {"abc", QspSkipToNextLine, 3},  {"\n\r\n", QspSkipToNextLine, 2},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        c.op(&cursor);
        EXPECT_EQ(cursor - c.text, c.expectedOffset) << '"' << c.text << '"';
    }
}

// The part number picks which bytes stay literal. Escapes use lowercase hex, UTF-8 is escaped byte
// by byte, and an unknown part such as 99 still escapes a blank. Part 3 keeps "5060" but escapes
// "x", and part 10 escapes & = $ but keeps a quote and a backslash.
TEST(SIPText, EscapesBytesThePartDoesNotAllow) {
    struct Case {
        const char* text;
        int part;
        const char* expected;
    };
    const Case cases[] = {
        {"a b", 0, "a%20b"},
        {"a@b", 0, "a%40b"},
        {"\xC3\xBC", 2, "%c3%bc"},
        {"5060", 3, "5060"},
        {"x", 3, "%78"},
        {"a-b", 11, "a-b"},
        {"a:b", 11, "a:b"},
        {"a&b=c", 10, "a%26b%3dc"},
        {"x\"y\\z", 10, "x\"y\\z"},
        {"$5", 10, "%245"},
        {"a b", 99, "a%20b"},
        {"", 10, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(QspEscapeSIPURLPart(CLbString(c.text), c.part).GetUTF8(), c.expected)
            << '"' << c.text << "\" part " << c.part;
    }
    EXPECT_TRUE(QspIsLineBreak('\r'));
    EXPECT_TRUE(QspIsLineBreak('\n'));
    EXPECT_FALSE(QspIsLineBreak(' '));
}

// The block holds two zero bytes after the reported size, so it can be parsed as a C string.
// strlen equal to size shows no earlier NUL cuts the text short.
TEST(BuiltInIni, ResourceIsTerminatedAndParsesWithTheBuildNumber) {
    uint32_t size = 0;
    BYTE* bytes = QspLoadResourceBytes(130, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(bytes[size], 0);
    EXPECT_EQ(bytes[size + 1], 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(bytes)), size) << "no NUL inside the text";

    TQspSettingsMap map(true, 3607, 11);
    QspParseIniText(reinterpret_cast<char*>(bytes), &map, true, false);
    LbHeapFree(&bytes);
    const CLbString* build = QspMapFind(map, CLbString("general:PrivateBuildNumber"));
    ASSERT_NE(build, nullptr);
    EXPECT_STREQ(build->GetUTF8(), "1105c");

    // Starts nonzero so the test shows a missing resource also resets the size to 0.
    uint32_t missingSize = 7;
    EXPECT_EQ(QspLoadResourceBytes(9999, &missingSize), nullptr);
    EXPECT_EQ(missingSize, 0u);
}

}  // namespace
