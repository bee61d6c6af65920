// The Header phase: the answer's head, read up to its empty line, parsed
// and judged.
#include "tovask/head.h"
#include "tovask/steps.h"
#include "tovask/tovask.h"
#include "tovask/validator.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <string>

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
    transfer->validator_new = transfer->response.status_code == 200 || transfer->range_asked == 0;
    if (!transfer->validator_new)
        return;
    Tovask_SetValidator(transfer, facts.validator[0] ? facts.validator : nullptr);
    transfer->validator_is_etag = facts.is_etag;
    transfer->resource_size = transfer->response.status_code == 206 ? transfer->response.range_end
                              : transfer->response.length_known ? transfer->response.content_length
                                                                : 0;
}

// The answer is of the version the request's If-Range named.
static bool AnswerMatches(TovaskStruct *transfer) {
    const char *modified = nullptr, *etag = nullptr;
    Tovask_GetHeader(transfer, "Last-Modified", &modified);
    Tovask_GetHeader(transfer, "ETag", &etag);
    return Validator_Matches(transfer->validator, etag, modified);
}

// A part request must be answered with that part of the resource it was
// split from (or, when allowed, the whole of it); false, and the run failed,
// when a successful answer is anything else.
static bool SegmentAnswered(TovaskStruct *transfer) {
    int32_t status = transfer->response.status_code;
    if (status != 416 && (status < 200 || status > 299))
        return true; // an error answer: told as any other
    // Not the resource the file began with: an answer, whole or a part,
    // that names another validator than the If-Range the request sent.
    if ((status == 200 || status == 206) && !AnswerMatches(transfer)) {
        Steps_FailBecause(transfer, TOVASK_ERROR_CHANGED, "The file changed on the server");
        return false;
    }
    bool part =
        status == 206 && transfer->response.range_valid &&
        transfer->response.range_start == transfer->segment_first &&
        transfer->response.range_end == transfer->segment_total && !transfer->response.chunked &&
        transfer->response.content_length == transfer->segment_last - transfer->segment_first + 1;
    bool whole = transfer->segment_whole && status == 200 && transfer->response.length_known &&
                 !transfer->response.chunked &&
                 transfer->response.content_length == transfer->segment_total;
    if (whole)
        transfer->response.range_start = 0;
    if (part || whole)
        return true;
    Steps_FailBecause(transfer, TOVASK_ERROR_RANGE, "The server did not send the part asked for");
    return false;
}

