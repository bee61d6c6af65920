// The printf-style engine, once over narrow and once over wide text. Each
// finished piece of text goes to an output sink; the engine never writes
// memory of its own callers.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Says how a conversion is produced: INTEGER and ORDINAL through FormatInteger, FIXED, EXPONENT
// and GENERAL through FormatFloat, the text kinds straight to the sink, and CHARACTER and PERCENT
// inline in Engine.
enum Kind { INTEGER, ORDINAL, FIXED, EXPONENT, GENERAL, CHARACTER, TEXT, OWNED_TEXT, PERCENT };

// prefix is what '#' puts before an integer; for the float kinds its first character is the
// exponent letter.
struct Conversion {
    char character;
    Kind kind;
    int base;
    bool is_signed;
    bool upper;
    const char *prefix;
};

// 'r' prints a number with its English ordinal suffix, 'z' prints a text and then frees it, and
// 'p' takes a pointer and prints it in uppercase hexadecimal.
const Conversion conversions[] = {
    {'d', INTEGER, 10, true, false, ""},    {'i', INTEGER, 10, true, false, ""},
    {'u', INTEGER, 10, false, false, ""},   {'o', INTEGER, 8, false, false, "0"},
    {'x', INTEGER, 16, false, false, "0x"}, {'X', INTEGER, 16, false, true, "0X"},
    {'p', INTEGER, 16, false, true, "0x"},  {'r', ORDINAL, 10, true, false, ""},
    {'f', FIXED, 0, false, false, ""},      {'e', EXPONENT, 0, false, false, "e"},
    {'E', EXPONENT, 0, false, false, "E"},  {'g', GENERAL, 0, false, false, "e"},
    {'G', GENERAL, 0, false, false, "E"},   {'c', CHARACTER, 0, false, false, ""},
    {'s', TEXT, 0, false, false, ""},       {'z', OWNED_TEXT, 0, false, false, ""},
    {'%', PERCENT, 0, false, false, ""},
};

// These limits keep every integer, character and float piece within work; text precision is capped
// separately at 100000 and never touches work.
const int MAX_WIDTH = 340;
const int MAX_PRECISION = 310;
const int MAX_FLOAT_PRECISION = 165;
// Large enough for 340 zeros with prefix, sign, digits and suffix, and for the
// longest fixed text (309 integer digits, point, 165 decimals).
const int WORK_SIZE = 600;

struct Specification {
    // bang is the '!' flag: for texts it takes the argument at the other character width, and for
    // floats it keeps the point and a 0 after it.
    bool space = false, bang = false, hash = false, plus = false, minus = false, zero = false;
    bool escape = false; // '~': text from outside, its control characters shown as \xHH
    int width = 0;
    // -1 means that no precision was given.
    int precision = -1;
    // Set by "ll" or "I64"; otherwise integers are read as int.
    bool wide64 = false;
    const Conversion *conversion = nullptr;
};

// The va_list sits in a struct passed by reference, so every helper consumes arguments from the
// same position whatever type va_list is on the platform.
struct Arguments {
    va_list list;
};

template <typename Char> struct Width;
template <> struct Width<char> {
    typedef StringSink Sink;
    typedef char16_t Other;
    // mask cuts an int or code unit to one character of the width, so 0x141 becomes 0x41 for
    // narrow text.
    static const unsigned mask = 0xFF;
};
template <> struct Width<char16_t> {
    typedef StringSinkWide Sink;
    typedef char Other;
    static const unsigned mask = 0xFFFF;
};

// A negative limit means no limit; otherwise at most limit units are read, so a precision bounds
// how far the text is read.
template <typename Char> int TextLength(const Char *text, int limit) {
    int length = 0;
    while ((limit < 0 || length < limit) && text[length])
        length++;
    return length;
}

