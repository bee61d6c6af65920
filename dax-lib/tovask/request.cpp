// The request side of a transfer: header and form-field lists and the
// composition of the request text.
#include "tovask/cookie_rules.h"
#include "tovask/tovask.h"

#include "base64/base64.h"
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>

const char HEADER_TYPE[] = "HeaderStruct (request.cpp)";
const char POST_TYPE[] = "PostStruct (request.cpp)";
const char TOVASK_FIELD_TYPE[] = "TovaskFieldStruct (request.cpp)";

// Headers that carry credentials or name the server: for the origin only.
static bool ForOriginOnly(const char *name) {
    return String_EqualsNoCase(name, "Authorization") || String_EqualsNoCase(name, "Cookie") ||
           String_EqualsNoCase(name, "Proxy-Authorization") || String_EqualsNoCase(name, "Host");
}

// ---- Headers ---------------------------------------------------------------

int Tovask_FindHeader(TovaskStruct *transfer, const char *name, HeaderStruct **header) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(header);
    for (*header = transfer->headers; *header; *header = (*header)->next) {
        if (String_EqualsNoCase((*header)->name, name))
            return 1;
    }
    return 0;
}

int Tovask_GetHeader(TovaskStruct *transfer, const char *name, const char **value) {
    DEBUG_ASSERT_POINTER(value);
    HeaderStruct *header;
    *value = nullptr;
    if (!Tovask_FindHeader(transfer, name, &header))
        return 0;
    *value = header->value;
    return 1;
}

int Tovask_SetHeader(TovaskStruct *transfer, const char *name, const char *value) {
    DEBUG_ASSERT_POINTER(value);
    HeaderStruct *header;
    if (!Tovask_FindHeader(transfer, name, &header)) {
        header = (HeaderStruct *)MEMORY_ALLOC(sizeof(HeaderStruct));
        if (!header)
            return 0;
        header->type = HEADER_TYPE;
        String_CopyN(header->name, name, sizeof header->name);
        header->next = transfer->headers;
        transfer->headers = header;
    }
    header->phase = transfer->phase;
    return String_CopyN(header->value, value, sizeof header->value);
}

int Tovask_DeleteHeaders(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    while (transfer->headers) {
        HeaderStruct *header = transfer->headers;
        transfer->headers = header->next;
        MEMORY_FREE(&header, sizeof(HeaderStruct));
    }
    return 1;
}

// ---- Form fields -----------------------------------------------------------

int Tovask_FindPostField(TovaskStruct *transfer, const char *name, PostStruct **field) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(field);
    for (*field = transfer->post_fields; *field; *field = (*field)->next) {
        if (String_EqualsNoCase((*field)->name, name))
            return 1;
    }
    return 0;
}

int Tovask_SetPostField(TovaskStruct *transfer, const char *name, const char *format, ...) {
    DEBUG_ASSERT_POINTER(format);
    PostStruct *field;
    if (!Tovask_FindPostField(transfer, name, &field)) {
        field = (PostStruct *)MEMORY_ALLOC(sizeof(PostStruct));
        if (!field)
            return 0;
        field->type = POST_TYPE;
        String_CopyN(field->name, name, sizeof field->name);
        PostStruct **tail = &transfer->post_fields;
        while (*tail)
            tail = &(*tail)->next;
        *tail = field;
    }
    va_list arguments;
    va_start(arguments, format);
    field->value[0] = 0;
    String_FormatV(field->value, sizeof field->value, format, arguments);
    va_end(arguments);
    return 1;
}

int Tovask_DeletePostFields(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    while (transfer->post_fields) {
        PostStruct *field = transfer->post_fields;
        transfer->post_fields = field->next;
        MEMORY_FREE(&field, sizeof(PostStruct));
    }
    return 1;
}

// ---- The user's headers and fields -----------------------------------------

