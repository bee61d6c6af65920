// The request side of a transfer: header and form-field lists and the
// composition of the request text.
#include "tovask/cookie_rules.h"
#include "tovask/proxy.h"
#include "tovask/records.h"
#include "tovask/tovask.h"
#include "tovask/transfer_internal.h"
#include "tovask/validator.h"

#include "base64/base64.h"
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdarg>
#include <cstring>
#include <string>

// Keeps a transfer's request-side lists (headers by name in fixed-size buffers, form fields, and
// the user's own headers and fields sized to their text) and turns them into the request text.
// Compose writes the request line, the stored headers, proxy authorization, cookies, range,
// conditions, Host, body length and type, authorization, the user's headers, Connection, the blank
// line and the url-encoded body into a RequestText string that grows as it is written.
// Tovask_BuildRequest keeps that text in a tracked block on the transfer; Tovask_ComposeRequest
// copies it into a caller's buffer. Composing also changes the transfer: AppendRange sets
// range_asked, which AppendConditions reads, so the range step must come first. A user header
// overrides a stored header of the same name, and headers that carry credentials or name the
// server go only to the origin.
const char HEADER_TYPE[] = "HeaderStruct (request.cpp)";
const char POST_TYPE[] = "PostStruct (request.cpp)";
const char TOVASK_FIELD_TYPE[] = "TovaskFieldStruct (request.cpp)";

// Headers that carry credentials or name the server: for the origin only.
static bool ForOriginOnly(const char *name) {
    // Compared letter case aside. Host is in this set though it carries no credential, which is
    // why Tovask_HasCredentials leaves it out.
    return String_EqualsNoCase(name, "Authorization") || String_EqualsNoCase(name, "Cookie") ||
           String_EqualsNoCase(name, "Proxy-Authorization") || String_EqualsNoCase(name, "Host");
}

// ---- Headers ---------------------------------------------------------------

int Tovask_FindHeader(TovaskStruct *transfer, const char *name, HeaderStruct **header) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(header);
    *header = Records_Find(transfer->headers, name);
    // 1 when found; otherwise *header is null, so callers can test either one.
    return *header != nullptr;
}

// *value is cleared first, so a missing header leaves null rather than a stale pointer; a found
// value points into the record's own buffer and lasts only as long as that record.
int Tovask_GetHeader(TovaskStruct *transfer, const char *name, const char **value) {
    DEBUG_ASSERT_POINTER(value);
    HeaderStruct *header;
    *value = nullptr;
    if (!Tovask_FindHeader(transfer, name, &header))
        return 0;
    *value = header->value;
    return 1;
}

// Rewrites the value of a header already present (name compared letter case aside) or adds a new
// record. Names and values longer than their fixed buffers are cut by String_CopyN, whose result
// is returned.
int Tovask_SetHeader(TovaskStruct *transfer, const char *name, const char *value) {
    DEBUG_ASSERT_POINTER(value);
    HeaderStruct *header;
    if (!Tovask_FindHeader(transfer, name, &header)) {
        header = (HeaderStruct *)MEMORY_ALLOC(sizeof(HeaderStruct));
        if (!header)
            return 0;
        header->type = HEADER_TYPE;
        String_CopyN(header->name, name, sizeof header->name);
        // New headers go to the front, so Compose sends them newest first.
        Records_AddFirst(&transfer->headers, header);
    }
    // Stamped on every set: Compose skips headers stamped in the header phase, and
    // Tovask_RemoveResponseHeaders drops them before the next response is read.
    header->phase = transfer->phase;
    return String_CopyN(header->value, value, sizeof header->value);
}

int Tovask_DeleteHeaders(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    Records_FreeAll(&transfer->headers);
    return 1;
}

// ---- Form fields -----------------------------------------------------------

int Tovask_FindPostField(TovaskStruct *transfer, const char *name, PostStruct **field) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(field);
    *field = Records_Find(transfer->post_fields, name);
    return *field != nullptr;
}

