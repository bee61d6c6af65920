/*
 * Tests the MD5 routines through a fixture that creates and initialises one context per test and
 * destroys it afterwards. Digest re-initialises the context, feeds the data in pieces of a chosen
 * size, finishes it and reads the hex text, so one context serves many inputs. Known digests are
 * checked when fed whole and when fed in chunk sizes around the 64-byte block. A zero-length
 * update and a request for text before Md5_Final are checked to return 0.
 */
#include "md5/md5.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Md5 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Md5_Create(&md_), 1);
        Md5_Init(md_);
    }
    void TearDown() override { Md5_Destroy(&md_); }
    std::string Text() {
        // Room for the 32 hex digits and the terminating zero.
        char text[40];
        Md5_GetDigestText(md_, text, sizeof text);
        return text;
    }
    std::string Digest(const std::string &data, size_t chunk) {
        // Re-initialising here lets one test compute several digests with the same context.
        Md5_Init(md_);
        for (size_t at = 0; at < data.size(); at += chunk)
            Md5_Update(md_, data.data() + at, (uint32_t)std::min(chunk, data.size() - at));
        Md5_Final(md_);
        return Text();
    }
    Md5Struct *md_ = nullptr;
};

TEST_F(Md5, Rfc1321Suite) {
    struct {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"}, // needs a second padding block
    };
    // A chunk of size plus one makes each input go in as one Update call. The empty input takes
    // none, because the loop condition 0 < 0 fails at once.
    for (const auto &c : cases)
        EXPECT_EQ(Digest(c.input, c.input.size() + 1), c.digest) << c.input;
}

TEST_F(Md5, ChunkedFeedingGivesTheSameDigest) {
    std::string data;
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 256; b++)
            data.push_back((char)b);
    // The data is 1024 bytes (the values 0 to 255, four times over). The sizes 1, 63, 64, 65 and
    // 1024 fall below, on and above the 64-byte block, so bytes left over from one call must join
    // the next call's block.
    for (size_t chunk : {1u, 63u, 64u, 65u, 1024u})
        EXPECT_EQ(Digest(data, chunk), "b2ea9f7fcea831a4a63b213f41a8855b") << chunk;
}

// A zero-length update returns 0. Text asked for before Md5_Final returns 0 and leaves an empty
// string in the buffer. Finishing without any data gives the digest of empty input.
TEST_F(Md5, EmptyUpdateAndUnfinishedText) {
    EXPECT_EQ(Md5_Update(md_, "x", 0), 0);
    char text[40] = "junk";
    EXPECT_EQ(Md5_GetDigestText(md_, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    Md5_Final(md_);
    EXPECT_EQ(Text(), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
