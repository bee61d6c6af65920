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
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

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
    uint64_t order; // when it was made: reports list the newest first
};

// Blocks are listed in shards by address, each with its own lock, so
// threads that allocate at the same time seldom wait for each other; a free
// finds its entry without walking anything. Reports gather every shard and
// order the entries by age.
struct Shard {
    // Guards entries. A leaf: nothing else is locked while it is held (the
    // diagnostics lock only after it is released).
    std::mutex lock;
    std::unordered_map<const void *, Entry> entries;
};
static const size_t SHARDS = 16;
static Shard *shards = nullptr;
static std::atomic<uint64_t> next_order{0};

static std::atomic<int> listing{0};
static std::atomic<int> tracking{0}; // between Memory_Init and Memory_Shutdown
static std::atomic<int32_t> block_count{0};
static std::atomic<uint32_t> usage{0};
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

static bool Listing(void) {
    return listing.load() && tracking.load() && shards;
}

static Shard &ShardOf(const void *user) {
    uintptr_t at = (uintptr_t)user;
    return shards[((at >> 4) ^ (at >> 12)) % SHARDS];
}

// Every listed entry, newest first.
static std::vector<Entry> Listed(void) {
    std::vector<Entry> all;
    if (!shards)
        return all;
    for (size_t i = 0; i < SHARDS; i++) {
        std::lock_guard<std::mutex> guard(shards[i].lock);
        for (const auto &item : shards[i].entries)
            all.push_back(item.second);
    }
    std::sort(all.begin(), all.end(),
              [](const Entry &a, const Entry &b) { return a.order > b.order; });
    return all;
}

static void InvalidSize(int32_t size, const char *file, int32_t line) {
    DEBUG_LOCK();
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
        DEBUG_LOCK();
        Debug_Print("Memory Tracking: 0X%08I64X Allocation failed on [%dB %s @ Line %d]\n", 0ull,
                    size, file, line);
        return nullptr;
    }
    unsigned char *user = block + HEADER;
    memset(user - GUARD, LEAD_BYTE, GUARD);
    memset(user + rounded, TRAIL_BYTE, GUARD);
    if (Listing()) {
        Shard &shard = ShardOf(user);
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.entries[user] = Entry{user, (int32_t)rounded, file, line, next_order++};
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
    if (Listing()) {
        Shard &shard = ShardOf(user);
        std::lock_guard<std::mutex> guard(shard.lock);
        auto found = shard.entries.find(user);
        if (found != shard.entries.end())
            length = found->second.length;
    }
    return length;
}

static void ReportDamage(const char *what, const unsigned char *guard, int damaged, int32_t size,
                         const char *file, int32_t line, const unsigned char *shown) {
    DEBUG_LOCK();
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
    if (Listing()) {
        Shard &shard = ShardOf(user);
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.entries.erase(user);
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
    if (!tracking.load())
        return 0;
    for (Entry &entry : Listed())
        Memory_CheckBlock(&entry.user, entry.length, entry.file, entry.line);
    return 1;
}

int Memory_DumpAll(void) {
    if (!tracking.load())
        return 0;
    for (const Entry &entry : Listed()) {
        DEBUG_LOCK();
        Debug_Print("Memory: 0X%08I64X [%dB / %s @ Line %d]\n", Address(entry.user), entry.length,
                    entry.file, entry.line);
    }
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
        int32_t blocks = block_count.load();
        uint32_t bytes = usage.load();
        if (blocks != reported_blocks || bytes != reported_usage) {
            DEBUG_LOCK();
            Debug_Print("Memory Tracking: Alloc %d Usage %uB\n", blocks, bytes);
            reported_blocks = blocks;
            reported_usage = bytes;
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
    if (!shards)
        shards = new Shard[SHARDS];
    listing.store(list_blocks);
    tracking.store(1);
    if (Debug_GetFlags() & DEBUG_MEMTEST) {
        if (Signal_Create(&monitor_stop) && !Platform_ThreadStart(&monitor, Monitor, nullptr))
            Signal_Destroy(&monitor_stop);
    }
    return 1;
}

int Memory_Shutdown(void) {
    if (monitor) {
        Signal_Set(monitor_stop, 1);
        Platform_ThreadJoin(monitor, 10000);
        Platform_ThreadRelease(&monitor);
        Signal_Destroy(&monitor_stop);
    }
    if (Listing()) {
        for (const Entry &entry : Listed()) {
            DEBUG_LOCK();
            Debug_Print("Memory Tracking: 0X%08I64X Not deallocated [%dB / %s @ Line %d]\n",
                        Address(entry.user - GUARD), entry.length, entry.file, entry.line);
        }
        for (size_t i = 0; i < SHARDS; i++) {
            std::lock_guard<std::mutex> guard(shards[i].lock);
            shards[i].entries.clear();
        }
    }
    tracking.store(0);
    return 1;
}
