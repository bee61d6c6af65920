// Segmented downloads: the parts of a file, their connections, the
// in-order digest and the state file of a resume.
#include "download/segments.h"
#include "download/sink.h"
#include "download/job.h"
#include "download/naming.h"
#include "download/outcome.h"
#include "download/slots.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const uint32_t PART_FILE_FLAGS = FILE_WRITE | FILE_BINARY | FILE_CREATE | FILE_PERMIT_WRITE;
const int32_t STATE_FILE_MAX = 1024 * 1024;
const int64_t HASH_PER_STEP = 1024 * 1024; // read back at a step without the hashing helper

// A range of the file still to fetch, or fetched.
struct Part {
    int64_t first = 0;                // the first byte a new request for it starts at
    int64_t end = 0;                  // exclusive
    TovaskStruct *transfer = nullptr; // null: waiting for a connection
    bool main = false;                // fetched by the job's own transfer
    bool whole = false;               // may be answered with the whole file (one connection left)
    bool done = false;                // every byte of it is in the file
    int32_t complete = 0;
    int32_t tries = 0;     // attempts that failed
    int32_t fruitless = 0; // failed attempts in a row that wrote nothing
    double wait_until = 0; // monotonic seconds: no new attempt before
    bool slot = false;     // holds one of the server's connections
};

} // namespace

struct DownloadSegmentsStruct {
    std::vector<Part> parts;
    int64_t total = 0;
    std::string validator;      // sent as If-Range by every part ("" none)
    std::string address;        // where the job's transfer got its answer
    std::string server;         // scheme, host and port: the connection count's key
    std::string state_path;     // NAME.tovask-segments
    FileStruct *file = nullptr; // the job's own handle: allocation, reading back, the prefix
    int64_t resume_at = 0;      // a resume's first missing byte (0: none)
    int64_t piece = 0;          // what a connection asks for at once
    int64_t split_min = 0;      // no part is split smaller
    bool loaded = false;        // the parts came from a state file
    bool begun = false;         // the file is split
    bool fallback = false;      // one connection for the rest
    bool failed = false;
    bool changed = false; // a part came from another version: start again from byte 0
    int32_t limit = 1;    // connections at once: the job's, lowered to what the server takes
    bool capped = false;  // the server refused a connection beyond those it took
    bool main_slot = false;
    double state_time = 0;
};

// ---- Positions ----------------------------------------------------------------

