// The transfer record: creation, switches, phases with their time stamps,
// statistics, the console status line and the state dump.
#include "tovask/proxy.h"
#include "tovask/tovask.h"
#include "tovask/transfer_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstring>
#include <vector>

// Each record's type field points at this array; DEBUG_ASSERT_TYPE checks that pointer, so a
// record that was not made by Tovask_Create, or has been freed, fails the check.
const char TOVASK_TYPE[] = "TovaskStruct (transfer.cpp)";

int Tovask_Create(TovaskStruct **transfer) {
    DEBUG_ASSERT_POINTER(transfer);
    // Only the fields set below are given values here; the rest get theirs from Tovask_Reset and
    // the setters.
    TovaskStruct *record = (TovaskStruct *)MEMORY_ALLOC(sizeof(TovaskStruct));
    if (!record)
        return 0;
    record->type = TOVASK_TYPE;
    Url_Create(&record->url);
    File_Create(&record->file);
    Socket_Create(&record->socket);
    Socket_SetVerbose(record->socket, 0);
    CookieJar_Create(&record->cookie_jar);
    record->max_redirects = TOVASK_MAX_REDIRECTS;
    record->cookies_enabled = 1;
    record->memory_limit = TOVASK_BUFFER_MEMORY_LIMIT;
    record->http2 = TOVASK_HTTP2_OFFERED;
    // The receive buffer is made when the transfer first runs: a tree's
    // queued jobs do not each hold one while they wait.
    *transfer = record;
    return Tovask_Reset(record);
}

int Tovask_Delete(TovaskStruct **transfer) {
    DEBUG_ASSERT_POINTER(transfer);
    TovaskStruct *record = *transfer;
    DEBUG_ASSERT_TYPE(record, TOVASK_TYPE);
    // Tovask_SaveReceived runs first, while the buffer, file, socket and output path are all still
    // in place; everything it might use is freed after it.
    Tovask_SaveReceived(record);
    if (record->buffer)
        MEMORY_FREE(&record->buffer, record->buffer_size);
    if (record->request)
        MEMORY_FREE(&record->request, record->request_capacity);
    if (record->response_header)
        MEMORY_FREE(&record->response_header, record->response_header_capacity);
    Tovask_SetLocation(record, nullptr);
    Tovask_SetValidator(record, nullptr);
    Tovask_SetFailureText(record, nullptr);
    delete record->proxies;
    if (record->proxy)
        Url_Delete(&record->proxy);
    Tovask_DeleteHeaders(record);
    // The jar is released, not destroyed: Tovask_ShareCookies lets several transfers hold one jar,
    // and each holder drops only its own reference.
    CookieJar_Release(&record->cookie_jar);
    Tovask_DeletePostFields(record);
    Tovask_DeleteUserFields(record);
    Tovask_FreeUserList(&record->user_headers);
    Tovask_SetOutputFile(record, nullptr);
    Socket_Destroy(&record->socket);
    File_Destroy(&record->file);
    Url_Delete(&record->url);
    return MEMORY_FREE(transfer, sizeof(TovaskStruct));
}

int Tovask_Reset(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // Reset puts back the request defaults (version 1.0, GET, no output file, no reason text) and
    // clears every phase time stamp before entering Idle, which gives Idle a fresh start time.
    // Address, headers, credentials and switches are left as they were.
    transfer->version = 1.0;
    transfer->phase = TOVASK_PHASE_IDLE;
    transfer->method = TOVASK_METHOD_GET;
    Tovask_SetOutputFile(transfer, nullptr);
    transfer->response.reason[0] = 0;
    memset(transfer->phase_start, 0, sizeof transfer->phase_start);
    memset(transfer->phase_end, 0, sizeof transfer->phase_end);
    return Tovask_EnterPhase(transfer, TOVASK_PHASE_IDLE);
}

