// The phase machine: one step of the current phase per call (or, with the
// socket's use-timeout switch on, steps until the transfer rests in Idle).
#include "tovask/proxy.h"
#include "tovask/ratelimit.h"
#include "tovask/tovask.h"
#include "tovask/transfer_internal.h"
#include "tovask/validator.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

static const uint32_t RESUME_FILE_FLAGS =
    FILE_WRITE | FILE_BINARY | FILE_CREATE | FILE_PERMIT_WRITE;
static const uint32_t FRESH_FILE_FLAGS = RESUME_FILE_FLAGS | FILE_TRUNCATE;
static const uint32_t MEMORY_GROWTH = 8192;

static void Fail(TovaskStruct *transfer, int32_t code) {
    Tovask_SaveReceived(transfer);
    transfer->error_code = code;
    Tovask_SetPhase(transfer, TOVASK_PHASE_CLEANUP);
}

// ---- The resource's version (validator.h takes and gives the facts) -----------

// After a final header whose body goes to the output file: its
// Last-Modified becomes the file's time once it is whole, and a body that
// begins the file gives the validator and the resource's size.
static void TakeVersion(TovaskStruct *transfer) {
    const char *modified = nullptr, *etag = nullptr;
    Tovask_GetHeader(transfer, "Last-Modified", &modified);
    Tovask_GetHeader(transfer, "ETag", &etag);
    ValidatorFactsStruct facts;
    Validator_FromAnswer(etag, modified, &facts);
    transfer->modified_time = facts.modified;
    transfer->validator_new = transfer->status_code == 200 || transfer->range_asked == 0;
    if (!transfer->validator_new)
        return;
    Tovask_SetValidator(transfer, facts.validator[0] ? facts.validator : nullptr);
    transfer->validator_is_etag = facts.is_etag;
    transfer->resource_size = transfer->status_code == 206 ? transfer->range_end
                              : transfer->length_known     ? transfer->content_length
                                                           : 0;
}

// The answer is of the version the request's If-Range named.
static bool AnswerMatches(TovaskStruct *transfer) {
    const char *modified = nullptr, *etag = nullptr;
    Tovask_GetHeader(transfer, "Last-Modified", &modified);
    Tovask_GetHeader(transfer, "ETag", &etag);
    return Validator_Matches(transfer->validator, etag, modified);
}

// Bodies of at least this size (or of no known length) carry the partial
// mark from their first byte, so a crash leaves a file -N and -c know as
// partial; a smaller one is marked only when it ends unfinished (an
// attribute changed twice costs a small file more than its transfer).
static const int64_t MARK_AT_OPEN = 1024 * 1024;

// After the output file opened for a body that begins it.
static void MarkPartial(TovaskStruct *transfer) {
    if (!transfer->validator_new || !File_IsOpen(transfer->file))
        return;
    transfer->validator_new = 0;
    bool now = !transfer->length_known || transfer->content_length >= MARK_AT_OPEN;
    transfer->mark_pending = now ? 0 : 1;
    Validator_MarkPartial(transfer->file, transfer->url->text, transfer->full_origin != 0,
                          transfer->validator ? transfer->validator : "", now);
}

// A body begun unmarked that ends unfinished (a failure, a stop) is marked
// before its file closes.
static void MarkUnfinished(TovaskStruct *transfer) {
    if (!transfer->mark_pending || !File_IsOpen(transfer->file))
        return;
    transfer->mark_pending = 0;
    Validator_MarkUnfinished(transfer->file, transfer->validator ? transfer->validator : "");
}

// Fails with the reason in words, for the job's error line.
static void FailBecause(TovaskStruct *transfer, int32_t code, const char *reason) {
    Tovask_SetFailureText(transfer, reason);
    Fail(transfer, code);
}

int Tovask_FailBecause(TovaskStruct *transfer, int32_t code, const char *reason) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    FailBecause(transfer, code, reason);
    return 1;
}

int Tovask_ClearFailure(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    transfer->error_code = 0;
    Tovask_SetFailureText(transfer, nullptr);
    return 1;
}

// Fails with an error line that names the address.
static void FailWithError(TovaskStruct *transfer, int32_t code, const char *message) {
    DEBUG_ERROR("%s [%~s]\n", message, transfer->url->text);
    Fail(transfer, code);
}

// A socket operation failed: the system's reason for it, or an HTTP/2
// stream's own (a reset stream, a broken connection).
static void FailSocket(TovaskStruct *transfer) {
    const char *text = Socket_GetLastErrorText(transfer->socket);
    bool stream = Socket_IsHttp2(transfer->socket) && text[0];
    FailBecause(transfer, TOVASK_ERROR_SOCKET,
                !stream && Socket_GetLastError(transfer->socket) == SOCKET_ERROR_CONNECTION_RESET
                    ? "Connection reset"
                : text[0] ? text
                          : "Connection failed");
}

static void Moved(TovaskStruct *transfer) {
    transfer->last_progress = Platform_GetMonotonicSeconds();
}

// A peer that moves no byte for the read timeout fails the transfer.
static void CheckStalled(TovaskStruct *transfer) {
    int32_t read_timeout = 0, write_timeout = 0;
    Socket_GetTimeouts(transfer->socket, &read_timeout, &write_timeout);
    double idle = Platform_GetMonotonicSeconds() - transfer->last_progress;
    if (idle * 1000 > read_timeout) {
        char reason[64];
        String_Format(reason, sizeof reason, "No data for %d s", (int)(read_timeout / 1000));
        FailBecause(transfer, TOVASK_ERROR_SOCKET, reason);
    }
}

// The bytes of a request's head: a form body after it is not shown.
static size_t HeadLength(const char *request, int32_t length) {
    std::string_view text(request, (size_t)length);
    size_t end = text.find("\r\n\r\n");
    return end == std::string_view::npos ? text.size() : end + 4;
}

static void CloseSocket(TovaskStruct *transfer) {
    if (Socket_IsOpen(transfer->socket))
        Socket_Close(transfer->socket);
}

// ---- Steps -----------------------------------------------------------------

