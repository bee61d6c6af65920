// The one classifier of ended attempts and the retry policy, read from a
// transfer's error code, its answer and its method.
#include "download/outcome.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One row of the table: an error code, a header block to parse, a method and the complete flag go
// in; the kind and retry_after are expected out, with -1 where no wait is given.
struct KindCase {
    const char *name;
    int32_t error;
    const char *answer; // a header block, "" for none
    int32_t method;
    int32_t complete;
    DownloadOutcomeKind kind;
    int32_t retry_after;
    const char *failure = ""; // the reason the job ends with, when the row checks it
};

class Classify : public ::testing::TestWithParam<KindCase> {};

// Each row is classified twice: once not cancelled, which must give the row's kind, and once
// cancelled, which must give CANCELLED whatever the error or answer.
TEST_P(Classify, OneKindForEachEnd) {
    const KindCase &c = GetParam();
    TovaskStruct *transfer = nullptr;
    ASSERT_EQ(Tovask_Create(&transfer), 1);
    Tovask_SetUrl(transfer, "http://127.0.0.1/f");
    Tovask_SetMethod(transfer, c.method);
    // Rows with an empty answer parse nothing, so the transfer has no status to classify by.
    if (c.answer[0])
        Tovask_ParseResponse(transfer, c.answer, (int32_t)std::string(c.answer).size());
    Tovask_SetErrorCode(transfer, c.error);
    DownloadOutcomeStruct outcome;
    DownloadOutcome_Classify(transfer, c.complete, false, &outcome);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.retry_after, c.retry_after) << c.name;
    // Only rows with a failure text check it; the text is read from the transfer after
    // classifying.
    if (c.failure[0]) {
        const char *failure = "";
        Tovask_GetFailureText(transfer, &failure);
        EXPECT_STREQ(failure, c.failure) << c.name;
    }
    DownloadOutcome_Classify(transfer, c.complete, true, &outcome);
    EXPECT_EQ(outcome.kind, DOWNLOAD_OUTCOME_CANCELLED) << c.name;
    Tovask_Delete(&transfer);
}

const char k503[] = "HTTP/1.1 503 Busy\r\nRetry-After: 7\r\n\r\n";
// Macros rather than arrays, so adjacent string literals join into each answer; DATED stops just
// before the Retry-After value.
#define BUSY "HTTP/1.1 503 Busy\r\n"
#define DATED BUSY "Date: Sun, 13 Dec 2026 20:00:00 GMT\r\nRetry-After: "

