// Files fetched over several connections at once (-s): byte-identical with
// the digest of the whole file, falling back to one connection when a
// server does not answer a part as asked, resumable from the state file,
// allocated before any part starts, and polite to the server.
#include "get_support.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <climits>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

const int64_t MIN_PART = 4 * 1024 * 1024;
const char STATE[] = ".tovask-segments";

std::string DigestOf(const std::string &out) {
    std::smatch match;
    return std::regex_search(out, match, std::regex("0000  Success \\([^)]*?([0-9a-f]{32})\\)"))
               ? match[1].str()
               : "";
}

int Count(const std::vector<std::string> &lines, const std::string &part) {
    int count = 0;
    for (const std::string &line : lines)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

struct SizeCase {
    const char *name;
    int64_t size;
    int requests; // the whole file's request and one per further part
};

class SplitSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SplitSizes, AreByteIdenticalWithTheWholeFilesDigest) {
    const SizeCase &test = GetParam();
    TempDir site, work;
    const std::string content = RandomBytes((size_t)test.size, (unsigned)test.size);
    WriteFile(site.file("f.bin"), content);
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/slow/f.bin";

    // (Sidecars beside it are not sought: the parts' requests are counted.)
    ProcessResult run = RunGet({"-s", "4", "--no-discover-checksum", url}, work.path());
    ASSERT_EQ(run.exit_code, 0) << test.name << "\n" << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == content) << test.name;
    EXPECT_EQ(DigestOf(run.out), Md5Of(content)) << test.name;
    EXPECT_FALSE(FileExists(work.file(std::string("f.bin") + STATE))) << test.name;
    std::vector<std::string> log = nginx.AccessLog();
    EXPECT_EQ((int)log.size(), test.requests) << test.name;
    EXPECT_EQ(Count(log, " 206"), test.requests - 1) << test.name;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, SplitSizes,
                         ::testing::Values(SizeCase{"the minimum part", MIN_PART, 1},
                                           SizeCase{"one byte more", MIN_PART + 1, 1},
                                           SizeCase{"two parts less a byte", 2 * MIN_PART - 1, 1},
                                           SizeCase{"two parts", 2 * MIN_PART, 2},
                                           // Four connections take 4 MiB pieces from the front;
                                           // the last 7 MiB go as one, being less than two.
                                           SizeCase{"large: five parts",
                                                    5 * MIN_PART + 3 * 1024 * 1024, 5}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// ---- A scripted server that takes ranges -------------------------------------

enum class PartAnswer { Honest, Whole, OtherTotal, OtherFirst };

void Answer(FaultConnection &connection, const std::string &request, const std::string &content,
            PartAnswer answer) {
    int64_t size = (int64_t)content.size(), first = 0, last = 0;
    std::string head;
    if (!RangeOf(request, size, &first, &last) || answer == PartAnswer::Whole) {
        connection.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n"
                        "Content-Length: " +
                        std::to_string(size) + "\r\nConnection: close\r\n\r\n");
        SendPaced(connection, content);
        return;
    }
    int64_t shown_first = answer == PartAnswer::OtherFirst ? first + 4096 : first;
    int64_t shown_total = answer == PartAnswer::OtherTotal ? size + 1 : size;
    connection.Send("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes " +
                    std::to_string(shown_first) + "-" + std::to_string(last) + "/" +
                    std::to_string(shown_total) + "\r\nContent-Length: " +
                    std::to_string(last - shown_first + 1) + "\r\nConnection: close\r\n\r\n");
    SendPaced(connection, content.substr((size_t)shown_first, (size_t)(last - shown_first + 1)));
}

struct FallbackCase {
    const char *name;
    PartAnswer answer;
};

