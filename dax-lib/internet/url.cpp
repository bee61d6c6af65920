// The URL record: parsing on the first "://", the first of '#', '?' and '/'
// and the authority as RFC 3986 reads it (user information, host, port);
// rebuilding; and applying links.
#include "internet/internet.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <string>
#include <vector>

const char URL_TYPE[] = "UrlStruct (url.cpp)";

static const char LOOPBACK_HOST[] = "localhost";

// Room for the longest rebuilt text: the scheme, host and port around the
// resource.
static const int32_t URL_CAPACITY_MAX = URL_TEXT_MAX + URL_SCHEME_SIZE + URL_HOST_SIZE + 16;

// Makes each of the four texts hold at least size bytes, keeping them; 0
// when that passes the largest address or memory runs out. One block holds
// all four, the text first.
static int Reserve(UrlStruct *url, int32_t size) {
    if (size <= url->capacity)
        return 1;
    if (size > URL_CAPACITY_MAX)
        return 0;
    int32_t grown = url->capacity * 2 > size ? url->capacity * 2 : size;
    if (grown > URL_CAPACITY_MAX)
        grown = URL_CAPACITY_MAX;
    char *block = (char *)MEMORY_ALLOC(4 * grown);
    if (!block)
        return 0;
    char *old = url->text;
    char **texts[] = {&url->text, &url->resource, &url->path, &url->query};
    for (int i = 0; i < 4; i++) {
        if (old)
            memcpy(block + i * grown, *texts[i], (size_t)url->capacity);
        *texts[i] = block + i * grown;
    }
    if (old)
        MEMORY_FREE(&old, 4 * url->capacity);
    url->capacity = grown;
    return 1;
}

// Copies an address or link as it is used: cut at its first carriage return,
// without line feeds and tabs (which would otherwise reach the request
// line), and trimmed of blanks. Cut to size bytes.
static void CleanCopy(char *out, int32_t size, const char *text) {
    int32_t length = 0;
    for (; *text && *text != '\r' && length < size - 1; text++) {
        if (*text != '\n' && *text != '\t')
            out[length++] = *text;
    }
    out[length] = 0;
    String_Trim(out, ' ');
}

// Copies the first length bytes of text into a field of the given size.
static void CopyPart(char *field, int32_t size, const char *text, int32_t length) {
    int32_t count = length < size - 1 ? length : size - 1;
    for (int32_t i = 0; i < count; i++)
        field[i] = text[i];
    field[count] = 0;
}

int Url_Create(UrlStruct **url) {
    DEBUG_ASSERT_POINTER(url);
    *url = (UrlStruct *)MEMORY_ALLOC(sizeof(UrlStruct));
    if (!*url)
        return 0;
    (*url)->type = URL_TYPE;
    if (!Reserve(*url, 256)) {
        MEMORY_FREE(url, sizeof(UrlStruct));
        return 0;
    }
    return Url_Clear(*url);
}

int Url_Delete(UrlStruct **url) {
    DEBUG_ASSERT_POINTER(url);
    DEBUG_ASSERT_TYPE(*url, URL_TYPE);
    MEMORY_FREE(&(*url)->text, 4 * (*url)->capacity);
    return MEMORY_FREE(url, sizeof(UrlStruct));
}

int Url_Copy(UrlStruct *url, const UrlStruct *from) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_TYPE(from, URL_TYPE);
    if (url == from)
        return 1;
    if (!Reserve(url, from->capacity))
        return 0;
    String_CopyN(url->text, from->text, url->capacity);
    String_CopyN(url->resource, from->resource, url->capacity);
    String_CopyN(url->path, from->path, url->capacity);
    String_CopyN(url->query, from->query, url->capacity);
    memcpy(url->scheme, from->scheme, URL_SCHEME_SIZE);
    memcpy(url->host, from->host, URL_HOST_SIZE);
    memcpy(url->user, from->user, URL_HOST_SIZE);
    memcpy(url->password, from->password, URL_HOST_SIZE);
    memcpy(url->fragment, from->fragment, URL_FRAGMENT_SIZE);
    url->port = from->port;
    return 1;
}

int Url_Clear(UrlStruct *url) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    url->port = 80;
    String_CopyN(url->scheme, "http", URL_SCHEME_SIZE);
    String_CopyN(url->host, LOOPBACK_HOST, URL_HOST_SIZE);
    String_CopyN(url->path, "/", url->capacity);
    String_Format(url->text, url->capacity, "%s://%s/", url->scheme, url->host);
    url->resource[0] = url->query[0] = url->fragment[0] = 0;
    url->user[0] = url->password[0] = 0;
    return 1;
}

