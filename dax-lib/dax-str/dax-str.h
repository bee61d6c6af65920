// Strings: the library's own formatter (narrow and wide) with its string
// buffer sink, and the text utilities.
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

int StringBuffer_Init(StringBufferStruct *record, char *array, int32_t capacity);
int StringBuffer_Append(void *record, const char *text, int32_t length, int32_t *written);
int StringBuffer_Finish(StringBufferStruct *record);
int StringBuffer_InitWide(StringBufferStruct *record, char16_t *array, int32_t capacity);
int StringBuffer_AppendWide(void *record, const char16_t *text, int32_t length, int32_t *written);
int StringBuffer_FinishWide(StringBufferStruct *record);

// ---- Length and copy -------------------------------------------------------

int32_t String_Length(const char *text);
int32_t String_LengthWide(const char16_t *text);
int String_Copy(char *dst, const char *src);
int String_CopyN(char *dst, const char *src, int32_t size);
int String_CopyWide(char16_t *dst, const char16_t *src, int32_t size);
int String_Append(char *dst, const char *src);
int String_AppendN(char *dst, const char *src, int32_t size);
int String_AppendWideN(char16_t *dst, const char16_t *src, int32_t size);

// ---- Searching -------------------------------------------------------------

int String_FindChar(const char *text, char ch, const char **position);
int String_FindLastChar(const char *text, char ch, const char **position);
int String_FindAnyChar(const char *text, const char *set, const char **position);
int String_FindString(const char *text, const char *sub, const char **position);
int String_FindStringNoCase(const char *text, const char *sub, const char **position);
int String_FindCharWide(const char16_t *text, char16_t ch, const char16_t **position);
int String_FindLastCharWide(const char16_t *text, char16_t ch, const char16_t **position);

// ---- Comparing -------------------------------------------------------------

int String_Compare(const char *a, const char *b, int32_t *order);
int String_Equals(const char *a, const char *b);
int String_CompareNoCase(const char *a, const char *b, int32_t *order);
int String_EqualsNoCase(const char *a, const char *b);
int String_EqualsN(const char *a, const char *b, int32_t n);
int String_StartsWith(const char *text, const char *prefix);
int String_StartsWithNoCase(const char *text, const char *prefix);
int String_CompareWide(const char16_t *a, const char16_t *b, int32_t *order);
int String_EqualsWide(const char16_t *a, const char16_t *b);
int String_EqualsNoCaseWideN(const char16_t *a, const char16_t *b, int32_t n);

// ---- Editing in place ------------------------------------------------------

int String_ReplaceChar(char from, char to, char *text);
int String_ReplaceCharWide(char16_t from, char16_t to, char16_t *text);
int String_TrimLeft(char *text, char ch);
int String_TrimRight(char *text, char ch);
int String_Trim(char *text, char ch);

// ---- Conversions and numbers -----------------------------------------------

int String_ToHex(char *buffer, int32_t size, const void *data, int32_t count);
// The value of one hexadecimal digit (either case); -1 for any other character.
int String_HexValue(char digit);
// Decodes %XX escapes in place (a '%' not followed by two hexadecimal
// digits stays as it is); the text never grows. Decoded bytes may be any
// byte but NUL, which ends the text.
int String_PercentDecode(char *text);
int String_ToInt32(const char *text, int32_t *value);
int String_ToInt64(const char *text, int64_t *value);
int String_ToFloat(const char *text, float *value);
int String_FormatByteSize(uint32_t low, uint32_t high, char *buffer, int32_t size);
int String_Utf8ToWide(char16_t *wide, const char *utf8, int32_t size);
int String_WideToUtf8(char *utf8, const char16_t *wide, int32_t size);
int32_t String_Utf8LengthOfWide(const char16_t *wide);

// ---- CRC-32 ----------------------------------------------------------------

int String_ChecksumWide(const char16_t *text, uint32_t *crc);
int Crc32_Init(uint32_t *crc);
int Crc32_Update(uint32_t *crc, const void *data, int32_t length);
int Crc32_Final(uint32_t *crc);
