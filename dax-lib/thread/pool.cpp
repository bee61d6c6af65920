// Thread pools: a fixed table of job slots taken in slot
// order by a resizable set of workers, and behind it a list without limit
// for the jobs that find the table full (each moves into the first slot that
// frees). Idle workers sleep until a job is queued, the worker count drops
// or the pool is destroyed.
#include "thread/thread.h"

#include "dax-core/dax-core.h"

#include <atomic>
#include <deque>
#include <new>

namespace {

struct Slot {
    ThreadRoutine routine; // null: the slot is free
    void *argument;
    int running;
};

struct WorkerNode {
    ThreadHandle handle;
    PoolStruct *pool;
    WorkerNode *next;
};

} // namespace

struct PoolStruct {
    Slot slots[THREAD_POOL_MAX_JOBS] = {};
    int32_t queued;        // jobs waiting or running, in the table and behind it
    int32_t live;          // workers counted as existing
    int32_t desired;       // the last count asked for
    int32_t first_free;    // every slot below is occupied
    int32_t first_waiting; // no slot below holds a waiting job
    WorkerNode *workers;   // newest first
    // Lock order: list_lock, then table_lock (never the other way round).
    // table_lock guards slots, queued, live, desired, first_free,
    // first_waiting and `behind`; list_lock guards `workers` and makes one
    // count change at a time. Neither is held while a job runs.
    MutexStruct *table_lock;
    MutexStruct *list_lock;
    SignalHandle exit_signal;
    SignalHandle drained;    // set while no job is queued
    PlatformSemaphore *wake; // one post per reason for an idle worker to look again
    std::deque<Slot> behind; // waiting for a slot, oldest first; under the table lock
    std::atomic<ThreadPoolEventHook> event_hook{nullptr};
};

namespace {

PoolStruct process_pool; // the ThreadPool_* calls' pool

int LockTable(PoolStruct &pool) {
    return Mutex_Lock(pool.table_lock, WAIT_NO_LIMIT, __FILE__, __LINE__);
}

void UnlockTable(PoolStruct &pool) {
    Mutex_Unlock(pool.table_lock, __FILE__, __LINE__);
}

// The lowest waiting slot at or after from, marked running; -1 when none.
// Called under the table lock.
int32_t TakeWaiting(PoolStruct &pool, int32_t from) {
    int32_t start = from > pool.first_waiting ? from : pool.first_waiting;
    for (int32_t i = start; i < THREAD_POOL_MAX_JOBS; i++) {
        Slot &slot = pool.slots[i];
        if (slot.routine && !slot.running) {
            slot.running = 1;
            if (start == pool.first_waiting)
                pool.first_waiting = i + 1;
            return i;
        }
    }
    if (start == pool.first_waiting)
        pool.first_waiting = THREAD_POOL_MAX_JOBS;
    return -1;
}

void RunSlot(PoolStruct &pool, int32_t index) {
    Slot &slot = pool.slots[index];
    slot.routine(slot.argument);
    if (!LockTable(pool))
        return;
    slot = Slot{nullptr, nullptr, 0};
    if (!pool.behind.empty()) {
        // The oldest job behind the table takes the slot.
        slot = pool.behind.front();
        pool.behind.pop_front();
        if (index < pool.first_waiting)
            pool.first_waiting = index;
        Platform_SemaphorePost(pool.wake);
    } else if (index < pool.first_free) {
        pool.first_free = index;
    }
    if (--pool.queued <= 0)
        Signal_Set(pool.drained, 1);
    UnlockTable(pool);
}

int Worker(void *argument) {
    PoolStruct &pool = *((WorkerNode *)argument)->pool;
    for (;;) {
        int32_t stop = 0;
        Signal_Wait(pool.exit_signal, &stop, 0, __FILE__, __LINE__);
        if (stop)
            break;
        if (!LockTable(pool)) {
            Platform_SemaphoreWait(pool.wake, 100);
            continue;
        }
        if (pool.desired < pool.live) {
            pool.live--;
            UnlockTable(pool);
            break;
        }
        int32_t index = TakeWaiting(pool, 0);
        UnlockTable(pool);
        if (index < 0)
            Platform_SemaphoreWait(pool.wake, -1);
        else
            RunSlot(pool, index);
    }
    Thread_Exit(0);
}

void Wake(PoolStruct &pool, int32_t times) {
    for (int32_t i = 0; i < times; i++)
        Platform_SemaphorePost(pool.wake);
}

// One pass over the table on the calling thread; 1 when it ran a job.
int RunPassOnCaller(PoolStruct &pool) {
    int ran = 0;
    for (int32_t from = 0; from < THREAD_POOL_MAX_JOBS;) {
        if (!LockTable(pool))
            break;
        int32_t index = pool.queued > 0 ? TakeWaiting(pool, from) : -1;
        UnlockTable(pool);
        if (index < 0)
            break;
        RunSlot(pool, index);
        ran = 1;
        from = index + 1;
    }
    return ran;
}

// Joins and forgets the workers that have retired, so their stacks go back
// to the system as the count changes and not only when the pool ends.
// Called under the list lock.
void ReapRetired(PoolStruct &pool) {
    for (WorkerNode **link = &pool.workers; *link;) {
        WorkerNode *node = *link;
        if (Thread_IsRunning(node->handle)) { // a zero-time join: true while it runs
            link = &node->next;
            continue;
        }
        Thread_Close(&node->handle);
        *link = node->next;
        MEMORY_FREE(&node, sizeof(WorkerNode));
    }
}

// Makes the locks and signals of a pool whose fields are unset; the event
// hook stays as it was.
int Open(PoolStruct &pool) {
    pool.queued = pool.live = pool.desired = 0;
    pool.first_free = pool.first_waiting = 0;
    pool.workers = nullptr;
    pool.exit_signal = pool.drained = nullptr;
    pool.table_lock = pool.list_lock = nullptr;
    pool.wake = nullptr;
    if (Signal_Create(&pool.exit_signal) && Mutex_Create(&pool.table_lock) &&
        Mutex_Create(&pool.list_lock) && Signal_Create(&pool.drained) &&
        Platform_SemaphoreCreate(&pool.wake)) {
        Signal_Set(pool.drained, 1);
        return 1;
    }
    // Without its table lock the pool refuses every job, so nothing waits
    // on the parts that are missing.
    Mutex_Destroy(&pool.table_lock);
    Mutex_Destroy(&pool.list_lock);
    if (pool.exit_signal)
        Signal_Destroy(&pool.exit_signal);
    if (pool.drained)
        Signal_Destroy(&pool.drained);
    return 0;
}

} // namespace

