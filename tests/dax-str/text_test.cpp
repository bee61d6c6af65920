/*
 * Tests the bounded copy, append, search, compare and in-place edit helpers of dax-str, in narrow
 * and UTF-16 forms. Sizes passed to them count the whole buffer including the terminator. Results
 * are 1 for success or a match and 0 otherwise, and a null text ends the process.
 */
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(StringCopy, BoundedCopiesAndAppends) {
    char dst[16];
    // Size 3 copies two characters plus the terminator and still returns 1. Size 0 writes nothing,
    // returns 0 and keeps the old contents.
    EXPECT_EQ(String_CopyN(dst, "hello", 3), 1);
    EXPECT_STREQ(dst, "he");
    strcpy(dst, "keep");
    EXPECT_EQ(String_CopyN(dst, "hello", 0), 0);
    EXPECT_STREQ(dst, "keep");

    struct {
        int32_t size;
        int result;
        const char *text;
    } appends[] = {{6, 1, "xyabc"}, {5, 1, "xyab"}, {4, 0, "xy"}, {0, 0, "xy"}};
    for (const auto &c : appends) {
        strcpy(dst, "xy");
        EXPECT_EQ(String_AppendN(dst, "abc", c.size), c.result) << c.size;
        EXPECT_STREQ(dst, c.text) << c.size;
    }
    strcpy(dst, "r+");
    String_Append(dst, "b");
    EXPECT_STREQ(dst, "r+b");

    char16_t wide[8] = u"ab";
    // Wide sizes count char16_t units: 6 holds "abcde" and the terminator, so "f" is dropped while
    // the call returns 1.
    EXPECT_EQ(String_AppendWideN(wide, u"cdef", 6), 1);
    EXPECT_EQ(std::u16string(wide), u"abcde");
    EXPECT_EQ(String_CopyWide(wide, u"wxyz", 3), 1);
    EXPECT_EQ(std::u16string(wide), u"wx");
    EXPECT_EQ(String_LengthWide(u"wide"), 4);
}

TEST(StringSearch, FindsPositionsOrNothing) {
    const char *text = "a/b/c";
    const char *at = text;
    // Found positions come back through the out pointer. A failed search sets it to null, and
    // searching for '\0' counts as not found.
    EXPECT_EQ(String_FindLastChar(text, '/', &at), 1);
    EXPECT_EQ(at, text + 3);
    EXPECT_EQ(String_FindChar(text, '/', &at), 1);
    EXPECT_EQ(at, text + 1);
    EXPECT_EQ(String_FindChar(text, '\0', &at), 0);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(String_FindLastChar("", 'a', &at), 0);

    const char *any = "a#b?c";
    EXPECT_EQ(String_FindAnyChar(any, "?#", &at), 1);
    EXPECT_EQ(at, any + 1);

    // An empty needle and an empty haystack both report no match.
    EXPECT_EQ(String_FindString("abc", "", &at), 0);
    EXPECT_EQ(String_FindString("", "a", &at), 0);
    const char *haystack = "aab abc";
    EXPECT_EQ(String_FindString(haystack, "abc", &at), 1);
    EXPECT_EQ(at, haystack + 4);
    EXPECT_EQ(String_FindString(haystack, "abcd", &at), 0);
    const char *header = "x-Location: y";
    // The case-insensitive search returns the position in the original text, the 'L' after "x-".
    EXPECT_EQ(String_FindStringNoCase(header, "LOCATION", &at), 1);
    EXPECT_EQ(at, header + 2);

    const char16_t *wide = u"C:/dir/file";
    const char16_t *wide_at;
    EXPECT_EQ(String_FindLastCharWide(wide, u'/', &wide_at), 1);
    EXPECT_EQ(wide_at, wide + 6);
    EXPECT_EQ(String_FindCharWide(wide, u'/', &wide_at), 1);
    EXPECT_EQ(wide_at, wide + 2);
}

