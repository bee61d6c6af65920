/*
 * Tests the debug output: option words turned into flag bits, when and where the log file is
 * written, verbose prefixes, per-thread files, standard output, hex dumps, errno texts, clearing
 * the console line, and fatal checks that end the process with code 1. Most tests use
 * DebugLogTest, so each one runs in its own temporary directory and the relative "debug.log" name
 * lands there.
 */
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "debug_fixture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <pty.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Words match whole tokens in any case after one '-' or '/' is stripped. "verbose2" and "windows"
// set nothing, "perthread" also sets DEBUG_FILE, "debug" sets DEBUG_STDOUT, and the URL-like token
// adds no bit.
TEST(DebugOptions, WordsSetTheirBits) {
    struct {
        const char16_t *line;
        uint32_t flags;
    } cases[] = {
        {u"prog", 0},
        {u"prog -Verbose /window append", DEBUG_VERBOSE | DEBUG_WINDOW | DEBUG_APPEND},
        {u"prog verbose2 windows x", 0},
        {u"prog perthread", DEBUG_FILE | DEBUG_PER_THREAD},
        {u"prog http://a/ /FILE memtest -debug", DEBUG_FILE | DEBUG_MEMTEST | DEBUG_STDOUT},
    };
    for (const auto &c : cases) {
        uint32_t flags = 0;
        EXPECT_EQ(Debug_ParseOptions(&flags, c.line), 1);
        EXPECT_EQ(flags, c.flags) << "case " << (&c - cases);
    }
}

using DebugLog = DebugLogTest;

// With flags 0, Debug_Print creates no file at all.
TEST_F(DebugLog, NothingIsWrittenWithoutOptions) {
    Start(0);
    DEBUG_LOCK();
    Debug_Print("invisible\n");
    EXPECT_FALSE(Exists("debug.log"));
}

// Each case first writes an old line. Without DEBUG_APPEND, Debug_Init deletes the file so only
// the new line remains. Debug_Shutdown at the end of each pass lets the next Start open the file
// again.
TEST_F(DebugLog, FileIsDeletedAtStartUnlessAppending) {
    struct {
        uint32_t flags;
        const char *expected;
    } cases[] = {
        {DEBUG_FILE, "new line\n"},
        {DEBUG_FILE | DEBUG_APPEND, "old line\nnew line\n"},
    };
    for (const auto &c : cases) {
        WriteFile(dir_.file("debug.log"), "old line\n");
        Start(c.flags);
        DEBUG_LOCK();
        Debug_Print("new %s\n", "line");
        EXPECT_EQ(Log(), c.expected) << "flags " << c.flags;
        Debug_Shutdown();
    }
}

// The verbose prefix is the process id and the thread id, each as at least 4 hex digits, then a
// colon, a decimal number and a space. It is added on every print, so "two " and "pieces", printed
// separately, share one line with two prefixes.
TEST_F(DebugLog, VerbosePrefixesEveryPrint) {
    Start(DEBUG_FILE | DEBUG_VERBOSE);
    DEBUG_LOCK();
    Debug_Print("hello\n");
    DEBUG_LOCK();
    Debug_Print("two ");
    DEBUG_LOCK();
    Debug_Print("pieces\n");
    std::vector<std::string> lines = SplitLines(Log());
    ASSERT_EQ(lines.size(), 2u);
    char ids[32];
    String_Format(ids, sizeof ids, "%04X%04X:", Platform_GetProcessId(), Platform_GetThreadId());
    std::regex prefix(std::string(ids) + "[0-9]+ ");
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(ids) + "[0-9]+ hello")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(std::string(ids) + "[0-9]+ two " + ids + "[0-9]+ pieces")))
        << lines[1];
}

// With DEBUG_PER_THREAD each thread writes to debug-XXXX.log, named after its own thread id in
// hex, and the plain debug.log is never created.
TEST_F(DebugLog, PerThreadFilesCarryTheThreadId) {
    Start(DEBUG_FILE | DEBUG_PER_THREAD);
    DEBUG_LOCK();
    Debug_Print("main\n");
    uint32_t worker_id = 0;
    std::thread worker([&] {
        worker_id = Platform_GetThreadId();
        DEBUG_LOCK();
        Debug_Print("worker\n");
    });
    worker.join();
    char name[64];
    String_Format(name, sizeof name, "debug-%04X.log", Platform_GetThreadId());
    EXPECT_EQ(Log(name), "main\n");
    String_Format(name, sizeof name, "debug-%04X.log", worker_id);
    EXPECT_EQ(Log(name), "worker\n");
    EXPECT_FALSE(Exists("debug.log"));
}