// Setting a name again keeps its place and replaces its value. New fields go last, so the body
// lists fields in the order they were first set.
int Tovask_SetPostField(TovaskStruct *transfer, const char *name, const char *format, ...) {
    DEBUG_ASSERT_POINTER(format);
    PostStruct *field;
    if (!Tovask_FindPostField(transfer, name, &field)) {
        field = (PostStruct *)MEMORY_ALLOC(sizeof(PostStruct));
        if (!field)
            return 0;
        field->type = POST_TYPE;
        String_CopyN(field->name, name, sizeof field->name);
        Records_AddLast(&transfer->post_fields, field);
    }
    va_list arguments;
    va_start(arguments, format);
    field->value[0] = 0;
    // Text beyond sizeof field->value does not fit, and the function reports success whatever
    // String_FormatV returns.
    String_FormatV(field->value, sizeof field->value, format, arguments);
    va_end(arguments);
    return 1;
}

int Tovask_DeletePostFields(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    Records_FreeAll(&transfer->post_fields);
    return 1;
}

// ---- The user's headers and fields -----------------------------------------

static int AddField(TovaskFieldStruct **list, const char *name, const char *value) {
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    int32_t name_length = String_Length(name), value_length = String_Length(value);
    // One block holds the record and both strings with their terminators. For example, name "a"
    // and value "bc" take sizeof(TovaskFieldStruct) + 1 + 2 + 2 bytes.
    int32_t size = (int32_t)sizeof(TovaskFieldStruct) + name_length + value_length + 2;
    auto *field = (TovaskFieldStruct *)MEMORY_ALLOC(size);
    if (!field)
        return 0;
    field->type = TOVASK_FIELD_TYPE;
    // Kept so that Tovask_FreeUserList can free the block with its true length.
    field->size = size;
    // The name starts at the first byte past the struct, and the value starts just after the
    // name's terminator.
    field->name = (char *)(field + 1);
    field->value = field->name + name_length + 1;
    memcpy(field->name, name, (size_t)name_length + 1);
    memcpy(field->value, value, (size_t)value_length + 1);
    // Names are not merged: two additions of one name give two records, and Compose sends both.
    Records_AddLast(list, field);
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

// Frees a list of the user's headers or fields (records of their own sizes).
void Tovask_FreeUserList(TovaskFieldStruct **list) {
    // Unlike Records_FreeAll, each block is freed with its own stored size.
    Records_Remove(
        list, [](const TovaskFieldStruct *field) { return field->size; },
        [](const TovaskFieldStruct *) { return true; });
}

int Tovask_DeleteUserFields(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    Tovask_FreeUserList(&transfer->user_fields);
    return 1;
}

static const TovaskFieldStruct *FindUserHeader(TovaskStruct *transfer, const char *name) {
    return Records_Find(transfer->user_headers, name);
}

// The user's header goes with this request: the ones that carry credentials
// or name the server only to the origin's server.
static bool SendsUserHeader(TovaskStruct *transfer, const char *name) {
    // Example: a user Cookie header goes out only when Tovask_IsAtOrigin holds, while a user
    // Accept header always goes out.
    return !ForOriginOnly(name) || Tovask_IsAtOrigin(transfer);
}

int Tovask_HasCredentials(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (transfer->user_name)
        return 1;
    // A user Authorization, Cookie or Proxy-Authorization header counts as credentials; a user
    // Host header does not.
    for (const TovaskFieldStruct *header = transfer->user_headers; header; header = header->next)
        if (ForOriginOnly(header->name) && !String_EqualsNoCase(header->name, "Host"))
            return 1;
    return 0;
}

// ---- Composition -----------------------------------------------------------

int Tovask_GetMethodName(TovaskStruct *transfer, const char **name) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(name);
    // Index 0 and any method outside 1 to 3 give the empty name and a result of 0. For example,
    // method 2 gives "POST" and 1.
    static const char *const names[] = {"", "GET", "POST", "HEAD"};
    int32_t method = transfer->method;
    *name = method >= 1 && method <= 3 ? names[method] : "";
    return (*name)[0] != 0;
}

