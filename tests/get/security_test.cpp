// tovask-get against hostile input, as an attacker would try it: option
// values that look like options, redirects that would carry credentials
// elsewhere, links planted in the output tree, escape sequences from a
// server, and addresses that are not what they seem.
#include "get_support.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <unistd.h>

namespace {

class Security : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

std::string Address(const FaultServer &server, const std::string &path,
                    const std::string &scheme = "http", const std::string &host = "127.0.0.1") {
    return scheme + "://" + host + ":" + std::to_string(server.port()) + path;
}

// An HTTP/1.0 answer: its connection ends with it.
std::string Http10Answer(const std::string &body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool HasLine(const std::string &request, const std::string &line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

size_t Count(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST_F(Security, OptionValuesReachTheServerByteForByte) {
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); });
    const std::string long_value(1000, 'v');
    const std::vector<std::string> headers = {
        "X-Comment: a\" insecure \"b",
        "X-File: a\" file \"b",
        "If-Match: \"v1\", \"v2\"",
        "Authorization: Digest username=\"bob\", realm=\"r\"",
        "X-Json: {\"a\": 1}",
        "X-Dash: -v /w",
        "X-Twice: 1",
        "X-Twice: 2",
        "X-Long: " + long_value,
    };
    const std::vector<std::string> fields = {"/path=1", "-k=-1", "q=\"x y\"",         "debug=file",
                                             "k=1",     "k=2",   "long=" + long_value};
    std::vector<std::string> arguments = {"-q", "-O", work_.file("reply"), "-H",
                                          "Host: virtual.test"};
    for (const std::string &header : headers)
        arguments.insert(arguments.end(), {"-H", header});
    for (const std::string &field : fields)
        arguments.insert(arguments.end(), {"-d", field});
    arguments.push_back(Address(server, "/form"));
    ProcessResult result = RunGet(arguments, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.rfind("POST /form HTTP/", 0), 0u) << request;
    for (const std::string &header : headers)
        EXPECT_TRUE(HasLine(request, header)) << header << "\n" << request;
    EXPECT_TRUE(HasLine(request, "Host: virtual.test")) << request;
    EXPECT_EQ(Count(request, "\r\nHost: "), 1u) << request;
    std::string body;
    for (const std::string &field : fields)
        body += (body.empty() ? "" : "&") + field;
    EXPECT_TRUE(HasLine(request, "Content-Length: " + std::to_string(body.size()))) << request;
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4, body.size()), body);
    EXPECT_EQ(ReadFile(work_.file("reply")), "ok");
    EXPECT_EQ(FilesUnder(work_.path()), std::vector<std::string>{"/reply"}); // no debug.log
}

TEST_F(Security, AQuotedValueDoesNotTurnVerificationOff) {
    TestCertificates certificates(work_.path());
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); },
                       certificates.self_signed_cert, certificates.self_signed_key);
    ProcessResult result =
        RunGet({"-o", Out(), "-H", "X-Comment: a\" insecure \"b", "-d", "x=\" insecure \"",
                Address(server, "/s.txt", "https", "localhost")},
               work_.path());
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(std::regex_search(result.out, std::regex("  Failed \\(\\d+ms certificate")))
        << result.out;
    EXPECT_FALSE(FileExists(Out() + "/s.txt"));
}

TEST_F(Security, OptionValuesAreNeverDiagnosticsWords) {
    FaultServer server([](FaultConnection &c, const std::string &request) {
        c.Send(Http10Answer(PathOf(request)));
    });
    EXPECT_EQ(RunGet({"-q", "-o", "debug", Address(server, "/a")}, work_.path()).exit_code, 0);
    EXPECT_EQ(RunGet({"-qO", "file", Address(server, "/b")}, work_.path()).exit_code, 0);
    EXPECT_EQ(
        RunGet({"-q", "--output-dir", "verbose", Address(server, "/c")}, work_.path()).exit_code,
        0);
    EXPECT_EQ(FilesUnder(work_.path()),
              (std::vector<std::string>{"/debug/a", "/file", "/verbose/c"}));
    EXPECT_EQ(ReadFile(work_.file("file")), "/b");
}