// The origin's credentials: its address's own, else those given apart
// (Tovask_SetCredentials), else none.
static void ChooseCredentials(TovaskStruct *transfer) {
    // Credentials in the address win. Given ones are copied into origin_user and origin_password
    // only when the address has none, so both cases are read from the same two fields. With
    // neither, both pointers become null.
    bool own = transfer->url->user[0] || transfer->url->password[0];
    if (!own && transfer->credentials_given) {
        String_CopyN(transfer->origin_user, transfer->given_user, URL_HOST_SIZE);
        String_CopyN(transfer->origin_password, transfer->given_password, URL_HOST_SIZE);
    }
    bool any = own || transfer->credentials_given;
    transfer->user_name = any ? transfer->origin_user : nullptr;
    transfer->password = any ? transfer->origin_password : nullptr;
}

int Tovask_SetUrl(TovaskStruct *transfer, const char *address) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(address);
    UrlStruct *url = transfer->url;
    // The origin fields are copied whether or not the parse succeeded; a failed parse shows only
    // in the return value, and the default headers are still set.
    int valid = Url_Parse(url, address);
    String_CopyN(transfer->origin_scheme, url->scheme, URL_SCHEME_SIZE);
    String_CopyN(transfer->origin_host, url->host, URL_HOST_SIZE);
    transfer->origin_port = url->port;
    // User information is written percent-encoded ("p%40ss" for "p@ss").
    String_CopyN(transfer->origin_user, url->user, URL_HOST_SIZE);
    String_CopyN(transfer->origin_password, url->password, URL_HOST_SIZE);
    String_PercentDecode(transfer->origin_user);
    String_PercentDecode(transfer->origin_password);
    // Credentials are chosen again on every new address, so Tovask_SetCredentials can be called
    // before or after Tovask_SetUrl with the same result.
    ChooseCredentials(transfer);
    // A new address starts a new redirect count, and the transfer moves to the Queued phase; the
    // leave and enter hooks run for that move.
    transfer->redirects = 0;
    Tovask_SetPhase(transfer, TOVASK_PHASE_QUEUED);
    Tovask_SetHeader(transfer, "User-Agent", "Tovask/" TOVASK_VERSION);
    return Tovask_SetHeader(transfer, "Accept", "*/*") && valid;
}

int Tovask_SetCredentials(TovaskStruct *transfer, const char *user, const char *password) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // A null user withdraws given credentials, whatever the password. Empty strings are stored so
    // the buffers always hold a terminated text.
    transfer->credentials_given = user ? 1 : 0;
    String_CopyN(transfer->given_user, user ? user : "", URL_HOST_SIZE);
    String_CopyN(transfer->given_password, password ? password : "", URL_HOST_SIZE);
    ChooseCredentials(transfer);
    return 1;
}

int Tovask_SetFamily(TovaskStruct *transfer, int32_t family) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // Any value other than 4 or 6 is stored as 0, which allows addresses of any family.
    transfer->family = family == 4 || family == 6 ? family : 0;
    return 1;
}

int Tovask_SetHeadHook(TovaskStruct *transfer, void *user, TovaskHeadHook hook) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->head_hook = hook;
    transfer->head_hook_user = user;
    return 1;
}

int Tovask_IsAtOrigin(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    const UrlStruct *url = transfer->url;
    // Scheme and host are compared without regard to case, the port exactly. A redirect from http
    // to https on the same host is not at the origin.
    return String_EqualsNoCase(url->scheme, transfer->origin_scheme) &&
           String_EqualsNoCase(url->host, transfer->origin_host) &&
           url->port == transfer->origin_port;
}

int Tovask_SetOutputPath(TovaskStruct *transfer, const char16_t *path) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(path);
    // The vector holds the UTF-8 length plus one byte for the terminator. An empty path becomes
    // "", which Tovask_SetOutputFile stores as null, keeping the body in memory.
    std::vector<char> bytes((size_t)String_Utf8LengthOfWide(path) + 1);
    String_WideToUtf8(bytes.data(), path, (int32_t)bytes.size());
    return Tovask_SetOutputFile(transfer, bytes.data());
}

