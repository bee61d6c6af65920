// The browsers' host: its framing however the bytes arrive, the checks of
// every message, the words it hands on, its answers, the start of a window
// when none runs, and the manifests it installs.
#include "main/browsers.h"
#include "main/instance.h"
#include "main/native_host.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Builds one frame: the message's byte count as a 32-bit length in the machine's own byte order,
// then the bytes. For example, "{}" becomes the four length bytes of 2 followed by the two
// characters.
std::string Framed(const std::string &message) {
    uint32_t length = (uint32_t)message.size();
    return std::string((const char *)&length, sizeof length) + message;
}

// A pipe whose writing end gets bytes from a thread in small pieces of
// uneven sizes (1, 2, 3, 5 bytes, then 4099): reads see short pieces, a
// length split across them too.
class Feed {
  public:
    // Writing runs on a thread because a frame larger than the pipe's buffer would block until the
    // test's reader drains it. The piece sizes cycle by turn % 5, so a first 4-byte length arrives
    // as 1 byte, then 2, then the first byte of a 3-byte write.
    explicit Feed(std::string bytes) {
        EXPECT_EQ(pipe(fds_), 0);
        // The bytes are captured by copy, so the thread does not depend on the caller's string.
        writer_ = std::thread([this, bytes] {
            const size_t pieces[] = {1, 2, 3, 5, 4099};
            for (size_t at = 0, turn = 0; at < bytes.size(); turn++) {
                size_t take = std::min(pieces[turn % 5], bytes.size() - at);
                EXPECT_EQ(write(fds_[1], bytes.data() + at, take), (ssize_t)take);
                at += take;
            }
            // Closing the write end after the last byte is what lets the reader see end of input.
            // Without it, reads would wait forever instead of returning END or BROKEN.
            close(fds_[1]);
        });
    }
    // Joining first means the writer has finished, and closed its end, before the read end goes.
    ~Feed() {
        writer_.join();
        close(fds_[0]);
    }
    int fd() const { return fds_[0]; }

  private:
    // Index 0 is the read end, given out by fd(); index 1 is the write end, used and closed by the
    // writer thread.
    int fds_[2];
    std::thread writer_;
};

// Reads a whole file as text; a file that cannot be read gives an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each read returns a status and fills message, or problem on a refusal. The four zero bytes are a
// frame of length 0: it is refused as empty but does not end the input, so "{}" is still read
// after it. Only the pipe closing after the last frame gives END.
TEST(NativeHost, MessagesAreReadWholeFromShortPieces) {
    std::string big(NATIVE_HOST_MESSAGE_MAX, 'x');
    Feed feed(Framed("{\"type\":\"ping\"}") + Framed(big) + std::string(4, '\0') + Framed("{}"));
    std::string message, problem;
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_MESSAGE);
    EXPECT_EQ(message, "{\"type\":\"ping\"}");
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_MESSAGE);
    EXPECT_EQ(message.size(), big.size()); // 1 MB exactly is taken
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_REFUSED);
    EXPECT_EQ(problem, "an empty message");
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_MESSAGE);
    EXPECT_EQ(message, "{}");
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_END);
}

// A frame one byte over NATIVE_HOST_MESSAGE_MAX is refused, but its body is still consumed, so the
// next read starts at the next frame's length.
TEST(NativeHost, AMessageOverOneMegabyteIsSkippedAndTheNextRead) {
    Feed feed(Framed(std::string(NATIVE_HOST_MESSAGE_MAX + 1, 'y')) + Framed("{\"a\":1}"));
    std::string message, problem;
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_REFUSED);
    EXPECT_EQ(problem, "a message over 1 MB");
    EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_MESSAGE);
    EXPECT_EQ(message, "{\"a\":1}");
}

// The first input stops after 2 of 4 length bytes. The second announces 7 body bytes but keeps
// only 5 of them (9 bytes in all). The third is an oversized frame whose body ends after 69996
// bytes. So input ending inside a message being skipped is broken too.
TEST(NativeHost, InputEndingInsideAMessageIsBroken) {
    for (const std::string &bytes :
         {std::string("\x05\x00", 2), Framed("{\"type\"").substr(0, 9),
          Framed(std::string(NATIVE_HOST_MESSAGE_MAX + 10, 'z')).substr(0, 70000)}) {
        Feed feed(bytes);
        std::string message, problem;
        // The input's size names which case failed.
        EXPECT_EQ(NativeHost_Read(feed.fd(), &message, &problem), NATIVE_HOST_BROKEN)
            << bytes.size();
    }
}

