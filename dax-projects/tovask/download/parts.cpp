// The parts of a split file: where each has come to, its connection, what
// follows when it ends, and which part a free connection takes.
#include "download/job.h"
#include "download/naming.h"
#include "download/outcome.h"
#include "download/segments_internal.h"
#include "download/sink.h"
#include "download/slots.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

void Segments_AddPart(DownloadSegmentsStruct *segments, int64_t first, int64_t end) {
    Part part;
    part.first = first;
    part.end = end;
    segments->parts.push_back(part);
}

// Where a part has come to: past the bytes its connection brought, or past
// those in the file already (written), never before its first byte.
static int64_t PositionOf(const Part &part, bool written) {
    int64_t received_end = 0, written_end = 0;
    if (part.transfer)
        Tovask_GetBodyPosition(part.transfer, &received_end, &written_end);
    return std::max(part.first, written ? written_end : received_end);
}

int64_t Segments_ReceivedEnd(const Part &part) {
    return PositionOf(part, false);
}

int64_t Segments_WrittenEnd(const Part &part) {
    return PositionOf(part, true);
}

// The bytes from the first that are in the file: up to the first byte a
// part still lacks.
int64_t Segments_Prefix(const DownloadSegmentsStruct *segments) {
    int64_t prefix = segments->total;
    for (const Part &part : segments->parts)
        if (!part.done)
            prefix = std::min(prefix, Segments_WrittenEnd(part));
    return prefix;
}

// The ranges in the file, as [first, end) pairs in order.
std::vector<std::pair<int64_t, int64_t>>
Segments_DoneRanges(const DownloadSegmentsStruct *segments) {
    std::vector<std::pair<int64_t, int64_t>> missing, done;
    for (const Part &part : segments->parts) {
        int64_t written = Segments_WrittenEnd(part);
        if (!part.done && written < part.end)
            missing.emplace_back(written, part.end);
    }
    std::sort(missing.begin(), missing.end());
    int64_t at = 0;
    for (const auto &[first, end] : missing) {
        if (first > at)
            done.emplace_back(at, first);
        at = std::max(at, end);
    }
    if (at < segments->total)
        done.emplace_back(at, segments->total);
    return done;
}

// The output file's path: the job has one when it splits or resumes.
std::string Segments_OutputOf(TovaskStruct *transfer) {
    const char *path = nullptr;
    return Tovask_GetOutputFile(transfer, &path) ? path : "";
}

// Cuts a waiting part down to one piece, its rest waiting after it (a rest
// smaller than the minimum stays with the piece).
void Segments_TakePiece(DownloadSegmentsStruct *segments, size_t index) {
    Part &part = segments->parts[index];
    int64_t cut = part.first + segments->piece, end = part.end;
    if (end - cut < segments->split_min)
        return;
    part.end = cut;
    Segments_AddPart(segments, cut, end); // part is no longer valid here
}

void Segments_StartPart(DownloadStruct *job, DownloadSegmentsStruct *segments, Part &part) {
    TovaskStruct *main = job->transfer, *transfer = nullptr;
    if (!Tovask_Create(&transfer))
        return;
    Tovask_SetUseTimeout(transfer, 0);
    Tovask_SetVersion(transfer, 1.1);
    Tovask_SetReuse(transfer, 1);
    // The job's address stays the origin of its credentials; the request
    // goes where the job's own answer came from.
    Tovask_SetUrl(transfer, job->url);
    Tovask_SetCurrentUrl(transfer, segments->address.c_str());
    DownloadJob_ApplyOptions(job, transfer);
    Tovask_ShareCookies(transfer, main);
    Tovask_SetOutputFile(transfer, Segments_OutputOf(main).c_str());
    FileStruct *file;
    Tovask_GetFile(transfer, &file);
    File_SetRoot(file, job->root_length);
    Tovask_SetValidator(transfer,
                        segments->validator.empty() ? nullptr : segments->validator.c_str());
    Tovask_SetSegment(transfer, part.first, part.end - 1, segments->total, part.whole ? 1 : 0);
    SocketStruct *socket;
    Tovask_GetSocket(transfer, &socket);
    Socket_SetCancelCheck(socket, job, DownloadJob_SocketCancelled);
    part.transfer = transfer;
    part.complete = 0;
}

