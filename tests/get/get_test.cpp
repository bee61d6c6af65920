// tovask-get end to end, as a user runs it, against servers on 127.0.0.1.
#include "get_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <unistd.h>

namespace {

// Report lines: job number to address and to digest.
struct Reports {
    // Keyed by the job number as printed (four or more upper-case hex digits, such as "0000"):
    // `address` holds the address of its "Downloading" line and `digest` the 32 hex digits of its
    // "Success" line. `failed` counts "Failed" lines of any job.
    std::map<std::string, std::string> address, digest;
    int failed = 0;
};

Reports ReadReports(const std::string &out) {
    Reports reports;
    std::smatch match;
    for (const std::string &line : SplitLines(out)) {
        // The address is everything before the closing "..". In a Success line the digest must be
        // the last 32 lower-case hex digits before the ")", since regex_match needs the whole line
        // to match.
        if (std::regex_match(line, match, std::regex("([0-9A-F]{4,}) Downloading (.*)\\.\\.")))
            reports.address[match[1]] = match[2];
        else if (std::regex_match(line, match,
                                  std::regex("([0-9A-F]{4,})  Success \\([^)]*?([0-9a-f]{32})\\)")))
            reports.digest[match[1]] = match[2];
        else if (std::regex_match(line, std::regex("[0-9A-F]{4,}  Failed \\(.*\\)")))
            reports.failed++;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    // A job that failed has an address but no digest, so a lookup in `digest` for it yields an
    // empty string.
    return reports;
}

// `site_` holds the files a real web server serves, and `work_` is the working directory of each
// run. Out() is the directory "out" inside `work_`, given to -o or -O.
class Get : public ::testing::Test {
  protected:
    TempDir site_, work_;
    std::string Out() { return work_.file("out"); }
};

// A tree of six files is served by nginx, mirrored with three workers, and compared file by file,
// digest by digest and connection by connection.
TEST_F(Get, MirrorsADirectoryTree) {
    // The keys are the paths below "tree". They cover nesting three levels deep, a name with a
    // space and an empty file.
    std::map<std::string, std::string> originals = {
        {"/top.txt", "top\n"},
        {"/a/one.bin", RandomBytes(70000, 1)},
        {"/a/b/two.bin", RandomBytes(130000, 2)},
        {"/a/b/c/three.txt", "three"},
        {"/a/b/c/with space.txt", "spaced"},
        {"/empty.txt", ""},
    };
    // The parent directories must exist before WriteFile can create each file.
    for (const auto &[name, content] : originals) {
        std::filesystem::create_directories(
            std::filesystem::path(site_.file("tree" + name)).parent_path());
        WriteFile(site_.file("tree" + name), content);
    }
    // nginx serves `site_`, so its address path "/tree/" is the directory `site_`/tree.
    NginxServer nginx(site_.path());
    ASSERT_TRUE(nginx.running());
    // The address ends in "/", so the first download is a directory listing, and the files are
    // reached only through its links.
    std::string root = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/tree/";
    // With -j 3 the run has three workers, which sets the upper bound of three connections checked
    // at the end.
    ProcessResult result = RunGet({"-o", Out(), "-j", "3", root}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> expected;
    for (const auto &entry : originals)
        expected.push_back(entry.first);
    // A std::map iterates its keys in the same order as std::sort, so `expected` compares directly
    // with the sorted paths from FilesUnder, such as "/a/b/c/three.txt".
    EXPECT_EQ(FilesUnder(Out()), expected);
    for (const auto &[name, content] : originals)
        EXPECT_EQ(ReadFile(Out() + name), content) << name;
    // Every file's digest is reported, and nothing else was written beside the output.
    Reports reports = ReadReports(result.out);
    // An address ending in "/" is a listing page, which has no file in `originals` to compare, so
    // it is skipped.
    for (const auto &[id, address] : reports.address) {
        if (address.back() == '/')
            continue;
        std::string name = address.substr(root.size() - 1);
        // The listing links to the spaced name as "%20", so it is decoded back to the key
        // "/a/b/c/with space.txt".
        name = std::regex_replace(name, std::regex("%20"), " ");
        // The digest reported for each job must be the MD5 of the original file's bytes.
        EXPECT_EQ(reports.digest[id], Md5Of(originals[name])) << address;
    }
    // `work_` may hold only the mirrored files: six here, so no page and no other file was left
    // beside the output.
    EXPECT_EQ(FilesUnder(work_.path()).size(), originals.size());
    // A clean mirror writes no error line (the pages' links to their parents
    // are not followed, without a warning).
    EXPECT_EQ(ErrorsOf(result.err), "");
    // Pages and files share kept connections: a handful, one per worker at most.
    int connections = nginx.CountConnections();
    // The run needs at least one connection, and three workers may open at most three, whatever
    // the number of pages and files.
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, 3);
}

// A page full of links that escape it, point elsewhere or are malformed must lead to requests for
// the safe links and nothing else.
TEST_F(Get, HostilePageYieldsExactlyTheSafeChildren) {
    // Each href tests one case. The page is sent over HTTP/1.0 without a Content-Length, so its
    // body ends when the connection closes.
    std::string page =
        "<a href=\"../up.txt\"> <a href=\"/etc/passwd\"> <a href=\"sub\\x.txt\">"
        "<a href=\"?q=1\"> <a href=\"#frag\"> <a href=\"./\"> <a href=\"\">"
        "<a href=\"http://other.example/x\"> <a href=\"ok.txt\"> <a href=\"ok.txt#again\">"
        "<a href=\"sub/deep.txt\"> <a href=\"%2e%2e/esc.txt\"> <a href=\"a%2fb.txt\">"
        "<a href=\"sub/../../x\"> <a href=\"/dir/\"> <frame src=\"f.txt\">"
        "<a href=\"bad\x01name\">";
    // Every address other than the page is answered with its own path as the body, so each saved
    // file shows which request produced it.
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        // Skipping four characters assumes the method is "GET "; the path runs to the next space.
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        if (path == "/dir/")
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page);
        else
            c.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                   "\r\n\r\n" + path);
    });
    // The page is the only address given. Everything else requested comes from its links.
    ProcessResult result =
        RunGet({"-q", "-o", Out(), "http://127.0.0.1:" + std::to_string(server.port()) + "/dir/"},
               work_.path());
    // At least one link was refused, so the run ends with exit code 1 even though every download
    // succeeded.
    EXPECT_EQ(result.exit_code, 1) << result.err; // links below the page were refused
    // Requests are handled on the server's threads in any order, so they are sorted before
    // comparing.
    std::vector<std::string> paths;
    for (const std::string &request : server.requests())
        paths.push_back(request.substr(4, request.find(' ', 4) - 4));
    std::sort(paths.begin(), paths.end());
    // A backslash is part of a name on Linux; a control byte is written as %XX.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/dir/", "/dir/bad%01name", "/dir/f.txt", "/dir/ok.txt",
                                        "/dir/sub/deep.txt", "/dir/sub\\x.txt"}));
    // The page itself is not saved. Files are placed relative to the page's directory, so
    // "/dir/ok.txt" becomes "/out/ok.txt".
    EXPECT_EQ(FilesUnder(work_.path()),
              (std::vector<std::string>{"/out/bad%01name", "/out/f.txt", "/out/ok.txt",
                                        "/out/sub/deep.txt", "/out/sub\\x.txt"}));
    // The body is the requested path, which proves this file came from the request for
    // "/dir/sub/deep.txt".
    EXPECT_EQ(ReadFile(Out() + "/sub/deep.txt"), "/dir/sub/deep.txt");
    // A name that cannot be a file name is reported; links that resolve above
    // the page (a plain or an encoded "..", "sub/../..") are just not followed.
    EXPECT_NE(result.err.find("Error: Unsafe link skipped"), std::string::npos);
    // An encoded slash cannot be part of a file name, so it is reported, with the address closed
    // by "]".
    EXPECT_NE(result.err.find("a%2fb.txt]"), std::string::npos) << result.err;
    // Links that resolve above the page produce no message at all, neither the plain form nor the
    // "%2e%2e" form.
    EXPECT_EQ(result.err.find("up.txt"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("esc.txt"), std::string::npos) << result.err;
}