static void Startup(TovaskStruct *transfer) {
    // An HTTP/2 stream carries one request: the next (a redirect, a retry)
    // takes a stream of its own, on the same connection when it has room.
    if (Socket_IsHttp2(transfer->socket))
        CloseSocket(transfer);
    if (!transfer->buffer) {
        transfer->buffer = (unsigned char *)MEMORY_ALLOC(TOVASK_BUFFER_START);
        if (!transfer->buffer) {
            Fail(transfer, TOVASK_ERROR_TOO_LARGE);
            return;
        }
        transfer->buffer_size = TOVASK_BUFFER_START;
    }
    memset(transfer->buffer, 0, transfer->buffer_size);
    transfer->buffer_held = transfer->buffer_skip = 0;
    transfer->status_code = transfer->error_code = 0;
    transfer->content_length = transfer->received = 0;
    transfer->request_sent = transfer->request_length = 0;
    transfer->response_header_length = 0;
    transfer->reason[0] = 0;
    Tovask_SetFailureText(transfer, nullptr);
    transfer->overlap_checked = transfer->complete_on_disk = 0;
    transfer->mark_pending = 0;
    Tovask_SetLocation(transfer, nullptr);
    transfer->keep_body = 1;
    transfer->reused = transfer->reuse_failed = 0;
    Moved(transfer);
    if (!Proxy_Choose(transfer)) {
        Fail(transfer, TOVASK_ERROR_PROXY);
        return;
    }
    char route[sizeof transfer->socket->route];
    Proxy_GetRoute(transfer, route, (int32_t)sizeof route);
    Socket_SetRoute(transfer->socket, route);
    // HTTP/2 without asking only to a plain server itself; an https one is
    // asked in its handshake, through a proxy's tunnel too.
    bool tls = String_EqualsNoCase(transfer->url->scheme, "https");
    int32_t http2 = transfer->http2;
    if (http2 == TOVASK_HTTP2_PRIOR && (tls || transfer->proxied))
        http2 = tls ? TOVASK_HTTP2_OFFERED : TOVASK_HTTP1;
    Socket_SetHttp2(transfer->socket, http2 == TOVASK_HTTP2_PRIOR     ? SOCKET_HTTP2_PRIOR
                                      : http2 == TOVASK_HTTP2_OFFERED ? SOCKET_HTTP2_OFFERED
                                                                      : SOCKET_HTTP1);
    Tovask_SetPhase(transfer, TOVASK_PHASE_LOOKUP);
}

// "host:port" of the proxy the transfer goes through, as error lines name it.
static std::string ProxyName(TovaskStruct *transfer) {
    const UrlStruct *proxy = transfer->proxy;
    bool literal6 = strchr(proxy->host, ':') != nullptr;
    return (literal6 ? "[" + std::string(proxy->host) + "]" : std::string(proxy->host)) + ":" +
           std::to_string(proxy->port);
}

// A connect that failed names the proxy when it went to one: the target
// was never reached.
static void FailConnect(TovaskStruct *transfer, const char *text) {
    if (!transfer->proxied) {
        FailBecause(transfer, TOVASK_ERROR_CONNECT, text);
        return;
    }
    std::string reason = "Proxy " + ProxyName(transfer);
    reason += Socket_GetLastError(transfer->socket) == SOCKET_ERROR_CONNECTION_REFUSED
                  ? " refused the connection"
                  : std::string(": ") + text;
    FailBecause(transfer, TOVASK_ERROR_CONNECT, reason.c_str());
}

// Where the connection goes: the proxy, or the address's own server.
static const char *PeerHost(TovaskStruct *transfer) {
    return transfer->proxied ? transfer->proxy->host : transfer->url->host;
}

static int32_t PeerPort(TovaskStruct *transfer) {
    return (int32_t)(transfer->proxied ? transfer->proxy->port : transfer->url->port);
}

// A kept connection to the same server, unless one already failed this run.
static bool TakeKept(TovaskStruct *transfer) {
    UrlStruct *url = transfer->url;
    if (transfer->reuse != 1 || transfer->reuse_failed || Socket_IsOpen(transfer->socket))
        return false;
    transfer->reused = Socket_Unpark(transfer->socket, &transfer->host, PeerPort(transfer),
                                     String_EqualsNoCase(url->scheme, "https"), url->host);
    return transfer->reused == 1;
}

// Before a lookup: a kept connection made for the same host name serves
// without one (the name's addresses stay unknown: host is emptied).
static bool TakeKeptByName(TovaskStruct *transfer) {
    UrlStruct *url = transfer->url;
    if (transfer->reuse != 1 || transfer->reuse_failed || Socket_IsOpen(transfer->socket))
        return false;
    transfer->reused = Socket_UnparkByName(transfer->socket, PeerHost(transfer), PeerPort(transfer),
                                           String_EqualsNoCase(url->scheme, "https"), url->host);
    if (transfer->reused == 1)
        memset(&transfer->host, 0, sizeof transfer->host);
    return transfer->reused == 1;
}

// A kept connection may have been closed by the server while it waited:
// when it fails before the first byte of the answer, the request goes again
// on a new connection of this run's own.
static bool AgainOnNewConnection(TovaskStruct *transfer) {
    if (!transfer->reused || transfer->response_header_length != 0)
        return false;
    transfer->reused = 0;
    transfer->reuse_failed = 1;
    CloseSocket(transfer);
    transfer->request_sent = 0;
    // Taken by its name, the kept connection left the name unresolved.
    Tovask_SetPhase(transfer,
                    transfer->host.count > 0 ? TOVASK_PHASE_CONNECT : TOVASK_PHASE_LOOKUP);
    return true;
}

static void Connect(TovaskStruct *transfer) {
    SocketStruct *socket = transfer->socket;
    UrlStruct *url = transfer->url;
    // The request is made once a run, before any connection: a request too
    // large goes nowhere, and a retry sends the same bytes.
    if (transfer->request_length == 0 && !Tovask_BuildRequest(transfer)) {
        FailWithError(transfer, TOVASK_ERROR_REQUEST, "Request too large");
        return;
    }
    if (!TakeKept(transfer) && !(Socket_IsOpen(socket) && transfer->keep_alive == 1)) {
        if (Socket_IsOpen(socket)) {
            Socket_Shutdown(socket);
            Socket_Close(socket);
        }
        // An https address always runs over TLS, whatever its port; through
        // a proxy, in a tunnel once the proxy has opened it.
        bool tls = String_EqualsNoCase(url->scheme, "https");
        Socket_SetTls(socket, tls && !transfer->proxied, url->host);
        Socket_SetPeerName(socket, PeerHost(transfer));
        bool connected = Socket_ConnectHost(socket, &transfer->host, PeerPort(transfer));
        if (connected && tls && transfer->proxied) {
            if (!Proxy_OpenTunnel(transfer)) {
                CloseSocket(transfer);
                Fail(transfer, TOVASK_ERROR_PROXY);
                return;
            }
            connected = Socket_StartTls(socket, url->host);
        }
        if (!connected) {
            int32_t failure = SOCKET_TLS_OK;
            Socket_GetTlsFailure(socket, &failure);
            CloseSocket(transfer); // a half-made connection is not used again
            if (failure == SOCKET_TLS_NOT_VERIFIED || failure == SOCKET_TLS_PROTOCOL) {
                FailBecause(transfer, TOVASK_ERROR_TLS, Socket_GetTlsFailureText(socket));
            } else if (failure == SOCKET_TLS_HANDSHAKE_FAILED && socket->tls_wanted) {
                FailBecause(transfer, TOVASK_ERROR_CONNECT, Socket_GetTlsFailureText(socket));
            } else {
                const char *text = Socket_GetLastErrorText(socket);
                FailConnect(transfer, text[0] ? text : "Connection failed");
            }
            return;
        }
    }
    Moved(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_REQUEST);
}

