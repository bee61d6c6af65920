// Transfers against the scripted fault server: every fault ends with a clear
// error code or a correct file, in bounded time, and never damages a file.
#include "dax-core/dax-core.h"
#include "fetch_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The headers argument must end each line with CRLF; the extra "\r\n" supplies the blank line
// before the body.
std::string Response(const std::string &status, const std::string &headers,
                     const std::string &body) {
    return "HTTP/1.0 " + status + "\r\n" + headers + "\r\n" + body;
}

std::string PathOf(const std::string &request) {
    std::smatch match;
    // Without multiline mode, ^ anchors at the start of the whole request, so only the request
    // line matches; when nothing matches, an empty path is returned.
    std::regex_search(request, match, std::regex("^[A-Z]+ (\\S+) HTTP"));
    return match.size() > 1 ? match[1].str() : "";
}

class Faults : public ::testing::Test {
  protected:
    std::string Url(const FaultServer &server, const std::string &path,
                    const std::string &host = "127.0.0.1") {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }
    TempDir out_;
};

TEST_F(Faults, EarlyCloseIsAnIncompleteTransfer) {
    FaultServer server([](FaultConnection &c, const std::string &) {
        // 600 of the announced 1000 bytes are sent before the connection ends; the file keeps
        // those 600.
        c.Send(Response("200 OK", "Content-Length: 1000\r\n", std::string(600, 'a')));
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, TOVASK_ERROR_INCOMPLETE);
    EXPECT_EQ(outcome.complete, 0);
    EXPECT_EQ(ReadFile(out_.file("f")), std::string(600, 'a'));
}

TEST_F(Faults, WithoutContentLengthTheBodyRunsToTheClose) {
    std::string body(50000, 'z');
    FaultServer server([&](FaultConnection &c, const std::string &) {
        // Without Content-Length the body ends only at the close; the 50000 bytes plus the head
        // arrive in sends of 7000.
        c.SendInPieces(Response("200 OK", "", body), 7000);
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("f")), body);
}

TEST_F(Faults, ResponseSplitAtEveryByte) {
    std::string body = "0123456789abcdef";
    FaultServer server([&](FaultConnection &c, const std::string &) {
        // One byte per send makes the head and body reach the parser across many reads.
        c.SendInPieces(Response("200 OK", "Content-Length: 16\r\n", body), 1);
    });
    // No output path is given, so the body is kept in memory and compared through outcome.memory.
    FetchOutcome outcome = Fetch(Url(server, "/f"));
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(outcome.memory, body);
}

// A body longer than its Content-Length is an error: the file holds the
// announced bytes and nothing after them.
TEST_F(Faults, BytesBeyondTheLengthFailTheTransfer) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        // 9 body bytes against a length of 4: the first 4 are written, then the transfer fails
        // with a header error.
        c.Send(Response("200 OK", "Content-Length: 4\r\n", "abcdEXTRA"));
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.complete, 0);
    EXPECT_EQ(outcome.error, TOVASK_ERROR_HEADER);
    EXPECT_EQ(ReadFile(out_.file("f")), "abcd");
}

TEST_F(Faults, RangeAnsweredWithTheWholeBodyStartsTheFileAgain) {
    std::string body(5000, 'n');
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("200 OK", "Content-Length: 5000\r\n", body));
    });
    WriteFile(out_.file("f"), std::string(3000, 'o'));
    // The existing 3000 bytes make the request start at 3000 - 1024 = 1976; the 200 answer ignores
    // that, and the file is rewritten with the whole 5000.
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"), true);
    EXPECT_NE(server.requests().at(0).find("Range: bytes=1976-"), std::string::npos);
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("f")), body);
}

TEST_F(Faults, ContentRangeIsHonouredAtItsOwnStart) {
    std::string body(10000, 'r');
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("206 Partial Content",
                        "Content-Length: 10000\r\nContent-Range: bytes 0-9999/10000\r\n", body));
    });
    // The request asks from 4096 - 1024 = 3072, but the 206 part starts at 0, so it is written
    // from byte 0 over the 4096 old bytes.
    WriteFile(out_.file("f"), std::string(4096, 'x'));
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"), true);
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("f")), body);
}

