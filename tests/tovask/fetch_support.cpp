/*
 * Drives a transfer step by step until it ends, then gathers its outcome. It also sets up one
 * shared test world before any test runs. Fetch creates and configures a transfer, lets the caller
 * adjust it through `prepare`, hands it to Drive, and deletes it afterwards. Drive installs a
 * callback that appends every delivered chunk to the outcome, then steps and waits in a loop under
 * a time limit. The global environment does its work in a fixed order: it writes the test
 * certificates, points the TLS trust variables at them, starts the socket layer, then starts
 * nginx. Teardown stops nginx before the socket layer.
 */
#include "fetch_support.h"

#include "dax-core/dax-core.h"

#include <cstdlib>

// Used as the data callback, with `user` pointing at the outcome's `delivered` string; chunks of
// zero or negative length add nothing.
static void Collect(TovaskStruct *, void *user, const void *data, int32_t length, int32_t *) {
    if (length > 0)
        ((std::string *)user)->append((const char *)data, (size_t)length);
}

FetchOutcome Drive(TovaskStruct *transfer, double limit_seconds) {
    FetchOutcome outcome;
    Tovask_SetDataCallback(transfer, &outcome.delivered, Collect);
    // The loop bounds the time itself with `limit_seconds` and waits on the socket between steps.
    Tovask_SetUseTimeout(transfer, 0);
    double start = Platform_GetMonotonicSeconds();
    for (;;) {
        outcome.result = Tovask_Process(transfer, &outcome.complete);
        int32_t phase;
        Tovask_GetPhase(transfer, &phase);
        // The loop stops either when a step returns 0, meaning it set an error code, or when the
        // transfer has come back to Idle, as a finished or refused download does.
        if (!outcome.result || phase == TOVASK_PHASE_IDLE)
            break;
        // A hung transfer becomes a test failure rather than a stuck test run; the outcome is
        // still gathered below.
        if (Platform_GetMonotonicSeconds() - start > limit_seconds) {
            ADD_FAILURE() << "the transfer did not end in time";
            break;
        }
        // Waits for the socket to become ready, for at most 100, so the loop does not spin between
        // steps.
        Tovask_WaitReady(transfer, 100);
    }
    Tovask_GetErrorCode(transfer, &outcome.error);
    Tovask_GetStatusCode(transfer, &outcome.status);
    // Starts as an empty string, so `outcome.failure` has a value even if the getter leaves the
    // pointer unset.
    const char *failure = "";
    Tovask_GetFailureText(transfer, &failure);
    outcome.failure = failure;
    int64_t received_end = 0;
    Tovask_GetBodyPosition(transfer, &received_end, &outcome.written_end);
    const unsigned char *buffer;
    uint32_t length;
    const char *file = nullptr;
    // The in-memory body is copied only when no output file is set; with a file, `memory` stays
    // empty.
    if (!Tovask_GetOutputFile(transfer, &file) && Tovask_GetBuffer(transfer, &buffer, &length))
        outcome.memory.assign((const char *)buffer, length);
    return outcome;
}

FetchOutcome Fetch(const std::string &address, const std::string &file, bool resume,
                   std::function<void(TovaskStruct *)> prepare) {
    TovaskStruct *transfer = nullptr;
    Tovask_Create(&transfer);
    Tovask_SetUrl(transfer, address.c_str());
    if (!file.empty()) {
        // Each char becomes one char16_t, which gives the same path for ASCII names such as the
        // temp files used here.
        std::u16string wide(file.begin(), file.end());
        Tovask_SetOutputPath(transfer, wide.c_str());
    }
    Tovask_SetResume(transfer, resume ? 1 : 0);
    if (prepare)
        prepare(transfer);
    // Uses Drive's default limit of 30 seconds; the transfer is deleted only after its outcome has
    // been copied out.
    FetchOutcome outcome = Drive(transfer);
    Tovask_Delete(&transfer);
    return outcome;
}

namespace {

// Made before the socket layer starts, so its trust store is the test
// authority alone.
class FetchEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        World().certificates = std::make_unique<TestCertificates>(World().certs.path());
        setenv("SSL_CERT_FILE", World().certificates->ca.c_str(), 1);
        setenv("SSL_CERT_DIR", World().certs.path().c_str(), 1);
        Socket_Startup();
        World().nginx =
            std::make_unique<NginxServer>(World().root.path(), World().certificates.get());
        ASSERT_TRUE(World().nginx->running());
    }
    void TearDown() override {
        World().nginx.reset();
        Socket_Cleanup();
    }
};

// Registering during static initialisation makes gtest run SetUp before the first test and
// TearDown after the last.
const auto *environment = ::testing::AddGlobalTestEnvironment(new FetchEnvironment);

} // namespace

FetchWorld &World() {
    // The world is created on first use and never destroyed, so it stays valid while the
    // environment's TearDown runs.
    static FetchWorld *world = new FetchWorld;
    return *world;
}
