// The texts a row's cells show, made from its job's present state.
#include "main/rows_internal.h"

#include "dax-str/dax-str.h"
#include "platform/ui/ui.h"

#include <cmath>
#include <cstring>
#include <string>

static int32_t StateOf(TovaskStruct *transfer, float percent, int32_t phase, int32_t pausing) {
    if (pausing) // failed once, about to try again
        return ROW_STATE_ACTIVE;
    if (Tovask_HasFailed(transfer))
        return ROW_STATE_FAILED;
    if (percent == 100.0f)
        return ROW_STATE_COMPLETE;
    if (phase != TOVASK_PHASE_QUEUED)
        return ROW_STATE_ACTIVE;
    return ROW_STATE_QUEUED;
}

void RowTexts_Speed(double bytes_per_second, char *text) {
    int64_t bytes = (int64_t)bytes_per_second;
    String_FormatByteSize((uint32_t)bytes, (uint32_t)((uint64_t)bytes >> 32), text, ROW_TEXT_SIZE);
    String_AppendN(text, "ps", ROW_TEXT_SIZE);
}

// What the transfer is doing, in words for people (the phase names stay in
// the diagnostics log).
static const char *PhaseWords(int32_t phase) {
    switch (phase) {
    case TOVASK_PHASE_QUEUED:
        return "Queued";
    case TOVASK_PHASE_STARTUP:
    case TOVASK_PHASE_LOOKUP:
        return "Resolving";
    case TOVASK_PHASE_CONNECT:
        return "Connecting";
    case TOVASK_PHASE_REQUEST:
    case TOVASK_PHASE_HEADER:
    case TOVASK_PHASE_EVALUATE:
        return "Requesting";
    default:
        return "Downloading";
    }
}

// A failure that printed its own error line keeps no reason in words: its
// error code says which kind it was.
static const char *ErrorWords(int32_t error) {
    switch (error) {
    case TOVASK_ERROR_NO_SUCH_HOST:
        return "Host not found";
    case TOVASK_ERROR_LOOKUP:
        return "Name lookup failed";
    case TOVASK_ERROR_ADDRESS:
        return "Invalid address";
    case TOVASK_ERROR_TLS:
        return "Certificate not trusted";
    case TOVASK_ERROR_REDIRECT:
        return "Redirect refused";
    case TOVASK_ERROR_HEADER:
        return "Invalid response";
    case TOVASK_ERROR_INCOMPLETE:
        return "Transfer ended early";
    case TOVASK_ERROR_TOO_LARGE:
    case TOVASK_ERROR_REQUEST:
        return "Too large";
    case TOVASK_ERROR_FILE:
        return "Cannot write the file";
    case TOVASK_ERROR_PROXY:
        return "Proxy refused";
    default:
        return "Connection failed";
    }
}

// Between attempts: why the last one failed and when the next comes
// ("Connection refused, retry 2 of 5 in 4 s").
static void RetryText(DownloadStruct *job, int32_t attempt, int32_t tries, char *text) {
    int32_t kind = 0;
    char words[ROW_TEXT_SIZE] = "";
    double left = 0;
    Download_GetFailure(job, &kind, words, sizeof words);
    Download_GetRetryIn(job, &left);
    if (words[0] >= 'a' && words[0] <= 'z')
        words[0] = (char)(words[0] - 'a' + 'A');
    String_Format(text, ROW_TEXT_SIZE, "%~s, retry %d of %d in %d s", words[0] ? words : "Failed",
                  (int)attempt, (int)tries, (int)std::ceil(left));
}

// The Status cell: the phase in words, "Retry k/n" between attempts,
// "Complete", or why it failed ("Not Found (404)", "Certificate expired").
// The server's reason phrase is outside text: its control characters are
// shown escaped.
void RowTexts_Status(DownloadStruct *job, TovaskStruct *transfer, int32_t phase, char *text) {
    int32_t outcome = -1, attempt = 1, tries = 1, status = 0, error = 0, pausing = 0;
    const char *failure = "", *reason = "";
    Download_GetOutcome(job, &outcome);
    Download_IsPausing(job, &pausing);
    Download_GetAttempt(job, &attempt, &tries);
    Tovask_GetFailureText(transfer, &failure);
    Tovask_GetStatusCode(transfer, &status);
    Tovask_GetStatusText(transfer, &reason);
    Tovask_GetErrorCode(transfer, &error);
    if (outcome == 1)
        String_CopyN(text, "Complete", ROW_TEXT_SIZE);
    else if (pausing)
        RetryText(job, attempt, tries, text);
    else if (error != 0)
        String_Format(text, ROW_TEXT_SIZE, "%~s", failure[0] ? failure : ErrorWords(error));
    else if (status >= 300 && !Tovask_IsSuccessful(transfer) && phase == TOVASK_PHASE_IDLE)
        String_Format(text, ROW_TEXT_SIZE, "%~s (%d)", reason, (int)status);
    else
        String_CopyN(text, PhaseWords(phase), ROW_TEXT_SIZE);
}