// With a null problem the message must be taken, with NativeHost_Check returning 1; otherwise
// NativeHost_Check must return 0 with exactly that problem text.
struct CheckCase {
    const char *json;
    const char *problem; // null: taken
};

TEST(NativeHost, EveryMessageIsCheckedBeforeAnythingIsHanded) {
    const CheckCase cases[] = {
        {"{\"type\":\"download\",\"url\":\"https://127.0.0.1/a.iso\"}", nullptr},
        {"{\"type\":\"ping\"}", nullptr},
        {"{\"type\":\"download\",\"url\":\"http://h/\xff\"}", "the message is not UTF-8"},
        {"{\"type\":\"download\",\"url\":\"http://h/\xc0\xaf\"}", "the message is not UTF-8"},
        {"{\"type\":\"download\",", "the message is not a JSON object"},
        {"[\"http://h/\"]", "the message is not a JSON object"},
        {"{\"url\":\"http://h/\"}", "the message's type is neither download nor ping"},
        {"{\"type\":\"run\",\"url\":\"http://h/\"}",
         "the message's type is neither download nor ping"},
        {"{\"type\":\"download\",\"url\":\"file:///etc/passwd\"}",
         "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":\"ftp://h/a\"}",
         "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":\"http://h/a\\r\\nX: y\"}",
         "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":\"http://h/a b\"}",
         "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":\"http:///a\"}",
         "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":7}", "the address is not an http or https address"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"userAgent\":\"A\\r\\nCookie: x=1\"}",
         "the user agent is not usable in a request"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"referrer\":\"http://h/\\nX: 1\"}",
         "the referrer holds control characters"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"referrer\":[1]}",
         "referrer, userAgent and filename are text"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"filename\":\"a\\u0000b\"}",
         "the file name holds control characters or is too long"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":\"a=b\"}",
         "cookies is not a list"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[{\"name\":\"a=b\",\"value\":"
         "\"c\"}]}",
         "a cookie's name is not usable in a request"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[{\"name\":\"s\",\"value\":"
         "\"v; admin=1\"}]}",
         "the value of the cookie s is not usable in a request"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[{\"name\":\"s\",\"value\":"
         "\"v\\r\\nX: 1\"}]}",
         "the value of the cookie s is not usable in a request"},
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[{\"name\":\"s\"}]}",
         nullptr}, // a cookie without a value is "s="
        {"{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[7]}",
         "a cookie is not a name and a value"},
    };
    for (const CheckCase &test : cases) {
        NativeHostRequest request;
        std::string problem;
        int taken = NativeHost_Check(test.json, &request, &problem);
        // On acceptance the problem is printed too, to show why an expected acceptance failed.
        EXPECT_EQ(taken, test.problem ? 0 : 1) << test.json << ": " << problem;
        if (test.problem) {
            EXPECT_EQ(problem, test.problem) << test.json;
        }
    }
}

// Forty cookies with 1000-character values make roughly 40,000 bytes of cookie text. Each cookie
// alone is valid, so only their total is refused.
TEST(NativeHost, TooManyCookiesAreRefused) {
    std::string json = "{\"type\":\"download\",\"url\":\"http://h/\",\"cookies\":[";
    for (int i = 0; i < 40; i++)
        json += (i ? "," : "") + std::string("{\"name\":\"c") + std::to_string(i) +
                "\",\"value\":\"" + std::string(1000, 'v') + "\"}";
    json += "]}";
    NativeHostRequest request;
    std::string problem;
    EXPECT_EQ(NativeHost_Check(json, &request, &problem), 0);
    EXPECT_EQ(problem, "the cookies are too long");
}

// Only url, referrer, userAgent, filename and cookies reach the words. The message's command,
// header, insecure and output fields are dropped.
TEST(NativeHost, OnlyTheCheckedFieldsBecomeWords) {
    NativeHostRequest request;
    std::string problem;
    ASSERT_EQ(
        NativeHost_Check("{\"type\":\"download\",\"url\":\"https://127.0.0.1:8443/get?id=4\","
                         "\"referrer\":\"https://127.0.0.1:8443/page\","
                         "\"userAgent\":\"Mozilla/5.0 (X11)\",\"filename\":\"r\\u00e9port.pdf\","
                         "\"cookies\":[{\"name\":\"session\",\"value\":\"abc\"},"
                         "{\"name\":\"q\",\"value\":\"\\\"x y\\\"\"}],"
                         "\"command\":\"rm -rf ~\",\"header\":\"X-Evil: 1\","
                         "\"insecure\":true,\"output\":\"/etc/passwd\"}",
                         &request, &problem),
        1)
        << problem;
    const std::vector<std::string> expected = {"https://127.0.0.1:8443/get?id=4",
                                               "header",
                                               "Referer: https://127.0.0.1:8443/page",
                                               "header",
                                               "User-Agent: Mozilla/5.0 (X11)",
                                               "header",
                                               "Cookie: session=abc; q=\"x y\"",
                                               "name",
                                               "r\xC3\xA9port.pdf"};
    EXPECT_EQ(NativeHost_Words(request), expected);
    // A page that is no web address is no referrer; nothing else is added.
    ASSERT_EQ(NativeHost_Check("{\"type\":\"download\",\"url\":\"http://h/a\",\"referrer\":"
                               "\"about:blank\"}",
                               &request, &problem),
              1);
    EXPECT_EQ(NativeHost_Words(request), std::vector<std::string>{"http://h/a"});
}

// Collects every word list given to the hand-off, in call order. refusal is what each hand-off
// returns: empty means the words were accepted, and anything else becomes the error answer.
struct Handed {
    std::vector<std::vector<std::string>> words;
    std::string refusal;
};

// Has the callback shape NativeHost_Serve takes; user is the Handed pointer passed alongside it.
std::string Record(const std::vector<std::string> &words, void *user) {
    auto *handed = (Handed *)user;
    handed->words.push_back(words);
    return handed->refusal;
}

// The answers written to fd, each parsed.
std::vector<QJsonObject> Answers(int fd) {
    // Answers use the same length framing, so NativeHost_Read parses them. The loop stops at the
    // first status other than MESSAGE, normally the end that comes once the serving side closes
    // its end.
    std::vector<QJsonObject> answers;
    std::string message, problem;
    while (NativeHost_Read(fd, &message, &problem) == NATIVE_HOST_MESSAGE)
        answers.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(message)).object());
    return answers;
}

// Five frames in: ping, a valid download, text that is not JSON, an empty frame, and another valid
// download. Each gets one answer in the same order. Only the two valid downloads reach the
// hand-off, and refusals do not stop serving.
TEST(NativeHost, EachMessageGetsItsAnswerInOrder) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string input = Framed("{\"type\":\"ping\"}") +
                        Framed("{\"type\":\"download\",\"url\":\"http://127.0.0.1:9/a\"}") +
                        Framed("not json") + std::string(4, '\0') +
                        Framed("{\"type\":\"download\",\"url\":\"http://127.0.0.1:9/b\"}");
    // All input is written and its end closed before serving, so Serve meets end of input right
    // after the last frame.
    ASSERT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
    close(in[1]);
    Handed handed;
    int served = 0;
    // Serving runs on a thread while this thread reads answers, so the answers never have to fit
    // in the pipe's buffer.
    std::thread host([&] {
        served = NativeHost_Serve(in[0], out[1], Record, &handed);
        // Closing the answer pipe after Serve returns lets Answers see the end.
        close(out[1]);
    });
    std::vector<QJsonObject> answers = Answers(out[0]);
    host.join();
    close(in[0]);
    close(out[0]);
    EXPECT_EQ(served, 1);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["result"].toString(), "ready");
    EXPECT_EQ(answers[0]["version"].toString(), TOVASK_VERSION);
    EXPECT_EQ(answers[1]["result"].toString(), "accepted");
    EXPECT_EQ(answers[2]["result"].toString(), "error");
    EXPECT_EQ(answers[2]["error"].toString(), "the message is not a JSON object");
    EXPECT_EQ(answers[3]["error"].toString(), "an empty message");
    EXPECT_EQ(answers[4]["result"].toString(), "accepted");
    ASSERT_EQ(handed.words.size(), 2u);
    EXPECT_EQ(handed.words[1], std::vector<std::string>{"http://127.0.0.1:9/b"});
}

// A non-empty return from the hand-off becomes an error answer with exactly that text, and serving
// still returns 1. The one short answer fits in the pipe, so Serve can run on this thread before
// reading.
TEST(NativeHost, ARefusalOfTheWindowIsTheAnswer) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string input = Framed("{\"type\":\"download\",\"url\":\"http://127.0.0.1:9/a\"}");
    ASSERT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
    close(in[1]);
    Handed handed;
    handed.refusal = "the window is closing";
    EXPECT_EQ(NativeHost_Serve(in[0], out[1], Record, &handed), 1);
    close(out[1]);
    std::vector<QJsonObject> answers = Answers(out[0]);
    close(in[0]);
    close(out[0]);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"].toString(), "error");
    EXPECT_EQ(answers[0]["error"].toString(), "the window is closing");
}

// A private (0700) runtime folder means any running window found must be one these tests started.
// FAKE_WINDOW_LOG names the file the window program writes its log to, which the tests read back.
class HostStartsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(folder_.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
        setenv("FAKE_WINDOW_LOG", (folder_.path() + "/log").c_str(), 1);
    }
    // Unset so later tests do not inherit the folder or the log.
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("FAKE_WINDOW_LOG");
    }
    TempDir folder_;
};

