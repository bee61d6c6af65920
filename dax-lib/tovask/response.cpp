// The response side of a transfer: the header block interpreter and the
// cookie list.
#include "tovask/cookie_rules.h"
#include "tovask/records.h"
#include "tovask/tovask.h"
#include "tovask/transfer_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <string>

// ---- Cookies ---------------------------------------------------------------

int Tovask_FindCookie(TovaskStruct *transfer, const char *name, const char *domain, char *value,
                      int32_t size) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return CookieJar_Find(transfer->cookie_jar, name, domain, value, size);
}

static bool HasControl(const char *text) {
    for (; *text; text++) {
        if ((unsigned char)*text < 0x20 || *text == 0x7F)
            return true;
    }
    return false;
}

// text[0, length) without the blanks around it.
static std::string Trimmed(const char *text, size_t length) {
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        text++;
        length--;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    return std::string(text, length);
}

// The directory of the request path: the default path of a cookie.
static std::string DefaultPath(const char *request_path) {
    const char *last = nullptr;
    if (request_path[0] != '/' || !String_FindLastChar(request_path, '/', &last) ||
        last == request_path)
        return "/";
    return Trimmed(request_path, (size_t)(last - request_path));
}

// A Set-Cookie value: "name=value" and attributes after ';'. Domain, Path and
// Secure are read in any letter case. A cookie for a domain that does not
// contain the host, or with control characters, is not kept; the jar keeps
// it within its bounds.
static void TakeCookie(TovaskStruct *transfer, const char *header) {
    const char *equals, *end;
    if (!String_FindChar(header, '=', &equals))
        return;
    if (!String_FindChar(equals, ';', &end))
        end = equals + String_Length(equals);
    std::string name = Trimmed(header, (size_t)(equals - header));
    std::string value = Trimmed(equals + 1, (size_t)(end - equals - 1));
    if (name.empty() || HasControl(name.c_str()) || HasControl(value.c_str()))
        return;
    std::string path, domain;
    int32_t flags = 0;
    while (*end == ';') {
        const char *start = end + 1;
        if (!String_FindChar(start, ';', &end))
            end = start + String_Length(start);
        std::string attribute = Trimmed(start, (size_t)(end - start));
        if (String_StartsWithNoCase(attribute.c_str(), "domain="))
            domain = Trimmed(attribute.c_str() + 7, attribute.size() - 7);
        else if (String_StartsWithNoCase(attribute.c_str(), "path="))
            path = Trimmed(attribute.c_str() + 5, attribute.size() - 5);
        else if (String_EqualsNoCase(attribute.c_str(), "secure"))
            flags |= COOKIE_JAR_SECURE;
    }
    const char *host = transfer->url->host;
    std::string bare = !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
    if (!bare.empty()) {
        if (!Cookie_DomainMatches(host, bare.c_str()))
            return;
    } else {
        bare = host;
        flags |= COOKIE_JAR_HOST_ONLY;
    }
    if (path.empty() || path[0] != '/')
        path = DefaultPath(transfer->url->path);
    if (HasControl(path.c_str()) || HasControl(bare.c_str()))
        return;
    CookieJar_Set(transfer->cookie_jar, name.c_str(), value.c_str(), bare.c_str(), path.c_str(),
                  flags);
}

// ---- Response header block -------------------------------------------------

int Tovask_RemoveResponseHeaders(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (transfer->phase != TOVASK_PHASE_HEADER)
        return 1;
    Records_Remove(
        &transfer->headers, [](const HeaderStruct *) { return (int32_t)sizeof(HeaderStruct); },
        [](const HeaderStruct *header) { return header->phase == TOVASK_PHASE_HEADER; });
    return 1;
}

// "HTTP/x.y CODE REASON". A status line without its reason still gives its
// code; a line that is no status line makes the response invalid, so that
// an unreadable answer is never taken for a success.
static void TakeStatusLine(TovaskStruct *transfer, const char *line) {
    const char *first, *second;
    // HTTP/1.1 and later keep the connection unless they say otherwise.
    transfer->response.response_persistent =
        String_StartsWith(line, "HTTP/1.") && line[7] >= '1' && line[7] <= '9' ? 1 : 0;
    // Told by the connection, never by what a server writes.
    transfer->protocol = Socket_IsHttp2(transfer->socket)      ? "HTTP/2"
                         : String_StartsWith(line, "HTTP/1.0") ? "HTTP/1.0"
                                                               : "HTTP/1.1";
    if (String_FindChar(line, ' ', &first) && String_FindChar(first + 1, ' ', &second)) {
        String_ToInt32(first + 1, &transfer->response.status_code);
        String_CopyN(transfer->response.reason, second + 1, TOVASK_REASON_SIZE);
        return;
    }
    DEBUG_ERROR("Invalid response from server [%~s]\n", line);
    int32_t code = 0;
    if (String_StartsWith(line, "HTTP/") && first && String_ToInt32(first + 1, &code) &&
        code >= 100 && code <= 999) {
        transfer->response.status_code = code;
        transfer->response.reason[0] = 0;
    }
}

// A length of digits only; -1 for anything else (the length stays unknown).
// A list ("6, 6", as a proxy may join two fields) is its one value when all
// are equal; -2 when they differ (the body's end could be read two ways).
static int64_t ContentLength(const char *value) {
    int64_t length = -1;
    for (const char *at = value;;) {
        while (*at == ' ' || *at == '\t')
            at++;
        const char *start = at;
        while (*at >= '0' && *at <= '9' && at - start < 18)
            at++;
        if (at == start || (*at >= '0' && *at <= '9'))
            return length >= 0 ? -2 : -1;
        int64_t one = -1;
        String_ToInt64(start, &one);
        while (*at == ' ' || *at == '\t')
            at++;
        if (*at && *at != ',')
            return length >= 0 ? -2 : -1;
        if (length >= 0 && one != length)
            return -2;
        length = one;
        if (!*at++)
            return length;
    }
}

