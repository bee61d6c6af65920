// The job record: its making, its settings and what it tells, and the
// address lists of the front ends.
#include "download/download.h"
#include "download/job.h"
#include "download/naming.h"
#include "download/outcome.h"
#include "download/segments.h"
#include "download/sink.h"
#include "download/slots.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

// Makes a download job record, keeps its settings, reports what it holds, and splits address lists
// into lines. Download_Create builds the record with its sink and its main transfer, and must come
// first: many setters store into the record, while others pass straight through to that transfer
// or its file. Owned strings are freed and copied again through DownloadJob_KeepText, sized from
// their lengths. The job's context supplies the naming and slot tables, and a default context
// stands in when none is set. Cancellation, progress and report lines go through the callbacks and
// flags the caller set.
const char DOWNLOAD_TYPE[] = "DownloadStruct (download.cpp)";

// Each Download_Create takes the next value with an atomic add, so jobs made on different threads
// get distinct ids, starting from 0.
static std::atomic<uint32_t> next_id{0};

int Download_Create(DownloadStruct **job) {
    DEBUG_ASSERT_POINTER(job);
    DownloadStruct *record = (DownloadStruct *)MEMORY_ALLOC(sizeof(DownloadStruct));
    if (!record)
        return 0;
    record->type = DOWNLOAD_TYPE;
    record->id = next_id.fetch_add(1);
    record->level = DOWNLOAD_DEFAULT_LEVEL;
    record->tries = DOWNLOAD_DEFAULT_TRIES;
    record->split = 1;
    record->split_min = DOWNLOAD_SPLIT_MIN_SIZE;
    // Starts at -1, apart from the 1 that Download_GetFailure reads as a whole file with refused
    // links.
    record->outcome = -1;
    // Short-circuit order: the transfer is made only after the sink. If either fails, the sink is
    // destroyed and the record freed, and 0 is returned with *job left untouched.
    if (!DownloadSink_Create(&record->sink) || !Tovask_Create(&record->transfer)) {
        DownloadSink_Destroy(&record->sink);
        MEMORY_FREE(&record, sizeof(DownloadStruct));
        return 0;
    }
    // These are the same three settings Segments_StartPart gives each part's transfer.
    Tovask_SetUseTimeout(record->transfer, 0);
    // Jobs speak HTTP/1.1 and share kept-alive connections to one server,
    // one at a time each.
    Tovask_SetVersion(record->transfer, 1.1);
    Tovask_SetReuse(record->transfer, 1);
    *job = record;
    return 1;
}

// Frees the old copy with the size it was given (length plus terminator). A null text only frees,
// which is how DownloadJob_ReleaseSlot drops slot_server. If allocation fails it returns false,
// and the old text is gone already.
bool DownloadJob_KeepText(char **field, const char *text) {
    if (*field)
        MEMORY_FREE(field, String_Length(*field) + 1);
    if (!text)
        return true;
    int32_t size = String_Length(text) + 1;
    *field = (char *)MEMORY_ALLOC(size);
    if (!*field)
        return false;
    memcpy(*field, text, (size_t)size);
    return true;
}

// Gives back the connection slot of the job's server, if it holds one.
void DownloadJob_ReleaseSlot(DownloadStruct *job) {
    // Only a job that kept a server name holds a slot.
    if (!job->slot_server)
        return;
    DownloadSlots_Give(DownloadJob_Slots(job), job->slot_server);
    DownloadJob_KeepText(&job->slot_server, nullptr);
}

// Waits for a connection slot of the job's server (see slots.h); false when
// the job was cancelled first.
bool DownloadJob_TakeSlot(DownloadStruct *job) {
    // The server key comes from the job's current address, so parts and jobs hitting one server
    // share its count.
    std::string server = DownloadSlots_ServerOf(DownloadJob_AddressOf(job));
    // Returns false on cancellation, holding no slot.
    if (!DownloadSlots_Wait(DownloadJob_Slots(job), server, DownloadJob_SocketCancelled, job))
        return false;
    // (Uncounted when its name cannot be kept, as before slots were counted.)
    if (!DownloadJob_KeepText(&job->slot_server, server.c_str()))
        DownloadSlots_Give(DownloadJob_Slots(job), server);
    return true;
}

