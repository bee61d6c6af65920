// One HTTP or HTTPS transfer: the record with its phases and statistics, the
// request composer, the response interpreter and the phase-by-phase driver.
// Builds on socket, internet, file, base64 and the module's own records,
// proxy, validator and rate limit.
#pragma once

#include <cstdint>

#include "file/file.h"
#include "internet/internet.h"
#include "socket/socket.h"
#include "tovask/ratelimit.h"

// ---- Phases, methods and error codes ---------------------------------------

#define TOVASK_PHASE_QUEUED 1
#define TOVASK_PHASE_STARTUP 2
#define TOVASK_PHASE_RESET 3
#define TOVASK_PHASE_LOOKUP 4
#define TOVASK_PHASE_CONNECT 5
#define TOVASK_PHASE_REQUEST 6
#define TOVASK_PHASE_HEADER 7
#define TOVASK_PHASE_BODY 8
#define TOVASK_PHASE_EVALUATE 9
#define TOVASK_PHASE_CLEANUP 10
#define TOVASK_PHASE_IDLE 11
#define TOVASK_PHASE_DONE 12
#define TOVASK_PHASE_COUNT 13

#define TOVASK_METHOD_GET 1
#define TOVASK_METHOD_POST 2
#define TOVASK_METHOD_HEAD 3

#define TOVASK_ERROR_CONNECT 950  // the connect failed and no retry is left
#define TOVASK_ERROR_LOOKUP 951   // the host name could not be resolved
#define TOVASK_ERROR_ADDRESS 952  // not a valid http or https address
#define TOVASK_ERROR_SOCKET 953   // the socket failed, or no byte moved for the timeout
#define TOVASK_ERROR_TLS 954      // the TLS handshake broke, or the peer's certificate was refused
#define TOVASK_ERROR_REDIRECT 955 // too many redirects, or one that may not be followed
#define TOVASK_ERROR_HEADER 956   // the answer is no HTTP, or its head is invalid or too long
#define TOVASK_ERROR_INCOMPLETE 957   // the body ended before its Content-Length
#define TOVASK_ERROR_TOO_LARGE 958    // a body kept in memory passed its limit
#define TOVASK_ERROR_REQUEST 959      // the request would pass TOVASK_REQUEST_MAX
#define TOVASK_ERROR_FILE 960         // the output file could not be opened or written
#define TOVASK_ERROR_PROXY 961        // the proxy refused the request or the tunnel
#define TOVASK_ERROR_RANGE 962        // a part request was not answered with that part
#define TOVASK_ERROR_NO_SUCH_HOST 963 // the name servers say the host name has no address
#define TOVASK_ERROR_CHANGED 964      // a part's answer is of another version of the resource
#define TOVASK_ERROR_CHECKSUM 965     // the file's digest is not the one its checksum names

#define TOVASK_MAX_REDIRECTS 20
#define TOVASK_REQUEST_SIZE 4096               // a caller's buffer for Tovask_ComposeRequest
#define TOVASK_REQUEST_MAX (1024 * 1024)       // the longest request sent
#define TOVASK_RESPONSE_HEADER_MAX (64 * 1024) // the longest response header block read
#define TOVASK_INTERIM_MAX 10                  // interim replies (1xx) taken before a final answer
#define TOVASK_REASON_SIZE 260
#define TOVASK_BUFFER_START 8192
#define TOVASK_BUFFER_FILE_LIMIT (1024 * 1024)
#define TOVASK_BUFFER_MEMORY_LIMIT (16 * 1024 * 1024)

// ---- Records ---------------------------------------------------------------

typedef struct HeaderStruct {
    const char *type;
    int32_t phase; // the phase current when it was last set; 7: from a response
    char name[120];
    char value[1024];
    struct HeaderStruct *next;
} HeaderStruct;

typedef struct PostStruct {
    const char *type;
    char name[60];
    char value[1024];
    struct PostStruct *next;
} PostStruct;

// A request header or form field as the user gave it: sent byte for byte,
// in the order given, a name given twice sent twice. One block holds the
// record and both texts.
typedef struct TovaskFieldStruct {
    const char *type;
    char *name;
    char *value;
    int32_t size; // of the whole block
    struct TovaskFieldStruct *next;
} TovaskFieldStruct;

typedef struct TovaskStruct TovaskStruct;
typedef struct TovaskProxiesStruct TovaskProxiesStruct;

