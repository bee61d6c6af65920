/*
 * Tests the tracked allocator. Each block has a 12-byte 0xCC guard before a zeroed user area, and
 * an 0xAA guard after the area once its size is rounded up to 8. The guards are checked on free,
 * and live blocks can be listed and checked. The fixture starts file logging and then
 * Memory_Init(1) before each test, and shuts them down in reverse order, so every report lands in
 * the temporary debug.log.
 */
#include "dax-core/dax-core.h"
#include "debug_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex>

namespace {

class Memory : public DebugLogTest {
  protected:
    void SetUp() override {
        DebugLogTest::SetUp();
        Start(DEBUG_FILE);
        Memory_Init(1);
    }
    void TearDown() override {
        Memory_Shutdown();
        DebugLogTest::TearDown();
    }
    // Formats an address as the log does: "0X" and at least 8 uppercase hex digits.
    static std::string Hex(const void *pointer) {
        char text[32];
        snprintf(text, sizeof text, "0X%08llX", (unsigned long long)(uintptr_t)pointer);
        return text;
    }
};

// A 1-byte request adds 32 bytes of usage: 12 guard bytes, a user area rounded up to 8, and 12
// more guard bytes.
TEST_F(Memory, BlockHasGuardsAroundAZeroedUserArea) {
    int32_t blocks_before, blocks_after;
    uint32_t usage_before, usage_after;
    Memory_GetUsage(&blocks_before, &usage_before);
    unsigned char *user = (unsigned char *)MEMORY_ALLOC(1);
    ASSERT_NE(user, nullptr);
    Memory_GetUsage(&blocks_after, &usage_after);
    EXPECT_EQ(blocks_after, blocks_before + 1);
    EXPECT_EQ(usage_after, usage_before + 32);
    for (int i = -12; i < 0; i++)
        EXPECT_EQ(user[i], 0xCC) << i;
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(user[i], 0) << i;
    for (int i = 8; i < 20; i++)
        EXPECT_EQ(user[i], 0xAA) << i;
    // A good free nulls the caller's pointer and restores both the block count and the usage.
    EXPECT_EQ(MEMORY_FREE(&user, 1), 1);
    EXPECT_EQ(user, nullptr);
    Memory_GetUsage(&blocks_after, &usage_after);
    EXPECT_EQ(blocks_after, blocks_before);
    EXPECT_EQ(usage_after, usage_before);
    EXPECT_EQ(Log(), "");
}

// Every user area starts on a multiple of 16, whatever the requested size.
TEST_F(Memory, UserAreasAreAlignedForAnyRecord) {
    for (int32_t size : {1, 7, 8, 13, 16, 24, 100, 4096}) {
        void *user = MEMORY_ALLOC(size);
        EXPECT_EQ((uintptr_t)user % 16, 0u) << size;
        EXPECT_EQ(MEMORY_FREE(&user, size), 1);
    }
}

// Sizes of 0 and below are logged with the caller's file and line. A free with size 0 returns 0
// and leaves the pointer unchanged.
TEST_F(Memory, InvalidSizesAreRefused) {
    EXPECT_EQ(Memory_Alloc(0, "here.cpp", 7), nullptr);
    EXPECT_EQ(Memory_Alloc(-5, "here.cpp", 8), nullptr);
    void *user = MEMORY_ALLOC(8);
    EXPECT_EQ(Memory_Free(&user, 0, "here.cpp", 9), 0);
    EXPECT_NE(user, nullptr);
    EXPECT_EQ(MEMORY_FREE(&user, 8), 1);
    EXPECT_EQ(Log(), "Memory Tracking: Invalid memory size [0B / here.cpp @ Line 7]\n"
                     "Memory Tracking: Invalid memory size [-5B / here.cpp @ Line 8]\n"
                     "Memory Tracking: Invalid memory size [0B / here.cpp @ Line 9]\n");
}

// A damaged guard makes the free return 0, keeps the pointer, and writes a report line plus one
// hex-dump row. The free size decides where the after-guard is looked for: at the user address
// plus that size rounded up to 8, for example 24 for size 24. An underrun is reported at 12 below
// the user area.
TEST_F(Memory, DamagedGuardsAreReportedAndTheBlockKept) {
    struct {
        int32_t size;
        int offset; // the byte written, relative to the user area
        int32_t free_size;
        const char *report;
    } cases[] = {
        {16, 16, 16, "Buffer overflow \\[After 1 Size 16B / t.cpp @ Line 3\\]"},
        {16, -1, 16, "Buffer underrun \\[Before 1 Size 16B / t.cpp @ Line 3\\]"},
        // a wrong size finds no intact guard where it looks
        {16, 0, 24, "Buffer overflow \\[After 12 Size 24B / t.cpp @ Line 3\\]"},
        {16, 0, 8, "Buffer overflow \\[After 8 Size 8B / t.cpp @ Line 3\\]"},
    };
    for (const auto &c : cases) {
        // Restarting the log empties debug.log, so each case sees only its own two lines.
        Debug_Shutdown();
        Start(DEBUG_FILE);
        unsigned char *user = (unsigned char *)MEMORY_ALLOC(c.size);
        unsigned char saved = user[c.offset];
        user[c.offset] = 1;
        unsigned char *kept = user;
        EXPECT_EQ(Memory_Free(&user, c.free_size, "t.cpp", 3), 0) << c.report;
        EXPECT_EQ(user, kept) << c.report;
        std::vector<std::string> lines = SplitLines(Log());
        ASSERT_EQ(lines.size(), 2u) << c.report;
        const void *guard = c.offset < 0 ? user - 12 : user + (c.free_size + 7) / 8 * 8;
        EXPECT_TRUE(std::regex_match(lines[0],
                                     std::regex("Memory Tracking: " + Hex(guard) + " " + c.report)))
            << lines[0];
        EXPECT_TRUE(
            std::regex_match(lines[1], std::regex("00000000: ([0-9a-f]{2} ){16}\\[ .* \\]")))
            << lines[1];
        // The saved byte is put back so the final free with the right size succeeds.
        user[c.offset] = saved;
        EXPECT_EQ(MEMORY_FREE(&user, c.size), 1);
    }
}

// 13 rounds up to 16, so bytes 13 to 15 are padding in front of the after-guard, and writing them
// is not reported.
TEST_F(Memory, PaddingUpToTheRoundedSizeIsNotGuarded) {
    unsigned char *user = (unsigned char *)MEMORY_ALLOC(13);
    user[13] = user[14] = user[15] = 'x';
    EXPECT_EQ(MEMORY_FREE(&user, 13), 1);
    EXPECT_EQ(Log(), "");
}

// The dump lists live blocks newest first, with their size and place of allocation; the freed
// middle block is gone. CheckAll on intact guards writes nothing.
TEST_F(Memory, DumpListsNewestFirst) {
    void *first = Memory_Alloc(8, "a.cpp", 1);
    void *second = Memory_Alloc(20, "b.cpp", 2);
    void *third = Memory_Alloc(8, "c.cpp", 3);
    EXPECT_EQ(Memory_Free(&second, 20, "b.cpp", 4), 1);
    EXPECT_EQ(Memory_DumpAll(), 1);
    EXPECT_EQ(Memory_CheckAll(), 1);
    EXPECT_EQ(Log(), "Memory: " + Hex(third) + " [8B / c.cpp @ Line 3]\n" +
                         "Memory: " + Hex(first) + " [8B / a.cpp @ Line 1]\n");
    MEMORY_FREE(&first, 8);
    MEMORY_FREE(&third, 8);
}

// Without Memory_Init, allocating and freeing still work, but DumpAll and CheckAll return 0.
TEST(MemoryUntracked, WorksBeforeStartWithoutListing) {
    void *user = MEMORY_ALLOC(40);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Memory_DumpAll(), 0);
    EXPECT_EQ(Memory_CheckAll(), 0);
    EXPECT_EQ(MEMORY_FREE(&user, 40), 1);
}

// A null address for the pointer being freed, or a null file name, ends the process with code 1.
TEST(MemoryDeath, NullAddressIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MEMORY_FREE(nullptr, 8), testing::ExitedWithCode(1), "Invalid pointer");
    EXPECT_EXIT(Memory_Alloc(8, nullptr, 1), testing::ExitedWithCode(1), "Invalid pointer");
}

} // namespace