// Debug_Write adds no line end, so "raw" runs straight into the indented print. The indent adds
// spaces before the text, and indent 0 adds none.
TEST_F(DebugLog, StandardOutputWithDebugOption) {
    Start(DEBUG_STDOUT);
    testing::internal::CaptureStdout();
    DEBUG_LOCK();
    Debug_Print("to %s\n", "stdout");
    Debug_Write("raw", 3);
    Debug_PrintIndented(2, "%s\n", "indented");
    Debug_PrintIndented(0, "flush\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\nraw   indented\nflush\n");
    EXPECT_FALSE(Exists("debug.log"));
}

// Each row is an 8-digit hex offset, 16 hex bytes, then the printable bytes between brackets with
// other bytes shown as '.'. A short last row is padded with 00 and '.', and a 0-byte dump writes
// nothing. '%' appears as '.' in both dumps.
TEST_F(DebugLog, HexDumpRows) {
    Start(DEBUG_FILE);
    const unsigned char data[20] = {'H', 'e', 'l', 'l', 'o', 0,   1,   '%', 0x7F, 0xFF,
                                    'a', 'b', 'c', 'd', 'e', 'f', 'W', 'x', 'y',  'z'};
    Debug_HexDump(data, 20);
    Debug_HexDump("100%", 4);
    Debug_HexDump(data, 0);
    std::vector<std::string> rows = SplitLines(Log());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "00000000: 48 65 6c 6c 6f 00 01 25 7f ff 61 62 63 64 65 66 [ Hello.....abcdef ]");
    EXPECT_EQ(rows[1],
              "00000010: 57 78 79 7a 00 00 00 00 00 00 00 00 00 00 00 00 [ Wxyz............ ]");
    EXPECT_EQ(rows[2],
              "00000000: 31 30 30 25 00 00 00 00 00 00 00 00 00 00 00 00 [ 100............. ]");
    // 10 offset characters, plus 16 × 3 for the bytes, plus 2 + 16 + 2 for the bracketed text,
    // give 78; the line end makes 79.
    EXPECT_EQ(rows[0].size() + 1, 79u);
}

// Debug_PrintLastError returns 0 for errno 0. For any other value it writes the number as 4 hex
// digits followed by its text. Debug_GetErrnoText gives an empty text and returns 0 for errno 0.
TEST_F(DebugLog, SystemErrorTexts) {
    Start(DEBUG_FILE);
    errno = 0;
    EXPECT_EQ(Debug_PrintLastError(), 0);
    errno = ENOENT;
    EXPECT_EQ(Debug_PrintLastError(), 1);
    EXPECT_EQ(Log(), "Win32 0002 / No such file or directory\n");

    struct {
        int number;
        int result;
        const char *text;
    } cases[] = {{0, 0, ""},
                 {ENOENT, 1, "No such file or directory"},
                 {EIO, 1, "Input/output error"},
                 {ENAMETOOLONG, 1, "File name too long"},
                 {EDEADLK, 1, "Resource deadlock would occur"},
                 {ENOSPC, 1, "No space left on device"}};
    for (const auto &c : cases) {
        const char *text = nullptr;
        errno = c.number;
        EXPECT_EQ(Debug_GetErrnoText(&text), c.result) << c.number;
        EXPECT_STREQ(text, c.text) << c.number;
    }
}

// A line with a long address keeps all of it and its line end.
TEST_F(DebugLog, LongMessagesAreWrittenWhole) {
    Start(DEBUG_FILE);
    std::string text(100000, 'x');
    DEBUG_LOCK();
    Debug_Print("Error: %s [%d]\n", text.c_str(), 7);
    EXPECT_EQ(Log(), "Error: " + text + " [7]\n");
}

