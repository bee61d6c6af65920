// tovask-get as wget's and curl's users run it every day: exit statuses by
// kind, report lines in words and the closing summary, the progress area
// on a terminal, credentials, the options that inspect or spare a
// download, JSON for scripts and the configuration file.
#include "get_support.h"
#include "dax-core/dax-core.h"
#include "get/progress.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Everyday : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

// A server whose answer depends on the path: /ok, /missing (404), /locked
// (401), /broken (no HTTP at all), anything else 200 "x".
FaultServer::Handler Scripted() {
    return [](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path == "/missing")
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        else if (path == "/locked")
            c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                   "Content-Length: 0\r\n\r\n");
        else if (path == "/broken")
            c.Send("this is no answer at all\r\n\r\n");
        else if (request.rfind("HEAD ", 0) == 0)
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n");
        else
            c.Send(OkAnswer("x"));
    };
}

// ---- Exit statuses ----------------------------------------------------------

// One row per kind, then runs with two kinds: the lower status wins, except
// that 1 gives way to any other.
TEST_F(Everyday, ExitStatusesTellTheKindOfFailure) {
    FaultServer server(Scripted());
    const std::string base = Base(server);
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/f";
    WriteFile(work_.file("plain"), "a file where a directory is asked for");
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string words; // of the report line
    } rows[] = {
        {{base + "/ok"}, 0, ""},
        {{"ftp://127.0.0.1/x"}, 1, "invalid address"},
        {{"-o", work_.file("plain") + "/sub", base + "/ok"}, 3, ""},
        {{closed}, 4, "connection refused"},
        {{base + "/locked"}, 6, "401 Unauthorized"},
        {{base + "/broken"}, 7, "not an HTTP response"},
        {{base + "/missing"}, 8, "404 Not Found"},
        // Two kinds in one run.
        {{base + "/missing", closed}, 4, ""},
        {{base + "/missing", base + "/broken"}, 7, ""},
        {{"ftp://127.0.0.1/x", base + "/missing"}, 8, ""},
    };
    for (const auto &row : rows) {
        std::vector<std::string> arguments = {"-t", "1", "-o", Out()};
        if (row.arguments[0] == "-o")
            arguments = {"-t", "1"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, row.exit_code) << row.arguments.back() << "\n" << result.err;
        if (!row.words.empty()) {
            EXPECT_TRUE(std::regex_search(
                result.out, std::regex("0000  Failed \\((\\ds )?\\d+ms " + row.words + "\\)\n")))
                << result.out;
        }
    }
}

// A report line says how long in milliseconds; the run ends with its totals
// on standard error, and -q leaves them out.
TEST_F(Everyday, TheRunEndsWithItsTotals) {
    FaultServer server(Scripted());
    ProcessResult result = RunGet(
        {"-t", "1", "-o", Out(), Base(server) + "/ok", Base(server) + "/missing"}, work_.path());
    EXPECT_EQ(result.exit_code, 8);
    EXPECT_TRUE(std::regex_search(result.out, std::regex("  Success \\(\\d+ms " + Md5Of("x"))))
        << result.out;
    EXPECT_TRUE(std::regex_search(
        result.err, std::regex("\nTotal: 1 done, 1 failed, \\d+B in \\d+ms, [0-9.]+[KM]?B/s\n$")))
        << result.err;
    ProcessResult quiet = RunGet({"-q", "-o", Out(), Base(server) + "/ok"}, work_.path());
    EXPECT_EQ(quiet.err, "");
}

// ---- The progress area --------------------------------------------------------

