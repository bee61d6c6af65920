// The process command line, built once from the program's arguments.
#include "platform/posix/platform.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

static std::u16string command_line;
static std::once_flag read_once;
static bool built = false;

// Lenient UTF-8 decoding: a byte that does not start a valid sequence becomes
// U+FFFD, so an argument in another encoding never cuts the command line.
static void AppendUtf8(std::u16string &out, const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = (unsigned char)text[i];
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            uint32_t value = lead & (0x7F >> need);
            size_t k = 1;
            for (; k < need && i + k < text.size(); k++) {
                unsigned char next = (unsigned char)text[i + k];
                if ((next & 0xC0) != 0x80)
                    break;
                value = (value << 6) | (next & 0x3F);
            }
            static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (k == need && value >= minimum[need] && value <= 0x10FFFF &&
                !(value >= 0xD800 && value <= 0xDFFF)) {
                code = value;
                length = need;
            }
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back((char16_t)(0xD800 + (code >> 10)));
            out.push_back((char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back((char16_t)code);
        }
        i += length;
    }
}

static void Build(const std::vector<std::string> &arguments) {
    command_line.clear();
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string &argument = arguments[i];
        if (i > 0)
            command_line.push_back(u' ');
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
    std::call_once(read_once, ReadOwnArguments);
    return command_line.c_str();
}