TEST_F(Security, LineBreaksInValuesAreRefused) {
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); });
    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
             {"-H", "X: a\r\nEvil: 1"}, {"-H", "X: a\nEvil: 1"}, {"-d", "a=1\r\nEvil: 1"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-o", Out(), Address(server, "/f")});
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, 2) << options[1];
        EXPECT_NE(result.err.find("may not hold a line break"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(server.requests().empty());
}

// Where a redirect leads, and what the second request carries.
TEST_F(Security, RedirectsKeepCredentialsWithTheirServer) {
    enum Target { OTHER_PORT, OTHER_HOST, SAME_ORIGIN };
    struct Row {
        std::string name;
        std::vector<std::string> options;
        int status;
        Target target;
        bool tls;
        bool followed, credentials_follow;
        std::string second_method; // of the second request
        bool second_body;
    };
    const std::vector<std::string> credentials = {"-H", "Authorization: Bearer T", "-H",
                                                  "Cookie: c=1"};
    const std::vector<std::string> form = {"-d", "password=x"};
    const Row rows[] = {
        {"other port", credentials, 302, OTHER_PORT, false, true, false, "GET", false},
        {"other host", credentials, 302, OTHER_HOST, false, true, false, "GET", false},
        {"same origin", credentials, 302, SAME_ORIGIN, false, true, true, "GET", false},
        {"https to http", credentials, 302, OTHER_PORT, true, false, false, "", false},
        {"https to http, no credentials", {}, 302, OTHER_PORT, true, true, false, "GET", false},
        {"301 after POST", form, 301, OTHER_PORT, false, true, false, "GET", false},
        {"302 after POST", form, 302, OTHER_PORT, false, true, false, "GET", false},
        {"303 after POST", form, 303, OTHER_PORT, false, true, false, "GET", false},
        {"307 after POST, other server", form, 307, OTHER_PORT, false, false, false, "", false},
        {"308 after POST, other host", form, 308, OTHER_HOST, false, false, false, "", false},
        {"307 after POST, same origin", form, 307, SAME_ORIGIN, false, true, false, "POST", true},
        {"303 after GET", {}, 303, OTHER_PORT, false, true, false, "GET", false},
    };
    TestCertificates certificates(work_.path());
    for (const Row &row : rows) {
        FaultServer other(
            [](FaultConnection &c, const std::string &) { c.Send(Http10Answer("b")); });
        std::string location;
        std::mutex location_lock; // set once the server's port is known
        auto answer = [&](FaultConnection &c, const std::string &request) {
            std::unique_lock<std::mutex> guard(location_lock);
            std::string target = location;
            guard.unlock();
            if (PathOf(request) == "/start")
                c.Send("HTTP/1.0 " + std::to_string(row.status) + " Moved\r\nLocation: " + target +
                       "\r\nContent-Length: 0\r\n\r\n");
            else
                c.Send(Http10Answer("a"));
        };
        std::unique_ptr<FaultServer> first =
            row.tls ? std::make_unique<FaultServer>(answer, certificates.self_signed_cert,
                                                    certificates.self_signed_key)
                    : std::make_unique<FaultServer>(answer);
        std::string scheme = row.tls ? "https" : "http";
        {
            std::lock_guard<std::mutex> guard(location_lock);
            location = row.target == OTHER_PORT   ? Address(other, "/next")
                       : row.target == OTHER_HOST ? Address(*first, "/next", scheme, "localhost")
                                                  : "/next";
        }
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"--insecure", "-O", work_.file("reply"),
                                           Address(*first, "/start", scheme)});
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, row.followed ? 0 : 7) << row.name << "\n" << result.err;
        std::vector<std::string> seconds = other.requests();
        std::vector<std::string> firsts = first->requests();
        ASSERT_FALSE(firsts.empty()) << row.name;
        if (row.target != OTHER_PORT)
            seconds.assign(firsts.begin() + 1, firsts.end());
        ASSERT_EQ(seconds.size(), row.followed ? 1u : 0u) << row.name;
        if (!row.followed) {
            EXPECT_NE(result.err.find("Error: Redirect"), std::string::npos) << result.err;
            continue;
        }
        const std::string &second = seconds[0];
        EXPECT_EQ(second.rfind(row.second_method + " /next ", 0), 0u) << row.name << "\n" << second;
        EXPECT_EQ(second.find("Content-Length:") != std::string::npos, row.second_body)
            << row.name << "\n"
            << second;
        EXPECT_EQ(second.find("password=x") != std::string::npos, row.second_body) << row.name;
        bool sent = HasLine(second, "Authorization: Bearer T") || HasLine(second, "Cookie: c=1");
        EXPECT_EQ(sent, row.credentials_follow) << row.name << "\n" << second;
        if (!row.options.empty() && row.options[0] == "-H") { // the first server had them
            EXPECT_TRUE(HasLine(firsts[0], "Authorization: Bearer T")) << firsts[0];
        }
    }
}