// Replaces a text the record keeps on the heap; null leaves none.
static int ReplaceText(char **field, const char *text) {
    // The old text is freed with a size computed from its current length. Each field passed here
    // must therefore hold only a text this function allocated, unchanged since.
    if (*field)
        MEMORY_FREE(field, String_Length(*field) + 1);
    if (!text)
        return 1;
    // The copy includes the terminating zero; for "abc" the size is 4.
    int32_t size = String_Length(text) + 1;
    *field = (char *)MEMORY_ALLOC(size);
    if (!*field)
        return 0;
    memcpy(*field, text, (size_t)size);
    return 1;
}

int Tovask_SetOutputFile(TovaskStruct *transfer, const char *path) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // An empty path is treated like null: no output file.
    return ReplaceText(&transfer->output_path, path && path[0] ? path : nullptr);
}

int Tovask_SetValidator(TovaskStruct *transfer, const char *validator) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return ReplaceText(&transfer->validator, validator);
}

int Tovask_SetResumePoint(TovaskStruct *transfer, int64_t offset, const char *validator,
                          int64_t total) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // The offset counts both as the resume point and as the size found on disk. The old answer's
    // range is cleared so it cannot stand for the next request.
    transfer->resume_from = transfer->found_size = offset;
    transfer->response.range_start = transfer->response.range_end = 0;
    transfer->resource_size = total;
    // A null validator clears the one held.
    return Tovask_SetValidator(transfer, validator);
}

int Tovask_SetSegment(TovaskStruct *transfer, int64_t first, int64_t last, int64_t total,
                      int32_t whole) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->segment = 1;
    transfer->segment_whole = whole;
    transfer->segment_first = first;
    transfer->segment_last = last;
    transfer->segment_total = total;
    // body_end is exclusive, so a segment of bytes 0 to 999 stops taking its body at 1000.
    transfer->body_end = last + 1;
    return 1;
}

int Tovask_SetBodyEnd(TovaskStruct *transfer, int64_t end) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->body_end = end;
    return 1;
}

int Tovask_GetBodyPosition(TovaskStruct *transfer, int64_t *received_end, int64_t *written_end) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(received_end);
    DEBUG_ASSERT_POINTER(written_end);
    *received_end = *written_end = 0;
    // Nothing counts until this answer's body is kept. Bytes of an interim, redirect or failed
    // answer leave both positions at 0.
    if (transfer->attempt.received <= 0 || !transfer->attempt.keep_body)
        return 1;
    // Only a 206 body starts at its range; any other kept body starts at byte 0. Example:
    // range_start 1000, 500 bytes received, 200 still held gives a received end of 1500 and a
    // written end of 1300.
    int64_t start = transfer->response.status_code == 206 ? transfer->response.range_start : 0;
    *received_end = start + transfer->attempt.received;
    *written_end = *received_end - transfer->attempt.buffer_held;
    return 1;
}

int Tovask_SetSharedProgress(TovaskStruct *transfer, int64_t received, double speed) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->shared_received = received;
    transfer->shared_speed = speed;
    return 1;
}

int Tovask_GetSpeed(TovaskStruct *transfer, double *speed) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(speed);
    double written = 0;
    // Only the read speed is wanted; the write figure lands in a local and is dropped. The other
    // connections of the same file add their share.
    Socket_GetCurrentSpeed(transfer->socket, speed, &written);
    *speed += transfer->shared_speed;
    return 1;
}

int Tovask_GetBytesRead(TovaskStruct *transfer, int64_t *bytes) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(bytes);
    int64_t written = 0;
    Socket_GetTotalBytes(transfer->socket, bytes, &written);
    *bytes += transfer->shared_received;
    return 1;
}

int Tovask_GetKeptSize(TovaskStruct *transfer, int64_t *kept) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(kept);
    *kept = transfer->attempt.complete_on_disk ? transfer->found_size
            : transfer->response.status_code == 206 && transfer->response.range_start > 0
                ? transfer->response.range_start
                : 0;
    return 1;
}

