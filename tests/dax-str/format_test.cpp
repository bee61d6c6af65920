/*
 * Tests the dax-str formatting engine. It covers printf-style conversions with extra ones of its
 * own, an escape flag for control and non-UTF-8 bytes, caps on width and precision, and cutting to
 * a buffer size. It also covers the UTF-16 variant and output through a caller-supplied sink. The
 * Format helper checks the length convention on every call, and death tests confirm that unknown
 * conversions end the process with code 1.
 */
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

std::string Format(const char *format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    // Formats through the va_list entry into a 1024-byte buffer. The returned length must equal
    // the text's length, or -1 when nothing was written, so every case also checks the return
    // convention.
    int length = String_FormatV(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    std::string text(buffer);
    EXPECT_EQ(length, text.empty() ? -1 : (int)text.size()) << format;
    return text;
}

// Holds a formatted text and its expectation. All formatting runs while the array is built, before
// any comparison.
struct Case {
    std::string actual;
    std::string expected;
};

TEST(Formatter, ConversionsGiveTheDocumentedText) {
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // widths, flags and signs
        {Format("%5d", 42), "   42"},
        {Format("%-5d|", 42), "42   |"},
        {Format("%05d", -42), "-0042"},
        {Format("%+d", 5), "+5"},
        {Format("% d", 5), " 5"},
        {Format("%+u", 5), "5"},
        {Format("%*d|", -4, 7), "7   |"},
        {Format("%.*d", -3, 5), "005"},
        {Format("%d", -2147483647 - 1), "-2147483648"},
        {Format("%u", 4294967295u), "4294967295"},
        // bases and prefixes
        {Format("%x", 255), "ff"},
        {Format("%#X", 255), "0XFF"},
        {Format("%#x", 0), "0"},
        {Format("%#o", 8), "010"},
        {Format("%#08x", 255), "0x000000ff"},
        {Format("%-#6x|", 255), "0xff  |"},
        {Format("%p", (void *)0x1A2B), "1A2B"},
        // integer sizes
        {Format("%I64d", 1099511627776ll), "1099511627776"},
        {Format("%lld", 1099511627776ll), "1099511627776"},
        {Format("%I64u", 18446744073709551615ull), "18446744073709551615"},
        {Format("%ld", 7), "7"},
        {Format("%Id", 7), "7"},
        {Format("%I6d", 7), "7"},
        // ordinals
        {Format("%r %r %r %r %r", 0, 1, 2, 3, 4), "0th 1st 2nd 3rd 4th"},
        {Format("%r %r %r %r %r", 11, 12, 13, 21, 22), "11th 12th 13th 21st 22nd"},
        {Format("%r %r %r", 101, 111, -2), "101st 111th -2nd"},
        {Format("%05r", 3), "003rd"},
        // characters, texts, percent
        {Format("%.3c", 'a'), "aaa"},
        {Format("[%.0c]", 'a'), "[]"},
        {Format("%c%c", 'o', 'k'), "ok"},
        {Format("%3c|", 'x'), "  x|"},
        {Format("%.3s", "abcdef"), "abc"},
        {Format("[%s]", (const char *)nullptr), "[]"},
        {Format("[%6s][%-6s]", "ab", "ab"), "[    ab][ab    ]"},
        {Format("%#s", "ab"), "ab"},
        {Format("100%%"), "100%"},
        {Format("100%"), "100%"},
        {Format("%!s", u"caf\u00e9"), "caf\xc3\xa9"},
        {Format("%!.2s", u"abcdef"), "abcdef"},
        {Format("[%!s]", (const char16_t *)nullptr), "[]"},
        // floating point
        {Format("%f", 1.5), "1.500000"},
        {Format("%.2f", 1234.5678), "1234.57"},
        {Format("%.0f", 2.5), "3"},
        {Format("%f", 0.0), "0.000000"},
        {Format("%.3f", 0.001), "0.001"},
        {Format("%.1f", 0.001), "0.0"},
        {Format("%e", 0.0), "0.000000e+00"},
        {Format("%E", 12345.678), "1.234568E+04"},
        {Format("%e", 1e100), "1.000000e+100"},
        {Format("%e", 1e-10), "1.000000e-10"},
        {Format("%g", 0.0001), "0.0001"},
        {Format("%g", 1e-5), "1e-05"},
        {Format("%g", 123456789.0), "1.23457e+08"},
        {Format("%g", 100.0), "100"},
        {Format("%g", 0.0), "0"},
        {Format("%#g", 100.0), "100.000"},
        {Format("%!g", 3.0), "3.0"},
        {Format("%G", 1e-5), "1E-05"},
        {Format("%08.3f", -1.5), "-001.500"},
        {Format("%+.1f", 2.5), "+2.5"},
        {Format("%#.0f", 2.0), "2."},
        {Format("%2.02f", 1.5), "1.50"},
        {Format("%f", inf), "Inf"},
        {Format("%+f", inf), "+Inf"},
        {Format("%f", -inf), "-Inf"},
        {Format("%08f", inf), "     Inf"},
        {Format("%f", std::nan("")), "NaN"},
        {Format("%.0f", 1e300).size() == 301 ? "ok" : "bad", "ok"},
    };
    // Further rules from the rows: %r appends an English ordinal suffix, with 11 to 13 taking "th"
    // and negatives keeping theirs. %.Nc repeats the character N times, and %! converts UTF-16
    // text to UTF-8 with the precision unused. %!g keeps ".0" on whole numbers, and %.0f rounds
    // 2.5 to 3. Inf and NaN are padded with spaces even under the 0 flag, and a null text prints
    // as nothing.
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Formatter, EscapeFlagShowsControlCharactersAndBytesThatAreNotUtf8) {
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"\x1b]0;OWNED\x07\x1b[2J", "\\x1b]0;OWNED\\x07\\x1b[2J"},
        {"a\tb\r\n\x7f", "a\\x09b\\x0d\\x0a\\x7f"},
        {"r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80", "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"}, // the one-character CSI of C1
        {"r\xe9sum\xe9", "r\\xe9sum\\xe9"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate is not UTF-8
        {"\xe2\x82", "\\xe2\\x82"},          // cut short
        {"plain [text] \\", "plain [text] \\"},
        {"invoice-\xe2\x80\xae"
         "fdp.exe",
         "invoice-\\xe2\\x80\\xae"
         "fdp.exe"}, // U+202E
        {"a\xe2\x80\x8b"
         "b\xef\xbb\xbf"
         "c\xe2\x81\xa6"
         "d", // U+200B, U+FEFF, U+2066
         "a\\xe2\\x80\\x8b"
         "b\\xef\\xbb\\xbf"
         "c\\xe2\\x81\\xa6"
         "d"},
        {"\xe2\x80\x90", "\xe2\x80\x90"}, // U+2010, a hyphen, shows as itself
    };
    // %~ writes each byte of C0 and C1 controls, DEL, surrogate encodings, invalid or cut UTF-8
    // and the listed invisible or direction characters as \xNN. Printable UTF-8 such as é, the
    // emoji and U+2010 passes unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(Format("%~s", c.text), c.shown) << c.text;
    // Width applies to the escaped text: \x01 becomes four characters, and three spaces fill out
    // the width of 7.
    EXPECT_EQ(Format("[%~-7s]", "\x01"), "[\\x01   ]");
    EXPECT_EQ(Format("%~!s", u"a\x1b\u00e9"), "a\\x1b\xc3\xa9");
    char16_t wide[32];
    String_FormatWide(wide, 32, u"%~s|%~!s", u"a\x1b\u0085\u00e9", "\x07");
    EXPECT_EQ(std::u16string(wide), u"a\\x1b\\x85\u00e9|\\x07");
    String_FormatWide(wide, 32, u"%~s", u"x\u202ey");
    EXPECT_EQ(std::u16string(wide), u"x\\u202ey");
}