static void Request(TovaskStruct *transfer) {
    int32_t count = 0;
    int ok = Socket_Write(transfer->socket, transfer->request + transfer->request_sent,
                          transfer->request_length - transfer->request_sent, &count);
    int32_t outcome = Socket_Classify(ok, &count);
    if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED) {
        if (!AgainOnNewConnection(transfer))
            FailSocket(transfer);
        return;
    }
    if (outcome == SOCKET_NOT_READY) {
        CheckStalled(transfer);
        return;
    }
    Moved(transfer);
    transfer->request_sent += count;
    if (transfer->request_sent >= transfer->request_length) {
        if (transfer->head_hook)
            transfer->head_hook(transfer->head_hook_user, 1, transfer->request,
                                (int32_t)HeadLength(transfer->request, transfer->request_length));
        transfer->head_start = Platform_GetMonotonicSeconds();
        transfer->interim_replies = 0;
        Tovask_SetPhase(transfer, TOVASK_PHASE_HEADER);
    }
}

// The partial file does not belong to what the server now sends (it
// changed, or the file is longer than it): the file starts again from its
// first byte, never spliced.
static void SayStartingAgain(TovaskStruct *transfer, const char *reason) {
    DEBUG_ERROR("%s, starting the file again [%~s]\n", reason, transfer->url->text);
}

// Drops this answer and its connection; the run starts over from Startup,
// which makes the request anew and forgets the bytes held.
static void AskAgain(TovaskStruct *transfer) {
    transfer->buffer_held = 0; // nothing of this answer is written meanwhile
    transfer->range_start = transfer->range_end = transfer->range_asked = 0;
    transfer->resume_from = 0;
    CloseSocket(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_QUEUED);
}

static void StartAgain(TovaskStruct *transfer, const char *reason) {
    SayStartingAgain(transfer, reason);
    transfer->resume = 0;
    transfer->resource_size = 0;
    Tovask_SetValidator(transfer, nullptr);
    if (File_IsOpen(transfer->file))
        File_Close(transfer->file);
    AskAgain(transfer);
}

int Tovask_AskAgain(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    AskAgain(transfer);
    return 1;
}

// The file on disk is the whole resource: it is opened (never truncated)
// so its bytes can be hashed, and nothing is written.
static void KeepWholeFile(TovaskStruct *transfer) {
    if (!File_OpenBytes(transfer->file, transfer->output_path, RESUME_FILE_FLAGS)) {
        Fail(transfer, TOVASK_ERROR_FILE);
        return;
    }
    transfer->complete_on_disk = 1;
    transfer->keep_body = 0;
    transfer->content_length = 0;
    transfer->length_known = 1;
    Tovask_SetPhase(transfer, TOVASK_PHASE_EVALUATE);
}

// A resumed body begins with the last bytes the file already has: they
// must be the same, or the server's resource is another one now.
static bool OverlapMatches(TovaskStruct *transfer) {
    int32_t length = transfer->buffer_held < 1024 ? (int32_t)transfer->buffer_held : 1024;
    std::vector<unsigned char> kept((size_t)length + 1);
    int32_t count = 0;
    return File_ReadAt(transfer->file, transfer->range_start, kept.data(), length, &count) &&
           count == length && memcmp(kept.data(), transfer->buffer, (size_t)length) == 0;
}

// Where in the resource the body has come to (the byte after those
// received), and whether that is the end the job gave it (Tovask_SetBodyEnd).
static int64_t BodyPlace(const TovaskStruct *transfer) {
    return (transfer->status_code == 206 ? transfer->range_start : 0) + transfer->received;
}

static bool AtBodyEnd(const TovaskStruct *transfer) {
    return transfer->body_end > 0 && BodyPlace(transfer) >= transfer->body_end;
}

// A part request must be answered with that part of the resource it was
// split from (or, when allowed, the whole of it); false, and the run failed,
// when a successful answer is anything else.
static bool SegmentAnswered(TovaskStruct *transfer) {
    int32_t status = transfer->status_code;
    if (status != 416 && (status < 200 || status > 299))
        return true; // an error answer: told as any other
    // Not the resource the file began with: an answer, whole or a part,
    // that names another validator than the If-Range the request sent.
    if ((status == 200 || status == 206) && !AnswerMatches(transfer)) {
        FailBecause(transfer, TOVASK_ERROR_CHANGED, "The file changed on the server");
        return false;
    }
    bool part = status == 206 && transfer->range_valid &&
                transfer->range_start == transfer->segment_first &&
                transfer->range_end == transfer->segment_total && !transfer->chunked &&
                transfer->content_length == transfer->segment_last - transfer->segment_first + 1;
    bool whole = transfer->segment_whole && status == 200 && transfer->length_known &&
                 !transfer->chunked && transfer->content_length == transfer->segment_total;
    if (whole)
        transfer->range_start = 0;
    if (part || whole)
        return true;
    FailBecause(transfer, TOVASK_ERROR_RANGE, "The server did not send the part asked for");
    return false;
}

