// Manual-reset events (a flag under a mutex with a condition variable) and
// counting semaphores.
#include "platform/posix/platform.h"
#include "platform/posix/timespec.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

// A manual-reset event: set stays 1 until Platform_EventSet clears it, and every waiter sees it.
struct PlatformEvent {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    int set;
};

int Platform_EventCreate(PlatformEvent **event) {
    if (!event)
        return 0;
    PlatformEvent *record = (PlatformEvent *)calloc(1, sizeof *record);
    if (!record)
        return 0;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // The condition times out against the monotonic clock, matching the deadline
    // Platform_EventWait computes, so wall-clock changes neither shorten nor stretch a wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    int error = pthread_cond_init(&record->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    if (error == 0) {
        error = pthread_mutex_init(&record->mutex, nullptr);
        // On mutex failure the condition made above is torn down before the record is freed.
        if (error != 0)
            pthread_cond_destroy(&record->condition);
    }
    if (error != 0) {
        free(record);
        // pthread functions return their error instead of setting errno, so it is copied here for
        // the caller.
        errno = error;
        return 0;
    }
    *event = record;
    return 1;
}

int Platform_EventSet(PlatformEvent *event, int state) {
    if (!event)
        return 0;
    pthread_mutex_lock(&event->mutex);
    // Only state 1 sets the event; any other value clears it. Setting broadcasts, so every waiter
    // wakes, not just one.
    event->set = state == 1;
    if (event->set)
        pthread_cond_broadcast(&event->condition);
    pthread_mutex_unlock(&event->mutex);
    return 1;
}

int Platform_EventWait(PlatformEvent *event, int32_t timeout_ms) {
    if (!event) {
        errno = EINVAL;
        return -1;
    }
    // The deadline is fixed before waiting, so wakeups that find the flag still clear resume
    // against the same end time rather than a fresh timeout.
    struct timespec deadline = Timespec_After(CLOCK_MONOTONIC, timeout_ms > 0 ? timeout_ms : 0);
    pthread_mutex_lock(&event->mutex);
    int result = 1;
    while (!event->set) {
        // A timeout of 0 only polls, returning 0 if clear and 1 if set without waiting; a negative
        // timeout waits with no deadline.
        if (timeout_ms == 0) {
            result = 0;
            break;
        }
        int error = timeout_ms < 0
                        ? pthread_cond_wait(&event->condition, &event->mutex)
                        : pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
        if (error == ETIMEDOUT) {
            // The flag is checked again because it may have been set just as the wait timed out.
            result = event->set ? 1 : 0;
            break;
        }
        if (error != 0) {
            errno = error;
            result = -1;
            break;
        }
    }
    pthread_mutex_unlock(&event->mutex);
    // 1 when set, 0 on timeout, -1 with errno on error.
    return result;
}

void Platform_EventDestroy(PlatformEvent **event) {
    if (!event || !*event)
        return;
    pthread_cond_destroy(&(*event)->condition);
    pthread_mutex_destroy(&(*event)->mutex);
    free(*event);
    *event = nullptr;
}

struct PlatformSemaphore {
    sem_t semaphore;
};

int Platform_SemaphoreCreate(PlatformSemaphore **semaphore) {
    if (!semaphore)
        return 0;
    PlatformSemaphore *record = (PlatformSemaphore *)calloc(1, sizeof *record);
    if (!record)
        return 0;
    // Not shared between processes and starting at zero, so a wait blocks until the first post.
    if (sem_init(&record->semaphore, 0, 0) != 0) {
        free(record);
        return 0;
    }
    *semaphore = record;
    return 1;
}

int Platform_SemaphorePost(PlatformSemaphore *semaphore) {
    return semaphore && sem_post(&semaphore->semaphore) == 0;
}

int Platform_SemaphoreWait(PlatformSemaphore *semaphore, int32_t timeout_ms) {
    if (!semaphore)
        return 0;
    int result;
    if (timeout_ms < 0) {
        // A signal interrupting the wait is retried rather than reported as failure.
        while ((result = sem_wait(&semaphore->semaphore)) != 0 && errno == EINTR) {
        }
    } else {
        // sem_timedwait measures its deadline against the realtime clock, unlike the event's
        // monotonic one; a timeout of 0 takes a count only if one is already there.
        struct timespec deadline = Timespec_After(CLOCK_REALTIME, timeout_ms);
        while ((result = sem_timedwait(&semaphore->semaphore, &deadline)) != 0 && errno == EINTR) {
        }
    }
    return result == 0;
}

void Platform_SemaphoreDestroy(PlatformSemaphore **semaphore) {
    if (!semaphore || !*semaphore)
        return;
    sem_destroy(&(*semaphore)->semaphore);
    free(*semaphore);
    *semaphore = nullptr;
}
