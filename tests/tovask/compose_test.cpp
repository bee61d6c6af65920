/*
 * Exercises the transfer record without a network: tests set an address, headers, form fields,
 * resume and method, then read the request text that Tovask_ComposeRequest builds, or feed a
 * header block through Tovask_ParseResponse and read the status, length, range, cookies and
 * statistics derived from it. The Transfer fixture owns one record for each test, created in SetUp
 * and deleted in TearDown. State therefore carries across the cases inside one test but not
 * between tests, and several loops rely on each new call replacing what the last case set. A last
 * test checks the HTTP date reader and writer apart from any record.
 */
#include "dax-core/dax-core.h"
#include "tovask/tovask.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <string>

namespace {

class Transfer : public ::testing::Test {
  protected:
    // ASSERT here stops the test before its body, so no test runs on a null record.
    void SetUp() override { ASSERT_EQ(Tovask_Create(&transfer_), 1); }
    void TearDown() override {
        Tovask_Delete(&transfer_);
        EXPECT_EQ(transfer_, nullptr);
    }
    std::string Compose() {
        // The std::string is built from the buffer up to its first zero byte.
        char request[TOVASK_REQUEST_SIZE];
        Tovask_ComposeRequest(transfer_, request, sizeof request);
        return request;
    }
    // Interprets a header block as the driver does, in the Header phase.
    void Respond(const std::string &block) {
        Tovask_SetPhase(transfer_, TOVASK_PHASE_HEADER);
        Tovask_ParseResponse(transfer_, block.c_str(), (int32_t)block.size());
    }
    TovaskStruct *transfer_ = nullptr;
};

// Adjacent string literals join at compile time, so TOVASK_VERSION must expand to a literal.
const std::string kDefaults = "Accept: */*\r\nUser-Agent: Tovask/" TOVASK_VERSION "\r\n";

TEST_F(Transfer, FreshRecord) {
    int32_t phase, status;
    Tovask_GetPhase(transfer_, &phase);
    Tovask_GetStatusCode(transfer_, &status);
    const char *name;
    Tovask_GetPhaseName(phase, &name);
    EXPECT_STREQ(name, "Idle");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tovask_IsSuccessful(transfer_), 1);
    // 0 gets no name, so the fresh record's Idle phase is some other number; 14 and -1 lie outside
    // the named range on either side.
    for (int32_t unknown : {0, 14, -1}) {
        Tovask_GetPhaseName(unknown, &name);
        EXPECT_STREQ(name, "Unknown");
    }
}

TEST_F(Transfer, RequestTexts) {
    // The fragment is dropped and the query kept; https on 443 leaves the port out of Host, while
    // http on 8080 keeps it. A space, a control byte and non-ASCII bytes are percent-encoded in
    // uppercase hex. An empty path becomes "/", and an IPv6 literal keeps its brackets in Host.
    struct {
        const char *address;
        std::string request;
    } cases[] = {
        {"http://h/f.zip",
         "GET /f.zip HTTP/1.0\r\n" + kDefaults + "Host: h\r\nConnection: Close\r\n\r\n"},
        {"http://h:8080/a?b=1#frag",
         "GET /a?b=1 HTTP/1.0\r\n" + kDefaults + "Host: h:8080\r\nConnection: Close\r\n\r\n"},
        {"https://h:443/x",
         "GET /x HTTP/1.0\r\n" + kDefaults + "Host: h\r\nConnection: Close\r\n\r\n"},
        {"https://h/dir/a b\x01\xc3\xa9", "GET /dir/a%20b%01%C3%A9 HTTP/1.0\r\n" + kDefaults +
                                              "Host: h\r\nConnection: Close\r\n\r\n"},
        {"http://h", "GET / HTTP/1.0\r\n" + kDefaults + "Host: h\r\nConnection: Close\r\n\r\n"},
        {"http://[::1]:8080/x",
         "GET /x HTTP/1.0\r\n" + kDefaults + "Host: [::1]:8080\r\nConnection: Close\r\n\r\n"},
    };
    for (const auto &c : cases) {
        // Each SetUrl replaces the last case's address on the same record.
        Tovask_SetUrl(transfer_, c.address);
        EXPECT_EQ(Compose(), c.request) << c.address;
    }
}