// What the current answer says of its body (Tovask_GetAnswer), for a caller
// that decides what to do with it.
typedef struct TovaskAnswerStruct {
    int32_t status;          // 0 before an answer
    int64_t first;           // where the body begins in the resource: a 206's first byte, else 0
    int64_t total;           // the resource's size: a 206's total, or the Content-Length; 0 unknown
    int64_t asked;           // the first byte the request asked for; 0: from the start
    int32_t framed;          // the body ends at a Content-Length (not chunked, not at the close)
    int32_t overlap_checked; // a resumed body's first bytes were found the same as the file's
    int64_t modified;        // its Last-Modified, seconds since 1970; 0: none
    int32_t whole_on_disk;   // the server said the file on disk is the resource (416, 304)
    int64_t found_size;      // the size of the file a resume found on disk
} TovaskAnswerStruct;

typedef void (*TovaskPhaseHook)(TovaskStruct *transfer, void *user, int32_t phase);
typedef void (*TovaskDataCallback)(TovaskStruct *transfer, void *user, const void *data,
                                   int32_t length, int32_t *complete);
typedef void (*TovaskRedirectHook)(TovaskStruct *transfer, void *user, const char *address);

extern const char TOVASK_TYPE[];
extern const char HEADER_TYPE[];
extern const char COOKIE_TYPE[];
extern const char POST_TYPE[];
extern const char TOVASK_FIELD_TYPE[];

// ---- Record ----------------------------------------------------------------

// Credentials for the origin when its address holds none (they go to it
// alone, as an address's own do); kept for every later Tovask_SetUrl. A
// null user: none.
int Tovask_SetCredentials(TovaskStruct *transfer, const char *user, const char *password);
// 4 or 6: the server (or proxy) is reached only at addresses of that family;
// a name without one fails as not found. 0: any.
int Tovask_SetFamily(TovaskStruct *transfer, int32_t family);
// Called with each request's head as sent (sent 1) and each response's head
// as read (sent 0), lines ending in CRLF, credentials not masked: the hook
// masks what it shows. Null: none.
typedef void (*TovaskHeadHook)(void *user, int32_t sent, const char *head, int32_t length);
int Tovask_SetHeadHook(TovaskStruct *transfer, void *user, TovaskHeadHook hook);
// An idle transfer with its socket, file and address records (HTTP/1.0,
// GET, no output file); 0 when memory runs out.
int Tovask_Create(TovaskStruct **transfer);
// Writes what the body held to the output file, closes it and the
// connection, and frees the record and its lists; *transfer becomes null.
int Tovask_Delete(TovaskStruct **transfer);
// Back to idle, HTTP/1.0 GET, no output file; its lists stay.
int Tovask_Reset(TovaskStruct *transfer);
// Parses the address (0 when it is malformed, Url_Parse), makes its server
// the origin of the credentials and queues the transfer.
int Tovask_SetUrl(TovaskStruct *transfer, const char *address);
// 1 when the current address (after redirects) is on the origin's server.
int Tovask_IsAtOrigin(TovaskStruct *transfer);
// 1 when a request carries credentials: the address's user information or a
// user header that holds them.
int Tovask_HasCredentials(TovaskStruct *transfer);
int Tovask_SetOutputPath(TovaskStruct *transfer, const char16_t *path);
// The output file as the system names it: bytes, of any length; "" or null
// for none.
int Tovask_SetOutputFile(TovaskStruct *transfer, const char *path);
int Tovask_GetFile(TovaskStruct *transfer, FileStruct **file);
int Tovask_GetSocket(TovaskStruct *transfer, SocketStruct **socket);
int Tovask_SetResume(TovaskStruct *transfer, int32_t resume);
// 1: a request for an output file already on disk carries If-Modified-Since
// (the file's time) and If-None-Match (its kept ETag); a 304 then succeeds
// with the file untouched (status 304).
int Tovask_SetTimestamping(TovaskStruct *transfer, int32_t timestamping);
// The proxies to use: http for http addresses, https for https ones (each
// "host:port" or "http://[user:password@]host:port"; null or "": none),
// and no_proxy, the hosts reached directly ("example.org, .lan, 10.0.0.1,
// *"). Chosen again for every address a run goes to (a redirect included).
// An https address goes through a CONNECT tunnel with TLS to the origin,
// verified as without a proxy; the proxy's user information goes to the
// proxy alone (Proxy-Authorization).
int Tovask_SetProxies(TovaskStruct *transfer, const char *http, const char *https,
                      const char *no_proxy);
