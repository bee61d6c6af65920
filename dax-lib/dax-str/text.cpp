// Bounded copies, searches, comparisons and in-place edits of texts.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

// Folds only the ASCII letters a to z; every other byte, including bytes above 127, is returned
// unchanged. The case-insensitive search, compare and prefix tests all fold both sides through it.
static char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// Folds only u'A' to u'Z'. Only String_EqualsNoCaseWideN uses it, so the wide fold runs toward
// lower case while the narrow one runs toward upper.
static char16_t LowerWide(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? (char16_t)(c - u'A' + u'a') : c;
}

// Counts units up to the terminator with no bound, so the text must be terminated. Shared by the
// narrow and wide entry points and by the append and trim code.
template <typename Char> static int32_t Length(const Char *text) {
    int32_t length = 0;
    while (text[length])
        length++;
    return length;
}

// ---- Length and copy -------------------------------------------------------

int32_t String_Length(const char *text) {
    DEBUG_ASSERT_POINTER(text);
    return Length(text);
}

int32_t String_LengthWide(const char16_t *text) {
    DEBUG_ASSERT_POINTER(text);
    return Length(text);
}

int String_Copy(char *dst, const char *src) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    // Copies the terminator too, with no size check: dst must hold Length(src) + 1 units.
    while ((*dst++ = *src++) != 0) {
    }
    return 1;
}

// size is dst's capacity in units, terminator included. Input too long is cut and still gives 1:
// size 4 with "hello" yields "hel". A size of 1 yields an empty text, and size <= 0 writes nothing
// and gives 0.
template <typename Char> static int CopyN(Char *dst, const Char *src, int32_t size) {
    if (size <= 0)
        return 0;
    int32_t i = 0;
    for (; i < size - 1 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
    return 1;
}

int String_CopyN(char *dst, const char *src, int32_t size) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    return CopyN(dst, src, size);
}

int String_CopyWide(char16_t *dst, const char16_t *src, int32_t size) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    return CopyN(dst, src, size);
}

int String_Append(char *dst, const char *src) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    // Unbounded like String_Copy; src is written over dst's terminator.
    return String_Copy(dst + Length(dst), src);
}

template <typename Char> static int AppendN(Char *dst, const Char *src, int32_t size) {
    if (size <= 0)
        return 0;
    int32_t length = Length(dst);
    // When the joined text would pass size, 0 is returned and dst is left untouched, rather than
    // appending part of src.
    if (length + Length(src) > size)
        return 0;
    int32_t i = length;
    // size - i > 1 keeps one unit for the terminator. For dst "ab", src "cd" and size 5, c and d
    // go to slots 2 and 3 and the terminator to slot 4.
    for (; size - i > 1 && *src; i++)
        dst[i] = *src++;
    dst[i] = 0;
    return 1;
}

int String_AppendN(char *dst, const char *src, int32_t size) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    return AppendN(dst, src, size);
}

int String_AppendWideN(char16_t *dst, const char16_t *src, int32_t size) {
    DEBUG_ASSERT_POINTER(dst);
    DEBUG_ASSERT_POINTER(src);
    return AppendN(dst, src, size);
}

// ---- Searching -------------------------------------------------------------

template <typename Char> static int FindChar(const Char *text, Char ch, const Char **position) {
    *position = nullptr;
    // The loop stops at the terminator, so a search for 0 never matches and gives 0 with *position
    // null.
    for (; *text; text++) {
        if (*text == ch) {
            *position = text;
            return 1;
        }
    }
    return 0;
}

template <typename Char> static int FindLastChar(const Char *text, Char ch, const Char **position) {
    *position = nullptr;
    // Starts at the terminator and pre-decrements before each read, so the last unit is checked
    // first and no unit before text is ever read.
    for (const Char *at = text + Length(text); at > text;) {
        if (*--at == ch) {
            *position = at;
            return 1;
        }
    }
    return 0;
}

int String_FindChar(const char *text, char ch, const char **position) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(position);
    return FindChar(text, ch, position);
}

int String_FindLastChar(const char *text, char ch, const char **position) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(position);
    return FindLastChar(text, ch, position);
}

int String_FindCharWide(const char16_t *text, char16_t ch, const char16_t **position) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(position);
    return FindChar(text, ch, position);
}

int String_FindLastCharWide(const char16_t *text, char16_t ch, const char16_t **position) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(position);
    return FindLastChar(text, ch, position);
}

int String_FindAnyChar(const char *text, const char *set, const char **position) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(set);
    DEBUG_ASSERT_POINTER(position);
    *position = nullptr;
    for (; *text; text++) {
        // Each text unit is tested against the whole set, so the earliest text position wins, not
        // the earliest set member. An empty set never matches.
        for (const char *s = set; *s; s++) {
            if (*text == *s) {
                *position = text;
                return 1;
            }
        }
    }
    return 0;
}

static int FindString(const char *text, const char *sub, const char **position, bool fold) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(sub);
    DEBUG_ASSERT_POINTER(position);
    *position = nullptr;
    // An empty sub counts as not found, not as a match at the start.
    if (!*sub)
        return 0;
    for (; *text; text++) {
        int32_t i = 0;
        // The text[i] test stops the match at the end of text, so no unit past the terminator is
        // read near the end.
        while (sub[i] && text[i] && (fold ? Upper(text[i]) == Upper(sub[i]) : text[i] == sub[i]))
            i++;
        // Only a fully consumed sub is a match. In "abcab" with sub "cab", this first holds at
        // text + 2.
        if (!sub[i]) {
            *position = text;
            return 1;
        }
    }
    return 0;
}

