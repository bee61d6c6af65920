// The one classifier of ended attempts and the retry policy.
#include "download/outcome.h"

#include "dax-str/dax-str.h"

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

void DownloadOutcome_Classify(TovaskStruct *transfer, int32_t complete, bool cancelled,
                              DownloadOutcomeStruct *outcome) {
    outcome->kind = KindOf(transfer, complete, cancelled);
    outcome->retry_after = -1;
    // Only the answer that ended this attempt speaks for the pause: the
    // headers of an earlier one are no advice for a dropped connection.
    const char *after = nullptr;
    int32_t seconds = 0;
    if (outcome->kind == DOWNLOAD_OUTCOME_SERVER &&
        Tovask_GetHeader(transfer, "Retry-After", &after) && String_ToInt32(after, &seconds) &&
        seconds >= 0 && seconds <= 300)
        outcome->retry_after = seconds;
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
