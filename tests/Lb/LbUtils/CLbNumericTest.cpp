/*
 * Tests the text-to-number parser against tables of inputs. It covers signed and unsigned 32-bit,
 * 16-bit and 64-bit integers with an optional hex prefix and strict mode, a fixed radix, floating
 * point and GUID text forms. Most cases preset the output and expect failure to leave it
 * untouched. The 64-bit and GUID parsers instead zero their output on failure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/CLbString.h"

namespace {

constexpr int kFail = 0x7EADBEEF;  // marks "output left untouched"

struct SIntCase {
    const char* text;
    bool strict;
    bool ok;
    long long value;
};

TEST(CLbNumeric, ParseInt32Table) {
    // A leading blank fails, and trailing blanks pass unless strict. A sign may not precede a hex
    // prefix. The range is exactly -2147483648 to 2147483647. More than 10 significant decimal or
    // 8 significant hex digits fail, though leading zeros do not count.
    const SIntCase cases[] = {
        {"0x1F", false, true, 31},
        {"0X1f", false, true, 31},
        {"-0x1F", false, false, 0},
        {" 5", false, false, 0},
        {"5 ", false, true, 5},
        {"5 ", true, false, 0},
        {"5 \t", false, true, 5},
        {"5 x", false, false, 0},
        {"-2147483648", false, true, -2147483647LL - 1},
        {"2147483647", false, true, 2147483647},
        {"2147483648", false, false, 0},
        {"-2147483649", false, false, 0},
        {"+7", false, true, 7},
        {"-", false, false, 0},
        {"+", false, false, 0},
        {"", false, false, 0},
        {"+-1", false, false, 0},
        {"12a", false, false, 0},
        {"0x7FFFFFFF", false, true, 2147483647},
        {"0x80000000", false, false, 0},
        {"0x", false, false, 0},
        {"07", false, true, 7},
        {"00000000000042", false, true, 42},  // leading zeros are not significant
        {"12345678901", false, false, 0},     // 11 significant digits
        {"0x000000001", false, true, 1},
        {"0x123456789", false, false, 0},  // 9 significant hex digits
    };
    for (const auto& c : cases) {
        CLbNumeric parser(c.text);
        parser.SetStrict(c.strict);
        int32_t out = kFail;
        EXPECT_EQ(parser.ParseInt32(&out), c.ok) << '"' << c.text << '"';
        // A failed parse must leave the sentinel in place, so any partial write is caught.
        EXPECT_EQ(out, c.ok ? c.value : kFail) << '"' << c.text << '"';
    }
}

TEST(CLbNumeric, ParseUnsignedTable) {
    const struct {
        const char* text;
        bool strict;
        bool ok;
        unsigned long long value;
    } cases[] = {
        {"", false, true, 0},
        {"   ", false, true, 0},
        {"", true, true, 0},
        {"   ", true, false, 0},
        {"  12", false, true, 12},
        {"  12", true, false, 0},
        {"12  ", false, true, 12},
        {"4294967295", false, true, 4294967295ull},
        {"4294967296", false, false, 0},
        {"0x", false, false, 0},
        {"0xFFFFFFFF", false, true, 4294967295ull},
        {"0xffff", false, true, 65535},
        {" 0x10", false, false, 0},  // the prefix counts only at the very start
        {"+1", false, false, 0},
        {"-1", false, false, 0},
        {"1 2", false, false, 0},
    };
    for (const auto& c : cases) {
        CLbNumeric parser(c.text);
        parser.SetStrict(c.strict);
        uint32_t out = kFail;
        EXPECT_EQ(parser.ParseUInt32(&out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : static_cast<uint32_t>(kFail)) << '"' << c.text << '"';
        unsigned long wide = 9;
        // The unsigned long overload must give the same results and leave 9 on failure.
        EXPECT_EQ(parser.ParseUInt32(&wide), c.ok);
        EXPECT_EQ(wide, c.ok ? c.value : 9ul);
    }
    const struct {
        const char* text;
        bool ok;
        uint16_t value;
    } shorts[] = {{"65535", true, 65535}, {"65536", false, 0}, {"0xFFFF", true, 65535}, {"0x10000", false, 0}};
    for (const auto& c : shorts) {
        uint16_t out = 7;
        EXPECT_EQ(CLbNumeric(c.text).ParseUInt16(&out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 7) << c.text;
    }
}

TEST(CLbNumeric, FixedRadix) {
    CLbNumeric hex("ff");
    // With radix 16, digits are read as hex without any prefix. With radix 10 below, both "0x10"
    // and "ff" fail.
    hex.SetRadix(16);
    uint32_t out = 0;
    EXPECT_TRUE(hex.ParseUInt32(&out));
    EXPECT_EQ(out, 255u);
    int32_t signedOut = 0;
    EXPECT_TRUE(hex.ParseInt32(&signedOut)) << "a hex digit may lead with radix 16";
    EXPECT_EQ(signedOut, 255);

    CLbNumeric dec("0x10");
    dec.SetRadix(10);
    EXPECT_FALSE(dec.ParseUInt32(&out)) << "a fixed radix never skips a prefix";
    CLbNumeric decHex("ff");
    decHex.SetRadix(10);
    EXPECT_FALSE(decHex.ParseUInt32(&out));
}

TEST(CLbNumeric, ParseUInt64Table) {
    const struct {
        const char* text;
        bool strict;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"18446744073709551615", false, true, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", false, false, 0},  // refused, never wrapped
        {"99999999999999999999", false, false, 0},
        {"12abc", false, false, 0},
        {"12 x", false, true, 12},
        {"12 x", true, false, 0},
        {" 12", false, true, 0},
        {"", false, true, 0},
        {"0x10", false, false, 0},
    };
    for (const auto& c : cases) {
        CLbNumeric parser(c.text);
        parser.SetStrict(c.strict);
        uint64_t out = 77;
        EXPECT_EQ(parser.ParseUInt64(&out), c.ok) << c.text;
        // Every failing case expects 0, so a failure overwrites the preset 77.
        EXPECT_EQ(out, c.value) << c.text << ": failure zeroes the result";
    }
}

TEST(CLbNumeric, ParseFloatingPoint) {
    double d = -1;
    EXPECT_TRUE(CLbNumeric("2.5e3").ParseDouble(&d));
    EXPECT_DOUBLE_EQ(d, 2500.0);
    // Text that is not a number still succeeds and gives 0.0. A leading blank before a float is
    // accepted.
    EXPECT_TRUE(CLbNumeric("nonsense").ParseDouble(&d));
    EXPECT_EQ(d, 0.0);
    float f = -1;
    EXPECT_TRUE(CLbNumeric(" -0.25").ParseFloat(&f));
    EXPECT_FLOAT_EQ(f, -0.25f);
}

TEST(CLbNumeric, ParseGUIDForms) {
    const GUID expected = {0x0748D919, 0xD117, 0x4E0B, {0x98, 0x35, 0x04, 0xF3, 0x79, 0x42, 0xA5, 0xE5}};
    // The accepted forms are: braced with dashes, 32 bare hex digits in either case, an opening
    // brace with a partly dashed body and no closing brace, and dashed text followed by other
    // words.
    const char* good[] = {
        "{0748D919-D117-4e0b-9835-04F37942A5E5}",
        "0748D919D1174E0B983504F37942A5E5",
        "0748d919d1174e0b983504f37942a5e5",
        "{0748D919-D117-4e0b-983504F37942A5E5",
        "0748D919-D117-4E0B-9835-04F37942A5E5 trailing",
    };
    for (const char* text : good) {
        GUID g{};
        EXPECT_TRUE(CLbNumeric(text).ParseGUID(&g)) << text;
        EXPECT_EQ(g, expected) << text;
    }
    // And the text form of the string class reads back.
    GUID back{};
    // Formatting the GUID with the string class and parsing the result gives back the same value.
    EXPECT_TRUE(CLbNumeric(CLbString(expected)).ParseGUID(&back));
    EXPECT_EQ(back, expected);

    // The refused forms are: a short first group, a short last group, a dash inside the fourth
    // group, empty text, and a non-hex character.
    const char* bad[] = {"{0748D91-D117-4e0b-9835-04F37942A5E5}", "{0748D919-D117-4e0b-9835-04F37942A5E}",
                         "{0748D919-D117-4e0b-98-35-04F37942A5E5}", "", "{0748D919-D1G7-4e0b-9835-04F37942A5E5}"};
    for (const char* text : bad) {
        GUID g = expected;
        EXPECT_FALSE(CLbNumeric(text).ParseGUID(&g)) << text;
        EXPECT_EQ(g, GUID{}) << text << ": failure zeroes the GUID";
    }
}

}  // namespace