// Every request of a resumed run asks from the same byte, however many
// redirects come before the answer.
TEST_F(Faults, AResumeAsksFromTheSameByteAfterRedirects) {
    const std::string body = RandomBytes(60000, 11);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path == "/a")
            c.Send(Response("302 Found", "Location: /b\r\nContent-Length: 0\r\n", ""));
        else if (path == "/b")
            c.Send(Response("307 Temporary Redirect", "Location: /c\r\nContent-Length: 0\r\n", ""));
        else
            c.Send(Response("206 Partial Content",
                            "Content-Length: 11024\r\nContent-Range: bytes 48976-59999/60000\r\n",
                            body.substr(48976)));
    });
    // 50000 existing bytes give a range from 48976, and the final part is 60000 - 48976 = 11024
    // bytes long. Each of the three requests (/a, /b, /c) must carry that same range.
    WriteFile(out_.file("f"), body.substr(0, 50000));
    FetchOutcome outcome = Fetch(Url(server, "/a"), out_.file("f"), true);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string &request : requests)
        EXPECT_NE(request.find("Range: bytes=48976-\r\n"), std::string::npos) << request;
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_TRUE(ReadFile(out_.file("f")) == body);
}

// A resume answered with a part from another byte than asked starts the
// file again from its first byte, whole.
TEST_F(Faults, AnotherPartThanAskedStartsTheFileAgain) {
    const std::string body = RandomBytes(10000, 12);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (request.find("Range:") != std::string::npos)
            c.Send(Response("206 Partial Content",
                            "Content-Length: 9900\r\nContent-Range: bytes 100-9999/10000\r\n",
                            body.substr(100)));
        else
            c.Send(Response("200 OK", "Content-Length: 10000\r\n", body));
    });
    // The first request asks from 5000 - 1024 = 3976. The answer starts at 100 instead, so the
    // client asks again without Range and gets the whole 10000.
    WriteFile(out_.file("f"), body.substr(0, 5000));
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"), true);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("Range: bytes=3976-"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].find("Range:"), std::string::npos) << requests[1];
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_TRUE(ReadFile(out_.file("f")) == body);
}

TEST_F(Faults, RangeNotSatisfiableLeavesTheFile) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("416 Range Not Satisfiable", "Content-Length: 5\r\n", "nope!"));
    });
    // A 416 answer leaves the 4096 existing bytes exactly as they were.
    WriteFile(out_.file("f"), std::string(4096, 'x'));
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"), true);
    EXPECT_EQ(outcome.status, 416);
    EXPECT_EQ(outcome.complete, 0);
    EXPECT_EQ(ReadFile(out_.file("f")), std::string(4096, 'x'));
}

TEST_F(Faults, RedirectsAreFollowedAndTheirBodiesDiscarded) {
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        // "b" resolves against /dir/a to /dir/b, and "/final?x=1" replaces the path. The second
        // redirect has no length and a lowercase location; both redirect bodies stay out of the
        // file.
        if (path == "/dir/a")
            c.Send(Response("302 Found", "Location: b\r\nContent-Length: 9\r\n", "redirect!"));
        else if (path == "/dir/b")
            c.Send(Response("301 Moved", "location: /final?x=1\r\n", "also discarded"));
        else
            c.Send(Response("200 OK", "Content-Length: 5\r\n", "final"));
    });
    FetchOutcome outcome = Fetch(Url(server, "/dir/a"), out_.file("f"));
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("f")), "final");
    EXPECT_EQ(outcome.delivered, "final");
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(PathOf(requests[2]), "/final?x=1");
}

TEST_F(Faults, RedirectLoopEndsAfterTwentyRedirects) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("302 Found", "Location: /loop\r\n", ""));
    });
    FetchOutcome outcome = Fetch(Url(server, "/loop"), out_.file("f"));
    EXPECT_EQ(outcome.error, TOVASK_ERROR_REDIRECT);
    // 21 requests are the first one plus 20 followed redirects; the 21st redirect is refused and
    // no file is created.
    EXPECT_EQ(server.requests().size(), 21u);
    EXPECT_FALSE(FileExists(out_.file("f")));
}

TEST_F(Faults, RedirectToAnotherSchemeIsRefused) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        // Only http and https targets are followed; a file: location ends the transfer with a
        // redirect error.
        c.Send(Response("302 Found", "Location: file:///etc/passwd\r\n", ""));
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.error, TOVASK_ERROR_REDIRECT);
}