// After the header: a range request answered without a range starts the
// file again, and only the body of a successful final response is kept.
static void HeaderDone(TovaskStruct *transfer) {
    int32_t status = transfer->status_code;
    // An interim reply (100 Continue, 103 Early Hints) comes before the
    // final one: it is read and dropped.
    if (status >= 100 && status < 200 && status != 101) {
        if (++transfer->interim_replies > TOVASK_INTERIM_MAX) {
            FailBecause(transfer, TOVASK_ERROR_HEADER, "Too many interim replies");
            return;
        }
        transfer->response_header_length = 0;
        Tovask_SetLocation(transfer, nullptr);
        return;
    }
    // Framing the body could be read two ways, or a part without its place.
    if (transfer->header_invalid || status < 100 || (status == 206 && !transfer->range_valid)) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid response header");
        return;
    }
    if (transfer->segment && !SegmentAnswered(transfer))
        return;
    // A part is written where it belongs: only the part asked for, or the
    // whole body in one part, may go into the file.
    bool whole_part = transfer->range_start == 0 && transfer->range_end > 0 &&
                      transfer->content_length == transfer->range_end;
    // Another part than a resume asked for: the file starts again from its
    // first byte (never spliced). Unasked for, it is no answer to trust.
    if (status == 206 && transfer->range_start != transfer->range_asked && !whole_part) {
        if (transfer->range_asked > 0)
            StartAgain(transfer, "The server sent another part than the one asked for");
        else
            FailWithError(transfer, TOVASK_ERROR_HEADER,
                          "The server sent another part than the one asked for");
        return;
    }
    // Asked for the whole, a part from the first byte that stops short of
    // the resource's end is no whole file.
    if (status == 206 && transfer->range_asked == 0 && !transfer->segment && !whole_part &&
        transfer->range_end > 0) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "The server sent a part not asked for");
        return;
    }
    // A part of a resource with another validator than the If-Range sent
    // (a server that ignores If-Range) is of another version of the file.
    if (status == 206 && transfer->range_asked > 0 && !transfer->segment &&
        !AnswerMatches(transfer)) {
        StartAgain(transfer, "The file changed on the server");
        return;
    }
    // A resume the server finds beyond the resource's end: a file of the
    // resource's own size is whole already; a longer one is not the resource.
    if (status == 416 && transfer->range_asked > 0) {
        if (transfer->range_end > 0 && transfer->range_end == transfer->found_size)
            KeepWholeFile(transfer);
        else
            StartAgain(transfer, "The file is longer than on the server");
        return;
    }
    // A part of another size than the file began with is of another resource.
    if (status == 206 && transfer->range_asked > 0 && transfer->resource_size > 0 &&
        transfer->range_end > 0 && transfer->range_end != transfer->resource_size) {
        StartAgain(transfer, "The file's size changed on the server");
        return;
    }
    // A whole answer starts at the first byte, whatever it says of ranges.
    if (status == 200) {
        if (transfer->range_asked > 0 && transfer->output_path && !transfer->segment)
            SayStartingAgain(transfer, "The server sent the whole file");
        if (!transfer->segment)
            transfer->range_start = 0;
    }
    // A proxy that wants credentials (or other ones) answers for itself:
    // 407, or any answer that asks for proxy credentials.
    const char *challenge;
    if (transfer->proxied &&
        (status == 407 || Tovask_GetHeader(transfer, "Proxy-Authenticate", &challenge))) {
        char reason[160];
        String_Format(reason, sizeof reason, "Proxy refused: %d %~s", (int)status,
                      transfer->reason);
        FailBecause(transfer, TOVASK_ERROR_PROXY, reason);
        return;
    }
    // Not modified since the file on disk was fetched: it stays as it is.
    if (status == 304 && transfer->conditional)
        transfer->complete_on_disk = 1;
    // Only an answer that counts as success opens the output file: any other
    // leaves a file already there as it was.
    transfer->keep_body =
        Tovask_IsSuccessful(transfer) && !transfer->location && !transfer->complete_on_disk;
    // A body in a transfer coding this client does not decode is refused
    // before the file opens: kept, it would be saved in that coding.
    if (transfer->keep_body && transfer->coding_unknown && status != 204 && status != 304 &&
        transfer->method != TOVASK_METHOD_HEAD) {
        const char *coding = "";
        Tovask_GetHeader(transfer, "Transfer-Encoding", &coding);
        std::string reason = std::string("Unsupported transfer coding: ") + coding;
        FailBecause(transfer, TOVASK_ERROR_HEADER, reason.c_str());
        return;
    }
    if (transfer->keep_body && transfer->output_path && transfer->method != TOVASK_METHOD_HEAD)
        TakeVersion(transfer);
    // These answers never carry a body: there is nothing to wait for.
    if (status == 204 || status == 304 || status < 200 || transfer->method == TOVASK_METHOD_HEAD) {
        transfer->chunked = 0;
        transfer->content_length = 0;
        transfer->length_known = 1;
    }
    Tovask_SetPhase(transfer, transfer->keep_body ? TOVASK_PHASE_BODY : TOVASK_PHASE_EVALUATE);
}

// The header block is looked at in whole pieces but taken from the socket
// only up to its closing empty line, so every body byte stays there for the
// Body phase.
// Room for a header block of at least want bytes and its terminator.
static bool GrowHeaderBlock(TovaskStruct *transfer, uint32_t want) {
    uint32_t size = transfer->response_header_capacity;
    if (want + 1 <= size)
        return true;
    uint32_t grown = size ? size : 1024;
    while (grown < want + 1)
        grown *= 2;
    if (grown > TOVASK_RESPONSE_HEADER_MAX + 1)
        grown = TOVASK_RESPONSE_HEADER_MAX + 1;
    char *bigger = (char *)MEMORY_ALLOC(grown);
    if (!bigger)
        return false;
    if (transfer->response_header) {
        memcpy(bigger, transfer->response_header, transfer->response_header_length + 1);
        MEMORY_FREE(&transfer->response_header, size);
    }
    transfer->response_header = bigger;
    transfer->response_header_capacity = grown;
    return true;
}

// The read timeout bounds the whole head of an answer, interim replies
// included: a server that drips it a byte at a time fails all the same.
static bool HeadTooSlow(TovaskStruct *transfer) {
    int32_t read_timeout = 0, write_timeout = 0;
    Socket_GetTimeouts(transfer->socket, &read_timeout, &write_timeout);
    if ((Platform_GetMonotonicSeconds() - transfer->head_start) * 1000 <= read_timeout)
        return false;
    char reason[64];
    String_Format(reason, sizeof reason, "No complete answer in %d s", (int)(read_timeout / 1000));
    FailBecause(transfer, TOVASK_ERROR_SOCKET, reason);
    return true;
}

// Where the header block ends in text[from, length): after an empty line,
// its line ends CRLF or a bare LF (as a tolerant recipient reads them); null
// while it has not ended.
static const char *HeaderBlockEnd(const char *text, uint32_t from, uint32_t length) {
    for (const char *at = text + from; at < text + length; at++) {
        at = (const char *)memchr(at, '\n', (size_t)(text + length - at));
        if (!at)
            return nullptr;
        if (at + 1 < text + length && at[1] == '\n')
            return at + 2;
        if (at + 2 < text + length && at[1] == '\r' && at[2] == '\n')
            return at + 3;
    }
    return nullptr;
}

