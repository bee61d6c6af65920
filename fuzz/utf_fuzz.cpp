// UTF-8 to UTF-16 and back: valid text survives the round trip whole.
#include "dax-str/dax-str.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    std::vector<char16_t> wide(text.size() + 1);
    int valid = String_Utf8ToWide(wide.data(), text.c_str(), (int32_t)wide.size());
    int32_t length = String_Utf8LengthOfWide(wide.data());
    std::vector<char> back((size_t)length + 1);
    String_WideToUtf8(back.data(), wide.data(), length + 1);
    // Encoded surrogates (ED A0..BF ..) are the one valid input that comes back in another form.
    bool surrogates =
        text.find("\xed\xa0") != std::string::npos || text.find("\xed\xb0") != std::string::npos;
    for (unsigned char second = 0xa0; second <= 0xbf && !surrogates; second++)
        surrogates = text.find(std::string("\xed") + (char)second) != std::string::npos;
    if (valid && !surrogates && text != back.data())
        __builtin_trap();
    std::vector<char> small(4);
    String_WideToUtf8(small.data(), wide.data(), 4);
    return 0;
}
