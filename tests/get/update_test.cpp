// Mirrors that update: with -N a file already on disk is asked for with
// If-Modified-Since and If-None-Match, a 304 leaves it untouched, and a file
// that changed on the server is fetched again.
#include "get_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

struct Times {
    int64_t modified, changed; // st_mtime and st_ctime in nanoseconds
    bool operator==(const Times &other) const {
        return modified == other.modified && changed == other.changed;
    }
};

std::map<std::string, Times> TimesUnder(const std::string &root) {
    std::map<std::string, Times> times;
    for (const std::string &name : FilesUnder(root)) {
        struct stat info;
        stat((root + name).c_str(), &info);
        times[name] = {info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                       info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    }
    return times;
}

size_t Count(const std::string &text, const std::string &piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

// Requests of the access log from line `from` on, by their status.
std::map<std::string, int> Statuses(const NginxServer &nginx, size_t from) {
    std::map<std::string, int> statuses;
    std::vector<std::string> lines = nginx.AccessLog();
    for (size_t i = from; i < lines.size(); i++)
        statuses[lines[i].substr(lines[i].rfind(' ') + 1)]++;
    return statuses;
}

TEST(Update, ASecondRunOverAnUnchangedTreeMovesOnlyHeaders) {
    TempDir site, work;
    const std::string tree = site.file("tree");
    for (int i = 0; i < 200; i++) {
        std::string directory = tree + "/d" + std::to_string(i % 10);
        std::filesystem::create_directories(directory);
        WriteFile(directory + "/f" + std::to_string(i) + ".bin", RandomBytes(1000 + i * 7, i));
    }
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/tree/";
    const std::string out = work.file("mirror");
    ProcessResult first = RunGet({"-j", "4", "-o", out, url}, work.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(FilesUnder(out).size(), 200u);
    const std::map<std::string, Times> before = TimesUnder(out);
    size_t logged = nginx.AccessLog().size();

    ProcessResult second = RunGet({"-N", "-j", "4", "-o", out, url}, work.path());
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(Count(second.out, " Not modified)"), 200u) << second.out.substr(0, 2000);
    EXPECT_TRUE(TimesUnder(out) == before); // not one file written, truncated or touched
    std::map<std::string, int> statuses = Statuses(nginx, logged);
    EXPECT_EQ(statuses["304"], 200);
    EXPECT_EQ(statuses["200"], 11); // the pages: always fetched

    // One file changes on the server: only it comes again.
    const std::string changed = tree + "/d3/f13.bin", fresh = RandomBytes(5000, 999);
    WriteFile(changed, fresh);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
    utimensat(AT_FDCWD, changed.c_str(), later, 0);
    ProcessResult third = RunGet({"-N", "-j", "4", "-o", out, url}, work.path());
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(Count(third.out, " Not modified)"), 199u);
    EXPECT_EQ(ReadFile(out + "/d3/f13.bin"), fresh);
    EXPECT_EQ(Md5Of(ReadFile(out + "/d3/f13.bin")), Md5Of(fresh));
    std::map<std::string, Times> after = TimesUnder(out);
    for (const auto &[name, times] : before)
        EXPECT_EQ(after[name] == times, name != "/d3/f13.bin") << name;
}

// Without -N every file is fetched again, whatever is on disk.
TEST(Update, WithoutTimestampingEveryFileComesAgain) {
    TempDir site, work;
    WriteFile(site.file("a.bin"), "server's");
    NginxServer nginx(site.path());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/a.bin";
    ASSERT_EQ(RunGet({"-q", "-o", work.file("out"), url}, work.path()).exit_code, 0);
    ProcessResult again = RunGet({"-o", work.file("out"), url}, work.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(Count(again.out, "Not modified"), 0u);
    EXPECT_EQ(Statuses(nginx, 0)["200"], 2);
}

} // namespace
