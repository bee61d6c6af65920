// The job's run: its attempts and the retries between them, the step loop,
// the report lines, and its end.
#include "download/download.h"
#include "download/job.h"
#include "download/outcome.h"
#include "download/segments.h"
#include "download/sink.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "thread/thread.h"

#include <cstdarg>
#include <string>

int Download_Delete(DownloadStruct **job) {
    DEBUG_ASSERT_POINTER(job);
    DownloadStruct *record = *job;
    DEBUG_ASSERT_TYPE(record, DOWNLOAD_TYPE);
    if (record->url)
        MEMORY_FREE(&record->url, record->url_size);
    if (record->output_path)
        MEMORY_FREE(&record->output_path, String_Length(record->output_path) + 1);
    DownloadJob_KeepText(&record->sidecar_source, nullptr);
    DownloadJob_KeepText(&record->suggested_name, nullptr);
    DownloadSegments_Destroy(record);
    DownloadJob_ReleaseSlot(record);
    Tovask_Delete(&record->transfer);
    DownloadSink_Destroy(&record->sink);
    DownloadJob_ReleaseVisits(&record->visits);
    DownloadContext_Release(&record->context);
    return MEMORY_FREE(job, sizeof(DownloadStruct));
}

// A job made for a link below a page: it inherits the page job's settings,
// callbacks and tree of visited addresses.
static void StartChild(DownloadStruct *job, const char *address, const std::string &output,
                       bool requisite) {
    DownloadStruct *child = nullptr;
    if (!Download_Create(&child))
        return;
    int32_t resume = 0;
    Tovask_GetResume(job->transfer, &resume);
    Download_SetUrl(child, address);
    Download_SetOutputPathBytes(child, output.c_str());
    Download_SetOutputRoot(child, job->root_length); // the rest came from the page
    child->from_link = 1;
    Download_SetOptions(child, job->options);
    Download_SetContext(child, job->context);
    Download_SetResume(child, resume);
    Download_SetNullOutput(child, job->child_null_output);
    Download_SetFlags(child, job->flags);
    Download_SetLevel(child, requisite ? 0 : job->level - 1); // a requisite is no page to follow
    child->level_limit = job->level_limit;
    child->requisite = requisite ? 1 : 0;
    Download_SetTries(child, job->tries);
    Download_SetDigests(child, job->digests);
    Download_SetSplit(child, job->split);
    Download_SetMinSplitSize(child, job->split_min);
    Download_SetProgressCallback(child, job->progress_user, job->progress);
    Download_SetCancelCallback(child, job->cancel_user, job->cancel);
    Download_SetResultCallback(child, job->result_user, job->result);
    child->visits = DownloadJob_RetainVisits(job->visits);
    Download_Start(child);
}

// Ends a job that will not run or has run: its result, then its record.
static int Finish(DownloadStruct *job, int32_t succeeded) {
    if (job->result)
        job->result(job, job->result_user, succeeded);
    Download_Delete(&job);
    return succeeded;
}

int Download_Start(DownloadStruct *job) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    if (job->progress)
        job->progress(job, job->progress_user);
    if (Pool_AddJob(DownloadContext_GetPool(DownloadJob_Context(job)), job, Download_Run))
        return 1;
    DEBUG_ERROR("Too many downloads queued, dropped [%~s]\n", job->url ? job->url : "");
    Finish(job, 0);
    return 0;
}

// Steps the transfer until it completes, fails, comes to rest or is
// cancelled; a pass that moved nothing waits for the socket (at most 100 ms).
bool DownloadJob_Process(TovaskStruct *transfer, int32_t *complete, bool *moved) {
    SocketStruct *socket;
    Tovask_GetSocket(transfer, &socket);
    int32_t phase_before = 0, phase = 0;
    int64_t read_before, written_before, read_after, written_after;
    Tovask_GetPhase(transfer, &phase_before);
    Socket_GetTotalBytes(socket, &read_before, &written_before);
    if (!Tovask_Process(transfer, complete))
        return false;
    Tovask_GetPhase(transfer, &phase);
    Socket_GetTotalBytes(socket, &read_after, &written_after);
    *moved = phase != phase_before || read_after != read_before || written_after != written_before;
    return true;
}