// The status line clears the rest of the terminal line and returns to its start.
TEST(DebugConsole, ClearLineFillsToOneShortOfTheEdge) {
    int master = -1;
    struct winsize size = {};
    size.ws_col = 80;
    size.ws_row = 24;
    // forkpty gives the child an 80-column terminal, and the parent reads everything the child
    // writes to it through master.
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Debug_Init(nullptr, 0);
        DEBUG_LOCK();
        Debug_ConsolePrint("abc");
        Debug_ClearConsoleLine();
        Debug_ClearConsoleLine();
        DEBUG_LOCK();
        int empty = Debug_ConsolePrint("%s", "");
        Debug_Shutdown();
        _exit(empty == 0 ? 0 : 3);
    }
    std::string output;
    char chunk[512];
    ssize_t got;
    // The loop reads until read fails, which happens after the child has exited and closed its
    // side.
    while ((got = read(master, chunk, sizeof chunk)) > 0)
        output.append(chunk, (size_t)got);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After "abc" the clear writes 76 spaces, reaching column 79, one short of the 80-column edge,
    // and returns with '\r'. The second clear starts at column 0 and writes 79 spaces. The empty
    // print writes nothing and returns 0, otherwise the child exits with 3.
    EXPECT_EQ(output, "abc" + std::string(76, ' ') + "\r" + std::string(79, ' ') + "\r");
}

class DebugFatal : public DebugLogTest {
  protected:
    void SetUp() override {
        // The threadsafe style runs each death test in a freshly started copy of the test binary
        // instead of a fork of the current state.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DebugLogTest::SetUp();
    }
};

TEST_F(DebugFatal, FailedChecksEndTheProcessWithCodeOne) {
    Start(DEBUG_FILE);
    int *missing = nullptr;
    // A null pointer check reports the expression, the file and the line, then exits with code 1.
    EXPECT_EXIT(DEBUG_ASSERT_POINTER(missing), testing::ExitedWithCode(1),
                "ASSERT: Invalid pointer `'\n\t@ tests/dax-core/debug_test.cpp, Line [0-9]+\n");
    struct Record {
        const char *type;
    } record = {"OtherStruct (other.cpp)"};
    static const char EXPECTED[] = "ExpectedStruct (expected.cpp)";
    // The type check reads the type text at the start of the record and reports both texts when
    // they differ.
    EXPECT_EXIT(DEBUG_ASSERT_TYPE(&record, EXPECTED), testing::ExitedWithCode(1),
                "ASSERT:\tUnexpected type pointer `0x[0-9A-F]+'\n\tOtherStruct \\(other.cpp\\) "
                "!=\n\tExpectedStruct \\(expected.cpp\\) @ Line [0-9]+");
    EXPECT_EXIT(
        {
            DEBUG_LOCK();
            Debug_Check(0, "check %d failed\n", 0);
        },
        testing::ExitedWithCode(1), "check 0 failed");
    // Forked from this process, so the child writes the same log.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            DEBUG_LOCK();
            Debug_Check(2, "two is not one\n");
        },
        testing::ExitedWithCode(1), "two is not one");
    // Under the fast style the child's log write is visible in the parent's file after the child
    // exits.
    EXPECT_NE(Log().find("two is not one"), std::string::npos);
    DEBUG_LOCK();
    // A true condition returns 0 and writes nothing to the log.
    EXPECT_EQ(Debug_Check(1, "never shown\n"), 0);
    EXPECT_EQ(Log().find("never shown"), std::string::npos);
}

TEST_F(DebugFatal, NullFormatOfTheLogItself) {
    Start(DEBUG_FILE);
    // A null format ends the process before any log file is created.
    EXPECT_EXIT(Debug_Print(nullptr), testing::ExitedWithCode(1), "ASSERT: Invalid pointer");
    EXPECT_FALSE(Exists("debug.log"));
}

void ShowToStderr(const char *title, const char *text) {
    fprintf(stderr, "box[%s]: %s", title, text);
}

// On the main thread, Debug_Fatal shows its text through the message box hook, which here writes
// to stderr with a "box[Debug]: " prefix. From another thread only the bare text reaches stderr,
// and the anchored pattern requires exactly that.
TEST_F(DebugFatal, MessageBoxOnlyOnTheMainThread) {
    Start(0);
    Platform_SetMessageBoxHook(ShowToStderr);
    EXPECT_EXIT(Debug_Fatal("main thread\n"), testing::ExitedWithCode(1),
                "box\\[Debug\\]: main thread");
    EXPECT_EXIT(std::thread([] { Debug_Fatal("worker thread\n"); }).join(),
                testing::ExitedWithCode(1), "^worker thread\n$");
    // The hook is cleared so later tests do not send message boxes to stderr.
    Platform_SetMessageBoxHook(nullptr);
}

} // namespace
