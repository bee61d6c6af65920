// Segmented downloads: the parts of a file, their connections, the
// in-order digest and the state file of a resume.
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

static void ApplyResumePoint(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    Tovask_SetResumePoint(job->transfer, segments->resume_at,
                          segments->validator.empty() ? nullptr : segments->validator.c_str(),
                          segments->loaded ? segments->total : 0);
}

void DownloadSegments_Load(DownloadStruct *job) {
    TovaskStruct *main = job->transfer;
    auto *segments = new (std::nothrow) DownloadSegmentsStruct;
    if (!segments)
        return;
    std::string output = Segments_OutputOf(main);
    segments->state_path = output + DOWNLOAD_SEGMENTS_SUFFIX;
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> done;
    FileStruct *file;
    Tovask_GetFile(main, &file);
    FileFactsStruct facts;
    File_GetFactsOfBytes(file, output.c_str(), &facts);
    bool mine = Segments_ClaimState(job, segments->state_path);
    bool found = mine && Segments_ReadState(segments->state_path, text);
    if (found && !Segments_ParseState(text, (int64_t)facts.size, segments, done)) {
        // A state file that does not hold: which bytes of the file are
        // whole is unknown, so none are trusted.
        DEBUG_ERROR("Cannot use %~s, starting the file again [%~s]\n", segments->state_path.c_str(),
                    DownloadJob_Shown(job->url).c_str());
        segments->parts.clear();
        segments->validator.clear();
        segments->total = 0;
        segments->resume_at = 0;
    } else if (found) {
        int64_t at = 0; // the gaps between the ranges done are the parts
        for (const auto &[first, end] : done) {
            if (first > at)
                Segments_AddPart(segments, at, first);
            at = end;
        }
        if (at < segments->total)
            Segments_AddPart(segments, at, segments->total);
        segments->loaded = !segments->parts.empty();
        segments->resume_at = segments->loaded ? segments->parts[0].first : 0;
    } else {
        // No state file: a file begun in parts is whole up to its prefix
        // attribute only, whatever its size.
        char value[32];
        int64_t prefix = 0;
        if (File_GetAttributeOfBytes(file, output.c_str(), DOWNLOAD_ATTRIBUTE_PREFIX, value,
                                     (int32_t)sizeof value) &&
            String_ToInt64(value, &prefix) && prefix >= 0 && prefix <= (int64_t)facts.size)
            segments->resume_at = prefix;
        else
            segments->resume_at = -1;
    }
    if (segments->resume_at < 0) {
        delete segments;
        return;
    }
    job->segments = segments;
    if (segments->resume_at == 0) // nothing of it can be trusted: from the first byte
        Tovask_SetResume(main, 0);
    else
        ApplyResumePoint(job, segments);
}

void DownloadSegments_Rearm(DownloadStruct *job) {
    DownloadSegmentsStruct *segments = job->segments;
    if (segments && !segments->begun && segments->resume_at > 0)
        ApplyResumePoint(job, segments);
}

// ---- Splitting ----------------------------------------------------------------

static void Forget(DownloadStruct *job) {
    DownloadSegmentsStruct *segments = job->segments;
    job->segments = nullptr;
    if (segments->file)
        File_Destroy(&segments->file);
    delete segments;
}

// The answer allows parts: a GET whose body goes to a file, of a known size,
// from a server that takes ranges, and whose request carries no credentials
// for another server than the one it went to.
static bool Splittable(DownloadStruct *job, const TovaskAnswerStruct &answer) {
    TovaskStruct *main = job->transfer;
    const char *encoding = "", *path = nullptr;
    int32_t method = 0;
    Tovask_GetMethod(main, &method);
    bool encoded = Tovask_GetHeader(main, "Content-Encoding", &encoding) &&
                   !String_EqualsNoCase(encoding, "identity");
    return method == TOVASK_METHOD_GET && Tovask_GetOutputFile(main, &path) && !job->null_output &&
           !encoded && (answer.status == 200 || answer.status == 206) && answer.framed &&
           Tovask_TakesRanges(main) && answer.total > 0 &&
           (Tovask_IsAtOrigin(main) || !Tovask_HasCredentials(main));
}