static void StepTransfer(DownloadStruct *job, int32_t *complete) {
    TovaskStruct *transfer = job->transfer;
    for (;;) {
        if (DownloadJob_Cancelled(job))
            break;
        if (job->progress)
            job->progress(job, job->progress_user);
        bool moved = false;
        if (!DownloadJob_Process(transfer, complete, &moved))
            break;
        bool parts_moved = false;
        DownloadSegments_Step(job, &parts_moved);
        Time_GetSeconds(&job->end_time);
        if (job->flags & DOWNLOAD_FLAG_STATUS)
            Tovask_PrintStatus(transfer);
        int32_t phase = 0;
        Tovask_GetPhase(transfer, &phase);
        if (*complete == 1 || phase == TOVASK_PHASE_IDLE)
            break;
        if (moved || parts_moved)
            continue;
        if (DownloadSegments_Active(job))
            DownloadSegments_Wait(job, 100);
        else
            Tovask_WaitReady(transfer, 100);
    }
}

// ---- Retries ----------------------------------------------------------------

// Waits in short slices, so a cancel ends the pause at once; false when
// cancelled.
static bool Wait(DownloadStruct *job, int32_t seconds) {
    for (int32_t slice = 0; slice < seconds * 10; slice++) {
        if (DownloadJob_Cancelled(job))
            return false;
        if (job->progress)
            job->progress(job, job->progress_user);
        Platform_Sleep(100);
    }
    return !DownloadJob_Cancelled(job);
}

// Makes the transfer ready for another attempt: its connection and file
// closed, the address set again, and the resume on when the server took a
// range before and bytes are on disk.
static void Rearm(DownloadStruct *job) {
    TovaskStruct *transfer = job->transfer;
    FileStruct *file;
    SocketStruct *socket;
    Tovask_GetFile(transfer, &file);
    Tovask_GetSocket(transfer, &socket);
    Tovask_SaveReceived(transfer);
    if (File_IsOpen(file))
        File_Close(file);
    if (Socket_IsOpen(socket))
        Socket_Close(socket);
    const char *path = nullptr;
    if (Tovask_TakesRanges(transfer) && Tovask_GetOutputFile(transfer, &path))
        Tovask_SetResume(transfer, 1);
    Tovask_ForgetRange(transfer);
    Tovask_SetErrorCode(transfer, 0);
    Tovask_SetUrl(transfer, job->url);
    DownloadSegments_Rearm(job);
    DownloadSink_StopHashing(job->sink); // the digest keeps what it holds
}

// A split file that must start again from its first byte (another version
// of it came): its parts and state go, and the next attempt asks for the
// whole file, from the first byte of the digest too.
static void StartOver(DownloadStruct *job) {
    DownloadSegments_Abandon(job);
    TovaskStruct *transfer = job->transfer;
    FileStruct *file;
    SocketStruct *socket;
    Tovask_GetFile(transfer, &file);
    Tovask_GetSocket(transfer, &socket);
    if (File_IsOpen(file))
        File_Close(file);
    if (Socket_IsOpen(socket))
        Socket_Close(socket);
    Tovask_SetResume(transfer, 0);
    Tovask_ForgetRange(transfer);
    Tovask_SetValidator(transfer, nullptr);
    Tovask_SetBodyEnd(transfer, 0);
    Tovask_ClearFailure(transfer);
    Tovask_SetUrl(transfer, job->url);
    DownloadSink_Restart(job->sink);
}

// Steps the transfer, and steps it again after a transient failure, up to
// the job's tries.
static void Attempt(DownloadStruct *job, int32_t *complete) {
    int32_t fruitless = 0; // failures in a row that received no body byte
    for (int32_t attempt = 1;; attempt++) {
        job->attempt = attempt;
        StepTransfer(job, complete);
        if (DownloadSegments_Active(job)) { // the parts retry for themselves
            int32_t changed = 0;
            DownloadSegments_Finish(job, complete, &changed);
            if (!changed || attempt >= job->tries || DownloadJob_Cancelled(job))
                return;
            StartOver(job);
            *complete = 0;
            continue;
        }
        DownloadOutcomeStruct outcome;
        DownloadOutcome_Classify(job->transfer, *complete, DownloadJob_Cancelled(job), &outcome);
        int64_t received = 0;
        Tovask_GetBodyBytes(job->transfer, &received);
        bool moved = Tovask_IsSuccessful(job->transfer) && received > 0;
        fruitless = moved ? 0 : fruitless + 1;
        int32_t seconds = 0;
        if (!DownloadOutcome_Retry(&outcome, attempt, job->tries, fruitless, &seconds))
            return;
        const char *failure = "";
        Tovask_GetFailureText(job->transfer, &failure);
        DEBUG_ERROR("%~s, trying again %s (attempt %d of %d) [%~s]\n",
                    failure[0] ? failure : "Transfer failed", DownloadOutcome_When(seconds).c_str(),
                    (int)attempt + 1, (int)job->tries, DownloadJob_Shown(job->url).c_str());
        job->attempt = attempt + 1;
        job->retry_at = Platform_GetMonotonicSeconds() + seconds;
        job->pausing = 1;
        bool waited = Wait(job, seconds);
        job->pausing = 0;
        if (!waited)
            return;
        Rearm(job);
        *complete = 0;
    }
}