// As a redirect moves the transfer: the target resolved against where it is,
// its origin (and credentials) staying, control characters and all.
bool MoveTo(TovaskStruct *transfer, const char *target) {
    const UrlStruct *at = nullptr;
    UrlStruct *next = nullptr;
    // The && chain stops at the first call that returns 0. next is deleted in every case that
    // created it, whether or not the move succeeded.
    bool moved = Tovask_GetUrl(transfer, &at) && Url_Create(&next) && Url_Copy(next, at) &&
                 Url_Resolve(next, target) && Tovask_SetCurrentUrlRecord(transfer, next);
    if (next)
        Url_Delete(&next);
    return moved;
}

TEST_F(Transfer, LinksCannotInjectHeaders) {
    Tovask_SetUrl(transfer_, "http://h/dir/");
    // The relative target carries CR LF, so resolving it against /dir/ puts raw line breaks into
    // the path.
    ASSERT_TRUE(MoveTo(transfer_, "x\r\nX-Injected: 1"));
    std::string request = Compose();
    // This check forbids the name anywhere in the request; the later one forbids it only at a line
    // start, after a raw newline.
    EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
    ASSERT_TRUE(MoveTo(transfer_, "y\nX-Other: 1"));
    request = Compose();
    EXPECT_EQ(request.find("\nX-Other"), std::string::npos) << request;
}

TEST_F(Transfer, HeadersAndFormFields) {
    Tovask_SetUrl(transfer_, "http://h/p");
    Tovask_SetHeader(transfer_, "X-One", "1");
    // A second SetHeader with another case replaces the value and keeps the first spelling: the
    // request shows "X-One: 2".
    Tovask_SetHeader(transfer_, "x-one", "2"); // same header, any case
    Tovask_SetPostField(transfer_, "a", "%d", 1);
    Tovask_SetPostField(transfer_, "b", "%s", "2");
    Tovask_SetPostField(transfer_, "empty", "%s", "");
    Tovask_SetMethod(transfer_, TOVASK_METHOD_POST);
    // Content-Length 14 is the body "a=1&b=2&empty=": 3 + 1 + 3 + 1 + 6 bytes. An empty value
    // still writes its name and "=". The set header comes before the default lines.
    EXPECT_EQ(Compose(), "POST /p HTTP/1.0\r\nX-One: 2\r\n" + kDefaults +
                             "Host: h\r\nContent-Length: 14\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nConnection: Close\r\n\r\n"
                             "a=1&b=2&empty=");
    const char *value;
    EXPECT_EQ(Tovask_GetHeader(transfer_, "X-ONE", &value), 1);
    EXPECT_STREQ(value, "2");
    // 9 is not a known method: the name comes back empty and the call returns 0.
    Tovask_SetMethod(transfer_, 9);
    const char *method;
    EXPECT_EQ(Tovask_GetMethodName(transfer_, &method), 0);
    EXPECT_STREQ(method, "");
}

TEST_F(Transfer, UserHeadersAndFieldsAsGiven) {
    // The address carries a user and password, which produce the Authorization line. Its port 81
    // would otherwise appear in Host.
    Tovask_SetUrl(transfer_, "http://bob:p%40ss@h:81/p");
    Tovask_AddUserHeader(transfer_, "User-Agent", "mine");
    Tovask_AddUserHeader(transfer_, "Host", "virtual.test");
    Tovask_AddUserHeader(transfer_, "X-Twice", "\"a\", \"b\"");
    Tovask_AddUserHeader(transfer_, "X-Twice", "2");
    // User fields go out as given: the "&" in "1&x" is not encoded, so the body "k=1&x&k=2" is 9
    // bytes, and a repeated name is sent twice.
    Tovask_AddUserField(transfer_, "k", "1&x");
    Tovask_AddUserField(transfer_, "k", "2");
    Tovask_SetMethod(transfer_, TOVASK_METHOD_POST);
    // The user's Host replaces the Host line; their User-Agent the default.
    EXPECT_EQ(Compose(), "POST /p HTTP/1.0\r\nAccept: */*\r\nContent-Length: 9\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Authorization: Basic Ym9iOnBAc3M=\r\nUser-Agent: mine\r\n"
                         "Host: virtual.test\r\nX-Twice: \"a\", \"b\"\r\nX-Twice: 2\r\n"
                         "Connection: Close\r\n\r\nk=1&x&k=2");
}

