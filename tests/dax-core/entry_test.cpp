// The smoke program runs the start-up and shutdown order in its own process.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

// Each test gets its own working directory and a private runtime directory, passed as
// XDG_RUNTIME_DIR, where the debug lock file is created.
class Entry : public ::testing::Test {
  protected:
    void SetUp() override { chmod(runtime_.path().c_str(), 0700); }
    ProcessResult Run(std::vector<std::string> words) {
        // The program path goes first, so it becomes argv[0] of the child.
        words.insert(words.begin(), DAX_ENTRY);
        return RunProcess(words, dir_.path(), {"XDG_RUNTIME_DIR=" + runtime_.path()});
    }
    TempDir dir_, runtime_;
};

TEST_F(Entry, WithoutOptionsNothingIsWritten) {
    ProcessResult result = Run({"lines=3", "leak=1"});
    // The smoke program always returns 1 from main, so 1 is its normal exit code.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(FileExists(dir_.file("debug.log")));
}

TEST_F(Entry, WindowAndDebugWriteToStandardOutput) {
    for (const char *word : {"/WINDOW", "-debug"}) {
        ProcessResult result = Run({word, "tag=W", "lines=1"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "W 0000 WWWWWWWW\n") << word;
    }
}

TEST_F(Entry, LeakReportListsBlocksNewestFirst) {
    ProcessResult result = Run({"file", "leak=3"});
    std::vector<std::string> lines = SplitLines(ReadFile(dir_.file("debug.log")));
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 3; i++) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, std::regex("block 0X([0-9A-F]+)")));
        unsigned long long user = std::stoull(match[1].str(), nullptr, 16);
        char expected[128];
        snprintf(expected, sizeof expected,
                 "Memory Tracking: 0X%08llX Not deallocated [16B / tests/dax-core/entry_main.cpp "
                 "@ Line ",
                 user - 12);
        EXPECT_EQ(lines[5 - i].rfind(expected, 0), 0u) << lines[5 - i];
    }
}

// The lock file name ends in the CRC of the UTF-16 program path, written as 8 uppercase hex
// digits. The file must have mode 0600.
TEST_F(Entry, DebugLockFileIsNamedAfterTheProgramAndPrivate) {
    Run({"file", "lines=1"});
    char16_t path[1024];
    String_Utf8ToWide(path, DAX_ENTRY, 1024);
    uint32_t crc;
    String_ChecksumWide(path, &crc);
    char name[128];
    snprintf(name, sizeof name, "dax-lib-Global_DaxLibDebug@%08X.lock", crc);
    struct stat info;
    ASSERT_EQ(stat(runtime_.file(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each line is written in ten separate appends; the shared debug lock keeps
// two processes from interleaving inside a line.
TEST_F(Entry, TwoProcessesShareTheDebugLock) {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_.path()};
    // Each process writes 400 lines into the same appended debug.log, so 800 lines must appear,
    // and each must match one tag's pattern completely.
    int a = StartProcess({DAX_ENTRY, "file", "append", "tag=A", "lines=400"}, dir_.path(), env);
    int b = StartProcess({DAX_ENTRY, "file", "append", "tag=B", "lines=400"}, dir_.path(), env);
    EXPECT_EQ(WaitProcess(a), 1);
    EXPECT_EQ(WaitProcess(b), 1);
    std::vector<std::string> lines = SplitLines(ReadFile(dir_.file("debug.log")));
    EXPECT_EQ(lines.size(), 800u);
    std::regex line("(A [0-9]{4} A{8})|(B [0-9]{4} B{8})");
    int bad = 0;
    for (const std::string &text : lines)
        bad += !std::regex_match(text, line);
    EXPECT_EQ(bad, 0);
}

// With memtest, an "Alloc" line appears only after a change: the idle run writes none. One leaked
// 16-byte block shows as 40 bytes, which is 12 + 16 + 12 with its guards. The 1300 ms sleep keeps
// the process running while the monitor looks.
TEST_F(Entry, MemoryMonitorReportsChangesOnly) {
    ProcessResult idle = Run({"file", "memtest", "sleep=1300"});
    EXPECT_EQ(ReadFile(dir_.file("debug.log")).find("Memory Tracking: Alloc"), std::string::npos);
    Run({"file", "memtest", "leak=1", "sleep=1300"});
    std::string log = ReadFile(dir_.file("debug.log"));
    EXPECT_NE(log.find("Memory Tracking: Alloc 1 Usage 40B\n"), std::string::npos) << log;
}

} // namespace