// 1 when host is reached without a proxy by the no_proxy list: "*", a name
// equal to an entry or below it as a domain (".example.org" and
// "example.org" both match "a.example.org"), an address equal to one or
// within a range in CIDR form ("10.0.0.0/8", "::1/128"; the host as given,
// never resolved).
int Tovask_BypassesProxy(const char *no_proxy, const char *host);
int Tovask_GetResume(TovaskStruct *transfer, int32_t *resume);
// From the Body phase's enter hook, before a byte of the body is taken:
// drops this answer and its connection and sends the request again, made
// anew (so a resume asks from the output file as it is now: one the answer
// renamed). The redirects followed so far still count.
int Tovask_AskAgain(TovaskStruct *transfer);
int Tovask_SetMethod(TovaskStruct *transfer, int32_t method);
int Tovask_GetMethod(TovaskStruct *transfer, int32_t *method);
int Tovask_GetVersion(TovaskStruct *transfer, double *version);
// The HTTP version of the requests: 1.0 (the record's default) or 1.1.
int Tovask_SetVersion(TovaskStruct *transfer, double version);
int Tovask_SetUseTimeout(TovaskStruct *transfer, int32_t use_timeout);
int Tovask_SetDataCallback(TovaskStruct *transfer, void *user, TovaskDataCallback callback);
// Called with every phase the transfer enters, on the transfer's thread.
int Tovask_SetEnterHook(TovaskStruct *transfer, void *user, TovaskPhaseHook hook);
int Tovask_SetMemoryLimit(TovaskStruct *transfer, uint32_t bytes);
// HTTP/2: TOVASK_HTTP2_OFFERED (the default) offers it on TLS connections
// (in a proxy's tunnel too) and shares an HTTP/2 connection to the same
// server among transfers; TOVASK_HTTP2_PRIOR also speaks it on a plain
// connection to a server known to take it (never through an HTTP proxy);
// TOVASK_HTTP1 never. Over HTTP/2 the status line reads "HTTP/2 CODE ".
#define TOVASK_HTTP1 0
#define TOVASK_HTTP2_OFFERED 1
#define TOVASK_HTTP2_PRIOR 2
int Tovask_SetHttp2(TovaskStruct *transfer, int32_t mode);
// 1: ask for a kept-alive connection, take a kept one to the same server when
// there is one, and keep this one for others (Tovask_ReleaseConnection).
int Tovask_SetReuse(TovaskStruct *transfer, int32_t reuse);
// The speed limit the body's reads wait their turn in, shared with other
// transfers (the caller keeps it alive as long as the transfer runs); null,
// as made: none.
int Tovask_SetRateLimit(TovaskStruct *transfer, RateLimitStruct *limit);
// Where the transfer's connection is kept after a run and found for the
// next (SocketKept_Create; the caller keeps it alive as long as the
// transfer runs); null, as made: the process's store.
int Tovask_SetKeptConnections(TovaskStruct *transfer, SocketKeptStruct *kept);
// After a run: keeps the connection for another transfer when the response
// was complete, framed by its Content-Length and the server keeps it open;
// otherwise it stays with the transfer and is closed with it.
int Tovask_ReleaseConnection(TovaskStruct *transfer, int32_t complete);
int Tovask_GetStatusCode(TovaskStruct *transfer, int32_t *code);
// The protocol of the last answer: "HTTP/2", "HTTP/1.1" or "HTTP/1.0"; ""
// before the first.
int Tovask_GetProtocol(TovaskStruct *transfer, const char **protocol);
int Tovask_GetStatusText(TovaskStruct *transfer, const char **text);
int Tovask_GetErrorCode(TovaskStruct *transfer, int32_t *code);
// Why the run failed, in words ("Connection refused", "Host not found",
// "No data for 30 s", "Certificate expired", "404 Not Found", ...); "" when
// it has not failed or its own error line already said why.
int Tovask_GetFailureText(TovaskStruct *transfer, const char **text);
// Sets that reason (a copy; null or "" clears it) without failing the run.
int Tovask_SetFailureText(TovaskStruct *transfer, const char *text);
// Why writing to path failed, for errno error: "Disk full writing PATH" when
// the disk or the user's quota is full, else "Cannot write to PATH: REASON"
// (cut to size). The path's bytes are copied as they are: the error line
// that shows the text escapes them.
int Tovask_DescribeWriteFailure(const char *path, int32_t error, char *text, int32_t size);
#define TOVASK_WRITE_FAILURE_SIZE 4352 // room for any path and its reason
int Tovask_SetErrorCode(TovaskStruct *transfer, int32_t code);
int Tovask_GetRange(TovaskStruct *transfer, int64_t *start, int64_t *end);
// The answer's Content-Length (0 when it gave none) and its Location (null
// when none).
int Tovask_GetContentLength(TovaskStruct *transfer, int64_t *length);
int Tovask_GetLocation(TovaskStruct *transfer, const char **location);
// 1 when the next request asks to keep the connection (Connection:
// Keep-Alive): set by Tovask_SetReuse, cleared by an answer that closes.
int Tovask_GetKeepAlive(TovaskStruct *transfer, int32_t *keep_alive);
// The body a transfer without an output file kept in memory; 0 when none.
int Tovask_GetBuffer(TovaskStruct *transfer, const unsigned char **buffer, uint32_t *length);
// 1 for no answer yet, 200, 206, or a file the server said is whole.
int Tovask_IsSuccessful(TovaskStruct *transfer);
// 1 when an error code is set and the answer is no success.
int Tovask_HasFailed(TovaskStruct *transfer);