int Tovask_SetLocation(TovaskStruct *transfer, const char *location) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return ReplaceText(&transfer->location, location);
}

int Tovask_GetFile(TovaskStruct *transfer, FileStruct **file) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(file);
    *file = transfer->file;
    return 1;
}

int Tovask_GetSocket(TovaskStruct *transfer, SocketStruct **socket) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(socket);
    *socket = transfer->socket;
    return 1;
}

int Tovask_SetResume(TovaskStruct *transfer, int32_t resume) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->resume = resume;
    return 1;
}

int Tovask_SetTimestamping(TovaskStruct *transfer, int32_t timestamping) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->timestamping = timestamping;
    return 1;
}

int Tovask_GetResume(TovaskStruct *transfer, int32_t *resume) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(resume);
    *resume = transfer->resume;
    return 1;
}

int Tovask_SetMethod(TovaskStruct *transfer, int32_t method) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->method = method;
    return 1;
}

int Tovask_GetMethod(TovaskStruct *transfer, int32_t *method) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(method);
    *method = transfer->method;
    return 1;
}

int Tovask_GetVersion(TovaskStruct *transfer, double *version) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(version);
    *version = transfer->version;
    return 1;
}

int Tovask_GetFailureText(TovaskStruct *transfer, const char **text) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(text);
    int32_t status = transfer->response.status_code;
    // A reason is built only when nothing better exists: no text set, no error code, and an
    // unsuccessful status of 300 or more. 404 with reason "Not Found" becomes "404 Not Found". The
    // text is stored, so later calls return it unchanged.
    if (!transfer->failure && transfer->error_code == 0 && status >= 300 &&
        !Tovask_IsSuccessful(transfer)) {
        char words[TOVASK_REASON_SIZE + 16];
        String_Format(words, sizeof words, "%d %s", (int)status, transfer->response.reason);
        Tovask_SetFailureText(transfer, words);
    }
    *text = transfer->failure ? transfer->failure : "";
    return 1;
}

int Tovask_DescribeWriteFailure(const char *path, int32_t error, char *text, int32_t size) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(text);
    // Disk full and over quota are worded alike. The two FILE_ERROR codes are the file module's
    // own refusals and get their own words.
    if (error == ENOSPC || error == EDQUOT)
        return String_Format(text, size, "Disk full writing %s", path) >= 0;
    if (error == FILE_ERROR_LINK)
        return String_Format(text, size, "Refusing to write through a symbolic link: %s", path) >=
               0;
    if (error == FILE_ERROR_NOT_REGULAR)
        return String_Format(text, size, "Cannot write to %s: not a regular file", path) >= 0;
    char words[128];
    // The text is read through the returned pointer, which need not point into words. The result
    // is 1 when String_Format's result is non-negative.
    const char *reason = strerror_r(error, words, sizeof words);
    return String_Format(text, size, "Cannot write to %s: %s", path, reason) >= 0;
}

int Tovask_SetFailureText(TovaskStruct *transfer, const char *text) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // An empty text is stored as null, which Tovask_GetFailureText then reports as "".
    return ReplaceText(&transfer->failure, text && text[0] ? text : nullptr);
}

int Tovask_SetVersion(TovaskStruct *transfer, double version) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->version = version;
    return 1;
}

int Tovask_SetUseTimeout(TovaskStruct *transfer, int32_t use_timeout) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return Socket_SetUseTimeout(transfer->socket, use_timeout);
}

int Tovask_SetDataCallback(TovaskStruct *transfer, void *user, TovaskDataCallback callback) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->data_user = user;
    transfer->data_callback = callback;
    return 1;
}

int Tovask_SetEnterHook(TovaskStruct *transfer, void *user, TovaskPhaseHook hook) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->enter_user = user;
    transfer->enter_hook = hook;
    return 1;
}

