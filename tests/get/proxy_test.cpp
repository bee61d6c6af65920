// Downloads through tinyproxy on 127.0.0.1: absolute-form requests for http
// addresses, a CONNECT tunnel with the origin's certificate verified for
// https ones, no_proxy, the proxy's credentials (to the proxy alone, never
// shown) and a proxy that refuses.
#include "get_support.h"
#include "tovask/tovask.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh TempDir. Out() names an "out" directory inside it, passed as -o, and each
// download lands there under the last part of its URL path (for example, Out() + "/p.bin").
class Proxy : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

// Builds a complete 200 response whose Content-Length is the body's size and which says
// Connection: close. The client therefore reads exactly body.size() bytes and cannot reuse the
// connection, so each request an origin counts is also one connection.
std::string Answer(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Substring test, used on proxy logs, requests and program output.
bool Has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

// The table fixes how Tovask_BypassesProxy must read a no_proxy list. A name matches itself or any
// subdomain on a dot boundary, so "badexample.org" and "example.org.evil" do not match, and case
// is ignored. Entries are comma-separated with spaces and ports ignored, and IPv6 brackets are
// optional. A CIDR entry matches only a literal address of its own family. A prefix over 32 bits
// or one that is not a number matches nothing. An empty list bypasses nothing.
TEST(ProxyBypass, NoProxyListsAsCurlAndWgetReadThem) {
    const struct {
        const char *list, *host;
        int bypass;
    } cases[] = {
        {"*", "anything.example", 1},
        {"example.org", "example.org", 1},
        {"example.org", "www.example.org", 1},
        {".example.org", "www.example.org", 1},
        {".example.org", "example.org", 1},
        {"example.org", "badexample.org", 0},
        {"example.org", "example.org.evil", 0},
        {"EXAMPLE.org", "Www.Example.ORG", 1},
        {"a.test, example.org:8080 ,b.test", "example.org", 1},
        {"127.0.0.1", "127.0.0.1", 1},
        {"0.0.1", "127.0.0.1", 0},
        {"[::1]", "::1", 1},
        {"::1", "::1", 1},
        {"", "example.org", 0},
        {"localhost", "127.0.0.1", 0},
        {"127.0.0.0/8", "127.3.4.5", 1},
        {"10.0.0.0/8, 192.168.0.0/16", "192.168.7.1", 1},
        {"10.0.0.0/8", "11.0.0.1", 0},
        {"172.16.0.0/12", "172.31.255.255", 1},
        {"172.16.0.0/12", "172.32.0.1", 0},
        {"0.0.0.0/0", "8.8.8.8", 1},
        {"::1/128", "::1", 1},
        {"[::1]/128", "::1", 1},
        {"fd00::/8", "fd12::5", 1},
        {"fd00::/8", "fe80::1", 0},
        {"127.0.0.0/8", "::1", 0},       // another family
        {"127.0.0.0/8", "localhost", 0}, // a name is never resolved for this
        {"127.0.0.0/33", "127.0.0.1", 0},
        {"127.0.0.0/x", "127.0.0.1", 0},
    };
    // The failure message names both list and host, so the failing row can be found.
    for (const auto &c : cases)
        EXPECT_EQ(Tovask_BypassesProxy(c.list, c.host), c.bypass) << c.list << " / " << c.host;
}

// From http_proxy: the proxy gets the absolute-form request; no_proxy
// sends the same address past it.
TEST_F(Proxy, HttpAddressesGoThroughTheProxyUnlessNoProxySaysOtherwise) {
    // Without a running proxy every check below would be meaningless, so the test stops here.
    TinyproxyServer proxy;
    ASSERT_TRUE(proxy.running());
    const std::string body = RandomBytes(300000, 81);
    FaultServer origin([&](FaultConnection &c, const std::string &) { c.Send(Answer(body)); });
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/p.bin";
    // The proxy comes only from the environment given to RunProcess. The log must show the
    // absolute-form request line carrying the full origin URL.
    ProcessResult through =
        RunProcess({TOVASK_GET, "-o", Out(), url}, work_.path(), {"http_proxy=" + proxy.Address()});
    EXPECT_EQ(through.exit_code, 0) << through.err;
    EXPECT_TRUE(ReadFile(Out() + "/p.bin") == body);
    EXPECT_TRUE(Has(proxy.Log(), "GET " + url + " HTTP/1.1")) << proxy.Log();
    // The origin saw one connection, the one the proxy opened for it.
    ASSERT_EQ(origin.requests().size(), 1u);

    // Later runs append to the same log, so only the text after this length is searched.
    const size_t logged = proxy.Log().size();
    ProcessResult direct =
        RunProcess({TOVASK_GET, "-q", "-o", Out(), url}, work_.path(),
                   {"http_proxy=" + proxy.Address(), "no_proxy=localhost,127.0.0.1"});
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_FALSE(Has(proxy.Log().substr(logged), "Request")) << proxy.Log().substr(logged);
    EXPECT_EQ(origin.requests().size(), 2u);
    // --no-proxy: the environment's proxy is not used either.
    ProcessResult none = RunProcess({TOVASK_GET, "-q", "--no-proxy", "-o", Out(), url},
                                    work_.path(), {"http_proxy=" + proxy.Address()});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    // --no-proxy overrides http_proxy, so the log past the mark still has no request.
    EXPECT_FALSE(Has(proxy.Log().substr(logged), "Request"));
}

// An https address takes a CONNECT tunnel; the origin's certificate is
// verified through it as without a proxy.
TEST_F(Proxy, HttpsAddressesTakeATunnelAndAreVerified) {
    TinyproxyServer proxy;
    ASSERT_TRUE(proxy.running());
    // SSL_CERT_FILE points each run at the CA written here, so verification succeeds only for
    // certificates it signed.
    TestCertificates certificates(work_.path());
    const std::string body = RandomBytes(200000, 82);
    FaultServer good([&](FaultConnection &c, const std::string &) { c.Send(Answer(body)); },
                     certificates.server_cert, certificates.server_key);
    // Same key and CA as good, but a certificate for another name, so the name check alone can
    // fail.
    FaultServer other([&](FaultConnection &c, const std::string &) { c.Send(Answer(body)); },
                      certificates.other_name_cert, certificates.server_key);
    const std::string url = "https://localhost:" + std::to_string(good.port()) + "/s.bin";
    // Here the proxy is given by --proxy, not the environment. The tunnel shows in the log as
    // CONNECT to the origin's host and port.
    ProcessResult tunnel = RunProcess({TOVASK_GET, "--proxy", proxy.Address(), "-o", Out(), url},
                                      work_.path(), {"SSL_CERT_FILE=" + certificates.ca});
    EXPECT_EQ(tunnel.exit_code, 0) << tunnel.err;
    EXPECT_TRUE(ReadFile(Out() + "/s.bin") == body);
    EXPECT_TRUE(Has(proxy.Log(), "CONNECT localhost:" + std::to_string(good.port())))
        << proxy.Log();

    const std::string wrong = "https://localhost:" + std::to_string(other.port()) + "/s.bin";
    // Through https_proxy this time. The mismatch gives exit code 5 and the same reason a direct
    // connection would give.
    ProcessResult refused =
        RunProcess({TOVASK_GET, "-q", "-o", Out(), wrong}, work_.path(),
                   {"SSL_CERT_FILE=" + certificates.ca, "https_proxy=" + proxy.Address()});
    EXPECT_EQ(refused.exit_code, 5);
    EXPECT_TRUE(Has(refused.err, "Error: Certificate does not match host name [" + wrong + "]"))
        << refused.err;
}

// A tunnel is kept for more requests to its own origin, never given to
// another one.
TEST_F(Proxy, ATunnelServesItsOwnOriginAlone) {
    TinyproxyServer proxy;
    ASSERT_TRUE(proxy.running());
    TestCertificates certificates(work_.path());
    // Each origin answers with its own letter and the path.
    auto keep = [](const std::string &letter) {
        return [letter](FaultConnection &c, const std::string &first) {
            for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
                std::string body = letter + PathOf(request);
                if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body))
                    break;
            }
        };
    };
    FaultServer a(keep("a"), certificates.server_cert, certificates.server_key);
    FaultServer b(keep("b"), certificates.server_cert, certificates.server_key);
    const std::string at_a = "https://localhost:" + std::to_string(a.port());
    const std::string at_b = "https://localhost:" + std::to_string(b.port());
    // The URLs go a, a, b, a. The fourth can reuse a's tunnel only if the b request went through a
    // second tunnel rather than taking over a's.
    ProcessResult result =
        RunProcess({TOVASK_GET, "-q", "-j", "1", "--proxy", proxy.Address(), "-o", Out(),
                    at_a + "/1", at_a + "/2", at_b + "/3", at_a + "/4"},
                   work_.path(), {"SSL_CERT_FILE=" + certificates.ca});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/1"), "a/1");
    EXPECT_EQ(ReadFile(Out() + "/2"), "a/2");
    EXPECT_EQ(ReadFile(Out() + "/3"), "b/3");
    EXPECT_EQ(ReadFile(Out() + "/4"), "a/4");
    // requests() counts connections here: one to a carried /1, /2 and /4.
    EXPECT_EQ(a.requests().size(), 1u); // connections: the tunnel to a carried three requests
    EXPECT_EQ(b.requests().size(), 1u);
    const std::string log = proxy.Log();
    // Each search starts one past the previous hit, counting every CONNECT line. Two means one
    // tunnel per origin.
    size_t tunnels = 0;
    for (size_t at = log.find("CONNECT localhost:"); at != std::string::npos;
         at = log.find("CONNECT localhost:", at + 1))
        tunnels++;
    EXPECT_EQ(tunnels, 2u) << log;
}