// ---- Phases and statistics -------------------------------------------------

int Tovask_GetPhase(TovaskStruct *transfer, int32_t *phase);
// Leaves the current phase and enters the new one (the same phase is no
// change), timing both and calling the leave and enter hooks. Phase 0 is
// fatal.
int Tovask_SetPhase(TovaskStruct *transfer, int32_t phase);
// Start (or end) the phase's clock and call its hook; Tovask_SetPhase uses them.
int Tovask_EnterPhase(TovaskStruct *transfer, int32_t phase);
int Tovask_LeavePhase(TovaskStruct *transfer, int32_t phase);
// A static name ("Body"); "Unknown" for a number that is no phase.
int Tovask_GetPhaseName(int32_t phase, const char **name);
// Wall-clock seconds; start equals end while the phase runs. 0 for a number
// that is no phase.
int Tovask_GetPhaseTimes(TovaskStruct *transfer, int32_t phase, double *start, double *end);
// Until now while the phase runs, else its length.
int Tovask_GetPhaseElapsed(TovaskStruct *transfer, int32_t phase, double *seconds);
// The resource's size as far as known: the body's length plus the range
// start, else the bytes held so far (0 before the answer).
int Tovask_GetTotalSize(TovaskStruct *transfer, int64_t *size);
// Bytes of the resource in hand: the range start, this connection's body
// bytes and those that the job's other connections reported.
int Tovask_GetReceived(TovaskStruct *transfer, int64_t *received);
// Received of the total, in percent; 0 (and 0) while the length is unknown.
int Tovask_GetPercent(TovaskStruct *transfer, float *percent);
// Seconds left at the body's average speed; 0 (and 0) before a first byte
// of a body of known length.
int Tovask_GetEta(TovaskStruct *transfer, double *seconds);
// The console's one-line status (percent, bytes, average and current
// speed, time left), written under the diagnostics lock.
int Tovask_PrintStatus(TovaskStruct *transfer);
// Every field of the record into the diagnostics log.
int Tovask_DumpState(TovaskStruct *transfer);

// ---- Request ---------------------------------------------------------------

