// The fault matrix: one table per group of broken responses. Every row ends
// with a clear error code or a correct file, in bounded time, and no
// existing file is damaged.
#include "dax-core/dax-core.h"
#include "fetch_support.h"

#include <gtest/gtest.h>

namespace {

// One row is one complete server reply, plus the error code and the file contents the transfer
// must end with.
struct Row {
    std::string response; // what the server sends, then it closes
    int32_t error;        // the transfer's error code
    std::string file;     // the output file afterwards ("" with keep_existing: untouched)
};

class Matrix : public ::testing::Test {
  protected:
    // Runs one row against a fresh server, into a file that held `existing`.
    void Check(const Row &row, const std::string &existing = "", bool resume = false) {
        // Each call gets its own server on a fresh port, which answers every request with the
        // row's bytes whatever was asked.
        FaultServer server([&](FaultConnection &c, const std::string &) { c.Send(row.response); });
        std::string path = out_.file("f");
        // The old file is removed first so nothing carries over from an earlier row; it is then
        // recreated only when `existing` is given.
        unlink(path.c_str());
        if (!existing.empty())
            WriteFile(path, existing);
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dir/f";
        FetchOutcome outcome = Fetch(url, path, resume);
        // Failure messages show only the first 200 bytes, since some replies carry 60–70 KiB of
        // headers.
        EXPECT_EQ(outcome.error, row.error) << row.response.substr(0, 200);
        EXPECT_EQ(ReadFile(path), row.file) << row.response.substr(0, 200);
    }
    TempDir out_;
};

// An HTTP/1.0 reply with the given header lines and a 6-byte body; because the server then closes,
// the close can also mark the end of the body.
std::string WithLength(const std::string &lengths, const std::string &body = "abcdef") {
    return "HTTP/1.0 200 OK\r\n" + lengths + "\r\n" + body;
}

TEST_F(Matrix, ContentLengthValues) {
    // The first six rows expect an unusable or repeated-equal length to be ignored, with the body
    // read up to the close. A length of 4 with 6 bytes sent stops after 4 bytes with a header
    // error. Conflicting lengths write nothing. A length of 60 keeps the 6 bytes and reports them
    // as incomplete.
    const Row rows[] = {
        {WithLength("Content-Length: crap\r\n"), 0, "abcdef"},
        {WithLength("Content-Length: -6\r\n"), 0, "abcdef"},
        {WithLength("Content-Length: 6badness\r\n"), 0, "abcdef"},
        {WithLength("Content-Length: 9223372036854775808\r\n"), 0, "abcdef"},  // 2^63
        {WithLength("Content-Length: 36893488147419103232\r\n"), 0, "abcdef"}, // 2^65
        {WithLength("Content-Length: 6\r\nContent-Length: 6\r\n"), 0, "abcdef"},
        {WithLength("Content-Length: 4\r\n"), TOVASK_ERROR_HEADER, "abcd"}, // longer than said
        {WithLength("Content-Length: 6\r\nContent-Length: 7\r\n"), TOVASK_ERROR_HEADER, ""},
        {WithLength("Content-Length: 6, 6\r\n"), 0, "abcdef"}, // one field joined by a proxy
        {WithLength("Content-Length: 6,6 \r\n"), 0, "abcdef"},
        {WithLength("Content-Length: 4, 6\r\n"), TOVASK_ERROR_HEADER, ""},
        {WithLength("Content-Length: 6, x\r\n"), TOVASK_ERROR_HEADER, ""},
        {WithLength("Content-Length: 60\r\n"), TOVASK_ERROR_INCOMPLETE, "abcdef"},
    };
    for (const Row &row : rows)
        Check(row);
}

std::string Chunked(const std::string &chunks, const std::string &headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
}

TEST_F(Matrix, ChunkedBodies) {
    // Chunk i has size i, written in lower-case hex, and is filled with the letter 'a' + i % 26.
    // For example, i = 26 gives "1a\r\n" and 26 'a's, and i = 300 gives "12c\r\n". The whole body
    // is 300·301/2 = 45150 bytes.
    const std::string many = [] {
        std::string chunks;
        for (int i = 1; i <= 300; i++) {
            char size[16];
            snprintf(size, sizeof size, "%x\r\n", i);
            chunks += size + std::string(i, (char)('a' + i % 26)) + "\r\n";
        }
        return chunks;
    }();
    // The same letters as `many`, without the framing: the body that decoding must produce.
    const std::string many_body = [] {
        std::string body;
        for (int i = 1; i <= 300; i++)
            body += std::string(i, (char)('a' + i % 26));
        return body;
    }();
    // The rows expect chunk extensions (even ones with quoted semicolons) and trailers to be
    // skipped, and upper-case hex to be read. Chunked framing wins over Content-Length. A size of
    // 17 hex digits, bare-LF chunk lines, or data longer than its size are refused. Bytes already
    // decoded stay in the file.
    const Row rows[] = {
        {Chunked("0\r\n\r\n"), 0, ""},
        {Chunked("5\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
        {Chunked(many + "0\r\n\r\n"), 0, many_body},
        {Chunked("3;name=\"v;x\"\r\nabc\r\n2 ; e\r\nde\r\n0\r\nX-Trailer: t\r\nY: u\r\n\r\n"), 0,
         "abcde"},
        {Chunked("A\r\n0123456789\r\n0\r\n\r\n"), 0, "0123456789"},
        {Chunked("5\r\nhello\r\n0\r\n\r\n", "Content-Length: 3\r\n"), 0, "hello"},
        {Chunked("zz\r\nhello\r\n0\r\n\r\n"), TOVASK_ERROR_HEADER, ""},
        {Chunked("\r\nhello\r\n0\r\n\r\n"), TOVASK_ERROR_HEADER, ""},
        {Chunked("1000000000000000a\r\nhello\r\n"), TOVASK_ERROR_HEADER, ""},
        {Chunked("5\nhello\n0\n\n"), TOVASK_ERROR_HEADER, ""},
        {Chunked("5\r\nhelloX\r\n0\r\n\r\n"), TOVASK_ERROR_HEADER, "hello"},
        {Chunked("5\r\nhello\r\n"), TOVASK_ERROR_INCOMPLETE, "hello"},
        {Chunked("5\r\nhel"), TOVASK_ERROR_INCOMPLETE, "hel"},
    };
    for (const Row &row : rows)
        Check(row);
}

// Lines as a tolerant recipient reads them, and bodies that must not be
// taken as they come: a coding not decoded is refused, never saved raw.
TEST_F(Matrix, FramingAsATolerantClientReadsIt) {
    // The header lines may end in a bare LF, and the chunk lines in the fourth row still use CRLF.
    // A reply with no status line, or a transfer coding other than chunked or identity, is refused
    // before anything is written.
    const Row rows[] = {
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 0, "ok"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nok", 0, "ok"},
        {"HTTP/1.0 200 OK\nX-A: 1\r\n\nbody to the end", 0, "body to the end"},
        {"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\r\nok\r\n0\r\n\r\n", 0, "ok"},
        {"an HTTP/0.9 body without any head", TOVASK_ERROR_HEADER, ""},
        {"<html>hi</html>\r\n\r\n", TOVASK_ERROR_HEADER, ""},
        {std::string("\x15\x03\x01\x00\x02\x02\x46", 7), TOVASK_ERROR_HEADER, ""}, // a TLS alert
        {Chunked("5\r\nhello\r\n0\r\n\r\n", "Transfer-Encoding: gzip\r\n"), TOVASK_ERROR_HEADER,
         ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         TOVASK_ERROR_HEADER, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw bytes", TOVASK_ERROR_HEADER, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nraw bytes", 0, "raw bytes"},
    };
    for (const Row &row : rows)
        Check(row);
    // A refused body leaves the file that was there as it was.
    Check({"HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate\r\n\r\nxx", TOVASK_ERROR_HEADER, "kept"},
          "kept");
}

// Alternates interim replies, starting with 100 at even i and using 103 at odd i. For example, a
// count of 3 gives 100, 103, 100.
std::string Interim(int count) {
    std::string replies;
    for (int i = 0; i < count; i++)
        replies += i % 2 ? "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                         : "HTTP/1.1 100 Continue\r\n\r\n";
    return replies;
}

TEST_F(Matrix, InterimRepliesAreSkipped) {
    // Exactly TOVASK_INTERIM_MAX interim replies are skipped; one more is refused. A Location
    // header in a 103 reply is not followed.
    const Row rows[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         0, "ok"},
        {"HTTP/1.1 103 Early Hints\r\nLocation: /elsewhere\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         0, "ok"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 0, ""},
        {Interim(TOVASK_INTERIM_MAX) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
        {Interim(TOVASK_INTERIM_MAX + 1) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         TOVASK_ERROR_HEADER, ""},
    };
    for (const Row &row : rows)
        Check(row);
}

// Header lines of about the given size in all.
std::string ManyHeaders(size_t size) {
    std::string many;
    // Adds one "Xi: y" line at a time until the size is reached, so the result exceeds `size` by
    // less than one line.
    for (int i = 0; many.size() < size; i++)
        many += "X" + std::to_string(i) + ": y\r\n";
    return many;
}

TEST_F(Matrix, StatusLinesAndHeaderBlocks) {
    // The limit on the header block lies between the 60 KiB and 70 KiB rows. A single 60 KiB value
    // passes. The NUL row gives an explicit length because building it from a C string would stop
    // at the NUL. The last row closes before the blank line, which gives a socket error.
    const Row rows[] = {
        {"HTTP/1.0 200\r\n\r\nbody", 0, "body"},
        {"garbage\r\n\r\nbody", TOVASK_ERROR_HEADER, ""},
        {"HTTP/1.0 abc OK\r\n\r\nbody", TOVASK_ERROR_HEADER, ""},
        {std::string("HTTP/1.0 200 OK\r\nX-Nul: a\0b\r\n\r\nbody", 32), TOVASK_ERROR_HEADER, ""},
        {"HTTP/1.0 200 OK\r\n" + ManyHeaders(60 * 1024) + "\r\nbody", 0, "body"},
        {"HTTP/1.0 200 OK\r\nX-One: " + std::string(60 * 1024, 'v') + "\r\n\r\nbody", 0, "body"},
        {"HTTP/1.0 200 OK\r\n" + ManyHeaders(70 * 1024) + "\r\nbody", TOVASK_ERROR_HEADER, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n", TOVASK_ERROR_SOCKET,
         ""}, // closed in the header
    };
    for (const Row &row : rows)
        Check(row);
}

TEST_F(Matrix, ContentRangeWhenResuming) {
    // The file on disk is the first 4096 bytes of the resource: its last
    // 1 KiB, fetched again, is the same.
    const std::string part(6928, 'p');
    // The local file is 4096 bytes: 3072 'x's followed by 1024 'p's. `part` is the 6928 bytes from
    // offset 3072 to the end of the 10000-byte resource.
    const std::string existing = std::string(3072, 'x') + part.substr(0, 1024);
    const std::string whole(10000, 'w');
    // Builds a 206 reply whose Content-Length always matches the body given, so only the range
    // header varies between rows.
    auto partial = [](const std::string &range, const std::string &body) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + range + "\r\n" + body;
    };
    // A total that differs or is "*" is accepted. A malformed, reversed or missing range leaves
    // the file as it was. So does a 416 reply, with no error. In the last row, 428 'p's from
    // offset 3072 end the file at byte 3500.
    const Row rows[] = {
        {partial("Content-Range: bytes 3072-9999/10000\r\n", part), 0,
         existing.substr(0, 3072) + part},
        {partial("Content-Range: bytes 0-9999/10000\r\n", whole), 0, whole}, // its own start
        {partial("Content-Range: bytes 3072-9999/50000\r\n", part), 0,
         existing.substr(0, 3072) + part},
        {partial("Content-Range: bytes 3072-9999/*\r\n", part), 0, existing.substr(0, 3072) + part},
        {partial("Content-Range: bytes abc\r\n", part), TOVASK_ERROR_HEADER, existing},
        {partial("Content-Range: bytes 9999-3072/10000\r\n", part), TOVASK_ERROR_HEADER, existing},
        {partial("", part), TOVASK_ERROR_HEADER, existing},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", 0, existing},
        // A part that is not the one asked for (bytes=3072-) never touches the file.
        {partial("Content-Range: bytes 4072-9999/10000\r\n", std::string(5928, 'h')),
         TOVASK_ERROR_HEADER, existing},
        {partial("Content-Range: bytes 0-99/100000\r\n", std::string(100, 'c')),
         TOVASK_ERROR_HEADER, existing},
        // The remote is shorter than the local file: the file ends where it does.
        {partial("Content-Range: bytes 3072-3499/3500\r\n", part.substr(0, 428)), 0,
         existing.substr(0, 3500)},
    };
    for (const Row &row : rows)
        Check(row, existing, true);
    // A part nobody asked for, far from the start: no file of a terabyte.
    Check({partial("Content-Range: bytes 1000000000000-1000000000003/1000000000004\r\n", "abcd"),
           TOVASK_ERROR_HEADER, ""});
}

TEST_F(Matrix, LocationValues) {
    // `followed` says whether a second request, for the redirect target, must reach the server.
    struct {
        std::string location;
        int32_t error;
        bool followed;
    } rows[] = {
        {"Location: /next\rX-Injected: 1", 0, true},
        {"Location: file:///etc/passwd", TOVASK_ERROR_REDIRECT, false},
        {"Location: ftp://127.0.0.1/x", TOVASK_ERROR_REDIRECT, false},
        {"Location: javascript:alert(1)", TOVASK_ERROR_REDIRECT, false}, // another kind of address
        {"Location: /first\r\nLocation: /second", 0, true},
    };
    for (const auto &row : rows) {
        std::vector<std::string> seen;
        // Only the first request, for /dir/f, gets the 302 with the row's header; any other
        // request gets a 2-byte 200 reply.
        FaultServer server([&](FaultConnection &c, const std::string &request) {
            if (request.find("GET /dir/f ") == 0)
                c.Send("HTTP/1.0 302 Found\r\n" + row.location + "\r\n\r\n");
            else
                c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dir/f";
        FetchOutcome outcome = Fetch(url, out_.file("loc"));
        EXPECT_EQ(outcome.error, row.error) << row.location;
        std::vector<std::string> requests = server.requests();
        // Each row has its own server, so `requests()` counts only this row's requests.
        EXPECT_EQ(requests.size(), row.followed ? 2u : 1u) << row.location;
        for (const std::string &request : requests) {
            // The bare CR in the first row must not split the value into a header that shows up in
            // the next request.
            EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
        }
        // With two Location lines, the redirect must go to /second.
        if (row.location.find("second") != std::string::npos && requests.size() == 2) {
            EXPECT_EQ(requests[1].find("GET /second "), 0u) << requests[1];
        }
    }
}

// The server sends its bytes over TLS and then closes without a closing alert. Reading to the
// close is accepted, while a declared length that is not reached is incomplete, and the partial
// bytes stay in the file.
TEST_F(Matrix, TlsPeerThatClosesWithoutAClosingAlert) {
    const Row rows[] = {
        {"HTTP/1.0 200 OK\r\n\r\nuntil the end", 0, "until the end"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut short", TOVASK_ERROR_INCOMPLETE,
         "cut short"},
    };
    for (const Row &row : rows) {
        FaultServer server([&](FaultConnection &c, const std::string &) { c.Send(row.response); },
                           World().certificates->server_cert, World().certificates->server_key);
        std::string path = out_.file("tls");
        unlink(path.c_str());
        FetchOutcome outcome =
            Fetch("https://localhost:" + std::to_string(server.port()) + "/x", path);
        EXPECT_EQ(outcome.error, row.error) << row.response;
        EXPECT_EQ(ReadFile(path), row.file) << row.response;
    }
}

TEST_F(Matrix, TlsPeerThatNeverAnswersTheHandshake) {
    // The server accepts the connection but sends nothing during its 1500 sleep, so the handshake
    // can only end through the client's own timeout.
    FaultServer server([&](FaultConnection &, const std::string &) { Platform_Sleep(1500); });
    double start = Platform_GetMonotonicSeconds();
    FetchOutcome outcome = Fetch("https://127.0.0.1:" + std::to_string(server.port()) + "/x", "",
                                 false, [](TovaskStruct *transfer) {
                                     SocketStruct *socket;
                                     Tovask_GetSocket(transfer, &socket);
                                     // Set through `prepare` after the transfer is created and
                                     // before it is driven.
                                     socket->write_timeout = 500;
                                 });
    EXPECT_EQ(outcome.error, TOVASK_ERROR_CONNECT);
    // The transfer must give up on its own before the server's 1500 sleep ends.
    EXPECT_LT(Platform_GetMonotonicSeconds() - start, 1.4);
}

} // namespace