// The block with every line ending CRLF, as the header parser reads it.
static std::string WithCrlf(const char *block, uint32_t length) {
    std::string text;
    text.reserve(length + 64);
    for (uint32_t i = 0; i < length; i++) {
        if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r'))
            text += '\r';
        text += block[i];
    }
    return text;
}

static const char SPEAKS_TLS[] = "The server speaks TLS: use an https address";

// The check for a TLS server is made once in the record's life, and given
// at most this long: a plain server that drops requests costs no more.
static const int32_t PROBE_MS = 3000;

// A plain request that a server ended without a byte of answer: a TLS
// server drops it so (an https port under an http address), which no retry
// mends. Told by a handshake of its own on a new connection, certificate
// unchecked (nothing is sent over it).
static bool PeerSpeaksTls(TovaskStruct *transfer) {
    // (A server that spoke HTTP/2 with us speaks no TLS.)
    if (String_EqualsNoCase(transfer->url->scheme, "https") || transfer->proxied ||
        transfer->host.count == 0 || transfer->tls_probed || Socket_IsHttp2(transfer->socket))
        return false;
    transfer->tls_probed = 1;
    SocketStruct *probe = nullptr;
    if (!Socket_Create(&probe))
        return false;
    int32_t read_timeout = 0, write_timeout = 0;
    Socket_GetTimeouts(transfer->socket, &read_timeout, &write_timeout);
    write_timeout = write_timeout < PROBE_MS ? write_timeout : PROBE_MS;
    Socket_SetTimeouts(probe, write_timeout, write_timeout);
    Socket_SetCancelCheck(probe, transfer->socket->cancel_user, transfer->socket->cancel);
    Socket_SetVerify(probe, 0);
    Socket_SetTls(probe, 1, transfer->url->host);
    bool tls = Socket_ConnectHost(probe, &transfer->host, PeerPort(transfer)) == 1;
    Socket_Destroy(&probe);
    return tls;
}

// An answer must begin as HTTP/1.x does: anything else (an HTTP/0.9 body,
// a TLS server's alert to a plain request) is no answer to read, and no
// passing trouble either.
static bool NotHttp(TovaskStruct *transfer, const char *start, uint32_t count) {
    static const char prefix[] = "HTTP/";
    uint32_t compared = count < 5 ? count : 5;
    if (memcmp(start, prefix, compared) == 0)
        return false;
    bool tls = count > 0 && (start[0] == 0x15 || start[0] == 0x16);
    FailBecause(transfer, TOVASK_ERROR_HEADER, tls ? SPEAKS_TLS : "Not an HTTP response");
    return true;
}

static void Header(TovaskStruct *transfer) {
    Tovask_GrowBuffer(transfer);
    uint32_t length = transfer->response_header_length;
    if (length >= TOVASK_RESPONSE_HEADER_MAX) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "Response header too long");
        return;
    }
    // Look at up to 4 KiB at a time, never past the largest block taken.
    uint32_t piece =
        TOVASK_RESPONSE_HEADER_MAX - length < 4096 ? TOVASK_RESPONSE_HEADER_MAX - length : 4096;
    if (!GrowHeaderBlock(transfer, length + piece)) {
        Fail(transfer, TOVASK_ERROR_TOO_LARGE);
        return;
    }
    int32_t room = (int32_t)piece;
    char *header = transfer->response_header;
    int32_t count = 0;
    int32_t outcome =
        Socket_Classify(Socket_Peek(transfer->socket, header + length, room, &count), &count);
    if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED) {
        if (AgainOnNewConnection(transfer))
            return;
        if (length == 0 && PeerSpeaksTls(transfer))
            FailBecause(transfer, TOVASK_ERROR_HEADER, SPEAKS_TLS);
        else
            FailSocket(transfer);
        return;
    }
    if (outcome == SOCKET_NOT_READY) {
        if (!HeadTooSlow(transfer))
            CheckStalled(transfer);
        return;
    }
    if (length < 5 && NotHttp(transfer, header, length + (uint32_t)count))
        return;
    // The block's end may lie in this piece, after bytes of an earlier one.
    uint32_t from = length > 2 ? length - 2 : 0;
    const char *end = HeaderBlockEnd(header, from, length + (uint32_t)count);
    int32_t take = end ? (int32_t)(end - (header + length)) : count;
    if (memchr(header + length, 0, (size_t)take)) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid response header");
        return;
    }
    // The peek said these bytes are there: anything else is a failure.
    if (Socket_Classify(Socket_Read(transfer->socket, header + length, take, &count), &count) !=
        SOCKET_MOVED) {
        FailSocket(transfer);
        return;
    }
    Moved(transfer);
    length += (uint32_t)count;
    header[length] = 0;
    transfer->response_header_length = length;
    if (end) {
        std::string block = WithCrlf(header, length);
        if (transfer->head_hook)
            transfer->head_hook(transfer->head_hook_user, 0, block.c_str(), (int32_t)block.size());
        Tovask_ParseResponse(transfer, block.c_str(), (int32_t)block.size());
        HeaderDone(transfer);
    } else {
        HeadTooSlow(transfer);
    }
}

// Keeps why the output file could not be opened or written (errno error),
// unless the run already has a reason: the first one stands.
static void KeepWriteFailure(TovaskStruct *transfer, int error) {
    if (transfer->failure)
        return;
    std::vector<char> reason(TOVASK_WRITE_FAILURE_SIZE);
    Tovask_DescribeWriteFailure(transfer->output_path, error, reason.data(),
                                (int32_t)reason.size());
    Tovask_SetFailureText(transfer, reason.data());
}

// Writes the held bytes to the file. Only what the disk took counts as
// written: on a failure the rest stays held (so the body's written end never
// passes the file's), the file is closed (marked unfinished) so nothing
// tries them again, and the reason is kept; false then.
static bool WriteHeldBytes(TovaskStruct *transfer) {
    int32_t wrote = 0;
    uint32_t held = transfer->buffer_held;
    int ok = File_Write(transfer->file, transfer->buffer, (int32_t)held, &wrote);
    int error = errno;
    uint32_t took = wrote > 0 ? (uint32_t)wrote : 0;
    if (took > 0 && took < held)
        memmove(transfer->buffer, transfer->buffer + took, held - took);
    transfer->buffer_held = held - took;
    if (ok)
        return true;
    MarkUnfinished(transfer);
    File_Close(transfer->file);
    KeepWriteFailure(transfer, error);
    return false;
}

// The body's step: a write that fails ends the run.
static int WriteHeld(TovaskStruct *transfer) {
    if (WriteHeldBytes(transfer))
        return 1;
    Fail(transfer, TOVASK_ERROR_FILE);
    return 0;
}