// The header of that name (any case), request or response: a response's
// headers replace the request's of the same name. The record and value are
// the transfer's, valid until its headers change; null, and 0, when none.
int Tovask_FindHeader(TovaskStruct *transfer, const char *name, HeaderStruct **header);
int Tovask_GetHeader(TovaskStruct *transfer, const char *name, const char **value);
// Sets or replaces a request header (a response's are set while the phase
// is Header: Tovask_RemoveResponseHeaders drops those); values longer than
// the record keeps are cut. 0 when out of memory.
int Tovask_SetHeader(TovaskStruct *transfer, const char *name, const char *value);
int Tovask_DeleteHeaders(TovaskStruct *transfer);
int Tovask_FindPostField(TovaskStruct *transfer, const char *name, PostStruct **field);
// Sets or replaces a form field; format is the program's own, never
// outside text (the user's fields go through Tovask_AddUserField).
int Tovask_SetPostField(TovaskStruct *transfer, const char *name, const char *format, ...);
int Tovask_DeletePostFields(TovaskStruct *transfer);
// The user's header, added after the others; it replaces a default header
// of the same name (User-Agent, Accept, and the Host line on the origin's
// server). Authorization, Cookie, Proxy-Authorization and Host go to the
// origin's server only. 0 when out of memory.
int Tovask_AddUserHeader(TovaskStruct *transfer, const char *name, const char *value);
// The user's form field, sent after the others; the method is the caller's.
int Tovask_AddUserField(TovaskStruct *transfer, const char *name, const char *value);
int Tovask_DeleteUserFields(TovaskStruct *transfer);
// Frees a list of the user's headers or fields.
void Tovask_FreeUserList(TovaskFieldStruct **list);
int Tovask_GetMethodName(TovaskStruct *transfer, const char **name);
// The request text into a caller's buffer, cut to its capacity.
int Tovask_ComposeRequest(TovaskStruct *transfer, char *buffer, int32_t capacity);
// The request text into the transfer's own buffer, whole; 0 (and no
// request) when it would pass TOVASK_REQUEST_MAX or memory runs out.
int Tovask_BuildRequest(TovaskStruct *transfer);

// ---- Response --------------------------------------------------------------

// Reads a whole response header block (status line, fields, cookies,
// framing, Content-Range) into the record; conflicting framing is marked
// (header_invalid), never guessed.
int Tovask_ParseResponse(TovaskStruct *transfer, const char *block, int32_t length);
// During the Header phase: forgets the headers the last response set.
int Tovask_RemoveResponseHeaders(TovaskStruct *transfer);
// Keeps a copy of the answer's Location; null forgets it.
int Tovask_SetLocation(TovaskStruct *transfer, const char *location);
// The value of the cookie of that name and domain the transfer's servers
// set (cookiejar.h keeps them), cut to size; 0 when there is none.
int Tovask_FindCookie(TovaskStruct *transfer, const char *name, const char *domain, char *value,
                      int32_t size);

// ---- Driver ----------------------------------------------------------------

// One step of the current phase (with the socket's use-timeout switch on,
// steps until the transfer rests in Idle). *complete becomes 1 when the run
// ended with its body whole; 0, with error_code set, when it failed. A step
// never waits longer than the socket's timeouts, or the speed limit's turn.
int Tovask_Process(TovaskStruct *transfer, int32_t *complete);
// Grows the body buffer for the coming read: doubling up to the memory
// limit for a body kept in memory, about a second of data (up to
// TOVASK_BUFFER_FILE_LIMIT) for one written to a file. 0 when out of memory
// (the buffer stays as it was).
int Tovask_GrowBuffer(TovaskStruct *transfer);
// Writes the body bytes received but not yet written to the output file, so
// that a partial file holds all that arrived: a failure and the record's
// deletion (a cancelled job) call it.
int Tovask_SaveReceived(TovaskStruct *transfer);
// The output file is whole and its digest checked: it takes the server's
// Last-Modified as its time and its ETag, and loses its partial mark (see
// validator.h); then it is closed. A complete run leaves the file open for
// this (Tovask_GetFile); it is opened again by its name only when closed.
// 0 when it cannot be opened.
int Tovask_MarkFileComplete(TovaskStruct *transfer);
// 1 when the output file on disk carries the partial mark: a download of it
// began and has not ended whole.
int Tovask_IsPartialFile(TovaskStruct *transfer);
// 1 when the file at path carries the partial mark and says it came from
// the transfer's current address: a download of this resource began it.
int Tovask_IsPartialFileFrom(TovaskStruct *transfer, const char *path);
// Replaces the validator a resume sends as If-Range (null: none).
int Tovask_SetValidator(TovaskStruct *transfer, const char *validator);
// A resume that continues at offset (set before the run; the file's size is
// then not looked at): the validator sent as If-Range (null: none) and the
// resource's size (0: unknown) are those the file began with.
int Tovask_SetResumePoint(TovaskStruct *transfer, int64_t offset, const char *validator,
                          int64_t total);