// Text of the other width, converted into a plain-heap buffer.
char *Convert(const char16_t *wide) {
    // String_Utf8LengthOfWide never counts too few bytes, so the whole text fits.
    int32_t size = String_Utf8LengthOfWide(wide) + 1;
    char *text = (char *)malloc((size_t)size);
    if (text)
        String_WideToUtf8(text, wide, size);
    return text;
}
char16_t *Convert(const char *utf8) {
    // Each UTF-8 byte yields at most one UTF-16 unit (a four-byte sequence yields two), so the
    // byte count plus a terminator is enough.
    int32_t size = String_Length(utf8) + 1;
    char16_t *text = (char16_t *)malloc((size_t)size * sizeof(char16_t));
    if (text)
        String_Utf8ToWide(text, utf8, size);
    return text;
}

template <typename Char> int FormatInteger(Char *work, Specification &spec, Arguments &args) {
    const Conversion &conversion = *spec.conversion;
    uint64_t magnitude;
    bool negative = false;
    if (conversion.character == 'p') {
        magnitude = (uint64_t)(uintptr_t)va_arg(args.list, void *);
    } else if (conversion.is_signed) {
        int64_t value =
            spec.wide64 ? (int64_t)va_arg(args.list, long long) : (int64_t)va_arg(args.list, int);
        negative = value < 0;
        // Negating in unsigned arithmetic keeps the most negative 64-bit value exact.
        magnitude = negative ? 0 - (uint64_t)value : (uint64_t)value;
    } else {
        magnitude = spec.wide64 ? (uint64_t)va_arg(args.list, unsigned long long)
                                : (uint64_t)va_arg(args.list, unsigned);
    }
    Char sign = 0;
    if (conversion.is_signed)
        sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    // A zero value gets no '#' prefix.
    if (magnitude == 0)
        spec.hash = false;
    int precision = spec.precision;
    // The zero flag is folded into precision, less one slot for a sign: "%05d" of -42 makes
    // precision 4, which gives "-0042".
    if (spec.zero) {
        int wanted = sign ? spec.width - 1 : spec.width;
        if (wanted > precision)
            precision = wanted;
    }
    // Built from the right end of the work area leftwards.
    int start = WORK_SIZE;
    if (conversion.kind == ORDINAL) {
        uint64_t last = magnitude % 10;
        // A tens digit of 1 or a last digit above 3 takes "th". Otherwise the last digit picks a
        // pair from "thstndrd": 1 gives "st", 2 "nd", 3 "rd", 0 "th", so 11 prints "11th" and 22
        // prints "22nd".
        const char *suffix = last > 3 || (magnitude / 10) % 10 == 1 ? "th" : &"thstndrd"[2 * last];
        work[--start] = (Char)suffix[1];
        work[--start] = (Char)suffix[0];
    }
    const char *digits = conversion.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A do-while loop, so that 0 still gives one digit.
    do {
        work[--start] = (Char)digits[magnitude % (uint64_t)conversion.base];
        magnitude /= (uint64_t)conversion.base;
    } while (magnitude != 0);
    while (WORK_SIZE - start < precision)
        work[--start] = '0';
    if (sign)
        work[--start] = sign;
    if (spec.hash) {
        for (int i = TextLength(conversion.prefix, -1) - 1; i >= 0; i--)
            work[--start] = (Char)conversion.prefix[i];
    }
    int length = WORK_SIZE - start;
    // Moves the finished text from the right end to the start of work; copying forward works
    // because start is never below i.
    for (int i = 0; i < length; i++)
        work[i] = work[start + i];
    return length;
}

template <typename Char> int CopyAscii(Char *work, int at, const char *text) {
    for (; *text; text++)
        work[at++] = (Char)*text;
    return at;
}

