// The process command line, built once from the program's arguments.
#include "platform/posix/platform.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Filled once, either by Platform_SetArguments or lazily from /proc on the first
// Platform_GetCommandLine; callers get a pointer into it.
static std::u16string command_line;
static std::once_flag read_once;
// Set by Build, so ReadOwnArguments keeps arguments already supplied by Platform_SetArguments.
static bool built = false;

// An argument in another encoding never cuts the command line: a byte that
// starts no valid sequence becomes U+FFFD.
static void AppendUtf8(std::u16string &out, const std::string &text) {
    const unsigned char *in = (const unsigned char *)text.data();
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        int32_t length = Platform_DecodeUtf8(in + i, text.size() - i, &code);
        // A length of 0 or less still advances one byte, so the loop always ends.
        i += length > 0 ? (size_t)length : 1;
        // Code points above the BMP become a UTF-16 surrogate pair: U+1F600 gives 0xF600 after the
        // subtraction, so 0xD83D then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back((char16_t)(0xD800 + (code >> 10)));
            out.push_back((char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back((char16_t)code);
        }
    }
}

static void Build(const std::vector<std::string> &arguments) {
    command_line.clear();
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string &argument = arguments[i];
        if (i > 0)
            command_line.push_back(u' ');
        // Empty arguments and those with spaces are quoted so they stay one word: {"prog", "a b",
        // ""} gives prog "a b" "".
        bool quote = argument.empty() || argument.find(' ') != std::string::npos;
        if (quote)
            command_line.push_back(u'"');
        AppendUtf8(command_line, argument);
        if (quote)
            command_line.push_back(u'"');
    }
    built = true;
}

static void ReadOwnArguments(void) {
    if (built)
        return;
    std::vector<std::string> arguments;
    {
        FILE *file = fopen("/proc/self/cmdline", "rb");
        if (file) {
            std::string all;
            char chunk[4096];
            size_t got;
            while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
                all.append(chunk, got);
            fclose(file);
            size_t start = 0;
            // Arguments are NUL-terminated, so "a\0b\0" yields a and b with no empty last one; an
            // unreadable file leaves the command line empty.
            while (start < all.size()) {
                size_t end = all.find('\0', start);
                if (end == std::string::npos)
                    end = all.size();
                arguments.push_back(all.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    Build(arguments);
}

// Called by the entry before any other thread exists.
void Platform_SetArguments(int argc, char **argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv && argv[i]; i++)
        arguments.push_back(argv[i]);
    Build(arguments);
}

const char16_t *Platform_GetCommandLine(void) {
    // call_once makes concurrent first calls read /proc only once.
    std::call_once(read_once, ReadOwnArguments);
    return command_line.c_str();
}