TEST_F(Transfer, CredentialsStayWithTheirServer) {
    Tovask_SetUrl(transfer_, "https://u:p@h/p");
    Tovask_AddUserHeader(transfer_, "Authorization", "Bearer T");
    Tovask_AddUserHeader(transfer_, "Cookie", "c=1");
    Tovask_AddUserHeader(transfer_, "Proxy-Authorization", "Basic x");
    Tovask_AddUserHeader(transfer_, "Host", "v.test");
    Tovask_AddUserHeader(transfer_, "X-Other", "kept");
    EXPECT_EQ(Tovask_HasCredentials(transfer_), 1);
    // The targets change the host, the port, the scheme, and finally only the letter case of the
    // host plus an explicit default port; only that last one still counts as the origin.
    const char *targets[] = {"https://other/p", "https://h:444/p", "http://h/p", "https://H:443/s"};
    for (const char *target : targets) {
        ASSERT_TRUE(MoveTo(transfer_, target)) << target;
        std::string request = Compose();
        bool origin = target[8] == 'H';
        EXPECT_EQ(Tovask_IsAtOrigin(transfer_), origin ? 1 : 0) << target;
        for (const char *header : {"Authorization: Bearer T", "Cookie: c=1",
                                   "Proxy-Authorization: Basic x", "Host: v.test"})
            EXPECT_EQ(request.find(header) != std::string::npos, origin) << target << request;
        // Once the user has set an Authorization header, the one derived from the address's user
        // and password never appears, at the origin or elsewhere.
        EXPECT_EQ(request.find("Basic dTpw"), std::string::npos) << request; // theirs wins
        EXPECT_NE(request.find("X-Other: kept\r\n"), std::string::npos) << request;
    }
}

TEST_F(Transfer, ResumeRange) {
    TempDir dir;
    // An existing part of 2048 bytes is resumed 1024 bytes before its end, at 2048 - 1024 = 1024.
    // Files of 800 and 0 bytes ask for the whole body.
    struct {
        size_t existing;
        const char *range;
    } cases[] = {{2048, "Range: bytes=1024-\r\n"}, {800, nullptr}, {0, nullptr}};
    for (const auto &c : cases) {
        std::string path = dir.file("part");
        WriteFile(path, std::string(c.existing, 'x'));
        // Each byte becomes one UTF-16 unit.
        std::u16string wide(path.begin(), path.end());
        Tovask_SetUrl(transfer_, "http://h/f");
        // Clears the resume point left by the previous case, so each case's range comes from its
        // own file.
        Tovask_ForgetRange(transfer_);
        Tovask_SetOutputPath(transfer_, wide.c_str());
        Tovask_SetResume(transfer_, 1);
        std::string request = Compose();
        if (c.range)
            EXPECT_NE(request.find(c.range), std::string::npos) << request;
        else
            EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
    }
    // Composing changes nothing: the request after a redirect asks from the
    // same byte as the first.
    Tovask_SetResumePoint(transfer_, 5000, nullptr, 0);
    // The point 5000 gives 5000 - 1024 = 3976, and composing twice must give the same line both
    // times.
    EXPECT_NE(Compose().find("Range: bytes=3976-\r\n"), std::string::npos);
    EXPECT_NE(Compose().find("Range: bytes=3976-\r\n"), std::string::npos);
}

TEST_F(Transfer, StatusLineAndHeaders) {
    struct {
        std::string block;
        // For the 206 block, GetRange reports 100 and 1000: the second value is the total after
        // the slash, not the last byte 199. A lowercase header name is read. A status line with no
        // reason gives "". Text that is not a status line gives 0. A length with trailing junk, or
        // a negative one, gives 0.
        int32_t status;
        const char *reason;
        int64_t length, start, end;
    } cases[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nContent-Range: bytes "
         "100-199/1000\r\n\r\n",
         206, "Partial Content", 100, 100, 1000},
        {"HTTP/1.0 404 Not Found\r\ncontent-length: 7\r\n\r\n", 404, "Not Found", 7, 0, 0},
        {"HTTP/1.0 200\r\n\r\n", 200, "", 0, 0, 0},
        {"garbage\r\n\r\n", 0, "", 0, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 6badness\r\n\r\n", 200, "OK", 0, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: -6\r\n\r\n", 200, "OK", 0, 0, 0},
        {"HTTP/1.0 200 OK\r\nbroken line\r\nX: y\r\n\r\n", 200, "OK", 0, 0, 0},
    };
    for (const auto &c : cases) {
        Tovask_SetUrl(transfer_, "http://h/f");
        Respond(c.block); // each block is an answer of its own: nothing of the last stays
        int32_t status = -1;
        const char *reason = nullptr;
        // The -1 sentinels show that each getter wrote its value, even when that value is 0.
        int64_t length = -1, start = -1, end = -1;
        Tovask_GetStatusCode(transfer_, &status);
        Tovask_GetStatusText(transfer_, &reason);
        Tovask_GetContentLength(transfer_, &length);
        Tovask_GetRange(transfer_, &start, &end);
        EXPECT_EQ(status, c.status) << c.block;
        EXPECT_STREQ(reason, c.reason) << c.block;
        EXPECT_EQ(length, c.length) << c.block;
        EXPECT_EQ(start, c.start) << c.block;
        EXPECT_EQ(end, c.end) << c.block;
    }
}