int Pool_Create(PoolStruct **pool) {
    DEBUG_ASSERT_POINTER(pool);
    *pool = new (std::nothrow) PoolStruct();
    if (*pool && Open(**pool))
        return 1;
    delete *pool;
    *pool = nullptr;
    return 0;
}

int Pool_SetThreadCount(PoolStruct *p, int32_t count) {
    PoolStruct &pool = *p;
    if (!Mutex_Lock(pool.list_lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    ReapRetired(pool);
    if (LockTable(pool)) {
        int32_t surplus = pool.live - count;
        pool.desired = count;
        UnlockTable(pool);
        // Idle surplus workers wake up to retire.
        Wake(pool, surplus);
    }
    for (;;) {
        if (!LockTable(pool))
            break;
        bool more = pool.live < pool.desired;
        if (more)
            pool.live++;
        UnlockTable(pool);
        if (!more)
            break;
        WorkerNode *node = (WorkerNode *)MEMORY_ALLOC(sizeof(WorkerNode));
        if (node) {
            node->pool = &pool;
            node->next = pool.workers;
            pool.workers = node;
        }
        if (!node || !Thread_Create(&node->handle, node, Worker)) {
            // The worker counted above does not exist: uncounted, so a
            // wait runs the jobs itself instead of waiting for it.
            if (node) {
                pool.workers = node->next;
                MEMORY_FREE(&node, sizeof(WorkerNode));
            }
            if (LockTable(pool)) {
                pool.live--;
                UnlockTable(pool);
            }
            break;
        }
    }
    Mutex_Unlock(pool.list_lock, __FILE__, __LINE__);
    return 1;
}

// 0 only when the lock cannot be taken (the job is not stored and its owner
// must dispose of it); a job that finds the table full waits behind it.
int Pool_AddJob(PoolStruct *p, void *argument, ThreadRoutine routine) {
    DEBUG_ASSERT_POINTER(routine);
    PoolStruct &pool = *p;
    if (!LockTable(pool))
        return 0;
    int32_t i = pool.first_free;
    while (i < THREAD_POOL_MAX_JOBS && pool.slots[i].routine)
        i++;
    if (i < THREAD_POOL_MAX_JOBS) {
        pool.slots[i] = Slot{routine, argument, 0};
        pool.first_free = i + 1;
        if (i < pool.first_waiting)
            pool.first_waiting = i;
        Platform_SemaphorePost(pool.wake);
    } else {
        pool.first_free = THREAD_POOL_MAX_JOBS;
        pool.behind.push_back(Slot{routine, argument, 0});
    }
    if (pool.queued++ == 0)
        Signal_Set(pool.drained, 0);
    UnlockTable(pool);
    return 1;
}

int Pool_WaitForExit(PoolStruct *p, int32_t timeout) {
    PoolStruct &pool = *p;
    if (timeout == THREAD_PLATFORM_INFINITE) {
        DEBUG_LOCK();
        Debug_Check(0, "ThreadPool_WaitForExit expects THREAD_INFINITE != INFINITE");
    }
    double start = Platform_GetMonotonicSeconds();
    for (;;) {
        int32_t queued = 0, live = 0;
        Pool_GetStatus(&pool, &queued, &live);
        // Without workers the calling thread runs the jobs itself.
        if (queued > 0 && live == 0 && RunPassOnCaller(pool))
            continue;
        if (queued <= 0)
            return 1;
        int32_t elapsed = (int32_t)((Platform_GetMonotonicSeconds() - start) * 1000);
        if (timeout != THREAD_INFINITE && elapsed >= timeout)
            return 0;
        ThreadPoolEventHook hook = pool.event_hook.load();
        if (hook)
            hook();
        // With a window to serve, its events are handled at least every 10 ms.
        int32_t slice = hook ? 10 : 100;
        if (timeout != THREAD_INFINITE && timeout - elapsed < slice)
            slice = timeout - elapsed;
        int32_t drained = 0;
        Signal_Wait(pool.drained, &drained, slice, __FILE__, __LINE__);
    }
}

namespace {

// Ends the workers (each after its job) and the locks; unrun jobs are reported.
void Close(PoolStruct &pool) {
    Signal_Set(pool.exit_signal, 1);
    int32_t queued = 0, live = 0;
    Pool_GetStatus(&pool, &queued, &live);
    Wake(pool, live);
    if (Mutex_Lock(pool.list_lock, WAIT_NO_LIMIT, __FILE__, __LINE__)) {
        while (pool.workers) {
            WorkerNode *node = pool.workers;
            if (Thread_IsRunning(node->handle) &&
                !Thread_WaitForExit(node->handle, THREAD_INFINITE)) {
                DEBUG_ERROR("Unable to shutdown thread pool thread [%08I64X]\n",
                            (unsigned long long)(uintptr_t)node->handle);
            }
            Thread_Close(&node->handle);
            pool.workers = node->next;
            MEMORY_FREE(&node, sizeof(WorkerNode));
        }
        Mutex_Unlock(pool.list_lock, __FILE__, __LINE__);
    }
    if (LockTable(pool)) {
        for (int32_t i = 0; i < THREAD_POOL_MAX_JOBS; i++) {
            if (!pool.slots[i].routine)
                continue;
            DEBUG_LOCK();
            Debug_Print("Thread pool job was never completed [%d @ %08I64X]\n", i,
                        (unsigned long long)(uintptr_t)pool.slots[i].routine);
            pool.slots[i] = Slot{nullptr, nullptr, 0};
        }
        for (const Slot &slot : pool.behind) {
            DEBUG_LOCK();
            Debug_Print("Thread pool job was never completed [queued @ %08I64X]\n",
                        (unsigned long long)(uintptr_t)slot.routine);
        }
        pool.behind.clear();
        pool.queued = pool.live = 0;
        UnlockTable(pool);
    }
    Mutex_Destroy(&pool.table_lock);
    Mutex_Destroy(&pool.list_lock);
    Signal_Destroy(&pool.exit_signal);
    Signal_Destroy(&pool.drained);
    Platform_SemaphoreDestroy(&pool.wake);
}

} // namespace

void Pool_Destroy(PoolStruct **pool) {
    if (!*pool)
        return;
    Close(**pool);
    delete *pool;
    *pool = nullptr;
}

void Pool_SetEventHook(PoolStruct *pool, ThreadPoolEventHook hook) {
    pool->event_hook.store(hook);
}

int Pool_GetStatus(PoolStruct *p, int32_t *queued, int32_t *workers) {
    PoolStruct &pool = *p;
    DEBUG_ASSERT_POINTER(queued);
    DEBUG_ASSERT_POINTER(workers);
    if (!LockTable(pool))
        return 0;
    *queued = pool.queued;
    *workers = pool.live;
    UnlockTable(pool);
    return 1;
}

PoolStruct *ThreadPool_GetPool(void) {
    return &process_pool;
}

int ThreadPool_Create(void) {
    return Open(process_pool);
}

int ThreadPool_SetThreadCount(int32_t count) {
    return Pool_SetThreadCount(&process_pool, count);
}

int ThreadPool_AddJob(void *argument, ThreadRoutine routine) {
    return Pool_AddJob(&process_pool, argument, routine);
}

int ThreadPool_WaitForExit(int32_t timeout) {
    return Pool_WaitForExit(&process_pool, timeout);
}

int ThreadPool_Destroy(void) {
    Close(process_pool);
    return 1;
}

void ThreadPool_SetEventHook(ThreadPoolEventHook hook) {
    Pool_SetEventHook(&process_pool, hook);
}

int ThreadPool_GetStatus(int32_t *queued, int32_t *workers) {
    return Pool_GetStatus(&process_pool, queued, workers);
}
