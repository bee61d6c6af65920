// Output names: claims held for the process's life, and Content-Disposition.
#include "download/naming.h"

#include "dax-str/dax-str.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

std::mutex claims_lock;
std::unordered_set<std::string> claims;           // paths as bytes
std::unordered_map<std::string, int> next_number; // where the search for path.N goes on

// ISO-8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back((char)c);
        } else {
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The value of parameter name (case-insensitive) in a header value of
// "type; a=b; c=\"d\"" form, quotes and their escapes removed; false when
// absent.
bool Parameter(const char *value, const char *name, std::string &out) {
    size_t name_length = strlen(name);
    for (const char *at = value; (at = strchr(at, ';')) != nullptr;) {
        at++;
        while (*at == ' ' || *at == '\t')
            at++;
        if (strncasecmp(at, name, name_length) != 0)
            continue;
        const char *equals = at + name_length;
        while (*equals == ' ' || *equals == '\t')
            equals++;
        if (*equals != '=')
            continue;
        const char *text = equals + 1;
        while (*text == ' ' || *text == '\t')
            text++;
        out.clear();
        if (*text == '"') {
            for (text++; *text && *text != '"'; text++) {
                if (*text == '\\' && text[1])
                    text++;
                out.push_back(*text);
            }
        } else {
            while (*text && *text != ';' && *text != ' ' && *text != '\t')
                out.push_back(*text++);
        }
        return true;
    }
    return false;
}

// The last component of a name a server gave: no directories, no escape.
std::string LastComponent(const std::string &name) {
    size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    for (unsigned char c : last)
        if (c < 0x20 || c == 0x7F)
            return "";
    return last == "." || last == ".." ? "" : last;
}

} // namespace

std::string DownloadNaming_Claim(const std::string &path) {
    std::lock_guard<std::mutex> guard(claims_lock);
    if (claims.insert(path).second)
        return path;
    int &number = next_number[path];
    std::string claimed;
    do
        claimed = path + "." + std::to_string(++number);
    while (!claims.insert(claimed).second);
    return claimed;
}

int DownloadNaming_ClaimExactly(const std::string &path) {
    std::lock_guard<std::mutex> guard(claims_lock);
    return claims.insert(path).second ? 1 : 0;
}

void DownloadNaming_Release(const std::string &path) {
    std::lock_guard<std::mutex> guard(claims_lock);
    claims.erase(path);
}

std::string DownloadNaming_FromDisposition(const char *value) {
    std::string name;
    if (Parameter(value, "filename*", name)) {
        // charset'language'percent-encoded
        size_t first = name.find('\''),
               second = first == std::string::npos ? std::string::npos : name.find('\'', first + 1);
        if (second != std::string::npos) {
            std::string charset = name.substr(0, first);
            std::string decoded = name.substr(second + 1);
            String_PercentDecode(&decoded[0]);
            decoded.resize(strlen(decoded.c_str()));
            if (String_EqualsNoCase(charset.c_str(), "UTF-8"))
                return LastComponent(decoded);
            if (String_EqualsNoCase(charset.c_str(), "ISO-8859-1"))
                return LastComponent(Latin1ToUtf8(decoded));
        }
    }
    if (Parameter(value, "filename", name))
        return LastComponent(name);
    return "";
}
