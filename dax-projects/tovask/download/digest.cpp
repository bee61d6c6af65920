// The helpers that hash a large body beside its transfer.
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
// Blocks in the ring: 2 MiB for MD5 alone; 8 MiB when a SHA lane runs
// beside it. Three threads (the writer and two lanes) then share two
// cores, and a disk that holds the writer back (dirty pages throttled)
// makes the body come in bursts: a ring this deep lets the lanes hash on
// through the pauses instead of stalling the writer at each burst (a 1 GiB
// download with SHA-256 took 1.16 x the time of MD5 alone with 2 MiB,
// 1.01 x with 8 MiB). MD5 alone keeps the small ring: many large files at
// once would each hold the deep one for nothing, the cores being busy.
const size_t BLOCKS_ONE_LANE = 4;
const size_t BLOCKS = 16;
// The MD5 lane, and the lane of the SHA digests when any is computed: on
// two cores they run side by side, each over the same blocks in order.
const uint32_t LANE_HASHES[2] = {DOWNLOAD_HASH_MD5, DOWNLOAD_HASH_SHA256 | DOWNLOAD_HASH_SHA512};
} // namespace

struct DownloadDigestStruct {
    DownloadHashesStruct *hashes;
    std::mutex lock;
    std::condition_variable filled, emptied;
    std::vector<unsigned char> blocks[BLOCKS];
    size_t used[BLOCKS] = {};
    size_t ring = BLOCKS_ONE_LANE; // blocks in use
    uint64_t handed = 0;           // blocks handed to the lanes since the start
    uint64_t done[2] = {};         // blocks each lane hashed
    size_t lanes = 1;
    bool ending = false;
    // Following a file: its bytes from file_done up to file_end are hashed
    // by the first lane itself (every digest), read back, once every lane
    // has hashed every block.
    FileStruct *file = nullptr;
    int64_t file_done = 0;
    int64_t file_end = 0;
    std::thread helpers[2];
};

static size_t Filling(const DownloadDigestStruct *digest) {
    return (size_t)(digest->handed % digest->ring);
}

static uint64_t Slowest(const DownloadDigestStruct *digest) {
    return digest->lanes == 2 ? std::min(digest->done[0], digest->done[1]) : digest->done[0];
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

static void Hash(DownloadDigestStruct *digest, size_t lane) {
    std::unique_lock<std::mutex> guard(digest->lock);
    std::vector<unsigned char> block;
    uint32_t which = digest->lanes == 1 ? DOWNLOAD_HASH_ALL : LANE_HASHES[lane];
    for (;;) {
        // The file is read back only when every lane is done with the blocks.
        auto file_turn = [digest, lane] {
            return lane == 0 && Slowest(digest) == digest->handed &&
                   digest->file_end > digest->file_done;
        };
        digest->filled.wait(guard, [&] {
            return digest->done[lane] < digest->handed || digest->ending || file_turn();
        });
        if (digest->done[lane] == digest->handed) {
            if (file_turn()) {
                HashFromFile(digest, guard, block);
                continue;
            }
            if (digest->ending && (lane != 0 || Slowest(digest) == digest->handed) &&
                !(lane == 0 && digest->file_end > digest->file_done))
                return;                 // nothing left for this lane
            digest->filled.wait(guard); // lane 0 waits for the other lane before the file
            continue;
        }
        size_t index = (size_t)(digest->done[lane] % digest->ring);
        guard.unlock();
        DownloadHashes_UpdateSome(digest->hashes, which, digest->blocks[index].data(),
                                  digest->used[index]);
        guard.lock();
        digest->done[lane]++;
        digest->emptied.notify_all();
        digest->filled.notify_all(); // lane 0 may wait for this one
    }
}

DownloadDigestStruct *DownloadDigest_Start(DownloadHashesStruct *hashes) {
    auto *digest = new (std::nothrow) DownloadDigestStruct;
    if (!digest)
        return nullptr;
    digest->hashes = hashes;
    bool sha = (DownloadHashes_Running(hashes) & LANE_HASHES[1]) != 0;
    digest->lanes = sha && std::thread::hardware_concurrency() > 1 ? 2 : 1;
    digest->ring = digest->lanes == 2 ? BLOCKS : BLOCKS_ONE_LANE;
    try {
        for (size_t i = 0; i < digest->ring; i++)
            digest->blocks[i].resize(BLOCK_SIZE);
        for (size_t lane = 0; lane < digest->lanes; lane++)
            digest->helpers[lane] = std::thread(Hash, digest, lane);
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(digest->lock);
            digest->ending = true;
            digest->filled.notify_all();
        }
        for (std::thread &helper : digest->helpers)
            if (helper.joinable())
                helper.join();
        delete digest;
        return nullptr;
    }
    return digest;
}

// Gives the block being filled to the lanes, waiting for an empty one.
static void Hand(DownloadDigestStruct *digest) {
    std::unique_lock<std::mutex> guard(digest->lock);
    digest->handed++;
    digest->filled.notify_all();
    digest->emptied.wait(guard,
                         [digest] { return digest->handed - Slowest(digest) < digest->ring; });
    digest->used[Filling(digest)] = 0;
}

void DownloadDigest_Add(DownloadDigestStruct *digest, const void *data, int32_t length) {
    const unsigned char *bytes = (const unsigned char *)data;
    size_t left = length > 0 ? (size_t)length : 0;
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
    for (std::thread &helper : record->helpers)
        if (helper.joinable())
            helper.join();
    delete record;
    *digest = nullptr;
}