class PartsAnsweredOtherwise : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(PartsAnsweredOtherwise, GoOnOverOneConnectionToTheRightFile) {
    const FallbackCase &test = GetParam();
    TempDir work;
    const std::string content = RandomBytes(3 * MIN_PART + 777, 5);
    FaultServer server([&](FaultConnection &connection, const std::string &request) {
        Answer(connection, request, content, test.answer);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";

    ProcessResult run = RunGet({"-s", "3", "-t", "1", url}, work.path());
    ASSERT_EQ(run.exit_code, 0) << test.name << "\n" << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == content) << test.name;
    EXPECT_EQ(DigestOf(run.out), Md5Of(content)) << test.name;
    EXPECT_NE(run.err.find("The server did not send the part asked for, going on over one "
                           "connection"),
              std::string::npos)
        << test.name << "\n"
        << run.err;
    EXPECT_FALSE(FileExists(work.file(std::string("f.bin") + STATE))) << test.name;
}

INSTANTIATE_TEST_SUITE_P(Answers, PartsAnsweredOtherwise,
                         ::testing::Values(FallbackCase{"the whole file", PartAnswer::Whole},
                                           FallbackCase{"another total", PartAnswer::OtherTotal},
                                           FallbackCase{"another first byte",
                                                        PartAnswer::OtherFirst}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// When a connection has nothing left to take, the part with the most left
// is split in two and its second half goes over that connection.
TEST(Segments, ASlowPartIsSplitWhenAnotherEnds) {
    TempDir work;
    const int64_t mib = 1024 * 1024, size = 64 * mib, piece = 4 * mib; // 64 MiB / (8 x 2)
    const std::string content = RandomBytes((size_t)size, 13);
    std::atomic<bool> split{false};
    std::mutex lock;
    std::vector<std::string> ranges;
    FaultServer server([&](FaultConnection &connection, const std::string &request) {
        int64_t first = 0, last = 0;
        if (!RangeOf(request, size, &first, &last)) { // slow, until its part is split
            connection.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                            std::to_string(size) + "\r\nConnection: close\r\n\r\n");
            // A trickle (no stall) until the split, then the rest at once.
            int64_t at = 0;
            for (; at < size && !split; at += 1024) {
                if (!connection.Send(content.substr((size_t)at, 1024)))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            connection.Send(content.substr((size_t)at));
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            ranges.push_back(std::to_string(first) + "-" + std::to_string(last));
        }
        if (last == piece - 1)
            split = true;
        connection.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                        std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(size) + "\r\nContent-Length: " +
                        std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n" +
                        content.substr((size_t)first, (size_t)(last - first + 1)));
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";

    ProcessResult run = RunGet({"-s", "2", "-k", "1M", url}, work.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == content);
    EXPECT_EQ(DigestOf(run.out), Md5Of(content));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(ranges.size(), 2u);
    // The pieces after the first, in order; then the slow first piece's
    // second half.
    EXPECT_EQ(ranges[0], std::to_string(piece) + "-" + std::to_string(2 * piece - 1));
    EXPECT_TRUE(split) << ranges.back();
    const std::string last = ranges.back();
    EXPECT_EQ(last.substr(last.find('-') + 1), std::to_string(piece - 1));
    EXPECT_GT(std::stoll(last), 1 * mib) << last; // at least the minimum on either side
}

// A part whose connection drops is asked again from its first missing byte,
// as the retry rules say, while the others go on.
TEST(Segments, ADroppedPartIsTriedAgainFromWhereItStopped) {
    TempDir work;
    const std::string content = RandomBytes(3 * MIN_PART, 17);
    std::mutex lock;
    std::vector<int64_t> firsts; // of the part requests; the first is dropped
    FaultServer server([&](FaultConnection &connection, const std::string &request) {
        int64_t first = 0, last = 0;
        bool part = RangeOf(request, (int64_t)content.size(), &first, &last), drop = false;
        if (part) {
            std::lock_guard<std::mutex> guard(lock);
            firsts.push_back(first);
            drop = firsts.size() == 1;
        }
        if (!drop) {
            Answer(connection, request, content, PartAnswer::Honest);
            return;
        }
        connection.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                        std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(content.size()) +
                        "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" +
                        content.substr((size_t)first, 1000000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.Reset();
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";

    ProcessResult run = RunGet({"-s", "3", url}, work.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == content);
    EXPECT_EQ(DigestOf(run.out), Md5Of(content));
    EXPECT_NE(run.err.find("trying the part again at once (attempt 2 of 5)"), std::string::npos)
        << run.err;
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(firsts.size(), 3u);
    EXPECT_EQ(std::count(firsts.begin(), firsts.end(), firsts[0] + 1000000), 1) << firsts[0];
}

// ---- Resume ------------------------------------------------------------------------

class Interrupted : public ::testing::TestWithParam<bool> {};

// Stopped after a few MiB over four connections, the download continues
// every unfinished part: with the state file, or, without it, from the
// prefix the file's attribute names.
TEST_P(Interrupted, ResumesToTheSameBytes) {
    const bool keep_state = GetParam();
    TempDir site, work;
    const std::string content = RandomBytes(48 * 1024 * 1024, 21);
    WriteFile(site.file("f.bin"), content);
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    if (!keep_state) {
        std::string probe = work.file(".probe");
        WriteFile(probe, "x");
        if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the file system keeps no attributes";
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/slow/f.bin";
    const std::string file = work.file("f.bin"), state = file + STATE;

    // On a terminal, whose progress area says when a few MiB of the parts
    // arrived (a tenth of the file).
    OnTerminal terminal({"-s", "4", url}, work.path(), 100);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadUntilMatch(std::regex("f\\.bin +[1-9][0-9]%"))) << terminal.output();
    terminal.Signal(SIGINT);
    terminal.Wait();
    ASSERT_TRUE(FileExists(state));
    const std::string saved = ReadFile(state);
    EXPECT_NE(saved.find("total 50331648\n"), std::string::npos) << saved;
    int ranges = Count(SplitLines(saved), "done ");
    EXPECT_TRUE(ranges >= 1 && ranges <= 4) << saved; // parts begun, none ended
    if (!keep_state)
        unlink(state.c_str());
    size_t logged = nginx.AccessLog().size();

    ProcessResult resumed = RunGet({"-c", "-s", "4", url}, work.path());
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(ReadFile(file) == content);
    EXPECT_EQ(DigestOf(resumed.out), Md5Of(content));
    EXPECT_FALSE(FileExists(state));
    std::vector<std::string> log = nginx.AccessLog();
    log.erase(log.begin(), log.begin() + (long)logged);
    // nginx logs a request when its connection ends: the interrupted run's
    // whole-file request may come late, on a connection older than every
    // one of the resumed run.
    long first = LONG_MAX;
    for (const std::string &line : log)
        if (line.find(" 206") != std::string::npos)
            first = std::min(first, std::stol(line));
    std::vector<std::string> resumed_log;
    for (const std::string &line : log)
        if (std::stol(line) >= first)
            resumed_log.push_back(line);
    EXPECT_EQ(Count(resumed_log, " 200"), 0); // nothing fetched again from the first byte
    EXPECT_GE(Count(resumed_log, " 206"), 2);
}

INSTANTIATE_TEST_SUITE_P(State, Interrupted, ::testing::Values(true, false), [](const auto &info) {
    return std::string(info.param ? "WithStateFile" : "WithoutStateFile");
});

// ---- Space and politeness ---------------------------------------------------------

TEST(Segments, AFullDiskFailsBeforeAnyPart) {
    TempDir site, work;
    const std::string disk = work.file("disk");
    std::filesystem::create_directory(disk);
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    const std::string content = RandomBytes(4 * MIN_PART, 8);
    WriteFile(site.file("f.bin"), content);
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/slow/f.bin";

    ProcessResult run = RunGet({"-s", "4", "-t", "1", "-o", disk, url}, work.path());
    umount(disk.c_str());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("Disk full writing "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("0000  Failed"), std::string::npos) << run.out;
    EXPECT_EQ(nginx.AccessLog().size(), 1u); // no part was asked for
}

TEST(Segments, PartsOfAllJobsShareSixteenConnectionsPerServer) {
    TempDir work;
    const std::string content = RandomBytes(17 * MIN_PART, 3);
    std::mutex lock;
    std::set<int> open; // connections being answered
    int peak = 0;
    FaultServer server([&](FaultConnection &connection, const std::string &request) {
        {
            // A connection the client has closed counts no longer, though
            // its answer may still be on its way out: the server only learns
            // of the close at its next write.
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = open.begin(); it != open.end();) {
                pollfd state = {*it, POLLRDHUP, 0};
                bool closed = poll(&state, 1, 0) == 1 &&
                              (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
                it = closed ? open.erase(it) : std::next(it);
            }
            open.insert(connection.fd());
            peak = std::max(peak, (int)open.size());
        }
        Answer(connection, request, content, PartAnswer::Honest);
        std::lock_guard<std::mutex> guard(lock);
        open.erase(connection.fd());
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    ProcessResult run = RunGet(
        {"-j", "3", "-s", "16", base + "/a.bin", base + "/b.bin", base + "/c.bin"}, work.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char *name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(ReadFile(work.file(name)) == content) << name;
    // Sixteen in all: every job's own connection and every part count, and
    // a job waits for its first connection; 48 without the limit.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_LE(peak, 16);
    EXPECT_GE(peak, 8); // the parts did run side by side
}

} // namespace
