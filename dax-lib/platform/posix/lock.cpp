// Recursive locks. A named lock is one in-process recursive mutex per name,
// plus an flock on a private lock file that serialises the user's processes.
#include "platform/posix/platform.h"
#include "platform/posix/timespec.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Shared state behind one or more PlatformLock records: a recursive mutex for threads in this
// process and, for a named lock, the lock file's descriptor.
struct LockCore {
    pthread_mutex_t mutex;
    // Atomic because Release reads it before touching the mutex, to check that the caller holds
    // the lock.
    std::atomic<uint32_t> owner{0}; // thread id of the holder, 0 when free
    int depth = 0;                  // guarded by mutex
    int fd = -1;                    // lock file of a named lock
    // Changed only under RegistryMutex; unnamed cores stay at 1 and are freed directly.
    int references = 1;             // named: records sharing this core
    std::string name;
};

struct PlatformLock {
    LockCore *core;
};

// Never destroyed: locks may be released while the process exits.
static std::mutex &RegistryMutex() {
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

static std::map<std::string, LockCore *> &Registry() {
    static std::map<std::string, LockCore *> *registry = new std::map<std::string, LockCore *>;
    return *registry;
}

static int IsPrivateDirectory(const char *path) {
    struct stat info;
    if (lstat(path, &info) != 0)
        return 0;
    // lstat does not follow a symlink, so a link to a directory fails S_ISDIR; the directory must
    // belong to the effective user and not be writable by group or others (022).
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        errno = EACCES;
        return 0;
    }
    return 1;
}

int Platform_GetRuntimeDirectory(char *buffer, size_t size) {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    std::string directory;
    // XDG_RUNTIME_DIR is used only if absolute and private; otherwise a per-user directory under
    // /tmp is made with mode 0700.
    if (runtime && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
        directory = runtime;
    } else {
        directory = "/tmp/dax-lib-" + std::to_string((unsigned)geteuid());
        // EEXIST is accepted, but the existing entry must still pass the private check below.
        if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            return 0;
        if (!IsPrivateDirectory(directory.c_str()))
            return 0;
    }
    // size must also hold the terminating NUL: "/tmp/dax-lib-1000" has 17 characters and needs 18.
    if (directory.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(buffer, directory.c_str(), directory.size() + 1);
    return 1;
}

static int OpenLockFile(const std::string &name) {
    char directory[4096];
    if (!Platform_GetRuntimeDirectory(directory, sizeof directory))
        return -1;
    std::string file = std::string(directory) + "/dax-lib-";
    for (char c : name) {
        // Characters other than letters, digits, @, . and - become _, so "a/b c" maps to
        // dax-lib-a_b_c.lock and no name can leave the directory.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '@' || c == '.' || c == '-';
        file.push_back(plain ? c : '_');
    }
    file += ".lock";
    // O_NOFOLLOW refuses a symlink in place of the file, and the fstat below rejects a file owned
    // by someone else or one that is not a regular file.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

static LockCore *NewCore(void) {
    LockCore *core = new LockCore;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive so a thread holding the lock can acquire it again; depth counts these holds.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&core->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return core;
}

static void DeleteCore(LockCore *core) {
    if (core->fd >= 0)
        close(core->fd);
    pthread_mutex_destroy(&core->mutex);
    delete core;
}

int Platform_LockCreate(PlatformLock **lock, const char *name) {
    if (!lock)
        return 0;
    LockCore *core = nullptr;
    if (name && name[0]) {
        // The registry mutex covers both lookup and insert, so two threads creating the same name
        // share one core and one lock file descriptor.
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto found = Registry().find(name);
        if (found != Registry().end()) {
            core = found->second;
            core->references++;
        } else {
            int fd = OpenLockFile(name);
            // A failed lock file leaves nothing registered and nothing allocated.
            if (fd < 0)
                return 0;
            core = NewCore();
            core->fd = fd;
            core->name = name;
            Registry()[name] = core;
        }
    } else {
        core = NewCore();
    }
    *lock = new PlatformLock{core};
    return 1;
}

static int LockFile(int fd, int32_t timeout_ms) {
    if (timeout_ms < 0) {
        // With no timeout, blocks on flock and retries only after signal interruptions.
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return 0;
        }
        return 1;
    }
    double deadline = Platform_GetMonotonicSeconds() + timeout_ms / 1000.0;
    // With a timeout, polls the non-blocking flock, sleeping between tries, until the deadline;
    // this wait is timed separately from the mutex wait, so Acquire can take up to about twice
    // timeout_ms.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        if (Platform_GetMonotonicSeconds() >= deadline) {
            errno = ETIMEDOUT;
            return 0;
        }
        Platform_Sleep(1);
    }
    return 1;
}

int Platform_LockAcquire(PlatformLock *lock, int32_t timeout_ms) {
    if (!lock) {
        errno = EINVAL;
        return 0;
    }
    LockCore *core = lock->core;
    int error;
    if (timeout_ms < 0) {
        error = pthread_mutex_lock(&core->mutex);
    } else {
        struct timespec deadline = Timespec_After(CLOCK_REALTIME, timeout_ms);
        // pthread_mutex_timedlock takes an absolute deadline on the realtime clock.
        error = pthread_mutex_timedlock(&core->mutex, &deadline);
    }
    if (error != 0) {
        errno = error;
        return 0;
    }
    // Only the outermost acquire takes the file lock; nested acquires by the holding thread
    // already have it.
    if (core->depth == 0 && core->fd >= 0 && !LockFile(core->fd, timeout_ms)) {
        // errno is saved because unlocking the mutex may overwrite it.
        int saved = errno;
        pthread_mutex_unlock(&core->mutex);
        errno = saved;
        return 0;
    }
    core->depth++;
    core->owner.store(Platform_GetThreadId());
    return 1;
}

int Platform_LockRelease(PlatformLock *lock) {
    if (!lock) {
        errno = EINVAL;
        return 0;
    }
    LockCore *core = lock->core;
    // Only the thread recorded as owner may release; any other gets EPERM and the mutex is left
    // untouched.
    if (core->owner.load() != Platform_GetThreadId()) {
        errno = EPERM;
        return 0;
    }
    if (--core->depth == 0) {
        // The owner is cleared and the file lock dropped before the mutex is released, so the next
        // thread to get the mutex finds depth 0 and takes the file lock itself.
        core->owner.store(0);
        if (core->fd >= 0)
            flock(core->fd, LOCK_UN);
    }
    pthread_mutex_unlock(&core->mutex);
    return 1;
}

void Platform_LockDestroy(PlatformLock **lock) {
    if (!lock || !*lock)
        return;
    LockCore *core = (*lock)->core;
    if (core->fd >= 0) {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        // The last record sharing a named core removes it from the registry and closes its lock
        // file.
        if (--core->references == 0) {
            Registry().erase(core->name);
            DeleteCore(core);
        }
    } else {
        DeleteCore(core);
    }
    delete *lock;
    *lock = nullptr;
}
