// tovask-get with inputs of real sizes: long requests, header blocks and
// addresses arrive whole, any number of addresses is fetched, and a failed
// or refused download keeps or leaves the file as it should.
#include "get_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>

namespace {

class Limits : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

// An HTTP/1.0 answer: its connection ends with it.
std::string Http10Answer(const std::string &body, const std::string &headers = "") {
    return "HTTP/1.0 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int64_t SizeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (int64_t)info.st_size : -1;
}

TEST_F(Limits, LargeRequestsArriveWhole) {
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); });
    std::vector<std::string> arguments = {"-q", "-O", work_.file("reply")};
    std::vector<std::string> headers, fields;
    for (int i = 0; i < 8; i++)
        headers.push_back("X-Big-" + std::to_string(i) + ": " + std::string(600, 'a' + i));
    for (int i = 0; i < 5; i++)
        fields.push_back("f" + std::to_string(i) + "=" + std::string(1000, 'k' + i));
    fields.push_back("k=1");
    fields.push_back("k=2");
    fields.push_back("huge=" + std::string(5000, 'h')); // longer than any fixed field
    for (const std::string &header : headers)
        arguments.insert(arguments.end(), {"-H", header});
    for (const std::string &field : fields)
        arguments.insert(arguments.end(), {"-d", field});
    const std::string path = "/" + std::string(20000, 'p');
    arguments.push_back(Base(server) + path);
    ProcessResult result = RunGet(arguments, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.rfind("POST " + path + " HTTP/", 0), 0u);
    for (const std::string &header : headers)
        EXPECT_NE(request.find("\r\n" + header + "\r\n"), std::string::npos) << header;
    std::string body;
    for (const std::string &field : fields)
        body += (body.empty() ? "" : "&") + field;
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4, body.size()), body);
}

TEST_F(Limits, ARequestOverOneMebibyteIsRefusedBeforeAnythingIsSent) {
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); });
    std::vector<std::string> arguments = {"-o", Out()};
    for (int i = 0; i < 20; i++)
        arguments.insert(arguments.end(), {"-d", "f=" + std::string(60000, 'x')});
    arguments.push_back(Base(server) + "/f");
    ProcessResult result = RunGet(arguments, work_.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Error: Request too large"), std::string::npos) << result.err;
    EXPECT_TRUE(server.requests().empty());
}

// Cookies a server sets over two redirects go with the final request whole.
TEST_F(Limits, CookiesFromRedirectsArriveWhole) {
    const std::string first(4000, 'c'), second(3500, 'd');
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path == "/one")
            c.Send("HTTP/1.0 302 Found\r\nSet-Cookie: a=" + first +
                   "\r\nLocation: /two\r\nContent-Length: 0\r\n\r\n");
        else if (path == "/two")
            c.Send("HTTP/1.0 302 Found\r\nSet-Cookie: b=" + second + "\r\nLocation: /" +
                   std::string(20000, 'l') + "\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send(Http10Answer("done"));
    });
    ProcessResult result =
        RunGet({"-q", "-O", work_.file("reply"), Base(server) + "/one"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].rfind("GET /" + std::string(20000, 'l') + " ", 0), 0u);
    EXPECT_NE(requests[2].find("a=" + first), std::string::npos);
    EXPECT_NE(requests[2].find("b=" + second), std::string::npos);
    EXPECT_EQ(ReadFile(work_.file("reply")), "done");
}

TEST_F(Limits, HeaderBlocksUpTo64KiB) {
    auto block = [](size_t size) {
        std::string lines;
        for (int i = 0; lines.size() < size; i++)
            lines += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(1000, 'v') + "\r\n";
        return lines;
    };
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        c.Send(Http10Answer("body", block(PathOf(request) == "/60" ? 60 * 1024 : 70 * 1024)));
    });
    ProcessResult accepted = RunGet({"-q", "-o", Out(), Base(server) + "/60"}, work_.path());
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_EQ(ReadFile(Out() + "/60"), "body");
    ProcessResult refused = RunGet({"-o", Out(), Base(server) + "/70"}, work_.path());
    EXPECT_EQ(refused.exit_code, 7);
    EXPECT_NE(refused.err.find("Error: Response header too long"), std::string::npos);
    EXPECT_FALSE(FileExists(Out() + "/70"));
}

