/*
 * Tests the UTF-8 string class: copy-on-write sharing of a counted buffer, the capacity step
 * table, searching and editing, printf-style formatting with its length estimate, and the UTF-8
 * and UTF-16 codec with the string's cached UTF-16 copy. Tests look inside through GetData to
 * check the shared buffer's reference count and lengths, proving that every change unshares first.
 * Later tests load texts from a module's message table and from system message codes. Small
 * helpers wrap the free conversion functions, whose new[] results the caller deletes.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/CLbString.h"

namespace {

// Turns a null pointer into an empty string so it compares equal to u"".
std::u16string U16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The result is a new[] array the caller frees with delete[]; it is non-null here because the
// input is never null, and empty input gives an empty text.
std::string ToUtf8(const std::u16string& units) {
    char* p = LbUtf16ToUtf8(units.c_str());
    std::string r = p;
    delete[] p;
    return r;
}

// LbUtf8ToUtf16 returns null for empty input, which maps to u"".
std::u16string ToUtf16(const std::string& bytes) {
    char16_t* p = LbUtf8ToUtf16(bytes.c_str());
    std::u16string r = p ? p : u"";
    delete[] p;
    return r;
}

// --- Buffer sharing and copy on write ------------------------------------------------

TEST(CLbStringBuffer, ChangingACopyLeavesTheOriginal) {
    // Each entry is one kind of change applied to a copy; every one of them must unshare the
    // buffer before it writes.
    const std::vector<std::pair<const char*, std::function<void(CLbString&)>>> changes = {
        {"append", [](CLbString& s) { s += "!"; }},
        {"index", [](CLbString& s) { s[0] = 'X'; }},
        {"upper", [](CLbString& s) { s.MakeUpper(); }},
        {"trim", [](CLbString& s) { s.Trim("h"); }},
        {"replace", [](CLbString& s) { s.Replace("ll", "LL"); }},
        {"replace char", [](CLbString& s) { s.ReplaceChar('l', 'L'); }},
        {"truncate", [](CLbString& s) { s.Truncate(2); }},
        {"buffer",
         [](CLbString& s) {
             std::strcpy(s.GetBuffer(10), "buffer");
             s.ReleaseBuffer();
         }},
        {"format", [](CLbString& s) { s.Format("%d", 5); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        CLbString original("hello");
        CLbString copy(original);
        // Copying only adds a reference to the same buffer, counted in nRefs.
        EXPECT_EQ(copy.GetData(), original.GetData()) << "a copy shares the buffer";
        EXPECT_EQ(original.GetData()->nRefs, 2u);
        change(copy);
        EXPECT_STREQ(original.GetUTF8(), "hello");
        EXPECT_EQ(original.GetLength(), 5);
        EXPECT_NE(copy.GetData(), original.GetData());
        // Unsharing dropped the copy's hold, leaving the original the sole owner.
        EXPECT_EQ(original.GetData()->nRefs, 1u);
        // Length must stay equal to the NUL-terminated text after any change.
        EXPECT_EQ(copy.GetLength(), static_cast<int>(std::strlen(copy.GetUTF8())));
    }
}

TEST(CLbStringBuffer, AssignmentSharesAndReleases) {
    CLbString a("text");
    CLbString b;
    b = a;
    EXPECT_EQ(a.GetData(), b.GetData());
    b = b;  // self-assignment keeps the count
    EXPECT_EQ(a.GetData()->nRefs, 2u);
    b = "other";
    EXPECT_EQ(a.GetData()->nRefs, 1u);
    // Moving hands the buffer over and leaves the source empty.
    CLbString moved(std::move(a));
    EXPECT_STREQ(moved.GetUTF8(), "text");
    EXPECT_TRUE(a.IsEmpty());
}

// Null and "" both drop the buffer entirely: capacity 0, not just length 0.
TEST(CLbStringBuffer, EmptyAndNullTextsReadAsEmpty) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        CLbString s("was here");
        s = text;
        EXPECT_STREQ(s.GetUTF8(), "");
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_EQ(s.GetCapacity(), 0);
    }
    CLbString none;
    // A default string has a data block with zero lengths, yet GetUTF16 still returns a readable
    // empty text.
    EXPECT_EQ(none.GetData()->nDataLength, 0u);
    EXPECT_EQ(none.GetData()->nAllocLength, 0u);
    EXPECT_NE(none.GetUTF16(), nullptr);
    EXPECT_EQ(none.GetUTF16()[0], 0);
    EXPECT_EQ(CLbString(u"").GetLength(), 0);
    EXPECT_EQ(CLbString(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
}

// Reserve(n) rounds n up to a step, 8 below 64, 64 up to 256, 256 up to 1024, then 1024, and adds
// one byte for the NUL: 300 rounds to 512, capacity 513.
TEST(CLbStringBuffer, CapacityFollowsTheStepTable) {
    const struct {
        int n;
        int capacity;
    } cases[] = {{1, 9},     {8, 9},     {9, 17},      {64, 65},     {65, 129},   {256, 257},
                 {257, 513}, {300, 513}, {1024, 1025}, {1025, 2049}, {1500, 2049}};
    for (const auto& c : cases) {
        CLbString s;
        s.Reserve(c.n);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.n;
    }
    // 64 characters fill 65 bytes exactly, so one more byte crosses into the 64-byte step: 128 +
    // 1.
    CLbString s(CLbString('a', 64));
    EXPECT_EQ(s.GetCapacity(), 65);
    s += "b";
    EXPECT_EQ(s.GetCapacity(), 129);
    EXPECT_EQ(s.GetLength(), 65);
}

TEST(CLbStringBuffer, ByteAtATimeGrowthReallocatesOncePerStep) {
    CLbString s;
    int growths = 0;
    int capacity = 0;
    for (int i = 0; i < 300; ++i) {
        // Capacity grows when the length reaches 1, 9, 17 up to 57, then 65, 129, 193, and finally
        // 257.
        s += 'x';
        if (s.GetCapacity() != capacity) {
            ++growths;
            capacity = s.GetCapacity();
        }
    }
    // 8-byte steps up to 64, 64-byte steps up to 256, then one 256-byte step.
    EXPECT_EQ(growths, 8 + 3 + 1);
    EXPECT_EQ(s.GetLength(), 300);
}

TEST(CLbStringBuffer, TruncateAndReleaseBuffer) {
    CLbString s("abcdef");
    // A size above the length only reserves: 100 rounds to 128, capacity 129. A smaller size cuts
    // the text and shrinks the buffer to fit, 3 giving 9; a negative size changes nothing and 0
    // frees the buffer.
    s.Truncate(100);
    EXPECT_STREQ(s.GetUTF8(), "abcdef") << "a larger size only grows the buffer";
    EXPECT_EQ(s.GetCapacity(), 129);
    s.Truncate(3);
    EXPECT_STREQ(s.GetUTF8(), "abc");
    EXPECT_EQ(s.GetCapacity(), 9);
    s.Truncate(-1);
    EXPECT_STREQ(s.GetUTF8(), "abc");
    s.Truncate(0);
    EXPECT_EQ(s.GetCapacity(), 0);

    CLbString e;
    // On an empty string, Truncate allocates a buffer for the size yet the text stays empty.
    e.Truncate(5);
    EXPECT_EQ(e.GetCapacity(), 9) << "an empty string gets a buffer with the empty text";
    EXPECT_STREQ(e.GetUTF8(), "");

    CLbString b;
    // GetBuffer hands out writable space; ReleaseBuffer with no length measures the text with
    // strlen and shrinks the buffer to fit, so "written" (7) ends at capacity 9.
    char* p = b.GetBuffer(100);
    std::strcpy(p, "written");
    b.ReleaseBuffer();
    EXPECT_STREQ(b.GetUTF8(), "written");
    EXPECT_EQ(b.GetLength(), 7);
    EXPECT_EQ(b.GetCapacity(), 9);
    std::strcpy(b.GetBuffer(20), "0123456789");
    // An explicit length cuts there, whatever NUL comes later.
    b.ReleaseBuffer(4);
    EXPECT_STREQ(b.GetUTF8(), "0123");
    EXPECT_EQ(b.GetLength(), 4);
    EXPECT_NE(b.GetBuffer(0), nullptr);
    EXPECT_EQ(*b.GetBuffer(0), 0);
}

TEST(CLbStringBuffer, ABufferOfADroppedStringStartsClearedForTheNext) {
    // A dropped string's buffer may serve the next string of its capacity: that one must
    // start as a new buffer does, its text all zero and no UTF-16 copy of the old text.
    {
        // Sixteen characters need capacity 17, and GetUTF16 builds the cached copy, so the dropped
        // buffer holds both texts.
        CLbString s("abcdefghijklmnop");
        EXPECT_EQ(s.GetCapacity(), 17);
        EXPECT_NE(s.GetUTF16(), nullptr);
    }
    CLbString t;
    char* p = t.GetBuffer(16);
    ASSERT_EQ(t.GetCapacity(), 17);
    // Every byte must be zero, past the old text's end too.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
    t.ReleaseBuffer();
    EXPECT_EQ(t.GetLength(), 0);
    t += "xy";
    EXPECT_STREQ(t.GetUTF8(), "xy");
    // The UTF-16 copy must come from the new text, not linger from the dropped one.
    EXPECT_EQ(std::u16string(t.GetUTF16()), u"xy");
}

// Writes at or past the length go nowhere: the text stays and the buffer stays shared. A negative
// index writes the first character and unshares, and GetAt returns 0 outside the text.
TEST(CLbStringBuffer, IndexOutsideTheTextNeverTouchesIt) {
    CLbString s("abc");
    CLbString copy(s);
    s[10] = 'Z';
    s[3] = 'Y';
    EXPECT_STREQ(s.GetUTF8(), "abc");
    EXPECT_EQ(s.GetData(), copy.GetData()) << "an out-of-range index does not unshare";
    s[-5] = 'q';
    EXPECT_STREQ(s.GetUTF8(), "qbc");
    EXPECT_STREQ(copy.GetUTF8(), "abc");
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(s.GetAt(3), 0);
    EXPECT_EQ(s.GetAt(2), 'c');
}

// --- Construction from other types ---------------------------------------------------

TEST(CLbStringMake, NumbersCharactersAndGuids) {
    // Edge values of each integer width: the minimum int is written as -2147483647 - 1, since
    // 2147483648 is not an int literal. Doubles print with six decimals, a repeat count of 0 or a
    // NUL character gives an empty string, and a char16_t is stored as its UTF-8 bytes.
    EXPECT_STREQ(CLbString(-2147483647 - 1).GetUTF8(), "-2147483648");
    EXPECT_STREQ(CLbString(4294967295ul).GetUTF8(), "4294967295");
    EXPECT_STREQ(CLbString(0ull).GetUTF8(), "0");
    EXPECT_STREQ(CLbString(18446744073709551615ull).GetUTF8(), "18446744073709551615");
    EXPECT_STREQ(CLbString(1.5).GetUTF8(), "1.500000");
    EXPECT_STREQ(CLbString('x', 3).GetUTF8(), "xxx");
    EXPECT_TRUE(CLbString('x', 0).IsEmpty());
    EXPECT_TRUE(CLbString('\0', 4).IsEmpty());
    EXPECT_STREQ(CLbString(u'\u00E9', 2).GetUTF8(), "\xC3\xA9\xC3\xA9");
    CLbString a;
    a.Assign('q');
    EXPECT_STREQ(a.GetUTF8(), "q");
    a.Assign('\0');
    EXPECT_TRUE(a.IsEmpty());

    // GUIDs print in braces in uppercase hex, zero-padded: Data1 to 8 digits, Data2 and Data3 to
    // 4, then two Data4 bytes, a dash and the other six, so 0xA becomes 0000000A.
    const GUID g = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_STREQ(CLbString(g).GetUTF8(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    const GUID low = {0xA, 0xB, 0xC, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_STREQ(CLbString(low).GetUTF8(), "{0000000A-000B-000C-0001-020304050607}");
}

TEST(CLbStringCombine, AppendingVariants) {
    CLbString s("ab");
    // The source is the string's own buffer, so it must be read before the buffer grows or is
    // freed.
    s += s;
    EXPECT_STREQ(s.GetUTF8(), "abab") << "appending to itself doubles the text";
    // From "abab", offset 1 with 3 bytes appends "bab".
    s.Append(s.GetUTF8() + 1, 3);  // source inside the buffer, which grows
    EXPECT_STREQ(s.GetUTF8(),
                 "abab"
                 "bab");
    // Offset 4 of "ababbab" is "bab", a pointer into the buffer being replaced.
    s = s.GetUTF8() + 4;  // assigning from its own text
    EXPECT_STREQ(s.GetUTF8(), "bab");

    CLbString empty;
    CLbString other("shared");
    // Appending to an empty string shares the other's buffer instead of copying.
    empty += other;
    EXPECT_EQ(empty.GetData(), other.GetData());

    CLbString n("n=");
    // Integers append as decimal text, a char as one byte, and UTF-16 text converted to UTF-8.
    n += 5;
    n += ' ';
    n += 7ul;
    n += u"\u20AC";
    EXPECT_STREQ(n.GetUTF8(), "n=5 7\xE2\x82\xAC");
    EXPECT_STREQ((CLbString("a") + "b" + CLbString("c") + 4ul).GetUTF8(), "abc4");
    // A C string on the left combines and compares through the free operators.
    EXPECT_STREQ(("x" + CLbString("y")).GetUTF8(), "xy");
    EXPECT_TRUE("xy" == CLbString("xy"));
    EXPECT_TRUE("xy" != CLbString("xz"));
}

// --- Comparing and searching ----------------------------------------------------------

TEST(CLbStringCompare, SignsAndCaseFolding) {
    // Without case folding the result is exactly -1, 0 or 1, and a prefix sorts first; null and
    // empty compare equal. With case folding only the sign is checked.
    EXPECT_EQ(CLbString("a").Compare("b"), -1);
    EXPECT_EQ(CLbString("b").Compare("a"), 1);
    EXPECT_EQ(CLbString("abc").Compare("abc"), 0);
    EXPECT_EQ(CLbString("ab").Compare("abc"), -1);
    EXPECT_EQ(CLbString("\xC3").Compare("a"), 1) << "bytes compare unsigned";
    EXPECT_EQ(CLbString().Compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(CLbString().Compare(""), 0);
    EXPECT_LT(CLbString("ABC").Compare("abd", true), 0);
    EXPECT_EQ(CLbString("ABC").Compare("abc", true), 0);
    EXPECT_NE(CLbString("ABC").Compare("abc"), 0);
    EXPECT_TRUE(CLbString("a") < CLbString("b"));
}

// A start of -2 searches the whole text from whichever end the direction begins at; any other
// negative finds nothing. Forward gives the first match at or after start, backward the last match
// that begins at or before it, a start past the end being clamped: "abab" back from 3 for "ab"
// gives 2. An empty needle, an empty text or a needle longer than the text all give -1.
TEST(CLbStringFind, Table) {
    const struct {
        const char* text;
        int start;
        const char* what;
        bool ignoreCase;
        bool forward;
        int expected;
    } cases[] = {
        {"abab", -2, "b", false, false, 3}, {"abab", -2, "b", false, true, 1},
        {"abab", 5, "ab", false, true, -1}, {"abab", 5, "ab", false, false, 2},
        {"abab", 2, "ab", false, true, 2},  {"abab", 1, "ab", false, false, 0},
        {"abab", 3, "ab", false, false, 2}, {"abab", -1, "a", false, true, -1},
        {"abab", -3, "a", false, true, -1}, {"abab", 0, "", false, true, -1},
        {"", -2, "a", false, true, -1},     {"abab", -2, "abababab", false, true, -1},
        {"aBAb", -2, "ba", true, true, 1},  {"aBAb", -2, "ba", false, true, -1},
        {"abab", 4, "b", false, true, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLbString(c.text).Find(c.start, c.what, c.ignoreCase, c.forward), c.expected)
            << c.text << " start " << c.start << " for " << c.what << (c.forward ? " forward" : " back");
    // A null needle finds nothing; the char overload folds case only when asked.
    EXPECT_EQ(CLbString("abc").Find(-2, static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(CLbString("abC").Find(-2, 'c', true), 2);
    EXPECT_EQ(CLbString("abC").Find(-2, 'c'), -1);
}

// --- Parts of the text ----------------------------------------------------------------

TEST(CLbStringParts, MidLeftRight) {
    // A count of -1 runs to the end and any other negative count gives nothing; a negative start
    // counts as 0, so (-3, 2) gives "ab". Starts at or past the end give empty, and counts past
    // the end are clamped.
    const CLbString s("abcdef");
    const struct {
        int start;
        int count;
        const char* expected;
    } mids[] = {{2, 100, "cdef"}, {6, 1, ""},   {0, -1, "abcdef"}, {-3, 2, "ab"},    {1, 0, ""},
                {1, -2, ""},      {5, -1, "f"}, {2, 2, "cd"},      {0, 6, "abcdef"}, {10, 1, ""}};
    for (const auto& m : mids) EXPECT_STREQ(s.Mid(m.start, m.count).GetUTF8(), m.expected) << m.start << "," << m.count;
    // A part that covers the whole text shares the buffer instead of copying.
    EXPECT_EQ(s.Mid(0, -1).GetData(), s.GetData()) << "the whole text is shared";
    EXPECT_EQ(s.Mid(0, 50).GetData(), s.GetData());
    EXPECT_STREQ(s.Left(2).GetUTF8(), "ab");
    EXPECT_TRUE(s.Left(-1).IsEmpty());
    EXPECT_STREQ(s.Right(2).GetUTF8(), "ef");
    EXPECT_TRUE(s.Right(0).IsEmpty());
    EXPECT_EQ(s.Right(6).GetData(), s.GetData());
    // A two-byte part gets a fresh buffer of the smallest step, 9.
    EXPECT_EQ(s.Mid(1, 2).GetCapacity(), 9);
}

// Counts and positions are in UTF-16 units, so the emoji takes two, and a cut through a pair
// yields the same replacement bytes the codec uses for malformed input.
TEST(CLbStringParts, CharacterCountedPartsKeepPairsWhole) {
    // "a", U+00E9, U+1F600 (a pair), "b": 5 UTF-16 units.
    const CLbString s(
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "b");
    EXPECT_EQ(s.GetCharCount(), 5);
    EXPECT_STREQ(s.MidChars(1, 1).GetUTF8(), "\xC3\xA9");
    EXPECT_STREQ(s.MidChars(2, 2).GetUTF8(), "\xF0\x9F\x98\x80");
    EXPECT_STREQ(s.MidChars(2, 1).GetUTF8(), "\xEF\xBF\xBD") << "half a pair is not a character";
    EXPECT_STREQ(s.MidChars(3, -1).GetUTF8(),
                 "\xEF\xBF\xBD"
                 "b");
    EXPECT_TRUE(s.MidChars(5, 1).IsEmpty());
    EXPECT_TRUE(s.MidChars(0, 0).IsEmpty());
    EXPECT_STREQ(s.RightChars(3).GetUTF8(),
                 "\xF0\x9F\x98\x80"
                 "b");
    EXPECT_EQ(s.RightChars(9).GetData(), s.GetData());

    const struct {
        int n;
        const char* expected;
    } cuts[] = {{0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9\xF0\x9F\x98\x80"}, {9, nullptr}};
    // TruncateChars keeps only whole characters: 3 falls inside the pair and keeps "a" and the
    // accented letter. A null expected text means unchanged, checked against the source string.
    for (const auto& c : cuts) {
        CLbString t(s);
        t.TruncateChars(c.n);
        EXPECT_STREQ(t.GetUTF8(), c.expected ? c.expected : s.GetUTF8()) << c.n;
    }
}

// --- Changing in place ----------------------------------------------------------------

TEST(CLbStringEdit, TrimAndCase) {
    CLbString s(" \t hello \r\n");
    // With no set given, Trim removes spaces, tabs, CR and LF from both ends.
    s.Trim();
    EXPECT_STREQ(s.GetUTF8(), "hello");
    EXPECT_EQ(s.GetLength(), 5);
    // The set lists single characters, not a word; with case folding "HE" strips the h and the e.
    s.TrimLeft("HE", true);
    EXPECT_STREQ(s.GetUTF8(), "llo");
    s.TrimRight("O");
    EXPECT_STREQ(s.GetUTF8(), "llo");
    // Every remaining character is in the set, so the text empties but the buffer is kept.
    s.TrimRight("lo");
    EXPECT_STREQ(s.GetUTF8(), "");
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_GT(s.GetCapacity(), 0) << "a fully trimmed string keeps its buffer";

    // Case changes touch only ASCII letters; the multi-byte character passes through unchanged.
    CLbString c("MiXeD \xC3\xA9");
    c.MakeUpper();
    EXPECT_STREQ(c.GetUTF8(), "MIXED \xC3\xA9");
    c.MakeLower();
    EXPECT_STREQ(c.GetUTF8(), "mixed \xC3\xA9");
}

// Replace returns how many matches it replaced, scanning left to right without overlap, so "aaa"
// with "aa" gives "ba". A null or empty replacement deletes, a count of -1 means all and 0 or any
// other negative none, and an empty or overlong needle matches nothing.
TEST(CLbStringEdit, ReplaceTable) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
        bool ignoreCase;
        int count;
        const char* expected;
        int replaced;
    } cases[] = {
        {"aaa", "aa", "b", false, -1, "ba", 1},     {"abcabc", "b", "XYZ", false, -1, "aXYZcaXYZc", 2},
        {"abcabc", "b", "", false, -1, "acac", 2},  {"abcabc", "b", nullptr, false, -1, "acac", 2},
        {"abcabc", "B", "x", true, 1, "axcabc", 1}, {"abcabc", "B", "x", false, -1, "abcabc", 0},
        {"abc", "abc", "", false, -1, "", 1},       {"abc", "b", "x", false, 0, "abc", 0},
        {"abc", "b", "x", false, -2, "abc", 0},     {"abc", "", "x", false, -1, "abc", 0},
        {"abc", "abcd", "x", false, -1, "abc", 0},
    };
    for (const auto& c : cases) {
        CLbString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to, c.ignoreCase, c.count), c.replaced) << c.text << " " << c.from;
        EXPECT_STREQ(s.GetUTF8(), c.expected) << c.text << " " << c.from;
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.expected)));
    }
    // Remove replaces with nothing, here once, so only the first dash goes.
    CLbString s("a-b-c");
    EXPECT_EQ(s.Remove("-", false, 1), 1);
    EXPECT_STREQ(s.GetUTF8(), "ab-c");
    // The replacement points into the string itself, so it is copied before the text changes:
    // "ab-c" with "b" becoming "ab-c" gives "a" + "ab-c" + "-c".
    EXPECT_EQ(s.Replace("b", s.GetUTF8()), 1) << "the new text may be the string's own";
    EXPECT_STREQ(s.GetUTF8(), "aab-c-c");
}

// A target equal to the source character or NUL replaces nothing. The count caps replacements from
// the left, so with case folding and a count of 2 "abAa" becomes "xbxa".
TEST(CLbStringEdit, ReplaceCharTable) {
    const struct {
        char from, to;
        bool ignoreCase;
        int count;
        const char* expected;
        int replaced;
    } cases[] = {
        {'a', 'x', false, -1, "xbAx", 2}, {'a', 'x', true, -1, "xbxx", 3},   {'a', 'x', true, 2, "xbxa", 2},
        {'a', 'a', false, -1, "abAa", 0}, {'a', '\0', false, -1, "abAa", 0}, {'a', 'x', false, 0, "abAa", 0},
        {'a', 'x', false, -3, "abAa", 0},
    };
    for (const auto& c : cases) {
        CLbString s("abAa");
        EXPECT_EQ(s.ReplaceChar(c.from, c.to, c.ignoreCase, c.count), c.replaced);
        EXPECT_STREQ(s.GetUTF8(), c.expected);
    }
}

// --- Formatting ----------------------------------------------------------------------

int Estimate(const char* format, ...) {
    // EstimateFormatLength takes a va_list, so this wrapper builds one from its own arguments.
    va_list args;
    va_start(args, format);
    int n = CLbString::EstimateFormatLength(format, args);
    va_end(args);
    return n;
}

// The estimate counts the format's own characters plus a reserve for each conversion: 40 for an
// integer, 500 for a floating value, 20 for a pointer, the text's length for a string (6 for
// null), and any width. "%*d|%s" with width 12 gives 6 + 12 + 40 + 2.
TEST(CLbStringFormat, EstimateRules) {
    EXPECT_EQ(Estimate("%s", static_cast<const char*>(nullptr)), 2 + 6) << "a null text reserves 6";
    EXPECT_EQ(Estimate("%s", "abc"), 2 + 3);
    EXPECT_EQ(Estimate("ab%d", 5), 4 + 40);
    EXPECT_EQ(Estimate("%I64d", 5ll), 5 + 40);
    EXPECT_EQ(Estimate("%f", 1.0), 2 + 500);
    EXPECT_EQ(Estimate("%10c", 'x'), 4 + 10 + 1);
    EXPECT_EQ(Estimate("%*d|%s", 12, 3, "xy"), 6 + 12 + 40 + 2) << "'*' takes the width argument";
    EXPECT_EQ(Estimate("%.*s", 2, "abcdef"), 4 + 2 + 2);
    EXPECT_EQ(Estimate("%+#x", 1), 4 + 1 + 2 + 40);
    EXPECT_EQ(Estimate("%p", nullptr), 2 + 20);
    EXPECT_EQ(Estimate("%%"), 2);
    EXPECT_EQ(Estimate("%ls", L"wide"), 3 + 4);
    EXPECT_EQ(Estimate(nullptr), 0);
}

TEST(CLbStringFormat, Results) {
    CLbString s;
    s.Format("%s|%d|%5.2f|%x", "ab", -3, 1.0, 255u);
    EXPECT_STREQ(s.GetUTF8(), "ab|-3| 1.00|ff");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
    s.Format("%s", static_cast<const char*>(nullptr));
#pragma GCC diagnostic pop
    EXPECT_STREQ(s.GetUTF8(), "(null)");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // the compiler reads "I64" as a flag and a width
    s.Format("%I64d %I64u", static_cast<long long>(-1), 18446744073709551615ull);
#pragma GCC diagnostic pop
    EXPECT_STREQ(s.GetUTF8(), "-1 18446744073709551615");
    s.Format("%.3s", "abcdef");
    EXPECT_STREQ(s.GetUTF8(), "abc");
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());

    CLbString keep("unchanged");
    // A null format leaves the string as it was.
    keep.Format(static_cast<const char*>(nullptr));
    EXPECT_STREQ(keep.GetUTF8(), "unchanged");

    CLbString self("<%d>");
    // The format lives in the buffer being rewritten, so it must be read before the output
    // replaces it.
    self.Format(self.GetUTF8(), 42);
    EXPECT_STREQ(self.GetUTF8(), "<42>") << "a string may format with its own text";
}

// LDBL_MAX printed with %Lf runs to thousands of digits, far past the estimate, so the whole
// output must still arrive with a length that matches strlen. 1e308 with %f gives 309 integer
// digits, a point and six decimals: 316.
TEST(CLbStringFormat, OutputLongerThanTheEstimateIsPrintedWhole) {
    CLbString s;
    s.Format("%Lf", LDBL_MAX);  // thousands of digits, far beyond the 500 estimated
    EXPECT_GT(s.GetLength(), 4000);
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(s.GetUTF8())));
    EXPECT_STREQ(s.GetUTF8() + s.GetLength() - 7, ".000000");
    CLbString big;
    big.Format("%f", 1e308);
    EXPECT_EQ(big.GetLength(), 309 + 7);
}

// --- UTF-8 and UTF-16 -----------------------------------------------------------------

TEST(CLbStringCodec, EncodesEachBoundary) {
    // Each case pairs a UTF-16 text with its expected UTF-8 bytes, across the length boundaries of
    // the encoding; lone or reversed surrogates each become one replacement sequence. A string
    // built from the units must also report the byte count as its length.
    const struct {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"\u0041", "\x41"},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u00A0", "\xC2\xA0"},
        {u"\u00BF", "\xC2\xBF"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u00FF", "\xC3\xBF"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U00010000", "\xF0\x90\x80\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {std::u16string({char16_t(0xDE00), char16_t(0xD83D)}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string({char16_t(0xD83D), u'x'}), "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(c.units), c.bytes) << "unit " << std::hex << int(c.units[0]);
        EXPECT_EQ(CLbString(c.units.c_str()).GetLength(), static_cast<int>(c.bytes.size()));
    }
    // Null input gives null, but empty input gives an allocated empty text, unlike the decoding
    // direction.
    EXPECT_EQ(LbUtf16ToUtf8(nullptr), nullptr);
    char* empty = LbUtf16ToUtf8(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, 0);
    delete[] empty;
}

// R marks each replaced unit: an invalid sequence gives one R per byte, and decoding restarts at
// the next byte, so a valid character after a truncated sequence still comes through.
TEST(CLbStringCodec, DecodesValidAndMalformedBytes) {
    const char16_t R = 0xFFFD;
    const struct {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\x7F", u"\u007F"},
        {"\xC2\x80", u"\u0080"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // Stray continuation bytes and bytes that never lead.
        {"\x80", {R}},
        {"\xBF"
         "a",
         {R, u'a'}},
        {"\xF8", {R}},
        {"\xFF\xFE", {R, R}},
        // Overlong forms and values outside Unicode.
        {"\xC0\x80", {R, R}},
        {"\xC1\xBF", {R, R}},
        {"\xE0\x80\x80", {R, R, R}},
        {"\xF0\x80\x80\x80", {R, R, R, R}},
        {"\xF4\x90\x80\x80", {R, R, R, R}},
        {"\xF5\x80\x80\x80", {R, R, R, R}},
        // Truncated sequences.
        {"\xC3", {R}},
        {"\xE2\x82", {R, R}},
        {"\xE2\x82"
         "A",
         {R, R, u'A'}},
        {"\xF0\x9F\x98", {R, R, R}},
        {"\xF0\x9F\x98"
         "\xC3\xA9",
         {R, R, R, u'\u00E9'}},
        // A lone surrogate written as 3 bytes is malformed; a pair written that way is read back.
        {"\xED\xA0\x80", {R, R, R}},
        {"\xED\xB0\x80", {R, R, R}},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
        {"\xED\x9F\xBF", u"\uD7FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ToUtf16(c.bytes), c.units);
        const CLbString s(c.bytes.c_str());
        // The count is first taken from the UTF-8 text alone, then again once GetUTF16 has cached
        // the copy, and both must match the expected units.
        EXPECT_EQ(s.GetCharCount(), static_cast<int>(c.units.size())) << "counted before conversion";
        EXPECT_EQ(U16(s.GetUTF16()), c.units);
        EXPECT_EQ(s.GetCharCount(), static_cast<int>(c.units.size())) << "counted from the cached copy";
    }
    EXPECT_EQ(LbUtf8ToUtf16(nullptr), nullptr);
    EXPECT_EQ(LbUtf8ToUtf16(""), nullptr);
}

// DecodeNext writes up to two units, returns how many and moves past the sequence. DecodeChar
// gives a single unit, so a four-byte character yields 0xFFFD yet still advances four bytes;
// SkipChar passes one whole character, and the stray last byte decodes to 0xFFFD, advancing one.
TEST(CLbStringCodec, SingleCharacterFunctions) {
    const char* text =
        "\xF0\x9F\x98\x80"
        "\xC3\xA9"
        "\x80";
    const char* p = text;
    char16_t units[2];
    EXPECT_EQ(LbUtf8DecodeNext(&p, units), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(p, text + 4);
    p = text;
    EXPECT_EQ(LbUtf8DecodeChar(&p), 0xFFFD) << "one unit cannot hold U+1F600";
    EXPECT_EQ(p, text + 4);
    LbUtf8SkipChar(&p);
    EXPECT_EQ(p, text + 6);
    EXPECT_EQ(LbUtf8DecodeChar(&p), 0xFFFD);
    EXPECT_EQ(p, text + 7);

    char out[8] = {};
    char* o = out;
    // A lone high surrogate still encodes as three bytes, while EncodeNext consumes a whole pair,
    // returns 2 and writes four bytes.
    LbUtf16EncodeChar(0xD83D, &o);
    EXPECT_EQ(o - out, 3);
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    o = out;
    EXPECT_EQ(LbUtf16EncodeNext(pair, &o), 2);
    EXPECT_EQ(std::string(out, o), "\xF0\x9F\x98\x80");
    // CountUnits counts UTF-16 units: "a" plus one pair is 3.
    EXPECT_EQ(LbUtf8CountUnits("a\xF0\x9F\x98\x80"), 3);
}

TEST(CLbStringCodec, RoundTrips) {
    const std::u16string units = u"A\u00E9\u07FF\u0800\uFFFF\U0001F600\U0010FFFFz";
    const std::string bytes = ToUtf8(units);
    EXPECT_EQ(ToUtf16(bytes), units);
    EXPECT_EQ(ToUtf8(ToUtf16(bytes)), bytes);
    // A string built from UTF-16 must give the same units back and count one per unit.
    const CLbString s(units.c_str());
    EXPECT_EQ(U16(s.GetUTF16()), units);
    EXPECT_EQ(s.GetCharCount(), static_cast<int>(units.size()));
    // Malformed input settles into valid UTF-8 after one pass.
    const std::string cleaned = ToUtf8(ToUtf16("x\xC0\xAF\xED\xA0\x80y"));
    EXPECT_EQ(cleaned,
              "x"
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "y");
    EXPECT_EQ(ToUtf8(ToUtf16(cleaned)), cleaned);
}

// GetCachedUTF16 returns the copy without building it, so it is null until GetUTF16 runs and null
// again after any change. A copy that unshares gets its own cache while the original keeps a
// correct one.
TEST(CLbStringCodec, CachedCopyFollowsChanges) {
    CLbString s("ab");
    EXPECT_EQ(s.GetCachedUTF16(), nullptr);
    EXPECT_EQ(U16(s.GetUTF16()), u"ab");
    ASSERT_NE(s.GetCachedUTF16(), nullptr);
    s += "\xF0\x9F\x98\x80";
    EXPECT_EQ(s.GetCachedUTF16(), nullptr) << "a change makes the copy stale";
    EXPECT_EQ(s.GetCharCount(), 4);
    EXPECT_EQ(U16(s.GetUTF16()), u"ab\U0001F600");
    CLbString copy(s);
    copy[0] = 'X';
    EXPECT_EQ(U16(s.GetUTF16()), u"ab\U0001F600");
    EXPECT_EQ(U16(copy.GetUTF16()), u"Xb\U0001F600");
}

// --- Resources and system texts -------------------------------------------------------

class CMessageModule : public CLbModuleBase {
public:
    // This module supplies no error codes and one message, id 5.
    const STLbErrorTableEntry* GetErrorCodeTable() const override {
        static const STLbErrorTableEntry table[] = {{0, 0, nullptr}};
        return table;
    }
    const STLbErrorTableEntry* GetErrorMessageTable() const override {
        static const STLbErrorTableEntry table[] = {{5, 0, "Five"}, {0, 0, nullptr}};
        return table;
    }
};

// LoadString looks the id up in the module's message table and sets found; a missing id or a null
// module gives an empty string and false.
TEST(CLbStringResources, LoadStringTakesTheModulesMessageTable) {
    auto* module = new CMessageModule();
    bool found = false;
    EXPECT_STREQ(CLbString::LoadString(module, nullptr, 5, &found).GetUTF8(), "Five");
    EXPECT_TRUE(found);
    EXPECT_TRUE(CLbString::LoadString(module, nullptr, 6, &found).IsEmpty());
    EXPECT_FALSE(found);
    found = true;
    EXPECT_TRUE(CLbString::LoadString(nullptr, nullptr, 5, &found).IsEmpty());
    EXPECT_FALSE(found);
    module->Unreference();
}

// A known code gives a text ending in CR LF, different codes give different texts, and an unknown
// code gives an empty string.
TEST(CLbStringResources, SystemMessages) {
    const CLbString missing = CLbString::FormatSystemMessage(2);
    ASSERT_GT(missing.GetLength(), 2);
    EXPECT_STREQ(missing.GetUTF8() + missing.GetLength() - 2, "\r\n");
    EXPECT_NE(CLbString::FormatSystemMessage(10054).Compare(missing), 0);
    EXPECT_TRUE(CLbString::FormatSystemMessage(0xDEAD).IsEmpty());
}

}  // namespace