// A scheme as RFC 3986 writes it: a letter, then letters, digits, '+', '-'
// or '.', up to the ':' at end (not included).
static bool IsScheme(const char *text, const char *end) {
    if (text == end || !((*text | 0x20) >= 'a' && (*text | 0x20) <= 'z'))
        return false;
    for (; text < end; text++) {
        char c = *text;
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// A port: 1 to 65535, written in digits only.
static bool ReadPort(const char *text, int32_t length, uint32_t *port) {
    uint32_t value = 0;
    if (length <= 0 || length > 5)
        return false;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (uint32_t)(text[i] - '0');
    }
    *port = value;
    return value >= 1 && value <= 65535;
}

// The authority: user information up to its last '@' (split into user and
// password at its first ':'), then the host (an IPv6 literal in brackets,
// kept without them) and an optional port. 0 when it is malformed.
static int ParseAuthority(UrlStruct *url, const char *text, int32_t length) {
    const char *end = text + length, *at = nullptr;
    for (const char *c = text; c < end; c++)
        if (*c == '@')
            at = c;
    if (at) {
        const char *colon = text;
        while (colon < at && *colon != ':')
            colon++;
        CopyPart(url->user, URL_HOST_SIZE, text, (int32_t)(colon - text));
        if (colon < at)
            CopyPart(url->password, URL_HOST_SIZE, colon + 1, (int32_t)(at - colon - 1));
        text = at + 1;
    }
    const char *host_end = text, *rest;
    if (text < end && *text == '[') {
        while (host_end < end && *host_end != ']')
            host_end++;
        if (host_end == end)
            return 0;
        CopyPart(url->host, URL_HOST_SIZE, text + 1, (int32_t)(host_end - text - 1));
        rest = host_end + 1;
        const char *zone;
        if (String_FindChar(url->host, '%', &zone))
            return 0; // a zone ("fe80::1%25eth0") names this machine's link, not a server
    } else {
        while (host_end < end && *host_end != ':')
            host_end++;
        CopyPart(url->host, URL_HOST_SIZE, text, (int32_t)(host_end - text));
        rest = host_end;
    }
    if (rest == end) {
        Url_GetDefaultPort(url->scheme, &url->port);
        return 1;
    }
    if (*rest != ':')
        return 0;
    return ReadPort(rest + 1, (int32_t)(end - rest - 1), &url->port) ? 1 : 0;
}

int Url_Parse(UrlStruct *url, const char *text) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(text);
    url->scheme[0] = url->host[0] = url->resource[0] = 0;
    url->path[0] = url->query[0] = url->fragment[0] = 0;
    url->user[0] = url->password[0] = 0;
    url->port = 0;
    const std::string input(text); // text may lie in this record
    int fits = Reserve(
        url, (int32_t)(input.size() < URL_CAPACITY_MAX ? input.size() + 1 : URL_CAPACITY_MAX));
    fits = fits && input.size() <= URL_TEXT_MAX;
    CleanCopy(url->text, url->capacity, input.c_str());
    String_CopyN(url->resource, "/", url->capacity);
    const char *rest = url->text;
    const char *separator;
    if (String_FindString(rest, "://", &separator)) {
        CopyPart(url->scheme, URL_SCHEME_SIZE, rest, (int32_t)(separator - rest));
        rest = separator + 3;
    }
    const char *start;
    if (!String_FindAnyChar(rest, "#?/", &start))
        start = rest + String_Length(rest);
    int valid = ParseAuthority(url, rest, (int32_t)(start - rest));
    if (*start) {
        String_CopyN(url->resource, start, url->capacity);
        Url_SplitResource(url);
    }
    // An address with a scheme names its server.
    return fits && valid && !(url->scheme[0] && !url->host[0]);
}

int Url_SplitResource(UrlStruct *url) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    const char *resource = url->resource;
    const char *hash = nullptr, *question = nullptr;
    Url_FindFragment(resource, &hash);
    Url_FindQuery(resource, &question);
    // A '?' inside the fragment starts no query.
    if (question && hash && question > hash)
        question = nullptr;
    if (hash)
        String_CopyN(url->fragment, hash, URL_FRAGMENT_SIZE);
    if (question) {
        int32_t length = hash ? (int32_t)(hash - question) : String_Length(question);
        CopyPart(url->query, url->capacity, question, length);
    }
    const char *end = question ? question : hash;
    CopyPart(url->path, url->capacity, resource,
             end ? (int32_t)(end - resource) : String_Length(resource));
    return 1;
}