// Digits come from repeated scaling of a double, not from an exact decimal
// conversion, so that every build prints the same digits.
template <typename Char> int FormatFloat(Char *work, const Specification &spec, double value) {
    Kind kind = spec.conversion->kind;
    int precision = spec.precision < 0 ? 6 : spec.precision;
    if (precision > MAX_FLOAT_PRECISION)
        precision = MAX_FLOAT_PRECISION;
    Char sign = 0;
    if (value < 0) {
        value = -value;
        sign = '-';
    } else {
        sign = spec.plus ? '+' : spec.space ? ' ' : 0;
    }
    if (kind == GENERAL && precision > 0)
        precision--;
    // Half a unit in the last printed place: 0.5 × 10^-precision.
    double rounding = 0.5;
    for (int i = 0; i < precision; i++)
        rounding *= 0.1;
    // For FIXED the rounding is absolute and added before scaling: "%.2f" of 0.999 becomes 1.004
    // and prints "1.00".
    if (kind == FIXED)
        value += rounding;
    if (std::isnan(value))
        return CopyAscii(work, 0, "NaN");
    int exponent = 0;
    if (value > 0) {
        // Normalises value into [1, 10) and counts the powers of ten in exponent; the upper loops
        // stop past 350, which only an infinite value reaches. Zero skips this and keeps exponent
        // 0.
        while (value >= 1e32 && exponent <= 350) {
            value *= 1e-32;
            exponent += 32;
        }
        while (value >= 1e8 && exponent <= 350) {
            value *= 1e-8;
            exponent += 8;
        }
        while (value >= 10 && exponent <= 350) {
            value *= 0.1;
            exponent++;
        }
        while (value < 1e-8) {
            value *= 1e8;
            exponent -= 8;
        }
        while (value < 1) {
            value *= 10;
            exponent--;
        }
    }
    if (exponent > 350)
        return CopyAscii(work, 0, sign == '-' ? "-Inf" : sign == '+' ? "+Inf" : "Inf");
    // Here the rounding is relative, added to the normalised value; if it carries to 10, value and
    // exponent are normalised again.
    if (kind == EXPONENT || kind == GENERAL) {
        value += rounding;
        if (value >= 10) {
            value *= 0.1;
            exponent++;
        }
    }
    int integer_digits = kind == EXPONENT ? 0 : exponent;
    bool point = precision > 0 || spec.hash || spec.bang;
    bool strip = false;
    if (kind == GENERAL) {
        strip = !spec.hash;
        // GENERAL keeps precision + 1 significant digits: "%g" of 1234.5 has precision 5 and
        // exponent 3, so it prints in fixed form with 2 decimals as "1234.50", and stripping turns
        // that into "1234.5".
        if (exponent < -4 || exponent > precision) {
            kind = EXPONENT;
            integer_digits = 0;
        } else {
            kind = FIXED;
            precision -= exponent;
        }
    }
    int calls = 0;
    // Each call takes the whole part as a digit and scales the fraction by ten. After 16 digits,
    // about what a double holds, it gives only zeros, and a whole part above 9 from drift is
    // clamped to 9.
    auto digit = [&]() -> Char {
        if (calls++ >= 16)
            return '0';
        int whole = (int)value;
        value = (value - whole) * 10;
        return (Char)('0' + (whole > 9 ? 9 : whole));
    };
    int n = 0;
    if (sign)
        work[n++] = sign;
    // A value below 1 in fixed form prints "0", then one zero after the point for each place
    // before the first significant digit, each taken from precision: "%.3f" of 0.05 gives "0.050".
    if (integer_digits < 0)
        work[n++] = '0';
    else
        for (int i = 0; i <= integer_digits; i++)
            work[n++] = digit();
    if (point)
        work[n++] = '.';
    while (integer_digits < 0 && ++integer_digits < 0) {
        work[n++] = '0';
        precision--;
    }
    for (int i = 0; i < precision; i++)
        work[n++] = digit();
    // '!' keeps a ".0" where stripping would leave a bare point.
    if (strip && point) {
        while (work[n - 1] == '0')
            n--;
        if (work[n - 1] == '.') {
            if (spec.bang)
                work[n++] = '0';
            else
                n--;
        }
    }
    if (kind == EXPONENT) {
        work[n++] = (Char)spec.conversion->prefix[0];
        if (exponent < 0) {
            work[n++] = '-';
            exponent = -exponent;
        } else {
            work[n++] = '+';
        }
        // The exponent has at least two digits, and three when it is above 99.
        if (exponent > 99) {
            work[n++] = (Char)('0' + exponent / 100);
            exponent %= 100;
        }
        work[n++] = (Char)('0' + exponent / 10);
        work[n++] = (Char)('0' + exponent % 10);
    }
    // Zero padding goes between the sign and the digits by shifting the text right: width 8 turns
    // "-1.50" into "-0001.50".
    if (spec.zero && !spec.minus && n < spec.width) {
        int at = sign ? 1 : 0;
        int fill = spec.width - n;
        for (int i = n - 1; i >= at; i--)
            work[i + fill] = work[i];
        for (int i = 0; i < fill; i++)
            work[at + i] = '0';
        n += fill;
    }
    return n;
}

