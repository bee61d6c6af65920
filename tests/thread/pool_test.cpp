#include "dax-core/dax-core.h"
#include "thread/thread.h"
#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

namespace {

// A job that records its name and thread, and optionally waits for a gate.
struct Job {
    int name;
    std::atomic<bool> *gate;
};

std::mutex record_lock;
std::vector<int> order;
std::vector<uint32_t> threads;
std::atomic<int> started{0};

int Record(void *argument) {
    Job *job = (Job *)argument;
    started++;
    while (job->gate && !*job->gate)
        Platform_Sleep(1);
    std::lock_guard<std::mutex> guard(record_lock);
    order.push_back(job->name);
    threads.push_back(Platform_GetThreadId());
    return 0;
}

int Count(void *argument) {
    (*(std::atomic<int> *)argument)++;
    return 0;
}

class Pool : public ::testing::Test {
  protected:
    void SetUp() override {
        order.clear();
        threads.clear();
        started = 0;
        ThreadPool_Create();
    }
    void TearDown() override { ThreadPool_Destroy(); }
    static int32_t Workers() {
        int32_t queued, workers;
        ThreadPool_GetStatus(&queued, &workers);
        return workers;
    }
    static int32_t Queued() {
        int32_t queued, workers;
        ThreadPool_GetStatus(&queued, &workers);
        return queued;
    }
    static void WaitUntil(const std::function<bool()> &done) {
        while (!done())
            Platform_Sleep(1);
    }
};

TEST_F(Pool, WithoutWorkersTheWaitingThreadRunsTheJobs) {
    Job a{1, nullptr}, b{2, nullptr};
    ThreadPool_AddJob(&a, Record);
    ThreadPool_AddJob(&b, Record);
    Platform_Sleep(20);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(Queued(), 2);
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(threads, (std::vector<uint32_t>{Platform_GetThreadId(), Platform_GetThreadId()}));
}

TEST_F(Pool, FreedLowSlotIsTakenBeforeOlderJobs) {
    std::atomic<bool> gate{false};
    Job first{0, &gate}, older1{1, nullptr}, older2{2, nullptr}, newer{3, nullptr};
    ThreadPool_AddJob(&first, Record);  // slot 0
    ThreadPool_AddJob(&older1, Record); // slot 1
    ThreadPool_AddJob(&older2, Record); // slot 2
    ThreadPool_SetThreadCount(1);
    WaitUntil([] { return started == 1; });
    ThreadPool_SetThreadCount(0); // the worker retires after its job
    gate = true;
    WaitUntil([] { return Workers() == 0; });
    EXPECT_EQ(Queued(), 2);
    ThreadPool_AddJob(&newer, Record); // slot 0 again
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 2}));
}

TEST_F(Pool, LoweringTheCountWhileBusyRetiresOnlyTheSurplus) {
    std::atomic<bool> gate{false};
    std::vector<Job> busy, later;
    for (int i = 0; i < 5; i++)
        busy.push_back(Job{i, &gate});
    for (int i = 0; i < 20; i++)
        later.push_back(Job{100 + i, nullptr});
    ThreadPool_SetThreadCount(5);
    EXPECT_EQ(Workers(), 5);
    for (Job &job : busy)
        ThreadPool_AddJob(&job, Record);
    WaitUntil([] { return started == 5; });
    for (Job &job : later)
        ThreadPool_AddJob(&job, Record);
    ThreadPool_SetThreadCount(2);
    EXPECT_EQ(Workers(), 5); // nobody retires in the middle of a job
    gate = true;
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
    EXPECT_EQ(order.size(), 25u);
    WaitUntil([] { return Workers() == 2; });
    std::set<uint32_t> late_threads;
    for (size_t i = 0; i < order.size(); i++) {
        if (order[i] >= 100 && i >= 5)
            late_threads.insert(threads[i]);
    }
    EXPECT_LE(late_threads.size(), 2u);
    ThreadPool_SetThreadCount(2); // the same count changes nothing
    EXPECT_EQ(Workers(), 2);
}