// With no window running, the first of two hosts starts one (a program
// that takes two hand-offs, logs them and ends); the second waits for it
// and hands its words to the same window.
TEST_F(HostStartsWindow, OneWindowStartsAndTakesBoth) {
    // Both threads hand off at once with no window running. Each returns an empty string on
    // success, and the log must show both addresses.
    std::string first, second;
    std::thread one(
        [&] { first = NativeHost_HandToWindow({"http://127.0.0.1:9/one"}, (void *)FAKE_WINDOW); });
    std::thread two(
        [&] { second = NativeHost_HandToWindow({"http://127.0.0.1:9/two"}, (void *)FAKE_WINDOW); });
    one.join();
    two.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    std::string log = ReadFile(folder_.path() + "/log");
    EXPECT_EQ(std::count(log.begin(), log.end(), 'S'), 1) << log; // one start
    EXPECT_NE(log.find("http://127.0.0.1:9/one\n"), std::string::npos) << log;
    EXPECT_NE(log.find("http://127.0.0.1:9/two\n"), std::string::npos) << log;
}

// /bin/false exits at once, so the hand-off gives up and returns the text saying the window could
// not start.
TEST_F(HostStartsWindow, AWindowThatCannotStartIsSaid) {
    EXPECT_EQ(NativeHost_HandToWindow({"http://127.0.0.1:9/one"}, (void *)"/bin/false"),
              "the Tovask window could not start (is there a display?)");
}