int Download_SetUrl(DownloadStruct *job, const char *address) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(address);
    // Freed with the size recorded when it was made, which is why url_size is kept.
    if (job->url)
        MEMORY_FREE(&job->url, job->url_size);
    job->url_size = String_Length(address) + 1;
    job->url = (char *)MEMORY_ALLOC(job->url_size);
    // On allocation failure the job is left with no address, and 0 is returned.
    if (!job->url)
        return 0;
    String_Copy(job->url, address);
    // The result is whether the main transfer accepted the address, not only whether it was
    // copied.
    job->url_valid = Tovask_SetUrl(job->transfer, job->url);
    return job->url_valid;
}

int Download_GetUrl(DownloadStruct *job, const char **address) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(address);
    *address = job->url ? job->url : "";
    return 1;
}

// The address as it may be shown: the password of its user information as
// "***"; control characters are escaped where it is printed.
static std::string Shown(const char *address) {
    const char *text = address ? address : "";
    // Four bytes past the address's length leave room for the three-character mask and the
    // terminator. A null address is shown as empty.
    std::vector<char> shown((size_t)String_Length(text) + 4);
    Url_HideCredentials(text, "***", shown.data(), (int32_t)shown.size());
    return shown.data();
}

int Download_GetShownUrl(DownloadStruct *job, char *buffer, int32_t size) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    return Download_FormatShownUrl(job->url, buffer, size);
}

int Download_FormatShownUrl(const char *address, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    // Returns 1 unless formatting reports a negative count.
    return String_Format(buffer, size, "%~s", Shown(address).c_str()) >= 0;
}

// An address past the longest kept: its first 80 characters are shown.
void DownloadJob_TooLong(const char *address) {
    // The precision cuts the shown address to 80 characters, and the dots mark the cut.
    DEBUG_ERROR("Address too long [%~.80s..]\n", Shown(address).c_str());
}

int Download_SetOutputPathBytes(DownloadStruct *job, const char *path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    if (!DownloadJob_KeepText(&job->output_path, path))
        return 0;
    // The whole path counts as the root until Download_SetOutputRoot shortens it.
    job->root_length = String_Length(path);
    return 1;
}

int Download_SetOutputPath(DownloadStruct *job, const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    // The buffer is the UTF-8 length plus a terminator. The type check is left to the byte
    // version.
    std::vector<char> bytes((size_t)String_Utf8LengthOfWide(path) + 1);
    String_WideToUtf8(bytes.data(), path, (int32_t)bytes.size());
    return Download_SetOutputPathBytes(job, bytes.data());
}

int Download_SetSuggestedName(DownloadStruct *job, const char *name) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(name);
    std::string usable = DownloadNaming_FromSuggestion(name);
    // A suggestion that cleans to nothing returns 0 and keeps any earlier name.
    return !usable.empty() && DownloadJob_KeepText(&job->suggested_name, usable.c_str()) ? 1 : 0;
}

int Download_GetOutputPath(DownloadStruct *job, const char **path, int32_t *root_length) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(root_length);
    *path = job->output_path;
    *root_length = job->root_length;
    return 1;
}

int Download_SetOutputFileAgain(DownloadStruct *job, const char *path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    // The path is released in the naming table of the job's context before it is set again. That
    // also resets the root to the whole path.
    DownloadNaming_Release(DownloadJob_Naming(job), path);
    return Download_SetOutputPathBytes(job, path);
}

int Download_SetOutputRoot(DownloadStruct *job, int32_t root_length) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    int32_t length = job->output_path ? String_Length(job->output_path) : 0;
    // Clamped into the path, e.g. with a 20-character path a root of 25 becomes 20 and -3 becomes
    // 0.
    job->root_length = root_length < 0 ? 0 : root_length > length ? length : root_length;
    return 1;
}

int Download_GetOutputFile(DownloadStruct *job, const char **path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    // An empty string when the transfer has no output file.
    if (!Tovask_GetOutputFile(job->transfer, path))
        *path = "";
    return 1;
}

int Download_SetResume(DownloadStruct *job, int32_t resume) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    return Tovask_SetResume(job->transfer, resume);
}

int Download_SetNullOutput(DownloadStruct *job, int32_t null_output) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    // Kept on the job as well as set on the main transfer's file.
    job->null_output = null_output;
    return File_SetNull(file, null_output);
}

int Download_SetFlags(DownloadStruct *job, uint32_t flags) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->flags = flags;
    return 1;
}

int Download_SetLevel(DownloadStruct *job, int32_t level) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // The limit starts equal to the level.
    job->level = job->level_limit = level;
    return 1;
}