// A segment that is a dot or two, written plainly or percent-encoded.
static const char *DotSegment(const std::string &segment) {
    std::string plain;
    for (size_t i = 0; i < segment.size(); i++) {
        if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
            (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            plain.push_back('.');
            i += 2;
        } else {
            plain.push_back(segment[i]);
        }
    }
    return plain == "." ? "." : plain == ".." ? ".." : nullptr;
}

// RFC 3986 section 5.2.4 on an absolute path: "." segments go, ".." takes
// the segment before it along (never climbing above the root), and a path
// that ended in one of them keeps its closing '/'. Empty segments stay.
static std::string RemoveDotSegments(const char *path) {
    if (path[0] != '/')
        return path;
    std::vector<std::string> kept;
    for (const char *at = path + 1;;) {
        const char *end = at;
        while (*end && *end != '/')
            end++;
        const char *dots = DotSegment(std::string(at, end));
        bool last = !*end;
        if (dots && dots[1] == '.' && !kept.empty())
            kept.pop_back();
        if (!dots)
            kept.emplace_back(at, end);
        else if (last)
            kept.emplace_back();
        if (last)
            break;
        at = end + 1;
    }
    std::string out;
    for (const std::string &segment : kept)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

static int NormalizePath(UrlStruct *url) {
    std::string path = RemoveDotSegments(url->path);
    String_CopyN(url->path, path.c_str(), url->capacity); // never longer than before
    return 1;
}

int Url_Resolve(UrlStruct *url, const char *link) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(link);
    int32_t length = String_Length(link);
    if (length > URL_TEXT_MAX)
        return 0;
    std::vector<char> cleaned((size_t)length + 1);
    CleanCopy(cleaned.data(), length + 1, link);
    const char *clean = cleaned.data();
    const char *found;
    const char *colon = nullptr;
    String_FindChar(clean, ':', &colon);
    if (colon && IsScheme(clean, colon)) {
        if (String_StartsWith(colon, "://"))
            return Url_Parse(url, clean) && NormalizePath(url) && Url_Rebuild(url);
        // Another kind of address (mailto:, javascript:): nothing to fetch.
        Url_Clear(url);
        CopyPart(url->scheme, URL_SCHEME_SIZE, clean, (int32_t)(colon - clean));
        url->host[0] = 0;
        url->port = 0;
        Reserve(url, length + 1);
        String_CopyN(url->text, clean, url->capacity);
        return 1;
    }
    if (clean[0] == '/' && clean[1] == '/') {
        // Another server, by the same scheme.
        std::string absolute = std::string(url->scheme) + ":" + clean;
        return Url_Parse(url, absolute.c_str()) && NormalizePath(url) && Url_Rebuild(url);
    }
    if (clean[0] == '/') {
        if (!Url_SetResource(url, clean))
            return 0;
    } else if (clean[0] == '?') {
        if (!Url_SetQuery(url, clean))
            return 0;
    } else if (clean[0] == '#') {
        Url_SetFragment(url, clean);
    } else if (String_FindLastChar(url->resource, '/', &found)) {
        int32_t keep = (int32_t)(found - url->resource) + 1;
        if (keep + String_Length(clean) > URL_TEXT_MAX ||
            !Reserve(url, keep + String_Length(clean) + 1))
            return 0;
        url->resource[keep] = 0;
        String_Append(url->resource, clean);
        Url_SplitResource(url);
    }
    return NormalizePath(url) && Url_Rebuild(url);
}

int Url_GetText(UrlStruct *url, const char **text) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(text);
    *text = url->text;
    return 1;
}

int Url_GetHost(UrlStruct *url, const char **host) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(host);
    *host = url->host;
    return 1;
}

int Url_GetPort(UrlStruct *url, uint32_t *port) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(port);
    *port = url->port;
    return 1;
}

int Url_GetResource(UrlStruct *url, const char **resource) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(resource);
    *resource = url->resource;
    return 1;
}

int Url_SetResource(UrlStruct *url, const char *text) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(text);
    int32_t length = String_Length(text);
    if (length > URL_TEXT_MAX || !Reserve(url, length + 1))
        return 0;
    String_CopyN(url->resource, text, url->capacity);
    return Url_SplitResource(url);
}