TEST_F(Faults, CookiesStayWithTheirHost) {
    int port = 0;
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        // port is captured by reference and set after the server is built, before any request
        // reaches this handler.
        std::string other = "http://localhost:" + std::to_string(port);
        if (path == "/start")
            c.Send(Response("302 Found",
                            "Set-Cookie: session=s1; Path=/\r\nLocation: " + other + "/away\r\n",
                            ""));
        else if (path == "/away")
            c.Send(Response("302 Found",
                            "Location: http://127.0.0.1:" + std::to_string(port) + "/back\r\n",
                            ""));
        else
            c.Send(Response("200 OK", "Content-Length: 2\r\n", "ok"));
    });
    port = server.port();
    FetchOutcome outcome = Fetch(Url(server, "/start"));
    EXPECT_EQ(outcome.complete, 1);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("Host: localhost:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(requests[2].find("Cookie: session=s1\r\n"), std::string::npos) << requests[2];
}

TEST_F(Faults, EndlessHeaderIsRefused) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\n");
        // Each line is 11 + 50 + 2 = 63 bytes, so up to 126000 bytes of head are offered. The loop
        // stops as soon as Send fails, once the client has given up.
        for (int i = 0; i < 2000 && c.Send("X-Padding: " + std::string(50, 'p') + "\r\n"); i++) {
        }
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.error, TOVASK_ERROR_HEADER);
    EXPECT_FALSE(FileExists(out_.file("f")));
}

TEST_F(Faults, SilentServerTimesOut) {
    std::atomic<bool> done{false};
    FaultServer server([&](FaultConnection &, const std::string &) {
        // The handler holds the connection open and silent until the fetch has returned.
        while (!done)
            Platform_Sleep(10);
    });
    double start = Platform_GetMonotonicSeconds();
    FetchOutcome outcome = Fetch(Url(server, "/f"), "", false, [](TovaskStruct *transfer) {
        SocketStruct *socket;
        Tovask_GetSocket(transfer, &socket);
        // The hook passed to Fetch lowers the read timeout to 1000 ms, so the error comes well
        // inside the 10 s bound.
        socket->read_timeout = 1000;
    });
    // Setting done lets the server's handler return, so the server can stop.
    done = true;
    EXPECT_EQ(outcome.error, TOVASK_ERROR_SOCKET);
    EXPECT_LT(Platform_GetMonotonicSeconds() - start, 10);
}

// A head that never ends is bounded: a byte now and then does not keep it
// alive past the read timeout, and interim replies stop at their limit.
TEST_F(Faults, AHeadThatNeverEndsIsBounded) {
    const struct {
        std::string start, each;
        int32_t pause_ms;
        const char *reason;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nX-Drip: ", "d", 100, "No complete answer in 1 s"},
        {"", "HTTP/1.1 100 Continue\r\n\r\n", 20, "Too many interim replies"},
        {"", "HTTP/1.1 103 Early Hints\r\n\r\n", 0, "Too many interim replies"},
    };
    for (const auto &row : rows) {
        std::atomic<bool> done{false};
        FaultServer server([&](FaultConnection &c, const std::string &) {
            bool sent = c.Send(row.start);
            // The server sends until the client closes and Send fails, or until done is set after
            // the fetch.
            while (sent && !done) {
                sent = c.Send(row.each);
                Platform_Sleep(row.pause_ms);
            }
        });
        FetchOutcome outcome = Fetch(Url(server, "/f"), "", false, [](TovaskStruct *transfer) {
            SocketStruct *socket;
            Tovask_GetSocket(transfer, &socket);
            socket->read_timeout = 1000;
        });
        done = true;
        EXPECT_EQ(outcome.complete, 0) << row.reason;
        EXPECT_EQ(outcome.failure, row.reason);
    }
}

TEST_F(Faults, ResetInTheMiddleOfTheBody) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("200 OK", "Content-Length: 100000\r\n", std::string(1000, 'b')));
        Platform_Sleep(50);
        // 1000 of the 100000 announced bytes, then a reset. Depending on when the reset is seen,
        // either a socket error or an incomplete transfer is accepted.
        c.Reset();
    });
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.error == TOVASK_ERROR_SOCKET || outcome.error == TOVASK_ERROR_INCOMPLETE)
        << outcome.error;
}

TEST_F(Faults, BodyKeptInMemoryIsBounded) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        // A body with no length runs 64 KiB past the memory limit: the transfer fails as too large
        // and delivers no more than the limit.
        c.Send(Response("200 OK", "", std::string(TOVASK_BUFFER_MEMORY_LIMIT + 65536, 'm')));
    });
    FetchOutcome outcome = Fetch(Url(server, "/big"));
    EXPECT_EQ(outcome.error, TOVASK_ERROR_TOO_LARGE);
    EXPECT_LE(outcome.delivered.size(), (size_t)TOVASK_BUFFER_MEMORY_LIMIT);
}