TEST(Formatter, CapsWidthAndPrecision) {
    // Width and precision are capped: a width of 400 gives 340 characters, a %d precision of 400
    // gives 310, and %f stops at 165 digits after the point.
    EXPECT_EQ(Format("%400d", 1).size(), 340u);
    EXPECT_EQ(Format("%.1000f", 1.0), "1." + std::string(165, '0'));
    EXPECT_EQ(Format("%.400d", 1).size(), 310u);
    // Texts are not capped by the precision limit.
    std::string long_text(500, 'x');
    EXPECT_EQ(Format("%.450s", long_text.c_str()).size(), 450u);
}

TEST(Formatter, CutsAtSizeMinusTwo) {
    char buffer[16];
    // With size 10, at most size - 2 = 8 characters are written plus the terminator, and the
    // return value is that count.
    EXPECT_EQ(String_Format(buffer, 10, "%s", "abcdefghijkl"), 8);
    EXPECT_STREQ(buffer, "abcdefgh");
    // Once cut, later pieces add nothing.
    EXPECT_EQ(String_Format(buffer, 8, "%s%s", "abcdef", "ghij"), 6);
    EXPECT_STREQ(buffer, "abcdef");
    // Size 2 leaves room for no character, so only a terminator is written and -1 returned. Size 1
    // leaves the buffer untouched, as the kept 'z' shows. An empty format returns -1.
    EXPECT_EQ(String_Format(buffer, 2, "%s", "abc"), -1);
    EXPECT_STREQ(buffer, "");
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(String_Format(buffer, 1, "%s", "abc"), -1);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(String_Format(buffer, 16, ""), -1);
    EXPECT_STREQ(buffer, "");
}