int Tovask_SetMemoryLimit(TovaskStruct *transfer, uint32_t bytes) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->memory_limit = bytes;
    return 1;
}

int Tovask_SetHttp2(TovaskStruct *transfer, int32_t mode) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->http2 =
        mode == TOVASK_HTTP1 || mode == TOVASK_HTTP2_PRIOR ? mode : TOVASK_HTTP2_OFFERED;
    return 1;
}

int Tovask_SetRateLimit(TovaskStruct *transfer, RateLimitStruct *limit) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->rate_limit = limit;
    return 1;
}

int Tovask_SetKeptConnections(TovaskStruct *transfer, SocketKeptStruct *kept) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return Socket_SetKept(transfer->socket, kept);
}

int Tovask_SetReuse(TovaskStruct *transfer, int32_t reuse) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // Only exactly 1 allows reuse. Allowing it also turns keep-alive on, while refusing it leaves
    // keep_alive as it was.
    transfer->reuse = reuse == 1;
    if (transfer->reuse)
        transfer->keep_alive = 1;
    return 1;
}

int Tovask_GetProtocol(TovaskStruct *transfer, const char **protocol) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(protocol);
    *protocol = transfer->protocol ? transfer->protocol : "";
    return 1;
}

int Tovask_GetStatusCode(TovaskStruct *transfer, int32_t *code) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(code);
    *code = transfer->response.status_code;
    return 1;
}

int Tovask_GetStatusText(TovaskStruct *transfer, const char **text) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(text);
    *text = transfer->response.reason;
    return 1;
}

int Tovask_GetErrorCode(TovaskStruct *transfer, int32_t *code) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(code);
    *code = transfer->error_code;
    return 1;
}

int Tovask_SetErrorCode(TovaskStruct *transfer, int32_t code) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->error_code = code;
    return 1;
}

int Tovask_GetContentLength(TovaskStruct *transfer, int64_t *length) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(length);
    *length = transfer->response.content_length;
    return 1;
}

int Tovask_GetLocation(TovaskStruct *transfer, const char **location) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(location);
    *location = transfer->location;
    return 1;
}

int Tovask_GetKeepAlive(TovaskStruct *transfer, int32_t *keep_alive) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(keep_alive);
    *keep_alive = transfer->keep_alive;
    return 1;
}

int Tovask_GetRange(TovaskStruct *transfer, int64_t *start, int64_t *end) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(start);
    DEBUG_ASSERT_POINTER(end);
    *start = transfer->response.range_start;
    *end = transfer->response.range_end;
    return 1;
}

int Tovask_GetBuffer(TovaskStruct *transfer, const unsigned char **buffer, uint32_t *length) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(length);
    *buffer = transfer->buffer;
    *length = transfer->attempt.buffer_held - transfer->attempt.buffer_skip;
    return *buffer != nullptr && *length != 0;
}

int Tovask_IsSuccessful(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    int32_t code = transfer->response.status_code;
    // Status 0 means no answer yet and counts as success. A file confirmed on disk succeeds
    // whatever the status, so a 304 or 416 can still succeed.
    return code == 0 || code == 200 || code == 206 || transfer->attempt.complete_on_disk;
}

int Tovask_HasFailed(TovaskStruct *transfer) {
    // Because status 0 counts as success, a transfer fails only with a non-success status and a
    // non-zero error code.
    return !Tovask_IsSuccessful(transfer) && transfer->error_code != 0;
}

// ---- Phases ----------------------------------------------------------------

static double Now(void) {
    double now;
    Time_GetPrecise(&now);
    return now;
}

static bool ValidPhase(int32_t phase) {
    return phase >= 0 && phase < TOVASK_PHASE_COUNT;
}

int Tovask_GetPhase(TovaskStruct *transfer, int32_t *phase) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(phase);
    *phase = transfer->phase;
    return 1;
}