// Only two browser folders exist in the fake home. A manifest is written into each of them, each
// naming a script in the data folder rather than the program itself. A browser with no folder gets
// none, and the report calls it not found.
TEST(Browsers, ManifestsGoToTheBrowsersThatAreThere) {
    TempDir home;
    std::string config = home.path() + "/.config", data = home.path() + "/.local/share/tovask";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/chromium").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.mozilla").c_str(), 0700), 0);
    std::vector<BrowserPlace> places = Browsers_Places(home.path(), config);
    // The program's path holds a space and a single quote, so the script must quote it to run it.
    std::string program = home.path() + "/it's here/tovask", report;
    ASSERT_EQ(Browsers_Install(places, data, program, &report), 1) << report;
    std::string script = data + "/native-messaging-host";
    QJsonObject chromium =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(
                                    config + "/chromium/NativeMessagingHosts/tovask.json")))
            .object();
    EXPECT_EQ(chromium["name"].toString(), "tovask");
    EXPECT_EQ(chromium["path"].toString().toStdString(), script);
    EXPECT_EQ(chromium["allowed_origins"].toArray().first().toString(), BROWSERS_CHROMIUM_ORIGIN);
    QJsonObject firefox =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(
                                    home.path() + "/.mozilla/native-messaging-hosts/tovask.json")))
            .object();
    EXPECT_EQ(firefox["allowed_extensions"].toArray().first().toString(), BROWSERS_FIREFOX_ID);
    struct stat facts;
    EXPECT_NE(stat((config + "/google-chrome").c_str(), &facts), 0)
        << "no browser's folder is made";
    EXPECT_NE(report.find("Google Chrome: not found"), std::string::npos) << report;
    // The script runs the program whatever its path holds.
    ASSERT_EQ(stat(script.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0755u);
    std::string folder = home.path() + "/it's here";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A shell program at that path writes the arguments it receives into a file named args beside
    // itself.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n";
    chmod(program.c_str(), 0755);
    // Running the script with an origin argument must start the program with --native-messaging
    // put before that argument.
    ASSERT_EQ(system(("'" + script + "' chrome-extension://x/ >/dev/null").c_str()), 0);
    EXPECT_EQ(ReadFile(folder + "/args"), "--native-messaging chrome-extension://x/\n");

    // Cleared so a failure report shows only what uninstalling said. Uninstalling removes both the
    // manifest and the script.
    report.clear();
    EXPECT_EQ(Browsers_Uninstall(places, data, &report), 1) << report;
    EXPECT_NE(stat((config + "/chromium/NativeMessagingHosts/tovask.json").c_str(), &facts), 0);
    EXPECT_NE(stat(script.c_str(), &facts), 0);
}

} // namespace