template <typename Char>
void Send(typename Width<Char>::Sink sink, void *context, const Char *text, int length) {
    // The sink's result is ignored, so a sink that stops taking text, such as a cut string buffer,
    // simply drops the rest.
    int32_t written = 0;
    sink(context, text, length, &written);
}

template <typename Char>
void SendPadded(typename Width<Char>::Sink sink, void *context, const Specification &spec,
                const Char *text, int length) {
    static const Char spaces[] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // Spaces are sent in chunks of 32 from a fixed array; '-' puts them after the text, otherwise
    // they go before it.
    int padding = spec.width > length ? spec.width - length : 0;
    if (spec.minus)
        Send(sink, context, text, length);
    for (int left = padding; left > 0; left -= 32)
        Send(sink, context, spaces, left < 32 ? left : 32);
    if (!spec.minus)
        Send(sink, context, text, length);
}

template <typename Char> int ReadNumber(const Char *&cursor) {
    int value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        // Digits are still consumed once the value passes 100000, but it stops growing, so a long
        // number cannot overflow int.
        if (value < 100000)
            value = value * 10 + (*cursor - '0');
        cursor++;
    }
    return value;
}

template <typename Char>
const Char *ReadSpecification(const Char *cursor, Specification &spec, Arguments &args) {
    // Flags may come in any order and may repeat.
    for (;; cursor++) {
        switch (*cursor) {
        case ' ':
            spec.space = true;
            continue;
        case '!':
            spec.bang = true;
            continue;
        case '#':
            spec.hash = true;
            continue;
        case '+':
            spec.plus = true;
            continue;
        case '-':
            spec.minus = true;
            continue;
        case '0':
            spec.zero = true;
            continue;
        case '~':
            spec.escape = true;
            continue;
        }
        break;
    }
    if (*cursor == '*') {
        // A negative '*' width sets left justification and uses its magnitude.
        int64_t width = va_arg(args.list, int);
        if (width < 0) {
            spec.minus = true;
            width = -width;
        }
        spec.width = width > MAX_WIDTH ? MAX_WIDTH : (int)width;
        cursor++;
    } else {
        spec.width = ReadNumber(cursor);
        if (spec.width > MAX_WIDTH)
            spec.width = MAX_WIDTH;
    }
    if (*cursor == '.') {
        cursor++;
        if (*cursor == '*') {
            int64_t precision = va_arg(args.list, int);
            // A negative '*' precision is taken as its magnitude.
            precision = precision < 0 ? -precision : precision;
            spec.precision = precision > 100000 ? 100000 : (int)precision;
            cursor++;
        } else {
            spec.precision = ReadNumber(cursor);
        }
    }
    // A single 'l' is accepted and ignored, so an int is still read; only "ll" or "I64" select
    // 64-bit arguments.
    if (*cursor == 'l') {
        cursor++;
        if (*cursor == 'l') {
            spec.wide64 = true;
            cursor++;
        }
    } else if (*cursor == 'I') {
        cursor++;
        if (*cursor == '6') {
            cursor++;
            if (*cursor == '4') {
                spec.wide64 = true;
                cursor++;
            }
        }
    }
    // An unknown character leaves conversion null.
    for (const Conversion &conversion : conversions) {
        if (*cursor == (Char)conversion.character) {
            spec.conversion = &conversion;
            break;
        }
    }
    // Precision for numbers and characters is held to MAX_PRECISION so the zeros or repeats fit in
    // work; texts keep larger precisions, since they do not use work.
    if (spec.conversion && spec.conversion->kind != TEXT && spec.conversion->kind != OWNED_TEXT &&
        spec.precision > MAX_PRECISION)
        spec.precision = MAX_PRECISION;
    return cursor;
}

