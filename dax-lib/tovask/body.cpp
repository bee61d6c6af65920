// The Body phase: the answer's body from the socket to the output file or
// to memory, and the output file's marks.
#include "tovask/body.h"
#include "tovask/ratelimit.h"
#include "tovask/steps.h"
#include "tovask/tovask.h"
#include "tovask/validator.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstring>
#include <vector>

static const uint32_t FRESH_FILE_FLAGS = STEPS_RESUME_FILE_FLAGS | FILE_TRUNCATE;

static const uint32_t MEMORY_GROWTH = 8192;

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
    bool now =
        !transfer->response.length_known || transfer->response.content_length >= MARK_AT_OPEN;
    transfer->attempt.mark_pending = now ? 0 : 1;
    Validator_MarkPartial(transfer->file, transfer->url->text, transfer->full_origin != 0,
                          transfer->validator ? transfer->validator : "", now);
}

// The body's step: a write that fails ends the run.
static int WriteHeld(TovaskStruct *transfer) {
    if (Steps_WriteHeldBytes(transfer))
        return 1;
    Steps_Fail(transfer, TOVASK_ERROR_FILE);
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
    int32_t &state = transfer->response.chunk_state;
    while (at < length && state != CHUNK_DONE && state != CHUNK_BAD) {
        if (state == CHUNK_DATA) {
            int64_t take = length - at < transfer->response.chunk_left
                               ? length - at
                               : transfer->response.chunk_left;
            memmove(data + out, data + at, (size_t)take);
            out += (int32_t)take;
            at += (int32_t)take;
            transfer->response.chunk_left -= take;
            if (transfer->response.chunk_left == 0)
                state = CHUNK_DATA_CR;
            continue;
        }
        // Every other state takes one byte of framing.
        unsigned char c = data[at++];
        int digit = String_HexValue((char)c);
        bool sized = transfer->response.chunk_digits > 0;
        switch (state) {
        case CHUNK_SIZE:
            if (digit >= 0 && transfer->response.chunk_left <= (INT64_MAX >> 4)) {
                transfer->response.chunk_left = transfer->response.chunk_left * 16 + digit;
                transfer->response.chunk_digits++;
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
            state = c != '\n'                            ? CHUNK_BAD
                    : transfer->response.chunk_left == 0 ? CHUNK_TRAILER
                                                         : CHUNK_DATA;
            break;
        case CHUNK_DATA_CR:
            state = c == '\r' ? CHUNK_DATA_LF : CHUNK_BAD;
            break;
        case CHUNK_DATA_LF:
            state = c == '\n' ? CHUNK_SIZE : CHUNK_BAD;
            transfer->response.chunk_digits = 0;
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

// A resumed body begins with the last bytes the file already has: they
// must be the same, or the server's resource is another one now.
static bool OverlapMatches(TovaskStruct *transfer) {
    int32_t length =
        transfer->attempt.buffer_held < 1024 ? (int32_t)transfer->attempt.buffer_held : 1024;
    std::vector<unsigned char> kept((size_t)length + 1);
    int32_t count = 0;
    return File_ReadAt(transfer->file, transfer->response.range_start, kept.data(), length,
                       &count) &&
           count == length && memcmp(kept.data(), transfer->buffer, (size_t)length) == 0;
}

// Where in the resource the body has come to (the byte after those
// received), and whether that is the end the job gave it (Tovask_SetBodyEnd).
static int64_t BodyPlace(const TovaskStruct *transfer) {
    return (transfer->response.status_code == 206 ? transfer->response.range_start : 0) +
           transfer->attempt.received;
}

bool Body_AtEnd(const TovaskStruct *transfer) {
    return transfer->body_end > 0 && BodyPlace(transfer) >= transfer->body_end;
}

void Body_Step(TovaskStruct *transfer, int32_t *complete) {
    bool to_file = transfer->output_path != nullptr;
    Tovask_GrowBuffer(transfer);
    uint32_t limit = transfer->buffer_size;
    if (transfer->read_cap != 0 && limit > transfer->read_cap)
        limit = transfer->read_cap;
    if (!to_file && transfer->memory_limit == 0 && transfer->attempt.buffer_held >= limit)
        transfer->attempt.buffer_held = 0; // delivered to the data callback, not kept
    if (transfer->attempt.buffer_held >= limit) {
        Steps_FailWithError(transfer, TOVASK_ERROR_TOO_LARGE,
                            "Body_Step too large to keep in memory");
        return;
    }
    unsigned char *place = transfer->buffer + transfer->attempt.buffer_held;
    int32_t count = 0, room = (int32_t)(limit - transfer->attempt.buffer_held);
    // Nothing past the body is taken: on a kept connection it is the next answer's.
    int64_t length = transfer->response.content_length;
    bool known = length != 0 || transfer->response.length_known;
    int64_t left = length - transfer->attempt.received;
    if (known && left < room)
        room = left > 0 ? (int32_t)left : 0;
    // A body the job gave an earlier end (another connection fetches the
    // rest) is taken up to there only.
    int64_t before_end = transfer->body_end - BodyPlace(transfer);
    if (transfer->body_end > 0 && before_end < room)
        room = before_end > 0 ? (int32_t)before_end : 0;
    // Under its speed limit the read waits its turn: sleeping
    // here is what keeps a limited download's CPU idle.
    int32_t granted = room, wait_ms = 0;
    RateLimitStruct *rate = transfer->rate_limit;
    if (rate)
        RateLimit_Take(rate, &transfer->rate_turn, Platform_GetMonotonicSeconds(), room, &granted,
                       &wait_ms);
    if (granted == 0 && room > 0) {
        Steps_Moved(transfer); // waiting for the limit is no stall of the server's
        Platform_Sleep((uint32_t)wait_ms);
        return;
    }
    room = granted;
    int ok = room > 0 ? Socket_Read(transfer->socket, place, room, &count) : 1;
    int32_t outcome = Socket_Classify(ok, &count);
    if (rate && count < room)
        RateLimit_Give(rate, room - (count > 0 ? count : 0));
    if (outcome == SOCKET_FAILED) {
        Steps_FailSocket(transfer);
        return;
    }
    bool closed = outcome == SOCKET_CLOSED;
    if (outcome != SOCKET_MOVED)
        count = 0;
    else
        Steps_Moved(transfer);
    if (transfer->response.chunked && count > 0) {
        int32_t raw = count, used = 0;
        count = Dechunk(transfer, place, raw, &used);
        if (used < raw) // bytes after the last chunk: the connection is not trusted further
            transfer->response.no_reuse = 1;
    }
    // Bytes beyond the announced length are not part of this body.
    if (length > 0 && transfer->attempt.received + count > length)
        count = (int32_t)(length - transfer->attempt.received);
    transfer->attempt.buffer_held += (uint32_t)count;
    transfer->attempt.received += count;
    if (to_file && !File_IsOpen(transfer->file)) {
        uint32_t flags = transfer->response.range_start == 0 && !transfer->segment
                             ? FRESH_FILE_FLAGS
                             : STEPS_RESUME_FILE_FLAGS;
        if (!File_OpenBytes(transfer->file, transfer->output_path, flags)) {
            Steps_KeepWriteFailure(transfer, errno);
            Steps_Fail(transfer, TOVASK_ERROR_FILE);
            return;
        }
        File_Seek(transfer->file, transfer->response.range_start, 0);
        MarkPartial(transfer);
    }
    bool at_end = Body_AtEnd(transfer);
    bool own_end = transfer->response.chunked ? transfer->response.chunk_state == CHUNK_DONE
                                              : known && transfer->attempt.received >= length;
    if (at_end && !own_end)
        transfer->response.no_reuse = 1; // the rest of this body is still on its way
    bool whole = own_end || at_end;
    bool full = transfer->attempt.buffer_held == limit;
    transfer->buffer_filled = full;
    if (transfer->response.status_code == 206 && transfer->range_asked > 0 && !transfer->segment &&
        transfer->response.range_start == transfer->range_asked &&
        !transfer->attempt.overlap_checked && File_IsOpen(transfer->file) &&
        (transfer->attempt.received >= 1024 || whole || full || closed)) {
        transfer->attempt.overlap_checked = 1;
        if (!OverlapMatches(transfer)) {
            Steps_StartAgain(transfer, "The file changed on the server");
            return;
        }
    }
    if ((whole || full || closed) && File_IsOpen(transfer->file) && !WriteHeld(transfer))
        return;
    // A part that ran to the resource's end ends the file there: bytes a
    // longer local file had beyond it are not the resource's.
    if (whole && transfer->response.status_code == 206 && transfer->response.range_end > 0 &&
        transfer->response.range_start + transfer->attempt.received ==
            transfer->response.range_end &&
        File_IsOpen(transfer->file)) {
        File_SetSize(transfer->file, transfer->response.range_end);
    }
    if (transfer->data_callback)
        transfer->data_callback(transfer, transfer->data_user, place, count, complete);
    if (transfer->phase != TOVASK_PHASE_BODY)
        return; // the callback ended the run
    if (transfer->response.chunked && transfer->response.chunk_state == CHUNK_BAD) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "Invalid chunked body");
        return;
    }
    if (own_end && !transfer->response.chunked && known && BodyRunsOver(transfer)) {
        Steps_FailWithError(transfer, TOVASK_ERROR_HEADER, "Body_Step longer than announced");
        return;
    }
    if (closed || *complete == 1 || whole) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_EVALUATE);
    } else if (count == 0) {
        Steps_CheckStalled(transfer);
    }
}

