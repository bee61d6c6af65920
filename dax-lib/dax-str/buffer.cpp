// The string buffer sink and the formatting operations built on it.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>

// Init stores this array in every record's type field, and Append and Finish check a record
// against it with DEBUG_ASSERT_TYPE.
const char STRINGBUFFER_TYPE[] = "StringBufferStruct (buffer.cpp)";

// Picks the write pointer of the record's width by reference, so Append advances the same pointer
// that Finish later terminates.
template <typename Char> static Char *&Current(StringBufferStruct *record);
template <> char *&Current<char>(StringBufferStruct *record) {
    return record->current;
}
template <> char16_t *&Current<char16_t>(StringBufferStruct *record) {
    return record->current_wide;
}

// Serves as the formatter's sink. A length below 0 means the text runs to its terminator. Once
// STRINGBUFFER_CUT is set, every later piece is refused, so output stops at the first piece that
// did not fit. *written counts bytes, not characters.
template <typename Char>
static int Append(void *context, const Char *text, int32_t length, int32_t *written) {
    StringBufferStruct *record = (StringBufferStruct *)context;
    DEBUG_ASSERT_TYPE(record, STRINGBUFFER_TYPE);
    if (written)
        *written = 0;
    if (record->errors)
        return 0;
    if (!text || length == 0)
        return 1;
    if (length < 0) {
        length = 0;
        while (text[length])
            length++;
    }
    // One slot is always kept for Finish's terminator: with capacity 9 and 6 stored, a 5-character
    // piece is cut to 9 - 6 - 1 = 2, which leaves 8 characters.
    if (length + record->length >= record->capacity) {
        record->errors |= STRINGBUFFER_CUT;
        length = record->capacity - record->length - 1;
        // With no room left the piece is dropped whole and 0 returned; a partial copy still
        // returns 1.
        if (length <= 0)
            return 0;
    }
    Char *&current = Current<Char>(record);
    memcpy(current, text, (size_t)length * sizeof(Char));
    current += length;
    record->length += length;
    if (written)
        *written = length * (int32_t)sizeof(Char);
    return 1;
}

// Writes the terminator at the current pointer of the given width, which must match the Init used;
// returns 0 when any piece was cut.
template <typename Char> static int Finish(StringBufferStruct *record) {
    DEBUG_ASSERT_TYPE(record, STRINGBUFFER_TYPE);
    *Current<Char>(record) = 0;
    return (record->errors & STRINGBUFFER_CUT) ? 0 : 1;
}

int StringBuffer_Init(StringBufferStruct *record, char *array, int32_t capacity) {
    DEBUG_ASSERT_POINTER(record);
    DEBUG_ASSERT_POINTER(array);
    // Zeroing clears length, errors and the pointers of the other width.
    memset(record, 0, sizeof *record);
    record->type = STRINGBUFFER_TYPE;
    record->start = record->current = array;
    record->capacity = capacity;
    return 1;
}

int StringBuffer_InitWide(StringBufferStruct *record, char16_t *array, int32_t capacity) {
    DEBUG_ASSERT_POINTER(record);
    DEBUG_ASSERT_POINTER(array);
    memset(record, 0, sizeof *record);
    record->type = STRINGBUFFER_TYPE;
    record->start_wide = record->current_wide = array;
    record->capacity = capacity;
    return 1;
}

int StringBuffer_Append(void *record, const char *text, int32_t length, int32_t *written) {
    return Append<char>(record, text, length, written);
}

int StringBuffer_AppendWide(void *record, const char16_t *text, int32_t length, int32_t *written) {
    return Append<char16_t>(record, text, length, written);
}

int StringBuffer_Finish(StringBufferStruct *record) {
    return Finish<char>(record);
}

int StringBuffer_FinishWide(StringBufferStruct *record) {
    return Finish<char16_t>(record);
}

int String_FormatV(char *buffer, int32_t size, const char *format, va_list arguments) {
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(format);
    // A size of 1 or less leaves no room for text, so nothing is formatted and buffer is left
    // untouched.
    if (size - 1 <= 0)
        return -1;
    StringBufferStruct record;
    // The record gets size - 1, so with size 10 Append stops at 8 characters and Finish puts the
    // terminator right after them.
    StringBuffer_Init(&record, buffer, size - 1);
    String_FormatToSink(format, arguments, &record, StringBuffer_Append);
    StringBuffer_Finish(&record);
    // Empty output and no room both give -1; output that was cut still returns the number of
    // characters stored.
    return record.length > 0 ? record.length : -1;
}

int String_FormatWideV(char16_t *buffer, int32_t size, const char16_t *format, va_list arguments) {
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(format);
    if (size - 1 <= 0)
        return -1;
    StringBufferStruct record;
    StringBuffer_InitWide(&record, buffer, size - 1);
    String_FormatToSinkWide(format, arguments, &record, StringBuffer_AppendWide);
    StringBuffer_FinishWide(&record);
    return record.length > 0 ? record.length : -1;
}

int String_Format(char *buffer, int32_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = String_FormatV(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int String_AppendFormat(char *buffer, int32_t size, const char *format, ...) {
    DEBUG_ASSERT_POINTER(buffer);
    // Formats into the space after the text already there; when that text leaves at most one slot,
    // String_FormatV returns -1 and writes nothing.
    int32_t length = String_Length(buffer);
    va_list arguments;
    va_start(arguments, format);
    int result = String_FormatV(buffer + length, size - length, format, arguments);
    va_end(arguments);
    return result;
}

int String_FormatWide(char16_t *buffer, int32_t size, const char16_t *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = String_FormatWideV(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}
