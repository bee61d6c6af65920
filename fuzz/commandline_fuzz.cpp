// The command-line tokenizer and option test on UTF-16 text.
#include "dax-core/dax-core.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Byte pairs become little-endian UTF-16 units, an odd last byte is dropped, and the extra
    // zeroed unit ends the line.
    std::vector<char16_t> line(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = (char16_t)(data[i] | data[i + 1] << 8);
        // Zero units become spaces, so the line cannot end early.
        line[i / 2] = unit ? unit : u' ';
    }
    int32_t count = 0;
    CommandLine_CountTokens(line.data(), &count);
    char16_t token[16];
    // Index count, one past the last token, is tried too.
    for (int32_t i = 0; i <= count; i++)
        CommandLine_GetToken(line.data(), i, token, 16);
    uint32_t flags = 0;
    Debug_ParseOptions(&flags, line.data());
    CommandLine_HasOption(line.data(), u"header");
    return 0;
}