TEST_F(Limits, AddressesUpTo64KiBAndNoFurther) {
    FaultServer server([](FaultConnection &c, const std::string &request) {
        c.Send(Http10Answer(PathOf(request)));
    });
    const std::string base = Base(server) + "/d/";
    const std::string name(URL_TEXT_MAX - base.size(), 'n');
    WriteFile(work_.file("list"), base + name + "\n" + base + name + "x\n");
    ProcessResult result = RunGet({"-o", Out(), "-i", work_.file("list")}, work_.path());
    EXPECT_EQ(result.exit_code, 1); // the address past the limit
    EXPECT_EQ(ReadFile(Out() + "/" + std::string(236, 'n')), "/d/" + name); // the name cut
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(PathOf(server.requests()[0]), "/d/" + name);
    EXPECT_NE(result.err.find("Error: Address too long [" + (base + name).substr(0, 80) + "..]"),
              std::string::npos)
        << result.err.substr(0, 300);
}

// Far more addresses than the pool's table holds: every one is fetched.
TEST_F(Limits, ThirtyThousandAddresses) {
    TempDir site;
    WriteFile(site.file("f"), "small");
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    std::string list;
    for (int i = 0; i < 30000; i++)
        list +=
            "http://127.0.0.1:" + std::to_string(nginx.port()) + "/f?i=" + std::to_string(i) + "\n";
    WriteFile(work_.file("list"), list);
    ProcessResult result = RunGet({"-j", "1", "-o", Out(), "-i", work_.file("list")}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 500);
    EXPECT_EQ(ErrorsOf(result.err), "");
    size_t successes = 0;
    for (size_t at = result.out.find("  Success ("); at != std::string::npos;
         at = result.out.find("  Success (", at + 1))
        successes++;
    EXPECT_EQ(successes, 30000u);
    EXPECT_EQ(ReadFile(Out() + "/f"), "small");
}

TEST_F(Limits, OnlyASuccessfulAnswerTouchesTheFile) {
    const std::string prepared = RandomBytes(3000, 9);
    for (int status : {201, 202, 203, 204, 205, 226, 299}) {
        FaultServer server([&](FaultConnection &c, const std::string &) {
            c.Send("HTTP/1.0 " + std::to_string(status) +
                   " Other\r\nContent-Length: 5\r\n\r\nreply");
        });
        WriteFile(work_.file("kept.bin"), prepared);
        ProcessResult result =
            RunGet({"-q", "-o", work_.path(), Base(server) + "/kept.bin"}, work_.path());
        EXPECT_EQ(result.exit_code, 1) << status;
        EXPECT_TRUE(ReadFile(work_.file("kept.bin")) == prepared) << status;
    }
}

TEST_F(Limits, AResetKeepsEveryByteReceived) {
    const std::string sent = RandomBytes(30000, 11);
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + sent);
        usleep(300000); // the bytes arrive before the reset
        c.Reset();
    });
    ProcessResult result =
        RunGet({"-q", "-t", "1", "-o", Out(), Base(server) + "/cut.bin"}, work_.path());
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_TRUE(ReadFile(Out() + "/cut.bin") == sent) << SizeOf(Out() + "/cut.bin");
}

TEST_F(Limits, AnInterruptKeepsEveryByteReceived) {
    const std::string sent = RandomBytes(1000, 12);
    std::atomic<bool> served{false}, done{false};
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + sent);
        served = true;
        while (!done)
            usleep(10000);
    });
    // On a terminal, whose progress area says when the bytes were received.
    OnTerminal terminal({"-o", Out(), Base(server) + "/stalled.bin"}, work_.path(), 100);
    ASSERT_TRUE(terminal.ReadUntilMatch(std::regex("stalled\\.bin +1%"))) << terminal.output();
    EXPECT_TRUE(served);
    terminal.Signal(SIGINT);
    int code = terminal.Wait();
    done = true;
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(ReadFile(Out() + "/stalled.bin") == sent) << SizeOf(Out() + "/stalled.bin");
}