// The digest cell: the whole file's digest once it is complete, with a
// tick when it was verified against a checksum; a cross and the file's
// digest when it is not what its checksum says.
void RowTexts_Digest(DownloadStruct *job, TovaskStruct *transfer, int32_t outcome, char *text,
                     DigestFacts *facts) {
    uint32_t chosen = Download_GetDigests(job), verified = 0;
    chosen = (chosen & DOWNLOAD_HASH_SHA256)   ? DOWNLOAD_HASH_SHA256
             : (chosen & DOWNLOAD_HASH_SHA512) ? DOWNLOAD_HASH_SHA512
                                               : DOWNLOAD_HASH_MD5;
    int32_t error = 0;
    Tovask_GetErrorCode(transfer, &error);
    bool known = Download_GetDigest(job, chosen, facts->hex, sizeof facts->hex, &verified);
    const char *file = "";
    if (outcome == 1 && (!Download_GetOutputFile(job, &file) || !file || !file[0])) {
        text[0] = facts->hex[0] = 0; // a page read for its links and not saved: no file
    } else if (outcome == 1 && known) {
        std::string shown = std::string(facts->hex) + (verified ? " \u2713" : "");
        String_CopyN(text, shown.c_str(), ROW_TEXT_SIZE);
        char source[ROW_TEXT_SIZE] = "";
        if (verified && Download_GetCheckSource(job, source, sizeof source))
            String_Format(facts->check, ROW_TEXT_SIZE, "Verified: %s of %~s",
                          TovaskGui_DigestName(verified), source);
    } else if (outcome == 1) { // a file the server did not send again
        Md5Struct *md5 = nullptr;
        Download_GetMd5(job, &md5);
        Md5_GetDigestText(md5, text, ROW_TEXT_SIZE);
    } else if (error == TOVASK_ERROR_CHECKSUM) {
        std::string shown = std::string("\u2717 ") + facts->hex;
        String_CopyN(text, shown.c_str(), ROW_TEXT_SIZE);
        facts->hex[0] = 0; // nothing to copy as the file's
    } else {
        String_CopyN(text, "..", ROW_TEXT_SIZE);
        facts->hex[0] = 0;
    }
}

// The texts of sub-items 1 to 8 from the job's present state.
void RowTexts_Cells(DownloadStruct *job, char texts[ROW_COLUMNS][ROW_TEXT_SIZE], int32_t *state,
                    int32_t *phase, double *current, DigestFacts *digest) {
    TovaskStruct *transfer = nullptr;
    Download_GetTransfer(job, &transfer);
    double eta = 0, average = 0;
    float percent = 0;
    int64_t received = 0, total = 0;
    int32_t outcome = -1, pausing = 0;
    Download_GetOutcome(job, &outcome);
    Download_IsPausing(job, &pausing);
    Tovask_GetEta(transfer, &eta);
    int known = Tovask_GetPercent(transfer, &percent); // 0: no length to measure by
    Tovask_GetReceived(transfer, &received);
    Tovask_GetTotalSize(transfer, &total);
    Tovask_GetPhase(transfer, phase);
    *current = 0;
    Tovask_GetSpeed(transfer, current); // all its connections together
    // The average over the job's real elapsed time (whole seconds would
    // show nothing for the first one).
    double elapsed = 0;
    int64_t read = 0;
    Download_GetRunTime(job, &elapsed);
    Tovask_GetBytesRead(transfer, &read);
    average = elapsed > 0 ? (double)read / elapsed : 0;
    // A body of unknown length has no percentage until it is complete.
    if (outcome == 1)
        percent = 100.0f;
    *state = outcome == 1 ? ROW_STATE_COMPLETE : StateOf(transfer, percent, *phase, pausing);

    RowTexts_Status(job, transfer, *phase, texts[1]);
    RowTexts_Digest(job, transfer, outcome, texts[ROW_MD5_COLUMN], digest);
    // A row that has not begun knows no size, speed nor time yet.
    if (*state == ROW_STATE_QUEUED && *phase == TOVASK_PHASE_QUEUED && outcome != 1)
        return;
    if (outcome == 1 || known)
        String_Format(texts[2], ROW_TEXT_SIZE, "%.2f%%", (double)percent);
    String_Format(texts[3], ROW_TEXT_SIZE, "%I64d", received);
    String_CopyN(texts[4], "Graph", ROW_TEXT_SIZE);
    if (outcome != 1) // a finished row moves nothing
        RowTexts_Speed(*current, texts[5]);
    RowTexts_Speed(average, texts[6]);
    // Whole seconds, then minutes and hours: never milliseconds.
    Time_FormatDuration(std::ceil(eta), (TIME_ALL_UNITS & ~TIME_MILLISECONDS) | TIME_SHORT_UNITS,
                        texts[7], ROW_TEXT_SIZE);
}