int Tovask_MarkFileComplete(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    if (!transfer->output_path)
        return 0;
    if (!File_IsOpen(transfer->file) &&
        !File_OpenBytes(transfer->file, transfer->output_path, STEPS_RESUME_FILE_FLAGS))
        return 0;
    ValidatorFactsStruct facts;
    String_CopyN(facts.validator, transfer->validator ? transfer->validator : "", VALIDATOR_SIZE);
    facts.is_etag = transfer->validator_is_etag;
    facts.modified = transfer->modified_time;
    Validator_MarkComplete(transfer->file, &facts);
    transfer->attempt.mark_pending = 0;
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

int Tovask_GrowBuffer(TovaskStruct *transfer) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    double speed = 0, unused = 0;
    Socket_GetCurrentSpeed(transfer->socket, &speed, &unused);
    uint32_t size = transfer->buffer_size, grown = size;
    if (!transfer->output_path) {
        // Doubling keeps the copies linear in the size of the body.
        uint32_t limit = transfer->memory_limit;
        if (transfer->attempt.buffer_held == size && size < limit)
            grown = size > limit - size ? limit
                                        : (size < MEMORY_GROWTH ? size + MEMORY_GROWTH : 2 * size);
    } else if (1.25 * size < speed || transfer->buffer_filled) {
        // About one second of data per write, or twice the room when reads
        // fill it faster than the speed is known, up to a bound, and never
        // more than the whole body: a small file's fast first read would
        // otherwise ask for megabytes that are zeroed and never used.
        double want = transfer->buffer_filled && speed < 2.0 * size ? 2.0 * size : speed;
        grown = want > TOVASK_BUFFER_FILE_LIMIT ? TOVASK_BUFFER_FILE_LIMIT : (uint32_t)want;
        if (transfer->response.content_length > 0 &&
            (int64_t)grown > transfer->response.content_length)
            grown = (uint32_t)transfer->response.content_length;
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

bool Body_ChunksEnded(const TovaskStruct *transfer) {
    return transfer->response.chunk_state == CHUNK_DONE;
}