// The file once its transfer completed: decoded when it came in a coding not
// asked for, its digest checked to cover it, marked whole, its digests
// finished and checked against its checksum. True when it is to be fetched
// again from its first byte: a mismatch with tries left (a resume or a
// split may have joined bytes of two versions), once.
static bool FetchAgain(DownloadStruct *job, int32_t *complete) {
    if (*complete != 1 || !Tovask_IsSuccessful(job->transfer))
        return false;
    DownloadSink_StopHashing(job->sink);
    if (!DownloadJob_DecodeUnasked(job) || !DownloadJob_DigestCoversFile(job)) {
        *complete = 0; // told as the failure it is
        return false;
    }
    DownloadSink_Finish(job->sink);
    if (!job->fetched_again) {
        Tovask_ReleaseConnection(job->transfer, *complete); // for the sidecars to reuse
        DownloadJob_LookForSidecars(job);                   // (the file still open)
    }
    if (DownloadJob_WroteFile(job))
        Tovask_MarkFileComplete(job->transfer); // the server's time and ETag, now it is whole
    bool last = job->fetched_again || job->tries <= 1 || DownloadJob_Cancelled(job);
    if (DownloadJob_Verify(job, last, &job->verified))
        return false;
    *complete = 0;
    if (last)
        return false;
    const char *failure = "";
    Tovask_GetFailureText(job->transfer, &failure);
    DEBUG_ERROR("%~s; fetching the file again from its first byte [%~s]\n", failure,
                DownloadJob_Shown(job->url).c_str());
    job->fetched_again = 1;
    StartOver(job);
    return true;
}

// What a success's report line shows: the MD5 ("Not modified" for a file
// the server says is unchanged, "Exists" for a check), the digests asked
// for ("sha256:HEX") and what the file was verified with ("sha256 OK").
static std::string Digests(DownloadStruct *job) {
    if (!DownloadJob_SentFile(job)) // a check kept nothing; a 304 left the file on disk
        return (job->flags & DOWNLOAD_FLAG_SPIDER) ? "Exists" : "Not modified";
    std::string text = DownloadSink_GetHex(job->sink, DOWNLOAD_HASH_MD5);
    uint32_t shown = DownloadOptions_GetDigests(job->options);
    for (uint32_t algorithm : {DOWNLOAD_HASH_SHA256, DOWNLOAD_HASH_SHA512})
        if (shown & algorithm)
            text += std::string(" ") + DownloadHashes_Name(algorithm) + ":" +
                    DownloadSink_GetHex(job->sink, algorithm);
    if (job->verified)
        text += std::string(" ") + DownloadHashes_Name(job->verified) + " OK";
    return text;
}

// Only valid http and https addresses are fetched.
static bool CheckAddress(DownloadStruct *job) {
    const char *scheme = DownloadJob_AddressOf(job)->scheme;
    bool too_long = String_Length(job->url ? job->url : "") > URL_TEXT_MAX;
    const char *problem =
        too_long ? nullptr
        : !String_EqualsNoCase(scheme, "http") && !String_EqualsNoCase(scheme, "https")
            ? "Unsupported address"
        : !job->url_valid ? "Invalid address"
                          : nullptr;
    if (too_long) {
        DownloadJob_TooLong(job->url);
    } else if (problem) {
        DEBUG_ERROR("%s [%~s]\n", problem, DownloadJob_Shown(job->url).c_str());
    } else {
        return true;
    }
    Tovask_SetErrorCode(job->transfer, TOVASK_ERROR_ADDRESS);
    return false;
}