TEST_F(Faults, ServerErrorDoesNotTouchAnExistingFile) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send(Response("500 Internal Server Error", "Content-Length: 5\r\n", "oops!"));
    });
    // A 500 answer does not open the output file, so "keep me" stays.
    WriteFile(out_.file("f"), "keep me");
    FetchOutcome outcome = Fetch(Url(server, "/f"), out_.file("f"));
    EXPECT_EQ(outcome.status, 500);
    EXPECT_EQ(ReadFile(out_.file("f")), "keep me");
}

TEST_F(Faults, UnresolvableHostAndRefusedConnection) {
    // An address with an empty host fails lookup; a port from FreePort is expected to have no
    // listener, so the connect is refused.
    EXPECT_EQ(Fetch("http:///no-host").error, TOVASK_ERROR_NO_SUCH_HOST);
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(FreePort()) + "/").error,
              TOVASK_ERROR_CONNECT);
}

} // namespace

namespace {

// A listener on ::1 whose queue is full: a connect to it is never answered.
class Blackhole {
  public:
    explicit Blackhole(int port) {
        listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons((uint16_t)port);
        // Backlog 0 plus four non-blocking connects fill the accept queue of a listener that never
        // accepts, so later connects to it get no answer. bound_ is false if the port is taken on
        // ::1.
        bound_ =
            bind(listener_, (sockaddr *)&address, sizeof address) == 0 && listen(listener_, 0) == 0;
        for (int i = 0; bound_ && i < 4; i++) {
            int filler = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(filler, (sockaddr *)&address, sizeof address);
            fillers_.push_back(filler);
        }
        // Waits 100 ms so the filler connects have reached the queue before a test relies on it.
        usleep(100000);
    }
    ~Blackhole() {
        // Closing the fillers and the listener frees the port for other tests.
        for (int filler : fillers_)
            close(filler);
        close(listener_);
    }
    bool bound() const { return bound_; }

  private:
    int listener_ = -1;
    bool bound_ = false;
    std::vector<int> fillers_;
};

// Names answered with several addresses: an IPv6 one that refuses or never
// answers falls back to the IPv4 one; an IPv6-only name is reached.
TEST_F(Faults, HostsWithSeveralAddresses) {
    FaultServer four([](FaultConnection &c, const std::string &) {
        c.Send(Response("200 OK", "Content-Length: 4\r\n", "four"));
    });
    // The IPv6 server on another port than four's: [::1] at four's port must
    // refuse (the two families have a port number each).
    std::vector<std::unique_ptr<FaultServer>> sixes;
    // Each earlier server stays alive in the vector, keeping its port in use while the loop looks
    // for one that differs from four's.
    do {
        sixes.push_back(std::make_unique<FaultServer>(
            [](FaultConnection &c, const std::string &) {
                c.Send(Response("200 OK", "Content-Length: 3\r\n", "six"));
            },
            true));
    } while (sixes.back()->port() == four.port());
    FaultServer &six = *sixes.back();
    Socket_SetHostAddresses("refused.test", "[::1],127.0.0.1");
    Socket_SetHostAddresses("six.test", "::1");
    Socket_SetHostAddresses("silent.test", "::1,127.0.0.1");
    FetchOutcome refused = Fetch(Url(four, "/f", "refused.test"), out_.file("refused"));
    EXPECT_EQ(refused.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("refused")), "four");
    FetchOutcome only_six = Fetch(Url(six, "/f", "six.test"), out_.file("six"));
    EXPECT_EQ(only_six.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("six")), "six");
    // The Host line carries the name with its port, not the address it was reached at.
    EXPECT_NE(six.requests().at(0).find("Host: six.test:"), std::string::npos);
    // The blackhole takes four's port on ::1, so silent.test's first address never answers instead
    // of refusing.
    Blackhole hole(four.port());
    ASSERT_TRUE(hole.bound());
    double start = Platform_GetMonotonicSeconds();
    FetchOutcome silent = Fetch(Url(four, "/f", "silent.test"), out_.file("silent"));
    double took = Platform_GetMonotonicSeconds() - start;
    EXPECT_EQ(silent.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("silent")), "four");
    EXPECT_LT(took, 5.0); // the next address started after 250 ms, not after the 30 s timeout
    // Clears every address override so later tests resolve names normally.
    Socket_SetHostAddresses(nullptr, nullptr);
}

