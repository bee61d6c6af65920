#include "download/digest.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Text(Md5Struct *md) {
    char text[40];
    Md5_GetDigestText(md, text, sizeof text);
    return text;
}

std::string Inline(const std::string &bytes) {
    Md5Struct *md = nullptr;
    Md5_Create(&md);
    Md5_Init(md);
    Md5_Update(md, bytes.data(), (uint32_t)bytes.size());
    Md5_Final(md);
    std::string text = Text(md);
    Md5_Destroy(&md);
    return text;
}

// Pieces of every size around the helper's block size give the digest of
// the whole, in order.
TEST(DownloadDigest, PiecesGiveTheDigestOfTheWhole) {
    const int32_t block = 1 << 20;
    std::vector<std::vector<int32_t>> cases = {
        {},
        {1},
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
        Md5Struct *md = nullptr;
        Md5_Create(&md);
        Md5_Init(md);
        DownloadDigestStruct *digest = DownloadDigest_Start(md);
        ASSERT_NE(digest, nullptr);
        size_t at = 0;
        for (int32_t piece : pieces) {
            DownloadDigest_Add(digest, bytes.data() + at, piece);
            at += (size_t)piece;
        }
        DownloadDigest_Finish(&digest);
        EXPECT_EQ(digest, nullptr);
        Md5_Final(md);
        EXPECT_EQ(Text(md), Inline(bytes)) << pieces.size() << " pieces, " << total << " bytes";
        Md5_Destroy(&md);
    }
}

} // namespace
