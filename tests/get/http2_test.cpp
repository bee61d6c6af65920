// HTTP/2 against nginx: what an https server offers is taken, a tree and a
// split file share one connection as streams, and the user's choice of
// protocol holds.
#include "get_support.h"

#include <chrono>
#include <map>
#include <set>

namespace {

class Http2 : public ::testing::Test {
  protected:
    std::string Out() const { return work_.file("out"); }
    // The access log's connections, and whether every request went as protocol.
    static std::set<std::string> Connections(const NginxServer &server) {
        std::set<std::string> numbers;
        for (const std::string &line : server.AccessLog())
            numbers.insert(line.substr(0, line.find(' ')));
        return numbers;
    }
    static bool AllOver(const NginxServer &server, const std::string &protocol) {
        std::vector<std::string> lines = server.AccessLog();
        for (const std::string &line : lines)
            if (line.find(" " + protocol + " ") == std::string::npos)
                return false;
        return !lines.empty();
    }
    TempDir work_;
    TempDir root_;
};

// A tree of many small files (a page linking them) over one HTTP/2
// connection, every file whole.
TEST_F(Http2, ATreeTravelsAsStreamsOfOneConnection) {
    TestCertificates certificates(work_.path());
    std::filesystem::create_directories(root_.file("tree"));
    std::map<std::string, std::string> files;
    for (int i = 0; i < 2000; i++) {
        std::string name = "f" + std::to_string(i) + ".bin";
        files[name] = RandomBytes(100 + (size_t)(i % 100) * 97, (uint32_t)i);
        WriteFile(root_.file("tree/" + name), files[name]);
    }
    NginxServer server(root_.path(), &certificates);
    ASSERT_TRUE(server.running());
    const std::string base = "https://127.0.0.1:" + std::to_string(server.h2_port());
    ProcessResult result = RunGet(
        {"-q", "--ca-certificate", certificates.ca, "-o", Out(), base + "/tree/"}, work_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const auto &file : files)
        EXPECT_TRUE(ReadFile(Out() + "/" + file.first) == file.second) << file.first;
    EXPECT_TRUE(AllOver(server, "HTTP/2.0"));
    EXPECT_EQ(Connections(server).size(), 1u);
    EXPECT_EQ(server.AccessLog().size(), files.size() + 1);
}

// Many addresses of one server started at once (-j 8): the first
// connection's handshake is waited for and its streams taken, instead of a
// connection each.
TEST_F(Http2, AddressesStartedAtOnceShareOneConnection) {
    TestCertificates certificates(work_.path());
    std::filesystem::create_directories(root_.file("many"));
    std::vector<std::string> arguments = {"-q", "-j", "8", "--ca-certificate", certificates.ca,
                                          "-o", Out()};
    std::map<std::string, std::string> files;
    NginxServer server(root_.path(), &certificates);
    ASSERT_TRUE(server.running());
    const std::string base = "https://127.0.0.1:" + std::to_string(server.h2_port());
    for (int i = 0; i < 32; i++) {
        std::string name = "m" + std::to_string(i) + ".bin";
        files[name] = RandomBytes(2000 + (size_t)i * 301, (uint32_t)i + 77);
        WriteFile(root_.file("many/" + name), files[name]);
        arguments.push_back(base + "/many/" + name);
    }
    ProcessResult result = RunGet(arguments, work_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const auto &file : files)
        EXPECT_TRUE(ReadFile(Out() + "/" + file.first) == file.second) << file.first;
    EXPECT_TRUE(AllOver(server, "HTTP/2.0"));
    EXPECT_EQ(Connections(server).size(), 1u);
}

// A file split in parts: each part a stream with its range; then a resume
// of a cut file asks for the rest with If-Range, and -v shows the version.
TEST_F(Http2, PartsAndAResumeAreRangesOnStreams) {
    TestCertificates certificates(work_.path());
    const std::string body = RandomBytes(12 << 20, 7);
    WriteFile(root_.file("big.bin"), body);
    NginxServer server(root_.path(), &certificates);
    ASSERT_TRUE(server.running());
    const std::string url =
        "https://127.0.0.1:" + std::to_string(server.h2_port()) + "/slow/big.bin";
    ProcessResult split =
        RunGet({"-s", "4", "-k", "1M", "--ca-certificate", certificates.ca, "-o", Out(), url},
               work_.path());
    ASSERT_EQ(split.exit_code, 0) << split.err;
    EXPECT_TRUE(ReadFile(Out() + "/big.bin") == body);
    EXPECT_NE(split.out.find(Md5Of(body)), std::string::npos) << split.out;
    EXPECT_TRUE(AllOver(server, "HTTP/2.0"));
    EXPECT_EQ(Connections(server).size(), 1u);
    int ranged = 0;
    for (const std::string &line : server.AccessLog())
        ranged += line.find(" 206") != std::string::npos;
    EXPECT_GE(ranged, 2);

    WriteFile(Out() + "/big.bin", body.substr(0, 5 << 20));
    ProcessResult resumed =
        RunGet({"-c", "-v", "--ca-certificate", certificates.ca, "-o", Out(), url}, work_.path());
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(ReadFile(Out() + "/big.bin") == body);
    EXPECT_NE(resumed.err.find("HTTP/2 206"), std::string::npos) << resumed.err;
    EXPECT_NE(resumed.err.find("If-Range: "), std::string::npos) << resumed.err;
}

// The speed limit holds over streams as over connections: the reads of a
// stream are what it limits, and the server is held back by the stream's
// window. The time is a lower bound only (a limit can never make it faster).
TEST_F(Http2, TheSpeedLimitHoldsForStreams) {
    TestCertificates certificates(work_.path());
    const std::string body = RandomBytes(4 << 20, 8);
    WriteFile(root_.file("limited.bin"), body);
    NginxServer server(root_.path(), &certificates);
    ASSERT_TRUE(server.running());
    const std::string url =
        "https://127.0.0.1:" + std::to_string(server.h2_port()) + "/limited.bin";
    for (const char *parts : {"1", "4"}) {
        SCOPED_TRACE(parts);
        auto start = std::chrono::steady_clock::now();
        ProcessResult result =
            RunGet({"-q", "--limit-rate", "2M", "-s", parts, "-k", "1M", "--ca-certificate",
                    certificates.ca, "-O", Out() + "-" + parts, url},
                   work_.path());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(ReadFile(Out() + "-" + parts) == body);
        EXPECT_GE(seconds, 1.8); // 4 MiB at 2 MiB/s, a tenth of a second caught up at most
    }
    EXPECT_TRUE(AllOver(server, "HTTP/2.0"));
}

// The protocol the user asks for: HTTP/2 when the https server offers it
// (HTTP/1.1 when not), --http1.1 never, --http2-prior-knowledge on a plain
// server too.
TEST_F(Http2, TheProtocolIsTheOneAskedFor) {
    TestCertificates certificates(work_.path());
    WriteFile(root_.file("a.txt"), "a text");
    struct Case {
        std::vector<std::string> options;
        std::string scheme;
        int port_kind; // 0 plain, 1 TLS without h2, 2 TLS with h2, 3 plain h2
        const char *protocol;
    };
    const Case cases[] = {
        {{}, "https", 2, "HTTP/2.0"},
        {{"--http1.1"}, "https", 2, "HTTP/1.1"},
        {{}, "https", 1, "HTTP/1.1"},
        {{}, "http", 0, "HTTP/1.1"},
        {{"--http2-prior-knowledge"}, "http", 3, "HTTP/2.0"},
    };
    for (const Case &c : cases) {
        NginxServer server(root_.path(), &certificates);
        ASSERT_TRUE(server.running());
        int ports[] = {server.port(), server.tls_port(), server.h2_port(), server.h2c_port()};
        std::vector<std::string> arguments = {"--json", "--ca-certificate", certificates.ca, "-o",
                                              Out()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.scheme + "://127.0.0.1:" + std::to_string(ports[c.port_kind]) +
                            "/a.txt");
        std::filesystem::remove_all(Out());
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, 0) << c.port_kind << result.err;
        EXPECT_EQ(ReadFile(Out() + "/a.txt"), "a text") << c.port_kind;
        EXPECT_TRUE(AllOver(server, c.protocol)) << c.port_kind << " " << c.protocol;
        const std::string named = std::string(c.protocol) == "HTTP/2.0" ? "HTTP/2" : c.protocol;
        EXPECT_NE(result.out.find("\"protocol\":\"" + named + "\""), std::string::npos)
            << result.out;
    }
}

} // namespace