// The file gets its full size at once, so a full disk fails now and not at
// 90 %; a failure leaves the file as long as it was.
static bool Allocate(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    TovaskStruct *main = job->transfer;
    if (!File_Create(&segments->file))
        return false;
    File_SetRoot(segments->file, job->root_length);
    FileFactsStruct facts;
    std::string output = Segments_OutputOf(main);
    File_GetFactsOfBytes(segments->file, output.c_str(), &facts);
    if (File_OpenBytes(segments->file, output.c_str(), PART_FILE_FLAGS) &&
        File_Allocate(segments->file, segments->total))
        return true;
    std::vector<char> reason(TOVASK_WRITE_FAILURE_SIZE);
    Tovask_DescribeWriteFailure(output.c_str(), errno, reason.data(), (int32_t)reason.size());
    DEBUG_ERROR("%~s\n", reason.data());
    if (File_IsOpen(segments->file))
        File_SetSize(segments->file, (int64_t)facts.size);
    Tovask_FailBecause(main, TOVASK_ERROR_FILE, "");
    return false;
}

void DownloadSegments_Begin(DownloadStruct *job) {
    TovaskStruct *main = job->transfer;
    DownloadSegmentsStruct *segments = job->segments;
    if (segments && segments->begun)
        return;
    // A resumed body is looked at once its overlap with the file was found
    // the same: until then it may still start the file again.
    TovaskAnswerStruct answer;
    Tovask_GetAnswer(main, &answer);
    if (answer.status == 206 && answer.asked > 0 && !answer.overlap_checked)
        return;
    job->split_decided = 1;
    // A file written again from its first byte has no prefix and no parts of
    // an earlier split download in it: its state file goes (when it is this
    // job's to delete), so no later resume trusts it.
    FileStruct *file;
    Tovask_GetFile(main, &file);
    if (answer.first == 0 && answer.asked == 0) {
        // Only a file split before has a prefix attribute (and so maybe a
        // state file): the name is looked up for no other, unless the file
        // system keeps no attributes to tell.
        int32_t split_before = File_HasAttribute(file, DOWNLOAD_ATTRIBUTE_PREFIX);
        if (split_before == 1)
            File_SetAttribute(file, DOWNLOAD_ATTRIBUTE_PREFIX, nullptr);
        std::string state = Segments_OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX;
        if (split_before != 0 && access(state.c_str(), F_OK) == 0 &&
            Segments_ClaimState(job, state))
            unlink(state.c_str());
    }
    if (!segments && job->split < 2)
        return; // one connection, and no parts of an earlier run
    int64_t total = answer.total, received = 0, written = 0;
    bool resumed = segments && segments->loaded && answer.status == 206 && answer.asked > 0 &&
                   total == segments->total;
    if (segments && !resumed)
        Forget(job); // the state file no longer describes the file
    segments = job->segments;
    if (!Splittable(job, answer) || (!resumed && job->split < 2))
        return;
    Tovask_GetBodyPosition(main, &received, &written);
    // Connections take pieces from the front, so the parts arrive nearly
    // in order and the digest follows close behind; about eight pieces a
    // connection, never smaller than the minimum.
    int64_t piece = std::min<int64_t>(DOWNLOAD_PIECE_MAX,
                                      std::max<int64_t>(job->split_min, total / (8 * job->split)));
    if (!resumed) {
        // The first piece counts from the body's first byte; the rest must
        // make a part of at least the minimum. The state file's name must be
        // this job's: another job's file of that name is left alone.
        int64_t cut = answer.first + piece;
        if (total - cut < job->split_min || cut <= received ||
            !Segments_ClaimState(job, Segments_OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX))
            return;
        segments = new (std::nothrow) DownloadSegmentsStruct;
        if (!segments)
            return;
        job->segments = segments;
        segments->state_path = Segments_OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX;
        segments->total = total;
        Segments_AddPart(segments, received, cut);
        Segments_AddPart(segments, cut, total);
    }
    segments->piece = piece;
    segments->split_min = job->split_min;
    const char *validator = nullptr;
    const UrlStruct *url = nullptr;
    Tovask_GetValidator(main, &validator);
    Tovask_GetUrl(main, &url);
    segments->validator = validator ? validator : "";
    segments->address = url->text;
    segments->server = DownloadSlots_ServerOf(url);
    segments->slots = DownloadJob_Slots(job);
    segments->limit = std::max<int32_t>(job->split, 1);
    // The job's own connection holds a slot of its server already; after a
    // redirect to another server it needs one there, or the file is not split.
    bool same_server = job->slot_server && segments->server == job->slot_server;
    segments->main_slot = !same_server && DownloadSlots_TryTake(segments->slots, segments->server);
    if ((!same_server && !segments->main_slot) || !Allocate(job, segments)) {
        if (segments->main_slot)
            DownloadSlots_Give(segments->slots, segments->server);
        Forget(job);
        return;
    }
    // The job's own connection goes on with the first piece.
    if (resumed)
        Segments_TakePiece(segments, 0);
    Part &first = segments->parts[0];
    first.main = true;
    first.transfer = main;
    Tovask_SetBodyEnd(main, first.end);
    segments->begun = true;
    // From here the digest reads the file back as its prefix grows: on the
    // hashing helper when there is one, else a little at every step.
    DownloadSink_FollowFile(job->sink, segments->file);
    Segments_WriteState(segments);
}