// The address that answered for a name is tried first next time: a name
// whose IPv6 address goes nowhere waits 250 ms once, not at every new
// connection (the server closes after each answer).
TEST_F(Faults, TheAddressThatAnsweredIsTriedFirst) {
    FaultServer four([](FaultConnection &c, const std::string &) {
        // "Connection: close" makes each fetch open a new connection, so each one goes through
        // address choice again.
        c.Send(Response("200 OK", "Content-Length: 4\r\nConnection: close\r\n", "four"));
    });
    Blackhole hole(four.port());
    ASSERT_TRUE(hole.bound());
    Socket_SetHostAddresses("dual.test", "::1,127.0.0.1");
    double start = Platform_GetMonotonicSeconds();
    for (int i = 0; i < 50; i++) {
        FetchOutcome outcome = Fetch(Url(four, "/f" + std::to_string(i), "dual.test"));
        ASSERT_EQ(outcome.complete, 1) << i;
    }
    double took = Platform_GetMonotonicSeconds() - start;
    Socket_SetHostAddresses(nullptr, nullptr);
    EXPECT_EQ(four.connections(), 50);
    // With a 250 ms delay the bound is 50 × 250 / 1000 / 4 = 3.125 s, a quarter of the 12.5 s that
    // 50 waits would take.
    EXPECT_LT(took, 50 * SOCKET_ATTEMPT_DELAY_MS / 1000.0 / 4); // it was 50 x 250 ms
}

// TLS is for https addresses only: http:// to port 443 speaks plain HTTP.
TEST_F(Faults, PlainHttpOnPort443) {
    // SO_REUSEADDR lets the bind succeed while an earlier socket on 443 is still closing. If the
    // bind or listen fails, the test is skipped.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 1) != 0) {
        close(listener);
        GTEST_SKIP() << "port 443 cannot be bound here";
    }
    std::string first;
    // The thread accepts one connection, reads one request, answers and closes; if accept fails,
    // it returns and records nothing.
    std::thread server([&] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        FaultConnection c(connection);
        first = c.ReadRequest();
        c.Send(Response("200 OK", "Content-Length: 5\r\n", "plain"));
        close(connection);
    });
    FetchOutcome outcome = Fetch("http://127.0.0.1:443/p", out_.file("p"));
    server.join();
    close(listener);
    // rfind with position 0 tests that the first request starts with a plain GET line, which would
    // not hold if the client had spoken TLS.
    EXPECT_EQ(first.rfind("GET /p HTTP/1.", 0), 0u) << first;
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("p")), "plain");
}

// A kept connection made for a host name serves the next transfer to that
// name without a lookup of it.
TEST_F(Faults, AKeptConnectionNeedsNoLookup) {
    FaultServer server([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // The handler keeps answering on the same connection until a read returns no request.
        while (!c.ReadRequest().empty()) // the same connection, asked again
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // As a job does: HTTP/1.1, kept connections, the connection parked at the end.
    auto fetch = [&](const std::string &address, const std::string &file) {
        TovaskStruct *transfer = nullptr;
        Tovask_Create(&transfer);
        Tovask_SetVersion(transfer, 1.1);
        Tovask_SetReuse(transfer, 1);
        Tovask_SetUrl(transfer, address.c_str());
        Tovask_SetOutputFile(transfer, file.c_str());
        FetchOutcome outcome = Drive(transfer);
        // Whether the transfer completed decides how its connection is handed back; the second
        // fetch then finds it parked.
        Tovask_ReleaseConnection(transfer, outcome.complete);
        Tovask_Delete(&transfer);
        return outcome;
    };
    const std::string address = Url(server, "/k", "localhost");
    // The first fetch of localhost does one lookup; the second must do none, because it reuses the
    // parked connection.
    int64_t before = Socket_GetLookupCount();
    FetchOutcome first = fetch(address, out_.file("k1"));
    int64_t after_first = Socket_GetLookupCount();
    FetchOutcome second = fetch(address, out_.file("k2"));
    EXPECT_EQ(first.complete, 1);
    EXPECT_EQ(second.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("k2")), "ok");
    EXPECT_EQ(after_first - before, 1);
    EXPECT_EQ(Socket_GetLookupCount(), after_first); // the kept connection, no lookup
    EXPECT_EQ(server.requests().size(), 1u);         // one connection accepted
    // Closes the parked connection so it does not carry into later tests.
    Socket_CloseIdle();
}

} // namespace