int Tovask_UsesTls(TovaskStruct *transfer) {
    // Letter case aside, so "HTTPS" counts too.
    return String_EqualsNoCase(transfer->url->scheme, "https");
}

namespace {

// The request as it is built: it grows to what it holds.
struct RequestText {
    std::string text;
    void Add(const char *format, ...) {
        va_list arguments;
        va_start(arguments, format);
        String_FormatToSink(format, arguments, &text, Append);
        va_end(arguments);
    }
    // The sink for String_FormatToSink: it appends every piece in full and reports all of it as
    // written, so the string grows to whatever is formatted.
    static int Append(void *context, const char *piece, int32_t length, int32_t *written) {
        static_cast<std::string *>(context)->append(piece, (size_t)length);
        *written = length;
        return 1;
    }
};

} // namespace

// Appends text with every byte that would break the request line
// percent-encoded.
static void AppendEncoded(std::string &out, const char *text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
        // Space, control bytes and bytes 0x7F and above become %XX in uppercase hex; a space
        // becomes %20 and byte 0xE9 becomes %E9. '%' passes unchanged, so an already-encoded path
        // is not encoded twice.
        if (*c <= 0x20 || *c >= 0x7F) {
            const char escaped[] = {'%', hex[*c >> 4], hex[*c & 15]};
            out.append(escaped, 3);
        } else {
            out.push_back((char)*c);
        }
    }
}

static void AppendCookies(TovaskStruct *transfer, RequestText &out) {
    // Cookies are sent only when cookies_enabled is exactly 1.
    if (transfer->cookies_enabled != 1)
        return;
    const UrlStruct *url = transfer->url;
    struct Line {
        RequestText &out;
        bool any;
    } line = {out, false};
    // The jar calls back once for each cookie that matches the host, the path ("/" when it is
    // empty) and TLS. The first cookie starts the Cookie line and later ones are joined by "; ";
    // the line is ended only when at least one cookie was sent.
    CookieJar_Visit(
        transfer->cookie_jar, url->host, url->path[0] ? url->path : "/", Tovask_UsesTls(transfer),
        [](void *user, const char *name, const char *value) {
            Line *line = (Line *)user;
            line->out.Add(line->any ? "; %s=%s" : "Cookie: %s=%s", name, value);
            line->any = true;
        },
        &line);
    if (line.any)
        out.Add("\r\n");
}

static void AppendRange(TovaskStruct *transfer, RequestText &out) {
    // Reset on every composition, so a request without a Range leaves 0, which AppendConditions
    // depends on.
    transfer->range_asked = 0;
    if (transfer->segment) {
        // A segment asks for its own closed byte range, sent as If-Range only while a validator is
        // known.
        transfer->range_asked = transfer->segment_first;
        out.Add("Range: bytes=%I64d-%I64d\r\n", (long long)transfer->segment_first,
                (long long)transfer->segment_last);
        if (transfer->validator)
            out.Add("If-Range: %s\r\n", transfer->validator);
        return;
    }
    if (transfer->resume != 1)
        return;
    // The file's size is read once a run; every request of the run (its
    // redirects too) asks from the same byte.
    if (transfer->resume_from == 0 && transfer->output_path) {
        FileFactsStruct facts;
        File_GetFactsOfBytes(transfer->file, transfer->output_path, &facts);
        // found_size records what was on disk at the start of the run.
        transfer->resume_from = transfer->found_size = (int64_t)facts.size;
        ValidatorFactsStruct kept;
        // A validator kept in the file is read only when none is set yet and the file holds bytes.
        if (!transfer->validator && facts.size > 0) {
            Validator_ReadFile(transfer->file, transfer->output_path, &facts, &kept);
            if (kept.validator[0])
                Tovask_SetValidator(transfer, kept.validator);
            transfer->validator_is_etag = kept.is_etag;
        }
    }
    // The last 1024 bytes on disk are fetched again and compared.
    int64_t from = transfer->resume_from > 1024 ? transfer->resume_from - 1024 : 0;
    if (from == 0)
        return;
    transfer->range_asked = from;
    out.Add("Range: bytes=%I64d-\r\n", (long long)from);
    // The part only if the resource is still the one the file began with;
    // otherwise the whole, from its first byte.
    if (transfer->validator)
        out.Add("If-Range: %s\r\n", transfer->validator);
}

