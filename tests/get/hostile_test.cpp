// tovask-get against servers that misbehave on purpose: answers that are
// no answers, bounds on what a server may make it hold or wait for, and
// names and attributes a server must not control.
#include "get_support.h"
#include "tovask/cookiejar.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Hostile : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

// A server that writes its reply as soon as a connection comes, before the
// client says anything, and closes: a plain HTTP server's answer to a TLS
// greeting is this.
class GreetingServer {
  public:
    explicit GreetingServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, (sockaddr *)&address, sizeof address) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, (sockaddr *)&address, &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                connections_++;
                (void)!send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                usleep(20000); // the greeting arrives before the close
                close(fd);
            }
        });
    }
    ~GreetingServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

  private:
    std::string reply_;
    int listener_ = -1, port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// An answer that can never become a good one is not asked for again: one
// connection, one reason, whatever the tries.
TEST_F(Hostile, PermanentFailuresAreNotTriedAgain) {
    TestCertificates certificates(work_.path());
    FaultServer bad_location([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 302 Found\r\nLocation: http:/x\r\nContent-Length: 0\r\n\r\n");
    });
    FaultServer old_http(
        [](FaultConnection &c, const std::string &) { c.Send("an HTTP/0.9 answer: only a body"); });
    FaultServer tls_server([](FaultConnection &c, const std::string &) { c.Send(OkAnswer("ok")); },
                           certificates.server_cert, certificates.server_key);
    GreetingServer plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const std::string plain_https = "https://127.0.0.1:" + std::to_string(plain.port()) + "/f";
    const struct {
        std::string address, reason;
        std::function<int()> connections;
        int exit_code;
    } rows[] = {
        {Base(bad_location) + "/f", "Redirect to an invalid or too long address",
         [&] { return bad_location.connections(); }, 7},
        {Base(old_http) + "/f", "Not an HTTP response", [&] { return old_http.connections(); }, 7},
        {Base(tls_server) + "/f", "The server speaks TLS: use an https address",
         [&] { return tls_server.connections(); }, 7},
        {plain_https, "TLS handshake failed: ", [&] { return plain.connections(); }, 4},
    };
    for (const auto &row : rows) {
        ProcessResult result = RunGet({"-t", "5", "-o", Out(), row.address}, work_.path());
        EXPECT_EQ(result.exit_code, row.exit_code) << row.address << "\n" << result.err;
        EXPECT_NE(result.err.find("Error: " + row.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("trying again"), std::string::npos) << result.err;
        EXPECT_EQ(row.connections(), row.reason.find("speaks TLS") != std::string::npos ? 2 : 1)
            << row.address << "\n"
            << result.err; // (the second: the handshake that told it)
    }
}

// Retry-After is honoured as the server wrote it, up to ten minutes; a
// server asking for longer ends the job at once, saying when to come back.
TEST_F(Hostile, RetryAfterAsTheServerAsked) {
    std::atomic<int> calls{0};
    FaultServer fraction([&](FaultConnection &c, const std::string &) {
        if (calls++ == 0)
            c.Send("HTTP/1.1 503 Busy\r\nRetry-After: 0.2\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send(OkAnswer("ok"));
    });
    ProcessResult result = RunGet({"-t", "3", "-o", Out(), Base(fraction) + "/a"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("503 Busy, trying again in 1 s"), std::string::npos) << result.err;

    FaultServer far([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 503 Busy\r\nRetry-After: Fri, 31 Dec 2100 23:59:59 GMT\r\n"
               "Content-Length: 0\r\n\r\n");
    });
    result = RunGet({"-t", "5", "-o", Out(), Base(far) + "/b"}, work_.path());
    EXPECT_EQ(result.exit_code, 8);
    EXPECT_NE(result.err.find("Error: 503 Busy, the server asks to be tried again after Fri, 31 "
                              "Dec 2100 23:59:59 GMT"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(far.connections(), 1);
}

// Bytes a server sends on a kept connection after a complete answer,
// unasked, are no answer to a later request: the connection is dropped
// when it is taken again. (A request already on its way when they come
// cannot tell them from its answer: HTTP/1.1 has nothing to tell by.)
TEST_F(Hostile, LateBytesAreNotTheNextAnswer) {
    std::atomic<bool> injected{false};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (PathOf(request) == "/a") {
            c.Send(OkAnswer("first"));
            usleep(300000);
            c.Send(OkAnswer("injected"));
            injected = true; // on loopback, in the client's socket once sent
            if (!c.ReadRequest().empty())
                c.Send(OkAnswer("not this"));
            return;
        }
        c.Send(OkAnswer("second"));
    });
    // A job on another server between them, ending once the bytes are there.
    FaultServer between([&](FaultConnection &c, const std::string &) {
        while (!injected)
            usleep(1000);
        c.Send(OkAnswer("between"));
    });
    ProcessResult result = RunGet(
        {"-j", "1", "-o", Out(), Base(server) + "/a", Base(between) + "/c", Base(server) + "/b"},
        work_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/a"), "first");
    EXPECT_EQ(ReadFile(Out() + "/b"), "second");
    EXPECT_EQ(server.connections(), 2);
}

// A FIFO where a file or the state file of a split download goes is never
// opened to wait for a peer: refused with its reason, the run goes on.
TEST_F(Hostile, AFifoInTheWayIsRefused) {
    const std::string body(3 * 1024 * 1024, 'b');
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        if (RangeOf(request, (int64_t)body.size(), &first, &last))
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(body.size()) +
                   "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" +
                   body.substr((size_t)first, (size_t)(last - first + 1)));
        else
            c.Send(OkAnswer(body));
    });
    const struct {
        std::vector<std::string> options;
        std::string fifo;
        int exit_code;
    } rows[] = {
        {{}, "f", 3},
        {{"-c"}, "f", 3},
        {{"-N"}, "f", 3},
        {{"-s", "3", "-k", "1M"}, "f", 3},
        {{"-s", "3", "-k", "1M"}, "f.tovask-segments", 0},
        {{"-s", "3", "-k", "1M"}, "f.tovask-segments.new", 0},
    };
    for (const auto &row : rows) {
        std::filesystem::remove_all(Out());
        std::filesystem::create_directories(Out());
        const std::string fifo = Out() + "/" + row.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"-o", Out(), Base(server) + "/f"});
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, row.exit_code) << row.fifo << "\n" << result.err;
        if (row.exit_code == 0) {
            EXPECT_EQ(ReadFile(Out() + "/f"), body) << row.fifo;
        } else {
            EXPECT_NE(result.err.find("Cannot write to " + fifo + ": not a regular file"),
                      std::string::npos)
                << result.err;
            struct stat info;
            EXPECT_TRUE(stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)); // left alone
        }
    }
    // A device the user names is the user's choice.
    ProcessResult result = RunGet({"-O", "/dev/null", Base(server) + "/f"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

// A server that sets a thousand cookies at each of twenty redirects: the
// jar keeps what a browser keeps (50 a domain, the newest), so the run's
// memory stays near that of the same download without cookies, also when
// sixteen parts use the jar.
TEST_F(Hostile, ACookieFloodIsBounded) {
    const std::string body(32 * 1024 * 1024, 'z');
    std::mutex lock;
    std::vector<std::string> final_requests;
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        int64_t first = 0, last = 0;
        if (path.rfind("/flood/", 0) == 0) {
            int hop = std::stoi(path.substr(7));
            std::string answer = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " +
                                 (hop + 1 < 20 ? "/flood/" + std::to_string(hop + 1) : "/file") +
                                 "\r\n";
            for (int i = 0; i < 1000; i++)
                answer += "Set-Cookie: c" + std::to_string(hop) + "_" + std::to_string(i) + "=" +
                          std::string(30, 'v') + "; Path=/\r\n";
            c.Send(answer + "\r\n");
            return;
        }
        if (path == "/file") {
            std::lock_guard<std::mutex> guard(lock);
            final_requests.push_back(request);
        }
        if (RangeOf(request, (int64_t)body.size(), &first, &last))
            SendPaced(c, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                             std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(body.size()) +
                             "\r\nContent-Length: " + std::to_string(last - first + 1) +
                             "\r\n\r\n" + body.substr((size_t)first, (size_t)(last - first + 1)));
        else
            SendPaced(c, OkAnswer(body));
    });
    for (const std::vector<std::string> &split :
         {std::vector<std::string>{}, std::vector<std::string>{"-s", "16", "-k", "1M"}}) {
        auto run = [&](const std::string &path) {
            std::filesystem::remove_all(Out());
            std::vector<std::string> arguments = split;
            arguments.insert(arguments.end(),
                             {"-q", "--no-discover-checksum", "-o", Out(), Base(server) + path});
            ProcessResult result = RunGet(arguments, work_.path());
            EXPECT_EQ(result.exit_code, 0) << result.err;
            return result.peak_kib;
        };
        int64_t plain = run("/file");
        {
            std::lock_guard<std::mutex> guard(lock);
            final_requests.clear();
        }
        int64_t flooded = run("/flood/0");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // (they keep freed memory)
        EXPECT_LT(flooded, plain + 8 * 1024) << split.size() << ": " << flooded << " KiB against "
                                             << plain << " KiB without cookies";
#else
        (void)plain;
        (void)flooded;
#endif
        EXPECT_EQ(ReadFile(Out() + "/0").size(), body.size()); // named by its address
        std::vector<std::string> requests;
        {
            std::lock_guard<std::mutex> guard(lock); // (the server's threads are done)
            requests = final_requests;
        }
        ASSERT_FALSE(requests.empty());
        for (const std::string &request : requests) {
            size_t count = 0;
            for (size_t at = request.find("=vvv"); at != std::string::npos;
                 at = request.find("=vvv", at + 1))
                count++;
            EXPECT_EQ(count, (size_t)COOKIE_JAR_PER_DOMAIN);
            EXPECT_NE(request.find(" c19_999=v"), std::string::npos); // the newest kept
            EXPECT_EQ(request.find(" c18_"), std::string::npos);      // older ones gone
        }
    }
}

