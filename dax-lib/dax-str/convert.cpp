// Numbers, hexadecimal and byte-size texts, UTF-8 and UTF-16 conversion.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

int String_ToHex(char *buffer, int32_t size, const void *data, int32_t count) {
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(data);
    if (size <= 0 || count <= 0)
        return 0;
    static const char digits[] = "0123456789abcdef";
    const unsigned char *bytes = (const unsigned char *)data;
    int32_t at = 0;
    // Two digits per byte, high half first: the bytes 0x1F 0xA0 give "1fa0".
    for (int32_t i = 0; i < count && size - at > 1; i++) {
        buffer[at++] = digits[bytes[i] >> 4];
        buffer[at++] = digits[bytes[i] & 15];
    }
    if (at < size)
        buffer[at] = 0;
    return 1;
}

int String_HexValue(char digit) {
    return digit >= '0' && digit <= '9'   ? digit - '0'
           : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
           : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                          : -1;
}

int String_PercentDecode(char *text) {
    DEBUG_ASSERT_POINTER(text);
    // out never passes in, because each step reads at least as many characters as it writes, which
    // lets decoding run in place.
    char *out = text;
    for (const char *in = text; *in;) {
        int high, low;
        // The second digit is read only when the first is a hex digit, so a '%' near the end never
        // reads past the terminator; "a%41%4" becomes "aA%4".
        if (in[0] == '%' && (high = String_HexValue(in[1])) >= 0 &&
            (low = String_HexValue(in[2])) >= 0) {
            *out++ = (char)(high * 16 + low);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return 1;
}

// A text succeeds when its value is not 0 or when it begins with '0'.
static int Parsed(const char *text, bool nonzero) {
    // "42" and "0" succeed, while "abc" and " 0" both give the value 0 and fail.
    return nonzero || text[0] == '0';
}

int String_ToInt32(const char *text, int32_t *value) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(value);
    // The words are matched in any letter case before any digits are read, so "true" gives 1.
    if (String_EqualsNoCase(text, "TRUE")) {
        *value = 1;
        return 1;
    }
    if (String_EqualsNoCase(text, "FALSE")) {
        *value = 0;
        return 1;
    }
    long long parsed = strtoll(text, nullptr, 10);
    *value = parsed > INT32_MAX ? INT32_MAX : parsed < INT32_MIN ? INT32_MIN : (int32_t)parsed;
    return Parsed(text, *value != 0);
}

int String_ToInt64(const char *text, int64_t *value) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(value);
    *value = (int64_t)strtoll(text, nullptr, 10);
    return Parsed(text, *value != 0);
}

// Numbers are read in the C locale whatever locale a toolkit has set.
int String_ToFloat(const char *text, float *value) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(value);
    // The C locale object is made once, on the first call, and kept for the life of the program.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    *value = (float)strtod_l(text, nullptr, c_locale);
    return Parsed(text, *value != 0);
}

int String_FormatByteSize(uint32_t low, uint32_t high, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    double count = (double)high * 4294967296.0 + (double)low;
    // The unit is chosen in steps of 1024, and a nonzero high word always means gigabytes: low
    // 1536 gives 1536 / 1024 and prints "1.50KB".
    if (high != 0 || low >= 1073741824u)
        String_Format(buffer, size, "%2.02fGB", count / 1073741824.0);
    else if (low >= 1048576u)
        String_Format(buffer, size, "%2.02fMB", count / 1048576.0);
    else if (low >= 1024u)
        String_Format(buffer, size, "%2.02fKB", count / 1024.0);
    else
        String_Format(buffer, size, "%dB", (int)low);
    return 1;
}

// Code points above U+FFFF become surrogate pairs (keeping only the low 16
// bits would turn characters such as U+1002F into '/' and let a name smuggle
// path separators). A byte that starts no valid sequence becomes U+FFFD, as
// everywhere the library decodes UTF-8 (Platform_DecodeUtf8).
int String_Utf8ToWide(char16_t *wide, const char *utf8, int32_t size) {
    DEBUG_ASSERT_POINTER(wide);
    DEBUG_ASSERT_POINTER(utf8);
    if (size <= 0)
        return 0;
    const unsigned char *in = (const unsigned char *)utf8;
    size_t left = strlen(utf8);
    int32_t out = 0;
    int result = 1;
    while (left > 0) {
        uint32_t code = 0;
        int32_t length = Platform_DecodeUtf8(in, left, &code);
        // A length of 0 marks an invalid byte: the result becomes 0 and one byte is skipped, so
        // the loop always advances.
        if (length == 0) {
            result = 0;
            length = 1;
        }
        int units = code > 0xFFFF ? 2 : 1;
        // One slot stays for the terminator, and a pair that does not fit is dropped whole rather
        // than split.
        if (out + units > size - 1) {
            result = 0;
            break;
        }
        if (units == 2) {
            // U+1F600 less 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            code -= 0x10000;
            wide[out++] = (char16_t)(0xD800 + (code >> 10));
            wide[out++] = (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            wide[out++] = (char16_t)code;
        }
        in += length;
        left -= (size_t)length;
    }
    wide[out] = 0;
    return result;
}

static bool IsPair(const char16_t *wide) {
    return wide[0] >= 0xD800 && wide[0] <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF;
}

// A valid surrogate pair is one four-byte sequence; any other unit, a lone
// surrogate included, is encoded on its own.
int String_WideToUtf8(char *utf8, const char16_t *wide, int32_t size) {
    DEBUG_ASSERT_POINTER(utf8);
    DEBUG_ASSERT_POINTER(wide);
    // With no room nothing is written, and 1 is still returned.
    if (size <= 0)
        return 1;
    int32_t out = 0;
    while (*wide) {
        uint32_t code = *wide;
        int units = 1;
        // IsPair reads wide[1] only when wide[0] is a high surrogate, which is never the
        // terminator, so it stays within the text.
        if (IsPair(wide)) {
            code = 0x10000 + (((uint32_t)wide[0] - 0xD800) << 10) + ((uint32_t)wide[1] - 0xDC00);
            units = 2;
        }
        int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // A character that does not fit ends the conversion, so none is cut mid-sequence and one
        // slot stays for the terminator.
        if (out + length > size - 1)
            break;
        if (length == 1) {
            utf8[out++] = (char)code;
        } else {
            static const unsigned char marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
            // Continuation bytes are filled from the last one backwards, six bits each, and the
            // lead byte takes what is left with its length mark: U+1F600 gives F0 9F 98 80.
            for (int i = length - 1; i > 0; i--) {
                utf8[out + i] = (char)(0x80 | (code & 0x3F));
                code >>= 6;
            }
            utf8[out] = (char)(marks[length] | code);
            out += length;
        }
        wide += units;
    }
    // Zeroes every byte from the end of the text up to size, which also terminates it.
    for (int32_t i = out; i < size; i++)
        utf8[i] = 0;
    return 1;
}

int32_t String_Utf8LengthOfWide(const char16_t *wide) {
    DEBUG_ASSERT_POINTER(wide);
    int32_t length = 0;
    for (; *wide; wide++)
        length += *wide < 0x80 ? 1 : *wide < 0x800 ? 2 : 3;
    return length;
}
