// The helper that hashes a large body beside its transfer.
#include "download/digest.h"

#include "file/file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {
const size_t BLOCK_SIZE = 512 * 1024;
const size_t BLOCKS = 4;
} // namespace

struct DownloadDigestStruct {
    DownloadHashesStruct *hashes;
    std::mutex lock;
    std::condition_variable filled, emptied;
    std::vector<unsigned char> blocks[BLOCKS];
    size_t used[BLOCKS] = {};
    size_t first = 0;   // the oldest block handed to the helper
    size_t handed = 0;  // blocks handed and not yet hashed
    size_t filling = 0; // the block the worker fills
    bool ending = false;
    // Following a file: its bytes from file_done up to file_end are hashed
    // by the helper itself, read back, once the ring is empty.
    FileStruct *file = nullptr;
    int64_t file_done = 0;
    int64_t file_end = 0;
    std::thread helper;
};

// Reads back and hashes up to 1 MiB of the followed file; false when the
// file gives nothing (it is then no longer followed).
static bool HashFromFile(DownloadDigestStruct *digest, std::unique_lock<std::mutex> &guard,
                         std::vector<unsigned char> &block) {
    int64_t at = digest->file_done;
    int32_t want = (int32_t)std::min<int64_t>((int64_t)BLOCK_SIZE * 2, digest->file_end - at);
    guard.unlock();
    block.resize(BLOCK_SIZE * 2);
    int32_t got = 0;
    bool read = File_ReadAt(digest->file, at, block.data(), want, &got) && got > 0;
    if (read)
        DownloadHashes_Update(digest->hashes, block.data(), (size_t)got);
    guard.lock();
    if (!read) {
        digest->file_end = digest->file_done;
        return false;
    }
    digest->file_done += got;
    return true;
}

static void Hash(DownloadDigestStruct *digest) {
    std::unique_lock<std::mutex> guard(digest->lock);
    std::vector<unsigned char> block;
    for (;;) {
        digest->filled.wait(guard, [digest] {
            return digest->handed > 0 || digest->ending || digest->file_end > digest->file_done;
        });
        if (digest->handed == 0 && digest->file_end > digest->file_done) {
            HashFromFile(digest, guard, block);
            continue;
        }
        if (digest->handed == 0)
            return; // ending, and nothing left
        size_t block = digest->first;
        guard.unlock();
        DownloadHashes_Update(digest->hashes, digest->blocks[block].data(), digest->used[block]);
        guard.lock();
        digest->used[block] = 0;
        digest->first = (block + 1) % BLOCKS;
        digest->handed--;
        digest->emptied.notify_one();
    }
}

DownloadDigestStruct *DownloadDigest_Start(DownloadHashesStruct *hashes) {
    auto *digest = new (std::nothrow) DownloadDigestStruct;
    if (!digest)
        return nullptr;
    digest->hashes = hashes;
    try {
        for (auto &block : digest->blocks)
            block.resize(BLOCK_SIZE);
        digest->helper = std::thread(Hash, digest);
    } catch (...) {
        delete digest;
        return nullptr;
    }
    return digest;
}

// Gives the block being filled to the helper, waiting for an empty one.
static void Hand(DownloadDigestStruct *digest) {
    std::unique_lock<std::mutex> guard(digest->lock);
    digest->handed++;
    digest->filled.notify_one();
    digest->emptied.wait(guard, [digest] { return digest->handed < BLOCKS; });
    digest->filling = (digest->first + digest->handed) % BLOCKS;
}

void DownloadDigest_Add(DownloadDigestStruct *digest, const void *data, int32_t length) {
    const unsigned char *bytes = (const unsigned char *)data;
    size_t left = length > 0 ? (size_t)length : 0;
    while (left > 0) {
        size_t block = digest->filling;
        size_t take = BLOCK_SIZE - digest->used[block];
        if (take > left)
            take = left;
        memcpy(digest->blocks[block].data() + digest->used[block], bytes, take);
        digest->used[block] += take;
        bytes += take;
        left -= take;
        if (digest->used[block] == BLOCK_SIZE)
            Hand(digest);
    }
}

void DownloadDigest_FollowFile(DownloadDigestStruct *digest, FileStruct *file, int64_t from) {
    if (digest->used[digest->filling] > 0)
        Hand(digest);
    std::lock_guard<std::mutex> guard(digest->lock);
    digest->file = file;
    digest->file_done = digest->file_end = from;
}

void DownloadDigest_SetFileEnd(DownloadDigestStruct *digest, int64_t end) {
    std::lock_guard<std::mutex> guard(digest->lock);
    if (end > digest->file_end) {
        digest->file_end = end;
        digest->filled.notify_one();
    }
}

void DownloadDigest_Finish(DownloadDigestStruct **digest) {
    DownloadDigestStruct *record = *digest;
    if (!record)
        return;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        if (record->used[record->filling] > 0)
            record->handed++;
        record->ending = true;
        record->filled.notify_one();
    }
    record->helper.join();
    delete record;
    *digest = nullptr;
}
