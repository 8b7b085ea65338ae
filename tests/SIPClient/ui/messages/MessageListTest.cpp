// The message list as a server sends it: which messages reach the queue by build and platform,
// the values each message carries, the limits on hostile text, the encoding that keeps a server's
// ids inside their settings section, and the title line of a minimised message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageWindowFixture.h"
#include "SIPClient/ui/messages/list/CQspMessageQueue.h"
#include "SIPClient/ui/messages/list/QspMessageList.h"

namespace msgtest {
namespace {

// Parses against our build; notes, when given, collect the parser's reasons for dropping or
// refusing.
std::vector<TQspMessageListEntry> Parse(const std::string& text, std::vector<std::string>* notes = nullptr) {
    std::vector<TQspMessageListEntry> out;
    QspParseMessageList(text.c_str(), OurBuild(), &out, notes);
    return out;
}

TEST(MessageList, BuildAndPlatformConditionsDecideWhichMessagesAreForUs) {
    // Our build is 1105c.
    struct Case {
        const char* name;
        const char* keys;  // the keys of message 1 besides its id and text
        // A message is for this build when any numbered set of conditions holds; set 1 has no
        // suffix and set 2 uses -2, and reading stops at the first missing set, so a -3 set with
        // no -2 set before it is ignored.
        bool forBuild;
        bool forPlatform;
    } const cases[] = {
        {"no conditions", "", true, true},
        {"older than a later build", "MessageAllVersionsOlderThanPrivateBuild1=1106", true, true},
        {"older than a later letter", "MessageAllVersionsOlderThanPrivateBuild1=1105d", true, true},
        {"older than our own build", "MessageAllVersionsOlderThanPrivateBuild1=1105c", false, true},
        {"older than an earlier build", "MessageAllVersionsOlderThanPrivateBuild1=1100", false, true},
        {"newer than an earlier build", "MessageAllVersionsNewerThanPrivateBuild1=1105b", true, true},
        {"newer than our own build", "MessageAllVersionsNewerThanPrivateBuild1=1105c", false, true},
        {"equal to our build, any case", "MessageAllVersionsEqualToPrivateBuild1=1105C", true, true},
        {"equal to another build", "MessageAllVersionsEqualToPrivateBuild1=1105", false, true},
        {"a failed set, a holding second set",
         "MessageAllVersionsOlderThanPrivateBuild1=1000\nMessageAllVersionsEqualToPrivateBuild1-2=1105c", true, true},
        {"two failed sets",
         "MessageAllVersionsOlderThanPrivateBuild1=1000\nMessageAllVersionsNewerThanPrivateBuild1-2=1200", false, true},
        {"a set after a gap is not read",
         "MessageAllVersionsOlderThanPrivateBuild1=1000\nMessageAllVersionsEqualToPrivateBuild1-3=1105c", false, true},
        {"another message's condition does not count", "MessageAllVersionsOlderThanPrivateBuild2=1000", true, true},
        {"platform All", "MessagePlatform1=all", true, true},
        {"platform Win32, any case", "MessagePlatform1=WIN32", true, true},
        {"another platform", "MessagePlatform1=Mac", true, false},
    };
    // Builds compare through ParseBuild: 1105c is 110503, 1105b 110502, 1105d 110504, 1106 110600
    // and 1100 110000, so "older than" and "newer than" are strict and "equal" ignores the case of
    // the letter.
    for (const Case& c : cases) {
        // Each case is message 1 with an id and a text, plus that case's own keys.
        const auto entries = Parse(std::string("MessageID1=m1\nMessageText1=Hello\n") + c.keys + "\n");
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].forThisBuild, c.forBuild) << c.name;
        EXPECT_EQ(entries[0].forThisPlatform, c.forPlatform) << c.name;
    }
}

