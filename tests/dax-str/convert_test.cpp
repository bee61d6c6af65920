/*
 * Tests dax-str's conversions: text to numbers, bytes to hex, byte counts to size texts, and UTF-8
 * to and from UTF-16, plus CRC-32 and percent decoding. Each case checks both the return code and
 * what lands in the output, including on failure, truncation and malformed input.
 */
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(StringNumbers, ParsersSucceedOnNonZeroOrLeadingZero) {
    // The result column is the return code. Boolean words are accepted in any case, and digits are
    // read up to the first non-digit. As the rows show, a zero value reports success only for a
    // boolean word or text starting with the digit 0, so " 0" and "-0" report 0.
    struct {
        const char *text;
        int result;
        int32_t value;
    } cases[] = {
        {"true", 1, 1},
        {"FALSE", 1, 0},
        {"x", 0, 0},
        {"0", 1, 0},
        {"0x", 1, 0},
        {"12abc", 1, 12},
        {"", 0, 0},
        {" 0", 0, 0},
        {"-0", 0, 0},
        {" -42", 1, -42},
        {"99999999999", 1, 2147483647},
    };
    // Out-of-range text saturates: "99999999999" yields INT32_MAX and still reports success.
    for (const auto &c : cases) {
        // Seeded with 77 so each row also proves the output is overwritten, with 0, even when
        // parsing fails.
        int32_t value = 77;
        EXPECT_EQ(String_ToInt32(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int64_t big;
    // 1099511627776 is 2^40, which does not fit in int32_t and needs the 64-bit parser.
    EXPECT_EQ(String_ToInt64("1099511627776", &big), 1);
    EXPECT_EQ(big, 1099511627776ll);
    EXPECT_EQ(String_ToInt64("abc", &big), 0);
    float number;
    EXPECT_EQ(String_ToFloat("2.5", &number), 1);
    EXPECT_FLOAT_EQ(number, 2.5f);
    // Zero written as "0.0" still counts as success, unlike the word "zero".
    EXPECT_EQ(String_ToFloat("0.0", &number), 1);
    EXPECT_EQ(String_ToFloat("zero", &number), 0);
}

TEST(StringNumbers, FloatsIgnoreTheProcessLocale) {
    // Switches to a locale whose decimal separator is a comma. String_ToFloat must still read '.'
    // as the separator, so "2.5" gives 2.5 rather than stopping at 2.
    const char *previous = setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!previous)
        GTEST_SKIP() << "no German locale installed";
    float number;
    String_ToFloat("2.5", &number);
    // Restores the C locale before the check, so later tests run under C whatever the outcome.
    setlocale(LC_NUMERIC, "C");
    EXPECT_FLOAT_EQ(number, 2.5f);
}

TEST(StringHex, PairsWithTerminatorWhenRoomIsLeft) {
    const unsigned char data[] = {0x0A, 0xFF};
    char buffer[8];
    // Digits are written a whole byte pair at a time. Size 5 fits four digits and the terminator,
    // size 4 fits the digits without a terminator (the fifth byte keeps its 'z'), and size 3 fits
    // one pair plus the terminator. A zero size or zero data length returns 0.
    EXPECT_EQ(String_ToHex(buffer, 5, data, 2), 1);
    EXPECT_STREQ(buffer, "0aff");
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(String_ToHex(buffer, 4, data, 2), 1);
    EXPECT_EQ(std::string(buffer, 5), "0affz");
    EXPECT_EQ(String_ToHex(buffer, 3, data, 2), 1);
    EXPECT_STREQ(buffer, "0a");
    EXPECT_EQ(String_ToHex(buffer, 0, data, 2), 0);
    EXPECT_EQ(String_ToHex(buffer, 8, data, 0), 0);
}

TEST(StringByteSize, UnitsUpToGigabytes) {
    struct {
        unsigned long long count;
        const char *text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1073741824ull, "1.00GB"},
        {5ull << 30, "5.00GB"},
        {1ull << 40, "1024.00GB"},
    };
    for (const auto &c : cases) {
        char buffer[32];
        // The count is passed as its low and high 32-bit halves. Below 1024 the count prints bare;
        // 1048575 is just under 1048576, so it stays in KB as 1024.00KB. GB is the last unit, so
        // 2^40 reads 1024.00GB.
        EXPECT_EQ(String_FormatByteSize((uint32_t)c.count, (uint32_t)(c.count >> 32), buffer, 32),
                  1)
            << c.count;
        EXPECT_STREQ(buffer, c.text) << c.count;
    }
}

TEST(StringUtf, Utf8ToWide) {
    struct {
        const char *utf8;
        int result;
        std::u16string wide;
    } cases[] = {
        {"plain", 1, u"plain"},
        {"\xc3\xa9", 1, u"\u00e9"},
        {"\xe2\x82\xac", 1, u"\u20ac"},
        {"\xf0\x9f\x98\x80", 1, u"\U0001F600"}, // a surrogate pair
        // A byte that starts no valid sequence becomes U+FFFD, and the rest
        // is read on; the result says not all was valid.
        {"ab\xc0\x80z", 0, u"ab\ufffd\ufffdz"},                         // invalid lead
        {"a\xe0\x80\x80", 0, u"a\ufffd\ufffd\ufffd"},                   // overlong three-byte form
        {"\xf0\x80\x80\xaf", 0, u"\ufffd\ufffd\ufffd\ufffd"},           // overlong four-byte form
        {"a\xc3(", 0, u"a\ufffd("},                                     // missing continuation
        {"\xf8\x88\x80\x80\x80", 0, u"\ufffd\ufffd\ufffd\ufffd\ufffd"}, // five-byte form
        {"\xf4\x90\x80\x80", 0, u"\ufffd\ufffd\ufffd\ufffd"},           // above U+10FFFF
        {"\x80", 0, u"\ufffd"},                                         // lone continuation byte
        {"\xed\xa0\x80", 0, u"\ufffd\ufffd\ufffd"},                     // a surrogate's code
        {"\xe2\x82", 0, u"\ufffd\ufffd"},                               // cut off at the end
        // U+1002F must not become '/' by losing its high bits
        {"..\xf0\x90\x80\xaf", 1, u"..\U0001002F"},
    };
    for (const auto &c : cases) {
        char16_t buffer[16];
        // The size is in char16_t units, 16 here. The call returns 1 only when every byte was
        // valid UTF-8.
        EXPECT_EQ(String_Utf8ToWide(buffer, c.utf8, 16), c.result) << c.utf8;
        EXPECT_EQ(std::u16string(buffer), c.wide) << c.utf8;
    }
    char16_t small[3];
    // With room for 3 units, two characters fit plus the terminator, and the result is 0 for the
    // cut. A surrogate pair is never split, so after "a" only the terminator fits.
    EXPECT_EQ(String_Utf8ToWide(small, "abc", 3), 0);
    EXPECT_EQ(std::u16string(small), u"ab");
    EXPECT_EQ(String_Utf8ToWide(small, "a\xf0\x9f\x98\x80", 3), 0); // no room for the pair
    EXPECT_EQ(std::u16string(small), u"a");
}

TEST(StringUtf, WideToUtf8) {
    struct {
        std::u16string wide;
        int32_t size;
        std::string utf8;
    } cases[] = {
        {u"\u20ac", 8, "\xe2\x82\xac"},
        {u"\u20ac", 3, ""},
        {u"a\u00e9", 3, "a"},
        {u"a\u00e9", 4, "a\xc3\xa9"},
        {u"\U0001F600", 8, "\xf0\x9f\x98\x80"},
        {std::u16string(1, (char16_t)0xD800) + u"x", 8, "\xed\xa0\x80x"}, // lone surrogate
    };
    // Besides the cut cases, the last row shows that a lone high surrogate is written as its own
    // three-byte form rather than replaced.
    for (const auto &c : cases) {
        char buffer[16];
        memset(buffer, 'z', sizeof buffer);
        // The size is the output byte count including the terminator. A character whose whole
        // UTF-8 form does not fit is dropped, yet the call still returns 1: the euro sign needs 3
        // bytes plus a terminator, so size 3 gives "".
        EXPECT_EQ(String_WideToUtf8(buffer, c.wide.c_str(), c.size), 1) << c.utf8;
        EXPECT_EQ(std::string(buffer), c.utf8) << "size " << c.size;
        // Every byte from the end of the text up to size must be zero, so none of the 'z' fill
        // survives inside that range.
        for (int32_t i = (int32_t)c.utf8.size(); i < c.size; i++)
            EXPECT_EQ(buffer[i], 0) << "the rest is zero-filled";
        EXPECT_GE(String_Utf8LengthOfWide(c.wide.c_str()), (int32_t)c.utf8.size()) << c.utf8;
    }
    // The UTF-8 length excludes the terminator: 1 + 2 + 3 = 6 bytes for a, é and the euro sign.
    EXPECT_EQ(String_Utf8LengthOfWide(u"a\u00e9\u20ac"), 6);
}

TEST(StringUtf, RoundTripKeepsEveryCharacter) {
    const char *text = "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80/x";
    char16_t wide[64];
    ASSERT_EQ(String_Utf8ToWide(wide, text, 64), 1);
    char back[64];
    // Passes the UTF-8 length plus one for the terminator, exactly the size the text needs.
    String_WideToUtf8(back, wide, String_Utf8LengthOfWide(wide) + 1);
    EXPECT_STREQ(back, text);
}

TEST(StringCrc, Crc32OfZlib) {
    uint32_t crc;
    Crc32_Init(&crc);
    // "123456789" is the standard CRC-32 check input, and 0xCBF43926 is its known result,
    // confirming the Init, Update and Final steps together.
    Crc32_Update(&crc, "123456789", 9);
    Crc32_Final(&crc);
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(String_ChecksumWide(u"a", &crc), 1);
    EXPECT_EQ(crc, 0x3D3F4819u); // over the bytes 61 00
    EXPECT_EQ(String_ChecksumWide(u"/work/x", &crc), 1);
    EXPECT_EQ(crc, 0xA984A78Du);
}

} // namespace

namespace {

TEST(StringPercent, DecodesEscapesInPlace) {
    const struct {
        const char *text, *decoded;
    } cases[] = {
        {"p%40ss", "p@ss"}, {"%e9t%C3%A9", "\xe9t\xc3\xa9"},
        {"100%", "100%"},   {"%zz%4", "%zz%4"},
        {"a%2Fb", "a/b"},   {"", ""},
        {"%2525", "%25"}, // decoded once
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // Decoding rewrites the string's own buffer. Each three-byte escape shrinks to one byte, a
        // '%' without two hex digits after it is copied unchanged, and decoded output is not
        // scanned again, as "%2525" shows.
        String_PercentDecode(&text[0]);
        EXPECT_STREQ(text.c_str(), c.decoded) << c.text;
    }
    // String_HexValue accepts both letter cases and returns -1 for any character that is not a hex
    // digit.
    EXPECT_EQ(String_HexValue('f'), 15);
    EXPECT_EQ(String_HexValue('A'), 10);
    EXPECT_EQ(String_HexValue('g'), -1);
}

} // namespace
