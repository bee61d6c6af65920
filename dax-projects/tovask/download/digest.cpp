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
// Blocks in the ring: 2 MiB for MD5 alone; 8 MiB when SHA digests are
// computed too. The adding thread then hashes them itself, and a disk that
// holds it back (dirty pages throttled) makes the body come in bursts: a
// ring this deep lets the helper hash on through the pauses instead of
// stalling the writer at each burst. MD5 alone keeps the small ring: many
// large files at once would each hold the deep one for nothing, the cores
// being busy.
const size_t BLOCKS_MD5 = 4;
const size_t BLOCKS = 16;
const uint32_t SHA_HASHES = DOWNLOAD_HASH_SHA256 | DOWNLOAD_HASH_SHA512;
} // namespace

struct DownloadDigestStruct {
    DownloadHashesStruct *hashes;
    std::mutex lock;
    std::condition_variable filled, emptied;
    std::vector<unsigned char> blocks[BLOCKS];
    size_t used[BLOCKS] = {};
    size_t ring = BLOCKS_MD5; // blocks in use
    uint64_t handed = 0;      // blocks handed to the helper since the start
    uint64_t done = 0;        // blocks it hashed
    // What the helper hashes of the blocks: MD5 only when the adding thread
    // hashes the SHA digests itself (two cores: two busy threads, where a
    // helper for each made three), else every digest.
    uint32_t helper_hashes = DOWNLOAD_HASH_ALL;
    bool ending = false;
    // Following a file: its bytes from file_done up to file_end are hashed
    // by the helper (every digest), read back, once it has hashed every
    // block; nothing is added any more.
    FileStruct *file = nullptr;
    int64_t file_done = 0;
    int64_t file_end = 0;
    std::thread helper;
};

static size_t Filling(const DownloadDigestStruct *digest) {
    return (size_t)(digest->handed % digest->ring);
}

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
        // The file is read back only once every block is hashed.
        auto file_turn = [digest] {
            return digest->done == digest->handed && digest->file_end > digest->file_done;
        };
        digest->filled.wait(
            guard, [&] { return digest->done < digest->handed || digest->ending || file_turn(); });
        if (digest->done == digest->handed) {
            if (file_turn()) {
                HashFromFile(digest, guard, block);
                continue;
            }
            return; // ending, nothing left
        }
        size_t index = (size_t)(digest->done % digest->ring);
        guard.unlock();
        DownloadHashes_UpdateSome(digest->hashes, digest->helper_hashes,
                                  digest->blocks[index].data(), digest->used[index]);
        guard.lock();
        digest->done++;
        digest->emptied.notify_all();
    }
}

DownloadDigestStruct *DownloadDigest_Start(DownloadHashesStruct *hashes) {
    auto *digest = new (std::nothrow) DownloadDigestStruct;
    if (!digest)
        return nullptr;
    digest->hashes = hashes;
    bool sha = (DownloadHashes_Running(hashes) & SHA_HASHES) != 0;
    if (sha && std::thread::hardware_concurrency() > 1)
        digest->helper_hashes = DOWNLOAD_HASH_MD5;
    digest->ring = sha ? BLOCKS : BLOCKS_MD5;
    try {
        for (size_t i = 0; i < digest->ring; i++)
            digest->blocks[i].resize(BLOCK_SIZE);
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
    digest->filled.notify_all();
    digest->emptied.wait(guard, [digest] { return digest->handed - digest->done < digest->ring; });
    digest->used[Filling(digest)] = 0;
}

void DownloadDigest_Add(DownloadDigestStruct *digest, const void *data, int32_t length) {
    const unsigned char *bytes = (const unsigned char *)data;
    size_t left = length > 0 ? (size_t)length : 0;
    if (digest->helper_hashes != DOWNLOAD_HASH_ALL)
        DownloadHashes_UpdateSome(digest->hashes, ~digest->helper_hashes & DOWNLOAD_HASH_ALL, bytes,
                                  left);
    while (left > 0) {
        size_t block = Filling(digest);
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
    if (digest->used[Filling(digest)] > 0)
        Hand(digest);
    std::lock_guard<std::mutex> guard(digest->lock);
    digest->file = file;
    digest->file_done = digest->file_end = from;
}

void DownloadDigest_SetFileEnd(DownloadDigestStruct *digest, int64_t end) {
    std::lock_guard<std::mutex> guard(digest->lock);
    if (end > digest->file_end) {
        digest->file_end = end;
        digest->filled.notify_all();
    }
}

void DownloadDigest_Finish(DownloadDigestStruct **digest) {
    DownloadDigestStruct *record = *digest;
    if (!record)
        return;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        if (record->used[Filling(record)] > 0)
            record->handed++;
        record->ending = true;
        record->filled.notify_all();
    }
    if (record->helper.joinable())
        record->helper.join();
    delete record;
    *digest = nullptr;
}