// After the header: a range request answered without a range starts the
// file again, and only the body of a successful final response is kept.
static void HeaderDone(TovaskStruct *transfer) {
    int32_t status = transfer->response.status_code;
    // An interim reply (100 Continue, 103 Early Hints) comes before the
    // final one: it is read and dropped.
    if (status >= 100 && status < 200 && status != 101) {
        if (++transfer->attempt.interim_replies > TOVASK_INTERIM_MAX) {
            Steps_FailBecause(transfer, TOVASK_ERROR_HEADER, "Too many interim replies");
            return;
        }
        transfer->response_header_length = 0;
        Tovask_SetLocation(transfer, nullptr);
        return;
    }
    // Framing the body could be read two ways, or a part without its place.
    if (transfer->response.header_invalid || status < 100 ||
        (status == 206 && !transfer->response.range_valid)) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid response header");
        return;
    }
    if (transfer->segment && !SegmentAnswered(transfer))
        return;
    // A part is written where it belongs: only the part asked for, or the
    // whole body in one part, may go into the file.
    bool whole_part = transfer->response.range_start == 0 && transfer->response.range_end > 0 &&
                      transfer->response.content_length == transfer->response.range_end;
    // Another part than a resume asked for: the file starts again from its
    // first byte (never spliced). Unasked for, it is no answer to trust.
    if (status == 206 && transfer->response.range_start != transfer->range_asked && !whole_part) {
        if (transfer->range_asked > 0)
            Steps_StartAgain(transfer, "The server sent another part than the one asked for");
        else
            Steps_FailWithError(transfer, TOVASK_ERROR_HEADER,
                                "The server sent another part than the one asked for");
        return;
    }
    // Asked for the whole, a part from the first byte that stops short of
    // the resource's end is no whole file.
    if (status == 206 && transfer->range_asked == 0 && !transfer->segment && !whole_part &&
        transfer->response.range_end > 0) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "The server sent a part not asked for");
        return;
    }
    // A part of a resource with another validator than the If-Range sent
    // (a server that ignores If-Range) is of another version of the file.
    if (status == 206 && transfer->range_asked > 0 && !transfer->segment &&
        !AnswerMatches(transfer)) {
        Steps_StartAgain(transfer, "The file changed on the server");
        return;
    }
    // A resume the server finds beyond the resource's end: a file of the
    // resource's own size is whole already; a longer one is not the resource.
    if (status == 416 && transfer->range_asked > 0) {
        if (transfer->response.range_end > 0 &&
            transfer->response.range_end == transfer->found_size)
            Steps_KeepWholeFile(transfer);
        else
            Steps_StartAgain(transfer, "The file is longer than on the server");
        return;
    }
    // A part of another size than the file began with is of another resource.
    if (status == 206 && transfer->range_asked > 0 && transfer->resource_size > 0 &&
        transfer->response.range_end > 0 &&
        transfer->response.range_end != transfer->resource_size) {
        Steps_StartAgain(transfer, "The file's size changed on the server");
        return;
    }
    // A whole answer starts at the first byte, whatever it says of ranges.
    if (status == 200) {
        if (transfer->range_asked > 0 && transfer->output_path && !transfer->segment)
            Steps_SayStartingAgain(transfer, "The server sent the whole file");
        if (!transfer->segment)
            transfer->response.range_start = 0;
    }
    // A proxy that wants credentials (or other ones) answers for itself:
    // 407, or any answer that asks for proxy credentials.
    const char *challenge;
    if (transfer->proxied &&
        (status == 407 || Tovask_GetHeader(transfer, "Proxy-Authenticate", &challenge))) {
        char reason[160];
        String_Format(reason, sizeof reason, "Proxy refused: %d %~s", (int)status,
                      transfer->response.reason);
        Steps_FailBecause(transfer, TOVASK_ERROR_PROXY, reason);
        return;
    }
    // Not modified since the file on disk was fetched: it stays as it is.
    if (status == 304 && transfer->conditional)
        transfer->attempt.complete_on_disk = 1;
    // Only an answer that counts as success opens the output file: any other
    // leaves a file already there as it was.
    transfer->attempt.keep_body =
        Tovask_IsSuccessful(transfer) && !transfer->location && !transfer->attempt.complete_on_disk;
    // A body in a transfer coding this client does not decode is refused
    // before the file opens: kept, it would be saved in that coding.
    if (transfer->attempt.keep_body && transfer->response.coding_unknown && status != 204 &&
        status != 304 && transfer->method != TOVASK_METHOD_HEAD) {
        const char *coding = "";
        Tovask_GetHeader(transfer, "Transfer-Encoding", &coding);
        std::string reason = std::string("Unsupported transfer coding: ") + coding;
        Steps_FailBecause(transfer, TOVASK_ERROR_HEADER, reason.c_str());
        return;
    }
    if (transfer->attempt.keep_body && transfer->output_path &&
        transfer->method != TOVASK_METHOD_HEAD)
        TakeVersion(transfer);
    // These answers never carry a body: there is nothing to wait for.
    if (status == 204 || status == 304 || status < 200 || transfer->method == TOVASK_METHOD_HEAD) {
        transfer->response.chunked = 0;
        transfer->response.content_length = 0;
        transfer->response.length_known = 1;
    }
    Tovask_SetPhase(transfer,
                    transfer->attempt.keep_body ? TOVASK_PHASE_BODY : TOVASK_PHASE_EVALUATE);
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
    if ((Platform_GetMonotonicSeconds() - transfer->attempt.head_start) * 1000 <= read_timeout)
        return false;
    char reason[64];
    String_Format(reason, sizeof reason, "No complete answer in %d s", (int)(read_timeout / 1000));
    Steps_FailBecause(transfer, TOVASK_ERROR_SOCKET, reason);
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
    bool tls = Socket_ConnectHost(probe, &transfer->host, Steps_PeerPort(transfer)) == 1;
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
    Steps_FailBecause(transfer, TOVASK_ERROR_HEADER, tls ? SPEAKS_TLS : "Not an HTTP response");
    return true;
}

void Head_Step(TovaskStruct *transfer) {
    Tovask_GrowBuffer(transfer);
    uint32_t length = transfer->response_header_length;
    if (length >= TOVASK_RESPONSE_HEADER_MAX) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "Response header too long");
        return;
    }
    // Look at up to 4 KiB at a time, never past the largest block taken.
    uint32_t piece =
        TOVASK_RESPONSE_HEADER_MAX - length < 4096 ? TOVASK_RESPONSE_HEADER_MAX - length : 4096;
    if (!GrowHeaderBlock(transfer, length + piece)) {
        Steps_Fail(transfer, TOVASK_ERROR_TOO_LARGE);
        return;
    }
    int32_t room = (int32_t)piece;
    char *header = transfer->response_header;
    int32_t count = 0;
    int32_t outcome =
        Socket_Classify(Socket_Peek(transfer->socket, header + length, room, &count), &count);
    if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED) {
        if (Steps_AgainOnNewConnection(transfer))
            return;
        if (length == 0 && PeerSpeaksTls(transfer))
            Steps_FailBecause(transfer, TOVASK_ERROR_HEADER, SPEAKS_TLS);
        else
            Steps_FailSocket(transfer);
        return;
    }
    if (outcome == SOCKET_NOT_READY) {
        if (!HeadTooSlow(transfer))
            Steps_CheckStalled(transfer);
        return;
    }
    if (length < 5 && NotHttp(transfer, header, length + (uint32_t)count))
        return;
    // The block's end may lie in this piece, after bytes of an earlier one.
    uint32_t from = length > 2 ? length - 2 : 0;
    const char *end = HeaderBlockEnd(header, from, length + (uint32_t)count);
    int32_t take = end ? (int32_t)(end - (header + length)) : count;
    if (memchr(header + length, 0, (size_t)take)) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid response header");
        return;
    }
    // The peek said these bytes are there: anything else is a failure.
    if (Socket_Classify(Socket_Read(transfer->socket, header + length, take, &count), &count) !=
        SOCKET_MOVED) {
        Steps_FailSocket(transfer);
        return;
    }
    Steps_Moved(transfer);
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