int Url_SetQuery(UrlStruct *url, const char *text) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(text);
    int32_t length = String_Length(text);
    if (length > URL_TEXT_MAX || !Reserve(url, length + 2))
        return 0;
    String_Format(url->query, url->capacity, text[0] == '?' ? "%s" : "?%s", text);
    char *hash;
    if (Url_FindFragment(url->query, (const char **)&hash)) {
        Url_SetFragment(url, hash);
        *hash = 0;
    }
    return 1;
}

int Url_SetFragment(UrlStruct *url, const char *text) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(text);
    String_CopyN(url->fragment, text, URL_FRAGMENT_SIZE);
    return 1;
}

int Url_FindFileName(const UrlStruct *url, const char **name) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(name);
    const char *slash;
    *name = String_FindLastChar(url->path, '/', &slash) ? slash + 1 : url->path;
    return 1;
}

int Url_GetFileName(UrlStruct *url, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    const char *name;
    Url_FindFileName(url, &name);
    return String_CopyN(buffer, name, size);
}

int Url_GetDefaultPort(const char *scheme, uint32_t *port) {
    DEBUG_ASSERT_POINTER(scheme);
    DEBUG_ASSERT_POINTER(port);
    *port = String_EqualsNoCase(scheme, "http")    ? 80
            : String_EqualsNoCase(scheme, "https") ? 443
                                                   : 0;
    return *port != 0;
}

int Url_IsDefaultPort(UrlStruct *url) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    uint32_t port;
    return Url_GetDefaultPort(url->scheme, &port) && port == url->port;
}

int Url_JoinResource(UrlStruct *url) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    if (!url->path[0])
        String_CopyN(url->path, "/", url->capacity);
    int32_t length = String_Length(url->path) + String_Length(url->query) + URL_FRAGMENT_SIZE;
    if (!Reserve(url, length + 1))
        return 0;
    String_Format(url->resource, url->capacity, "%s%s%s", url->path, url->query, url->fragment);
    return 1;
}

int Url_BuildText(UrlStruct *url) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    char host[URL_HOST_SIZE + 2];
    Url_GetHostText(url, host, (int32_t)sizeof host);
    if (!Reserve(url, String_Length(url->resource) + URL_SCHEME_SIZE + URL_HOST_SIZE + 16))
        return 0;
    if (Url_IsDefaultPort(url) || url->port == 0) // 0: a scheme without a known port
        String_Format(url->text, url->capacity, "%s://%s%s", url->scheme, host, url->resource);
    else
        String_Format(url->text, url->capacity, "%s://%s:%d%s", url->scheme, host, (int)url->port,
                      url->resource);
    return 1;
}

int Url_GetHostText(UrlStruct *url, char *buffer, int32_t size) {
    DEBUG_ASSERT_TYPE(url, URL_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    const char *colon;
    String_Format(buffer, size, String_FindChar(url->host, ':', &colon) ? "[%s]" : "%s", url->host);
    return 1;
}

int Url_IsSameOrigin(const UrlStruct *a, const UrlStruct *b) {
    DEBUG_ASSERT_TYPE(a, URL_TYPE);
    DEBUG_ASSERT_TYPE(b, URL_TYPE);
    return String_EqualsNoCase(a->scheme, b->scheme) && String_EqualsNoCase(a->host, b->host) &&
           a->port == b->port;
}

int Url_Rebuild(UrlStruct *url) {
    return Url_JoinResource(url) && Url_BuildText(url);
}

int Url_FindFragment(const char *text, const char **position) {
    return String_FindChar(text, '#', position);
}

int Url_FindQuery(const char *text, const char **position) {
    return String_FindChar(text, '?', position);
}

int Url_FindPort(const char *text, const char **position) {
    return String_FindChar(text, ':', position);
}

int Url_HideCredentials(const char *address, const char *mask, char *out, int32_t size) {
    DEBUG_ASSERT_POINTER(address);
    DEBUG_ASSERT_POINTER(out);
    std::string text = address;
    size_t start = text.find("://");
    if (start != std::string::npos) {
        start += 3;
        size_t end = text.find_first_of("/?#", start);
        size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        size_t colon = text.find(':', start);
        if (at != std::string::npos && at >= start && !mask)
            text.erase(start, at + 1 - start);
        else if (at != std::string::npos && at >= start && colon < at)
            text.replace(colon + 1, at - colon - 1, mask);
    }
    if (size <= 0)
        return 0;
    String_CopyN(out, text.c_str(), size);
    return text.size() < (size_t)size ? 1 : 0;
}
