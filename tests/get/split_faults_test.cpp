// Split downloads against servers that change the file, refuse parts, cap
// connections or meet a state file that lies: every run ends byte-identical
// with the right digest, or fails; none reports success for a wrong file.
#include "get_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/xattr.h>

namespace {

const int64_t MIB = 1024 * 1024;
const char STATE[] = ".tovask-segments";

std::string DigestOf(const std::string &out) {
    std::smatch match;
    return std::regex_search(out, match, std::regex("  Success \\([^)]*?([0-9a-f]{32})\\)"))
               ? match[1].str()
               : "";
}

// The value of a request header ("" when absent).
std::string HeaderOf(const std::string &request, const std::string &name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// Answers as a server that takes ranges: the part asked for (206), or the
// whole (200) without a Range or, when it honours If-Range, when the If-Range
// names another version than etag.
void Serve(FaultConnection &c, const std::string &request, const std::string &content,
           const std::string &etag, bool honour_if_range = true) {
    int64_t size = (int64_t)content.size(), first = 0, last = 0;
    bool ranged = RangeOf(request, size, &first, &last);
    std::string named = HeaderOf(request, "If-Range");
    if (ranged && honour_if_range && !named.empty() && named != etag)
        ranged = false;
    if (!ranged) {
        c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: " + etag +
               "\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n");
        SendPaced(c, content, 2);
        return;
    }
    c.Send("HTTP/1.1 206 Partial Content\r\nETag: " + etag + "\r\nContent-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
           "\r\nContent-Length: " + std::to_string(last - first + 1) +
           "\r\nConnection: close\r\n\r\n");
    SendPaced(c, content.substr((size_t)first, (size_t)(last - first + 1)), 2);
}

// The connections a server is answering, as the client sees them: one the
// client has closed stops counting when the next request comes, though its
// answer may still be on its way out (the server learns of a close only at
// its next write).
class OpenConnections {
  public:
    int Enter(int fd) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = open_.begin(); it != open_.end();) {
            pollfd state = {*it, POLLRDHUP, 0};
            bool closed =
                poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            it = closed ? open_.erase(it) : std::next(it);
        }
        open_.insert(fd);
        peak_ = std::max(peak_, (int)open_.size());
        return (int)open_.size();
    }
    void Leave(int fd) {
        std::lock_guard<std::mutex> guard(lock_);
        open_.erase(fd);
    }
    int peak() {
        std::lock_guard<std::mutex> guard(lock_);
        return peak_;
    }

  private:
    std::mutex lock_;
    std::set<int> open_;
    int peak_ = 0;
};