// Reads a run of digits at text; 0 when there is none or it is too long.
static int ReadNumber(const char *&text, int64_t *value) {
    const char *start = text;
    while (*text >= '0' && *text <= '9' && text - start < 18)
        text++;
    if (text == start || (*text >= '0' && *text <= '9'))
        return 0;
    String_ToInt64(start, value);
    return 1;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be '*'); anything else is not a range.
// "bytes */TOTAL" (the size, with a 416) gives the total alone.
static void TakeContentRange(TovaskStruct *transfer, const char *value) {
    int64_t first = 0, last = 0, total = 0;
    while (*value == ' ')
        value++;
    if (!String_StartsWithNoCase(value, "bytes"))
        return;
    value += 5;
    while (*value == ' ')
        value++;
    if (value[0] == '*' && value[1] == '/') {
        value += 2;
        if (ReadNumber(value, &total) && !*value)
            transfer->response.range_end = total;
        return;
    }
    if (!ReadNumber(value, &first) || *value++ != '-' || !ReadNumber(value, &last) ||
        *value++ != '/' || last < first)
        return;
    if (*value == '*')
        value++;
    else if (!ReadNumber(value, &total) || last >= total)
        return;
    transfer->response.range_start = first;
    transfer->response.range_end = total;
    transfer->response.range_valid = 1;
}

// Reads a Transfer-Encoding value: 1 when its last coding is "chunked";
// *other set when it names a coding besides chunked and identity (one this
// client does not decode: the body is refused, never kept in that coding).
static int32_t EndsWithChunked(const char *value, int32_t *other) {
    int32_t last_chunked = 0;
    for (const char *at = value; *at;) {
        const char *end = at;
        while (*end && *end != ',')
            end++;
        const char *start = at;
        while (start < end && (*start == ' ' || *start == '\t'))
            start++;
        const char *stop = end;
        while (stop > start && (stop[-1] == ' ' || stop[-1] == '\t'))
            stop--;
        int32_t length = (int32_t)(stop - start);
        last_chunked = length == 7 && String_StartsWithNoCase(start, "chunked") ? 1 : 0;
        bool identity = length == 8 && String_StartsWithNoCase(start, "identity");
        if (length > 0 && !last_chunked && !identity)
            *other = 1;
        at = *end ? end + 1 : end;
    }
    return last_chunked;
}

int Tovask_ParseResponse(TovaskStruct *transfer, const char *block, int32_t length) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(block);
    (void)length;
    Tovask_RemoveResponseHeaders(transfer);
    HeaderTokenizerStruct *tokenizer = nullptr;
    if (!HeaderTokenizer_Create(&tokenizer))
        return 0;
    HeaderTokenizer_SetText(tokenizer, block);
    int lines = 0;
    char *name, *value;
    const char *found;
    int64_t length_seen = -1;
    // Each header block is an answer of its own (its own Content-Range too).
    transfer->response = TovaskResponseFacts{};
    bool encoded = false; // a Transfer-Encoding was given
    for (int more = HeaderTokenizer_First(tokenizer, &name, &value); more;
         more = HeaderTokenizer_Next(tokenizer, &name, &value), lines++) {
        if (!name[0]) {
            // Only the first line is the status line; other lines without a
            // name are not headers.
            if (lines == 0)
                TakeStatusLine(transfer, value);
            continue;
        }
        if (String_EqualsNoCase(name, "Set-Cookie")) {
            TakeCookie(transfer, value);
            continue;
        }
        if (String_EqualsNoCase(name, "Location"))
            Tovask_SetLocation(transfer, value);
        else if (String_EqualsNoCase(name, "Content-Length")) {
            int64_t length = ContentLength(value);
            if (length == -2 || (length >= 0 && length_seen >= 0 && length != length_seen))
                transfer->response.header_invalid = 1;
            if (length >= 0) {
                transfer->response.content_length = length_seen = length;
                transfer->response.length_known = 1;
            }
        } else if (String_EqualsNoCase(name, "Content-Range"))
            TakeContentRange(transfer, value);
        else if (String_EqualsNoCase(name, "Transfer-Encoding")) {
            encoded = true;
            transfer->response.chunked = EndsWithChunked(value, &transfer->response.coding_unknown);
        } else if (String_EqualsNoCase(name, "Connection")) {
            if (String_FindStringNoCase(value, "close", &found))
                transfer->response.connection_close = 1;
            if (String_FindStringNoCase(value, "keep-alive", &found))
                transfer->response.connection_keep = 1;
            else
                transfer->keep_alive = 0;
        }
        Tovask_SetHeader(transfer, name, value);
    }
    HeaderTokenizer_Delete(&tokenizer);
    if (encoded) {
        // The encoding frames the body, never the length; a body in another
        // coding runs to the close. A reply with both is not trusted with
        // the connection afterwards.
        if (transfer->response.length_known)
            transfer->response.no_reuse = 1;
        transfer->response.content_length = 0;
        transfer->response.length_known = 0;
        transfer->response.header_invalid = 0;
        if (!transfer->response.chunked)
            transfer->response.no_reuse = 1;
    }
    return lines > 0;
}