// With timestamping, a file already on disk is asked for only when the
// server's is another: its time, and the ETag it keeps.
static void AppendConditions(TovaskStruct *transfer, RequestText &out) {
    // conditional is reset first. Nothing is added for a ranged request, for a method other than
    // GET, or when the file's facts cannot be read.
    transfer->conditional = 0;
    FileFactsStruct facts;
    if (!transfer->timestamping || !transfer->output_path || transfer->range_asked > 0 ||
        transfer->method != TOVASK_METHOD_GET ||
        !File_GetFactsOfBytes(transfer->file, transfer->output_path, &facts))
        return;
    char date[40], etag[1024];
    // If-Modified-Since is sent only for a positive modification time that formats successfully;
    // If-None-Match is sent only when an ETag is kept for the file.
    if (facts.modified > 0 && Header_FormatHttpDate(facts.modified, date, (int32_t)sizeof date)) {
        out.Add("If-Modified-Since: %s\r\n", date);
        transfer->conditional = 1;
    }
    if (Validator_ReadEtag(transfer->file, transfer->output_path, etag, (int32_t)sizeof etag)) {
        out.Add("If-None-Match: %s\r\n", etag);
        transfer->conditional = 1;
    }
}

static void AppendAuthorization(TovaskStruct *transfer, RequestText &out) {
    // Basic credentials go only to the origin, and never when the user supplied an Authorization
    // header. A missing password counts as empty.
    if (!transfer->user_name || !Tovask_IsAtOrigin(transfer) ||
        FindUserHeader(transfer, "Authorization"))
        return;
    char value[4 * URL_HOST_SIZE];
    if (Base64_BasicCredentials(transfer->user_name, transfer->password ? transfer->password : "",
                                value, sizeof value))
        out.Add("Authorization: %s\r\n", value);
}

static int32_t BodyLength(TovaskStruct *transfer) {
    int32_t length = 0;
    for (PostStruct *field = transfer->post_fields; field; field = field->next)
        length += String_Length(field->name) + String_Length(field->value) + 2;
    for (TovaskFieldStruct *field = transfer->user_fields; field; field = field->next)
        length += String_Length(field->name) + String_Length(field->value) + 2;
    // Each field counts its name, '=', its value and one separator; the last field has no
    // separator, hence the -1. Example: fields a=1 and bb=22 give 4 + 6 - 1 = 9 bytes, which
    // matches "a=1&bb=22" as AppendBody writes it.
    return length > 0 ? length - 1 : 0;
}

static void AppendBody(TovaskStruct *transfer, RequestText &out) {
    bool any = false;
    for (PostStruct *field = transfer->post_fields; field; field = field->next, any = true)
        out.Add("%s%s=%s", any ? "&" : "", field->name, field->value);
    for (TovaskFieldStruct *field = transfer->user_fields; field; field = field->next, any = true)
        out.Add("%s%s=%s", any ? "&" : "", field->name, field->value);
    // Exactly Content-Length bytes: anything after them would be read by the
    // server as the start of another request.
}