// A terminal as far as tovask-get uses one: lines, carriage returns, the
// cursor moved up, the screen erased below the cursor or the line right of
// it. A line wider than the terminal wraps.
class Screen {
  public:
    explicit Screen(int width) : width_(width), rows_(1) {}
    void Feed(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            char c = bytes[i];
            if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                int count = 0;
                while (end < bytes.size() && isdigit((unsigned char)bytes[end]))
                    count = count * 10 + (bytes[end++] - '0');
                if (end >= bytes.size())
                    break;
                if (bytes[end] == 'A')
                    row_ = std::max(0, row_ - std::max(count, 1));
                else if (bytes[end] == 'J')
                    rows_.resize((size_t)row_ + 1), Cut();
                else if (bytes[end] == 'K')
                    Cut();
                i = end;
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                Down();
            } else {
                if (column_ >= width_) {
                    Down();
                    column_ = 0;
                }
                std::string &line = rows_[(size_t)row_];
                if (line.size() <= (size_t)column_)
                    line.resize((size_t)column_ + 1, ' ');
                line[(size_t)column_++] = c;
            }
        }
    }
    // The rows that hold text, trailing blanks cut.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (std::string line : rows_) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty())
                lines.push_back(line);
        }
        return lines;
    }

  private:
    void Down() {
        row_++;
        if (rows_.size() <= (size_t)row_)
            rows_.resize((size_t)row_ + 1);
    }
    void Cut() {
        std::string &line = rows_[(size_t)row_];
        if (line.size() > (size_t)column_)
            line.resize((size_t)column_);
    }
    int width_;
    int row_ = 0, column_ = 0;
    std::vector<std::string> rows_;
};

// Served at a paced rate, so the area is drawn many times while report
// lines of small files come between.
FaultServer::Handler Paced(const std::string &big) {
    return [big](FaultConnection &c, const std::string &request) {
        if (PathOf(request) != "/big.bin") {
            usleep(60000); // while the big one goes on
            c.Send(OkAnswer("small " + PathOf(request)));
            return;
        }
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
        for (size_t at = 0; at < big.size(); at += 64 * 1024) {
            if (!c.Send(big.substr(at, 64 * 1024)))
                return;
            usleep(40000);
        }
    };
}

// Report lines scroll above the area and none is overwritten; at the end the
// area is gone and the totals stay; after the terminal narrows, the area's
// lines are drawn to the new width.
TEST_F(Everyday, TheProgressAreaKeepsReportLinesWhole) {
    const std::string big = RandomBytes(2 << 20, 30);
    FaultServer server(Paced(big));
    std::vector<std::string> arguments = {"-j", "2", "-o", Out(), Base(server) + "/big.bin"};
    for (int i = 0; i < 12; i++)
        arguments.push_back(Base(server) + "/small" + std::to_string(i));
    OnTerminal terminal(arguments, work_.path(), 100);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadUntil("big.bin ")); // the area shows the big file's line
    terminal.Resize(50);
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
    EXPECT_TRUE(ReadFile(Out() + "/big.bin") == big);

    // The big file's lines in the area: drawn wide at first, narrow at last.
    const std::string &output = terminal.output();
    std::vector<size_t> widths;
    const std::regex row("big\\.bin +[0-9]+%[^\r\n\x1b]*");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), row);
         it != std::sregex_iterator(); ++it)
        widths.push_back(it->str().size());
    ASSERT_GE(widths.size(), 2u) << output;
    EXPECT_GT(widths.front(), 50u);
    EXPECT_LT(widths.back(), 50u);

    // Only what runs is shown: -j 2, however many wait.
    const std::regex running(" ([0-9]+) running");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), running);
         it != std::sregex_iterator(); ++it)
        EXPECT_LE(std::stoi((*it)[1].str()), 2) << it->str();

    Screen screen(1000); // wide: a report line never wraps here
    screen.Feed(output);
    std::vector<std::string> lines = screen.Lines();
    ASSERT_FALSE(lines.empty());
    const std::regex report(
        "[0-9A-F]{4} Downloading http://\\S+\\.\\.|[0-9A-F]{4}  Success \\(.*\\)");
    int reports = 0;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        EXPECT_TRUE(std::regex_match(lines[i], report)) << "row " << i << ": " << lines[i];
        reports++;
    }
    EXPECT_EQ(reports, 2 * 13) << output;
    EXPECT_EQ(lines.back().rfind("Total: 13 done, 0 failed, 2.", 0), 0u) << lines.back();
}

// Ctrl-C ends the run saying how to go on; the partial file stays for -c.
TEST_F(Everyday, AnInterruptSaysHowToContinue) {
    const std::string big = RandomBytes(4 << 20, 31);
    FaultServer server(Paced(big));
    OnTerminal terminal({"-o", Out(), Base(server) + "/big.bin"}, work_.path(), 80);
    ASSERT_TRUE(terminal.ReadUntil("big.bin ")); // under way
    terminal.Signal(SIGINT);
    EXPECT_EQ(terminal.Wait(), 1);
    EXPECT_NE(terminal.output().find("Interrupted; run the same command with -c to continue"),
              std::string::npos)
        << terminal.output();
    EXPECT_NE(terminal.output().find("  Failed ("), std::string::npos);
    struct stat facts;
    ASSERT_EQ(stat((Out() + "/big.bin").c_str(), &facts), 0);
    EXPECT_GT(facts.st_size, 0);
    EXPECT_LT(facts.st_size, (off_t)big.size());
}