std::string Url(const FaultServer &server, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// ---- Another version of the file while its parts come ---------------------------

class ChangingFile : public ::testing::TestWithParam<bool> {};

// The server switches from version 1 to version 2 (same size) after three
// part requests: the file starts again and ends as version 2, whole, with
// its digest; whether the server answers the stale If-Range with the whole
// new version, or ignores it and sends a part of the new one.
TEST_P(ChangingFile, StartsAgainAndEndsAsTheNewVersion) {
    const bool honours = GetParam();
    TempDir work;
    const std::string one = RandomBytes(6 * MIB, 31), two = RandomBytes(6 * MIB, 32);
    std::atomic<int> parts{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        bool ranged = RangeOf(request, 6 * MIB, &first, &last);
        bool second = (ranged ? ++parts : parts.load()) > 3;
        Serve(c, request, second ? two : one, second ? "\"v2\"" : "\"v1\"", honours);
    });
    ProcessResult run = RunGet({"-s", "4", "-k", "1M", Url(server, "/f.bin")}, work.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == two);
    EXPECT_EQ(DigestOf(run.out), Md5Of(two)) << run.out;
    EXPECT_NE(run.err.find("The file changed on the server, starting the file again"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(work.file(std::string("f.bin") + STATE)));
}

INSTANTIATE_TEST_SUITE_P(IfRange, ChangingFile, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Honoured" : "Ignored"; });

// ---- Parts refused ------------------------------------------------------------------

// A server that refuses (403) a part while another connection of the file
// is open: the parts wait for the one connection it takes, and none is
// dropped, however the refusals fall against the end of the first piece.
TEST(RefusedParts, AreFetchedOverTheConnectionsTheServerTakes) {
    const std::string content = RandomBytes(3 * MIB + 4321, 41);
    for (int round = 0; round < 10; round++) {
        TempDir work;
        OpenConnections open;
        FaultServer server([&](FaultConnection &c, const std::string &request) {
            int64_t first = 0, last = 0;
            bool busy = open.Enter(c.fd()) > 1;
            if (RangeOf(request, (int64_t)content.size(), &first, &last) && busy)
                c.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            else
                Serve(c, request, content, "\"v1\"");
            open.Leave(c.fd());
        });
        ProcessResult run = RunGet({"-s", "4", "-k", "1M", Url(server, "/f.bin")}, work.path());
        ASSERT_EQ(run.exit_code, 0) << "round " << round << "\n" << run.err;
        ASSERT_TRUE(ReadFile(work.file("f.bin")) == content) << "round " << round;
        ASSERT_EQ(DigestOf(run.out), Md5Of(content)) << "round " << round;
    }
}

// An address that stops being served (a presigned one that expired) after
// the first piece: the download fails with the server's answer; it never
// reports success for a file with holes.
TEST(RefusedParts, AllRefusedFailsTheDownload) {
    TempDir work;
    const std::string content = RandomBytes(6 * MIB, 42);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        if (RangeOf(request, (int64_t)content.size(), &first, &last))
            c.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else
            Serve(c, request, content, "\"v1\"");
    });
    ProcessResult run =
        RunGet({"-t", "2", "-s", "4", "-k", "1M", Url(server, "/f.bin")}, work.path());
    EXPECT_EQ(run.exit_code, 8) << run.err; // the server's refusal, not a network failure
    EXPECT_EQ(run.out.find("Success"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("403 Forbidden"), std::string::npos) << run.err;
}

// ---- A server that takes two connections at once ----------------------------------

struct CapCase {
    const char *name;
    bool reset; // beyond two: a reset, else 503 with Retry-After: 1
    int split;
};

class ConnectionCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ConnectionCap, TheDownloadGoesOnOverWhatTheServerTakes) {
    const CapCase &test = GetParam();
    TempDir work;
    const std::string content = RandomBytes(8 * MIB + 99, 43);
    OpenConnections open;
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        const int fd = c.fd(); // a reset closes it
        int now = open.Enter(fd);
        if (now > 2 && test.reset)
            c.Reset();
        else if (now > 2)
            c.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: "
                   "0\r\nConnection: close\r\n\r\n");
        else
            Serve(c, request, content, "\"v1\"");
        open.Leave(fd);
    });
    ProcessResult run =
        RunGet({"-s", std::to_string(test.split), "-k", "1M", Url(server, "/f.bin")}, work.path());
    ASSERT_EQ(run.exit_code, 0) << test.name << "\n" << run.err;
    EXPECT_TRUE(ReadFile(work.file("f.bin")) == content) << test.name;
    EXPECT_EQ(DigestOf(run.out), Md5Of(content)) << test.name;
    EXPECT_LE(open.peak(), test.split) << test.name; // -s N: N connections at most
    EXPECT_TRUE(std::regex_search(run.err, std::regex("going on over [12] connection")))
        << test.name << "\n"
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(TwoAtOnce, ConnectionCap,
                         ::testing::Values(CapCase{"503, four connections", false, 4},
                                           CapCase{"503, sixteen connections", false, 16},
                                           CapCase{"resets, four connections", true, 4},
                                           CapCase{"resets, sixteen connections", true, 16}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// ---- State files that cannot be trusted ------------------------------------------------

class StateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        content_ = RandomBytes(6 * MIB, 44);
        server_ =
            std::make_unique<FaultServer>([this](FaultConnection &c, const std::string &request) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    requests_.push_back(request);
                }
                if (drop_first_ && !dropped_.exchange(true)) {
                    c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n"
                           "Content-Length: " +
                           std::to_string(content_.size()) + "\r\n\r\n" + content_.substr(0, MIB));
                    c.Reset();
                    return;
                }
                Serve(c, request, content_, "\"v1\"");
            });
        file_ = work_.file("f.bin");
        state_ = file_ + STATE;
    }
    ProcessResult Get(std::vector<std::string> options) {
        options.push_back(Url(*server_, "/f.bin"));
        return RunGet(options, work_.path());
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    TempDir work_;
    std::string content_, file_, state_;
    std::atomic<bool> drop_first_{false}, dropped_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    // Last, so it is the first to go: its threads use the members above.
    std::unique_ptr<FaultServer> server_;
};

