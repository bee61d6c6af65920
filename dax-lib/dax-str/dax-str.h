// Strings: the library's own formatter (narrow and wide) with its string
// buffer sink, and the text utilities.
// Builds on dax-core (assertions) and the platform layer (the UTF-8 decoder).
#pragma once

#include <cstdarg>
#include <cstdint>

// ---- Formatter output ------------------------------------------------------

typedef int (*StringSink)(void *context, const char *text, int32_t length, int32_t *written);
typedef int (*StringSinkWide)(void *context, const char16_t *text, int32_t length,
                              int32_t *written);

#define STRINGBUFFER_CUT 2

// A sink over a caller's fixed array that cuts the text cleanly at its end.
typedef struct StringBufferStruct {
    const char *type;
    char *start;
    char *current;
    char16_t *start_wide;
    char16_t *current_wide;
    int32_t length;
    int32_t capacity;
    int32_t errors;
} StringBufferStruct;

extern const char STRINGBUFFER_TYPE[];

// ---- Formatting ------------------------------------------------------------

// Results: characters stored (terminator excluded), or -1 when none.
// The flag '~' on a text ("%~s") marks text from outside (addresses, server
// replies, page links): its control characters (C0, DEL, C1) and bytes that
// are not UTF-8 are written as \xHH, so they cannot drive a terminal.
int String_Format(char *buffer, int32_t size, const char *format, ...);
int String_FormatV(char *buffer, int32_t size, const char *format, va_list arguments);
int String_AppendFormat(char *buffer, int32_t size, const char *format, ...);
int String_FormatWide(char16_t *buffer, int32_t size, const char16_t *format, ...);
int String_FormatWideV(char16_t *buffer, int32_t size, const char16_t *format, va_list arguments);
int String_FormatToSink(const char *format, va_list arguments, void *context, StringSink sink);
int String_FormatToSinkWide(const char16_t *format, va_list arguments, void *context,
                            StringSinkWide sink);

// A sink over a caller's array of capacity characters (the terminator
// included) for the formatter; Finish terminates what it holds.
int StringBuffer_Init(StringBufferStruct *record, char *array, int32_t capacity);
int StringBuffer_Append(void *record, const char *text, int32_t length, int32_t *written);
int StringBuffer_Finish(StringBufferStruct *record);
int StringBuffer_InitWide(StringBufferStruct *record, char16_t *array, int32_t capacity);
int StringBuffer_AppendWide(void *record, const char16_t *text, int32_t length, int32_t *written);
int StringBuffer_FinishWide(StringBufferStruct *record);

// ---- Length and copy -------------------------------------------------------

// Characters before the terminator (bytes for UTF-8).
int32_t String_Length(const char *text);
int32_t String_LengthWide(const char16_t *text);
// Unbounded: dst must hold src. For program texts only; anything from
// outside goes through String_CopyN.
int String_Copy(char *dst, const char *src);
// Copies at most size - 1 characters and terminates; 0, dst untouched, when
// size is 0 or less.
int String_CopyN(char *dst, const char *src, int32_t size);
int String_CopyWide(char16_t *dst, const char16_t *src, int32_t size);
// Unbounded, as String_Copy.
int String_Append(char *dst, const char *src);
// Appends src when dst and src together are at most size characters (at
// exactly size the last one gives way to the terminator); 0, and nothing
// appended, when they are longer. size is dst's whole capacity.
int String_AppendN(char *dst, const char *src, int32_t size);
int String_AppendWideN(char16_t *dst, const char16_t *src, int32_t size);

// ---- Searching -------------------------------------------------------------

// Each: 1 and *position at the first (or last) match in text; 0, and
// *position untouched, when there is none.
int String_FindChar(const char *text, char ch, const char **position);
int String_FindLastChar(const char *text, char ch, const char **position);
int String_FindAnyChar(const char *text, const char *set, const char **position);
int String_FindString(const char *text, const char *sub, const char **position);
int String_FindStringNoCase(const char *text, const char *sub, const char **position);
int String_FindCharWide(const char16_t *text, char16_t ch, const char16_t **position);
int String_FindLastCharWide(const char16_t *text, char16_t ch, const char16_t **position);

