// The sum-file parser on any text, and each line as a given checksum: every
// sum read has a known algorithm, hex digits of its length, a name, and an
// escaped name reads back as the same name.
#include "download/checksums.h"
#include "download/hashes.h"

#include <algorithm>
#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    for (const auto &[name, sum] : DownloadChecksums_ParseFile(text.data(), text.size(), "f")) {
        if (name.empty() || DownloadHashes_FromHexLength(sum.hex.size()) != sum.algorithm)
            __builtin_trap();
        for (char c : sum.hex)
            if (!isxdigit((unsigned char)c) || isupper((unsigned char)c))
                __builtin_trap();
        bool escaped = false;
        std::string line = sum.hex + "  " + DownloadChecksums_EscapeName(name, &escaped);
        if (escaped)
            line = "\\" + line;
        auto again = DownloadChecksums_ParseFile(line.data(), line.size(), "f");
        // (A name ending in a carriage return loses it, as a CRLF line's does.)
        if (name.back() != '\r' && (again.size() != 1 || again[0].first != name))
            __builtin_trap();
    }
    std::string first = text.substr(0, text.find('\n'));
    first.erase(std::find(first.begin(), first.end(), '\0'), first.end());
    DownloadChecksum given;
    if (DownloadChecksums_ParseGiven(first.c_str(), &given) &&
        DownloadHashes_FromHexLength(given.hex.size()) != given.algorithm)
        __builtin_trap();
    return 0;
}