// A state file that claims more than the file holds, or whose validator
// would add a header to the request: not trusted, the file starts again.
TEST_F(StateFiles, AForgedOneStartsTheFileAgain) {
    const struct {
        const char *name;
        std::string state;
    } cases[] = {
        {"ranges past the file's end", "tovask-segments 1\ntotal 6291456\nvalidator \"v1\"\n"
                                       "done 0 6291456\n"},
        {"a line break in the validator",
         "tovask-segments 1\ntotal 6291456\nvalidator \"v1\"\rX-Evil: 1\ndone 0 1048576\n"},
    };
    for (const auto &c : cases) {
        WriteFile(file_, content_.substr(0, 2 * MIB));
        WriteFile(state_, c.state);
        ProcessResult run = Get({"-c", "-s", "4", "-k", "1M"});
        ASSERT_EQ(run.exit_code, 0) << c.name << "\n" << run.err;
        EXPECT_TRUE(ReadFile(file_) == content_) << c.name;
        EXPECT_EQ(DigestOf(run.out), Md5Of(content_)) << c.name;
        EXPECT_TRUE(std::regex_search(
            run.err,
            std::regex("Cannot use \\S*f\\.bin\\.tovask-segments, starting the file again")))
            << c.name << "\n"
            << run.err;
        EXPECT_FALSE(FileExists(state_)) << c.name;
    }
    for (const std::string &request : Requests())
        EXPECT_EQ(request.find("X-Evil"), std::string::npos) << request;
}

// A download that starts the file afresh (no -c) removes the state file of
// an earlier one, even when it then fails: a later -c does not trust the
// old parts over the new bytes.
TEST_F(StateFiles, AFreshStartRemovesTheOldOne) {
    // As an interrupted split leaves it: allocated, its prefix attribute
    // (where the file system keeps them) and its state file.
    WriteFile(file_, std::string(6 * MIB, '\0'));
    setxattr(file_.c_str(), "user.tovask.prefix", "0", 1, 0);
    WriteFile(state_, "tovask-segments 1\ntotal 6291456\nvalidator \"v1\"\ndone 0 4194304\n");
    drop_first_ = true;
    ProcessResult plain = Get({"-t", "1"});
    EXPECT_EQ(plain.exit_code, 4) << plain.err; // the dropped connection
    EXPECT_FALSE(FileExists(state_));
    ProcessResult resumed = Get({"-c", "-s", "4", "-k", "1M"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(ReadFile(file_) == content_);
    EXPECT_EQ(DigestOf(resumed.out), Md5Of(content_));
}

// A file named NAME.tovask-segments that another job of the run downloads
// is neither overwritten nor deleted by the split of NAME, in either order.
TEST(StateFileName, IsNotTakenFromAnotherJob) {
    const std::string big = RandomBytes(6 * MIB, 45), small = "a file of its own\n";
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (PathOf(request) == "/f.bin")
            Serve(c, request, big, "\"v1\"");
        else
            Serve(c, request, small, "\"s1\"");
    });
    const std::vector<std::string> orders[] = {
        {Url(server, "/f.bin.tovask-segments"), Url(server, "/f.bin")},
        {Url(server, "/f.bin"), Url(server, "/f.bin.tovask-segments")},
    };
    for (const auto &order : orders) {
        TempDir work;
        std::vector<std::string> arguments = {"-j", "1", "-s", "4", "-k", "1M"};
        arguments.insert(arguments.end(), order.begin(), order.end());
        ProcessResult run = RunGet(arguments, work.path());
        ASSERT_EQ(run.exit_code, 0) << order[0] << "\n" << run.err;
        EXPECT_TRUE(ReadFile(work.file("f.bin")) == big) << order[0];
        std::string kept = FileExists(work.file("f.bin.tovask-segments"))
                               ? ReadFile(work.file("f.bin.tovask-segments"))
                               : ReadFile(work.file("f.bin.tovask-segments.1"));
        EXPECT_EQ(kept, small) << order[0] << "\n" << run.err;
    }
}

} // namespace
