// Tracked memory: every block has 12-byte guards on both sides of its user
// area, is listed with its source position and is counted.
//
// Block layout (the user area is 16-byte aligned for records that hold
// pointers, doubles and mutexes):
//   [4 bytes pad][12 bytes 0xCC][user area, rounded size][12 bytes 0xAA]
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

static const size_t PAD = 4;
static const size_t GUARD = 12;
static const size_t HEADER = PAD + GUARD;
static const unsigned char LEAD_BYTE = 0xCC;
static const unsigned char TRAIL_BYTE = 0xAA;

struct Entry {
    unsigned char *user;
    int32_t length;
    const char *file;
    int32_t line;
    Entry *newer;
    Entry *older;
};

// Guarded by the tracking mutex. Entries are found by user address, so a
// free never walks the list; the list keeps newest-first order for reports.
static std::unordered_map<const void *, Entry> *entries = nullptr;
static Entry *newest = nullptr;

static std::atomic<int> listing{0};
static std::atomic<int32_t> block_count{0};
static std::atomic<uint32_t> usage{0};
static std::atomic<MutexStruct *> tracking_mutex{nullptr};
static SignalHandle monitor_stop = nullptr;
static PlatformThread *monitor = nullptr;

static size_t Rounded(int32_t size) {
    return ((size_t)size + 7) & ~(size_t)7;
}

static uint32_t Span(size_t rounded) {
    return (uint32_t)(rounded + 2 * GUARD);
}

static unsigned long long Address(const void *pointer) {
    return (unsigned long long)(uintptr_t)pointer;
}

static int LockList(void) {
    MutexStruct *mutex = tracking_mutex.load();
    return Mutex_IsValid(mutex) && Mutex_Lock(mutex, -1, __FILE__, __LINE__);
}

static void UnlockList(void) {
    Mutex_Unlock(tracking_mutex.load(), __FILE__, __LINE__);
}

static void InvalidSize(int32_t size, const char *file, int32_t line) {
    Debug_Lock(__FILE__, __LINE__);
    Debug_Print("Memory Tracking: Invalid memory size [%dB / %s @ Line %d]\n", size, file, line);
}

void *Memory_Alloc(int32_t size, const char *file, int32_t line) {
    DEBUG_ASSERT_POINTER(file);
    if (size <= 0) {
        InvalidSize(size, file, line);
        return nullptr;
    }
    size_t rounded = Rounded(size);
    unsigned char *block = (unsigned char *)calloc(1, HEADER + rounded + GUARD);
    if (!block) {
        Debug_Lock(__FILE__, __LINE__);
        Debug_Print("Memory Tracking: 0X%08I64X Allocation failed on [%dB %s @ Line %d]\n", 0ull,
                    size, file, line);
        return nullptr;
    }
    unsigned char *user = block + HEADER;
    memset(user - GUARD, LEAD_BYTE, GUARD);
    memset(user + rounded, TRAIL_BYTE, GUARD);
    if (listing.load() && LockList()) {
        Entry &entry = (*entries)[user];
        entry = Entry{user, (int32_t)rounded, file, line, nullptr, newest};
        if (newest)
            newest->newer = &entry;
        newest = &entry;
        UnlockList();
    }
    usage += Span(rounded);
    block_count++;
    return user;
}

static int CountDamaged(const unsigned char *guard, unsigned char expected) {
    int damaged = 0;
    for (size_t i = 0; i < GUARD; i++)
        damaged += guard[i] != expected;
    return damaged;
}

// The rounded length the block was listed with, or -1 when it is not listed.
static int32_t ListedLength(const unsigned char *user) {
    int32_t length = -1;
    if (listing.load() && LockList()) {
        auto found = entries->find(user);
        if (found != entries->end())
            length = found->second.length;
        UnlockList();
    }
    return length;
}

static void ReportDamage(const char *what, const unsigned char *guard, int damaged, int32_t size,
                         const char *file, int32_t line, const unsigned char *shown) {
    Debug_Lock(__FILE__, __LINE__);
    Debug_Print("Memory Tracking: 0X%08I64X Buffer %s [%s %d Size %dB / %s @ Line %d]\n",
                Address(guard), what, what[0] == 'u' ? "Before" : "After", damaged, size, file,
                line);
    Debug_HexDump(shown, (int32_t)GUARD);
}

int Memory_CheckBlock(void *pointer, int32_t size, const char *file, int32_t line) {
    DEBUG_ASSERT_POINTER(pointer);
    DEBUG_ASSERT_POINTER(file);
    unsigned char *user;
    memcpy(&user, pointer, sizeof user);
    DEBUG_ASSERT_POINTER(user);
    const unsigned char *lead = user - GUARD;
    int damaged = CountDamaged(lead, LEAD_BYTE);
    if (damaged) {
        ReportDamage("underrun", lead, damaged, size, file, line, lead);
        return 0;
    }
    const unsigned char *trail = user + Rounded(size);
    // A size larger than the listed one would put the trailing guard past the
    // block: it is reported as wholly damaged without reading there.
    int32_t listed = ListedLength(user);
    if (listed >= 0 && (size_t)listed < Rounded(size)) {
        ReportDamage("overflow", trail, (int)GUARD, size, file, line, user + listed);
        return 0;
    }
    damaged = CountDamaged(trail, TRAIL_BYTE);
    if (damaged) {
        ReportDamage("overflow", trail, damaged, size, file, line, trail);
        return 0;
    }
    return 1;
}