namespace {

// A scripted server over a tree of 30 files: a GOAWAY in the middle, and
// refused streams, are asked again on a new connection, and no file is
// lost or damaged.
TEST_F(Http2, GoawayAndRefusedStreamsAreAskedAgain) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 30; i++) {
        std::string name = "g" + std::to_string(i) + ".bin";
        files[name] = RandomBytes(2000 + (size_t)i * 4099, (uint32_t)i + 100);
        WriteFile(root_.file(name), files[name]);
    }
    for (const char *mode : {"goaway", "refuse"}) {
        H2FaultServer server(root_.path(), mode);
        ASSERT_TRUE(server.running());
        std::filesystem::remove_all(Out());
        ProcessResult result = RunGet({"-q", "--http2-prior-knowledge", "-j", "4", "-o", Out(),
                                       "http://127.0.0.1:" + std::to_string(server.port()) + "/"},
                                      work_.path());
        EXPECT_EQ(result.exit_code, 0) << mode << result.err;
        for (const auto &file : files)
            EXPECT_TRUE(ReadFile(Out() + "/" + file.first) == file.second)
                << mode << " " << file.first;
        if (std::string(mode) == "goaway")
            EXPECT_GE(server.Connections(), 6);
        else
            EXPECT_GT(server.Requests().size(), files.size() + 1);
    }
}

