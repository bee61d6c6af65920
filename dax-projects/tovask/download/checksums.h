// Checksums a download is checked against, as users and projects write
// them: "sha256:HEX" given on the command line, and the lines of sum files
// (coreutils' "HEX  NAME", "HEX *NAME" and their escaped form, BSD's
// "SHA256 (NAME) = HEX"). Pure parsing: no file is read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DownloadChecksum {
    uint32_t algorithm = 0; // a DOWNLOAD_HASH_* bit
    std::string hex;        // lower case
    std::string source;     // where it came from, as error lines name it
};

// "sha256:HEX", "sha-256=HEX" (aria2's form), "sha512:HEX", "md5:HEX"; the
// hex digits must have the algorithm's length. false when the text is none
// of these.
bool DownloadChecksums_ParseGiven(const char *text, DownloadChecksum *sum);
// The named sums of a sum file's text, in its order, each with the source;
// a name's "./" prefix is dropped. Lines that are none of the forms (blank
// ones, comments, a PGP signature's) are skipped.
std::vector<std::pair<std::string, DownloadChecksum>>
DownloadChecksums_ParseFile(const char *text, size_t length, const std::string &source);
// The sum a sidecar of the file `name` gives (NAME.sha256 and the like): the
// line naming it (or a path ending in "/name"), else a text that is one
// digest alone, as many projects publish it; false when it gives none.
bool DownloadChecksums_ParseSidecar(const char *text, size_t length, const std::string &name,
                                    const std::string &source, DownloadChecksum *sum);
// The strongest digest a response's field gives: RFC 9530's Repr-Digest or
// Content-Digest (structured: "sha-256=:BASE64:, sha-512=:BASE64:"), or
// RFC 3230's Digest ("SHA-256=BASE64", "MD5=BASE64"); false when it gives
// none this client computes.
bool DownloadChecksums_ParseField(const char *value, bool structured, DownloadChecksum *sum);
// A file name as coreutils writes it in a sum line: a name holding a
// backslash or a line feed is escaped ("\\", "\n") and the line then starts
// with a backslash, which *escaped tells.
std::string DownloadChecksums_EscapeName(const std::string &name, bool *escaped);
