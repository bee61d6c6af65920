// The digest of a job's output, fed in order.
#include "download/sink.h"
#include "download/digest.h"

#include "dax-core/dax-core.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

struct DownloadSinkStruct {
    DownloadHashesStruct *hashes = nullptr;
    DownloadDigestStruct *helper = nullptr; // null: hashed on the caller's thread
    int64_t hashed = 0;                     // bytes of the output, from its first, in the digest
    int64_t body_start = 0;                 // where in the output the present body begins
    FileStruct *followed = nullptr;         // the file read back for the digest
    std::vector<char> block;                // reading back, sized once
    DownloadHashesStruct *late = nullptr;   // digests made after the body, by reading it back
};

int DownloadSink_Create(DownloadSinkStruct **sink) {
    DEBUG_ASSERT_POINTER(sink);
    *sink = new (std::nothrow) DownloadSinkStruct;
    if (!*sink)
        return 0;
    if (!DownloadHashes_Create(&(*sink)->hashes)) {
        delete *sink;
        *sink = nullptr;
        return 0;
    }
    return 1;
}

void DownloadSink_Destroy(DownloadSinkStruct **sink) {
    if (!*sink)
        return;
    DownloadDigest_Finish(&(*sink)->helper);
    DownloadHashes_Destroy(&(*sink)->hashes);
    DownloadHashes_Destroy(&(*sink)->late);
    delete *sink;
    *sink = nullptr;
}

Md5Struct *DownloadSink_GetMd5(DownloadSinkStruct *sink) {
    return DownloadHashes_GetMd5(sink->hashes);
}

void DownloadSink_SelectHashes(DownloadSinkStruct *sink, uint32_t algorithms) {
    DownloadHashes_Select(sink->hashes, algorithms);
}

int DownloadSink_AddHashes(DownloadSinkStruct *sink, uint32_t algorithms) {
    if (sink->hashed > 0 || sink->helper)
        return 0;
    DownloadHashes_Select(sink->hashes, DownloadHashes_Selected(sink->hashes) | algorithms);
    DownloadHashes_Reset(sink->hashes);
    return 1;
}

std::string DownloadSink_GetHex(DownloadSinkStruct *sink, uint32_t algorithm) {
    std::string hex = DownloadHashes_Hex(sink->hashes, algorithm);
    if (hex.empty() && sink->late)
        hex = DownloadHashes_Hex(sink->late, algorithm);
    return hex;
}

int DownloadSink_HashLate(DownloadSinkStruct *sink, FileStruct *file, uint32_t algorithms,
                          int64_t size) {
    DownloadHashes_Destroy(&sink->late);
    DownloadHashesStruct *late = nullptr;
    if (!file || !File_IsOpen(file) || !DownloadHashes_Create(&late))
        return 0;
    DownloadHashes_Select(late, algorithms);
    DownloadHashes_Reset(late);
    std::vector<char> block((size_t)std::min<int64_t>(1 << 20, std::max<int64_t>(size, 1)));
    int32_t got = 0;
    for (int64_t at = 0; at < size; at += got) {
        int32_t want = (int32_t)std::min<int64_t>((int64_t)block.size(), size - at);
        if (!File_ReadAt(file, at, block.data(), want, &got) || got <= 0) {
            DownloadHashes_Destroy(&late);
            return 0;
        }
        DownloadHashes_Update(late, block.data(), (size_t)got);
    }
    DownloadHashes_Finish(late);
    sink->late = late;
    return 1;
}

static void Hash(DownloadSinkStruct *sink, const void *data, int32_t length) {
    if (length <= 0)
        return;
    if (sink->helper)
        DownloadDigest_Add(sink->helper, data, length);
    else
        DownloadHashes_Update(sink->hashes, data, (size_t)length);
}

void DownloadSink_Restart(DownloadSinkStruct *sink) {
    DownloadDigest_Finish(&sink->helper);
    DownloadHashes_Reset(sink->hashes);
    DownloadHashes_Destroy(&sink->late);
    sink->hashed = sink->body_start = 0;
    sink->followed = nullptr;
}

// Reads the file back from the digest's end up to end, at most `most` bytes
// this call, through the open file (never by its name again).
static void HashFile(DownloadSinkStruct *sink, FileStruct *file, int64_t end, int64_t most) {
    if (end - sink->hashed > most)
        end = sink->hashed + most;
    if (end <= sink->hashed || !file || !File_IsOpen(file))
        return;
    if (sink->block.empty())
        sink->block.resize((size_t)std::min<int64_t>(1 << 20, end - sink->hashed));
    int32_t got = 0;
    for (; sink->hashed < end; sink->hashed += got) {
        int32_t want = (int32_t)std::min<int64_t>((int64_t)sink->block.size(), end - sink->hashed);
        if (!File_ReadAt(file, sink->hashed, sink->block.data(), want, &got) || got <= 0)
            break; // the digest stays short: DownloadSink_Covers says so
        Hash(sink, sink->block.data(), got);
    }
}

void DownloadSink_BeginBody(DownloadSinkStruct *sink, FileStruct *file, int64_t kept,
                            int64_t total) {
    if (kept == 0)
        DownloadSink_Restart(sink);
    if (!sink->helper && total - sink->hashed >= DOWNLOAD_DIGEST_HELPER_SIZE)
        sink->helper = DownloadDigest_Start(sink->hashes);
    HashFile(sink, file, kept, INT64_MAX);
    sink->body_start = kept;
}

void DownloadSink_Add(DownloadSinkStruct *sink, int64_t at, const void *data, int32_t length) {
    int64_t place = sink->body_start + at;
    int64_t skip = sink->hashed > place ? std::min<int64_t>(sink->hashed - place, length) : 0;
    Hash(sink, (const char *)data + skip, length - (int32_t)skip);
    sink->hashed += length - skip;
}

void DownloadSink_HashFileUpTo(DownloadSinkStruct *sink, FileStruct *file, int64_t end) {
    HashFile(sink, file, end, INT64_MAX);
}

void DownloadSink_FollowFile(DownloadSinkStruct *sink, FileStruct *file) {
    sink->followed = file;
    if (!sink->helper)
        sink->helper = DownloadDigest_Start(sink->hashes);
    if (sink->helper)
        DownloadDigest_FollowFile(sink->helper, file, sink->hashed);
}

void DownloadSink_SetPrefix(DownloadSinkStruct *sink, int64_t end, int64_t most) {
    if (!sink->helper) {
        HashFile(sink, sink->followed, end, most);
        return;
    }
    DownloadDigest_SetFileEnd(sink->helper, end);
    sink->hashed = std::max(sink->hashed, end);
}

void DownloadSink_StopHashing(DownloadSinkStruct *sink) {
    DownloadDigest_Finish(&sink->helper);
    sink->followed = nullptr;
}

int DownloadSink_Covers(DownloadSinkStruct *sink, uint64_t size) {
    return DownloadHashes_Count(sink->hashes) == size ? 1 : 0;
}

void DownloadSink_Finish(DownloadSinkStruct *sink) {
    DownloadSink_StopHashing(sink);
    DownloadHashes_Finish(sink->hashes);
}

// Bodies echoed to standard output: one piece at a time. Its own lock, not
// the diagnostics lock, so a reader that is slow to take the bytes holds up
// no other job's error lines.
static std::mutex standard_output_lock;

int DownloadSink_WriteStandardOutput(const void *data, int32_t length) {
    std::lock_guard<std::mutex> guard(standard_output_lock);
    return Platform_Write(STDOUT_FILENO, (const char *)data, (size_t)length) == 1 ? 1 : 0;
}