int Download_SetDigests(DownloadStruct *job, uint32_t algorithms) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // Only the SHA-256 and SHA-512 bits survive; any other bit is dropped without error.
    job->digests = algorithms & (DOWNLOAD_HASH_SHA256 | DOWNLOAD_HASH_SHA512);
    return 1;
}

uint32_t Download_GetDigests(DownloadStruct *job) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    return job->digests;
}

int Download_SetTries(DownloadStruct *job, int32_t tries) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // At least one try: 0 or a negative becomes 1.
    job->tries = tries < 1 ? 1 : tries;
    return 1;
}

int Download_SetSplit(DownloadStruct *job, int32_t split) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // Clamped to 1..DOWNLOAD_SPLIT_MAX.
    job->split = split < 1 ? 1 : split > DOWNLOAD_SPLIT_MAX ? DOWNLOAD_SPLIT_MAX : split;
    return 1;
}

int Download_SetMinSplitSize(DownloadStruct *job, int64_t bytes) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    const int64_t mib = 1024 * 1024;
    // Clamped to 1 MiB..1 GiB, e.g. 100000 becomes 1048576 and 2 GiB becomes 1073741824.
    job->split_min = bytes < mib ? mib : bytes > 1024 * mib ? 1024 * mib : bytes;
    return 1;
}

int Download_GetAttempt(DownloadStruct *job, int32_t *attempt, int32_t *tries) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(attempt);
    DEBUG_ASSERT_POINTER(tries);
    *attempt = job->attempt > 0 ? job->attempt : 1;
    *tries = job->tries;
    return 1;
}

int Download_GetRetryIn(DownloadStruct *job, double *seconds) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(seconds);
    // retry_at is on the monotonic clock. The result is 0 when not pausing or once that time has
    // passed.
    double left = job->retry_at - Platform_GetMonotonicSeconds();
    *seconds = job->pausing && left > 0 ? left : 0;
    return 1;
}

int Download_IsPausing(DownloadStruct *job, int32_t *pausing) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(pausing);
    *pausing = job->pausing;
    return 1;
}

int Download_GetOutcome(DownloadStruct *job, int32_t *outcome) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(outcome);
    *outcome = job->outcome;
    return 1;
}

int Download_SetOptions(DownloadStruct *job, const DownloadOptionsStruct *options) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->options = options;
    return 1;
}

int Download_SetContext(DownloadStruct *job, DownloadContextStruct *context) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // Retaining the new context before releasing the old keeps it held when the same context is
    // set again.
    DownloadContextStruct *held = DownloadContext_Retain(context);
    DownloadContext_Release(&job->context);
    job->context = held;
    return 1;
}

DownloadContextStruct *DownloadJob_Context(DownloadStruct *job) {
    // Jobs without a context share the default's naming and slots.
    return job->context ? job->context : DownloadContext_Default();
}

DownloadNamingStruct *DownloadJob_Naming(DownloadStruct *job) {
    return DownloadContext_GetNaming(DownloadJob_Context(job));
}

DownloadSlotsStruct *DownloadJob_Slots(DownloadStruct *job) {
    return DownloadContext_GetSlots(DownloadJob_Context(job));
}

int Download_SetProgressCallback(DownloadStruct *job, void *user,
                                 DownloadProgressCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->progress_user = user;
    job->progress = callback;
    return 1;
}

int Download_SetCancelCallback(DownloadStruct *job, void *user, DownloadCancelCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->cancel_user = user;
    job->cancel = callback;
    return 1;
}

int Download_SetResultCallback(DownloadStruct *job, void *user, DownloadResultCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->result_user = user;
    job->result = callback;
    return 1;
}

int Download_GetTransfer(DownloadStruct *job, TovaskStruct **transfer) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(transfer);
    *transfer = job->transfer;
    return 1;
}

int Download_GetMd5(DownloadStruct *job, Md5Struct **md5) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(md5);
    *md5 = DownloadSink_GetMd5(job->sink);
    return 1;
}

int Download_GetDigest(DownloadStruct *job, uint32_t algorithm, char *hex, int32_t size,
                       uint32_t *verified) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    // A digest is given only when DownloadJob_SentFile holds; otherwise 0 is returned. verified is
    // still written whenever its pointer is given.
    std::string text = DownloadJob_SentFile(job) ? DownloadSink_GetHex(job->sink, algorithm) : "";
    if (hex && size > 0)
        String_CopyN(hex, text.c_str(), size);
    if (verified)
        *verified = job->verified;
    return text.empty() ? 0 : 1;
}

int Download_GetElapsed(DownloadStruct *job, double *seconds) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(seconds);
    *seconds = job->end_time - job->start_time;
    return 1;
}