// The first Ctrl-C stops a download waiting in a TLS handshake at once, not
// after the handshake's 30 s timeout.
TEST_F(Limits, AnInterruptEndsAStalledHandshake) {
    // A server that accepts and then says nothing: the client waits in its
    // handshake. The signal goes once the connection is accepted.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr *)&address, &size), 0);
    std::atomic<bool> accepted{false};
    std::thread silent([&] {
        int connection = accept(listener, nullptr, nullptr);
        accepted = true;
        char ignored[4096];
        while (connection >= 0 && recv(connection, ignored, sizeof ignored, 0) > 0) {
        }
        if (connection >= 0)
            close(connection);
    });
    int pid = StartProcess({TOVASK_GET, "-q", "-o", Out(),
                            "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x"},
                           work_.path());
    for (int i = 0; i < 3000 && !accepted; i++) // a minute at most
        usleep(20000);
    EXPECT_TRUE(accepted);
    auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int code = WaitProcess(pid);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shutdown(listener, SHUT_RDWR); // an accept still waiting ends
    silent.join();
    close(listener);
    EXPECT_EQ(code, 1);
    EXPECT_LT(took, 3.0);
}

} // namespace

// Runs argv in a network namespace of the test's own (nothing but its
// loopback is reachable there) whose name server, on 127.0.0.1, runs the
// python code given (a UDP socket bound to port 53 is `s`). The code starts
// before argv does; its first query makes the file `asked` in the work
// directory. Returns the child's pid, or -1 when the machine has no
// namespaces for the test.
static int StartInNamespace(const TempDir &work, const std::string &server,
                            std::vector<std::string> argv) {
    const std::string resolv = work.file("resolv.conf"), ready = work.file("ready");
    WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    const std::string script = "ip link set lo up || exit 77\n"
                               "mount --bind \"$0\" /etc/resolv.conf || exit 77\n"
                               "python3 -c 'import socket, time, os\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               "s.bind((\"127.0.0.1\", 53))\n"
                               "open(\"ready\", \"w\").close()\n" +
                               server +
                               "' >/dev/null 2>&1 &\n"
                               "while [ ! -e ready ]; do sleep 0.05; done\n"
                               "exec \"$@\"\n";
    ProcessResult probe = RunProcess({"/usr/bin/unshare", "-rnm", "/bin/sh", "-c",
                                      "ip link set lo up && mount --bind \"$0\" "
                                      "/etc/resolv.conf",
                                      resolv},
                                     work.path());
    if (probe.exit_code != 0)
        return -1;
    std::vector<std::string> command = {
        "/usr/bin/unshare", "-rnm", "/bin/sh", "-c", script, resolv};
    command.insert(command.end(), argv.begin(), argv.end());
    std::remove(ready.c_str());
    return StartProcess(command, work.path());
}

// A name server that never answers: the first Ctrl-C ends the lookup at
// once, not after the resolver's timeout. The signal goes once the lookup
// has reached the name server.
TEST_F(Limits, AnInterruptEndsAStalledLookup) {
    const std::string asked = work_.file("asked");
    int pid =
        StartInNamespace(work_, "s.recvfrom(512)\nopen(\"asked\", \"w\").close()\ntime.sleep(30)",
                         {TOVASK_GET, "-q", "-o", Out(), "http://name.invalid.test/x"});
    if (pid < 0)
        GTEST_SKIP() << "no network namespace for the test";
    for (int i = 0; i < 3000 && !FileExists(asked); i++) // a minute at most
        usleep(20000);
    ASSERT_TRUE(FileExists(asked));
    auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int code = WaitProcess(pid);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 1);
    EXPECT_LT(took, 2.0);
}

// A name the name server says does not exist is not asked for again: one
// error line, no retries.
TEST_F(Limits, AHostThatDoesNotExistIsNotTriedAgain) {
    // Every query is answered "no such name" (NXDOMAIN), its question echoed.
    const std::string nxdomain = "s.settimeout(30)\n" // ends once nobody asks
                                 "while True:\n"
                                 "    q, peer = s.recvfrom(512)\n"
                                 "    s.sendto(q[:2] + bytes([0x81, 0x83]) + q[4:6] + bytes(6) + "
                                 "q[12:], peer)\n";
    const std::string err = work_.file("err.txt");
    int pid = StartInNamespace(work_, nxdomain,
                               {"/bin/sh", "-c",
                                "exec \"$0\" -t 5 -o \"$1\" http://name.invalid.test/x 2>\"$2\"",
                                TOVASK_GET, Out(), err});
    if (pid < 0)
        GTEST_SKIP() << "no network namespace for the test";
    int code = WaitProcess(pid);
    std::string errors = ReadFile(err);
    EXPECT_EQ(code, 4) << errors;
    EXPECT_NE(errors.find("Error: Host not found [http://name.invalid.test/x]"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("trying again"), std::string::npos) << errors;
}