int String_FindString(const char *text, const char *sub, const char **position) {
    return FindString(text, sub, position, false);
}

int String_FindStringNoCase(const char *text, const char *sub, const char **position) {
    return FindString(text, sub, position, true);
}

// ---- Comparing -------------------------------------------------------------

static int Compare(const char *a, const char *b, int32_t *order, bool fold) {
    DEBUG_ASSERT_POINTER(a);
    DEBUG_ASSERT_POINTER(b);
    int32_t ignored;
    // Lets the Equals wrappers pass null when they need no order.
    if (!order)
        order = &ignored;
    for (; *a; a++, b++) {
        // Both units are compared as signed char, so bytes above 127 sort before ASCII.
        signed char x = (signed char)(fold ? Upper(*a) : *a);
        signed char y = (signed char)(fold ? Upper(*b) : *b);
        // When b ends first, its terminator is compared as an ordinary 0 and stops the loop here.
        if (x != y) {
            *order = x < y ? -1 : 1;
            return 0;
        }
    }
    *order = *b ? -1 : 0;
    return *b ? 0 : 1;
}

int String_Compare(const char *a, const char *b, int32_t *order) {
    // The order pointer is required here, unlike in String_Equals.
    DEBUG_ASSERT_POINTER(order);
    return Compare(a, b, order, false);
}

int String_Equals(const char *a, const char *b) {
    return Compare(a, b, nullptr, false);
}

int String_CompareNoCase(const char *a, const char *b, int32_t *order) {
    DEBUG_ASSERT_POINTER(order);
    return Compare(a, b, order, true);
}

int String_EqualsNoCase(const char *a, const char *b) {
    return Compare(a, b, nullptr, true);
}

int String_EqualsN(const char *a, const char *b, int32_t n) {
    DEBUG_ASSERT_POINTER(a);
    DEBUG_ASSERT_POINTER(b);
    if (n < 0)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        // The mismatch is tested before the terminator, so a ending while b goes on gives 0. A
        // shared terminator before n gives 1. An n of 0 gives 1.
        if (a[i] != b[i])
            return 0;
        if (!a[i])
            return 1;
    }
    return 1;
}

static int StartsWith(const char *text, const char *prefix, bool fold) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(prefix);
    // An empty prefix always gives 1. A shorter text fails on its own terminator, so nothing past
    // it is read.
    for (; *prefix; prefix++, text++) {
        if (fold ? Upper(*text) != Upper(*prefix) : *text != *prefix)
            return 0;
    }
    return 1;
}

int String_StartsWith(const char *text, const char *prefix) {
    return StartsWith(text, prefix, false);
}

int String_StartsWithNoCase(const char *text, const char *prefix) {
    return StartsWith(text, prefix, true);
}

int String_CompareWide(const char16_t *a, const char16_t *b, int32_t *order) {
    DEBUG_ASSERT_POINTER(a);
    DEBUG_ASSERT_POINTER(b);
    int32_t ignored;
    if (!order)
        order = &ignored;
    for (; *a; a++, b++) {
        // char16_t is unsigned, so unlike the narrow compare, units above 0x7FFF sort last.
        if (*a != *b) {
            *order = *a < *b ? -1 : 1;
            return 0;
        }
    }
    *order = *b ? -1 : 0;
    return *b ? 0 : 1;
}

int String_EqualsWide(const char16_t *a, const char16_t *b) {
    return String_CompareWide(a, b, nullptr);
}

int String_EqualsNoCaseWideN(const char16_t *a, const char16_t *b, int32_t n) {
    DEBUG_ASSERT_POINTER(a);
    DEBUG_ASSERT_POINTER(b);
    if (n < 0)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        if (LowerWide(a[i]) != LowerWide(b[i]))
            return 0;
        if (!a[i])
            return 1;
    }
    return 1;
}

// ---- Editing in place ------------------------------------------------------

int String_ReplaceChar(char from, char to, char *text) {
    DEBUG_ASSERT_POINTER(text);
    // Replaces every occurrence. A from of 0 never matches, since the loop stops at the
    // terminator.
    for (; *text; text++) {
        if (*text == from)
            *text = to;
    }
    return 1;
}

int String_ReplaceCharWide(char16_t from, char16_t to, char16_t *text) {
    DEBUG_ASSERT_POINTER(text);
    for (; *text; text++) {
        if (*text == from)
            *text = to;
    }
    return 1;
}

int String_TrimLeft(char *text, char ch) {
    DEBUG_ASSERT_POINTER(text);
    int32_t skip = 0;
    // Counts the leading run of ch. A ch of 0 counts nothing, because the text[skip] test fails
    // first.
    while (text[skip] && text[skip] == ch)
        skip++;
    if (skip > 0) {
        int32_t i = 0;
        // Shifts the rest down by skip, terminator included: "--ab" with '-' becomes "ab".
        while ((text[i] = text[i + skip]) != 0)
            i++;
    }
    return 1;
}

int String_TrimRight(char *text, char ch) {
    DEBUG_ASSERT_POINTER(text);
    int32_t length = Length(text);
    // Writes a terminator over each trailing ch. The memory is not shortened or freed.
    while (length > 0 && text[length - 1] == ch)
        text[--length] = 0;
    return 1;
}

int String_Trim(char *text, char ch) {
    // Left then right; the result is that of the right trim, which is always 1.
    String_TrimLeft(text, ch);
    return String_TrimRight(text, ch);
}