// Worked rows: a wait of 1.5 s rounds up to 2, 600 s is kept, 3600 s makes the end PERMANENT with
// the failure text; a Retry-After date two minutes after the answer's own Date header gives 120, a
// date before it gives 0; an unreadable value keeps SERVER with -1. A failed lookup is NETWORK but
// no such host is PERMANENT, and a POST is PERMANENT both on a 503 and when cut short.
INSTANTIATE_TEST_SUITE_P(
    Ends, Classify,
    ::testing::Values(
        KindCase{"whole", 0, "HTTP/1.1 200 OK\r\n\r\n", TOVASK_METHOD_GET, 1, DOWNLOAD_OUTCOME_DONE,
                 -1},
        KindCase{"reset", TOVASK_ERROR_SOCKET, "", TOVASK_METHOD_GET, 0, DOWNLOAD_OUTCOME_NETWORK,
                 -1},
        // A Retry-After of an earlier answer says nothing of a dropped connection.
        KindCase{"reset after a 503", TOVASK_ERROR_SOCKET, k503, TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_NETWORK, -1},
        KindCase{"refused", TOVASK_ERROR_CONNECT, "", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_NETWORK, -1},
        KindCase{"passing lookup failure", TOVASK_ERROR_LOOKUP, "", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_NETWORK, -1},
        KindCase{"host not found", TOVASK_ERROR_NO_SUCH_HOST, "", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_PERMANENT, -1},
        KindCase{"cut short", TOVASK_ERROR_INCOMPLETE, "", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_NETWORK, -1},
        KindCase{"503 with Retry-After", 0, k503, TOVASK_METHOD_GET, 1, DOWNLOAD_OUTCOME_SERVER, 7},
        KindCase{"a fraction rounded up", 0, BUSY "Retry-After: 1.5\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_SERVER, 2},
        KindCase{"ten minutes", 0, BUSY "Retry-After: 600\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_SERVER, 600},
        KindCase{"longer than ten minutes", 0, BUSY "Retry-After: 3600\r\n\r\n", TOVASK_METHOD_GET,
                 1, DOWNLOAD_OUTCOME_PERMANENT, -1,
                 "503 Busy, the server asks to be tried again in 3600 s"},
        KindCase{"a date against the answer's own", 0,
                 DATED "Sun, 13 Dec 2026 20:02:00 GMT\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_SERVER, 120},
        KindCase{"a date passed", 0, DATED "Sun, 13 Dec 2026 19:00:00 GMT\r\n\r\n",
                 TOVASK_METHOD_GET, 1, DOWNLOAD_OUTCOME_SERVER, 0},
        KindCase{"a date beyond ten minutes", 0, DATED "Mon, 14 Dec 2026 08:00:00 GMT\r\n\r\n",
                 TOVASK_METHOD_GET, 1, DOWNLOAD_OUTCOME_PERMANENT, -1,
                 "503 Busy, the server asks to be tried again after Mon, 14 Dec 2026 08:00:00 GMT"},
        KindCase{"no number, no date", 0, BUSY "Retry-After: soon\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_SERVER, -1},
        KindCase{"429", 0, "HTTP/1.1 429 Slow down\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_SERVER, -1},
        KindCase{"404", 0, "HTTP/1.1 404 Not Found\r\n\r\n", TOVASK_METHOD_GET, 1,
                 DOWNLOAD_OUTCOME_PERMANENT, -1},
        KindCase{"a POST is not repeated", 0, k503, TOVASK_METHOD_POST, 1,
                 DOWNLOAD_OUTCOME_PERMANENT, -1},
        KindCase{"a POST cut short", TOVASK_ERROR_SOCKET, "", TOVASK_METHOD_POST, 0,
                 DOWNLOAD_OUTCOME_PERMANENT, -1},
        KindCase{"TLS", TOVASK_ERROR_TLS, "", TOVASK_METHOD_GET, 0, DOWNLOAD_OUTCOME_PERMANENT, -1},
        KindCase{"disk full", TOVASK_ERROR_FILE, "HTTP/1.1 200 OK\r\n\r\n", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_LOCAL, -1},
        KindCase{"another version", TOVASK_ERROR_CHANGED, "", TOVASK_METHOD_GET, 0,
                 DOWNLOAD_OUTCOME_CHANGED, -1}),
    [](const ::testing::TestParamInfo<KindCase> &info) {
        // Test names take only letters and digits, so the row's name is stripped of the rest:
        // "reset after a 503" becomes "resetaftera503".
        std::string name;
        for (const char *c = info.param.name; *c; c++)
            if (isalnum((unsigned char)*c))
                name += *c;
        return name;
    });

TEST(RetryPolicy, PausesDoubleForFailuresThatMovedNothing) {
    // Rows give attempt, fruitless failures, and the expected answer and pause, against a limit of
    // 5 attempts. With no fruitless failure the retry is at once; then the pause doubles from 1 s,
    // giving 1, 2 and 4, and 7 failures would give 64 but are capped at 60, as are 12. From
    // attempt 5 on there is no retry and the pause is 0.
    DownloadOutcomeStruct network = {DOWNLOAD_OUTCOME_NETWORK, -1};
    const struct {
        int32_t attempt, fruitless;
        bool again;
        int32_t seconds;
    } rows[] = {{1, 0, true, 0},  {1, 1, true, 1},   {2, 2, true, 2},  {3, 3, true, 4},
                {4, 7, true, 60}, {4, 12, true, 60}, {5, 1, false, 0}, {9, 1, false, 0}};
    for (const auto &row : rows) {
        // Starts at -1 so that each row also proves Retry wrote a pause, even where it refuses.
        int32_t seconds = -1;
        EXPECT_EQ(DownloadOutcome_Retry(&network, row.attempt, 5, row.fruitless, &seconds),
                  row.again)
            << row.attempt << "/" << row.fruitless;
        EXPECT_EQ(seconds, row.seconds) << row.attempt << "/" << row.fruitless;
    }
    DownloadOutcomeStruct asked = {DOWNLOAD_OUTCOME_SERVER, 9},
                          permanent = {DOWNLOAD_OUTCOME_PERMANENT, -1};
    int32_t seconds = 0;
    // With 3 fruitless failures the doubling would give 4 s, but the server's 9 replaces it.
    EXPECT_TRUE(DownloadOutcome_Retry(&asked, 1, 5, 3, &seconds));
    EXPECT_EQ(seconds, 9); // what the server asked, not the doubling
    // A permanent end gets no retry even at the first attempt.
    EXPECT_FALSE(DownloadOutcome_Retry(&permanent, 1, 5, 1, &seconds));
    EXPECT_EQ(DownloadOutcome_When(0), "at once");
    EXPECT_EQ(DownloadOutcome_When(4), "in 4 s");
}

} // namespace
