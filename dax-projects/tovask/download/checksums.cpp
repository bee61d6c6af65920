// Reading checksums as sum files and users write them.
#include "download/checksums.h"
#include "download/hashes.h"

#include <cctype>
#include <openssl/evp.h>
#include <cstring>

// An empty text is rejected, so an empty string never becomes a sum.
static bool IsHex(const std::string &text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

static std::string Lower(std::string text) {
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    // Case is folded so that "ABCD" and "abcd" store the same hex.
    return text;
}

// The sum of an algorithm (0: known from the length) in hex; false when the
// digits are not a digest of it.
static bool MakeSum(uint32_t algorithm, const std::string &hex, DownloadChecksum *sum) {
    uint32_t by_length = DownloadHashes_FromHexLength(hex.size());
    // The algorithm comes from the digest's length. A name that was given must agree with it, so a
    // digest whose length belongs to another algorithm is rejected even when its digits are valid.
    if (!IsHex(hex) || by_length == 0 || (algorithm && algorithm != by_length))
        return false;
    sum->algorithm = by_length;
    sum->hex = Lower(hex);
    return true;
}

bool DownloadChecksums_ParseGiven(const char *text, DownloadChecksum *sum) {
    // The first ':' or '=' splits the text. For example, "sha-256=ab12" gives the name "sha-256"
    // and the digits "ab12". Anything after the digits, even a space, fails IsHex.
    const char *separator = strpbrk(text, ":=");
    if (!separator)
        return false;
    uint32_t algorithm = DownloadHashes_FromName(text, (size_t)(separator - text));
    return algorithm && MakeSum(algorithm, separator + 1, sum);
}

// coreutils' escaped name: "\\" and "\n" back to their bytes; false for
// another escape.
static bool Unescape(const std::string &name, std::string &out) {
    out.clear();
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        // A lone backslash at the end of the name fails.
        if (++i >= name.size())
            return false;
        if (name[i] == '\\')
            out += '\\';
        else if (name[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// "HEX  NAME", "HEX *NAME" (a leading '\' when the name is escaped), or
// "SHA256 (NAME) = HEX".
static bool ParseLine(std::string line, std::string &name, DownloadChecksum *sum) {
    // A trailing CR is stripped, so files with CRLF line ends parse too.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // BSD's form when it starts with an algorithm's name; a coreutils line's
    // name may hold " (" and ") = " too.
    size_t open = line.find(" (");
    size_t close = line.rfind(") = ");
    // In "SHA256 (a (1).iso) = HEX", the first " (" and the last ") = " give the name "a (1).iso".
    // A coreutils line's prefix before " (" is a hex digest, not an algorithm name, so bsd is 0
    // for it.
    uint32_t bsd = open != std::string::npos ? DownloadHashes_FromName(line.c_str(), open) : 0;
    if (bsd && close != std::string::npos && close > open) {
        name = line.substr(open + 2, close - open - 2);
        return !name.empty() && MakeSum(bsd, line.substr(close + 4), sum);
    }
    bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.erase(0, 1);
    // The first space must be followed by a second space (text mode) or '*' (binary mode). "HEX "
    // alone is too short.
    size_t space = line.find(' ');
    if (space == std::string::npos || space + 2 > line.size() ||
        (line[space + 1] != ' ' && line[space + 1] != '*'))
        return false;
    std::string raw = line.substr(space + 2);
    // The coreutils form names no algorithm, so MakeSum takes it from the length.
    if (raw.empty() || !MakeSum(0, line.substr(0, space), sum))
        return false;
    return escaped ? Unescape(raw, name) : (name = raw, true);
}

std::vector<std::pair<std::string, DownloadChecksum>>
DownloadChecksums_ParseFile(const char *text, size_t length, const std::string &source) {
    std::vector<std::pair<std::string, DownloadChecksum>> sums;
    size_t at = 0;
    while (at < length) {
        const char *end = (const char *)memchr(text + at, '\n', length - at);
        // A last line with no newline ends at length. Moving one past it ends the loop.
        size_t stop = end ? (size_t)(end - text) : length;
        std::string name;
        DownloadChecksum sum;
        if (ParseLine(std::string(text + at, stop - at), name, &sum)) {
            // Every "./" is stripped: "././a" becomes "a". A name that was only "./" becomes empty
            // and is dropped.
            while (name.compare(0, 2, "./") == 0)
                name.erase(0, 2);
            sum.source = source;
            if (!name.empty())
                sums.emplace_back(name, sum);
        }
        at = stop + 1;
    }
    return sums;
}

bool DownloadChecksums_ParseSidecar(const char *text, size_t length, const std::string &name,
                                    const std::string &source, DownloadChecksum *sum) {
    // The first matching line in file order wins. A listed "dir/x.iso" matches the name "x.iso"
    // through the part after its last '/'.
    for (auto &[listed, found] : DownloadChecksums_ParseFile(text, length, source)) {
        size_t slash = listed.rfind('/');
        if (listed == name || (slash != std::string::npos &&
                               listed.compare(slash + 1, std::string::npos, name) == 0)) {
            *sum = found;
            return true;
        }
    }
    // A digest alone: the first word of a text that holds nothing else.
    std::string words(text, length);
    size_t first = words.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    size_t end = words.find_first_of(" \t\r\n", first);
    std::string hex =
        words.substr(first, end == std::string::npos ? std::string::npos : end - first);
    // "HEX\n" is accepted. "HEX extra" is rejected, and a text of only whitespace has already
    // returned false.
    if ((end != std::string::npos &&
         words.find_first_not_of(" \t\r\n", end) != std::string::npos) ||
        !MakeSum(0, hex, sum))
        return false;
    sum->source = source;
    return true;
}

std::string DownloadChecksums_EscapeName(const std::string &name, bool *escaped) {
    *escaped = name.find_first_of("\\\n") != std::string::npos;
    if (!*escaped)
        return name;
    std::string out;
    // A name of a, backslash, b becomes a, two backslashes, b, and *escaped is true.
    for (char c : name)
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

// Standard Base64 (padded) to lower-case hex; "" when it is not Base64.
static std::string HexOfBase64(const std::string &text) {
    // Padded Base64 always has a length that is a multiple of 4. The 4096 cap bounds the buffer.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096)
        return "";
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // '=' is allowed only in the last two places.
        bool padding = c == '=' && i + 2 >= text.size();
        if (!isalnum((unsigned char)c) && c != '+' && c != '/' && !padding)
            return "";
    }
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
    // EVP_DecodeBlock counts padding as decoded zero bytes. So a 32-byte SHA-256 digest, 44
    // characters with one '=', decodes to 33. Taking away 1 gives 32 bytes, which is 64 hex
    // digits.
    int length =
        EVP_DecodeBlock(bytes.data(), (const unsigned char *)text.data(), (int)text.size());
    if (length < 0)
        return "";
    length -= text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < length; i++) {
        // Each byte becomes two digits, high nibble first.
        hex += digits[bytes[(size_t)i] >> 4];
        hex += digits[bytes[(size_t)i] & 15];
    }
    return hex;
}

static std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool DownloadChecksums_ParseField(const char *value, bool structured, DownloadChecksum *sum) {
    // The slots are ordered strongest first, so the digest picked does not depend on the order of
    // the field's members.
    static const uint32_t strength[] = {DOWNLOAD_HASH_SHA512, DOWNLOAD_HASH_SHA256,
                                        DOWNLOAD_HASH_MD5};
    std::string text = value;
    DownloadChecksum found[3];
    // "<=" also processes an empty member after a trailing comma. Setting at past the end is what
    // stops the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        std::string member = Trim(text.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        size_t equals = member.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Trim(member.substr(0, equals));
        std::string data = Trim(member.substr(equals + 1));
        if (structured) { // a byte sequence, ":BASE64:", maybe with parameters after it
            // Only the bytes between the first two colons are kept. Parameters after the closing
            // colon are ignored.
            size_t close =
                data.size() > 1 && data[0] == ':' ? data.find(':', 1) : std::string::npos;
            if (close == std::string::npos)
                continue;
            data = data.substr(1, close - 1);
            // RFC 9530's keys are lower case, and MD5 is not among them.
            if (key != "sha-256" && key != "sha-512")
                continue;
        }
        uint32_t algorithm = DownloadHashes_FromName(key.c_str(), key.size());
        std::string hex = HexOfBase64(data);
        // A digest counts only when its algorithm is one of the three and the decoded length
        // matches it. When one algorithm appears twice, the later one replaces the earlier.
        for (size_t i = 0; i < 3; i++)
            if (algorithm == strength[i] && DownloadHashes_FromHexLength(hex.size()) == algorithm)
                found[i] = {algorithm, hex, ""};
    }
    for (const DownloadChecksum &candidate : found)
        if (candidate.algorithm) {
            *sum = candidate;
            return true;
        }
    return false;
}