// The origin attribute names where a file came from, never the secrets an
// address carries: no user information, and no query or fragment unless
// --xattr-full asks for the whole address.
TEST_F(Hostile, TheOriginAttributeKeepsNoSecrets) {
    if (!KeepsAttributes(work_.path()))
        GTEST_SKIP() << "the file system keeps no attributes";
    FaultServer server([](FaultConnection &c, const std::string &request) {
        if (PathOf(request).rfind("/presign", 0) == 0)
            c.Send("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /bucket/f3?X-Amz-"
                   "Signature=abc123&X-Amz-Credential=key\r\n\r\n");
        else
            c.Send(OkAnswer(std::string(2 * 1024 * 1024, 'o')));
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string with_user = "http://ann:secret@127.0.0.1:" + std::to_string(server.port());
    const struct {
        std::vector<std::string> options;
        std::string address, file, origin;
    } rows[] = {
        {{}, base + "/f1?access_token=T0KEN#part", "f1", base + "/f1"},
        {{}, with_user + "/f2", "f2", base + "/f2"},
        {{}, base + "/presign/f3", "f3", base + "/bucket/f3"},
        {{"--xattr-full"},
         with_user + "/f4?access_token=T0KEN",
         "f4",
         base + "/f4?access_token=T0KEN"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"-o", Out(), row.address});
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Attribute(Out() + "/" + row.file, "user.xdg.origin.url"), row.origin);
    }
}

