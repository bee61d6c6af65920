// The response header tokenizer and the parameter picker for
// ';'-separated header values.
#include "internet/internet.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>

const char HEADER_TOKENIZER_TYPE[] = "HeaderTokenizerStruct (header.cpp)";

static void FreeText(HeaderTokenizerStruct *tokenizer) {
    if (tokenizer->text_size > 0)
        MEMORY_FREE(&tokenizer->text, tokenizer->text_size);
    tokenizer->text = tokenizer->cursor = nullptr;
    tokenizer->text_size = tokenizer->block_length = 0;
}

int HeaderTokenizer_Create(HeaderTokenizerStruct **tokenizer) {
    DEBUG_ASSERT_POINTER(tokenizer);
    *tokenizer = (HeaderTokenizerStruct *)MEMORY_ALLOC(sizeof(HeaderTokenizerStruct));
    if (!*tokenizer)
        return 0;
    (*tokenizer)->type = HEADER_TOKENIZER_TYPE;
    return 1;
}

int HeaderTokenizer_Delete(HeaderTokenizerStruct **tokenizer) {
    DEBUG_ASSERT_POINTER(tokenizer);
    DEBUG_ASSERT_TYPE(*tokenizer, HEADER_TOKENIZER_TYPE);
    FreeText(*tokenizer);
    return MEMORY_FREE(tokenizer, sizeof(HeaderTokenizerStruct));
}

int HeaderTokenizer_SetText(HeaderTokenizerStruct *tokenizer, const char *text) {
    DEBUG_ASSERT_TYPE(tokenizer, HEADER_TOKENIZER_TYPE);
    DEBUG_ASSERT_POINTER(text);
    FreeText(tokenizer);
    int32_t size = String_Length(text) + 1;
    tokenizer->text = (char *)MEMORY_ALLOC(size);
    if (!tokenizer->text)
        return 0;
    memcpy(tokenizer->text, text, (size_t)size);
    tokenizer->text_size = size;
    const char *end;
    if (String_FindString(tokenizer->text, "\r\n\r\n", &end))
        tokenizer->block_length = (int32_t)(end - tokenizer->text) + 4;
    return 1;
}

int HeaderTokenizer_First(HeaderTokenizerStruct *tokenizer, char **name, char **value) {
    DEBUG_ASSERT_TYPE(tokenizer, HEADER_TOKENIZER_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    *name = *value = nullptr;
    tokenizer->cursor = tokenizer->text;
    return HeaderTokenizer_Next(tokenizer, name, value);
}

int HeaderTokenizer_Next(HeaderTokenizerStruct *tokenizer, char **name, char **value) {
    DEBUG_ASSERT_TYPE(tokenizer, HEADER_TOKENIZER_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    char *cursor = tokenizer->cursor;
    *name = cursor;
    *value = nullptr;
    if (!cursor || !*cursor)
        return 0;
    char *line_end = strstr(cursor, "\r\n");
    if (line_end == cursor) {
        tokenizer->cursor = cursor + 2;
        return 0;
    }
    while (*name && **name == ' ')
        (*name)++;
    // Folded lines continue the value.
    while (line_end && (line_end[2] == ' ' || line_end[2] == '\t'))
        line_end = strstr(line_end + 2, "\r\n");
    char *end = line_end ? line_end : cursor + strlen(cursor);
    char *colon = strchr(*name, ':');
    if (colon && colon <= end) {
        *colon = 0;
        *value = colon + 1;
        while (**value == ' ')
            (*value)++;
    } else {
        *value = *name;
        *name = end; // an empty text: the terminator written below, or the text's own
    }
    if (line_end) {
        *line_end = 0;
        tokenizer->cursor = line_end + 2;
    } else {
        tokenizer->cursor = end;
    }
    return 1;
}

static bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int Header_GetParameter(const char *text, const char *name, char *out, int32_t capacity) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(out);
    if (capacity > 0)
        out[0] = 0;
    const char *at = text;
    for (;;) {
        while (*at && IsWhite(*at))
            at++;
        if (!*at)
            return 0;
        const char *end = at;
        while (*end && *end != ';')
            end++;
        const char *equals = at;
        while (equals < end && *equals != '=')
            equals++;
        if (equals < end) {
            const char *key_end = equals;
            while (key_end > at && IsWhite(key_end[-1]))
                key_end--;
            if (String_EqualsN(name, at, (int32_t)(key_end - at)) && key_end > at) {
                const char *value = equals + 1;
                while (value < end && IsWhite(*value))
                    value++;
                const char *value_end = end;
                if (*value == '"' || *value == '\'') {
                    const char *close = strchr(value + 1, *value);
                    value++;
                    if (close)
                        value_end = close;
                }
                int32_t length = (int32_t)(value_end - value);
                if (length > capacity - 1)
                    length = capacity - 1;
                if (length > 0)
                    memcpy(out, value, (size_t)length);
                if (capacity > 0)
                    out[length > 0 ? length : 0] = 0;
                return 1;
            }
        }
        if (!*end)
            return 0;
        at = end + 1;
    }
}