// The proxy's user information goes to the proxy and nowhere else: not to
// the origin, not into any line printed.
TEST_F(Proxy, CredentialsReachTheProxyAloneAndAreNeverShown) {
    // This proxy demands user "tovask" with password "s3cret". Address("tovask:s3cret") puts that
    // user information into the proxy URL.
    TinyproxyServer proxy("tovask", "s3cret");
    ASSERT_TRUE(proxy.running());
    TestCertificates certificates(work_.path());
    FaultServer plain([](FaultConnection &c, const std::string &) { c.Send(Answer("plain")); });
    FaultServer secure([](FaultConnection &c, const std::string &) { c.Send(Answer("secure")); },
                       certificates.server_cert, certificates.server_key);
    const std::string http = "http://127.0.0.1:" + std::to_string(plain.port()) + "/a";
    const std::string https = "https://localhost:" + std::to_string(secure.port()) + "/b";
    const std::string address = proxy.Address("tovask:s3cret");
    ProcessResult result = RunProcess(
        {TOVASK_GET, "-o", Out(), http, https}, work_.path(),
        {"SSL_CERT_FILE=" + certificates.ca, "http_proxy=" + address, "https_proxy=" + address});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/a"), "plain");
    EXPECT_EQ(ReadFile(Out() + "/b"), "secure");
    // Every request each origin received, plain and tunnelled, is checked. Both the header name
    // and the encoded value are looked for, so the credentials cannot reach an origin under
    // another header.
    for (FaultServer *origin : {&plain, &secure})
        for (const std::string &request : origin->requests()) {
            EXPECT_FALSE(Has(request, "Proxy-Authorization")) << request;
            EXPECT_FALSE(Has(request, "dG92YXNrOnMzY3JldA==")) << request; // tovask:s3cret
        }
    // Both streams are searched, so the password shows up in no progress line, message or error.
    EXPECT_FALSE(Has(result.out + result.err, "s3cret"));
}