int DownloadSegments_Active(DownloadStruct *job) {
    return job->segments && job->segments->begun ? 1 : 0;
}

// ---- Steps ------------------------------------------------------------------------

static void Hash(DownloadStruct *job, int64_t end, int64_t most) {
    DownloadSink_SetPrefix(job->sink, end, most);
}

static void SetFigures(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    TovaskStruct *main = job->transfer;
    int64_t left = 0;
    double speed = 0;
    for (const Part &part : segments->parts) {
        if (!part.done)
            left += part.end - Segments_ReceivedEnd(part);
        if (part.transfer && !part.main) {
            double read = 0, written = 0;
            SocketStruct *socket;
            Tovask_GetSocket(part.transfer, &socket);
            Socket_GetCurrentSpeed(socket, &read, &written);
            speed += read;
        }
    }
    int64_t own = 0; // where the job's own body has come to
    TovaskAnswerStruct answer;
    Tovask_GetAnswer(main, &answer);
    Tovask_GetBodyBytes(main, &own);
    own += answer.first;
    Tovask_SetSharedProgress(main, segments->total - left - own, speed);
}

void DownloadSegments_Step(DownloadStruct *job, bool *moved) {
    DownloadSegmentsStruct *segments = job->segments;
    if (!segments || !segments->begun || segments->failed || segments->changed)
        return;
    for (size_t i = 0; i < segments->parts.size(); i++) {
        Part &part = segments->parts[i];
        if (!part.transfer || part.main || part.done)
            continue;
        int64_t before = 0, after = 0;
        int32_t phase = 0, now = 0;
        Tovask_GetBodyBytes(part.transfer, &before);
        Tovask_GetPhase(part.transfer, &phase);
        Tovask_Process(part.transfer, &part.complete);
        Tovask_GetBodyBytes(part.transfer, &after);
        Tovask_GetPhase(part.transfer, &now);
        if (after != before || now != phase)
            *moved = true;
        if (now == TOVASK_PHASE_IDLE)
            Segments_PartEnded(job, segments, i);
        if (segments->failed || segments->changed)
            return;
    }
    Segments_Schedule(job, segments);
    Hash(job, Segments_Prefix(segments), HASH_PER_STEP);
    SetFigures(job, segments);
    if (Platform_GetMonotonicSeconds() - segments->state_time >= 1)
        Segments_WriteState(segments);
}

void DownloadSegments_Wait(DownloadStruct *job, int32_t milliseconds) {
    DownloadSegmentsStruct *segments = job->segments;
    std::vector<SocketStruct *> sockets;
    std::vector<int32_t> for_write;
    bool all_waiting = true; // a phase that does not wait on its socket moves on at once
    auto add = [&](TovaskStruct *transfer) {
        int32_t phase = 0;
        Tovask_GetPhase(transfer, &phase);
        if (phase != TOVASK_PHASE_REQUEST && phase != TOVASK_PHASE_HEADER &&
            phase != TOVASK_PHASE_BODY && phase != TOVASK_PHASE_IDLE)
            all_waiting = false;
        SocketStruct *socket;
        Tovask_GetSocket(transfer, &socket);
        sockets.push_back(phase == TOVASK_PHASE_IDLE ? nullptr : socket);
        for_write.push_back(phase == TOVASK_PHASE_REQUEST ? 1 : 0);
    };
    add(job->transfer);
    if (segments)
        for (const Part &part : segments->parts)
            if (part.transfer && !part.main)
                add(part.transfer);
    if (all_waiting)
        Socket_WaitAnyReady(sockets.data(), for_write.data(), (int32_t)sockets.size(),
                            milliseconds);
}

