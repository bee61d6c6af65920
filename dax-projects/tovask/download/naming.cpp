// Output names: claims held for a context's life, and Content-Disposition.
#include "download/naming.h"

#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <mutex>
#include <memory_resource>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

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
    // A server never names a hidden file (".bashrc" is saved as "bashrc").
    size_t dots = last.find_first_not_of('.');
    return dots == std::string::npos ? "" : DownloadNaming_Sanitize(last.substr(dots));
}

// The UTF-8 sequence at bytes[at] is an invisible formatting character:
// U+200B-U+200F, U+202A-U+202E, U+2066-U+2069 or U+FEFF.
bool InvisibleAt(const std::string &bytes, size_t at) {
    if (at + 3 > bytes.size())
        return false;
    unsigned char a = (unsigned char)bytes[at], b = (unsigned char)bytes[at + 1],
                  c = (unsigned char)bytes[at + 2];
    if (a == 0xEF)
        return b == 0xBB && c == 0xBF;
    if (a != 0xE2)
        return false;
    return (b == 0x80 && ((c >= 0x8B && c <= 0x8F) || (c >= 0xAA && c <= 0xAE))) ||
           (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// Cuts name to at most size bytes, backing off a UTF-8 character's middle.
std::string CutAt(const std::string &name, size_t size) {
    if (name.size() <= size)
        return name;
    while (size > 0 && ((unsigned char)name[size] & 0xC0) == 0x80)
        size--;
    return name.substr(0, size);
}

} // namespace

std::string DownloadNaming_Sanitize(const std::string &name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string safe;
    for (size_t at = 0; at < name.size(); at++) {
        if (!InvisibleAt(name, at)) {
            safe.push_back(name[at]);
            continue;
        }
        for (size_t i = at; i < at + 3; i++) {
            unsigned char byte = (unsigned char)name[i];
            const char escaped[] = {'%', hex[byte >> 4], hex[byte & 15]};
            safe.append(escaped, 3);
        }
        at += 2;
    }
    if (safe.size() <= DOWNLOAD_NAME_MAX)
        return safe;
    // The extension says what the file is: it stays (when it is one).
    size_t dot = safe.rfind('.');
    std::string extension =
        dot != std::string::npos && dot > 0 && safe.size() - dot <= 32 ? safe.substr(dot) : "";
    return CutAt(safe.substr(0, safe.size() - extension.size()),
                 DOWNLOAD_NAME_CUT - extension.size()) +
           extension;
}

struct DownloadNamingStruct {
    std::mutex lock;
    // Claims live as long as their context and come one at a time from
    // every worker: they are kept in blocks of their own, so that a few of
    // them do not hold on to each page of memory that a finished mirror
    // gave back.
    std::pmr::unsynchronized_pool_resource memory;
    std::pmr::unordered_set<std::pmr::string> claims{&memory}; // paths as bytes
    // Where the search for path.N goes on.
    std::pmr::unordered_map<std::pmr::string, int> next_number{&memory};

    std::pmr::string Key(const std::string &path) {
        return std::pmr::string(path.data(), path.size(), &memory);
    }
};

DownloadNamingStruct *DownloadNaming_Create(void) {
    return new (std::nothrow) DownloadNamingStruct;
}

void DownloadNaming_Destroy(DownloadNamingStruct **naming) {
    delete *naming;
    *naming = nullptr;
}

std::string DownloadNaming_Claim(DownloadNamingStruct *naming, const std::string &path) {
    std::lock_guard<std::mutex> guard(naming->lock);
    if (naming->claims.insert(naming->Key(path)).second)
        return path;
    int &number = naming->next_number[naming->Key(path)];
    std::string claimed;
    do
        claimed = path + "." + std::to_string(++number);
    while (!naming->claims.insert(naming->Key(claimed)).second);
    return claimed;
}

std::string DownloadNaming_ClaimNew(DownloadNamingStruct *naming, const std::string &path) {
    std::lock_guard<std::mutex> guard(naming->lock);
    struct stat info;
    for (int number = 0;; number++) {
        std::string name = number == 0 ? path : path + "." + std::to_string(number);
        if (naming->claims.count(naming->Key(name)) || lstat(name.c_str(), &info) == 0)
            continue; // (a name that cannot be looked at is taken: its open says why)
        naming->claims.insert(naming->Key(name));
        return name;
    }
}

int DownloadNaming_ClaimExactly(DownloadNamingStruct *naming, const std::string &path) {
    std::lock_guard<std::mutex> guard(naming->lock);
    return naming->claims.insert(naming->Key(path)).second ? 1 : 0;
}

void DownloadNaming_Release(DownloadNamingStruct *naming, const std::string &path) {
    std::lock_guard<std::mutex> guard(naming->lock);
    naming->claims.erase(naming->Key(path));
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

std::string DownloadNaming_FromSuggestion(const std::string &name) {
    return LastComponent(name);
}
