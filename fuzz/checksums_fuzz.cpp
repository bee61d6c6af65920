// The sum-file parser on any text, and the first line as a given checksum
// and as a digest field: every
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
    // The same line as a digest field, structured (RFC 9530) and not (RFC 3230).
    for (bool structured : {true, false}) {
        DownloadChecksum field;
        if (DownloadChecksums_ParseField(first.c_str(), structured, &field) &&
            (DownloadHashes_FromHexLength(field.hex.size()) != field.algorithm ||
             (structured && field.algorithm == DOWNLOAD_HASH_MD5)))
            __builtin_trap();
    }
    return 0;
}