// The chunked decoder's states (RFC 9112 section 7.1).
enum {
    CHUNK_SIZE,      // hexadecimal digits of a chunk size
    CHUNK_EXTENSION, // after the size: ignored up to the line end
    CHUNK_SIZE_LF,   // the size line's LF
    CHUNK_DATA,      // chunk_left bytes of data
    CHUNK_DATA_CR,   // the CRLF after the data
    CHUNK_DATA_LF,
    CHUNK_TRAILER, // at the start of a trailer line, or the final empty line
    CHUNK_TRAILER_LINE,
    CHUNK_TRAILER_LF,
    CHUNK_END_LF, // the LF of the final empty line
    CHUNK_DONE,
    CHUNK_BAD,
};

// Decodes chunked bytes in place: the data moves to the front of data and
// its length is returned; *used tells how many bytes the body took (fewer
// than length when it ended inside them). A framing error stops in
// CHUNK_BAD, keeping the data decoded before it.
static int32_t Dechunk(TovaskStruct *transfer, unsigned char *data, int32_t length, int32_t *used) {
    int32_t out = 0, at = 0;
    int32_t &state = transfer->chunk_state;
    while (at < length && state != CHUNK_DONE && state != CHUNK_BAD) {
        if (state == CHUNK_DATA) {
            int64_t take = length - at < transfer->chunk_left ? length - at : transfer->chunk_left;
            memmove(data + out, data + at, (size_t)take);
            out += (int32_t)take;
            at += (int32_t)take;
            transfer->chunk_left -= take;
            if (transfer->chunk_left == 0)
                state = CHUNK_DATA_CR;
            continue;
        }
        // Every other state takes one byte of framing.
        unsigned char c = data[at++];
        int digit = String_HexValue((char)c);
        bool sized = transfer->chunk_digits > 0;
        switch (state) {
        case CHUNK_SIZE:
            if (digit >= 0 && transfer->chunk_left <= (INT64_MAX >> 4)) {
                transfer->chunk_left = transfer->chunk_left * 16 + digit;
                transfer->chunk_digits++;
            } else {
                state = sized && (c == ';' || c == ' ' || c == '\t') ? CHUNK_EXTENSION
                        : sized && c == '\r'                         ? CHUNK_SIZE_LF
                                                                     : CHUNK_BAD;
            }
            break;
        case CHUNK_EXTENSION:
            state = c == '\r' ? CHUNK_SIZE_LF : c == '\n' ? CHUNK_BAD : CHUNK_EXTENSION;
            break;
        case CHUNK_SIZE_LF:
            state = c != '\n' ? CHUNK_BAD : transfer->chunk_left == 0 ? CHUNK_TRAILER : CHUNK_DATA;
            break;
        case CHUNK_DATA_CR:
            state = c == '\r' ? CHUNK_DATA_LF : CHUNK_BAD;
            break;
        case CHUNK_DATA_LF:
            state = c == '\n' ? CHUNK_SIZE : CHUNK_BAD;
            transfer->chunk_digits = 0;
            break;
        case CHUNK_TRAILER:
            state = c == '\r' ? CHUNK_END_LF : CHUNK_TRAILER_LINE;
            break;
        case CHUNK_TRAILER_LINE:
            state = c == '\r' ? CHUNK_TRAILER_LF : CHUNK_TRAILER_LINE;
            break;
        case CHUNK_TRAILER_LF:
            state = c == '\n' ? CHUNK_TRAILER : CHUNK_BAD;
            break;
        case CHUNK_END_LF:
            state = c == '\n' ? CHUNK_DONE : CHUNK_BAD;
            break;
        }
    }
    *used = at;
    return out;
}

// After a body framed by its length, bytes that are already waiting are
// more than the server announced.
static bool BodyRunsOver(TovaskStruct *transfer) {
    char extra;
    int32_t count = 0;
    return Socket_Classify(Socket_Peek(transfer->socket, &extra, 1, &count), &count) ==
           SOCKET_MOVED;
}