// Message 3 is missing, so message 4 is never read and only two entries come back.
TEST(MessageList, EachMessageCarriesItsValuesAndTheListEndsAtTheFirstGap) {
    const auto entries = Parse(
        "MessageID1=welcome\n"
        "MessageText1=\"Line one\nLine two\"\n"
        "MessageURL1=https://example.com/a\n"
        "MessageDisplayInSeconds1=-3\n"
        "MessageDrawStlye1=37\n"
        "MessageOverrideX1=-4\nMessageOverrideY1=5\nMessageOverrideWidth1=x\nMessageOverrideHeight1=7\n"
        "MessageShowAgainQuestionTitle1=Offers\nMessageShowAgainQuestionText1=More?\n"
        "MessageShowAgainQuestionCategory1=promo\nMessageShowAgainForce1=2\nMessageIgnorePreviouslyShown1=1\n"
        "MessageText2=\"Only a text\"\n"
        "MessageID4=unreached\nMessageText4=after the gap\n");
    ASSERT_EQ(entries.size(), 2u);
    const TQspQueuedMessage& m = entries[0].message;
    EXPECT_STREQ(m.id.GetUTF8(), "welcome");
    EXPECT_STREQ(m.text.GetUTF8(), "Line one\nLine two");
    EXPECT_STREQ(m.link.GetUTF8(), "https://example.com/a");
    // A negative number of seconds is kept as given.
    EXPECT_EQ(m.displaySeconds, -3);
    EXPECT_EQ(m.drawStyle, 37u);
    EXPECT_EQ(m.overrideX, -4);
    EXPECT_EQ(m.overrideY, 5);
    EXPECT_EQ(m.overrideWidth, 0);  // no number
    EXPECT_EQ(m.overrideHeight, 7);
    EXPECT_STREQ(m.questionCategory.GetUTF8(), "promo");
    // Any nonzero force value counts, so 2 gives true.
    EXPECT_TRUE(m.force);
    EXPECT_TRUE(entries[0].ignorePreviouslyShown);
    EXPECT_EQ(m.shownAt, 0u);
    // The defaults.
    const TQspQueuedMessage& d = entries[1].message;
    EXPECT_TRUE(d.id.IsEmpty());
    EXPECT_EQ(d.displaySeconds, 10);
    EXPECT_EQ(d.drawStyle, 0x815u);
    EXPECT_FALSE(d.force);
    EXPECT_FALSE(entries[1].ignorePreviouslyShown);
}

TEST(MessageList, HostileTextIsBoundedAndRefusedWithAReason) {
    std::vector<std::string> notes;
    // Empty or unreadable input yields no entries and no notes.
    EXPECT_TRUE(Parse("", &notes).empty());
    EXPECT_TRUE(Parse("\x01\xff[[[=\n=\n[", &notes).empty());
    EXPECT_TRUE(notes.empty());

    // One byte over the limit refuses the whole text: the call returns false, nothing is output,
    // and a single note says it was refused.
    std::string huge(kQspMessageListMaxBytes + 1, 'x');
    std::vector<TQspMessageListEntry> out;
    EXPECT_FALSE(QspParseMessageList(huge.c_str(), OurBuild(), &out, &notes));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("refused"), std::string::npos);

    notes.clear();
    std::string many;
    // The five messages past the limit are cut, and a single note covers all of them.
    for (uint32_t n = 1; n <= kQspMessageListMaxMessages + 5; ++n)
        many += "MessageID" + std::to_string(n) + "=id" + std::to_string(n) + "\n";
    EXPECT_EQ(Parse(many, &notes).size(), kQspMessageListMaxMessages);
    ASSERT_EQ(notes.size(), 1u);

    notes.clear();
    // An id or a category one byte over the key limit drops its whole message with one note each,
    // so of the three only message 2 stays.
    const std::string longId(kQspMessageKeyNameMaxBytes + 1, 'i');
    const auto kept = Parse(
        "MessageID1=" + longId + "\nMessageID2=ok\nMessageID3=c\nMessageShowAgainQuestionCategory3=" + longId + "\n",
        &notes);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_STREQ(kept[0].message.id.GetUTF8(), "ok");
    EXPECT_EQ(notes.size(), 2u);
}