static int AddField(TovaskFieldStruct **list, const char *name, const char *value) {
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    int32_t name_length = String_Length(name), value_length = String_Length(value);
    int32_t size = (int32_t)sizeof(TovaskFieldStruct) + name_length + value_length + 2;
    auto *field = (TovaskFieldStruct *)MEMORY_ALLOC(size);
    if (!field)
        return 0;
    field->type = TOVASK_FIELD_TYPE;
    field->size = size;
    field->name = (char *)(field + 1);
    field->value = field->name + name_length + 1;
    memcpy(field->name, name, (size_t)name_length + 1);
    memcpy(field->value, value, (size_t)value_length + 1);
    while (*list)
        list = &(*list)->next;
    *list = field;
    return 1;
}

int Tovask_AddUserHeader(TovaskStruct *transfer, const char *name, const char *value) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return AddField(&transfer->user_headers, name, value);
}

int Tovask_AddUserField(TovaskStruct *transfer, const char *name, const char *value) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return AddField(&transfer->user_fields, name, value);
}

int Tovask_DeleteUserFields(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    while (transfer->user_fields) {
        TovaskFieldStruct *field = transfer->user_fields;
        transfer->user_fields = field->next;
        MEMORY_FREE(&field, field->size);
    }
    return 1;
}

static const TovaskFieldStruct *FindUserHeader(TovaskStruct *transfer, const char *name) {
    for (const TovaskFieldStruct *header = transfer->user_headers; header; header = header->next)
        if (String_EqualsNoCase(header->name, name))
            return header;
    return nullptr;
}

// The user's header goes with this request: the ones that carry credentials
// or name the server only to the origin's server.
static bool SendsUserHeader(TovaskStruct *transfer, const char *name) {
    return !ForOriginOnly(name) || Tovask_IsAtOrigin(transfer);
}

int Tovask_HasCredentials(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (transfer->user_name)
        return 1;
    for (const TovaskFieldStruct *header = transfer->user_headers; header; header = header->next)
        if (ForOriginOnly(header->name) && !String_EqualsNoCase(header->name, "Host"))
            return 1;
    return 0;
}

// ---- Composition -----------------------------------------------------------

int Tovask_GetMethodName(TovaskStruct *transfer, const char **name) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    static const char *const names[] = {"", "GET", "POST", "HEAD"};
    int32_t method = transfer->method;
    *name = method >= 1 && method <= 3 ? names[method] : "";
    return (*name)[0] != 0;
}

int Tovask_UsesTls(TovaskStruct *transfer) {
    return String_EqualsNoCase(transfer->url->scheme, "https") || transfer->url->port == 443;
}

// Appends text with every byte that would break the request line
// percent-encoded; returns the new length.
static int32_t AppendEncoded(char *out, int32_t at, int32_t size, const char *text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *c = (const unsigned char *)text; *c && at < size - 4; c++) {
        if (*c <= 0x20 || *c >= 0x7F) {
            out[at++] = '%';
            out[at++] = hex[*c >> 4];
            out[at++] = hex[*c & 15];
        } else {
            out[at++] = (char)*c;
        }
    }
    out[at] = 0;
    return at;
}

// The target of the request line: path and query, never the fragment.
static void RequestTarget(const UrlStruct *url, char *out, int32_t size) {
    int32_t at = AppendEncoded(out, 0, size, url->path[0] ? url->path : "/");
    AppendEncoded(out, at, size, url->query);
}

static void AppendCookies(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    if (transfer->cookies_enabled != 1)
        return;
    const UrlStruct *url = transfer->url;
    int tls = Tovask_UsesTls(transfer);
    bool any = false;
    for (CookieStruct *cookie = transfer->cookies; cookie; cookie = cookie->next) {
        if (!Cookie_Belongs(cookie, url->host, url->path[0] ? url->path : "/", tls))
            continue;
        if (!any)
            String_AppendN(buffer, "Cookie: ", capacity);
        any = true;
        String_AppendFormat(buffer, capacity, "%s=%s; ", cookie->name, cookie->value);
    }
    if (any)
        String_AppendN(buffer, "\r\n", capacity);
}