static void AddPart(DownloadSegmentsStruct *segments, int64_t first, int64_t end) {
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

static int64_t ReceivedEnd(const Part &part) {
    return PositionOf(part, false);
}

static int64_t WrittenEnd(const Part &part) {
    return PositionOf(part, true);
}

// The bytes from the first that are in the file: up to the first byte a
// part still lacks.
static int64_t Prefix(const DownloadSegmentsStruct *segments) {
    int64_t prefix = segments->total;
    for (const Part &part : segments->parts)
        if (!part.done)
            prefix = std::min(prefix, WrittenEnd(part));
    return prefix;
}

// The ranges in the file, as [first, end) pairs in order.
static std::vector<std::pair<int64_t, int64_t>> DoneRanges(const DownloadSegmentsStruct *segments) {
    std::vector<std::pair<int64_t, int64_t>> missing, done;
    for (const Part &part : segments->parts) {
        int64_t written = WrittenEnd(part);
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

// ---- The state file ---------------------------------------------------------------

// Written beside the file and renamed over the last one, so a crash leaves
// either the old state or the new, never half of one.
static void WriteState(DownloadSegmentsStruct *segments) {
    std::string text = "tovask-segments 1\ntotal " + std::to_string(segments->total) + "\n";
    if (!segments->validator.empty())
        text += "validator " + segments->validator + "\n";
    for (const auto &[first, end] : DoneRanges(segments))
        text += "done " + std::to_string(first) + " " + std::to_string(end) + "\n";
    std::string temporary = segments->state_path + ".new";
    int descriptor =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return;
    bool written = write(descriptor, text.data(), text.size()) == (ssize_t)text.size();
    close(descriptor);
    if (!written || rename(temporary.c_str(), segments->state_path.c_str()) != 0)
        unlink(temporary.c_str());
    File_SetAttribute(segments->file, DOWNLOAD_ATTRIBUTE_PREFIX,
                      std::to_string(Prefix(segments)).c_str());
    segments->state_time = Platform_GetMonotonicSeconds();
}

// A validator goes into requests as If-Range: printable ASCII only.
static bool Printable(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return !text.empty() && text.size() < 1024;
}

// Reads "tovask-segments 1", "total N", an optional "validator V" and the
// "done FIRST END" ranges in order, disjoint and within the file's size on
// disk; false when the text is anything else (it came from the disk: it is
// checked as anything from outside is).
static bool ParseState(const std::string &text, int64_t file_size, DownloadSegmentsStruct *segments,
                       std::vector<std::pair<int64_t, int64_t>> &done) {
    size_t at = 0;
    int line_number = 0;
    int64_t last_end = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        long long first = 0, last = 0;
        char extra;
        if (line_number == 1) {
            if (line != "tovask-segments 1")
                return false;
        } else if (line_number == 2) {
            if (sscanf(line.c_str(), "total %lld%c", &first, &extra) != 1 || first <= 0)
                return false;
            segments->total = first;
        } else if (line.compare(0, 10, "validator ") == 0 && line_number == 3) {
            segments->validator = line.substr(10);
            if (!Printable(segments->validator))
                return false;
        } else if (sscanf(line.c_str(), "done %lld %lld%c", &first, &last, &extra) == 2 &&
                   first >= last_end && first < last && last <= segments->total &&
                   last <= file_size) {
            done.emplace_back(first, last);
            last_end = last;
        } else {
            return false;
        }
    }
    return segments->total > 0;
}

// The claim of the job's state file name: a file of that name that another
// job of the process writes is neither read nor deleted.
static void ReleaseState(DownloadStruct *job) {
    if (!job->state_claim)
        return;
    DownloadNaming_Release(job->state_claim);
    MEMORY_FREE(&job->state_claim, String_Length(job->state_claim) + 1);
}

static bool ClaimState(DownloadStruct *job, const std::string &path) {
    if (job->state_claim && path == job->state_claim)
        return true;
    ReleaseState(job);
    if (!DownloadNaming_ClaimExactly(path))
        return false;
    job->state_claim = (char *)MEMORY_ALLOC((int32_t)path.size() + 1);
    if (!job->state_claim) {
        DownloadNaming_Release(path);
        return false;
    }
    memcpy(job->state_claim, path.c_str(), path.size() + 1);
    return true;
}

static bool ReadState(const std::string &path, std::string &text) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    std::vector<char> buffer(STATE_FILE_MAX);
    ssize_t got = read(descriptor, buffer.data(), buffer.size());
    close(descriptor);
    if (got <= 0 || got == (ssize_t)buffer.size())
        return false;
    text.assign(buffer.data(), (size_t)got);
    return true;
}

static void ApplyResumePoint(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    Tovask_SetResumePoint(job->transfer, segments->resume_at,
                          segments->validator.empty() ? nullptr : segments->validator.c_str(),
                          segments->loaded ? segments->total : 0);
}

// The output file's path: the job has one when it splits or resumes.
static std::string OutputOf(TovaskStruct *transfer) {
    const char *path = nullptr;
    return Tovask_GetOutputFile(transfer, &path) ? path : "";
}

void DownloadSegments_Load(DownloadStruct *job) {
    TovaskStruct *main = job->transfer;
    auto *segments = new (std::nothrow) DownloadSegmentsStruct;
    if (!segments)
        return;
    std::string output = OutputOf(main);
    segments->state_path = output + DOWNLOAD_SEGMENTS_SUFFIX;
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> done;
    FileStruct *file;
    Tovask_GetFile(main, &file);
    FileFactsStruct facts;
    File_GetFactsOfBytes(file, output.c_str(), &facts);
    bool mine = ClaimState(job, segments->state_path);
    bool found = mine && ReadState(segments->state_path, text);
    if (found && !ParseState(text, (int64_t)facts.size, segments, done)) {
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
                AddPart(segments, at, first);
            at = end;
        }
        if (at < segments->total)
            AddPart(segments, at, segments->total);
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

// Cuts a waiting part down to one piece, its rest waiting after it (a rest
// smaller than the minimum stays with the piece).
static void TakePiece(DownloadSegmentsStruct *segments, size_t index) {
    Part &part = segments->parts[index];
    int64_t cut = part.first + segments->piece, end = part.end;
    if (end - cut < segments->split_min)
        return;
    part.end = cut;
    AddPart(segments, cut, end); // part is no longer valid here
}

// The file gets its full size at once, so a full disk fails now and not at
// 90 %; a failure leaves the file as long as it was.
static bool Allocate(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    TovaskStruct *main = job->transfer;
    if (!File_Create(&segments->file))
        return false;
    File_SetRoot(segments->file, job->root_length);
    FileFactsStruct facts;
    std::string output = OutputOf(main);
    File_GetFactsOfBytes(segments->file, output.c_str(), &facts);
    if (File_OpenBytes(segments->file, output.c_str(), PART_FILE_FLAGS) &&
        File_Allocate(segments->file, segments->total))
        return true;
    const char *reason = strerror(errno);
    DEBUG_ERROR("Cannot write to %~s: %s\n", output.c_str(), reason);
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
        File_SetAttribute(file, DOWNLOAD_ATTRIBUTE_PREFIX, nullptr);
        std::string state = OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX;
        if (access(state.c_str(), F_OK) == 0 && ClaimState(job, state))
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
            !ClaimState(job, OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX))
            return;
        segments = new (std::nothrow) DownloadSegmentsStruct;
        if (!segments)
            return;
        job->segments = segments;
        segments->state_path = OutputOf(main) + DOWNLOAD_SEGMENTS_SUFFIX;
        segments->total = total;
        AddPart(segments, received, cut);
        AddPart(segments, cut, total);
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
    segments->limit = std::max<int32_t>(job->split, 1);
    // The job's own connection holds a slot of its server already; after a
    // redirect to another server it needs one there, or the file is not split.
    bool same_server = job->slot_server && segments->server == job->slot_server;
    segments->main_slot = !same_server && DownloadSlots_TryTake(segments->server);
    if ((!same_server && !segments->main_slot) || !Allocate(job, segments)) {
        if (segments->main_slot)
            DownloadSlots_Give(segments->server);
        Forget(job);
        return;
    }
    // The job's own connection goes on with the first piece.
    if (resumed)
        TakePiece(segments, 0);
    Part &first = segments->parts[0];
    first.main = true;
    first.transfer = main;
    Tovask_SetBodyEnd(main, first.end);
    segments->begun = true;
    // From here the digest reads the file back as its prefix grows: on the
    // hashing helper when there is one, else a little at every step.
    DownloadSink_FollowFile(job->sink, segments->file);
    WriteState(segments);
}

int DownloadSegments_Active(DownloadStruct *job) {
    return job->segments && job->segments->begun ? 1 : 0;
}

// ---- Parts' connections --------------------------------------------------------

static void StartPart(DownloadStruct *job, DownloadSegmentsStruct *segments, Part &part) {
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
    Tovask_CopyCookies(transfer, main);
    Tovask_SetOutputFile(transfer, OutputOf(main).c_str());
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
static void StopPart(DownloadSegmentsStruct *segments, Part &part) {
    if (!part.transfer || part.main)
        return;
    Tovask_SaveReceived(part.transfer);
    part.first = WrittenEnd(part);
    Tovask_Delete(&part.transfer);
    if (part.slot)
        DownloadSlots_Give(segments->server);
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
        StopPart(segments, part);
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
        AddPart(segments, first, segments->total);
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
static void PartEnded(DownloadStruct *job, DownloadSegmentsStruct *segments, size_t index) {
    Part &part = segments->parts[index];
    TovaskStruct *transfer = part.transfer;
    int32_t error = 0;
    Tovask_GetErrorCode(transfer, &error);
    int64_t before = part.first;
    Tovask_SaveReceived(transfer);
    int64_t written = WrittenEnd(part);
    if (part.complete == 1 && error == 0 && Tovask_IsSuccessful(transfer)) {
        if (written >= part.end) {
            Tovask_ReleaseConnection(transfer, 1);
            StopPart(segments, part);
            part.done = true;
            return;
        }
        Tovask_FailBecause(transfer, TOVASK_ERROR_INCOMPLETE, "The part ended early");
        error = TOVASK_ERROR_INCOMPLETE;
    }
    const char *failure = "";
    Tovask_GetFailureText(transfer, &failure);
    std::string reason = failure[0] ? failure : "Transfer failed";
    // Another version of the file: it starts again from its first byte.
    if (error == TOVASK_ERROR_CHANGED) {
        segments->changed = true;
        Tovask_FailLike(job->transfer, transfer); // the job's reason when no try is left
        DEBUG_ERROR("%~s, starting the file again [%~s]\n", reason.c_str(),
                    DownloadJob_Shown(job->url).c_str());
        StopPart(segments, part);
        return;
    }
    DownloadOutcomeStruct outcome;
    DownloadOutcome_Classify(transfer, part.complete, false, &outcome);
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
        StopPart(segments, part);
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
        StopPart(segments, part);
    } else if (outcome.kind == DOWNLOAD_OUTCOME_PERMANENT && !segments->fallback) {
        FallBack(job, segments, reason.c_str());
    } else {
        FailWith(job, segments, transfer);
        StopPart(segments, part);
    }
}

// A free connection takes the first piece of the first waiting part, or
// else half of the running part with the most left (neither half smaller
// than the minimum), so the last seconds are not spent on one connection.
static void Schedule(DownloadStruct *job, DownloadSegmentsStruct *segments) {
    int32_t limit = segments->fallback ? 1 : segments->limit;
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
        if (next == segments->parts.size() || !DownloadSlots_TryTake(segments->server))
            break;
        if (!segments->fallback)
            TakePiece(segments, next);
        Part &part = segments->parts[next];
        StartPart(job, segments, part);
        if (!part.transfer) {
            DownloadSlots_Give(segments->server);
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
        int64_t left = part.end - ReceivedEnd(part);
        if (!part.done && part.transfer && left > most) {
            most = left;
            widest = i;
        }
    }
    if (widest == segments->parts.size() || most < 2 * segments->split_min)
        return;
    Part &part = segments->parts[widest];
    int64_t middle = ReceivedEnd(part) + most / 2, end = part.end;
    part.end = middle;
    Tovask_SetBodyEnd(part.transfer, middle);
    AddPart(segments, middle, end); // taken by the next step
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
            left += part.end - ReceivedEnd(part);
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
            PartEnded(job, segments, i);
        if (segments->failed || segments->changed)
            return;
    }
    Schedule(job, segments);
    Hash(job, Prefix(segments), HASH_PER_STEP);
    SetFigures(job, segments);
    if (Platform_GetMonotonicSeconds() - segments->state_time >= 1)
        WriteState(segments);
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
    auto done = DoneRanges(segments);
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
            WrittenEnd(part) >= part.end) {
            part.done = true;
            CloseMain(main);
        } else if (error == TOVASK_ERROR_FILE || DownloadJob_Cancelled(job)) {
            segments->failed = true;
        } else {
            part.first = WrittenEnd(part);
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
        StopPart(segments, part);
    if (segments->main_slot)
        DownloadSlots_Give(segments->server);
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

void DownloadSegments_Destroy(DownloadStruct *job) {
    DownloadSegmentsStruct *segments = job->segments;
    if (segments) {
        EndParts(job, segments);
        if (segments->begun)
            WriteState(segments);
        Forget(job);
    }
    ReleaseState(job);
}