int Tovask_EnterPhase(TovaskStruct *transfer, int32_t phase) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (ValidPhase(phase))
        transfer->phase_start[phase] = transfer->phase_end[phase] = Now();
    // The hook runs even for a phase number outside the table; only the time stamps are skipped.
    if (transfer->enter_hook)
        transfer->enter_hook(transfer, transfer->enter_user, phase);
    return 1;
}

int Tovask_LeavePhase(TovaskStruct *transfer, int32_t phase) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (ValidPhase(phase))
        transfer->phase_end[phase] = Now();
    if (transfer->leave_hook)
        transfer->leave_hook(transfer, transfer->leave_user, phase);
    return 1;
}

int Tovask_SetPhase(TovaskStruct *transfer, int32_t phase) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // Phase 0 is the "Unknown" entry in the name table, so setting it trips the debug check. The
    // call still goes on.
    if (phase == 0) {
        DEBUG_LOCK();
        Debug_Check(0, "ASSERT: Transfer phase 0 is not a phase\n");
    }
    int32_t old = transfer->phase;
    // Setting the current phase again calls neither hook and leaves the time stamps alone.
    if (phase == old)
        return 1;
    // The old phase is left before the new one is entered, so the leave hook still sees the old
    // phase in the record and the enter hook sees the new one.
    Tovask_LeavePhase(transfer, old);
    transfer->phase = phase;
    Tovask_EnterPhase(transfer, phase);
    return 1;
}

int Tovask_GetPhaseName(int32_t phase, const char **name) {
    static const char *const names[TOVASK_PHASE_COUNT] = {
        "Unknown", "Queued", "Startup",  "Reset",   "Lookup", "Connect", "Request",
        "Header",  "Body",   "Evaluate", "Cleanup", "Idle",   "Done"};
    DEBUG_ASSERT_POINTER(name);
    *name = ValidPhase(phase) ? names[phase] : "Unknown";
    return 1;
}

int Tovask_GetPhaseTimes(TovaskStruct *transfer, int32_t phase, double *start, double *end) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(start);
    DEBUG_ASSERT_POINTER(end);
    if (!ValidPhase(phase))
        return 0;
    *start = transfer->phase_start[phase];
    *end = transfer->phase_end[phase];
    return 1;
}

int Tovask_GetPhaseElapsed(TovaskStruct *transfer, int32_t phase, double *seconds) {
    DEBUG_ASSERT_POINTER(seconds);
    double start = 0, end = 0;
    if (!Tovask_GetPhaseTimes(transfer, phase, &start, &end))
        return 0;
    *seconds = start == end ? Now() - start : end - start;
    return 1;
}

// ---- Statistics ------------------------------------------------------------

int Tovask_GetTotalSize(TovaskStruct *transfer, int64_t *size) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(size);
    *size = transfer->response.content_length + transfer->response.range_start;
    if (*size == 0)
        *size = transfer->attempt.buffer_held;
    return 1;
}

int Tovask_GetReceived(TovaskStruct *transfer, int64_t *received) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(received);
    *received =
        transfer->attempt.received + transfer->response.range_start + transfer->shared_received;
    return 1;
}

int Tovask_GetPercent(TovaskStruct *transfer, float *percent) {
    DEBUG_ASSERT_POINTER(percent);
    int64_t total, received;
    Tovask_GetTotalSize(transfer, &total);
    Tovask_GetReceived(transfer, &received);
    *percent = 0;
    // A body of unknown length (no Content-Length, or chunked) has none.
    bool known = transfer->response.content_length > 0 || transfer->response.range_start > 0 ||
                 (transfer->response.length_known && !transfer->response.chunked);
    if (total == 0 || !known)
        return 0;
    *percent = (float)((double)received / (double)total * 100.0);
    return 1;
}