// A proxy that refuses fails the download with its own reason, at once:
// a 407 (for CONNECT and for a plain request), or any refusal of a tunnel
// (tinyproxy answers wrong credentials with 401: for a plain request that
// cannot be told from the origin's own 401).
TEST_F(Proxy, ARefusingProxyIsNamed) {
    // The first two cases give no credentials at all. The third gives the right user with a wrong
    // password.
    TinyproxyServer tinyproxy("tovask", "s3cret");
    ASSERT_TRUE(tinyproxy.running());
    FaultServer strict([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
               "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    FaultServer origin([](FaultConnection &c, const std::string &) { c.Send(Answer("x")); });
    const std::string http = "http://127.0.0.1:" + std::to_string(origin.port()) + "/a";
    // The https URL names the plain origin; it is never reached, because each proxy refuses first.
    const std::string https = "https://127.0.0.1:" + std::to_string(origin.port()) + "/b";
    const std::string strict_proxy = "http://127.0.0.1:" + std::to_string(strict.port());
    const struct {
        std::string proxy, url, reason;
    } cases[] = {
        {tinyproxy.Address(), http, "Proxy refused: 407 Proxy Authentication Required"},
        {tinyproxy.Address(), https, "Proxy refused: 407 Proxy Authentication Required"},
        {tinyproxy.Address("tovask:wrong"), https, "Proxy refused: 401 Unauthorized"},
        {strict_proxy, http, "Proxy refused: 407 Proxy Authentication Required"},
        {strict_proxy, https, "Proxy refused: 407 Proxy Authentication Required"},
    };
    // all_proxy serves both schemes, so one variable covers http and https cases alike.
    for (const auto &c : cases) {
        ProcessResult result = RunProcess({TOVASK_GET, "-q", "-o", Out(), c.url}, work_.path(),
                                          {"all_proxy=" + c.proxy});
        EXPECT_EQ(result.exit_code, 6) << c.url; // credentials missing or refused
        EXPECT_TRUE(Has(result.err, "Error: " + c.reason + " [" + c.url + "]"))
            << c.proxy << ": " << result.err;
        // The refusal ends the download at once, with no retry message.
        EXPECT_FALSE(Has(result.err, "trying again")) << result.err;
        // The wrong password from the third case never appears in the error line.
        EXPECT_FALSE(Has(result.err, "wrong")) << result.err;
    }
    // No case got past its proxy, so the origin saw no connection.
    EXPECT_EQ(origin.requests().size(), 0u);
    // strict got one connection per case it served: first the http one, then the https one. rfind
    // with position 0 is a prefix test, requiring the absolute-form GET first and the CONNECT to
    // the origin's port second.
    ASSERT_EQ(strict.requests().size(), 2u);
    EXPECT_EQ(strict.requests()[0].rfind("GET " + http + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(strict.requests()[1].rfind(
                  "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n", 0),
              0u);
}

} // namespace