// Redirected, the progress is a line per download every 10 s, never the
// area's escapes.
TEST(ProgressDrawing, LinesFitTheWidthAndNamesAreElided) {
    std::vector<ProgressRowStruct> rows = {
        {"a-rather-long-file-name-of-a-nightly-build-2026-12-14.iso", 450 << 20, 1 << 30,
         12.5 * (1 << 20)},
        {"short", 10, 0, 0},
    };
    for (int width : {40, 60, 80, 120, 200}) {
        std::vector<std::string> lines = Progress_Render(rows, 3, 1, 5 << 20, 1 << 20, width, 24);
        ASSERT_EQ(lines.size(), 3u);
        for (const std::string &line : lines)
            EXPECT_LT(Progress_Columns(line), width) << width << ": " << line;
        EXPECT_NE(lines[0].find("43%"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[2].rfind(" 3 done, 1 failed, 2 running", 0), 0u) << lines[2];
    }
    std::vector<std::string> wide = Progress_Render(rows, 0, 0, 0, 0, 200, 24);
    EXPECT_NE(wide[0].find(rows[0].name), std::string::npos); // room for all of it
    EXPECT_NE(wide[0].find("/1.00GB"), std::string::npos) << wide[0];
    // A short terminal shows what fits and counts the rest.
    std::vector<std::string> short_one = Progress_Render(rows, 0, 0, 0, 0, 80, 3);
    ASSERT_EQ(short_one.size(), 2u);
    EXPECT_NE(short_one[1].find("(1 not shown)"), std::string::npos) << short_one[1];
    const struct {
        const char *path, *name;
    } names[] = {{"out/dir/file.iso", "file.iso"},
                 {"http://h/pub/tree/?C=M;O=A", "tree"},
                 {"http://h/a.bin?token=x/y#z", "a.bin"},
                 {"http://h/", "h"}};
    for (const auto &row : names)
        EXPECT_EQ(Progress_NameOf(row.path), row.name) << row.path;
    EXPECT_EQ(Progress_Elide("abcdefghij", 5), "ab~ij");
    EXPECT_EQ(Progress_Elide("abc", 5), "abc");
    EXPECT_EQ(Progress_Elide("ééééé", 5), "é~é"); // whole characters, two columns each
}

// Where standard error is no terminal, a download running longer than
// 10 s gets a line every 10 s, and a short one none (the clock is the
// test's).
TEST(ProgressDrawing, ALineEveryTenSecondsForALongDownload) {
    Debug_Init(nullptr, DEBUG_STDOUT);
    ProgressStruct *progress = nullptr;
    ASSERT_EQ(Progress_Create(&progress, PROGRESS_LINE, STDERR_FILENO), 1);
    ProgressEntryStruct *big = nullptr, *small = nullptr;
    testing::internal::CaptureStderr();
    Progress_Update(progress, &big, "big.iso", 0, 0, 1000 << 20);
    Progress_Update(progress, &small, "small.txt", 0, 0, 10);
    Progress_Tick(progress, 100.0);
    Progress_Update(progress, &big, "big.iso", 200 << 20, 200 << 20, 1000 << 20);
    Progress_Tick(progress, 105.0);
    Progress_End(progress, small, true);
    Progress_Update(progress, &big, "big.iso", 400 << 20, 400 << 20, 1000 << 20);
    Progress_Tick(progress, 110.0); // 10 s: the first line
    Progress_Tick(progress, 115.0);
    Progress_Update(progress, &big, "big.iso", 600 << 20, 600 << 20, 1000 << 20);
    Progress_Tick(progress, 120.5); // the second
    std::string lines = testing::internal::GetCapturedStderr();
    Progress_End(progress, big, true);
    Progress_Destroy(&progress);
    Debug_Init(nullptr, 0);
    EXPECT_EQ(lines, "big.iso: 40% of 1000.00MB (400.00MB), 40.00MB/s, 15s left\n"
                     "big.iso: 60% of 1000.00MB (600.00MB), 36.36MB/s, 11s left\n");
}

// ---- Credentials ----------------------------------------------------------

std::string AuthorizationOf(const std::string &request) {
    const std::string name = "\r\nAuthorization: ";
    size_t at = request.find(name);
    if (at == std::string::npos)
        return "";
    at += name.size();
    return request.substr(at, request.find("\r\n", at) - at);
}

// --user and --password go to the address's server, not to another that it
// redirects to; ~/.netrc gives them for its machine, unless others may read
// it; --ask-password reads the terminal without echoing.
TEST_F(Everyday, CredentialsFromOptionsNetrcAndTheTerminal) {
    FaultServer other([](FaultConnection &c, const std::string &) { c.Send(OkAnswer("o")); });
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        if (PathOf(request) == "/away")
            c.Send("HTTP/1.1 302 Found\r\nLocation: " + Base(other) +
                   "/there\r\nContent-Length: 0\r\n\r\n");
        else
            c.Send(OkAnswer("ok"));
    });
    const std::string basic = "Basic Ym9iOnMzY3JldA=="; // bob:s3cret
    ProcessResult given = RunGet({"-q", "--user", "bob", "--password", "s3cret", "-o", Out(),
                                  Base(server) + "/a", Base(server) + "/away"},
                                 work_.path());
    EXPECT_EQ(given.exit_code, 0) << given.err;
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(AuthorizationOf(server.requests()[0]), basic);
    EXPECT_EQ(AuthorizationOf(server.requests()[1]), basic);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(AuthorizationOf(other.requests()[0]), ""); // another server

    const std::string netrc = work_.file(".netrc");
    WriteFile(netrc, "# mine\nmachine 127.0.0.1 login bob password s3cret\n"
                     "default login anon password none\n");
    chmod(netrc.c_str(), 0644);
    ProcessResult open_file = RunGet({"-q", "-o", Out(), Base(server) + "/b"}, work_.path());
    EXPECT_EQ(open_file.exit_code, 0);
    EXPECT_NE(open_file.err.find("Warning: " + netrc + " is readable by other users; not used"),
              std::string::npos)
        << open_file.err;
    EXPECT_EQ(AuthorizationOf(server.requests().back()), "");
    chmod(netrc.c_str(), 0600);
    ProcessResult from_netrc = RunGet({"-q", "-o", Out(), Base(server) + "/c"}, work_.path());
    EXPECT_EQ(from_netrc.err, "");
    EXPECT_EQ(AuthorizationOf(server.requests().back()), basic);
    ProcessResult no_netrc =
        RunGet({"-q", "--no-netrc", "-o", Out(), Base(server) + "/d"}, work_.path());
    EXPECT_EQ(no_netrc.exit_code, 0);
    EXPECT_EQ(AuthorizationOf(server.requests().back()), "");
    unlink(netrc.c_str());

    OnTerminal terminal({"-q", "--user", "bob", "--ask-password", "-o", Out(), Base(server) + "/e"},
                        work_.path(), 80);
    ASSERT_TRUE(terminal.ReadUntil("Password for user 'bob': "));
    size_t prompted = terminal.output().size();
    terminal.Type("s3cret\n");
    EXPECT_EQ(terminal.Wait(), 0) << terminal.output();
    EXPECT_EQ(terminal.output().find("s3cret", prompted), std::string::npos) << "echoed";
    EXPECT_EQ(AuthorizationOf(server.requests().back()), basic);
}