int Tovask_GetEta(TovaskStruct *transfer, double *seconds) {
    DEBUG_ASSERT_POINTER(seconds);
    *seconds = 0;
    int64_t total = 0, received = 0;
    Tovask_GetTotalSize(transfer, &total);
    Tovask_GetReceived(transfer, &received);
    // Measured by what this body brought in its time: the bytes a resume
    // found on disk came at no time at all.
    int64_t fetched = received - transfer->response.range_start;
    double elapsed = 0;
    // Body's elapsed time grows while the phase runs, so the estimate follows the current rate.
    Tovask_GetPhaseElapsed(transfer, TOVASK_PHASE_BODY, &elapsed);
    if (total <= 0 || fetched <= 0 || elapsed <= 0)
        return 0; // nothing to measure by yet
    *seconds = (double)(total - received) * elapsed / (double)fetched;
    return 1;
}

int Tovask_PrintStatus(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    int64_t read, written;
    double average_read, average_written, current_read, current_written, eta;
    float percent;
    Socket_GetTotalBytes(transfer->socket, &read, &written);
    Socket_GetAverageSpeed(transfer->socket, &average_read, &average_written);
    Socket_GetCurrentSpeed(transfer->socket, &current_read, &current_written);
    Tovask_GetPercent(transfer, &percent);
    Tovask_GetEta(transfer, &eta);
    char eta_text[64], size_text[32];
    Time_FormatDuration(eta, 0x97F, eta_text, sizeof eta_text);
    // The 64-bit count is passed as low and high 32-bit halves.
    String_FormatByteSize((uint32_t)read, (uint32_t)((uint64_t)read >> 32), size_text,
                          sizeof size_text);
    DEBUG_LOCK();
    // Speeds are bytes per second divided by 1024 to show KBps; only the read figures are printed.
    Debug_ConsolePrint(" %.01f%% Io %s Avg %.02fKBps Cur %.02fKBps Eta %s", (double)percent,
                       size_text, (double)(float)average_read / 1024,
                       (double)(float)current_read / 1024, eta_text);
    return Debug_ClearConsoleLine();
}

int Tovask_DumpState(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_LOCK();
    Debug_Print("Error Code: %d\n", transfer->error_code);
    DEBUG_LOCK();
    Debug_Print("Http Code: %d %s\n", transfer->response.status_code, transfer->response.reason);
    DEBUG_LOCK();
    Debug_Print("Socket Code: %d\n", Socket_GetLastError(transfer->socket));
    DEBUG_LOCK();
    Debug_Print("Socket Code String: %s\n", Socket_GetLastErrorText(transfer->socket));
    DEBUG_LOCK();
    DEBUG_LOCK();
    Debug_Print("Buffer Length: %d\n", (int)transfer->attempt.buffer_held);
    DEBUG_LOCK();
    Debug_Print("Buffer Size: %d\n", (int)transfer->buffer_size);
    DEBUG_LOCK();
    Debug_Print("Request Version: %1.1f\n", transfer->version);
    DEBUG_LOCK();
    Debug_Print("Request Header Length: %d\n", transfer->attempt.request_length);
    DEBUG_LOCK();
    Debug_Print("Response Version: %1.1f\n", transfer->version);
    DEBUG_LOCK();
    Debug_Print("Response Content Length: %d\n", (int)(uint32_t)transfer->response.content_length);
    DEBUG_LOCK();
    Debug_Print("Response Header Length: %d\n", (int)transfer->response_header_length);
    const unsigned char *bytes;
    uint32_t length;
    if (Tovask_GetBuffer(transfer, &bytes, &length)) {
        DEBUG_LOCK();
        // The buffer's front skip is added here because Tovask_GetBuffer returns the buffer's
        // start with a length that leaves the skipped bytes out.
        Debug_Write((const char *)bytes + transfer->attempt.buffer_skip, (int32_t)length);
        Debug_Write("\n", 1);
        Debug_Unlock();
    }
    return 1;
}

