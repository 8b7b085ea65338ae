// The Replaces value (RFC 3891 6.1): a Call-ID of `word` bytes kept as it came, the two tags,
// early-only, generic parameters passed over; anything else refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "SIPClient/sip/message/CQspReplaces.h"

namespace {

// One row of the table: the header value given to Parse and the fields expected after it; a null
// callId marks a value that must be refused, and the other expected fields are then not read.
struct ReadCase {
    const char* text;
    const char* callId;  // null: refused
    const char* toTag;
    const char* fromTag;
    bool earlyOnly;
};

TEST(CQspReplaces, ReadsTheHeaderGrammar) {
    const ReadCase cases[] = {
        {"425928@bobster.example.org;to-tag=7743;from-tag=6472", "425928@bobster.example.org", "7743", "6472", false},
        {"a%41~!*+()`'_.-@h-;to-tag=t;from-tag=f", "a%41~!*+()`'_.-@h-", "t", "f", false},
        {"-x-;from-tag=f;to-tag=t;early-only", "-x-", "t", "f", true},
        {"  c1 ; TO-TAG = t ; From-Tag=f ;Early-Only  ", "c1", "t", "f", true},
        {"c1;to-tag=t;x=1;y;z=\"a;b\";w=[::1]", "c1", "t", "", false},
        {"c1", "c1", "", "", false},
        {"<a>:\\\"/[b]?{c}@h", "<a>:\\\"/[b]?{c}@h", "", "", false},
        {"", nullptr, nullptr, nullptr, false},
        {";to-tag=t", nullptr, nullptr, nullptr, false},
        {"a@b@c;to-tag=t", nullptr, nullptr, nullptr, false},
        {"@b", nullptr, nullptr, nullptr, false},
        {"a@", nullptr, nullptr, nullptr, false},
        {"a b;to-tag=t", nullptr, nullptr, nullptr, false},
        {"a\r\nX-Injected: 1", nullptr, nullptr, nullptr, false},
        {"a\xC3\xBC", nullptr, nullptr, nullptr, false},
        // An empty tag names no dialog (refused 481 later), as a missing one.
        {"a;to-tag=;from-tag", "a", "", "", false},
        {"a;to-tag=x@y", nullptr, nullptr, nullptr, false},
        {"a;to-tag=1;to-tag=2", nullptr, nullptr, nullptr, false},
        {"a;early-only=1", nullptr, nullptr, nullptr, false},
        {"a;=1", nullptr, nullptr, nullptr, false},
        {"a;x=\"open", nullptr, nullptr, nullptr, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from a filled value (call "old", both tags "o", early-only set) lets each row
        // show that a refused Parse leaves it empty and a read one replaces every field,
        // early-only included, which goes back to false where the text lacks it.
        CQspReplaces r(CLbString("old"), CLbString("o"), CLbString("o"), true);
        const char* reason = nullptr;
        // Parse returns whether the value was read and sets the reason through the pointer; the
        // reason is only checked on refusal, where it must name the header so the logged line says
        // what was wrong.
        const bool read = r.Parse(c.text, &reason);
        if (c.callId == nullptr) {
            EXPECT_FALSE(read);
            ASSERT_NE(reason, nullptr);
            EXPECT_NE(std::string(reason).find("Replaces"), std::string::npos) << reason;
            EXPECT_TRUE(r.IsEmpty());
            continue;
        }
        // The reason is streamed only if this fails, so a good row that is refused prints why.
        ASSERT_TRUE(read) << reason;
        EXPECT_STREQ(r.CallID().GetUTF8(), c.callId);
        EXPECT_STREQ(r.ToTag().GetUTF8(), c.toTag);
        EXPECT_STREQ(r.FromTag().GetUTF8(), c.fromTag);
        EXPECT_EQ(r.IsEarlyOnly(), c.earlyOnly);
        // What is written reads back the same.
        CQspReplaces again;
        // Whatever GetText writes must read back equal: for the row with x, y, z and w, the
        // generic parameters passed over on reading are not needed for the two values to compare
        // equal.
        ASSERT_TRUE(again.Parse(r.GetText().GetUTF8()));
        EXPECT_TRUE(again == r) << r.GetText().GetUTF8();
    }
}

}  // namespace