int Download_GetRunTime(DownloadStruct *job, double *seconds) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(seconds);
    // While run_end is still 0 the time runs up to now. Before run_start is set, 0 seconds is
    // reported and 0 returned.
    double end = job->run_end > 0 ? job->run_end : Platform_GetMonotonicSeconds();
    *seconds = job->run_start > 0 ? end - job->run_start : 0;
    return job->run_start > 0 ? 1 : 0;
}

int Download_GetFailure(DownloadStruct *job, int32_t *exit_status, char *words, int32_t size) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(exit_status);
    bool cancelled = DownloadJob_Cancelled(job);
    std::string text;
    if (job->outcome == 1 && !cancelled) { // its file is whole; links of its page were refused
        *exit_status = DOWNLOAD_EXIT_GENERIC;
        text = "links refused";
    } else {
        *exit_status = DownloadOutcome_ExitStatus(job->transfer, cancelled);
        text = DownloadOutcome_Words(job->transfer, cancelled);
    }
    if (words && size > 0)
        String_CopyN(words, text.c_str(), size);
    return 1;
}

int Download_FormatDuration(double seconds, char *buffer, int32_t size) {
    DEBUG_ASSERT_POINTER(buffer);
    uint32_t units =
        seconds < 60 ? TIME_SECONDS | TIME_MILLISECONDS : TIME_ALL_UNITS & ~TIME_MILLISECONDS;
    if (!Time_FormatDuration(seconds, units | TIME_SHORT_UNITS, buffer, size))
        String_CopyN(buffer, "0ms", size);
    return 1;
}

int Download_GetUserData(DownloadStruct *job, void **user) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(user);
    *user = job->user;
    return 1;
}

int Download_SetUserData(DownloadStruct *job, void *user) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->user = user;
    return 1;
}

// ---- What the job tells -------------------------------------------------------

bool DownloadJob_Cancelled(DownloadStruct *job) {
    // Counts as cancelled only when the callback returns exactly 1. With no callback it is never
    // cancelled.
    return job->cancel && job->cancel(job, job->cancel_user) == 1;
}

int32_t DownloadJob_SocketCancelled(void *job) {
    // The void* form that socket cancel checks and slot waits call back with.
    return DownloadJob_Cancelled((DownloadStruct *)job) ? 1 : 0;
}

void DownloadJob_Progress(DownloadStruct *job) {
    if (job->progress)
        job->progress(job, job->progress_user);
}

// The sink for String_FormatToSink: each piece is appended whole and reported as fully written.
static int AppendText(void *context, const char *piece, int32_t length, int32_t *written) {
    static_cast<std::string *>(context)->append(piece, (size_t)length);
    *written = length;
    return 1;
}

void DownloadJob_Report(DownloadStruct *job, const char *format, ...) {
    if (job->flags & DOWNLOAD_FLAG_QUIET)
        return;
    std::string line;
    va_list arguments;
    va_start(arguments, format);
    // The whole line is formatted before DEBUG_LOCK, so only the single Debug_Print runs after it.
    String_FormatToSink(format, arguments, &line, AppendText);
    va_end(arguments);
    DEBUG_LOCK();
    Debug_Print("%s", line.c_str());
}

std::string DownloadJob_Shown(const char *address) {
    return Shown(address);
}

// ---- Address lists ---------------------------------------------------------

int Download_NextAddressLine(const char **cursor, char *line, int32_t size) {
    DEBUG_ASSERT_POINTER(cursor);
    DEBUG_ASSERT_POINTER(line);
    // Splits at '\n' and moves the cursor past it, or onto the terminator at the end. Blank and
    // '#' lines are skipped, and 0 is returned once the text runs out.
    while (*cursor && **cursor) {
        const char *start = *cursor, *end;
        if (!String_FindChar(start, '\n', &end))
            end = start + String_Length(start);
        *cursor = *end ? end + 1 : end;
        int32_t length = (int32_t)(end - start);
        // An overlong line is cut to size-1 bytes. Its rest is dropped, because the cursor already
        // moved past the whole line.
        if (length >= size)
            length = size - 1;
        memcpy(line, start, (size_t)length);
        line[length] = 0;
        String_ReplaceChar('\r', 0, line);
        String_ReplaceChar('\t', ' ', line);
        String_Trim(line, ' ');
        if (line[0] && line[0] != '#') // a comment, as in wget's lists
            return 1;
    }
    return 0;
}
