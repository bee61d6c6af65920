/*
 * Checks the streaming digest helpers against coreutils. Bytes fed in pieces through a
 * DownloadDigest, or straight through DownloadHashes_Update, must give the hex that md5sum,
 * sha256sum or sha512sum prints for the same bytes, and a count equal to the bytes fed. Each test
 * keeps one order of calls: create, select, reset, feed, finish, read the count and hex, destroy.
 * An algorithm that is not selected reads back as an empty string.
 */
#include "download/digest.h"
#include "download/hashes.h"

#include "test_support.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What coreutils' md5sum, sha256sum or sha512sum says of the file.
std::string Coreutils(const char *program, const std::string &path) {
    ProcessResult result = RunProcess({std::string("/usr/bin/") + program, path}, "");
    // The tools print the hex, a space and the file name, so the text before the first space is
    // the digest; with no space at all, npos keeps the whole output.
    return result.out.substr(0, result.out.find(' '));
}

// Pieces of every size around the helper's block size give the digests of
// the whole, in order, as coreutils computes them.
TEST(DownloadDigest, PiecesGiveTheDigestsOfTheWhole) {
    TempDir dir;
    // 1 << 20 is 1,048,576 bytes; the cases below put piece boundaries just before, on and after
    // multiples of it.
    const int32_t block = 1 << 20;
    // Each row lists piece lengths fed in order; the empty row hashes no bytes at all, and the
    // eleven 100000-byte pieces total 1,100,000, so a block boundary falls inside a piece.
    std::vector<std::vector<int32_t>> cases = {
        {},
        {1},
        {55, 1, 8}, // around SHA-256's and MD5's 64-byte blocks and their padding
        {111, 1, 16},
        {block - 1, 1},
        {block, block, block},
        {block + 1, 7, 3 * block + 5},
        {100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000},
        {9 * block + 7},
    };
    for (const auto &pieces : cases) {
        size_t total = 0;
        for (int32_t piece : pieces)
            total += (size_t)piece;
        std::string bytes = RandomBytes(total, (unsigned)pieces.size());
        WriteFile(dir.file("bytes"), bytes);
        DownloadHashesStruct *hashes = nullptr;
        ASSERT_EQ(DownloadHashes_Create(&hashes), 1);
        // A selection takes effect at the next Reset, as the second test shows, so Reset follows
        // it before any byte is fed.
        DownloadHashes_Select(hashes, DOWNLOAD_HASH_SHA256 | DOWNLOAD_HASH_SHA512);
        DownloadHashes_Reset(hashes);
        DownloadDigestStruct *digest = DownloadDigest_Start(hashes);
        ASSERT_NE(digest, nullptr);
        size_t at = 0;
        for (int32_t piece : pieces) {
            DownloadDigest_Add(digest, bytes.data() + at, piece);
            at += (size_t)piece;
        }
        // Finish takes the pointer's address and clears it, which is checked next; the hashes are
        // finished on their own afterwards, and only then are the count and hex read.
        DownloadDigest_Finish(&digest);
        EXPECT_EQ(digest, nullptr);
        DownloadHashes_Finish(hashes);
        EXPECT_EQ(DownloadHashes_Count(hashes), total);
        const struct {
            uint32_t algorithm;
            const char *program;
        } algorithms[] = {{DOWNLOAD_HASH_MD5, "md5sum"},
                          {DOWNLOAD_HASH_SHA256, "sha256sum"},
                          {DOWNLOAD_HASH_SHA512, "sha512sum"}};
        // MD5 is expected too although only SHA-256 and SHA-512 were selected, so this selection
        // does not switch MD5 off.
        for (const auto &row : algorithms)
            EXPECT_EQ(DownloadHashes_Hex(hashes, row.algorithm),
                      Coreutils(row.program, dir.file("bytes")))
                << row.program << ", " << pieces.size() << " pieces, " << total << " bytes";
        DownloadHashes_Destroy(&hashes);
    }
}

// Only what is selected is computed; a selection holds from the next reset.
TEST(DownloadDigest, OnlyTheSelectedDigests) {
    DownloadHashesStruct *hashes = nullptr;
    ASSERT_EQ(DownloadHashes_Create(&hashes), 1);
    // Neither Select nor Reset comes before this update, yet MD5 is expected below while SHA-256
    // reads empty.
    DownloadHashes_Update(hashes, "abc", 3);
    DownloadHashes_Finish(hashes);
    EXPECT_EQ(DownloadHashes_Hex(hashes, DOWNLOAD_HASH_MD5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DownloadHashes_Hex(hashes, DOWNLOAD_HASH_SHA256), "");
    DownloadHashes_Select(hashes, DOWNLOAD_HASH_SHA256);
    // The reset starts the digests over, so the next update hashes "abc" on its own.
    DownloadHashes_Reset(hashes);
    DownloadHashes_Update(hashes, "abc", 3);
    DownloadHashes_Finish(hashes);
    EXPECT_EQ(DownloadHashes_Hex(hashes, DOWNLOAD_HASH_SHA256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DownloadHashes_Hex(hashes, DOWNLOAD_HASH_SHA512), "");
    DownloadHashes_Destroy(&hashes);
}

// Past 4 GiB the counts and digests still hold (a 32-bit count would wrap).
TEST(DownloadDigest, PastFourGibibytes) {
    // 4 GiB + 3 is 4,294,967,299 bytes; a count kept in 32 bits would read 3.
    const uint64_t total = (4ull << 30) + 3;
    // coreutils' sum of the same bytes, computed meanwhile.
    std::future<ProcessResult> reference = std::async(std::launch::async, [&] {
        // sha256sum of as many zero bytes runs on its own thread while this thread hashes, so the
        // two long computations overlap; head -c cuts the endless /dev/zero to the total.
        return RunProcess(
            {"/bin/sh", "-c", "head -c " + std::to_string(total) + " /dev/zero | sha256sum"}, "");
    });
    DownloadHashesStruct *hashes = nullptr;
    ASSERT_EQ(DownloadHashes_Create(&hashes), 1);
    DownloadHashes_Select(hashes, DOWNLOAD_HASH_SHA256);
    DownloadHashes_Reset(hashes);
    // 8 MiB of zeros reused for every update: 512 full pieces, then a last piece of 3 bytes.
    std::vector<char> zeros(8 << 20, 0);
    for (uint64_t at = 0; at < total;) {
        size_t piece = (size_t)std::min<uint64_t>(zeros.size(), total - at);
        DownloadHashes_Update(hashes, zeros.data(), piece);
        at += piece;
    }
    DownloadHashes_Finish(hashes);
    EXPECT_EQ(DownloadHashes_Count(hashes), total);
    // get() waits for the shell to end; the tool prints the hex, a space and a dash for standard
    // input, so the hex is cut at the space.
    std::string expected = reference.get().out;
    EXPECT_EQ(DownloadHashes_Hex(hashes, DOWNLOAD_HASH_SHA256),
              expected.substr(0, expected.find(' ')));
    DownloadHashes_Destroy(&hashes);
}

} // namespace