TEST_F(Security, AddressCredentialsGoToTheirServerOnlyAndAreNeverShown) {
    FaultServer other([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("b")); });
    FaultServer first([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 302 Found\r\nLocation: " + Address(other, "/next") +
               "\r\nContent-Length: 0\r\n\r\n");
    });
    std::string address = "http://u:s3cret@127.0.0.1:" + std::to_string(first.port()) + "/start";
    ProcessResult result = RunGet({"-O", work_.file("reply"), address}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(first.requests().size(), 1u);
    EXPECT_TRUE(HasLine(first.requests()[0], "Authorization: Basic dTpzM2NyZXQ="));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ((result.out + result.err).find("s3cret"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Downloading http://u:***@127.0.0.1:"), std::string::npos)
        << result.out;
}

TEST_F(Security, NothingIsWrittenThroughALinkInTheOutputTree) {
    FaultServer server([](FaultConnection &c, const std::string &request) {
        if (PathOf(request) == "/dir/")
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"sub/x.txt\">"
                   "<a href=\"f.txt\"> <a href=\"dangling.txt\"> <a href=\"ok.txt\">");
        else
            c.Send(Http10Answer(PathOf(request)));
    });
    TempDir outside;
    std::filesystem::create_directories(Out());
    WriteFile(work_.file("victim.txt"), std::string(5000, 'v'));
    ASSERT_EQ(symlink(outside.path().c_str(), (Out() + "/sub").c_str()), 0);
    ASSERT_EQ(symlink("../victim.txt", (Out() + "/f.txt").c_str()), 0);
    ASSERT_EQ(symlink("../created.txt", (Out() + "/dangling.txt").c_str()), 0);
    for (const char *resume : {"--level=16", "--resume"}) {
        ProcessResult result =
            RunGet({resume, "-q", "-o", Out(), Address(server, "/dir/")}, work_.path());
        EXPECT_EQ(result.exit_code, 3) << resume; // outputs that could not be written
        EXPECT_EQ(Count(result.err, "Error: Refusing to write through a symbolic link: " + Out()),
                  3u)
            << result.err;
        EXPECT_EQ(Count(result.err, "Error: "), 3u) << result.err; // one line for each
        EXPECT_TRUE(ReadFile(work_.file("victim.txt")) == std::string(5000, 'v'));
        EXPECT_FALSE(FileExists(work_.file("created.txt")));
        EXPECT_TRUE(FilesUnder(outside.path()).empty());
        EXPECT_EQ(ReadFile(Out() + "/ok.txt"), "/dir/ok.txt");
    }
    // A resume never reads the size of what a link points at.
    for (const std::string &request : server.requests())
        EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
    // The output directory itself is the user's choice, and may be a link.
    ASSERT_EQ(symlink(Out().c_str(), work_.file("chosen").c_str()), 0);
    ProcessResult chosen =
        RunGet({"-q", "-o", work_.file("chosen"), Address(server, "/new.txt")}, work_.path());
    EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
    EXPECT_EQ(ReadFile(Out() + "/new.txt"), "/new.txt");
}

TEST_F(Security, OutsideTextIsPrintedEscaped) {
    const std::string evil = "\x1b]0;OWNED\x07\x1b[2J";
    const std::string shown = "\\x1b]0;OWNED\\x07\\x1b[2J";
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path == "/reason")
            c.Send("HTTP/1.0 404 " + evil + "\r\nContent-Length: 0\r\n\r\n");
        else if (path == "/moved")
            c.Send("HTTP/1.0 302 Found\r\nLocation: ftp://h/" + evil +
                   "\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"bad" + evil +
                   "\">");
    });
    ProcessResult result = RunGet({"-o", Out(), Address(server, "/reason"),
                                   Address(server, "/moved"), Address(server, "/dir/")},
                                  work_.path());
    EXPECT_EQ(result.exit_code, 7); // the redirect not followed, before the 404
    const std::string all = result.out + result.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_NE(result.out.find(" 404 " + shown + ")"), std::string::npos) << result.out;
    EXPECT_NE(
        result.err.find("Redirect to an address that is not http or https [ftp://h/" + shown + "]"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("Downloading " + Address(server, "/dir/bad") + shown + ".."),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(FileExists(Out() + "/bad%1B]0;OWNED%07%1B[2J")); // no control byte in a name
}

TEST_F(Security, OnlyValidHttpAddressesAreFetched) {
    FaultServer server([](FaultConnection &c, const std::string &) { c.Send(Http10Answer("ok")); });
    const std::string port = std::to_string(server.port());
    const struct {
        std::string address, error;
    } rows[] = {
        {"ftp://127.0.0.1:" + port + "/x", "Unsupported address"},
        {"127.0.0.1:" + port + "/x", "Unsupported address"},
        {"http://127.0.0.1:99999/x", "Invalid address"},
        {"http://127.0.0.1:-1/x", "Invalid address"},
        {"http://127.0.0.1:" + port + "abc/x", "Invalid address"},
        {"http://127.0.0.1:/x", "Invalid address"},
        {"http://[127.0.0.1/x", "Invalid address"},
    };
    for (const auto &row : rows) {
        ProcessResult result = RunGet({"-o", Out(), row.address}, work_.path());
        EXPECT_EQ(result.exit_code, 1) << row.address;
        EXPECT_NE(result.err.find("Error: " + row.error + " [" + row.address + "]"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(
            std::regex_search(result.out, std::regex("  Failed \\(\\d+ms invalid address\\)")))
            << result.out;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Security, LinksAndLocationsNameTheirServerAsRfc3986Does) {
    FaultServer other([](FaultConnection &c, const std::string &request) {
        c.Send(Http10Answer(PathOf(request)));
    });
    std::string self;
    std::mutex self_lock; // set once the server's port is known
    FaultServer first([&](FaultConnection &c, const std::string &request) {
        std::unique_lock<std::mutex> guard(self_lock);
        std::string authority = self;
        guard.unlock();
        if (PathOf(request) == "/dir/")
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"http://" +
                   authority + "@127.0.0.2:" + std::to_string(other.port()) + "/dir/x\">");
        else
            c.Send("HTTP/1.0 302 Found\r\nLocation: //localhost:" + std::to_string(other.port()) +
                   "/z\r\nContent-Length: 0\r\n\r\n");
    });
    {
        std::lock_guard<std::mutex> guard(self_lock);
        self = "127.0.0.1:" + std::to_string(first.port());
    }
    ProcessResult result = RunGet(
        {"-q", "-o", Out(), Address(first, "/dir/"), Address(first, "/moved")}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> paths;
    for (const std::string &request : first.requests())
        paths.push_back(PathOf(request));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/dir/", "/moved"})); // the link is elsewhere
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].rfind("GET /z ", 0), 0u) << other.requests()[0];
    EXPECT_TRUE(HasLine(other.requests()[0], "Host: localhost:" + std::to_string(other.port())));
    EXPECT_EQ(ReadFile(Out() + "/moved"), "/z");
}

} // namespace
