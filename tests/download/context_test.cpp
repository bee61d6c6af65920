// What a front end's jobs share lives in their context: two contexts in one
// process claim names, count a server's connections, limit speed and queue
// their jobs apart, and a job keeps its context alive after its maker let go.
#include "download/context.h"
#include "download/download.h"
#include "thread/thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Context {
    DownloadContextStruct *record = nullptr;
    Context() { EXPECT_EQ(DownloadContext_Create(&record), 1); }
    ~Context() { DownloadContext_Release(&record); }
    DownloadNamingStruct *naming() { return DownloadContext_GetNaming(record); }
    DownloadSlotsStruct *slots() { return DownloadContext_GetSlots(record); }
};

TEST(Context, NamesAreClaimedPerContext) {
    Context a, b;
    const std::string path = "/nonexistent-tovask-test/out/f.bin";
    EXPECT_EQ(DownloadNaming_Claim(a.naming(), path), path);
    EXPECT_EQ(DownloadNaming_Claim(a.naming(), path), path + ".1"); // a's own is taken
    EXPECT_EQ(DownloadNaming_Claim(b.naming(), path), path);        // b has claimed none
    EXPECT_EQ(DownloadNaming_ClaimExactly(b.naming(), path), 0);
    DownloadNaming_Release(a.naming(), path);
    EXPECT_EQ(DownloadNaming_ClaimExactly(a.naming(), path), 1);
    EXPECT_EQ(DownloadNaming_ClaimNew(a.naming(), path), path + ".2"); // .1 is still a's
}

TEST(Context, EachCountsTheConnectionsOfAServer) {
    Context a, b;
    const std::string server = "https://example.test:443";
    for (int i = 0; i < DOWNLOAD_SERVER_CONNECTIONS; i++)
        ASSERT_EQ(DownloadSlots_TryTake(a.slots(), server), 1) << i;
    EXPECT_EQ(DownloadSlots_TryTake(a.slots(), server), 0);
    EXPECT_EQ(DownloadSlots_TryTake(b.slots(), server), 1);
    DownloadSlots_Give(a.slots(), server);
    EXPECT_EQ(DownloadSlots_TryTake(a.slots(), server), 1);
    for (int i = 0; i < DOWNLOAD_SERVER_CONNECTIONS; i++)
        DownloadSlots_Give(a.slots(), server);
    DownloadSlots_Give(b.slots(), server);
}

TEST(Context, EachHasItsOwnSpeedLimit) {
    Context a, b;
    RateLimit_SetRate(DownloadContext_GetRateLimit(a.record), 1 << 20);
    EXPECT_EQ(RateLimit_GetRate(DownloadContext_GetRateLimit(a.record)), 1 << 20);
    EXPECT_EQ(RateLimit_GetRate(DownloadContext_GetRateLimit(b.record)), 0);
    EXPECT_NE(DownloadContext_GetRateLimit(DownloadContext_Default()),
              DownloadContext_GetRateLimit(a.record));
}

// The maker lets go first; the job's hold keeps every part of the context
// (the sanitizers see a use after free or a leak here).
TEST(Context, AJobHoldsItsContext) {
    DownloadContextStruct *context = nullptr;
    ASSERT_EQ(DownloadContext_Create(&context), 1);
    DownloadStruct *job = nullptr;
    ASSERT_EQ(Download_Create(&job), 1);
    Download_SetContext(job, context);
    DownloadNamingStruct *naming = DownloadContext_GetNaming(context);
    DownloadContext_Release(&context);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(DownloadNaming_Claim(naming, "/nonexistent-tovask-test/g"),
              "/nonexistent-tovask-test/g");
    EXPECT_EQ(DownloadNaming_Claim(naming, "/nonexistent-tovask-test/g"),
              "/nonexistent-tovask-test/g.1");
    Download_Delete(&job);
}

// A job of a context with a pool of its own is queued there, not on the
// process's pool: a pool without workers holds it until its maker waits.
TEST(Context, JobsRunOnTheContextsPool) {
    ASSERT_EQ(ThreadPool_Create(), 1);
    PoolStruct *pool = nullptr;
    ASSERT_EQ(Pool_Create(&pool), 1);
    Context context;
    EXPECT_EQ(DownloadContext_GetPool(context.record), ThreadPool_GetPool());
    DownloadContext_SetPool(context.record, pool);
    EXPECT_EQ(DownloadContext_GetPool(context.record), pool);
    static std::atomic<int> results{0};
    results = 0;
    DownloadStruct *job = nullptr;
    ASSERT_EQ(Download_Create(&job), 1);
    Download_SetUrl(job, "not an address"); // fails at once, without a network
    Download_SetFlags(job, DOWNLOAD_FLAG_QUIET);
    Download_SetContext(job, context.record);
    Download_SetResultCallback(job, nullptr, [](DownloadStruct *, void *, int32_t) { results++; });
    ASSERT_EQ(Download_Start(job), 1);
    int32_t queued = 0, workers = 0;
    Pool_GetStatus(pool, &queued, &workers);
    EXPECT_EQ(queued, 1);
    ThreadPool_GetStatus(&queued, &workers);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(Pool_WaitForExit(pool, THREAD_INFINITE), 1);
    EXPECT_EQ(results, 1);
    Pool_Destroy(&pool);
    ThreadPool_Destroy();
}

} // namespace