// A server's text is shown without control characters or direction overrides; its line breaks
// stay, since a message has lines.
TEST(MessageList, ShownTextsLoseControlCharactersAndDirectionOverrides) {
    // The control bytes vanish, but the printable characters after them, such as the [2J pieces,
    // stay, and so does the CR LF.
    const auto entries = Parse(
        "MessageID1=m\nMessageText1=\"one\x1b[2J\xC2\x9B"
        "2J\r\ntwo \xE2\x80\xAEtxt.exe\"\n"
        "MessageShowAgainQuestionTitle1=\"T\xC2\x85itle\xE2\x81\xA7\"\n"
        "MessageShowAgainQuestionText1=\"Q\x07?\"\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].message.text.GetUTF8(), "one[2J2J\r\ntwo txt.exe");
    EXPECT_STREQ(entries[0].message.questionTitle.GetUTF8(), "Title");
    EXPECT_STREQ(entries[0].message.questionText.GetUTF8(), "Q?");
}

// Letters, digits, '_' and '-' pass unchanged; every other byte, including each byte of a
// multibyte character and '%' itself, becomes '%' plus two upper-case hex digits, so no bracket,
// newline or ':' reaches a key and different names stay different.
TEST(MessageList, NamesFromOutsideBecomeKeysOfTheirOwnSectionOnly) {
    struct Case {
        const char* name;
        const char* encoded;
    } const cases[] = {
        {"plain_Id-42", "plain_Id-42"},
        {"a]\n[general", "a%5D%0A%5Bgeneral"},
        {"general:Password", "general%3APassword"},
        {"..\\x y%", "%2E%2E%5Cx%20y%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(QspEncodeSettingKeyName(CLbString(c.name)).GetUTF8(), c.encoded) << c.name;
}

TEST(MessageList, TheTitleOfAMinimisedMessageIsItsFirstLineWithText) {
    struct Case {
        const char* text;
        const char* title;
    } const cases[] = {
        {"One line only", "One line only"},
        {"\r\n  \n\t Second line \r\nthird", "Second line"},
        {"First\nSecond", "First"},
        {"\n\n", ""},
    };
    // Leading blank lines are skipped, and spaces, tabs and CR around the chosen line are trimmed;
    // a text with no such line gives an empty title.
    for (const Case& c : cases) EXPECT_STREQ(QspMessageTitleLine(CLbString(c.text)).GetUTF8(), c.title) << c.text;
}

TEST(MessageQueue, AFrontHandInGoesAheadOfTheHeadInItsOwnOrder) {
    auto messages = [](std::vector<const char*> ids) {
        std::vector<TQspQueuedMessage> out;
        for (const char* id : ids) {
            TQspQueuedMessage m;
            m.id = id;
            out.push_back(m);
        }
        return out;
    };
    auto ids = [](const CQspMessageQueue& q) {
        std::string s;
        for (const CLbString& id : q.Ids()) s += std::string(id.GetUTF8()) + " ";
        return s;
    };
    CQspMessageQueue q;
    q.Add(messages({"a", "b"}), true);  // an empty queue takes them as they come
    q.Add(messages({"c"}), false);
    EXPECT_EQ(ids(q), "a b c ");
    // A front hand-in goes before the current head and keeps its own order, x ahead of y.
    q.Add(messages({"x", "y"}), true);
    EXPECT_EQ(ids(q), "x y a b c ");
    q.RemoveHead();
    EXPECT_STREQ(q.Head()->id.GetUTF8(), "y");
    // Enough to take several pool blocks, then all gone.
    for (int i = 0; i < 30; ++i) q.Add(messages({"z"}), i % 2 == 0);
    EXPECT_EQ(q.Count(), 34u);
    q.RemoveAll();
    EXPECT_EQ(q.Head(), nullptr);
}

}  // namespace
}  // namespace msgtest