// The length of the UTF-8 sequence at text (at most length bytes) when it
// is well formed and not a C1 control character; 0 otherwise.
int Utf8Sequence(const unsigned char *text, int length) {
    unsigned char lead = text[0];
    // Leads below 0xC2 (continuation bytes and overlong two-byte leads) and above 0xF4 (beyond
    // U+10FFFF) start no sequence.
    int need = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (need == 0 || need > length)
        return 0;
    uint32_t value = lead & (0x7F >> need);
    for (int i = 1; i < need; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    // The two-byte minimum of 0xA0 rejects the C1 controls U+0080 to U+009F, so C2 85 is escaped
    // byte by byte as \xc2\x85. The other minimums reject overlong forms, and surrogates are
    // rejected as well.
    static const uint32_t minimum[] = {0, 0, 0xA0, 0x800, 0x10000};
    bool valid =
        value >= minimum[need] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    return valid ? need : 0;
}

// Characters that change how the text around them shows without showing
// themselves: zero-width ones, the bidirectional embeddings, overrides and
// isolates, and the byte order mark ("invoice-<U+202E>fdp.exe" shows as
// "invoice-exe.pdf").
static bool InvisibleFormat(unsigned code) {
    return (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

// The code point of a UTF-8 sequence of run bytes (checked already).
static unsigned CodePoint(const unsigned char *bytes, int run) {
    unsigned code = run == 1 ? bytes[0] : bytes[0] & (0x7F >> run);
    for (int i = 1; i < run; i++)
        code = (code << 6) | (bytes[i] & 0x3F);
    return code;
}

// Text that came from outside, made harmless for a terminal or a log: control
// characters (C0, DEL, C1), invisible formatting characters and bytes that
// are not UTF-8 become \xHH (each byte of them).
template <typename Char> void Escape(const Char *text, int length, std::basic_string<Char> &out) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < length; i++) {
        unsigned value = (unsigned)text[i] & Width<Char>::mask;
        int run = 1; // units that stand for one character
        // For narrow text run is 0 when the bytes at i are not valid UTF-8, and then that single
        // byte is escaped.
        if (sizeof(Char) == 1 && value >= 0x80)
            run = Utf8Sequence((const unsigned char *)text + i, length - i);
        unsigned code =
            sizeof(Char) == 1 && run > 1 ? CodePoint((const unsigned char *)text + i, run) : value;
        // A character that is not a control is copied whole; otherwise each of its units is
        // escaped, so U+202E in UTF-8 becomes \xe2\x80\xae.
        bool control = value < 0x20 || (value >= 0x7F && value < 0xA0) || InvisibleFormat(code);
        if (run > 0 && !control) {
            out.append(text + i, (size_t)run);
            i += run - 1;
            continue;
        }
        if (value > 0xFF) { // a wide unit
            const Char escaped[] = {'\\',
                                    'u',
                                    (Char)hex[(value >> 12) & 15],
                                    (Char)hex[(value >> 8) & 15],
                                    (Char)hex[(value >> 4) & 15],
                                    (Char)hex[value & 15]};
            out.append(escaped, 6);
            continue;
        }
        for (int unit = 0; unit < (run > 1 ? run : 1); unit++) {
            unsigned byte = (unsigned)text[i + unit] & Width<Char>::mask;
            const Char escaped[] = {'\\', 'x', (Char)hex[(byte >> 4) & 15], (Char)hex[byte & 15]};
            out.append(escaped, 4);
        }
        i += (run > 1 ? run : 1) - 1;
    }
}

template <typename Char>
void SendText(typename Width<Char>::Sink sink, void *context, const Specification &spec,
              const Char *text, int length) {
    // A null text skips escaping and goes through with length 0.
    if (!spec.escape || !text) {
        SendPadded<Char>(sink, context, spec, text, length);
        return;
    }
    std::basic_string<Char> escaped;
    Escape(text, length, escaped);
    SendPadded<Char>(sink, context, spec, escaped.data(), (int)escaped.size());
}

template <typename Char>
void FormatText(typename Width<Char>::Sink sink, void *context, const Specification &spec,
                Arguments &args) {
    typedef typename Width<Char>::Other Other;
    if (spec.bang) {
        // '!' reads a text of the other width and converts it to this width on the heap, where it
        // is freed once sent; precision does not limit it.
        const Other *other = va_arg(args.list, const Other *);
        Char *converted = other ? Convert(other) : nullptr;
        SendText<Char>(sink, context, spec, converted, converted ? TextLength(converted, -1) : 0);
        free(converted);
        return;
    }
    Char *text = va_arg(args.list, Char *);
    int length = text ? TextLength(text, spec.precision) : 0;
    SendText<Char>(sink, context, spec, text, length);
    // For 'z' the text is freed after sending, so it must come from malloc; a null pointer reaches
    // free, which accepts it.
    if (spec.conversion->kind == OWNED_TEXT)
        free(text);
}

template <typename Char>
int Engine(const Char *format, va_list arguments, void *context, typename Width<Char>::Sink sink) {
    // Without a sink nothing is read or written.
    if (!sink)
        return 1;
    Arguments args;
    // A copy is consumed, so the caller's list stays usable.
    va_copy(args.list, arguments);
    Char work[WORK_SIZE];
    const Char *cursor = format;
    while (*cursor) {
        const Char *run = cursor;
        while (*cursor && *cursor != '%')
            cursor++;
        if (cursor > run)
            Send(sink, context, run, (int)(cursor - run));
        if (!*cursor)
            break;
        cursor++;
        // A '%' at the very end of the format is sent as itself.
        if (!*cursor) {
            static const Char percent[] = {'%', 0};
            Send(sink, context, percent, 1);
            break;
        }
        Specification spec;
        cursor = ReadSpecification(cursor, spec, args);
        if (!spec.conversion) {
            // Reports an unknown conversion character through the debug check.
            DEBUG_LOCK();
            Debug_Check(0, "Invalid string format type encountered [%c]", (int)*cursor);
        }
        int length = 0;
        switch (spec.conversion->kind) {
        case INTEGER:
        case ORDINAL:
            length = FormatInteger(work, spec, args);
            break;
        case FIXED:
        case EXPONENT:
        case GENERAL:
            length = FormatFloat(work, spec, va_arg(args.list, double));
            break;
        case CHARACTER: {
            Char character = (Char)((unsigned)va_arg(args.list, int) & Width<Char>::mask);
            // A precision repeats the character: "%.3c" of 'x' sends "xxx".
            int count = spec.precision < 0 ? 1 : spec.precision;
            for (; length < count; length++)
                work[length] = character;
            break;
        }
        case TEXT:
        // Texts go straight to the sink without using work, so their length is not bounded by
        // WORK_SIZE; cursor then steps past the conversion character.
        case OWNED_TEXT:
            FormatText<Char>(sink, context, spec, args);
            cursor++;
            continue;
        case PERCENT:
            work[length++] = '%';
            break;
        }
        SendPadded<Char>(sink, context, spec, work, length);
        cursor++;
    }
    va_end(args.list);
    return 1;
}

} // namespace

// Runs the narrow engine and always returns 1.
int String_FormatToSink(const char *format, va_list arguments, void *context, StringSink sink) {
    DEBUG_ASSERT_POINTER(format);
    return Engine<char>(format, arguments, context, sink);
}

int String_FormatToSinkWide(const char16_t *format, va_list arguments, void *context,
                            StringSinkWide sink) {
    DEBUG_ASSERT_POINTER(format);
    return Engine<char16_t>(format, arguments, context, sink);
}