static void AppendRange(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    if (transfer->resume != 1)
        return;
    if (transfer->range_start == 0 && transfer->range_end == 0 && transfer->output_path[0]) {
        uint64_t size = 0;
        File_GetSizeOf(transfer->file, transfer->output_path, &size);
        transfer->range_start = (int64_t)size;
    }
    if (transfer->range_start == 0)
        return;
    // The last 1024 bytes on disk are fetched again and overwritten.
    transfer->range_start = transfer->range_start > 1024 ? transfer->range_start - 1024 : 0;
    if (transfer->range_start == 0)
        return;
    if (transfer->range_end != 0)
        String_AppendFormat(buffer, capacity, "Range: bytes=%I64d-%I64d\r\n",
                            (long long)transfer->range_start, (long long)transfer->range_end);
    else
        String_AppendFormat(buffer, capacity, "Range: bytes=%I64d-\r\n",
                            (long long)transfer->range_start);
}

static void AppendAuthorization(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    if (!transfer->user_name || !Tovask_IsAtOrigin(transfer) ||
        FindUserHeader(transfer, "Authorization"))
        return;
    char credentials[320], encoded[320];
    String_Format(credentials, sizeof credentials, "%s:%s", transfer->user_name,
                  transfer->password ? transfer->password : "");
    if (Base64_EncodeString(credentials, encoded, sizeof encoded))
        String_AppendFormat(buffer, capacity, "Authorization: Basic %s\r\n", encoded);
}

static void AppendBody(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    bool any = false;
    for (PostStruct *field = transfer->post_fields; field; field = field->next, any = true)
        String_AppendFormat(buffer, capacity, "%s%s=%s", any ? "&" : "", field->name, field->value);
    for (TovaskFieldStruct *field = transfer->user_fields; field; field = field->next, any = true)
        String_AppendFormat(buffer, capacity, "%s%s=%s", any ? "&" : "", field->name, field->value);
    if (any)
        String_AppendN(buffer, "\r\n", capacity);
}

int Tovask_ComposeRequest(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    const char *method;
    Tovask_GetMethodName(transfer, &method);
    char target[URL_TEXT_SIZE * 3];
    RequestTarget(transfer->url, target, (int32_t)sizeof target);
    buffer[0] = 0;
    String_Format(buffer, capacity, "%s %s HTTP/%1.1f\r\n", method, target, transfer->version);
    for (HeaderStruct *header = transfer->headers; header; header = header->next) {
        if (header->phase != TOVASK_PHASE_HEADER && !FindUserHeader(transfer, header->name))
            String_AppendFormat(buffer, capacity, "%s: %s\r\n", header->name, header->value);
    }
    AppendCookies(transfer, buffer, capacity);
    AppendRange(transfer, buffer, capacity);
    UrlStruct *url = transfer->url;
    if (!FindUserHeader(transfer, "Host") || !Tovask_IsAtOrigin(transfer)) {
        char host[URL_HOST_SIZE + 2];
        Url_GetHostText(url, host, (int32_t)sizeof host);
        if (Url_IsDefaultPort(url))
            String_AppendFormat(buffer, capacity, "Host: %s\r\n", host);
        else
            String_AppendFormat(buffer, capacity, "Host: %s:%u\r\n", host, url->port);
    }
    int32_t body_length = 0;
    for (PostStruct *field = transfer->post_fields; field; field = field->next)
        body_length += String_Length(field->name) + String_Length(field->value) + 2;
    for (TovaskFieldStruct *field = transfer->user_fields; field; field = field->next)
        body_length += String_Length(field->name) + String_Length(field->value) + 2;
    if (body_length != 0) {
        String_AppendFormat(buffer, capacity, "Content-Length: %d\r\n", body_length - 1);
        String_AppendN(buffer, "Content-Type: application/x-www-form-urlencoded\r\n", capacity);
    }
    AppendAuthorization(transfer, buffer, capacity);
    for (TovaskFieldStruct *header = transfer->user_headers; header; header = header->next) {
        if (SendsUserHeader(transfer, header->name))
            String_AppendFormat(buffer, capacity, "%s: %s\r\n", header->name, header->value);
    }
    String_AppendN(
        buffer, transfer->keep_alive == 1 ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n",
        capacity);
    String_AppendN(buffer, "\r\n", capacity);
    AppendBody(transfer, buffer, capacity);
    return 1;
}