int Tovask_GetAnswer(TovaskStruct *transfer, TovaskAnswerStruct *answer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(answer);
    // A partial answer reports where its range begins and the resource's full size, which
    // range_end holds. A framed whole answer reports its Content-Length. Anything else reports 0
    // for an unknown total.
    bool part = transfer->response.status_code == 206;
    answer->status = transfer->response.status_code;
    answer->first = part ? transfer->response.range_start : 0;
    answer->framed = transfer->response.length_known && !transfer->response.chunked;
    answer->total = part             ? transfer->response.range_end
                    : answer->framed ? transfer->response.content_length
                                     : 0;
    answer->asked = transfer->range_asked;
    answer->overlap_checked = transfer->attempt.overlap_checked;
    answer->modified = transfer->modified_time;
    answer->whole_on_disk = transfer->attempt.complete_on_disk;
    answer->found_size = transfer->found_size;
    return 1;
}

int Tovask_TakesRanges(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    const char *ranges;
    // A 206 shows ranges are taken whatever the headers say. Otherwise Accept-Ranges must contain
    // "bytes" in any case. The found position is written into ranges and not used.
    return transfer->response.status_code == 206 ||
           (Tovask_GetHeader(transfer, "Accept-Ranges", &ranges) &&
            String_FindStringNoCase(ranges, "bytes", &ranges));
}

int Tovask_GetBodyBytes(TovaskStruct *transfer, int64_t *received) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(received);
    *received = transfer->attempt.received;
    return 1;
}

int Tovask_GetOutputFile(TovaskStruct *transfer, const char **path) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(path);
    *path = transfer->output_path;
    return *path != nullptr;
}

int Tovask_GetUrl(TovaskStruct *transfer, const UrlStruct **url) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(url);
    *url = transfer->url;
    return 1;
}

int Tovask_SetCurrentUrl(TovaskStruct *transfer, const char *address) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(address);
    return Url_Parse(transfer->url, address);
}

int Tovask_SetCurrentUrlRecord(TovaskStruct *transfer, const UrlStruct *url) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(url);
    return Url_Copy(transfer->url, url);
}

int Tovask_GetValidator(TovaskStruct *transfer, const char **validator) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(validator);
    *validator = transfer->validator;
    return *validator != nullptr;
}

int Tovask_SetMaxRedirects(TovaskStruct *transfer, int32_t most) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->max_redirects = most >= 0 ? most : TOVASK_MAX_REDIRECTS;
    return 1;
}

int Tovask_SetFullOrigin(TovaskStruct *transfer, int32_t full) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->full_origin = full ? 1 : 0;
    return 1;
}

int Tovask_ShareCookies(TovaskStruct *transfer, TovaskStruct *from) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_TYPE(from, TOVASK_TYPE);
    // Nothing changes when the source has no jar or both already share one. This also keeps the
    // jar from being released right before it would be retained.
    if (!from->cookie_jar || transfer->cookie_jar == from->cookie_jar)
        return 1;
    // The old jar is released before the new one is retained; the two differ here, so the order
    // cannot drop the shared jar.
    CookieJar_Release(&transfer->cookie_jar);
    CookieJar_Retain(from->cookie_jar);
    transfer->cookie_jar = from->cookie_jar;
    return 1;
}

int Tovask_ForgetRange(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // Clearing the resume point as well makes the next request ask for the whole resource.
    transfer->response.range_start = transfer->response.range_end = transfer->resume_from = 0;
    return 1;
}

int Tovask_FailLike(TovaskStruct *transfer, TovaskStruct *other) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_TYPE(other, TOVASK_TYPE);
    const char *failure = "";
    // This may first build and store the other record's failure text from its status, for example
    // "404 Not Found".
    Tovask_GetFailureText(other, &failure);
    transfer->response.status_code = other->response.status_code;
    String_CopyN(transfer->response.reason, other->response.reason, TOVASK_REASON_SIZE);
    // When the other record has no error code, the failure is reported as an incomplete transfer.
    return Tovask_FailBecause(
        transfer, other->error_code ? other->error_code : TOVASK_ERROR_INCOMPLETE, failure);
}