// Ends a part's connection: what it received is written, and the part then
// begins after it.
void Segments_StopPart(DownloadSegmentsStruct *segments, Part &part) {
    if (!part.transfer || part.main)
        return;
    Tovask_SaveReceived(part.transfer);
    part.first = Segments_WrittenEnd(part);
    Tovask_Delete(&part.transfer);
    if (part.slot)
        DownloadSlots_Give(segments->slots, segments->server);
    part.slot = false;
}

// The job's own transfer is still in its body (not come to its part's end).
static bool MainRunning(DownloadSegmentsStruct *segments) {
    for (const Part &part : segments->parts) {
        int32_t phase = 0;
        if (part.main && part.transfer && !part.done && Tovask_GetPhase(part.transfer, &phase) &&
            phase != TOVASK_PHASE_IDLE && phase != TOVASK_PHASE_CLEANUP &&
            phase != TOVASK_PHASE_DONE)
            return true;
    }
    return false;
}

// Connections of the job that run now, but the part at skip.
static int32_t RunningBesides(const DownloadSegmentsStruct *segments, size_t skip) {
    int32_t running = 0;
    for (size_t i = 0; i < segments->parts.size(); i++) {
        const Part &part = segments->parts[i];
        if (i != skip && part.transfer && !part.done)
            running++;
    }
    return running;
}

// The server would not take one more connection: it refused the part
// (403, 429, 503) or dropped it before a byte of it came.
static bool Refused(TovaskStruct *transfer, bool moved) {
    int32_t error = 0, status = 0;
    Tovask_GetErrorCode(transfer, &error);
    Tovask_GetStatusCode(transfer, &status);
    if (error == 0)
        return status == 403 || status == 429 || status == 503;
    return !moved && (error == TOVASK_ERROR_CONNECT || error == TOVASK_ERROR_SOCKET);
}

// One connection fetches the rest: the job's own when it still runs (it
// goes on to the body's end), else one that asks from the first missing
// byte and may get the whole file (of the same version: the validator is
// checked).
static void FallBack(DownloadStruct *job, DownloadSegmentsStruct *segments, const char *reason) {
    DEBUG_ERROR("%~s, going on over one connection [%~s]\n", reason,
                DownloadJob_Shown(job->url).c_str());
    segments->fallback = true;
    segments->limit = 1;
    for (Part &part : segments->parts)
        Segments_StopPart(segments, part);
    bool main_running = MainRunning(segments);
    int64_t first = segments->total;
    for (const Part &part : segments->parts)
        if (!part.done && !part.main)
            first = std::min(first, part.first);
    segments->parts.erase(std::remove_if(segments->parts.begin(), segments->parts.end(),
                                         [](const Part &part) { return !part.done && !part.main; }),
                          segments->parts.end());
    if (main_running) {
        for (Part &part : segments->parts)
            if (part.main && !part.done)
                part.end = segments->total;
        Tovask_SetBodyEnd(job->transfer, 0);
    } else if (first < segments->total) {
        Segments_AddPart(segments, first, segments->total);
        segments->parts.back().whole = true;
    }
}

// The job fails with the part's failure.
static void FailWith(DownloadStruct *job, DownloadSegmentsStruct *segments, TovaskStruct *part) {
    Tovask_FailLike(job->transfer, part);
    segments->failed = true;
}