// The job's own connection, its part done, goes: it was cut at the part's
// end (the rest of its body is still on its way), so it is no use to anyone
// and would count one connection more than asked for.
static void CloseMain(TovaskStruct *main) {
    SocketStruct *socket;
    Tovask_GetSocket(main, &socket);
    if (Socket_IsOpen(socket))
        Socket_Close(socket);
}

// Every byte of the file is in a part done: what success is checked against.
static bool Covered(const DownloadSegmentsStruct *segments) {
    auto done = Segments_DoneRanges(segments);
    return std::all_of(segments->parts.begin(), segments->parts.end(),
                       [](const Part &part) { return part.done; }) &&
           done.size() == 1 && done[0].first == 0 && done[0].second == segments->total;
}

void DownloadSegments_Finish(DownloadStruct *job, int32_t *complete, int32_t *changed) {
    DownloadSegmentsStruct *segments = job->segments;
    TovaskStruct *main = job->transfer;
    *changed = 0;
    // The job's own part: done when all of it is in the file, or else
    // fetched again (from where it stopped) by another connection.
    for (Part &part : segments->parts) {
        if (!part.main || part.done)
            continue;
        int32_t error = 0;
        Tovask_GetErrorCode(main, &error);
        if (*complete == 1 && error == 0 && Tovask_IsSuccessful(main) &&
            Segments_WrittenEnd(part) >= part.end) {
            part.done = true;
            CloseMain(main);
        } else if (error == TOVASK_ERROR_FILE || DownloadJob_Cancelled(job)) {
            segments->failed = true;
        } else {
            part.first = Segments_WrittenEnd(part);
            part.main = false;
            part.transfer = nullptr;
            part.tries = 1;
            CloseMain(main);
        }
    }
    if (segments->failed) {
        *complete = 0;
        return;
    }
    Tovask_ClearFailure(main);
    for (;;) {
        if (DownloadJob_Cancelled(job))
            break;
        DownloadJob_Progress(job);
        bool moved = false;
        DownloadSegments_Step(job, &moved);
        if (segments->failed || segments->changed)
            break;
        bool all = std::all_of(segments->parts.begin(), segments->parts.end(),
                               [](const Part &part) { return part.done; });
        if (all)
            break;
        if (!moved)
            DownloadSegments_Wait(job, 100);
        Time_GetSeconds(&job->end_time);
    }
    *changed = segments->changed ? 1 : 0;
    bool whole =
        !segments->failed && !segments->changed && !DownloadJob_Cancelled(job) && Covered(segments);
    *complete = whole ? 1 : 0;
    if (!whole)
        return;
    Hash(job, segments->total, INT64_MAX);
    SetFigures(job, segments);
    File_SetAttribute(segments->file, DOWNLOAD_ATTRIBUTE_PREFIX, nullptr);
    unlink(segments->state_path.c_str());
    segments->begun = false; // nothing left to keep
    Tovask_ClearFailure(main);
    Tovask_SetPhase(main, TOVASK_PHASE_IDLE);
}

// Ends every part's connection and gives back the slots the record holds.
static void EndParts(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    for (Part &part : segments->parts)
        Segments_StopPart(segments, part);
    if (segments->main_slot)
        DownloadSlots_Give(segments->slots, segments->server);
    segments->main_slot = false;
    DownloadSink_StopHashing(job->sink); // it may still read the file
}

void DownloadSegments_Abandon(DownloadStruct *job) {
    DownloadSegmentsStruct *segments = job->segments;
    if (!segments)
        return;
    EndParts(job, segments);
    if (segments->file)
        File_SetAttribute(segments->file, DOWNLOAD_ATTRIBUTE_PREFIX, nullptr);
    if (job->state_claim && segments->state_path == job->state_claim)
        unlink(segments->state_path.c_str());
    Forget(job);
}

// An unfinished file gives back the room reserved beyond its last written
// byte (a server that claimed more than it sent holds no disk for it); the
// state file's ranges all lie before that end, and a resume reserves again.
static void GiveBackReserved(DownloadSegmentsStruct *segments) {
    auto done = Segments_DoneRanges(segments);
    int64_t end = done.empty() ? 0 : done.back().second;
    if (end < segments->total && File_IsOpen(segments->file))
        File_SetSize(segments->file, end);
}

void DownloadSegments_Destroy(DownloadStruct *job) {
    DownloadSegmentsStruct *segments = job->segments;
    if (segments) {
        EndParts(job, segments);
        if (segments->begun) {
            GiveBackReserved(segments);
            Segments_WriteState(segments);
        }
        Forget(job);
    }
    Segments_ReleaseState(job);
}