// ---- Comparing -------------------------------------------------------------

// 1 when equal. *order: -1, 0 or 1 by the first byte that differs (bytes
// taken as signed chars; "NoCase" folds ASCII letters only).
int String_Compare(const char *a, const char *b, int32_t *order);
int String_Equals(const char *a, const char *b);
int String_CompareNoCase(const char *a, const char *b, int32_t *order);
int String_EqualsNoCase(const char *a, const char *b);
// Equal in their first n characters (or up to a common end); 0 for n < 0.
int String_EqualsN(const char *a, const char *b, int32_t n);
int String_StartsWith(const char *text, const char *prefix);
int String_StartsWithNoCase(const char *text, const char *prefix);
int String_CompareWide(const char16_t *a, const char16_t *b, int32_t *order);
int String_EqualsWide(const char16_t *a, const char16_t *b);
int String_EqualsNoCaseWideN(const char16_t *a, const char16_t *b, int32_t n);

// ---- Editing in place ------------------------------------------------------

// Every from becomes to; replacing by 0 ends the text at the first one.
int String_ReplaceChar(char from, char to, char *text);
int String_ReplaceCharWide(char16_t from, char16_t to, char16_t *text);
// Removes every ch at the start (and/or the end) of text, in place.
int String_TrimLeft(char *text, char ch);
int String_TrimRight(char *text, char ch);
int String_Trim(char *text, char ch);

// ---- Conversions and numbers -----------------------------------------------

// The bytes as lowercase hexadecimal, cut to whole bytes that fit size; 0
// for no room or no bytes.
int String_ToHex(char *buffer, int32_t size, const void *data, int32_t count);
// The value of one hexadecimal digit (either case); -1 for any other character.
int String_HexValue(char digit);
// Decodes %XX escapes in place (a '%' not followed by two hexadecimal
// digits stays as it is); the text never grows. Decoded bytes may be any
// byte but NUL, which ends the text.
int String_PercentDecode(char *text);
// The number the text begins with (strtol's rules: blanks, a sign, digits;
// "TRUE"/"FALSE" for a 32-bit one; clamped to the type). 1 when the value
// is not 0 or the text starts with '0': a 0 from " 0" or "-0" reads as no
// number. Floats are read in the C locale.
int String_ToInt32(const char *text, int32_t *value);
int String_ToInt64(const char *text, int64_t *value);
int String_ToFloat(const char *text, float *value);
// A byte count as people read it: "512B", "1.50KB", "300.00MB", "2.00GB"
// (powers of 1024).
int String_FormatByteSize(uint32_t low, uint32_t high, char *buffer, int32_t size);
// UTF-8 to UTF-16 (code points above U+FFFF as surrogate pairs), cut to
// size units with its terminator. A byte that starts no valid sequence
// becomes U+FFFD (Platform_DecodeUtf8's rule). 0 when one did, or the text
// was cut.
int String_Utf8ToWide(char16_t *wide, const char *utf8, int32_t size);
// UTF-16 to UTF-8: a valid surrogate pair as one four-byte sequence, any
// other unit (a lone surrogate too) on its own; cut at a whole character,
// the rest of utf8 zeroed. Always 1.
int String_WideToUtf8(char *utf8, const char16_t *wide, int32_t size);
// Bytes enough for String_WideToUtf8's text, its terminator excluded (a
// pair is counted as two units of three bytes: never too few).
int32_t String_Utf8LengthOfWide(const char16_t *wide);

// ---- CRC-32 ----------------------------------------------------------------

// The CRC-32 of the text's UTF-16LE bytes, on any host.
int String_ChecksumWide(const char16_t *text, uint32_t *crc);
// The CRC-32 of zlib and PNG: Init, Update with each piece, Final.
int Crc32_Init(uint32_t *crc);
int Crc32_Update(uint32_t *crc, const void *data, int32_t length);
int Crc32_Final(uint32_t *crc);