static void Compose(TovaskStruct *transfer, RequestText &out) {
    const char *method;
    Tovask_GetMethodName(transfer, &method);
    UrlStruct *url = transfer->url;
    // The target of the request line: path and query, never the fragment;
    // to a proxy (not through a tunnel), the whole address before them.
    std::string target;
    char authority[URL_HOST_SIZE + 2];
    Url_GetHostText(url, authority, (int32_t)sizeof authority);
    // Only a plain HTTP request through a proxy uses the absolute form; an https address through a
    // proxy is asked for by path and query alone.
    bool absolute = transfer->proxied && !String_EqualsNoCase(url->scheme, "https");
    if (absolute)
        target = std::string(url->scheme) + "://" + authority +
                 (Url_IsDefaultPort(url) ? "" : ":" + std::to_string(url->port));
    AppendEncoded(target, url->path[0] ? url->path : "/");
    AppendEncoded(target, url->query);
    // %1.1f writes a version of 1.1 as "1.1".
    out.Add("%s %s HTTP/%1.1f\r\n", method, target.c_str(), transfer->version);
    for (HeaderStruct *header = transfer->headers; header; header = header->next) {
        // Leaves out headers stamped in the response phase and any header the user supplied under
        // the same name.
        if (header->phase != TOVASK_PHASE_HEADER && !FindUserHeader(transfer, header->name))
            out.Add("%s: %s\r\n", header->name, header->value);
    }
    char proxy_authorization[4 * URL_HOST_SIZE];
    if (absolute &&
        Proxy_GetAuthorization(transfer, proxy_authorization, (int32_t)sizeof proxy_authorization))
        out.Add("Proxy-Authorization: %s\r\n", proxy_authorization);
    AppendCookies(transfer, out);
    AppendRange(transfer, out);
    AppendConditions(transfer, out);
    // A user Host header replaces the built one only at the origin. Elsewhere the built Host goes
    // out and SendsUserHeader holds back the user's.
    if (!FindUserHeader(transfer, "Host") || !Tovask_IsAtOrigin(transfer)) {
        char host[URL_HOST_SIZE + 2];
        Url_GetHostText(url, host, (int32_t)sizeof host);
        if (Url_IsDefaultPort(url))
            out.Add("Host: %s\r\n", host);
        else
            out.Add("Host: %s:%u\r\n", host, url->port);
    }
    int32_t body_length = BodyLength(transfer);
    // Sent whenever either field list is non-empty, with the same total that AppendBody writes.
    if (transfer->post_fields || transfer->user_fields) {
        out.Add("Content-Length: %d\r\n", body_length);
        out.Add("Content-Type: application/x-www-form-urlencoded\r\n");
    }
    AppendAuthorization(transfer, out);
    for (TovaskFieldStruct *header = transfer->user_headers; header; header = header->next) {
        if (SendsUserHeader(transfer, header->name))
            out.Add("%s: %s\r\n", header->name, header->value);
    }
    // Keep-Alive only when keep_alive is exactly 1; any other value asks for Close.
    out.Add(transfer->keep_alive == 1 ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n");
    out.Add("\r\n");
    AppendBody(transfer, out);
}

int Tovask_ComposeRequest(TovaskStruct *transfer, char *buffer, int32_t capacity) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    RequestText request;
    Compose(transfer, request);
    // The text is cut to capacity by String_CopyN, whose result is returned.
    return String_CopyN(buffer, request.text.c_str(), capacity);
}

int Tovask_BuildRequest(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    RequestText request;
    Compose(transfer, request);
    // The previous request is freed and its counters reset before any check, so a failure below
    // leaves the transfer with no request.
    if (transfer->request)
        MEMORY_FREE(&transfer->request, transfer->request_capacity);
    transfer->request_capacity = transfer->attempt.request_length = transfer->attempt.request_sent =
        0;
    // Compared without the terminator; text longer than TOVASK_REQUEST_MAX is refused.
    if (request.text.size() > TOVASK_REQUEST_MAX)
        return 0;
    int32_t size = (int32_t)request.text.size() + 1;
    transfer->request = (char *)MEMORY_ALLOC(size);
    if (!transfer->request)
        return 0;
    memcpy(transfer->request, request.text.c_str(), (size_t)size);
    transfer->request_capacity = size;
    // request_length excludes the terminator that request_capacity includes.
    transfer->attempt.request_length = size - 1;
    return 1;
}
