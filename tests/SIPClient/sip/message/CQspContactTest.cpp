/*
 * Tests how single Contact-style header entries are parsed and written back. ReadAll feeds one
 * header value to CQspContact::Parse repeatedly, as the message parser does, and collects each
 * entry's text or marks it invalid. It stops when Parse says the list cannot go on. One parses
 * just the first entry and requires it to be valid. The tests cover the normalised written form,
 * how lists skip bad entries but stop on broken syntax, the field accessors, copies and Clear, and
 * quoted parameter values too long for the inline store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/message/CQspContact.h"

namespace {

// The outcome of one Parse call: a valid entry keeps its GetText, and an entry that was skipped
// while the list went on gets an empty text.
struct Entry {
    bool valid;
    std::string text;  // GetText of a valid entry
};

// Reads every entry of one header value the way the message parser does.
std::vector<Entry> ReadAll(const std::string& value, bool* stopped = nullptr) {
    std::vector<Entry> out;
    const char* p = value.c_str();
    const char* end = p + value.size();
    if (stopped) *stopped = false;
    // The guard caps the loop at 100 entries, so a Parse that keeps returning true without
    // advancing cannot hang the test.
    for (int guard = 0; guard < 100; ++guard) {
        CQspContact c;
        bool valid = false;
        // Parse advances p past the entry; its result says whether the list goes on, and valid
        // says whether this entry is usable.
        bool goOn = c.Parse(&p, end, &valid);
        if (valid) out.push_back({true, c.GetText().GetUTF8()});
        else if (goOn) out.push_back({false, ""});
        // stopped is true only when Parse gave up with text still unread, that is on broken syntax
        // rather than at the end of the value.
        if (!goOn) {
            if (stopped) *stopped = p < end;
            break;
        }
    }
    return out;
}

// Only the first entry is parsed and the rest of value is ignored; an invalid entry fails the
// calling test.
CQspContact One(const std::string& value) {
    CQspContact c;
    const char* p = value.c_str();
    bool valid = false;
    c.Parse(&p, p + value.size(), &valid);
    EXPECT_TRUE(valid) << value;
    return c;
}

// Each value holds one entry, and written is its GetText: q is clamped to 0..1 and printed with
// six decimals, a q of 0.5 is left out, unknown parameters are dropped and action is lowercased.
TEST(CQspContact, EntriesWrittenBack) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"<sip:a@h>", "<sip:a@h>"},
        {"sip:a@h", "sip:a@h"},
        {"sip:a@h;tag=x1", "<sip:a@h>;tag=x1"},  // bare form: the tag belongs to the entry
        {"  Alice   Smith   <sip:a@h>", "Alice Smith <sip:a@h>"},
        {"\"Al \\\"the\\\" one\" <sip:a@h>", "\"Al \\\"the\\\" one\" <sip:a@h>"},
        {"\"Bob\" <sip:b@h>", "\"Bob\" <sip:b@h>"},
        {"<sip:a@h>;q=2", "<sip:a@h>;q=1.000000"},
        {"<sip:a@h>;q=-1", "<sip:a@h>;q=0.000000"},
        {"<sip:a@h>;q=0.5", "<sip:a@h>"},
        {"<sip:a@h>;q=abc", "<sip:a@h>;q=0.000000"},
        {"<sip:a@h>;expires=soon", "<sip:a@h>;expires=soon"},
        {"<sip:a@h>;expires=3600;action=Redirect", "<sip:a@h>;action=redirect;expires=3600"},
        {"<sip:a@h>;action=other", "<sip:a@h>"},
        {"<sip:p1@h;lr>;foo=bar", "<sip:p1@h;lr>"},
        {"<sip:p1@h>;lr;tag=t", "<sip:p1@h>"},  // a parameter without '=' ends the parameters
        {"<sip:a@h>;tag=\"q t\"", "<sip:a@h>;tag=q t"},
        {"<sip:a@h", "<sip:a@h>"},  // a missing '>' is accepted
        {"D\xC3\xBCrst <sip:a@h>", "\"D\xC3\xBCrst\" <sip:a@h>"},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries = ReadAll(c.value);
        ASSERT_EQ(entries.size(), 1u) << c.value;
        EXPECT_TRUE(entries[0].valid) << c.value;
        EXPECT_EQ(entries[0].text, c.written) << c.value;
    }
}

TEST(CQspContact, ListsSkipBadEntriesAndStopOnBrokenSyntax) {
    bool stopped = false;
    std::vector<Entry> e = ReadAll("<sip:a@h>, <sip:>, <sip:c@h>", &stopped);
    // The entry with an empty URI is skipped, but reading continues to the third entry.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].text, "<sip:a@h>");
    EXPECT_FALSE(e[1].valid);
    EXPECT_EQ(e[2].text, "<sip:c@h>");

    e = ReadAll("<sip:a@h>, \"open <sip:b@h>, <sip:c@h>", &stopped);
    ASSERT_EQ(e.size(), 1u);  // the open quote ends the header
    e = ReadAll("<sip:a@h>, name-without-bracket", &stopped);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "<sip:a@h>");

    // Without "sip:" the text up to '<' reads as a display name.
    e = ReadAll("<tel:+123>, sips:b@h, <sip:c@h>;q=0.1");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FALSE(e[0].valid);
    EXPECT_EQ(e[1].text, "\"sips:b@h,\" <sip:c@h>;q=0.100000");
    // With no bare entry between the commas, the entry after the tel one reads cleanly.
    e = ReadAll("<tel:+123>,<sip:c@h>;q=0.1");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FALSE(e[0].valid);
    EXPECT_EQ(e[1].text, "<sip:c@h>;q=0.100000");
    // A parameter with an empty name and a tag with an empty value each make their entry invalid.
    e = ReadAll("<sip:a@h>;=x, <sip:b@h>;tag=");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FALSE(e[0].valid);
    EXPECT_FALSE(e[1].valid);
}

TEST(CQspContact, FieldsAndCopies) {
    CQspContact c = One("\"Alice\" <sip:alice@h:5070>;tag=abc;expires=60;q=0.9");
    EXPECT_EQ(std::string(c.GetDisplayName().GetUTF8()), "Alice");
    EXPECT_TRUE(c.IsDisplayNameQuoted());
    EXPECT_EQ(std::string(c.GetTag().GetUTF8()), "abc");
    EXPECT_TRUE(c.HasExpires());
    EXPECT_EQ(c.GetExpires(), 60u);
    EXPECT_DOUBLE_EQ(c.GetQ(), 0.9);
    CQspContact copy(c);
    EXPECT_TRUE(copy == c);
    copy.ClearPort();
    // Parameters come back in the order q, expires, tag, whatever their order in the parsed text.
    EXPECT_EQ(std::string(copy.GetText().GetUTF8()), "\"Alice\" <sip:alice@h>;q=0.900000;expires=60;tag=abc");
    c.Clear();
    EXPECT_TRUE(c.URL().IsEmpty());
    // Clear resets q to 0.5, the same value the writer leaves out.
    EXPECT_DOUBLE_EQ(c.GetQ(), 0.5);
    EXPECT_FALSE(c.HasExpires());

    CQspSIPURL url;
    url.Parse("sip:x@y");
    CQspContact fresh(url);
    EXPECT_EQ(std::string(fresh.GetText().GetUTF8()), "<sip:x@y>");
    // The bare form has no brackets until a tag is added, as with the parsed bare entry that
    // carries a tag.
    fresh.SetAngleBrackets(false);
    EXPECT_EQ(std::string(fresh.GetText().GetUTF8()), "sip:x@y");
    fresh.SetTag("t");
    EXPECT_EQ(std::string(fresh.GetText().GetUTF8()), "<sip:x@y>;tag=t");
}

}  // namespace

namespace {

// Quoted values of 200 and 300 characters must come back whole, without their quotes.
TEST(CQspContact, QuotedParameterValuesThatOutgrowTheInlineStore) {
    // The decoded value is kept again while the store moves to the heap.
    std::string value = "<sip:a@h>;expires=\"" + std::string(200, 'x') + "\";tag=\"" + std::string(300, 'y') + "\"";
    CQspContact c = One(value);
    EXPECT_EQ(std::string(c.GetExpiresText().GetUTF8()), std::string(200, 'x'));
    EXPECT_EQ(std::string(c.GetTag().GetUTF8()), std::string(300, 'y'));
}

}  // namespace