// A split file reserves the size the server claims; when the download
// fails, the room beyond what was written is given back, and the state
// file's ranges still lie within the file.
TEST_F(Hostile, TheRoomReservedForAFailedSplitIsGivenBack) {
    const int64_t claimed = 190LL * 1024 * 1024, sent = 1024 * 1024;
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        if (RangeOf(request, claimed, &first, &last))
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(claimed) +
                   "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" +
                   std::string(sent, 'p'));
        else
            c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                   std::to_string(claimed) + "\r\n\r\n" + std::string(sent, 'p'));
    });
    ProcessResult result = RunGet(
        {"-s", "4", "-k", "1M", "-t", "1", "-o", Out(), Base(server) + "/big"}, work_.path());
    EXPECT_EQ(result.exit_code, 4) << result.err; // the body cut short
    struct stat info;
    ASSERT_EQ(stat((Out() + "/big").c_str(), &info), 0);
    EXPECT_LT((int64_t)info.st_size, claimed / 4);
    EXPECT_LE((int64_t)info.st_blocks * 512, (int64_t)info.st_size + 64 * 1024);
    // What the state file says is done lies within the file.
    std::string state = ReadFile(Out() + "/big.tovask-segments");
    ASSERT_NE(state.find("total " + std::to_string(claimed)), std::string::npos) << state;
    long long done_first = 0, done_end = 0;
    for (size_t at = state.find("done "); at != std::string::npos; at = state.find("done ", at + 1))
        ASSERT_EQ(sscanf(state.c_str() + at, "done %lld %lld", &done_first, &done_end), 2);
    EXPECT_EQ(done_end, (long long)info.st_size) << state; // cut after the last byte written
}