// This builds an HTTP/1.1 answer that says keep-alive and gives the exact length, so the client
// can send its next request on the same connection.
std::string KeptAnswer(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Three addresses on one server, fetched by a single worker, must all travel over one connection.
TEST_F(Get, DownloadsToOneServerShareAKeptConnection) {
    // The counters are atomic because the handlers run on the server's threads while the test
    // thread reads them.
    std::atomic<int> connections{0}, answered{0};
    // One handler call serves one connection. It keeps answering the requests on it until
    // ReadRequest gives an empty string or a send fails.
    FaultServer server([&](FaultConnection &c, const std::string &first) {
        connections++;
        for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
            // Every request, including the first, must ask to keep the connection.
            EXPECT_NE(request.find("Connection: Keep-Alive\r\n"), std::string::npos);
            answered++;
            if (!c.Send(KeptAnswer("body of " + PathOf(request))))
                break;
        }
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // With -j 1 the jobs run one after another, so each can reuse the connection the previous one
    // kept. "empty/" is a page whose body has no links.
    ProcessResult result = RunGet(
        {"-q", "-j", "1", "-o", Out(), base + "a", base + "b", base + "empty/"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/a"), "body of /a");
    EXPECT_EQ(ReadFile(Out() + "/b"), "body of /b");
    // Three answers went over one connection: the page "empty/" shares it as well.
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(connections, 1);
}

// A kept TLS connection serves only the host name it was verified for.
// Chunked bodies of no, one and many chunks, on one kept HTTP/1.1
// connection and on connections the server closes.
TEST_F(Get, ChunkedBodiesArriveWhole) {
    // The empty body is just the final zero chunk, "/one" fits in a single 777-byte chunk, and
    // "/many" takes 387 chunks (386 full ones and a last one of 78 bytes).
    const std::map<std::string, std::string> bodies = {
        {"/empty", ""}, {"/one", "a single chunk"}, {"/many", RandomBytes(300000, 21)}};
    // Each chunk carries a ";n=" extension, and the body ends with a trailer header, so the client
    // must skip both and keep only the data.
    auto chunked = [](const std::string &body) {
        std::string out;
        for (size_t at = 0; at < body.size(); at += 777) {
            size_t size = std::min<size_t>(777, body.size() - at);
            char line[32];
            // For example, at offset 777 the size line is "309;n=777\r\n", because 777 is 0x309.
            snprintf(line, sizeof line, "%zx;n=%zu\r\n", size, at);
            out += line + body.substr(at, size) + "\r\n";
        }
        // The zero chunk, then the trailer, then the empty line that ends the message.
        return out + "0\r\nX-Checksum: none\r\n\r\n";
    };
    // The first pass keeps one connection for all three bodies. The second pass closes the
    // connection after each answer.
    for (bool close : {false, true}) {
        std::atomic<int> connections{0};
        FaultServer server([&](FaultConnection &c, const std::string &first) {
            connections++;
            for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
                // The request must be HTTP/1.1: " HTTP/1.1\r\n" has to start at the space after
                // the path, since a chunked answer belongs to that version.
                EXPECT_EQ(request.find(" HTTP/1.1\r\n"), request.find(' ', 4)) << request;
                std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
                if (close)
                    head += "Connection: close\r\n";
                // When `close` is set, the handler stops after one answer, so every request opens
                // a new connection.
                if (!c.Send(head + "\r\n" + chunked(bodies.at(PathOf(request)))) || close)
                    break;
            }
        });
        std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        // With one worker the three downloads run in order, which makes the expected connection
        // counts exact.
        ProcessResult result = RunGet(
            {"-j", "1", "-o", Out(), base + "/empty", base + "/one", base + "/many"}, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        Reports reports = ReadReports(result.out);
        // Taking `base` off the address leaves the path key: base + "/many" gives "/many".
        for (const auto &[id, address] : reports.address) {
            std::string path = address.substr(base.size());
            // EXPECT_TRUE compares without printing both operands, so a failure does not print
            // 300000 random bytes.
            EXPECT_TRUE(ReadFile(Out() + path) == bodies.at(path)) << path;
            EXPECT_EQ(reports.digest[id], Md5Of(bodies.at(path))) << path;
        }
        // All three bodies, including the empty one, are reported with a digest.
        EXPECT_EQ(reports.digest.size(), 3u);
        // Three connections when the server closes each one, and one when it keeps it.
        EXPECT_EQ(connections, close ? 3 : 1);
    }
}

// Addresses with an IPv6 literal: fetched, their links resolved against
// them, and over TLS verified against the certificate's IP names.
TEST_F(Get, Ipv6LiteralAddresses) {
    FaultServer server(
        [](FaultConnection &c, const std::string &request) {
            std::string path = PathOf(request);
            // The Content-Length of 16 is exactly the length of the anchor that follows.
            if (path == "/dir/")
                c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 16\r\n\r\n"
                       "<a href=\"a.txt\">");
            else
                c.Send(KeptAnswer("six " + path));
        },
        true);
    // An IPv6 literal has to be written in brackets before the port.
    std::string base = "http://[::1]:" + std::to_string(server.port());
    ProcessResult result = RunGet({"-q", "-o", Out(), base + "/dir/", base + "/f"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/f"), "six /f");
    // The link "a.txt" resolves against "/dir/" to "/dir/a.txt", and is saved relative to the
    // page's directory.
    EXPECT_EQ(ReadFile(Out() + "/a.txt"), "six /dir/a.txt");
    // Every Host header must keep the brackets and the port, for the page and for the link alike.
    for (const std::string &request : server.requests())
        EXPECT_NE(request.find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
                  std::string::npos)
            << request;

    // The certificates are written into `work_`, and the CA file is handed to the run through
    // SSL_CERT_FILE.
    TestCertificates certificates(work_.path());
    FaultServer secure([](FaultConnection &c, const std::string &) { c.Send(KeptAnswer("tls")); },
                       certificates.server_cert, certificates.server_key, true);
    std::string address = "https://[::1]:" + std::to_string(secure.port()) + "/s";
    // RunProcess is called directly with only SSL_CERT_FILE in its environment list, so the CA
    // that signed the server's certificate is trusted for this run.
    ProcessResult trusted = RunProcess({TOVASK_GET, "-q", "-o", Out(), address}, work_.path(),
                                       {"SSL_CERT_FILE=" + certificates.ca});
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    EXPECT_EQ(ReadFile(Out() + "/s"), "tls");
    // The same address without SSL_CERT_FILE must be refused.
    ProcessResult untrusted = RunGet({"-o", Out(), address}, work_.path()); // the system's store
    EXPECT_EQ(untrusted.exit_code, 5); // the certificate refused
    EXPECT_TRUE(std::regex_search(untrusted.out, std::regex("  Failed \\(\\d+ms certificate")))
        << untrusted.out;
}

// Two host names on one TLS server, with one worker, must use two connections, even though the
// address and port are the same.
TEST_F(Get, KeptTlsConnectionsAreKeptPerHostName) {
    TestCertificates certificates(work_.path());
    std::atomic<int> connections{0}, answered{0};
    FaultServer server(
        [&](FaultConnection &c, const std::string &first) {
            connections++;
            for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
                answered++;
                if (!c.Send(KeptAnswer("body of " + PathOf(request))))
                    break;
            }
        },
        certificates.self_signed_cert, certificates.self_signed_key);
    std::string port = std::to_string(server.port());
    ProcessResult result =
        RunGet({"--insecure", "-q", "-j", "1", "-o", Out(), "https://127.0.0.1:" + port + "/a",
                "https://127.0.0.1:" + port + "/b", "https://localhost:" + port + "/c"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/b"), "body of /b");
    EXPECT_EQ(ReadFile(Out() + "/c"), "body of /c");
    EXPECT_EQ(answered, 3);
    // /a and /b share one connection, and /c, for another host name, opens the second.
    EXPECT_EQ(connections, 2);
}

// The server drops a kept connection after reading the next request on it. That request must be
// sent again on a new connection.
TEST_F(Get, AKeptConnectionTheServerDroppedIsReplaced) {
    std::atomic<int> connections{0}, requests{0};
    FaultServer server([&](FaultConnection &c, const std::string &first) {
        // `number` is this connection's order of arrival, starting at 1.
        int number = ++connections;
        requests++;
        c.Send(KeptAnswer("body of " + PathOf(first)));
        // The first connection reads the request for /b and returns without answering. Any later
        // connection waits for one more request before it returns.
        if (number == 1 && !c.ReadRequest().empty())
            requests++; // read, then dropped without an answer
        else
            c.ReadRequest();
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    ProcessResult result =
        RunGet({"-q", "-j", "1", "-o", Out(), base + "a", base + "b"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/a"), "body of /a");
    EXPECT_EQ(ReadFile(Out() + "/b"), "body of /b");
    // /a, the dropped /b and the repeated /b make three requests over two connections.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(connections, 2);
}

// -l stops the crawl of an endless chain of pages, and --no-traverse fetches only the page given.
TEST_F(Get, LevelLimitAndNoTraverse) {
    // Every path answers with the same page linking "deeper/", so the links run on without end:
    // /d/, /d/deeper/, /d/deeper/deeper/ and so on.
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"deeper/\">");
        (void)path;
    });
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d/";
    // At -l 2 only /d/ and /d/deeper/ are fetched. The next link is named in a notice instead.
    ProcessResult limited = RunGet({"-q", "-o", Out(), "-l", "2", url}, work_.path());
    EXPECT_EQ(limited.exit_code, 0);
    EXPECT_EQ(server.requests().size(), 2u); // the page and the one it follows
    // The notice is the only text on standard error, and -q does not hide it.
    EXPECT_EQ(limited.err, "Notice: Not followed (depth 2): " + url + "deeper/deeper/\n");
    // Pages are not saved and no file was fetched, so the output directory is never created.
    EXPECT_FALSE(std::filesystem::exists(Out())); // no page saved as a stray file
    // --no-traverse fetches the page alone, which adds exactly one request to the two before.
    EXPECT_EQ(RunGet({"-q", "-o", Out(), "--no-traverse", url}, work_.path()).exit_code, 0);
    EXPECT_EQ(server.requests().size(), 3u);
}

// A local file holding the first 150000 of 400000 bytes is completed with -c.
TEST_F(Get, ResumesAPartialFile) {
    std::string content = RandomBytes(400000, 3);
    WriteFile(site_.file("big.bin"), content);
    NginxServer nginx(site_.path());
    std::filesystem::create_directories(Out());
    WriteFile(Out() + "/big.bin", content.substr(0, 150000));
    std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin";
    // -c continues the existing file instead of writing it again from the start.
    ProcessResult result = RunGet({"-c", "-o", Out(), url}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/big.bin"), content);
    Reports reports = ReadReports(result.out);
    // Job "0000" is the first address. Its digest covers the whole file, including the 150000
    // bytes that were already on disk.
    EXPECT_EQ(reports.digest["0000"], Md5Of(content)); // the file's, kept bytes included
}

// lighttpd honours Range only on HTTP/1.1 requests, and lists directories
// in its own way: a resume continues and a tree is mirrored.
TEST_F(Get, ResumesAndMirrorsFromLighttpd) {
    std::string content = RandomBytes(400000, 13);
    std::filesystem::create_directories(site_.file("tree/sub"));
    WriteFile(site_.file("tree/big.bin"), content);
    WriteFile(site_.file("tree/sub/small.txt"), "small");
    LighttpdServer lighttpd(site_.path());
    ASSERT_TRUE(lighttpd.running());
    std::string base = "http://127.0.0.1:" + std::to_string(lighttpd.port());
    std::filesystem::create_directories(Out());
    WriteFile(Out() + "/big.bin", content.substr(0, 150000));
    // The resume goes through lighttpd's Range handling.
    ProcessResult resumed = RunGet({"-c", "-o", Out(), base + "/tree/big.bin"}, work_.path());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(ReadFile(Out() + "/big.bin") == content);
    EXPECT_EQ(ReadReports(resumed.out).digest["0000"], Md5Of(content));
    // The mirror goes to its own directory, so the big.bin resumed above does not count.
    ProcessResult mirrored =
        RunGet({"-q", "-o", work_.file("mirror"), base + "/tree/"}, work_.path());
    EXPECT_EQ(mirrored.exit_code, 0) << mirrored.err;
    // The listing's links give exactly the two files. The page itself is not saved.
    EXPECT_EQ(FilesUnder(work_.file("mirror")),
              (std::vector<std::string>{"/big.bin", "/sub/small.txt"}));
    EXPECT_EQ(ReadFile(work_.file("mirror") + "/sub/small.txt"), "small");
}

// A resume continues a file only when its last bytes are the server's: a
// file that changed on the server, or a local file longer than it, starts
// again and is never spliced.
TEST_F(Get, AResumeNeverSplicesAnotherFile) {
    // Different seeds make two unrelated contents of the same length.
    const std::string now = RandomBytes(300000, 61), before = RandomBytes(300000, 62);
    WriteFile(site_.file("v.bin"), now);
    NginxServer nginx(site_.path());
    std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/v.bin";
    std::filesystem::create_directories(Out());
    // Case one is the start of the other content, so it has the server's length but the wrong
    // bytes. Case two is the server's file plus 5000 extra bytes.
    const std::string cases[] = {before.substr(0, 60000), now + RandomBytes(5000, 63)};
    // Each case overwrites the local file before the run.
    for (const std::string &partial : cases) {
        WriteFile(Out() + "/v.bin", partial);
        ProcessResult result = RunGet({"-c", "-o", Out(), url}, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(ReadFile(Out() + "/v.bin") == now) << partial.size();
        EXPECT_EQ(ReadReports(result.out).digest["0000"], Md5Of(now));
        // Each case must report the restart for this address on standard error.
        EXPECT_NE(result.err.find(", starting the file again [" + url + "]"), std::string::npos)
            << result.err;
    }
}

// Past its first MiB a body is hashed beside the transfer; the digest must
// still be the digest of every byte, in order.
// 20 MiB: the body is hashed beside the transfer.
TEST_F(Get, DigestOfALargeBody) {
    // 20 << 20 is 20971520 bytes, 20 MiB.
    std::string content = RandomBytes(20 << 20, 5);
    WriteFile(site_.file("large.bin"), content);
    NginxServer nginx(site_.path());
    ProcessResult result =
        RunGet({"-o", Out(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/large.bin"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadReports(result.out).digest["0000"], Md5Of(content));
    EXPECT_EQ(ReadFile(Out() + "/large.bin"), content);
    // Resumed, the kept 5 MiB are hashed before the rest: the file's digest.
    WriteFile(Out() + "/large.bin", content.substr(0, 5 << 20));
    ProcessResult resumed = RunGet(
        {"-c", "-o", Out(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/large.bin"},
        work_.path());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    // The digest must still be that of all 20 MiB.
    EXPECT_EQ(ReadReports(resumed.out).digest["0000"], Md5Of(content));
    EXPECT_TRUE(ReadFile(Out() + "/large.bin") == content);
}

// The server promises 20 MiB but sends 17 MiB and ends the connection.
TEST_F(Get, ALargeBodyCutShortFailsWithoutHanging) {
    FaultServer server([](FaultConnection &c, const std::string &) {
        // 20971520 is 20 << 20.
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 20971520\r\n\r\n");
        c.Send(RandomBytes(17 << 20, 6));
    });
    // -t 1 allows a single attempt, so the cut body fails at once with no retry.
    ProcessResult result = RunGet(
        {"-t", "1", "-o", Out(), "http://127.0.0.1:" + std::to_string(server.port()) + "/cut.bin"},
        work_.path());
    // Exit code 4 and one Failed report line.
    EXPECT_EQ(result.exit_code, 4); // a body cut short: the network's
    EXPECT_EQ(ReadReports(result.out).failed, 1);
}

// "-O -" writes the body to standard output, and no file is created.
TEST_F(Get, WritesTheBodyToStandardOutput) {
    std::string content = RandomBytes(50000, 4);
    WriteFile(site_.file("o.bin"), content);
    NginxServer nginx(site_.path());
    ProcessResult result = RunGet(
        {"-O", "-", "http://127.0.0.1:" + std::to_string(nginx.port()) + "/o.bin"}, work_.path());
    EXPECT_EQ(result.exit_code, 0);
    // Standard output holds the body byte for byte, so the report goes to standard error instead.
    EXPECT_EQ(result.out, content);
    EXPECT_TRUE(std::regex_search(result.err,
                                  std::regex("0000  Success \\(\\d+ms " + Md5Of(content) + "\\)")))
        << result.err;
    // Nothing at all was written under `work_`.
    EXPECT_EQ(FilesUnder(work_.path()).size(), 0u);
}

TEST_F(Get, HeadersAndFormFieldsReachTheServer) {
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/form";
    // Two -d fields make the request a POST. -H adds a header exactly as typed.
    ProcessResult result = RunGet(
        {"-q", "-O", Out() + ".txt", "-H", "X-Test: one two", "-d", "a=1", "-d", "b=x y", url},
        work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(server.requests().size(), 1u);
    std::string request = server.requests()[0];
    // rfind at position 0 checks that the request starts with this request line.
    EXPECT_EQ(request.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("X-Test: one two\r\n"), std::string::npos) << request;
    // 9 = 3 + 5 + 1: the fields "a=1" and "b=x y" joined by one byte, with the space still taking
    // a single byte.
    EXPECT_NE(request.find("Content-Length: 9\r\n"), std::string::npos) << request;
    EXPECT_EQ(ReadFile(Out() + ".txt"), "ok");
}

// Exit codes for success, a server error answer and usage errors, and the exact report of a
// success.
TEST_F(Get, ExitCodesAndReportLines) {
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (request.find("/missing") != std::string::npos)
            c.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    ProcessResult good = RunGet({"-o", Out(), base + "/a"}, work_.path());
    EXPECT_EQ(good.exit_code, 0);
    // The time it took, to the millisecond under a minute.
    EXPECT_TRUE(std::regex_match(good.out, std::regex("0000 Downloading " + base +
                                                      "/a\\.\\.\n0000  Success \\((\\ds )?\\d+ms " +
                                                      Md5Of("x") + "\\)\n")))
        << good.out;
    // /b succeeds, yet the 404 for /missing sets the exit code to 8.
    ProcessResult bad = RunGet({"-o", Out(), base + "/missing", base + "/b"}, work_.path());
    EXPECT_EQ(bad.exit_code, 8); // the server's error answer
    EXPECT_TRUE(std::regex_search(bad.out, std::regex("  Failed \\(\\d+ms 404 Not Found\\)\n")))
        << bad.out;
    // Each case is a usage error: no arguments, an unknown option, a non-numeric -j, one -O for
    // two addresses, and a header without a colon. Each must exit with 2 and point to --help.
    for (const std::vector<std::string> &usage :
         std::vector<std::vector<std::string>>{{},
                                               {"--bogus", base},
                                               {"-j", "zero", base},
                                               {"-O", "f", base + "/a", base + "/b"},
                                               {"-H", "no colon", base}}) {
        ProcessResult result = RunGet(usage, work_.path());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("try 'tovask-get --help'"), std::string::npos);
    }
}

TEST_F(Get, UntrustedCertificateNeedsInsecure) {
    WriteFile(site_.file("s.txt"), "over tls");
    TestCertificates certificates(work_.path());
    // nginx serves the site over TLS as well, with the test certificates.
    NginxServer nginx(site_.path(), &certificates);
    ASSERT_TRUE(nginx.running());
    // The port that presents the self-signed certificate, reached as localhost.
    std::string url = "https://localhost:" + std::to_string(nginx.self_signed_port()) + "/s.txt";
    ProcessResult refused = RunGet({"-o", Out(), url}, work_.path());
    EXPECT_EQ(refused.exit_code, 5);
    EXPECT_TRUE(std::regex_search(refused.out, std::regex("  Failed \\(\\d+ms certificate")))
        << refused.out;
    // A refused download leaves no file behind.
    EXPECT_FALSE(FileExists(Out() + "/s.txt"));
    ProcessResult accepted = RunGet({"--insecure", "-o", Out(), url}, work_.path());
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_EQ(ReadFile(Out() + "/s.txt"), "over tls");
}

// A transfer that breaks is tried again and continues where it stopped: a
// server that resets twice after 1 MiB and then serves gives the whole file.
// Past 16 MiB the body is hashed beside the transfer: the helper ends and
// starts again around each retry, and the digest holds every byte once.
TEST_F(Get, RetriesContinueWhereTheTransferStopped) {
    // Two sizes, 3 MiB and 24 MiB; the larger one passes the 16 MiB mark named above.
    for (size_t size : {(size_t)3 << 20, (size_t)24 << 20}) {
        const std::string content = RandomBytes(size, 51);
        std::atomic<int> attempts{0};
        // Attempts one and two each send at most 1 MiB from the asked offset and then reset.
        // Attempt three sends the rest.
        FaultServer server([&](FaultConnection &c, const std::string &request) {
            int attempt = ++attempts;
            size_t from = 0;
            const std::string asked = "\r\nRange: bytes=";
            size_t range = request.find(asked);
            // std::stoul reads the digits of "A-" and stops at the "-".
            if (range != std::string::npos)
                from = std::stoul(request.substr(range + asked.size()));
            // For example, at 3 MiB from 1047552 the head says "bytes 1047552-3145727/3145728" and
            // a Content-Length of 2098176.
            std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                         : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                               std::to_string(from) + "-" +
                                               std::to_string(content.size() - 1) + "/" +
                                               std::to_string(content.size()) + "\r\n";
            head +=
                "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(content.size() - from) +
                "\r\n\r\n";
            if (attempt <= 2) {
                c.Send(head + content.substr(from, 1 << 20));
                // The pause lets the sent bytes reach the client before the reset.
                usleep(200000);
                c.Reset();
            } else {
                c.Send(head + content.substr(from));
            }
        });
        // The file left by the previous size is removed, so each pass starts with no local file.
        std::filesystem::remove(Out() + "/r.bin");
        ProcessResult result =
            RunGet({"-t", "5", "--no-discover-checksum", "-o", Out(),
                    "http://127.0.0.1:" + std::to_string(server.port()) + "/r.bin"},
                   work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Two resets and one full answer.
        EXPECT_EQ(attempts, 3);
        EXPECT_TRUE(ReadFile(Out() + "/r.bin") == content);
        EXPECT_EQ(ReadReports(result.out).digest["0000"], Md5Of(content));
        // Each attempt moved the file on: the next one follows without a pause.
        size_t notices = 0;
        // Count the occurrences of the notice: one after each reset.
        for (size_t at = result.err.find("trying again at once"); at != std::string::npos;
             at = result.err.find("trying again at once", at + 1))
            notices++;
        EXPECT_EQ(notices, 2u) << result.err;
        // The second and third requests continued from the bytes on disk.
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
        // The second request starts 1024 bytes before the 1 MiB already received. Those bytes are
        // asked again, which checks the end of the local file against the server's.
        EXPECT_NE(requests[1].find("Range: bytes=" + std::to_string((1 << 20) - 1024) + "-"),
                  std::string::npos)
            << requests[1];
    }
}

// A 503 is retried after its Retry-After, while a 404 is requested once only.
TEST_F(Get, PassingServerTroubleIsRetriedAndMissingFilesAreNot) {
    std::atomic<int> busy{0}, missing{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (request.find("/missing") != std::string::npos) {
            missing++;
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        } else if (++busy == 1) {
            c.Send(
                "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
        } else {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    ProcessResult result = RunGet({"-o", Out(), base + "/busy", base + "/missing"}, work_.path());
    // /busy succeeds on its second attempt, so the 404 alone sets exit code 8.
    EXPECT_EQ(result.exit_code, 8); // the missing file
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(ReadFile(Out() + "/busy"), "ok");
    EXPECT_NE(
        result.err.find("Error: 503 Service Unavailable, trying again in 1 s (attempt 2 of 5)"),
        std::string::npos)
        << result.err;
}

// A server's Retry-After holds for the answer that carried it: the dropped
// connections after it wait 2 s, then 4 s, as any failures in a row do.
TEST_F(Get, RetryAfterHoldsForItsOwnAnswerOnly) {
    // After a 503 carrying Retry-After: 1, the resets that follow wait by the run's own schedule.
    std::atomic<int> attempts{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (request.rfind("GET ", 0) != 0)
            return; // the check for a TLS server after the first drop, no request
        // The first GET gets the 503, and every later GET gets a reset.
        if (++attempts == 1)
            c.Send("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: "
                   "0\r\n\r\n");
        else
            c.Reset();
    });
    ProcessResult result =
        RunGet({"-t", "3", "-o", Out(), "http://127.0.0.1:" + std::to_string(server.port()) + "/f"},
               work_.path());
    // -t 3 gives three attempts, and the last ends in a reset: exit code 4.
    EXPECT_EQ(result.exit_code, 4); // the last attempt's reset
    EXPECT_EQ(attempts, 3);
    EXPECT_NE(
        result.err.find("Error: 503 Service Unavailable, trying again in 1 s (attempt 2 of 3)"),
        std::string::npos)
        << result.err;
    // The third attempt waits 2 s, not the 1 s the earlier answer asked for.
    EXPECT_TRUE(
        std::regex_search(result.err, std::regex(", trying again in 2 s \\(attempt 3 of 3\\)")))
        << result.err;
}

// A failed download says why, on standard error, beside its report line.
TEST_F(Get, FailuresSayWhy) {
    // Five servers, each failing in its own way.
    TestCertificates certificates(work_.path());
    FaultServer missing([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    // The server promises 100000 bytes, sends 1000, pauses so they arrive, then resets.
    FaultServer reset([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'r'));
        usleep(200000);
        c.Reset();
    });
    // A plain HTTP server reached over https, so the TLS handshake fails.
    FaultServer plain([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    FaultServer self_signed(
        [](FaultConnection &c, const std::string &) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        certificates.self_signed_cert, certificates.self_signed_key);
    auto at = [](const FaultServer &server, const char *scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/f";
    };
    // The row for this address expects a refused connection.
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/f";
    // `reason` is what standard error says and `words` what the report line says.
    const struct {
        std::string address, reason, words;
        int exit_code;
    } rows[] = {
        {closed, "Connection refused", "connection refused", 4},
        {at(missing, "http"), "404 Not Found", "404 Not Found", 8},
        {at(reset, "http"), "Connection reset", "connection reset", 4},
        {at(self_signed, "https"), "Certificate is self-signed", "certificate is self-signed", 5},
        {at(plain, "https"), "TLS handshake failed: wrong version number",
         "TLS handshake failed: wrong version number", 4},
    };
    for (const auto &row : rows) {
        ProcessResult result = RunGet({"-t", "1", "-o", Out(), row.address}, work_.path());
        EXPECT_EQ(result.exit_code, row.exit_code) << row.address;
        // Standard error reads "Error: <reason> [<address>]" on a line of its own.
        EXPECT_NE(result.err.find("Error: " + row.reason + " [" + row.address + "]\n"),
                  std::string::npos)
            << row.reason << "\n"
            << result.err;
        // The report line ends with "ms <words>)".
        EXPECT_NE(result.out.find("ms " + row.words + ")\n"), std::string::npos) << result.out;
    }
}

TEST_F(Get, AddressListFromAFile) {
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        // There is no Content-Length, so each body ends when the connection closes.
        c.Send("HTTP/1.0 200 OK\r\n\r\n" + path);
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // The list mixes comment lines, surrounding spaces, CRLF endings, blank and whitespace-only
    // lines, text after a bare CR, and a tab-indented commented address.
    WriteFile(work_.file("list.txt"), "# mirrors of the day\n  " + base + "/one  \r\n\n\t\n" +
                                          base + "/two\r junk\n\t# " + base + "/three\n");
    ProcessResult result = RunGet({"-q", "-o", Out(), "-i", work_.file("list.txt")}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err; // blank lines and comments are no addresses
    EXPECT_EQ(ErrorsOf(result.err), "");
    // The text after the CR is dropped, so the request was for "/two".
    EXPECT_EQ(ReadFile(Out() + "/one"), "/one");
    EXPECT_EQ(ReadFile(Out() + "/two"), "/two");
    // A "#" after leading whitespace still makes the line a comment.
    EXPECT_FALSE(FileExists(Out() + "/three"));
}

// Options as wget and curl users type them: an unknown one is named, an
// ambiguous beginning lists what it could be; wget's spellings work.
TEST_F(Get, OptionsAsWgetUsersTypeThem) {
    // Each row must fail with exit code 2 and its own message on standard error.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } refused[] = {
        {{"-np", "http://127.0.0.1:1/"}, "unknown option '-n'"},
        {{"-o", ".", "-np", "http://127.0.0.1:1/"}, "unknown option '-n'"},
        {{"--in", "x", "http://127.0.0.1:1/"},
         "ambiguous option '--in' (--input-file, --insecure, --inet4-only, --inet6-only)"},
        {{"--bogus=1", "http://127.0.0.1:1/"}, "unknown option '--bogus'"},
        {{"-T", "0", "http://127.0.0.1:1/"}, "invalid timeout '0'"},
        {{"-U", "a\nb", "http://127.0.0.1:1/"}, "a user agent has no line break"},
    };
    for (const auto &row : refused) {
        ProcessResult result = RunGet(row.arguments, work_.path());
        EXPECT_EQ(result.exit_code, 2) << row.error;
        EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
    }
    // Each path starting with "/hop", other than "/hop2", redirects to "/hop" followed by its
    // length minus 3: "/hop" goes to "/hop1", and "/hop1" to "/hop2". Every other path gets the
    // raw request as its body.
    std::atomic<int> hops{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path.rfind("/hop", 0) == 0 && path != "/hop2") {
            hops++;
            c.Send("HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(path.size() - 3) +
                   "\r\nContent-Length: 0\r\n\r\n");
        } else {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) +
                   "\r\n\r\n" + request);
        }
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // The User-Agent: our own name and version, or the user's.
    ProcessResult plain =
        RunGet({"--output-document", work_.file("ua"), base + "/ua"}, work_.path());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    // TOVASK_VERSION is a string literal joined onto the expected text.
    EXPECT_NE(ReadFile(work_.file("ua")).find("\r\nUser-Agent: Tovask/" TOVASK_VERSION "\r\n"),
              std::string::npos);
    ProcessResult mine =
        RunGet({"-U", "Mine/1.0", "-O", work_.file("ua"), base + "/ua"}, work_.path());
    EXPECT_EQ(mine.exit_code, 0) << mine.err;
    EXPECT_NE(ReadFile(work_.file("ua")).find("\r\nUser-Agent: Mine/1.0\r\n"), std::string::npos);
    // /hop -> /hop1 -> /hop2: two redirects; --max-redirect 1 stops at the second.
    ProcessResult short_leash = RunGet(
        {"--max-redirect", "1", "--no-check-certificate", "-O", work_.file("hop"), base + "/hop"},
        work_.path());
    // Two redirects with a limit of one is a protocol error, exit code 7.
    EXPECT_EQ(short_leash.exit_code, 7); // a protocol error
    EXPECT_NE(short_leash.err.find("Too many redirects"), std::string::npos) << short_leash.err;
    // --continue is accepted together with -O.
    ProcessResult enough =
        RunGet({"--max-redirect", "2", "--continue", "-O", work_.file("hop"), base + "/hop"},
               work_.path());
    EXPECT_EQ(enough.exit_code, 0) << enough.err;
    // The saved body is the request for "/hop2", the end of the chain.
    EXPECT_EQ(PathOf(ReadFile(work_.file("hop"))), "/hop2");
}

// -T bounds a silent server: the download ends with its reason.
TEST_F(Get, ATimeoutEndsASilentServer) {
    // `done` releases the silent handler once the run is over.
    std::atomic<bool> done{false};
    // The handler never answers. It just waits until `done` is set.
    FaultServer silent([&](FaultConnection &, const std::string &) {
        while (!done)
            usleep(10000);
    });
    // -T 1 bounds the wait at one second, and -t 1 allows no retry.
    ProcessResult result = RunGet({"-T", "1", "-t", "1", "-o", Out(),
                                   "http://127.0.0.1:" + std::to_string(silent.port()) + "/f"},
                                  work_.path());
    // The handler thread is released only after the run has ended.
    done = true;
    EXPECT_EQ(result.exit_code, 4);
    // The reason on standard error names the one-second timeout.
    EXPECT_NE(result.err.find("in 1 s"), std::string::npos) << result.err;
}

} // namespace