static void Body(TovaskStruct *transfer, int32_t *complete) {
    bool to_file = transfer->output_path != nullptr;
    Tovask_GrowBuffer(transfer);
    uint32_t limit = transfer->buffer_size;
    if (transfer->read_cap != 0 && limit > transfer->read_cap)
        limit = transfer->read_cap;
    if (!to_file && transfer->memory_limit == 0 && transfer->buffer_held >= limit)
        transfer->buffer_held = 0; // delivered to the data callback, not kept
    if (transfer->buffer_held >= limit) {
        FailWithError(transfer, TOVASK_ERROR_TOO_LARGE, "Body too large to keep in memory");
        return;
    }
    unsigned char *place = transfer->buffer + transfer->buffer_held;
    int32_t count = 0, room = (int32_t)(limit - transfer->buffer_held);
    // Nothing past the body is taken: on a kept connection it is the next answer's.
    int64_t length = transfer->content_length;
    bool known = length != 0 || transfer->length_known;
    int64_t left = length - transfer->received;
    if (known && left < room)
        room = left > 0 ? (int32_t)left : 0;
    // A body the job gave an earlier end (another connection fetches the
    // rest) is taken up to there only.
    int64_t before_end = transfer->body_end - BodyPlace(transfer);
    if (transfer->body_end > 0 && before_end < room)
        room = before_end > 0 ? (int32_t)before_end : 0;
    // Under the process's speed limit the read waits its turn: sleeping
    // here is what keeps a limited download's CPU idle.
    int32_t granted = room, wait_ms = 0;
    RateLimit_Take(RateLimit_Shared(), &transfer->rate_turn, Platform_GetMonotonicSeconds(), room,
                   &granted, &wait_ms);
    if (granted == 0 && room > 0) {
        Moved(transfer); // waiting for the limit is no stall of the server's
        Platform_Sleep((uint32_t)wait_ms);
        return;
    }
    room = granted;
    int ok = room > 0 ? Socket_Read(transfer->socket, place, room, &count) : 1;
    int32_t outcome = Socket_Classify(ok, &count);
    if (count < room)
        RateLimit_Give(RateLimit_Shared(), room - (count > 0 ? count : 0));
    if (outcome == SOCKET_FAILED) {
        FailSocket(transfer);
        return;
    }
    bool closed = outcome == SOCKET_CLOSED;
    if (outcome != SOCKET_MOVED)
        count = 0;
    else
        Moved(transfer);
    if (transfer->chunked && count > 0) {
        int32_t raw = count, used = 0;
        count = Dechunk(transfer, place, raw, &used);
        if (used < raw) // bytes after the last chunk: the connection is not trusted further
            transfer->no_reuse = 1;
    }
    // Bytes beyond the announced length are not part of this body.
    if (length > 0 && transfer->received + count > length)
        count = (int32_t)(length - transfer->received);
    transfer->buffer_held += (uint32_t)count;
    transfer->received += count;
    if (to_file && !File_IsOpen(transfer->file)) {
        uint32_t flags =
            transfer->range_start == 0 && !transfer->segment ? FRESH_FILE_FLAGS : RESUME_FILE_FLAGS;
        if (!File_OpenBytes(transfer->file, transfer->output_path, flags)) {
            KeepWriteFailure(transfer, errno);
            Fail(transfer, TOVASK_ERROR_FILE);
            return;
        }
        File_Seek(transfer->file, transfer->range_start, 0);
        MarkPartial(transfer);
    }
    bool at_end = AtBodyEnd(transfer);
    bool own_end = transfer->chunked ? transfer->chunk_state == CHUNK_DONE
                                     : known && transfer->received >= length;
    if (at_end && !own_end)
        transfer->no_reuse = 1; // the rest of this body is still on its way
    bool whole = own_end || at_end;
    bool full = transfer->buffer_held == limit;
    transfer->buffer_filled = full;
    if (transfer->status_code == 206 && transfer->range_asked > 0 && !transfer->segment &&
        transfer->range_start == transfer->range_asked && !transfer->overlap_checked &&
        File_IsOpen(transfer->file) && (transfer->received >= 1024 || whole || full || closed)) {
        transfer->overlap_checked = 1;
        if (!OverlapMatches(transfer)) {
            StartAgain(transfer, "The file changed on the server");
            return;
        }
    }
    if ((whole || full || closed) && File_IsOpen(transfer->file) && !WriteHeld(transfer))
        return;
    // A part that ran to the resource's end ends the file there: bytes a
    // longer local file had beyond it are not the resource's.
    if (whole && transfer->status_code == 206 && transfer->range_end > 0 &&
        transfer->range_start + transfer->received == transfer->range_end &&
        File_IsOpen(transfer->file)) {
        File_SetSize(transfer->file, transfer->range_end);
    }
    if (transfer->data_callback)
        transfer->data_callback(transfer, transfer->data_user, place, count, complete);
    if (transfer->phase != TOVASK_PHASE_BODY)
        return; // the callback ended the run
    if (transfer->chunked && transfer->chunk_state == CHUNK_BAD) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid chunked body");
        return;
    }
    if (own_end && !transfer->chunked && known && BodyRunsOver(transfer)) {
        FailWithError(transfer, TOVASK_ERROR_HEADER, "Body longer than announced");
        return;
    }
    if (closed || *complete == 1 || whole) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_EVALUATE);
    } else if (count == 0) {
        CheckStalled(transfer);
    }
}

int Tovask_SaveReceived(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (!transfer->output_path || !File_IsOpen(transfer->file))
        return 1;
    MarkUnfinished(transfer); // its callers end the run unfinished
    if (transfer->buffer_held == 0 || WriteHeldBytes(transfer))
        return 1;
    if (transfer->error_code == 0)
        transfer->error_code = TOVASK_ERROR_FILE;
    return 0;
}

int Tovask_MarkFileComplete(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (!transfer->output_path)
        return 0;
    if (!File_IsOpen(transfer->file) &&
        !File_OpenBytes(transfer->file, transfer->output_path, RESUME_FILE_FLAGS))
        return 0;
    ValidatorFactsStruct facts;
    String_CopyN(facts.validator, transfer->validator ? transfer->validator : "", VALIDATOR_SIZE);
    facts.is_etag = transfer->validator_is_etag;
    facts.modified = transfer->modified_time;
    Validator_MarkComplete(transfer->file, &facts);
    transfer->mark_pending = 0;
    File_Close(transfer->file);
    return 1;
}

int Tovask_IsPartialFile(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    return transfer->output_path && Validator_IsPartial(transfer->file, transfer->output_path);
}

int Tovask_IsPartialFileFrom(TovaskStruct *transfer, const char *path) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(path);
    return Validator_IsPartial(transfer->file, path) &&
           Validator_CameFrom(transfer->file, path, transfer->url->text);
}

static void Evaluate(TovaskStruct *transfer) {
    if (!transfer->location) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CLEANUP);
        return;
    }
    if (++transfer->redirects > transfer->max_redirects) {
        FailWithError(transfer, TOVASK_ERROR_REDIRECT, "Too many redirects");
        return;
    }
    char scheme_before[URL_SCHEME_SIZE];
    String_CopyN(scheme_before, transfer->url->scheme, URL_SCHEME_SIZE);
    if (!Url_Resolve(transfer->url, transfer->location) || !transfer->url->host[0]) {
        FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                      "Redirect to an invalid or too long address");
        return;
    }
    const char *scheme = transfer->url->scheme;
    if (!String_EqualsNoCase(scheme, "http") && !String_EqualsNoCase(scheme, "https")) {
        FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                      "Redirect to an address that is not http or https");
        return;
    }
    if (String_EqualsNoCase(scheme_before, "https") && String_EqualsNoCase(scheme, "http") &&
        Tovask_HasCredentials(transfer)) {
        FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                      "Redirect from https to http refused, the request has credentials");
        return;
    }
    int32_t status = transfer->status_code;
    if (transfer->method == TOVASK_METHOD_POST) {
        if (status == 301 || status == 302 || status == 303) {
            // The form went to the first address; the next one is only fetched.
            transfer->method = TOVASK_METHOD_GET;
            Tovask_DeletePostFields(transfer);
            Tovask_DeleteUserFields(transfer);
        } else if (!Tovask_IsAtOrigin(transfer)) {
            FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                          "Redirect refused, it would send the form to another server");
            return;
        }
    } else if (status == 303 && transfer->method != TOVASK_METHOD_HEAD) {
        transfer->method = TOVASK_METHOD_GET;
    }
    if (transfer->redirect_hook)
        transfer->redirect_hook(transfer, transfer->redirect_user, transfer->url->text);
    // A body left unread cannot share its connection with the next request.
    if (transfer->keep_alive != 1 || !transfer->keep_body)
        CloseSocket(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_QUEUED);
}

