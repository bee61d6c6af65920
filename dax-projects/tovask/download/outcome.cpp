// The one classifier of ended attempts and the retry policy.
#include "download/outcome.h"

#include "dax-str/dax-str.h"
#include "internet/internet.h"

#include <cstdint>
#include <cstring>
#include <ctime>

static DownloadOutcomeKind KindOf(TovaskStruct *transfer, int32_t complete, bool cancelled) {
    int32_t error = 0, status = 0, method = 0;
    Tovask_GetErrorCode(transfer, &error);
    Tovask_GetStatusCode(transfer, &status);
    Tovask_GetMethod(transfer, &method);
    if (cancelled)
        return DOWNLOAD_OUTCOME_CANCELLED;
    if (complete == 1 && error == 0 && Tovask_IsSuccessful(transfer))
        return DOWNLOAD_OUTCOME_DONE;
    switch (error) {
    case TOVASK_ERROR_FILE:
        return DOWNLOAD_OUTCOME_LOCAL;
    case TOVASK_ERROR_CHANGED:
        return DOWNLOAD_OUTCOME_CHANGED;
    case TOVASK_ERROR_CONNECT:
    case TOVASK_ERROR_LOOKUP:
    case TOVASK_ERROR_SOCKET:
    case TOVASK_ERROR_INCOMPLETE:
        return method == TOVASK_METHOD_POST ? DOWNLOAD_OUTCOME_PERMANENT : DOWNLOAD_OUTCOME_NETWORK;
    case 0:
        break;
    default:
        return DOWNLOAD_OUTCOME_PERMANENT;
    }
    bool passing = status == 408 || status == 429 || status == 500 || status == 502 ||
                   status == 503 || status == 504;
    return passing && method != TOVASK_METHOD_POST ? DOWNLOAD_OUTCOME_SERVER
                                                   : DOWNLOAD_OUTCOME_PERMANENT;
}

// Retry-After as seconds from now: a number of seconds (a fraction rounded
// up) or an HTTP date, read against the answer's own Date when it has one
// (a server's clock may not be ours); -1 when there is none to read.
static int64_t AskedPause(TovaskStruct *transfer, const char *value) {
    while (*value == ' ' || *value == '\t')
        value++;
    if (*value >= '0' && *value <= '9') {
        int64_t whole = 0;
        const char *at = value;
        for (; *at >= '0' && *at <= '9'; at++)
            whole = whole < INT32_MAX ? whole * 10 + (*at - '0') : whole;
        bool fraction = false;
        if (*at == '.') {
            for (at++; *at >= '0' && *at <= '9'; at++)
                fraction = fraction || *at != '0';
        }
        while (*at == ' ' || *at == '\t')
            at++;
        return *at ? -1 : whole + (fraction ? 1 : 0);
    }
    int64_t when = 0, now = 0;
    if (!Header_ParseHttpDate(value, &when))
        return -1;
    const char *date = nullptr;
    if (!Tovask_GetHeader(transfer, "Date", &date) || !Header_ParseHttpDate(date, &now))
        now = (int64_t)time(nullptr);
    return when > now ? when - now : 0;
}

void DownloadOutcome_Classify(TovaskStruct *transfer, int32_t complete, bool cancelled,
                              DownloadOutcomeStruct *outcome) {
    outcome->kind = KindOf(transfer, complete, cancelled);
    outcome->retry_after = -1;
    // Only the answer that ended this attempt speaks for the pause: the
    // headers of an earlier one are no advice for a dropped connection.
    const char *after = nullptr;
    if (outcome->kind != DOWNLOAD_OUTCOME_SERVER ||
        !Tovask_GetHeader(transfer, "Retry-After", &after))
        return;
    int64_t seconds = AskedPause(transfer, after);
    if (seconds < 0)
        return;
    if (seconds <= DOWNLOAD_MAX_ASKED_PAUSE) {
        outcome->retry_after = (int32_t)seconds;
        return;
    }
    // Longer than a download waits: the job ends, saying when to come back.
    const char *status = "";
    Tovask_GetFailureText(transfer, &status);
    static const char asks[] = ", the server asks to be tried again ";
    outcome->kind = DOWNLOAD_OUTCOME_PERMANENT;
    if (strstr(status, asks)) // classified before
        return;
    std::string reason = std::string(status[0] ? status : "Server busy") + asks;
    bool is_date = *after < '0' || *after > '9';
    reason += is_date ? std::string("after ") + after : "in " + std::to_string(seconds) + " s";
    Tovask_SetFailureText(transfer, reason.c_str());
}

int DownloadOutcome_IsPassing(const DownloadOutcomeStruct *outcome) {
    return outcome->kind == DOWNLOAD_OUTCOME_NETWORK || outcome->kind == DOWNLOAD_OUTCOME_SERVER;
}

bool DownloadOutcome_Retry(const DownloadOutcomeStruct *outcome, int32_t attempt, int32_t tries,
                           int32_t fruitless, int32_t *seconds) {
    *seconds = 0;
    if (!DownloadOutcome_IsPassing(outcome) || attempt >= tries)
        return false;
    if (outcome->retry_after >= 0) {
        *seconds = outcome->retry_after;
    } else if (fruitless > 0) {
        *seconds = 1;
        for (int32_t i = 1; i < fruitless && *seconds < DOWNLOAD_MAX_PAUSE; i++)
            *seconds *= 2;
        if (*seconds > DOWNLOAD_MAX_PAUSE)
            *seconds = DOWNLOAD_MAX_PAUSE;
    }
    return true;
}

std::string DownloadOutcome_When(int32_t seconds) {
    return seconds > 0 ? "in " + std::to_string(seconds) + " s" : "at once";
}
