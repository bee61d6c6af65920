/*
 * Exercises the file layer and its path helpers against a fresh temporary directory. The fixture
 * creates one FileStruct before each test and destroys it afterward, expecting the handle to come
 * back null. The tests cover opening, writing, seeking, reading at an offset, directory creation,
 * failure reports in the debug log, a null file that never touches the disk, and opens confined
 * below a root. Path helpers such as separators, parents and full paths are tested on their own,
 * without the fixture.
 */
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "file/file.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each byte becomes one UTF-16 unit, so only ASCII text converts faithfully.
std::u16string Wide(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

// A path for a failure message.
std::string Narrow(const char16_t *text) {
    // One UTF-16 unit can need up to three UTF-8 bytes, hence the factor of three.
    char narrow[FILE_PATH_SIZE * 3];
    String_WideToUtf8(narrow, text, sizeof narrow);
    return narrow;
}

class File : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(File_Create(&file_), 1); }
    // File_Destroy takes the handle's address so it can clear it, which the check below relies on.
    void TearDown() override {
        File_Destroy(&file_);
        EXPECT_EQ(file_, nullptr);
    }
    std::u16string Path(const std::string &name) { return Wide(dir_.file(name)); }
    TempDir dir_;
    FileStruct *file_ = nullptr;
};

TEST_F(File, FreshOpenTruncatesAndResumeOpenKeepsBytes) {
    // Both values are passed as open flags exactly as written; the test pins down only their
    // effect: the first truncates, the second keeps existing bytes.
    const uint32_t fresh = 0xB6, resume = 0x96;
    std::u16string path = Path("out.bin");
    WriteFile(dir_.file("out.bin"), "0123456789");
    ASSERT_EQ(File_Open(file_, path.c_str(), resume), 1);
    EXPECT_EQ(File_IsOpen(file_), 1);
    // Seeking to 4 and writing "ab" turns "0123456789" into "0123ab6789", which shows the resume
    // open did not truncate.
    ASSERT_EQ(File_Seek(file_, 4, 0), 1);
    int32_t count = 0;
    EXPECT_EQ(File_Write(file_, "ab", 2, &count), 1);
    EXPECT_EQ(count, 2);
    File_Close(file_);
    EXPECT_EQ(File_IsOpen(file_), 0);
    EXPECT_EQ(ReadFile(dir_.file("out.bin")), "0123ab6789");

    ASSERT_EQ(File_Open(file_, path.c_str(), fresh), 1);
    EXPECT_EQ(std::u16string(file_->path), path);
    File_Write(file_, "new", 3, &count);
    File_Close(file_);
    EXPECT_EQ(ReadFile(dir_.file("out.bin")), "new");
    struct stat info;
    stat(dir_.file("out.bin").c_str(), &info);
    // Only these bits are checked: no write access for group or others, and read and write for the
    // owner.
    EXPECT_EQ(info.st_mode & 0022, 0u);
    EXPECT_EQ(info.st_mode & 0600, 0600u);
}

