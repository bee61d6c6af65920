/*
 * Tests splitting a UTF-16 command line into tokens, fetching one token by index, matching option
 * words, building the process command line from arguments, the current and working directory
 * queries, and module and shared-library lookups. Tokens walks a line with CommandLine_NextToken
 * and compares the result with CommandLine_CountTokens, so every tokenizing case also checks the
 * count.
 */
#include "dax-core/dax-core.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each CommandLine_NextToken call sets cursor and end around one token. Moving cursor to end
// before the next call resumes the search after that token. The count starts at -1 so a count that
// is never written shows as a mismatch.
std::vector<std::u16string> Tokens(const char16_t *command_line) {
    std::vector<std::u16string> tokens;
    const char16_t *cursor = command_line;
    const char16_t *end = nullptr;
    while (CommandLine_NextToken(command_line, &cursor, &end)) {
        tokens.emplace_back(cursor, end);
        cursor = end;
    }
    int32_t count = -1;
    CommandLine_CountTokens(command_line, &count);
    EXPECT_EQ(count, (int32_t)tokens.size());
    return tokens;
}

// The cases show the rules. Double quotes group spaces and are dropped. One leading '-' or '/' is
// stripped, so "/opt/my app/tovask" becomes "opt/my" and "app/tovask". A lone "-" and an empty ""
// give no token, and quotes inside a word are kept.
TEST(CommandLine, SplitsIntoTokens) {
    struct {
        const char16_t *line;
        std::vector<std::u16string> tokens;
    } cases[] = {
        {u"\"C:\\Program Files\\App\\app.exe\" -header \"X: 1\" /file",
         {u"C:\\Program Files\\App\\app.exe", u"header", u"X: 1", u"file"}},
        {u"   ", {}},
        {u"", {}},
        {u"/opt/my app/tovask -debug", {u"opt/my", u"app/tovask", u"debug"}},
        {u"prog a -", {u"prog", u"a"}},
        {u"prog say\"it\" x", {u"prog", u"say\"it\"", u"x"}},
        {u"prog \"\" b", {u"prog", u"b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.line), c.tokens) << std::string(c.line, c.line + 0);
}

// The 1023-unit 'a' token fits a 1024-unit buffer with its terminator, but the 1024-unit 'b' token
// does not. Index 3 does not exist. Both failures return 0.
TEST(CommandLine, GetTokenNeedsRoomForTheTerminator) {
    std::u16string line = u"prog " + std::u16string(1023, u'a') + u" " + std::u16string(1024, u'b');
    std::vector<char16_t> buffer(1024);
    EXPECT_EQ(CommandLine_GetToken(line.c_str(), 1, buffer.data(), 1024), 1);
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(1023, u'a'));
    EXPECT_EQ(CommandLine_GetToken(line.c_str(), 2, buffer.data(), 1024), 0);
    EXPECT_EQ(CommandLine_GetToken(line.c_str(), 3, buffer.data(), 1024), 0);
    EXPECT_EQ(CommandLine_GetToken(line.c_str(), 0, buffer.data(), 1024), 1);
    EXPECT_EQ(std::u16string(buffer.data()), u"prog");
}

// "file" matches only a whole token, in any case, after one leading '-' or '/' and any quotes are
// removed. "files", "fil" and "/file.txt" do not match.
TEST(CommandLine, OptionWordsMatchWholeTokensIgnoringCase) {
    struct {
        const char16_t *line;
        int matches;
    } cases[] = {
        {u"prog -file", 1},     {u"prog /FILE x", 1}, {u"prog File", 1},     {u"prog files", 0},
        {u"prog /file.txt", 0}, {u"prog fil", 0},     {u"prog \"file\"", 1}, {u"prog", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommandLine_HasOption(c.line, u"file"), c.matches) << (int)(c.line[5]);
}

// CommandLine_Get builds a line from the argv given to Platform_SetArguments. Tokenizing it gives
// back the same words, with "X: 1" kept whole and the leading '/' of the program path stripped.
TEST(CommandLine, ProcessCommandLineComesFromArguments) {
    const char *argv[] = {"/bin/prog", "-header", "X: 1", "file"};
    Platform_SetArguments(4, const_cast<char **>(argv));
    const char16_t *line = nullptr;
    ASSERT_EQ(CommandLine_Get(&line), 1);
    EXPECT_EQ(Tokens(line),
              (std::vector<std::u16string>{u"bin/prog", u"header", u"X: 1", u"file"}));
}

// The current directory always ends in '/' and the working directory has no separator, but the
// root stays a single "/".
TEST(Paths, CurrentDirectoryEndsWithSeparator) {
    TempDir dir;
    char16_t buffer[1024];
    {
        ScopedChdir into("/");
        ASSERT_EQ(Path_GetCurrentDirectory(buffer, 1024), 1);
        EXPECT_EQ(std::u16string(buffer), u"/");
    }
    ScopedChdir into(dir.path());
    ASSERT_EQ(Path_GetCurrentDirectory(buffer, 1024), 1);
    std::u16string expected(dir.path().begin(), dir.path().end());
    EXPECT_EQ(std::u16string(buffer), expected + u"/");
    ASSERT_EQ(Path_GetWorkingDirectory(buffer, 1024), 1);
    EXPECT_EQ(std::u16string(buffer), expected);
    // A directory that does not fit is refused.
    EXPECT_EQ(Path_GetCurrentDirectory(buffer, (int32_t)expected.size() + 1), 0);
    EXPECT_EQ(Path_GetWorkingDirectory(buffer, 4), 0);
    // A refused working directory still leaves an empty string in the buffer.
    EXPECT_EQ(buffer[0], 0);
}

TEST(Modules, ProgramPathAndLibraries) {
    char16_t path[1024];
    ASSERT_EQ(Module_GetFileName(path, 1024), 1);
    EXPECT_NE(std::u16string(path).find(u"dax_core_test"), std::u16string::npos);
    ModuleHandle handle = nullptr;
    EXPECT_EQ(Module_GetHandle(&handle), 1);
    EXPECT_NE(handle, nullptr);

    LibraryHandle library = nullptr;
    // libc.so.6 is loaded by name. A missing symbol returns 0 and clears proc. Library_Free nulls
    // the handle, and freeing that null handle again still returns 1.
    ASSERT_EQ(Library_Load(u"libc.so.6", &library), 1);
    void *proc = nullptr;
    EXPECT_EQ(Library_GetProc(library, "strlen", &proc), 1);
    EXPECT_NE(proc, nullptr);
    EXPECT_EQ(Library_GetProc(library, "not_a_function", &proc), 0);
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(Library_Free(&library), 1);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(Library_Free(&library), 1);
    EXPECT_EQ(Library_Load(u"libno-such-library.so", &library), 0);
}

} // namespace