// Names a server chooses: characters that would make a name look like
// another are percent-encoded on disk and escaped on screen, a name too
// long for the file system is cut keeping its extension.
TEST_F(Hostile, ServerNamesCannotPassForOthers) {
    const std::string rlo = "\xe2\x80\xae";
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request), disposition;
        if (path == "/invoice")
            disposition = "attachment; filename*=UTF-8''invoice-%E2%80%AEfdp.exe";
        else if (path == "/zero")
            disposition = "attachment; filename=\"a\xe2\x80\x8b"
                          "b\xef\xbb\xbf.txt\"";
        else if (path == "/long")
            disposition = "attachment; filename=\"" + std::string(300, 'l') + ".tar.gz\"";
        c.Send(OkAnswer("body of " + path,
                        disposition.empty() ? "" : "Content-Disposition: " + disposition + "\r\n"));
    });
    const struct {
        std::string path, saved;
    } rows[] = {
        {"/invoice", "invoice-%E2%80%AEfdp.exe"},
        {"/zero", "a%E2%80%8Bb%EF%BB%BF.txt"},
        {"/long", std::string(236 - 3, 'l') + ".gz"},
        {"/link-%E2%80%AEfdp.exe", "link-%E2%80%AEfdp.exe"}, // an address's name too
    };
    for (const auto &row : rows) {
        ProcessResult result = RunGet({"-o", Out(), Base(server) + row.path}, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(ReadFile(Out() + "/" + row.saved), "body of " + row.path) << row.saved;
        EXPECT_EQ(result.out.find(rlo), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(rlo), std::string::npos) << result.err;
    }
    EXPECT_EQ(FilesUnder(Out()).size(), 4u);
    // On screen, the character is shown for what it is, never acted on.
    ProcessResult raw = RunGet({"-o", Out(), Base(server) + "/x" + rlo + "y"}, work_.path());
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out.find(rlo), std::string::npos) << raw.out;
    EXPECT_NE(raw.out.find("x\\xe2\\x80\\xaey"), std::string::npos) << raw.out;
    EXPECT_TRUE(FileExists(Out() + "/x%E2%80%AEy"));
}

// -c continues a file a server named when the server names it again: the
// request goes again for the rest, which lands after the bytes on disk.
TEST_F(Hostile, AResumeContinuesAFileTheServerNamed) {
    const std::string body = [] {
        std::string text(3 * 1024 * 1024, 0);
        for (size_t i = 0; i < text.size(); i++)
            text[i] = (char)('a' + (i * 7 + i / 4096) % 26);
        return text;
    }();
    const size_t cut = 1536 * 1024;
    std::atomic<bool> whole{false};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        const std::string head = "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                                 "ETag: \"v1\"\r\nAccept-Ranges: bytes\r\n";
        int64_t first = 0, last = 0;
        if (RangeOf(request, (int64_t)body.size(), &first, &last)) {
            c.Send("HTTP/1.1 206 Partial Content\r\n" + head + "Content-Range: bytes " +
                   std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(body.size()) +
                   "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" +
                   body.substr((size_t)first, (size_t)(last - first + 1)));
            return;
        }
        std::string answer = "HTTP/1.1 200 OK\r\n" + head +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        c.Send(whole ? answer : answer.substr(0, answer.size() - (body.size() - cut)));
    });
    const std::string address = Base(server) + "/download?id=7";
    ProcessResult first = RunGet({"-t", "1", "-o", Out(), address}, work_.path());
    EXPECT_EQ(first.exit_code, 4);
    ASSERT_EQ(ReadFile(Out() + "/report.pdf").size(), cut);
    whole = true; // the server would now send the whole file, if asked for it
    ProcessResult resumed = RunGet({"-c", "-o", Out(), address}, work_.path());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(ReadFile(Out() + "/report.pdf") == body);
    EXPECT_NE(resumed.out.find(Md5Of(body)), std::string::npos) << resumed.out;
    std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // (from 1 KiB before the end on disk: those bytes must be the same)
    EXPECT_NE(requests.back().find("Range: bytes=" + std::to_string(cut - 1024) + "-"),
              std::string::npos)
        << requests.back();
    EXPECT_NE(requests.back().find("If-Range: \"v1\""), std::string::npos) << requests.back();
    EXPECT_EQ(FilesUnder(Out()), std::vector<std::string>{"/report.pdf"});
}

} // namespace