// Makes the next run fetch bytes first to last of a resource of total bytes
// into the output file at their place (never truncated, never marked): the
// answer must be that part (206 with its Content-Range, and the total), or
// with whole set the whole resource (200 of total bytes); any other 2xx or a
// 416 fails with TOVASK_ERROR_RANGE. The body stops at last + 1.
int Tovask_SetSegment(TovaskStruct *transfer, int64_t first, int64_t last, int64_t total,
                      int32_t whole);
// Where in the file the body stops being taken (exclusive; 0: its own end).
// A body stopped early leaves its connection unfit for reuse; it completes.
int Tovask_SetBodyEnd(TovaskStruct *transfer, int64_t end);
// The first byte past what the body has brought (held included) and past
// what it has written to the file; 0 when no body byte has come.
int Tovask_GetBodyPosition(TovaskStruct *transfer, int64_t *received_end, int64_t *written_end);
// Counts other connections' bytes and speed in this transfer's figures.
int Tovask_SetSharedProgress(TovaskStruct *transfer, int64_t received, double speed);
// The current read speed in bytes a second, the shared connections' included.
int Tovask_GetSpeed(TovaskStruct *transfer, double *speed);
// Bytes read from the network so far, the shared connections' included.
int Tovask_GetBytesRead(TovaskStruct *transfer, int64_t *bytes);
int Tovask_GetAnswer(TovaskStruct *transfer, TovaskAnswerStruct *answer);
// 1 when the server showed it takes ranges: a 206, or Accept-Ranges: bytes.
int Tovask_TakesRanges(TovaskStruct *transfer);
// Body bytes this run received (held ones included).
int Tovask_GetBodyBytes(TovaskStruct *transfer, int64_t *received);
// The output file as bytes; null when the body stays in memory.
int Tovask_GetOutputFile(TovaskStruct *transfer, const char **path);
// The address the transfer is at now (after redirects); its record is the
// transfer's and stays valid until the address changes.
int Tovask_GetUrl(TovaskStruct *transfer, const UrlStruct **url);
// Moves the transfer to another address of the same resource (where an
// earlier run was redirected to), its origin (the address set with
// Tovask_SetUrl, and so its credentials) staying. 0 when it is malformed.
int Tovask_SetCurrentUrl(TovaskStruct *transfer, const char *address);
// The same with an address parsed already (a link resolved against the
// transfer's, as a redirect is), copied as it stands.
int Tovask_SetCurrentUrlRecord(TovaskStruct *transfer, const UrlStruct *url);
// The validator a resume sends as If-Range; null when none.
int Tovask_GetValidator(TovaskStruct *transfer, const char **validator);
// Redirects a run follows at the most (0: none; -1: TOVASK_MAX_REDIRECTS);
// one more fails it with TOVASK_ERROR_REDIRECT.
int Tovask_SetMaxRedirects(TovaskStruct *transfer, int32_t most);
// 1: the output file's origin attribute (user.xdg.origin.url) keeps the
// whole address; by default it has no query or fragment (where tokens and
// signatures travel). User information is never kept.
int Tovask_SetFullOrigin(TovaskStruct *transfer, int32_t full);
// Uses the cookies of another transfer from now on (one jar, shared, not
// copied: a split download's parts and their job), dropping its own.
int Tovask_ShareCookies(TovaskStruct *transfer, TovaskStruct *from);
// Forgets the part of the resource the last answer gave, so the next
// request asks as a first one would (a resume then asks from the file).
int Tovask_ForgetRange(TovaskStruct *transfer);
// Ends the run as other's ended: its status, reason, error code and words.
int Tovask_FailLike(TovaskStruct *transfer, TovaskStruct *other);
// Ends the run with an error and a reason in words, as the driver does.
int Tovask_FailBecause(TovaskStruct *transfer, int32_t code, const char *reason);
// Forgets a failure: the error code and its reason.
int Tovask_ClearFailure(TovaskStruct *transfer);
// How many bytes of the output file were on disk before this body and
// belong to it: where a resumed part begins, or the whole file when the
// server said it is complete; 0 otherwise.
int Tovask_GetKeptSize(TovaskStruct *transfer, int64_t *kept);
// Waits until the socket of the current phase is ready for its direction, or
// the time passes; 1 when ready or when the phase does not wait on the socket.
int Tovask_WaitReady(TovaskStruct *transfer, int32_t milliseconds);