TEST(Formatter, AppendFormatWritesBehindTheText) {
    char buffer[12] = "ab";
    // Writes after the existing text and returns only the added count. The cap still covers the
    // whole buffer: 12 - 2 = 10 characters in all, so only 5 digits fit after "ab-42".
    EXPECT_EQ(String_AppendFormat(buffer, sizeof buffer, "-%d", 42), 3);
    EXPECT_STREQ(buffer, "ab-42");
    EXPECT_EQ(String_AppendFormat(buffer, sizeof buffer, "%s", "0123456789"), 5);
    EXPECT_STREQ(buffer, "ab-4201234");
}

TEST(Formatter, OwnedTextIsReleased) {
    char *owned = strdup("temporary");
    // The test never frees owned and leaves its release to the %z conversion. A null pointer
    // prints as nothing.
    EXPECT_EQ(Format("<%z>", owned), "<temporary>");
    EXPECT_EQ(Format("<%z>", (char *)nullptr), "<>");
}

TEST(Formatter, WideEngine) {
    char16_t buffer[64];
    // Counts are in char16_t units: "name=" is 5, the padded 42 is 5, then "|", the euro sign with
    // two spaces, and "|ff", for 17 in total.
    EXPECT_EQ(String_FormatWide(buffer, 64, u"%s=%5d|%-3c|%x", u"name", 42, u'\u20ac', 255), 17);
    EXPECT_EQ(std::u16string(buffer), u"name=   42|\u20ac  |ff");
    EXPECT_EQ(String_FormatWide(buffer, 64, u"%!s", "caf\xc3\xa9"), 4);
    EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");
    // Size 6 allows 6 - 2 = 4 units, the same cut as in the narrow engine.
    EXPECT_EQ(String_FormatWide(buffer, 6, u"%s", u"abcdefgh"), 4);
    EXPECT_EQ(std::u16string(buffer), u"abcd");
}

struct Collected {
    std::string text;
    int calls = 0;
};

// Sink that appends each piece, counts the call and reports the whole piece as written, returning
// 1.
int Collect(void *context, const char *text, int32_t length, int32_t *written) {
    Collected *collected = (Collected *)context;
    collected->text.append(text, (size_t)length);
    collected->calls++;
    *written = length;
    return 1;
}

// Forwards its variable arguments as a va_list to String_FormatToSink, whose output arrives at the
// sink in pieces.
int CallEngine(void *context, StringSink sink, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = String_FormatToSink(format, arguments, context, sink);
    va_end(arguments);
    return result;
}

TEST(Formatter, EngineHandsPiecesToTheSink) {
    Collected collected;
    // "a%db%sc" reaches the sink as five pieces: the literals a, b and c and the two converted
    // values.
    EXPECT_EQ(CallEngine(&collected, Collect, "a%db%sc", 1, "x"), 1);
    EXPECT_EQ(collected.text, "a1bxc");
    EXPECT_EQ(collected.calls, 5);
    // Without a sink nothing is produced.
    EXPECT_EQ(CallEngine(nullptr, nullptr, "%d", 1), 1);
}

TEST(FormatterDeath, InvalidConversionIsFatal) {
    // The threadsafe style re-executes the test binary for each death check instead of forking a
    // process that has other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buffer[64];
    // An unsupported size prefix such as h, or a format that ends after a width, prints the error
    // and exits with code 1.
    EXPECT_EXIT(String_Format(buffer, 64, "%hd", 1), testing::ExitedWithCode(1),
                "Invalid string format type encountered \\[h\\]");
    EXPECT_EXIT(String_Format(buffer, 64, "%5"), testing::ExitedWithCode(1),
                "Invalid string format type encountered");
}

} // namespace
