// Queues trivial jobs on a pool of workers and reports the time to drain.
// Usage: bench_pool_drain [jobs] [workers]
#include "dax-core/dax-core.h"
#include "thread/thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

static std::atomic<int> done{0};

static int Trivial(void *) {
    done++;
    return 0;
}

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 10000;
    int workers = argc > 2 ? atoi(argv[2]) : 8;
    ThreadPool_Create();
    ThreadPool_SetThreadCount(workers);
    double start = Platform_GetMonotonicSeconds();
    for (int i = 0; i < jobs; i++)
        ThreadPool_AddJob(nullptr, Trivial);
    ThreadPool_WaitForExit(THREAD_INFINITE);
    double seconds = Platform_GetMonotonicSeconds() - start;
    ThreadPool_Destroy();
    printf("pool drain: %d jobs on %d workers in %.4f s (%d ran)\n", jobs, workers, seconds,
           done.load());
    return done.load() == jobs ? 0 : 1;
}