// A part's transfer came to rest: the part is done only when every byte of
// it is in the file; a failure is tried again, given to fewer connections,
// to one, or ends the job, never dropped.
void Segments_PartEnded(DownloadStruct *job, DownloadSegmentsStruct *segments, size_t index) {
    Part &part = segments->parts[index];
    TovaskStruct *transfer = part.transfer;
    int32_t error = 0;
    Tovask_GetErrorCode(transfer, &error);
    int64_t before = part.first;
    Tovask_SaveReceived(transfer);
    int64_t written = Segments_WrittenEnd(part);
    if (part.complete == 1 && error == 0 && Tovask_IsSuccessful(transfer)) {
        if (written >= part.end) {
            Tovask_ReleaseConnection(transfer, 1);
            Segments_StopPart(segments, part);
            part.done = true;
            return;
        }
        Tovask_FailBecause(transfer, TOVASK_ERROR_INCOMPLETE, "The part ended early");
    }
    DownloadOutcomeStruct outcome;
    DownloadOutcome_Classify(transfer, part.complete, false, &outcome);
    const char *failure = "";
    Tovask_GetFailureText(transfer, &failure);
    std::string reason = failure[0] ? failure : "Transfer failed";
    // Another version of the file: it starts again from its first byte.
    if (outcome.kind == DOWNLOAD_OUTCOME_CHANGED) {
        segments->changed = true;
        Tovask_FailLike(job->transfer, transfer); // the job's reason when no try is left
        DEBUG_ERROR("%~s, starting the file again [%~s]\n", reason.c_str(),
                    DownloadJob_Shown(job->url).c_str());
        Segments_StopPart(segments, part);
        return;
    }
    // A server that takes fewer connections than asked: the part waits for
    // one of those it does take (no try of its own is counted).
    int32_t others = RunningBesides(segments, index);
    bool refused = Refused(transfer, written > before);
    if (others > 0 && refused) {
        segments->capped = true;
        if (others < segments->limit) {
            segments->limit = others;
            DEBUG_ERROR("%~s, going on over %d connection%s [%~s]\n", reason.c_str(), (int)others,
                        others == 1 ? "" : "s", DownloadJob_Shown(job->url).c_str());
        }
        int32_t pause = outcome.retry_after >= 0 ? outcome.retry_after : 1;
        part.wait_until = Platform_GetMonotonicSeconds() + std::max(1, pause);
        Segments_StopPart(segments, part);
        return;
    }
    part.tries++;
    part.fruitless = written > before ? 0 : part.fruitless + 1;
    // Refused over the one connection left, by a server that refused extra
    // ones before: it may not have seen the last one close yet, so the
    // refusal passes as the server's other passing trouble does.
    if (refused && segments->capped && outcome.kind == DOWNLOAD_OUTCOME_PERMANENT)
        outcome.kind = DOWNLOAD_OUTCOME_SERVER;
    int32_t seconds = 0;
    if (DownloadOutcome_Retry(&outcome, part.tries, job->tries, part.fruitless, &seconds)) {
        DEBUG_ERROR("%~s, trying the part again %s (attempt %d of %d) [%~s]\n", reason.c_str(),
                    DownloadOutcome_When(seconds).c_str(), (int)part.tries + 1, (int)job->tries,
                    DownloadJob_Shown(job->url).c_str());
        part.wait_until = Platform_GetMonotonicSeconds() + seconds;
        Segments_StopPart(segments, part);
    } else if (outcome.kind == DOWNLOAD_OUTCOME_PERMANENT && !segments->fallback) {
        FallBack(job, segments, reason.c_str());
    } else {
        FailWith(job, segments, transfer);
        Segments_StopPart(segments, part);
    }
}

// A free connection takes the first piece of the first waiting part, or
// else half of the running part with the most left (neither half smaller
// than the minimum), so the last seconds are not spent on one connection.
void Segments_Schedule(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    int32_t limit = segments->limit; // 1 once fallen back
    int32_t running = 0;
    for (const Part &part : segments->parts)
        running += part.transfer && !part.done ? 1 : 0;
    double now = Platform_GetMonotonicSeconds();
    bool waiting = false;
    while (running < limit) {
        size_t next = segments->parts.size();
        for (size_t i = 0; i < segments->parts.size(); i++) {
            const Part &part = segments->parts[i];
            if (part.done || part.transfer)
                continue;
            waiting = true;
            if (now >= part.wait_until &&
                (next == segments->parts.size() || part.first < segments->parts[next].first))
                next = i;
        }
        if (next == segments->parts.size() ||
            !DownloadSlots_TryTake(segments->slots, segments->server))
            break;
        if (!segments->fallback)
            Segments_TakePiece(segments, next);
        Part &part = segments->parts[next];
        Segments_StartPart(job, segments, part);
        if (!part.transfer) {
            DownloadSlots_Give(segments->slots, segments->server);
            break;
        }
        part.slot = true;
        running++;
    }
    if (waiting || running >= limit || segments->fallback)
        return;
    size_t widest = segments->parts.size();
    int64_t most = 0;
    for (size_t i = 0; i < segments->parts.size(); i++) {
        const Part &part = segments->parts[i];
        int64_t left = part.end - Segments_ReceivedEnd(part);
        if (!part.done && part.transfer && left > most) {
            most = left;
            widest = i;
        }
    }
    if (widest == segments->parts.size() || most < 2 * segments->split_min)
        return;
    Part &part = segments->parts[widest];
    int64_t middle = Segments_ReceivedEnd(part) + most / 2, end = part.end;
    part.end = middle;
    Tovask_SetBodyEnd(part.transfer, middle);
    Segments_AddPart(segments, middle, end); // taken by the next step
}