// A file opened for writing is read back through its own descriptor: no
// other is opened, so reading works when no descriptor is left to open.
TEST_F(File, ReadingBackNeedsNoFurtherDescriptor) {
    ASSERT_EQ(File_OpenBytes(file_, dir_.file("back.bin").c_str(),
                             FILE_WRITE | FILE_BINARY | FILE_CREATE | FILE_TRUNCATE),
              1);
    int32_t count = 0;
    ASSERT_EQ(File_Write(file_, "0123456789", 10, &count), 1);
    struct rlimit before;
    // The soft limit on open descriptors drops to zero, so any new open would fail while the
    // descriptor already held stays usable.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    char back[16] = {0};
    // Asks for 16 bytes from offset 3 of a 10-byte file, so only 7 come back: "3456789".
    int read_ok = File_ReadAt(file_, 3, back, 16, &count);
    // The limit is restored right after the read and before any check, so the rest of the run can
    // open files again.
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(read_ok, 1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(std::string(back, 7), "3456789");
}

TEST_F(File, OpenCreatesMissingDirectories) {
    std::u16string path = Path("a/b/c/out.bin");
    ASSERT_EQ(File_Open(file_, path.c_str(), 0xB6), 1);
    File_Close(file_);
    EXPECT_TRUE(FileExists(dir_.file("a/b/c/out.bin")));
    struct stat info;
    stat(dir_.file("a/b").c_str(), &info);
    // Both sides are masked with ~0022, so a umask that strips group or other write bits cannot
    // change the outcome.
    EXPECT_EQ(info.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST_F(File, RelativePathsUseTheCurrentDirectory) {
    ScopedChdir into(dir_.path());
    ASSERT_EQ(File_Open(file_, u"sub/rel.txt", 0xB6), 1);
    // The stored path is absolute: the relative name resolved against the current directory.
    EXPECT_EQ(std::u16string(file_->path), Path("sub/rel.txt"));
    File_Close(file_);
    EXPECT_TRUE(FileExists(dir_.file("sub/rel.txt")));
    ASSERT_EQ(File_Open(file_, u"sub/rel.txt", FILE_READ), 1);
}

TEST_F(File, FailedOpenReportsWhenAsked) {
    ScopedChdir into(dir_.path());
    Debug_Init(u"debug.log", DEBUG_FILE);
    // A regular file named blocker makes "blocker/x" fail with "Not a directory" instead of being
    // created.
    WriteFile(dir_.file("blocker"), "a file, not a directory");
    file_->report_errors = 1;
    EXPECT_EQ(File_Open(file_, Path("blocker/x").c_str(), 0xB6), 0);
    EXPECT_EQ(File_IsOpen(file_), 0);
    EXPECT_EQ(File_Open(file_, Path("missing.txt").c_str(), FILE_READ), 0);
    Debug_Shutdown();
    Debug_Init(nullptr, 0);
    // The log is read only after Debug_Shutdown, and it must hold exactly one line per failed
    // open, each giving the system's error text and the path.
    std::vector<std::string> lines = SplitLines(ReadFile(dir_.file("debug.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Error: Cannot open file [Not a directory @ " + dir_.file("blocker/x") + "]");
    EXPECT_EQ(lines[1], "Error: Cannot open file [No such file or directory @ " +
                            dir_.file("missing.txt") + "]");
}

TEST_F(File, NullFileAcceptsEverythingWithoutTheDisk) {
    // In null mode IsOpen reports 1 without any open, and the open, write and seek all succeed
    // while no directory is created.
    File_SetNull(file_, 1);
    EXPECT_EQ(File_IsOpen(file_), 1);
    ASSERT_EQ(File_Open(file_, Path("never/made.bin").c_str(), 0xB6), 1);
    int32_t count = 0;
    EXPECT_EQ(File_Write(file_, "12345", 5, &count), 1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(File_Seek(file_, 1000, 0), 1);
    EXPECT_FALSE(FileExists(dir_.file("never")));
}

// Below the root nothing is reached through a symbolic link; the root
// itself is the user's choice and may be one.
TEST_F(File, ConfinedOpensNeverFollowALinkBelowTheRoot) {
    const uint32_t fresh = 0xB6;
    TempDir outside;
    // The root is "out/" with a trailing separator. Its links are "dir" to another temp dir,
    // "file" to ../victim and "dangling" to the absent ../created, while "chosen" links to the
    // root itself.
    std::string root = dir_.file("out") + "/";
    File_CreateDirectory(Wide(root).c_str());
    WriteFile(dir_.file("victim"), "victim");
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "dir").c_str()), 0);
    ASSERT_EQ(symlink("../victim", (root + "file").c_str()), 0);
    ASSERT_EQ(symlink("../created", (root + "dangling").c_str()), 0);
    ASSERT_EQ(symlink(root.c_str(), dir_.file("chosen").c_str()), 0);
    const struct {
        std::string path;
        // root_length is how many leading characters of path count as the root. In the last row it
        // spans "out/file", so the link is part of the chosen root.
        size_t root_length;
        int opened;
    } cases[] = {
        {root + "dir/x", root.size(), 0},
        {root + "file", root.size(), 0},
        {root + "dangling", root.size(), 0},
        {root + "a/../../escape", root.size(), 0},
        {root + "a/b/c.txt", root.size(), 1},
        {dir_.file("chosen") + "/new", dir_.file("chosen").size() + 1, 1},
        {root + "file", root.size() + 4, 1}, // the whole path chosen: followed
    };
    for (const auto &c : cases) {
        File_SetRoot(file_, (int32_t)c.root_length);
        EXPECT_EQ(File_Open(file_, Wide(c.path).c_str(), fresh), c.opened) << c.path;
        int32_t wrote = 0;
        // Only successful opens write, so victim changes solely through the last, unconfined case.
        if (c.opened)
            File_Write(file_, "new", 3, &wrote);
        File_Close(file_);
    }
    EXPECT_TRUE(FileExists(root + "a/b/c.txt"));
    EXPECT_EQ(ReadFile(root + "new"), "new");
    EXPECT_EQ(ReadFile(dir_.file("victim")), "new"); // only by the last, unconfined open
    EXPECT_FALSE(FileExists(dir_.file("created")));
    EXPECT_FALSE(FileExists(dir_.file("escape")));
    EXPECT_FALSE(FileExists(outside.file("x")));
    // Preset to 7 so the refused call below can be seen to reset it to 0.
    uint64_t size = 7;
    File_SetRoot(file_, (int32_t)root.size());
    EXPECT_EQ(File_GetSizeOf(file_, Wide(root + "file").c_str(), &size), 0);
    EXPECT_EQ(size, 0u);
    // c.txt holds the 3 bytes "new" written by its case.
    EXPECT_EQ(File_GetSizeOf(file_, Wide(root + "a/b/c.txt").c_str(), &size), 1);
    EXPECT_EQ(size, 3u);
}

TEST_F(File, LargeOffsetsSeek) {
    ASSERT_EQ(File_Open(file_, Path("sparse.bin").c_str(), 0xB6), 1);
    // Five billion is beyond any 32-bit offset; one byte written there gives a size of
    // 5,000,000,001.
    const int64_t offset = 5'000'000'000LL;
    ASSERT_EQ(File_Seek(file_, offset, 0), 1);
    int32_t count;
    File_Write(file_, "z", 1, &count);
    File_Close(file_);
    uint64_t size = 0;
    ASSERT_EQ(File_GetSize(Path("sparse.bin").c_str(), &size), 1);
    EXPECT_EQ(size, (uint64_t)offset + 1);
}

TEST(FilePath, SeparatorTests) {
    struct {
        const char16_t *path;
        int trailing;
    } cases[] = {{u"", 0}, {u"/a/", 1}, {u"a\\", 1}, {u"/a/b", 0}, {u"/", 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(File_HasTrailingSeparator(c.path), c.trailing) << Narrow(c.path);
        EXPECT_EQ(File_IsFilePath(c.path), !c.trailing) << Narrow(c.path);
    }
    EXPECT_EQ(File_IsUncPath(u"\\\\server\\share"), 0);
    char16_t path[FILE_PATH_SIZE] = u"/tmp/x";
    EXPECT_EQ(File_AddTrailingSeparator(path), 1);
    EXPECT_EQ(std::u16string(path), u"/tmp/x/");
    // Adding a separator twice leaves one, and both calls report success; the empty path is
    // refused.
    EXPECT_EQ(File_AddTrailingSeparator(path), 1);
    EXPECT_EQ(std::u16string(path), u"/tmp/x/");
    char16_t empty[FILE_PATH_SIZE] = u"";
    EXPECT_EQ(File_AddTrailingSeparator(empty), 0);
}

TEST(FilePath, ParentsAndDirectories) {
    struct {
        const char16_t *path;
        int result;
        const char16_t *parent;
    } parents[] = {
        {u"/a/b/", 1, u"/a"}, {u"/a/b", 1, u"/a"}, {u"/a", 1, u"/"},
        {u"rel", 0, u"rel"},  {u"/", 1, u"/"},     {u"q", 0, u""},
    };
    for (const auto &c : parents) {
        // Preset so each row shows that the output is written even when the result is 0.
        char16_t out[FILE_PATH_SIZE] = u"(untouched)";
        EXPECT_EQ(File_GetParentDirectory(c.path, out, FILE_PATH_SIZE), c.result) << Narrow(c.path);
        EXPECT_EQ(std::u16string(out), c.parent) << Narrow(c.path);
    }
    char16_t out[FILE_PATH_SIZE];
    // The directory keeps its trailing separator; a bare name yields the empty string.
    File_GetDirectory(u"/a/b/c.txt", out, FILE_PATH_SIZE);
    EXPECT_EQ(std::u16string(out), u"/a/b/");
    File_GetDirectory(u"c.txt", out, FILE_PATH_SIZE);
    EXPECT_EQ(std::u16string(out), u"");
    EXPECT_EQ(File_GetDrive(u"/a", out, FILE_PATH_SIZE), 1);
    EXPECT_EQ(std::u16string(out), u"");
    EXPECT_EQ(File_MakeFullPath(u"/abs/x", out, FILE_PATH_SIZE), 1);
    EXPECT_EQ(std::u16string(out), u"/abs/x");
    TempDir dir;
    ScopedChdir into(dir.path());
    EXPECT_EQ(File_MakeFullPath(u"x/y", out, FILE_PATH_SIZE), 1);
    EXPECT_EQ(std::u16string(out), Wide(dir.path() + "/x/y"));
    EXPECT_EQ(File_MakeFullPathFromWorkingDirectory(u"x", out, FILE_PATH_SIZE), 1);
    EXPECT_EQ(std::u16string(out), Wide(dir.path() + "/x"));
    std::u16string long_name(FILE_PATH_SIZE, u'n');
    // FILE_PATH_SIZE units plus a terminator cannot fit in the buffer, so the call fails.
    EXPECT_EQ(File_MakeFullPath(long_name.c_str(), out, FILE_PATH_SIZE), 0);
}

TEST(FilePath, CreateDirectoryTreeAndTests) {
    TempDir dir;
    std::u16string deep = Wide(dir.path() + "/a/b/c");
    EXPECT_EQ(File_IsDirectory(deep.c_str()), 0);
    // The whole tree a/b/c is created at once; a second call on an existing directory still
    // returns 1, and the empty path returns 0.
    EXPECT_EQ(File_CreateDirectory(deep.c_str()), 1);
    EXPECT_EQ(File_IsDirectory(deep.c_str()), 1);
    EXPECT_EQ(File_CreateDirectory(deep.c_str()), 1); // already there
    EXPECT_EQ(File_Exists(deep.c_str()), 1);
    EXPECT_EQ(File_IsDirectory(u""), 0);
    EXPECT_EQ(File_IsDirectory(u"/"), 1);
    EXPECT_EQ(File_CreateDirectory(u""), 0);
    // Preset to 7 so a failed size lookup on a missing file is seen to write 0.
    uint64_t size = 7;
    EXPECT_EQ(File_GetSize(Wide(dir.path() + "/none").c_str(), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(File_Exists(Wide(dir.path() + "/none").c_str()), 0);
    ScopedChdir into(dir.path());
    EXPECT_EQ(File_CreateDirectory(u"single"), 1);
    EXPECT_TRUE(FileExists(dir.file("single")));
    EXPECT_EQ(File_CreateDirectory(u"q"), 1); // one letter: no parent to make first
    EXPECT_TRUE(FileExists(dir.file("q")));
}

} // namespace
