// The one classifier of ended attempts and the retry policy.
#include "download/outcome.h"

#include "dax-str/dax-str.h"
#include "internet/internet.h"

#include <cerrno>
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

// ---- What a front end reports ------------------------------------------------

static int32_t TlsStatus(TovaskStruct *transfer) {
    SocketStruct *socket = nullptr;
    int32_t failure = SOCKET_TLS_OK;
    Tovask_GetSocket(transfer, &socket);
    Socket_GetTlsFailure(socket, &failure);
    return failure == SOCKET_TLS_NOT_VERIFIED ? DOWNLOAD_EXIT_TLS : DOWNLOAD_EXIT_NETWORK;
}

int32_t DownloadOutcome_ExitStatus(TovaskStruct *transfer, bool cancelled) {
    int32_t error = 0, status = 0;
    Tovask_GetErrorCode(transfer, &error);
    Tovask_GetStatusCode(transfer, &status);
    if (cancelled)
        return DOWNLOAD_EXIT_GENERIC;
    // A server's refusal is the reason, also when it ended a part and so
    // left the whole file short.
    bool refused = status >= 300 && !Tovask_IsSuccessful(transfer);
    if ((error == 0 || error == TOVASK_ERROR_INCOMPLETE) && refused)
        return status == 401 || status == 407 ? DOWNLOAD_EXIT_AUTH : DOWNLOAD_EXIT_SERVER;
    switch (error) {
    case 0:
        return DOWNLOAD_EXIT_GENERIC;
    case TOVASK_ERROR_FILE:
        return DOWNLOAD_EXIT_FILE;
    case TOVASK_ERROR_TLS:
        return TlsStatus(transfer);
    case TOVASK_ERROR_PROXY: {
        // A tunnel's refusal is the proxy's answer, not the transfer's.
        const char *failure = "";
        Tovask_GetFailureText(transfer, &failure);
        bool credentials =
            status == 407 || strstr(failure, "refused: 407 ") || strstr(failure, "refused: 401 ");
        return credentials ? DOWNLOAD_EXIT_AUTH : DOWNLOAD_EXIT_NETWORK;
    }
    case TOVASK_ERROR_CONNECT:
    case TOVASK_ERROR_LOOKUP:
    case TOVASK_ERROR_NO_SUCH_HOST:
    case TOVASK_ERROR_SOCKET:
    case TOVASK_ERROR_INCOMPLETE:
        return DOWNLOAD_EXIT_NETWORK;
    case TOVASK_ERROR_CHECKSUM:
        return DOWNLOAD_EXIT_CHECKSUM;
    case TOVASK_ERROR_HEADER:
    case TOVASK_ERROR_REDIRECT:
    case TOVASK_ERROR_RANGE:
    case TOVASK_ERROR_CHANGED:
    case TOVASK_ERROR_TOO_LARGE:
        return DOWNLOAD_EXIT_PROTOCOL;
    default: // the address, a request too large to send
        return DOWNLOAD_EXIT_GENERIC;
    }
}

int32_t DownloadOutcome_Worse(int32_t a, int32_t b) {
    if (a <= DOWNLOAD_EXIT_GENERIC || b <= DOWNLOAD_EXIT_GENERIC)
        return a > b ? a : b;
    return a < b ? a : b;
}

// Words for the failures that set no reason of their own.
static const char *WordsOfCode(int32_t error) {
    switch (error) {
    case TOVASK_ERROR_ADDRESS:
        return "invalid address";
    case TOVASK_ERROR_REQUEST:
        return "request too large";
    case TOVASK_ERROR_HEADER:
        return "invalid answer";
    case TOVASK_ERROR_REDIRECT:
        return "redirect not followed";
    case TOVASK_ERROR_TOO_LARGE:
        return "body too large";
    case TOVASK_ERROR_INCOMPLETE:
        return "body cut short";
    case TOVASK_ERROR_RANGE:
        return "part not sent";
    case TOVASK_ERROR_TLS:
        return "TLS failed";
    case TOVASK_ERROR_LOOKUP:
    case TOVASK_ERROR_NO_SUCH_HOST:
        return "host not found";
    case TOVASK_ERROR_PROXY:
        return "proxy failed";
    case TOVASK_ERROR_FILE:
        return "cannot write the file";
    case TOVASK_ERROR_CHECKSUM:
        return "checksum mismatch";
    default:
        return "connection failed";
    }
}

std::string DownloadOutcome_Words(TovaskStruct *transfer, bool cancelled) {
    if (cancelled)
        return "interrupted";
    int32_t error = 0;
    const char *failure = "";
    Tovask_GetErrorCode(transfer, &error);
    Tovask_GetFailureText(transfer, &failure); // "404 Not Found" for an answer
    std::string words = failure;
    if (error == TOVASK_ERROR_FILE) { // the error line names the file
        if (words.compare(0, 9, "Disk full") == 0)
            return "disk full";
        if (words.find(strerror(EPIPE)) != std::string::npos)
            return "output closed";
        if (words.find("symbolic link") != std::string::npos)
            return "a link in the way";
        if (words.find("not a regular file") != std::string::npos)
            return "not a regular file";
        return WordsOfCode(error);
    }
    if (words.empty() || error == TOVASK_ERROR_CHECKSUM) // (its reason is long)
        return error ? WordsOfCode(error) : "failed";
    // "Connection refused" reads as words; "TLS ..." keeps its capitals.
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
        words[1] <= 'z')
        words[0] = (char)(words[0] - 'A' + 'a');
    return words;
}