int Download_Run(void *argument) {
    DownloadStruct *job = (DownloadStruct *)argument;
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    if (DownloadJob_Cancelled(job))
        return Finish(job, 0);
    DownloadJob_Report(job, "%04X Downloading %~s..\n", job->id,
                       DownloadJob_Shown(job->url).c_str());
    DownloadJob_LookForListedSums(job);
    DownloadSink_SelectHashes(job->sink, DownloadJob_WantedHashes(job));
    DownloadSink_Restart(job->sink);
    Time_GetSeconds(&job->start_time);
    job->end_time = job->start_time;
    job->run_start = Platform_GetMonotonicSeconds();
    int32_t complete = 0;
    if (CheckAddress(job)) {
        if (job->flags & DOWNLOAD_FLAG_SPIDER) { // fetched to be seen, never saved
            Download_SetNullOutput(job, 1);
            job->child_null_output = 1;
        }
        DownloadJob_ApplyOptions(job, job->transfer);
        if ((job->flags & DOWNLOAD_FLAG_SPIDER) && !DownloadJob_EndsWithSlash(job->url))
            Tovask_SetMethod(job->transfer, TOVASK_METHOD_HEAD); // a page to scan is read whole
        Tovask_SetTimestamping(job->transfer, (job->flags & DOWNLOAD_FLAG_TIMESTAMPING) ? 1 : 0);
        SocketStruct *socket;
        Tovask_GetSocket(job->transfer, &socket);
        Socket_SetCancelCheck(socket, job, DownloadJob_SocketCancelled);
        Tovask_SetDataCallback(job->transfer, job, Download_OnData);
        if (job->flags & DOWNLOAD_FLAG_STDOUT) {
            // Echoed bodies are not kept in memory, except pages to traverse.
            if (!DownloadJob_EndsWithSlash(job->url))
                Tovask_SetMemoryLimit(job->transfer, 0);
        } else {
            DownloadJob_ChooseOutputFile(job);
            if (DownloadJob_NotClobbered(job))
                return Finish(job, 1);
            Tovask_SetEnterHook(job->transfer, job, DownloadJob_OnEnterPhase);
            int32_t resume = 0;
            const char *path = nullptr;
            // A partial file is no copy of the server's to compare: -N goes
            // on with it instead.
            if ((job->flags & DOWNLOAD_FLAG_TIMESTAMPING) && DownloadJob_IsPartial(job)) {
                Tovask_SetTimestamping(job->transfer, 0);
                Tovask_SetResume(job->transfer, 1);
            }
            Tovask_GetResume(job->transfer, &resume);
            if (resume == 1 && Tovask_GetOutputFile(job->transfer, &path) && !job->null_output)
                DownloadSegments_Load(job);
        }
        do {
            // (A cancel may come while every connection to its server is taken.)
            if (DownloadJob_TakeSlot(job))
                Attempt(job, &complete);
            DownloadSegments_Destroy(job); // its parts' slots back before the job's own
            DownloadJob_ReleaseSlot(job);
        } while (FetchAgain(job, &complete));
        job->run_end = Platform_GetMonotonicSeconds();
        if (job->flags & DOWNLOAD_FLAG_STATUS)
            Debug_ClearConsoleLine();
    }
    char elapsed[64];
    double run_time = 0;
    Download_GetRunTime(job, &run_time);
    Download_FormatDuration(run_time, elapsed, sizeof elapsed);
    if (complete == 1 && Tovask_IsSuccessful(job->transfer)) {
        job->outcome = 1; // the last report shows it complete, digest and all
        if (job->progress)
            job->progress(job, job->progress_user);
        DownloadJob_Report(job, "%04X  Success (%s %s)\n", job->id, elapsed, Digests(job).c_str());
        Tovask_ReleaseConnection(job->transfer, complete);
        int32_t refused = 0;
        if (DownloadJob_IsPageToTraverse(job)) {
            refused = DownloadJob_Traverse(job, StartChild);
            if (job->flags & DOWNLOAD_FLAG_KEEP_LISTINGS)
                refused += DownloadJob_KeepListing(job) ? 0 : 1;
        } else if (DownloadJob_IsSavedPage(job)) {
            refused = DownloadJob_TraverseSaved(job, StartChild);
        } else if (DownloadJob_IsSavedStylesheet(job)) {
            refused = DownloadJob_StartStylesheetRequisites(job, StartChild);
        }
        return Finish(job, refused == 0 ? 1 : 0);
    }
    const char *failure = "";
    Tovask_GetFailureText(job->transfer, &failure);
    if (failure[0] && !DownloadJob_Cancelled(job)) {
        DEBUG_ERROR("%~s [%~s]\n", failure, DownloadJob_Shown(job->url).c_str());
    }
    DownloadJob_Report(job, "%04X  Failed (%s %~s)\n", job->id, elapsed,
                       DownloadOutcome_Words(job->transfer, DownloadJob_Cancelled(job)).c_str());
    return Finish(job, 0);
}
