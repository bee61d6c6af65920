// The record the jobs of one front end share.
#include "download/context.h"

#include "dax-core/dax-core.h"

#include <atomic>
#include <new>

struct DownloadContextStruct {
    // The count starts at 1, which is the maker's hold.
    std::atomic<int32_t> holds{1};
    RateLimitStruct *limit = nullptr;
    DownloadSlotsStruct *slots = nullptr;
    DownloadNamingStruct *naming = nullptr;
    PoolStruct *pool = nullptr;       // the maker's; null: the process's
    SocketKeptStruct *kept = nullptr; // owned; null: the process's store
};

// The pool is not destroyed here; it belongs to the maker.
static void Free(DownloadContextStruct *context) {
    if (context->limit)
        RateLimit_Destroy(&context->limit);
    DownloadSlots_Destroy(&context->slots);
    DownloadNaming_Destroy(&context->naming);
    SocketKept_Destroy(&context->kept);
    delete context;
}

// A context with connections of its own, or (own_connections false) the
// process's store.
static int Make(DownloadContextStruct **context, bool own_connections) {
    DEBUG_ASSERT_POINTER(context);
    *context = new (std::nothrow) DownloadContextStruct;
    if (!*context)
        return 0;
    (*context)->slots = DownloadSlots_Create();
    (*context)->naming = DownloadNaming_Create();
    // If any part fails, Free undoes whatever was already made and *context is left null.
    if (!RateLimit_Create(&(*context)->limit) || !(*context)->slots || !(*context)->naming ||
        (own_connections && !SocketKept_Create(&(*context)->kept))) {
        Free(*context);
        *context = nullptr;
        return 0;
    }
    return 1;
}

int DownloadContext_Create(DownloadContextStruct **context) {
    return Make(context, true);
}

DownloadContextStruct *DownloadContext_Retain(DownloadContextStruct *context) {
    // The count is atomic, so jobs on other threads can take and drop holds at the same time.
    if (context)
        context->holds.fetch_add(1);
    return context;
}

void DownloadContext_Release(DownloadContextStruct **context) {
    DEBUG_ASSERT_POINTER(context);
    // fetch_sub returns the old value, so 1 means this was the last hold. For example, the maker
    // and two jobs make 3 holds, and only the third release frees the context.
    if (*context && (*context)->holds.fetch_sub(1) == 1)
        Free(*context);
    *context = nullptr;
}

DownloadContextStruct *DownloadContext_Default(void) {
    // This runs once, at first use; C++ makes that initialisation thread-safe. If Make fails, the
    // default stays null for the life of the process.
    static DownloadContextStruct *context = [] {
        DownloadContextStruct *made = nullptr;
        Make(&made, false);
        return made;
    }();
    return context;
}

// A null context gives null here and in GetKeptConnections. GetPool falls back to the process's
// pool.
RateLimitStruct *DownloadContext_GetRateLimit(DownloadContextStruct *context) {
    return context ? context->limit : nullptr;
}

DownloadSlotsStruct *DownloadContext_GetSlots(DownloadContextStruct *context) {
    return context->slots;
}

DownloadNamingStruct *DownloadContext_GetNaming(DownloadContextStruct *context) {
    return context->naming;
}

void DownloadContext_SetPool(DownloadContextStruct *context, PoolStruct *pool) {
    context->pool = pool;
}

PoolStruct *DownloadContext_GetPool(DownloadContextStruct *context) {
    return context && context->pool ? context->pool : ThreadPool_GetPool();
}

SocketKeptStruct *DownloadContext_GetKeptConnections(DownloadContextStruct *context) {
    return context ? context->kept : nullptr;
}