// A server that breaks the protocol ends its connection with a reason the
// error line gives; the run ends (no hang) and fails.
TEST_F(Http2, AServerThatBreaksTheProtocolFailsWithAReason) {
    WriteFile(root_.file("x.bin"), RandomBytes(5000, 3));
    WriteFile(root_.file("broken.bin"), RandomBytes(5000, 4));
    struct Case {
        const char *mode;
        const char *path;
        const char *reason;
    } cases[] = {
        {"reset", "/broken.bin", "The server reset the HTTP/2 stream (INTERNAL_ERROR)"},
        {"garbage", "/x.bin", "HTTP/2 protocol error (FRAME_SIZE_ERROR)"},
        {"big-header", "/x.bin", "Response header too long"},
        {"settings-flood", "/x.bin", "HTTP/2 protocol error: Flooding was detected"},
        {"ping-flood", "/x.bin", "HTTP/2 protocol error: Flooding was detected"},
        {"rst-flood", "/x.bin", "The server ended the HTTP/2 stream early"},
        {"continuation-flood", "/x.bin", "HTTP/2 protocol error: Too many CONTINUATION frames"},
        {"stall", "/x.bin", "No complete answer in 2 s"},
    };
    for (const Case &c : cases) {
        H2FaultServer server(root_.path(), c.mode);
        ASSERT_TRUE(server.running());
        ProcessResult result =
            RunGet({"--http2-prior-knowledge", "-t", "1", "-T", "2", "-o", Out(),
                    "http://127.0.0.1:" + std::to_string(server.port()) + c.path},
                   work_.path());
        EXPECT_NE(result.exit_code, 0) << c.mode;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.mode << "\n" << result.err;
        EXPECT_FALSE(std::filesystem::exists(Out() + c.path)) << c.mode;
    }
}

} // namespace

