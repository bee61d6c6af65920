// Mutexes, local or named per user across processes, and manual-reset signals.
// Mutex records come from the plain heap and report their own failures
// without the debug lock, since the debug lock is itself a mutex.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

const char MUTEX_TYPE[] = "MutexStruct (mutex.cpp)";

int Mutex_IsValid(const MutexStruct *mutex) {
    return mutex != nullptr && mutex->type == MUTEX_TYPE;
}

int Mutex_Create(MutexStruct **mutex) {
    if (!mutex)
        return 0;
    void *memory = calloc(1, sizeof(MutexStruct));
    if (!memory)
        return 0;
    MutexStruct *record = new (memory) MutexStruct();
    record->type = MUTEX_TYPE;
    *mutex = record;
    return 1;
}

int Mutex_SetName(MutexStruct *mutex, const char16_t *name) {
    if (!Mutex_IsValid(mutex) || !name)
        return 0;
    char16_t cut[MUTEX_NAME_SIZE];
    String_CopyWide(cut, name, MUTEX_NAME_SIZE);
    char utf8[MUTEX_NAME_SIZE * 3];
    String_WideToUtf8(utf8, cut, (int32_t)sizeof utf8);
    char *kept = strdup(utf8);
    if (!kept)
        return 0;
    free(mutex->name);
    mutex->name = kept;
    return 1;
}

// Every named lock is private to the user (a 0600 lock file in the user's
// runtime directory), so there is no security data to build: the switch is
// kept for the callers that ask for it.
int Mutex_SetGlobal(MutexStruct *mutex, int32_t global) {
    if (!Mutex_IsValid(mutex))
        return 0;
    mutex->global = global == 1;
    return 1;
}

static PlatformLock *Handle(MutexStruct *mutex, const char *file, uint32_t line) {
    PlatformLock *handle = mutex->handle.load(std::memory_order_acquire);
    if (handle)
        return handle;
    PlatformLock *created = nullptr;
    if (!Platform_LockCreate(&created, mutex->name ? mutex->name : "")) {
        Debug_PrintNoLock("Failed to create mutex [(%d), %s @ Line %u]\n", Platform_GetLastError(),
                          file, line);
        return nullptr;
    }
    // Threads taking a fresh mutex at once agree on one system object.
    if (!mutex->handle.compare_exchange_strong(handle, created, std::memory_order_acq_rel)) {
        Platform_LockDestroy(&created);
        return handle;
    }
    return created;
}

int Mutex_Lock(MutexStruct *mutex, int32_t timeout, const char *file, uint32_t line) {
    if (!Mutex_IsValid(mutex) || !file)
        return 0;
    PlatformLock *handle = Handle(mutex, file, line);
    if (!handle)
        return 0;
    return Platform_LockAcquire(handle, timeout < 0 ? -1 : timeout);
}

int Mutex_Unlock(MutexStruct *mutex, const char *file, uint32_t line) {
    if (!Mutex_IsValid(mutex) || !file)
        return 0;
    PlatformLock *handle = mutex->handle.load(std::memory_order_acquire);
    if (!handle || !Platform_LockRelease(handle)) {
        if (!handle)
            Platform_SetLastError(EPERM);
        Debug_PrintNoLock("Failed to release mutex [(%d), %s @ Line %u]\n", Platform_GetLastError(),
                          file, line);
        return 0;
    }
    return 1;
}

int Mutex_Destroy(MutexStruct **mutex) {
    if (!mutex || !Mutex_IsValid(*mutex))
        return 0;
    MutexStruct *record = *mutex;
    PlatformLock *handle = record->handle.exchange(nullptr);
    Platform_LockDestroy(&handle);
    record->type = nullptr;
    free(record->name);
    record->~MutexStruct();
    free(record);
    *mutex = nullptr;
    return 1;
}

int Signal_Create(SignalHandle *signal) {
    DEBUG_ASSERT_POINTER(signal);
    if (!Platform_EventCreate(signal)) {
        *signal = nullptr;
        DEBUG_ERROR("Unable able to create general purpose signal\n");
        return 0;
    }
    return 1;
}

int Signal_Set(SignalHandle signal, int32_t state) {
    return Platform_EventSet(signal, state == 1 ? 1 : 0);
}

int Signal_Wait(SignalHandle signal, int32_t *was_set, int32_t timeout, const char *file,
                int32_t line) {
    DEBUG_ASSERT_POINTER(was_set);
    DEBUG_ASSERT_POINTER(file);
    *was_set = 0;
    int result = Platform_EventWait(signal, timeout < 0 ? -1 : timeout);
    if (result < 0) {
        DEBUG_LOCK();
        Debug_Print("Signal wait failed [File %s @ Line %d]\n", file, line);
        return 0;
    }
    *was_set = result;
    return 1;
}

int Signal_Destroy(SignalHandle *signal) {
    DEBUG_ASSERT_POINTER(signal);
    Platform_EventDestroy(signal);
    return 1;
}