// The process's address space in KiB (VmSize), where every thread's stack is.
long AddressSpaceKiB() {
    std::string status = ReadFile("/proc/self/status");
    size_t at = status.find("VmSize:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// Workers that retire are joined while the pool lives, so changing the count
// back and forth does not pile up the stacks of ended threads.
TEST_F(Pool, RetiredWorkersGiveTheirStacksBack) {
    long before = AddressSpaceKiB();
    ASSERT_GT(before, 0);
    const int rounds = 40, workers = 8;
    for (int round = 0; round < rounds; round++) {
        ThreadPool_SetThreadCount(workers);
        ThreadPool_SetThreadCount(0);
        WaitUntil([] { return Workers() == 0; });
    }
    ThreadPool_SetThreadCount(0);
    // Unjoined, every round leaves 8 stacks of 8 MiB: 2.5 GiB in all. Joined,
    // only the last rounds' may still be on their way out.
    long grown = AddressSpaceKiB() - before;
    EXPECT_LT(grown, rounds * workers * 8 * 1024 / 4) << grown << " KiB";
}

TEST_F(Pool, JobsBeyondTheTableWaitBehindIt) {
    std::atomic<int> runs{0};
    const int total = THREAD_POOL_MAX_JOBS + 5000;
    for (int i = 0; i < total; i++)
        EXPECT_EQ(ThreadPool_AddJob(&runs, Count), 1);
    EXPECT_EQ(Queued(), total);
    ThreadPool_SetThreadCount(2);
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
    EXPECT_EQ(runs, total);
    EXPECT_EQ(Queued(), 0);
}

TEST_F(Pool, JobsQueueJobs) {
    static std::atomic<int> runs{0};
    runs = 0;
    ThreadPool_SetThreadCount(3);
    for (int i = 0; i < 50; i++) {
        ThreadPool_AddJob(nullptr, [](void *) -> int {
            for (int k = 0; k < 10; k++)
                ThreadPool_AddJob(&runs, Count);
            return 0;
        });
    }
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
    EXPECT_EQ(runs, 500);
}

TEST_F(Pool, WaitWithTimeoutAndEventHook) {
    static std::atomic<int> hook_calls{0};
    hook_calls = 0;
    std::atomic<bool> gate{false};
    Job stuck{0, &gate};
    ThreadPool_SetThreadCount(1);
    EXPECT_EQ(ThreadPool_WaitForExit(0), 1); // nothing queued
    ThreadPool_AddJob(&stuck, Record);
    ThreadPool_SetEventHook([] { hook_calls++; });
    EXPECT_EQ(ThreadPool_WaitForExit(100), 0);
    EXPECT_GT(hook_calls, 2);
    ThreadPool_SetEventHook(nullptr);
    gate = true;
    EXPECT_EQ(ThreadPool_WaitForExit(THREAD_INFINITE), 1);
}

// Pools a caller makes are apart from each other and from the process's:
// each runs only its own jobs on its own workers, counts and drains them
// alone, and its event hook is its own.
TEST_F(Pool, OwnPoolsRunTheirJobsApart) {
    PoolStruct *a = nullptr, *b = nullptr;
    ASSERT_EQ(Pool_Create(&a), 1);
    ASSERT_EQ(Pool_Create(&b), 1);
    std::atomic<bool> gate{false};
    Job held{1, &gate}, free_a{2, nullptr}, free_b{3, nullptr};
    Pool_SetThreadCount(a, 1);
    Pool_AddJob(a, &held, Record);
    WaitUntil([&] { return started == 1; });
    Pool_AddJob(a, &free_a, Record); // behind the held one: a has one worker
    Pool_AddJob(b, &free_b, Record); // b has none: runs when b is waited for
    int32_t queued = 0, workers = 0;
    Pool_GetStatus(a, &queued, &workers);
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(workers, 1);
    Pool_GetStatus(b, &queued, &workers);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(Queued(), 0); // the process's pool holds none of them
    static std::atomic<int> hook_calls{0};
    hook_calls = 0;
    Pool_SetEventHook(a, [] { hook_calls++; });
    EXPECT_EQ(Pool_WaitForExit(b, THREAD_INFINITE), 1); // a's held job does not keep b busy
    EXPECT_EQ(hook_calls, 0);                           // nor does b call a's hook
    EXPECT_EQ(order, (std::vector<int>{3}));
    EXPECT_EQ(threads, (std::vector<uint32_t>{Platform_GetThreadId()}));
    EXPECT_EQ(Pool_WaitForExit(a, 50), 0);
    EXPECT_GT(hook_calls, 0);
    gate = true;
    EXPECT_EQ(Pool_WaitForExit(a, THREAD_INFINITE), 1);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    Pool_Destroy(&a);
    Pool_Destroy(&b);
    EXPECT_EQ(a, nullptr);
}

TEST(PoolDestroy, ReportsJobsThatNeverRan) {
    TempDir dir;
    ScopedChdir into(dir.path());
    Debug_Init(u"debug.log", DEBUG_FILE);
    ThreadPool_Create();
    std::atomic<int> runs{0};
    ThreadPool_AddJob(&runs, Count);
    ThreadPool_AddJob(&runs, Count);
    ThreadPool_Destroy();
    Debug_Shutdown();
    Debug_Init(nullptr, 0);
    EXPECT_EQ(runs, 0);
    std::vector<std::string> lines = SplitLines(ReadFile(dir.file("debug.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Thread pool job was never completed \\[0 @ [0-9A-F]{8,}\\]")));
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("Thread pool job was never completed \\[1 @ [0-9A-F]{8,}\\]")));
}

} // namespace

namespace {

// Jobs queued, then workers asked for where none can start (the address
// space is capped below a thread's stack): exits 0 when no worker is
// counted and the waiting thread ran the jobs itself.
[[noreturn]] void WaitWithoutThreads() {
    alarm(10); // a hang ends the child by a signal: the test fails
    ThreadPool_Create();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; i++)
        ThreadPool_AddJob(&ran, Count);
    struct rlimit cap = {};
    getrlimit(RLIMIT_AS, &cap);
    long pages = atol(ReadFile("/proc/self/statm").c_str());
    cap.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (1 << 20);
    setrlimit(RLIMIT_AS, &cap);
    ThreadPool_SetThreadCount(4);
    int32_t queued = 0, workers = -1;
    ThreadPool_GetStatus(&queued, &workers);
    bool waited = ThreadPool_WaitForExit(THREAD_INFINITE) == 1;
    exit(workers == 0 && waited && ran == 3 ? 0 : 1);
}

TEST(PoolWithoutThreads, AWorkerThatCannotStartIsNotCounted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
#endif
    // A fresh process: one forked from this one would find the stacks of
    // threads that earlier tests joined cached, and start workers on them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WaitWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

} // namespace