static void Done(TovaskStruct *transfer, int32_t *complete) {
    if (transfer->error_code == 0 && transfer->complete_on_disk) {
        *complete = 1;
    } else if (transfer->error_code == 0 && transfer->keep_body) {
        bool completed = transfer->method == TOVASK_METHOD_HEAD ? transfer->received == 0
                         : AtBodyEnd(transfer)                  ? true
                         : transfer->chunked ? transfer->chunk_state == CHUNK_DONE
                                             : transfer->content_length == 0 ||
                                                   transfer->received == transfer->content_length;
        if (completed) {
            *complete = 1;
        } else if (transfer->method != TOVASK_METHOD_HEAD) {
            DEBUG_ERROR("Transfer ended early [%I64d / %I64d]\n", (long long)transfer->received,
                        (long long)transfer->content_length);
            transfer->error_code = TOVASK_ERROR_INCOMPLETE;
        }
    }
    if (transfer->keep_alive != 1)
        CloseSocket(transfer);
    // A whole body's file stays open for the job to check and mark it
    // (Tovask_MarkFileComplete), without opening it by its name again.
    if (*complete != 1 && File_IsOpen(transfer->file)) {
        MarkUnfinished(transfer);
        File_Close(transfer->file);
    }
    Tovask_SetPhase(transfer, TOVASK_PHASE_IDLE);
}

// The server's addresses (of the family asked for), or a kept connection to it.
static void Lookup(TovaskStruct *transfer) {
    if (TakeKeptByName(transfer)) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CONNECT);
    } else if (!Socket_ResolveHostFor(transfer->socket, &transfer->host, PeerHost(transfer))) {
        std::string proxy = transfer->proxied ? "Proxy " + ProxyName(transfer) + ": " : "";
        if (transfer->host.no_such_name)
            FailBecause(transfer, TOVASK_ERROR_NO_SUCH_HOST, (proxy + "Host not found").c_str());
        else
            FailBecause(transfer, TOVASK_ERROR_LOOKUP, (proxy + "Name lookup failed").c_str());
    } else if (Socket_KeepFamily(&transfer->host, transfer->family) == 0) {
        FailBecause(transfer, TOVASK_ERROR_NO_SUCH_HOST,
                    transfer->family == 6 ? "Host has no IPv6 address"
                                          : "Host has no IPv4 address");
    } else {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CONNECT);
    }
}

static void Step(TovaskStruct *transfer, int32_t *complete) {
    switch (transfer->phase) {
    case TOVASK_PHASE_QUEUED:
        *complete = 0;
        Tovask_SetPhase(transfer, TOVASK_PHASE_STARTUP);
        break;
    case TOVASK_PHASE_STARTUP:
        Startup(transfer);
        break;
    case TOVASK_PHASE_LOOKUP:
        Lookup(transfer);
        break;
    case TOVASK_PHASE_CONNECT:
        Connect(transfer);
        break;
    case TOVASK_PHASE_REQUEST:
        Request(transfer);
        break;
    case TOVASK_PHASE_HEADER:
        Header(transfer);
        break;
    case TOVASK_PHASE_BODY:
        Body(transfer, complete);
        break;
    case TOVASK_PHASE_EVALUATE:
        Evaluate(transfer);
        break;
    case TOVASK_PHASE_CLEANUP:
        Tovask_SetPhase(transfer, TOVASK_PHASE_DONE);
        break;
    case TOVASK_PHASE_IDLE:
        Tovask_LeavePhase(transfer, TOVASK_PHASE_IDLE);
        break;
    case TOVASK_PHASE_DONE:
        Done(transfer, complete);
        break;
    default:
        break;
    }
}

int Tovask_Process(TovaskStruct *transfer, int32_t *complete) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(complete);
    for (;;) {
        Step(transfer, complete);
        int32_t use_timeout = 0;
        Socket_GetUseTimeout(transfer->socket, &use_timeout);
        if (transfer->error_code != 0)
            return 0;
        if (use_timeout == 0 || transfer->phase == TOVASK_PHASE_IDLE)
            return 1;
    }
}

int Tovask_GrowBuffer(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    double speed = 0, unused = 0;
    Socket_GetCurrentSpeed(transfer->socket, &speed, &unused);
    uint32_t size = transfer->buffer_size, grown = size;
    if (!transfer->output_path) {
        // Doubling keeps the copies linear in the size of the body.
        uint32_t limit = transfer->memory_limit;
        if (transfer->buffer_held == size && size < limit)
            grown = size > limit - size ? limit
                                        : (size < MEMORY_GROWTH ? size + MEMORY_GROWTH : 2 * size);
    } else if (1.25 * size < speed || transfer->buffer_filled) {
        // About one second of data per write, or twice the room when reads
        // fill it faster than the speed is known, up to a bound, and never
        // more than the whole body: a small file's fast first read would
        // otherwise ask for megabytes that are zeroed and never used.
        double want = transfer->buffer_filled && speed < 2.0 * size ? 2.0 * size : speed;
        grown = want > TOVASK_BUFFER_FILE_LIMIT ? TOVASK_BUFFER_FILE_LIMIT : (uint32_t)want;
        if (transfer->content_length > 0 && (int64_t)grown > transfer->content_length)
            grown = (uint32_t)transfer->content_length;
    }
    if (grown <= size)
        return 1;
    unsigned char *bigger = (unsigned char *)MEMORY_ALLOC(grown);
    if (!bigger)
        return 0;
    memcpy(bigger, transfer->buffer, size);
    MEMORY_FREE(&transfer->buffer, size);
    transfer->buffer = bigger;
    transfer->buffer_size = grown;
    return 1;
}

int Tovask_WaitReady(TovaskStruct *transfer, int32_t milliseconds) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    int32_t phase = transfer->phase;
    if (phase != TOVASK_PHASE_REQUEST && phase != TOVASK_PHASE_HEADER && phase != TOVASK_PHASE_BODY)
        return 1;
    return Socket_WaitReady(transfer->socket, phase == TOVASK_PHASE_REQUEST, milliseconds);
}

int Tovask_ReleaseConnection(TovaskStruct *transfer, int32_t complete) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // The answer was read to its framed end (a length, or the last chunk),
    // and neither side asked to close: HTTP/1.1 keeps by default, 1.0 only
    // when the server said keep-alive.
    bool framed =
        transfer->chunked ? transfer->chunk_state == CHUNK_DONE : transfer->length_known == 1;
    bool server_keeps = transfer->response_persistent ? !transfer->connection_close
                                                      : transfer->connection_keep == 1;
    bool keep = transfer->reuse == 1 && complete == 1 && transfer->keep_alive == 1 &&
                transfer->error_code == 0 && transfer->phase == TOVASK_PHASE_IDLE &&
                transfer->keep_body && transfer->method != TOVASK_METHOD_HEAD && framed &&
                !transfer->no_reuse && server_keeps && Socket_IsOpen(transfer->socket);
    if (keep)
        Socket_Park(transfer->socket, PeerPort(transfer));
    return 1;
}