TEST(StringCompare, OrdersAndEquality) {
    struct {
        const char *a, *b;
        int result, order, result_nocase, order_nocase;
    } cases[] = {
        {"ab", "abc", 0, -1, 0, -1},
        {"abc", "ab", 0, 1, 0, 1},
        {"abc", "abc", 1, 0, 1, 0},
        {"abc", "ABC", 0, 1, 1, 0},
        {"\x80", "a", 0, -1, 0, -1}, // bytes above 0x7F order below
                                     // ASCII
        {"", "", 1, 0, 1, 0},
    };
    for (const auto &c : cases) {
        // Seeded with 99 to prove order is always written. It is -1, 0 or 1, including when texts
        // differ only in length, and the no-case forms fold ASCII letters only.
        int32_t order = 99;
        EXPECT_EQ(String_Compare(c.a, c.b, &order), c.result) << c.a << "|" << c.b;
        EXPECT_EQ(order, c.order) << c.a << "|" << c.b;
        EXPECT_EQ(String_CompareNoCase(c.a, c.b, &order), c.result_nocase) << c.a;
        EXPECT_EQ(order, c.order_nocase) << c.a << "|" << c.b;
        EXPECT_EQ(String_Equals(c.a, c.b), c.result) << c.a << "|" << c.b;
        EXPECT_EQ(String_EqualsNoCase(c.a, c.b), c.result_nocase) << c.a << "|" << c.b;
    }
    // String_EqualsN compares at most n characters and stops at a shared end, so "ab" matches "ab"
    // for 5 but not "abc". An n of 0 counts as equal, and a negative n does not.
    EXPECT_EQ(String_EqualsN("abcx", "abcy", 3), 1);
    EXPECT_EQ(String_EqualsN("ab", "ab", 5), 1);
    EXPECT_EQ(String_EqualsN("ab", "abc", 5), 0);
    EXPECT_EQ(String_EqualsN("x", "y", 0), 1);
    EXPECT_EQ(String_EqualsN("x", "x", -1), 0);
    EXPECT_EQ(String_StartsWithNoCase("GET /a", "get "), 1);
    EXPECT_EQ(String_StartsWith("ab", "abc"), 0);
    // Every text starts with the empty prefix.
    EXPECT_EQ(String_StartsWith("ab", ""), 1);
    int32_t order;
    EXPECT_EQ(String_CompareWide(u"\u00e9", u"z", &order), 0);
    EXPECT_EQ(order, 1); // units compare unsigned
    EXPECT_EQ(String_EqualsWide(u"same", u"same"), 1);
    EXPECT_EQ(String_EqualsNoCaseWideN(u"FILE", u"file", 4), 1);
    EXPECT_EQ(String_EqualsNoCaseWideN(u"\u00c9", u"\u00e9", 1), 0); // ASCII folding only
}

TEST(StringEdit, TrimsAndReplaces) {
    struct {
        const char *input;
        char ch;
        const char *left, *right, *both;
    } cases[] = {
        {"///", '/', "", "", ""},
        {"  a b  ", ' ', "a b  ", "  a b", "a b"},
        {"x", ' ', "x", "x", "x"},
        {"", ' ', "", "", ""},
    };
    for (const auto &c : cases) {
        char text[16];
        strcpy(text, c.input);
        // Trimming works in place and removes the whole leading, trailing or both runs of the
        // given character, so a text made only of it becomes empty.
        String_TrimLeft(text, c.ch);
        EXPECT_STREQ(text, c.left) << "[" << c.input << "]";
        strcpy(text, c.input);
        String_TrimRight(text, c.ch);
        EXPECT_STREQ(text, c.right) << "[" << c.input << "]";
        strcpy(text, c.input);
        String_Trim(text, c.ch);
        EXPECT_STREQ(text, c.both) << "[" << c.input << "]";
    }
    char path[] = "a\\b\\c";
    // Takes the old and new characters before the text, and changes every occurrence in place.
    String_ReplaceChar('\\', '/', path);
    EXPECT_STREQ(path, "a/b/c");
    char16_t wide[] = u"a\\b";
    String_ReplaceCharWide(u'\\', u'/', wide);
    EXPECT_EQ(std::u16string(wide), u"a/b");
}

TEST(StringDeath, NullTextIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null text makes String_Length fail an assertion, which prints the message and exits with
    // code 1.
    EXPECT_EXIT(String_Length(nullptr), testing::ExitedWithCode(1), "ASSERT: Invalid pointer `'");
}

} // namespace
