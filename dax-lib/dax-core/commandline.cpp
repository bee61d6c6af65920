// The command line and its tokens, the program's module, the current
// directory and dynamically loaded libraries. Texts here are UTF-16.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

// Size in bytes of the UTF-8 buffers that the platform layer fills before the text is converted to
// UTF-16.
static const int32_t PATH_BYTES = 4096;

// ---- Command line ----------------------------------------------------------

int CommandLine_Get(const char16_t **command_line) {
    DEBUG_ASSERT_POINTER(command_line);
    *command_line = Platform_GetCommandLine();
    return *command_line != nullptr;
}

int CommandLine_NextToken(const char16_t *command_line, const char16_t **cursor,
                          const char16_t **end) {
    DEBUG_ASSERT_POINTER(command_line);
    DEBUG_ASSERT_POINTER(cursor);
    DEBUG_ASSERT_POINTER(end);
    const char16_t *at = *cursor;
    if (!at)
        return 0;
    // Quotes are skipped like blanks, so a quote never ends up inside a token's text.
    while (*at == u' ' || *at == u'"')
        at++;
    *cursor = at;
    if (!*at)
        return 0;
    // A token that begins after an opening quote runs to the next quote.
    char16_t delimiter = (at > command_line && at[-1] == u'"') ? u'"' : u' ';
    // The delimiter is chosen before a leading '-' or '/' is dropped. In "-x y" with its quotes,
    // the token is x y and runs to the closing quote. A lone '-' or '/' at the end of the line
    // gives 0 with *end null, which stops the counting and copying loops.
    if (*at == u'-' || *at == u'/') {
        at++;
        *cursor = at;
        if (!*at) {
            *end = nullptr;
            return 0;
        }
    }
    const char16_t *stop = at;
    // In a "b c" d, the first token is a, since at the line's start the delimiter is a blank. The
    // next is b c, ending at the closing quote, and the next call skips that quote to reach d.
    while (*stop && *stop != delimiter)
        stop++;
    *end = stop;
    return 1;
}

int CommandLine_CountTokens(const char16_t *command_line, int32_t *count) {
    DEBUG_ASSERT_POINTER(command_line);
    DEBUG_ASSERT_POINTER(count);
    *count = 0;
    const char16_t *cursor = command_line;
    const char16_t *end;
    // Each pass starts from the previous token's end, and the next call skips the blank or quote
    // found there.
    while (CommandLine_NextToken(command_line, &cursor, &end)) {
        (*count)++;
        cursor = end;
    }
    return 1;
}

int CommandLine_GetToken(const char16_t *command_line, int32_t index, char16_t *buffer,
                         int32_t size) {
    DEBUG_ASSERT_POINTER(command_line);
    DEBUG_ASSERT_POINTER(buffer);
    const char16_t *cursor = command_line;
    const char16_t *end;
    for (int32_t i = 0; CommandLine_NextToken(command_line, &cursor, &end); i++, cursor = end) {
        if (i != index)
            continue;
        // NextToken has moved cursor past any '-' or '/', so length counts only the token's own
        // characters.
        int32_t length = (int32_t)(end - cursor);
        // A token of 3 characters needs a size of at least 4, for its terminator.
        if (length + 1 > size)
            return 0;
        for (int32_t k = 0; k < length; k++)
            buffer[k] = cursor[k];
        buffer[length] = 0;
        return 1;
    }
    // An index past the last token, or a negative one, gives 0 and leaves buffer untouched.
    return 0;
}

int CommandLine_HasOption(const char16_t *command_line, const char16_t *word) {
    DEBUG_ASSERT_POINTER(command_line);
    DEBUG_ASSERT_POINTER(word);
    int32_t word_length = String_LengthWide(word);
    const char16_t *cursor = command_line;
    const char16_t *end;
    while (CommandLine_NextToken(command_line, &cursor, &end)) {
        int32_t token_length = (int32_t)(end - cursor);
        // Comparing the longer of the two lengths stops a prefix from matching. For token verb and
        // word verbose, seven characters are compared, and the fifth, the character after the
        // token, differs.
        int32_t n = token_length > word_length ? token_length : word_length;
        if (String_EqualsNoCaseWideN(cursor, word, n))
            return 1;
        cursor = end;
    }
    return 0;
}

// ---- Module, paths and libraries -------------------------------------------

static int ToWide(const char *utf8, char16_t *buffer, int32_t size) {
    return String_Utf8ToWide(buffer, utf8, size);
}

int Module_GetHandle(ModuleHandle *handle) {
    DEBUG_ASSERT_POINTER(handle);
    *handle = Platform_GetModuleBase((const void *)&Module_GetHandle);
    return 1;
}

int Module_GetFileName(char16_t *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    ModuleHandle handle;
    Module_GetHandle(&handle);
    return Module_GetFileNameOf(handle, buffer, size);
}

int Module_GetFileNameOf(ModuleHandle handle, char16_t *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    char path[PATH_BYTES];
    // A null handle asks for the running program's path instead of a loaded module's.
    int ok = handle ? Platform_GetModulePath(handle, path, sizeof path)
                    : Platform_GetExecutablePath(path, sizeof path);
    if (!ok || size <= 0)
        return 0;
    return ToWide(path, buffer, size);
}

int Path_GetCurrentDirectory(char16_t *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    char path[PATH_BYTES];
    if (size <= 0 || !Platform_GetCurrentDirectory(path, sizeof path) ||
        !ToWide(path, buffer, size))
        return 0;
    int32_t length = String_LengthWide(buffer);
    // One '/' is added unless the path already ends in '/' or '\\', so /home/a becomes /home/a/.
    // The length + 1 < size test makes the call return 0 unless the slash and the terminator both
    // fit: a length of 7 needs a size of 9.
    if (length > 0 && buffer[length - 1] != u'/' && buffer[length - 1] != u'\\')
        return String_AppendWideN(buffer, u"/", size) && length + 1 < size;
    return 1;
}

int Path_GetWorkingDirectory(char16_t *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    char path[PATH_BYTES];
    if (size <= 0)
        return 0;
    // Unlike Path_GetCurrentDirectory, this adds no slash, and a failure leaves buffer empty.
    if (!Platform_GetCurrentDirectory(path, sizeof path) || !ToWide(path, buffer, size)) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

int Library_Load(const char16_t *name, LibraryHandle *handle) {
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(handle);
    char path[PATH_BYTES];
    String_WideToUtf8(path, name, sizeof path);
    *handle = Platform_LibraryLoad(path);
    return *handle != nullptr;
}

int Library_GetProc(LibraryHandle handle, const char *name, void **proc) {
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(proc);
    *proc = handle ? Platform_LibrarySymbol(handle, name) : nullptr;
    return *proc != nullptr;
}

int Library_Free(LibraryHandle *handle) {
    DEBUG_ASSERT_POINTER(handle);
    if (*handle)
        Platform_LibraryFree(*handle);
    *handle = nullptr;
    return 1;
}