// ---- Looking without downloading ----------------------------------------------

// -v shows both heads with credentials and cookies hidden; -S the answer's
// alone; --spider asks with HEAD and saves nothing; -nc leaves a file that is
// there as it is and asks nothing.
TEST_F(Everyday, InspectingOptions) {
    FaultServer server(Scripted());
    ProcessResult verbose = RunGet({"-v", "-H", "Cookie: session=abc123", "--user", "bob",
                                    "--password", "s3cret", "-o", Out(), Base(server) + "/ok"},
                                   work_.path());
    EXPECT_EQ(verbose.exit_code, 0);
    for (const char *shown : {"> GET /ok HTTP/1.1\n", "> Authorization: ***\n", "> Cookie: ***\n",
                              "< HTTP/1.1 200 OK\n", "< Content-Length: 1\n"})
        EXPECT_NE(verbose.err.find(shown), std::string::npos) << shown << "\n" << verbose.err;
    for (const char *secret : {"abc123", "s3cret", "Ym9i"})
        EXPECT_EQ(verbose.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(verbose.out.find("> GET"), std::string::npos); // heads never go to the report

    ProcessResult answers = RunGet({"-S", "-o", Out(), Base(server) + "/ok"}, work_.path());
    EXPECT_NE(answers.err.find("  HTTP/1.1 200 OK\n"), std::string::npos) << answers.err;
    EXPECT_EQ(answers.err.find("GET /ok"), std::string::npos) << answers.err;

    size_t before = server.requests().size();
    ProcessResult spider = RunGet(
        {"--spider", "-o", work_.file("spider"), Base(server) + "/ok", Base(server) + "/missing"},
        work_.path());
    EXPECT_EQ(spider.exit_code, 8);
    EXPECT_NE(spider.out.find("  Success ("), std::string::npos) << spider.out;
    EXPECT_FALSE(FileExists(work_.file("spider")));
    ASSERT_EQ(server.requests().size(), before + 2);
    EXPECT_EQ(server.requests()[before].rfind("HEAD ", 0), 0u) << server.requests()[before];

    WriteFile(Out() + "/ok", "mine");
    before = server.requests().size();
    ProcessResult kept = RunGet({"-nc", "-o", Out(), Base(server) + "/ok"}, work_.path());
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_EQ(ReadFile(Out() + "/ok"), "mine");
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_NE(kept.out.find("Already there"), std::string::npos) << kept.out;
}

// --compressed against nginx's gzip: the file and its MD5 are the original
// bytes; without it nginx sends them as they are.
TEST_F(Everyday, CompressedAsksAndSavesTheDecodedFile) {
    TempDir site;
    std::string page = "<html><body>";
    for (int i = 0; page.size() < 200000; i++)
        page += "<p>paragraph " + std::to_string(i * 31 % 977) + "</p>\n";
    WriteFile(site.file("page.html"), page);
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/gzip/page.html";
    ProcessResult result = RunGet({"-v", "--compressed", "-o", Out(), url}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("> Accept-Encoding: gzip, deflate\n"), std::string::npos);
    EXPECT_NE(result.err.find("< Content-Encoding: gzip\n"), std::string::npos) << result.err;
    EXPECT_TRUE(ReadFile(Out() + "/page.html") == page);
    EXPECT_NE(result.out.find(Md5Of(page)), std::string::npos) << result.out;
}

// -4 and -6 choose the family of the addresses tried: the server listens on
// 127.0.0.1 alone, "localhost" has both.
TEST_F(Everyday, AddressFamilies) {
    FaultServer server(Scripted());
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/ok";
    EXPECT_EQ(RunGet({"-q", "-4", "-o", Out(), url}, work_.path()).exit_code, 0);
    ProcessResult six = RunGet({"-6", "-t", "1", "-o", Out(), url}, work_.path());
    EXPECT_EQ(six.exit_code, 4) << six.err;
    FaultServer six_only(Scripted(), true);
    const std::string literal = "http://[::1]:" + std::to_string(six_only.port()) + "/ok";
    ProcessResult four = RunGet({"-4", "-t", "1", "-o", Out(), literal}, work_.path());
    EXPECT_EQ(four.exit_code, 4);
    EXPECT_NE(four.err.find("Host has no IPv4 address"), std::string::npos) << four.err;
}

// A certificate the system does not trust is refused with a hint; the
// authority given with --ca-certificate makes it trusted.
TEST_F(Everyday, TrustingAnAuthority) {
    TestCertificates certificates(work_.path());
    FaultServer server(Scripted(), certificates.server_cert, certificates.server_key);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/ok";
    ProcessResult refused = RunGet({"-t", "1", "-o", Out(), url}, work_.path());
    EXPECT_EQ(refused.exit_code, 5);
    EXPECT_NE(refused.err.find("--ca-certificate FILE, or skip the checks with --insecure"),
              std::string::npos)
        << refused.err;
    ProcessResult trusted =
        RunGet({"-q", "--ca-certificate", certificates.ca, "-o", Out(), url}, work_.path());
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    EXPECT_EQ(ReadFile(Out() + "/ok"), "x");
    EXPECT_EQ(RunGet({"--cacert", work_.file("none.pem"), url}, work_.path()).exit_code, 2);
}

// A dead proxy is named, not the target it was to reach.
TEST_F(Everyday, AProxyFailureNamesTheProxy) {
    const int port = FreePort();
    const std::string target = "http://127.0.0.1:1/file";
    ProcessResult result =
        RunGet({"-t", "1", "--proxy", "127.0.0.1:" + std::to_string(port), "-o", Out(), target},
               work_.path());
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_NE(result.err.find("Error: Proxy 127.0.0.1:" + std::to_string(port) +
                              " refused the connection [" + target + "]"),
              std::string::npos)
        << result.err;
}

// ---- Scripts and settings ----------------------------------------------------

// --json: an object per finished download that Python's json module reads,
// on standard output (report lines then go to standard error).
TEST_F(Everyday, JsonForScripts) {
    FaultServer server(Scripted());
    ProcessResult result =
        RunGet({"--json", "-t", "1", "-o", Out(), Base(server) + "/ok", Base(server) + "/missing"},
               work_.path());
    EXPECT_EQ(result.exit_code, 8);
    EXPECT_EQ(result.out.find("Downloading"), std::string::npos) << result.out;
    WriteFile(work_.file("objects.json"), result.out);
    const std::string check =
        "import json, sys\n"
        "rows = sorted((json.loads(line) for line in open(sys.argv[1])), key=lambda r: r['url'])\n"
        "assert len(rows) == 2, rows\n"
        "missing, ok = rows\n"
        "assert missing['result'] == 'failed' and missing['http_status'] == 404, missing\n"
        "assert missing['exit_status'] == 8 and missing['reason'] == '404 Not Found', missing\n"
        "assert missing['md5'] is None and missing['file'] == '', missing\n"
        "assert ok['result'] == 'success' and ok['size'] == 1 and ok['tries'] == 1, ok\n"
        "assert ok['md5'] == sys.argv[2] and ok['file'].endswith('/ok'), ok\n"
        "assert isinstance(ok['duration'], float), ok\n";
    WriteFile(work_.file("check.py"), check);
    ProcessResult parsed = RunProcess(
        {"/usr/bin/python3", work_.file("check.py"), work_.file("objects.json"), Md5Of("x")},
        work_.path());
    EXPECT_EQ(parsed.exit_code, 0) << parsed.err << result.out;
}

// The configuration file: long options a line, comments; the command line
// wins; a wrong line is named; --config and --no-config choose.
TEST_F(Everyday, TheConfigurationFile) {
    FaultServer server(Scripted());
    std::filesystem::create_directories(work_.file(".config/tovask"));
    const std::string config = work_.file(".config/tovask/tovask-get.conf");
    WriteFile(config, "# every day\nquiet\noutput-dir = " + work_.file("a") +
                          "\n\ntries 1\nprogress=none\n");
    ProcessResult plain = RunGet({Base(server) + "/ok"}, work_.path());
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.out, ""); // quiet
    EXPECT_EQ(ReadFile(work_.file("a/ok")), "x");
    ProcessResult overridden = RunGet({"-o", work_.file("b"), Base(server) + "/ok"}, work_.path());
    EXPECT_EQ(overridden.exit_code, 0);
    EXPECT_EQ(ReadFile(work_.file("b/ok")), "x");
    ProcessResult ignored =
        RunGet({"--no-config", "-o", work_.file("c"), Base(server) + "/ok"}, work_.path());
    EXPECT_NE(ignored.out.find("Success"), std::string::npos); // not quiet

    const struct {
        std::string text, error;
    } wrong[] = {
        {"quiet\nbogus = 1\n", ":2: unknown option 'bogus'"},
        {"tries = none\n", ":1: invalid number of tries 'none'"},
        {"quiet = maybe\n", ":1: option 'quiet' takes no value"},
        {"output-dir\n", ":1: option 'output-dir' needs a value"},
    };
    for (const auto &row : wrong) {
        WriteFile(work_.file("other.conf"), row.text);
        ProcessResult result =
            RunGet({"--config", work_.file("other.conf"), Base(server) + "/ok"}, work_.path());
        EXPECT_EQ(result.exit_code, 2) << row.text;
        EXPECT_NE(result.err.find(work_.file("other.conf") + row.error), std::string::npos)
            << result.err;
    }
    EXPECT_EQ(RunGet({"--config", work_.file("absent.conf"), Base(server) + "/ok"}, work_.path())
                  .exit_code,
              2);
}

} // namespace