namespace {

// A cookie set with a redirect is sent back on the same connection; a
// redirect to another server opens a connection there.
TEST_F(Http2, CookiesAndRedirectsAsOverHttp11) {
    WriteFile(root_.file("x.bin"), "the x file");
    H2FaultServer first(root_.path(), "serve"), second(root_.path(), "serve");
    ASSERT_TRUE(first.running() && second.running());
    const std::string a = "http://127.0.0.1:" + std::to_string(first.port());
    const std::string b = "http://127.0.0.1:" + std::to_string(second.port());
    ProcessResult result = RunGet({"-q", "--http2-prior-knowledge", "-j", "1", "-T", "5", "-o",
                                   Out(), a + "/set-cookie", a + "/away?to=" + b + "/x.bin"},
                                  work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/set-cookie"), "cookie ok"); // named as asked for
    EXPECT_EQ(FilesUnder(Out()).size(), 2u);
    EXPECT_EQ(ReadFile(Out() + "/away"), "the x file");
    // (The first connection each server logs is the test's own probe.)
    EXPECT_EQ(first.Requests(),
              (std::vector<std::string>{"request 2 /set-cookie", "request 2 /needs-cookie",
                                        "request 2 /away?to=" + b + "/x.bin"}));
    EXPECT_EQ(second.Requests(), std::vector<std::string>{"request 2 /x.bin"});
}

// Apache's mod_http2 over TLS: a tree of its fancy listings on one
// connection.
TEST_F(Http2, ApacheServesATreeOverOneConnection) {
    TestCertificates certificates(work_.path());
    std::map<std::string, std::string> files;
    for (int i = 0; i < 60; i++) {
        std::string name = "d" + std::to_string(i % 3) + "/a" + std::to_string(i) + ".bin";
        files[name] = RandomBytes(500 + (size_t)i * 300, (uint32_t)i + 9);
        std::filesystem::create_directories(root_.file("tree/d" + std::to_string(i % 3)));
        WriteFile(root_.file("tree/" + name), files[name]);
    }
    ApacheServer server(root_.path(), &certificates);
    ASSERT_TRUE(server.running());
    ProcessResult result = RunGet({"-q", "--ca-certificate", certificates.ca, "-o", Out(),
                                   "https://127.0.0.1:" + std::to_string(server.port()) + "/tree/"},
                                  work_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const auto &file : files)
        EXPECT_TRUE(ReadFile(Out() + "/" + file.first) == file.second) << file.first;
    std::set<std::string> ports;
    for (const std::string &line : server.AccessLog()) {
        EXPECT_NE(line.find(" HTTP/2.0 "), std::string::npos) << line;
        ports.insert(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(ports.size(), 1u);
}

} // namespace

namespace {

// Through an HTTP proxy, HTTP/2 runs inside the CONNECT tunnel: one tunnel,
// one connection for a whole tree.
TEST_F(Http2, ATunnelThroughAProxyCarriesTheStreams) {
    TestCertificates certificates(work_.path());
    std::map<std::string, std::string> files;
    std::filesystem::create_directories(root_.file("tree"));
    for (int i = 0; i < 20; i++) {
        std::string name = "p" + std::to_string(i) + ".bin";
        files[name] = RandomBytes(3000 + (size_t)i * 1000, (uint32_t)i + 40);
        WriteFile(root_.file("tree/" + name), files[name]);
    }
    NginxServer server(root_.path(), &certificates);
    TinyproxyServer proxy;
    ASSERT_TRUE(server.running() && proxy.running());
    const std::string origin = "127.0.0.1:" + std::to_string(server.h2_port());
    ProcessResult result = RunGet({"-q", "--proxy", proxy.Address(), "--ca-certificate",
                                   certificates.ca, "-o", Out(), "https://" + origin + "/tree/"},
                                  work_.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const auto &file : files)
        EXPECT_TRUE(ReadFile(Out() + "/" + file.first) == file.second) << file.first;
    EXPECT_TRUE(AllOver(server, "HTTP/2.0"));
    EXPECT_EQ(Connections(server).size(), 1u);
    size_t tunnels = 0;
    for (size_t at = 0; (at = proxy.Log().find("CONNECT " + origin, at)) != std::string::npos; at++)
        tunnels++;
    EXPECT_EQ(tunnels, 1u) << proxy.Log();
}

} // namespace