TEST_F(Transfer, ResponseHeadersAreStoredButNeverSent) {
    Tovask_SetUrl(transfer_, "http://h/f");
    Tovask_SetHeader(transfer_, "X-Mine", "sent");
    Tovask_SetReuse(transfer_, 1);
    int32_t keep_alive = 0;
    // SetReuse makes keep-alive 1 before any answer; the answer's "Connection: close" turns it
    // back to 0.
    EXPECT_EQ(Tovask_GetKeepAlive(transfer_, &keep_alive) && keep_alive == 1, true);
    Respond("HTTP/1.0 302 Found\r\nLOCATION: /next\r\nX-Mine: theirs\r\nContent-Type: "
            "text/html\r\nConnection: close\r\n\r\n");
    const char *location = nullptr;
    Tovask_GetLocation(transfer_, &location);
    // Location is found although the answer spells the name in capitals.
    EXPECT_STREQ(location, "/next");
    Tovask_GetKeepAlive(transfer_, &keep_alive);
    EXPECT_EQ(keep_alive, 0);
    const char *type;
    EXPECT_EQ(Tovask_GetHeader(transfer_, "content-type", &type), 1);
    EXPECT_STREQ(type, "text/html");
    std::string request = Compose();
    // After the answer, neither the response's X-Mine nor the one set before it appears, and
    // neither does the response's Content-Type value.
    EXPECT_EQ(request.find("X-Mine"), std::string::npos) << request;
    EXPECT_EQ(request.find("text/html"), std::string::npos) << request;
    // The next response's headers replace the previous ones.
    Respond("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(Tovask_GetHeader(transfer_, "Content-Type", &type), 0);
}

TEST_F(Transfer, CookiesGoWhereTheyBelong) {
    Tovask_SetUrl(transfer_, "http://www.example.org/shop/cart");
    // Domain .example.org covers subdomains, Secure limits a cookie to https, and Domain other.org
    // does not cover this host. host=1 has no Path and was set from /shop/cart; it is sent under
    // /shop/ but not under /other.
    Respond("HTTP/1.0 200 OK\r\n"
            "Set-Cookie: host=1\r\n"
            "set-cookie: wide=2; Domain=.example.org; Path=/\r\n"
            "Set-Cookie: secret=3; Secure; path=/\r\n"
            "Set-Cookie: deep=4; Path=/shop/cart/x\r\n"
            "Set-Cookie: foreign=5; Domain=other.org\r\n"
            "Set-Cookie: noequals\r\n"
            "Set-Cookie: bad=a\nb\r\n\r\n");
    struct {
        const char *address;
        const char *cookie_line;
    } cases[] = {
        {"http://www.example.org/shop/", "Cookie: wide=2; host=1\r\n"},
        {"http://www.example.org/other", "Cookie: wide=2\r\n"},
        {"https://www.example.org/shop/cart/x/y", "Cookie: deep=4; secret=3; wide=2; host=1\r\n"},
        {"http://api.example.org/", "Cookie: wide=2\r\n"},
        // Plain http, whatever the port: no Secure cookie.
        {"http://www.example.org:443/shop/", "Cookie: wide=2; host=1\r\n"},
        {"http://example.org.evil.com/", nullptr},
        {"http://other.org/", nullptr},
    };
    for (const auto &c : cases) {
        Tovask_SetUrl(transfer_, c.address);
        std::string request = Compose();
        if (c.cookie_line)
            EXPECT_NE(request.find(c.cookie_line), std::string::npos) << c.address << "\n"
                                                                      << request;
        else
            EXPECT_EQ(request.find("Cookie:"), std::string::npos) << c.address << "\n" << request;
    }
    // The same name and domain keep one cookie with the newest value.
    Tovask_SetUrl(transfer_, "http://www.example.org/shop/cart");
    Respond("HTTP/1.0 200 OK\r\nSet-Cookie: host=again\r\n\r\n");
    char value[16];
    // The second Set-Cookie for host replaced the first, and FindCookie copies its value into the
    // 16-byte buffer.
    EXPECT_EQ(Tovask_FindCookie(transfer_, "host", "www.example.org", value, sizeof value), 1);
    EXPECT_STREQ(value, "again");
}

TEST_F(Transfer, Statistics) {
    Tovask_SetUrl(transfer_, "http://h/f");
    Respond("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1499/1500\r\n"
            "Content-Length: 500\r\n\r\n");
    // Content-Range gives a total of 1500 with the body starting at 1000. The 1000 resumed bytes
    // plus the 250 shared ones give 1250 received, and 1250 / 1500 = 83.33 percent.
    Tovask_SetSharedProgress(transfer_, 250, 0); // bytes of the body come, as from parts
    int64_t total, received;
    float percent;
    Tovask_GetTotalSize(transfer_, &total);
    Tovask_GetReceived(transfer_, &received);
    EXPECT_EQ(total, 1500);
    EXPECT_EQ(received, 1250);
    EXPECT_EQ(Tovask_GetPercent(transfer_, &percent), 1);
    EXPECT_NEAR(percent, 83.333f, 0.01f);
    // Time left by this body's speed alone: 250 bytes came in the time
    // measured, 250 are left; the 1000 resumed came at no time.
    Tovask_EnterPhase(transfer_, TOVASK_PHASE_BODY);
    // The sleep makes the elapsed Body time large enough to measure the ratio against.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double left = 0, elapsed = 0;
    EXPECT_EQ(Tovask_GetEta(transfer_, &left), 1);
    Tovask_GetPhaseElapsed(transfer_, TOVASK_PHASE_BODY, &elapsed);
    EXPECT_NEAR(left / elapsed, 1.0, 0.1) << left << " s left after " << elapsed << " s";
    Tovask_SetSharedProgress(transfer_, 0, 0);
    Respond("HTTP/1.1 200 OK\r\n\r\n"); // no length: nothing to measure by
    EXPECT_EQ(Tovask_GetPercent(transfer_, &percent), 0);
    double eta;
    EXPECT_EQ(Tovask_GetEta(transfer_, &eta), 0);
    EXPECT_EQ(eta, 0);
    // A 404 is not successful but not failed either; only an error code set on the record makes
    // HasFailed return 1.
    Respond("HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_EQ(Tovask_IsSuccessful(transfer_), 0);
    EXPECT_EQ(Tovask_HasFailed(transfer_), 0);
    Tovask_SetErrorCode(transfer_, TOVASK_ERROR_SOCKET);
    EXPECT_EQ(Tovask_HasFailed(transfer_), 1);
}

} // namespace

namespace {

// The three forms HTTP dates take, and texts that are none.
TEST(HttpDate, ReadsEveryFormAndRefusesTheRest) {
    // The date samples include a two-digit year, the asctime form with a padded day, and a leap
    // day in 2040. Also included are texts missing GMT, with an unknown month, day 32 or hour 24,
    // a bare number and an empty text, each expected to give 0.
    const struct {
        const char *text;
        int64_t seconds; // 0: not a date
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Tue, 14 Nov 2023 22:13:20 GMT", 1700000000},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 29 Feb 2040 23:59:59 GMT", 2214172799},
        {"Sun, 06 Nov 1994 08:49:37", 0},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", 0},
        {"784111777", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        // Starting from -1 shows that every refused text writes 0 rather than leaving the value as
        // it was.
        int64_t seconds = -1;
        Header_ParseHttpDate(c.text, &seconds);
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    char text[40];
    ASSERT_EQ(Header_FormatHttpDate(784111777, text, sizeof text), 1);
    EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Ten bytes cannot hold the 29-character date and its terminator, so the call returns 0.
    EXPECT_EQ(Header_FormatHttpDate(784111777, text, 10), 0);
}

} // namespace