static void Unlink(Entry &entry) {
    if (entry.newer)
        entry.newer->older = entry.older;
    else
        newest = entry.older;
    if (entry.older)
        entry.older->newer = entry.newer;
}

int Memory_Free(void *pointer, int32_t size, const char *file, int32_t line) {
    DEBUG_ASSERT_POINTER(pointer);
    DEBUG_ASSERT_POINTER(file);
    if (size <= 0) {
        InvalidSize(size, file, line);
        return 0;
    }
    if (!Memory_CheckBlock(pointer, size, file, line))
        return 0;
    unsigned char *user;
    memcpy(&user, pointer, sizeof user);
    if (listing.load() && LockList()) {
        auto found = entries->find(user);
        if (found != entries->end()) {
            Unlink(found->second);
            entries->erase(found);
        }
        UnlockList();
    }
    size_t rounded = Rounded(size);
    // Stale data never survives in freed memory.
    explicit_bzero(user - HEADER, HEADER + rounded + GUARD);
    free(user - HEADER);
    usage -= Span(rounded);
    block_count--;
    void *null = nullptr;
    memcpy(pointer, &null, sizeof null);
    return 1;
}

int Memory_CheckAll(void) {
    if (!LockList())
        return 0;
    for (Entry *entry = newest; entry; entry = entry->older)
        Memory_CheckBlock(&entry->user, entry->length, entry->file, entry->line);
    UnlockList();
    return 1;
}

int Memory_DumpAll(void) {
    if (!LockList())
        return 0;
    for (Entry *entry = newest; entry; entry = entry->older) {
        Debug_Lock(__FILE__, __LINE__);
        Debug_Print("Memory: 0X%08I64X [%dB / %s @ Line %d]\n", Address(entry->user), entry->length,
                    entry->file, entry->line);
    }
    UnlockList();
    return 1;
}

int Memory_GetUsage(int32_t *blocks, uint32_t *bytes) {
    DEBUG_ASSERT_POINTER(blocks);
    DEBUG_ASSERT_POINTER(bytes);
    *blocks = block_count.load();
    *bytes = usage.load();
    return 1;
}

static void *Monitor(void *) {
    int32_t reported_blocks = 0;
    uint32_t reported_usage = 0;
    int cycles = 0;
    for (;;) {
        int32_t stop = 0;
        Signal_Wait(monitor_stop, &stop, 1000, __FILE__, __LINE__);
        if (LockList()) {
            int32_t blocks = block_count.load();
            uint32_t bytes = usage.load();
            if (blocks != reported_blocks || bytes != reported_usage) {
                Debug_Lock(__FILE__, __LINE__);
                Debug_Print("Memory Tracking: Alloc %d Usage %uB\n", blocks, bytes);
                reported_blocks = blocks;
                reported_usage = bytes;
            }
            UnlockList();
        }
        if (++cycles > 60) {
            Memory_CheckAll();
            Memory_DumpAll();
            cycles = 0;
        }
        if (stop)
            return nullptr;
    }
}

int Memory_Init(int list_blocks) {
    if (!entries)
        entries = new std::unordered_map<const void *, Entry>;
    listing.store(list_blocks);
    MutexStruct *mutex = nullptr;
    int result = Mutex_Create(&mutex);
    tracking_mutex.store(mutex);
    if (Debug_GetFlags() & DEBUG_MEMTEST) {
        if (Signal_Create(&monitor_stop) && !Platform_ThreadStart(&monitor, Monitor, nullptr))
            Signal_Destroy(&monitor_stop);
    }
    return result;
}

int Memory_Shutdown(void) {
    if (monitor) {
        Signal_Set(monitor_stop, 1);
        Platform_ThreadJoin(monitor, 10000);
        Platform_ThreadRelease(&monitor);
        Signal_Destroy(&monitor_stop);
    }
    if (listing.load() && LockList()) {
        for (Entry *entry = newest; entry; entry = entry->older) {
            Debug_Lock(__FILE__, __LINE__);
            Debug_Print("Memory Tracking: 0X%08I64X Not deallocated [%dB / %s @ Line %d]\n",
                        Address(entry->user - GUARD), entry->length, entry->file, entry->line);
        }
        newest = nullptr;
        entries->clear();
        UnlockList();
    }
    MutexStruct *mutex = tracking_mutex.exchange(nullptr);
    Mutex_Destroy(&mutex);
    return 1;
}
