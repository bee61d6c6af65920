// zlib's inflate over a whole body held in memory.
#include "download/inflate.h"

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <strings.h>
#include <zlib.h>

std::string DownloadInflate_Coding(const char *content_encoding) {
    if (!content_encoding)
        return "";
    std::string value = content_encoding;
    // The whole trimmed value is compared rather than a list, so " GZip " gives "gzip" while
    // "gzip, br" gives "?".
    size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    if (value.empty() || strcasecmp(value.c_str(), "identity") == 0)
        return "";
    if (strcasecmp(value.c_str(), "gzip") == 0 || strcasecmp(value.c_str(), "x-gzip") == 0)
        return "gzip";
    if (strcasecmp(value.c_str(), "deflate") == 0)
        return "deflate";
    return "?";
}

// This value lies outside zlib's return codes, so callers can tell it apart from Z_DATA_ERROR and
// the others.
static const int TOO_LARGE = -1000; // decoded past the limit

// One pass of inflate with the given window bits; Z_STREAM_END when whole.
static int Inflate(int window_bits, const char *bytes, size_t length, size_t limit,
                   std::string &out) {
    z_stream stream;
    // Zeroing the stream leaves zalloc, zfree and opaque at Z_NULL, so zlib uses its default
    // allocators.
    memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, window_bits) != Z_OK)
        return Z_MEM_ERROR;
    out.clear();
    stream.next_in = (Bytef *)bytes;
    // DownloadInflate_Decode rejects lengths above UINT32_MAX before this cast.
    stream.avail_in = (uInt)length;
    char piece[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = (Bytef *)piece;
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        size_t got = sizeof piece - stream.avail_out;
        // The limit is checked before appending, so out never exceeds it: with a 1 MiB limit, out
        // at 1,000,000 bytes and a 65,536-byte piece, the total would be 1,065,536, over
        // 1,048,576, and the result is TOO_LARGE.
        if (out.size() + got > limit) {
            status = TOO_LARGE;
            break;
        }
        out.append(piece, got);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the input ended short
    }
    // The stream is ended on every path, TOO_LARGE and truncated input included.
    inflateEnd(&stream);
    return status;
}

bool DownloadInflate_Decode(const std::string &coding, const char *bytes, size_t length,
                            size_t limit, std::string &out, std::string &reason) {
    if (length > (size_t)UINT32_MAX) {
        reason = "Compressed body too large";
        return false;
    }
    // gzip, or zlib's own format; "deflate" is zlib's format as RFC 9110
    // says, or raw deflate as some servers send it.
    int status = Inflate(coding == "gzip" ? 15 + 16 : 15 + 32, bytes, length, limit, out);
    // The retry happens only for deflate after a data error; Inflate clears out first, so nothing
    // from the failed pass remains.
    if (status == Z_DATA_ERROR && coding == "deflate")
        status = Inflate(-15, bytes, length, limit, out);
    if (status == Z_STREAM_END)
        return true;
    // The limit is shown in whole MiB, so 50 MiB reads "50" and a limit below 1 MiB reads "0".
    reason = status == TOO_LARGE
                 ? "Compressed body larger than " + std::to_string(limit >> 20) + " MiB decoded"
                 : "Compressed body is not valid " + coding;
    return false;
}

// Inflates the file's bytes into the temporary file; Z_STREAM_END when whole.
static int InflateFile(int window_bits, int from, FILE *into, int64_t limit) {
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, window_bits) != Z_OK)
        return Z_MEM_ERROR;
    // pread takes its own offset, which starts at 0 on each call; a second pass therefore reads
    // the file from its start again without relying on the descriptor's position.
    std::vector<unsigned char> in(256 * 1024), out(256 * 1024);
    int64_t written = 0, offset = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            ssize_t got = pread(from, in.data(), in.size(), offset);
            if (got <= 0) {
                // A read of 0 bytes before Z_STREAM_END means the body ended short, and it is
                // reported as not valid.
                status = got < 0 ? Z_ERRNO : Z_BUF_ERROR; // read failure, or ended short
                break;
            }
            offset += got;
            stream.next_in = in.data();
            stream.avail_in = (uInt)got;
        }
        stream.next_out = out.data();
        stream.avail_out = (uInt)out.size();
        status = inflate(&stream, Z_NO_FLUSH);
        size_t produced = out.size() - stream.avail_out;
        written += (int64_t)produced;
        // The limit is checked before fwrite, so the temporary file never receives bytes past it.
        if (written > limit) {
            status = TOO_LARGE;
            break;
        }
        if (produced > 0 && fwrite(out.data(), 1, produced, into) != produced) {
            status = Z_ERRNO;
            break;
        }
        // Z_BUF_ERROR means inflate could make no progress, so another read is tried; at end of
        // file that read returns 0 and the loop stops.
        if (status == Z_BUF_ERROR)
            status = Z_OK; // wants more input
    }
    inflateEnd(&stream);
    return status;
}

bool DownloadInflate_DecodeFile(const std::string &coding, int descriptor, int64_t limit,
                                std::string &reason) {
    // tmpfile's file is removed by the fclose at the end, on every path after this one.
    FILE *decoded = tmpfile();
    if (!decoded) {
        reason = std::string("Cannot decode the file: ") + strerror(errno);
        return false;
    }
    int status = InflateFile(coding == "gzip" ? 15 + 16 : 15 + 32, descriptor, decoded, limit);
    if (status == Z_DATA_ERROR && coding == "deflate") {
        // The raw-deflate pass writes from the start of the temporary file, and ftello later takes
        // its length from where that pass stopped.
        rewind(decoded);
        status = InflateFile(-15, descriptor, decoded, limit);
    }
    // The flush makes the stdio buffer reach the file before ftello and the read-back.
    bool ok = status == Z_STREAM_END && fflush(decoded) == 0;
    if (ok) { // copied back into the same file: its attributes stay
        // Writing the decoded bytes over the original from offset 0 and then truncating to the
        // decoded size keeps the same file and its attributes; at == size confirms that every
        // decoded byte was copied.
        off_t size = ftello(decoded);
        rewind(decoded);
        std::vector<char> piece(256 * 1024);
        off_t at = 0;
        size_t got;
        while (ok && (got = fread(piece.data(), 1, piece.size(), decoded)) > 0) {
            ok = pwrite(descriptor, piece.data(), got, at) == (ssize_t)got;
            at += (off_t)got;
        }
        ok = ok && at == size && ftruncate(descriptor, size) == 0;
        if (!ok)
            reason = std::string("Cannot write the decoded file: ") + strerror(errno);
    } else {
        // Z_ERRNO covers both pread and fwrite failures, and errno still describes them here.
        reason = status == TOO_LARGE
                     ? "Compressed body larger than " + std::to_string(limit >> 20) + " MiB decoded"
                 : status == Z_ERRNO ? std::string("Cannot decode the file: ") + strerror(errno)
                                     : "Compressed body is not valid " + coding;
    }
    fclose(decoded);
    return ok;
}
