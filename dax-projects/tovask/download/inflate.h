// Bodies a server sent in a content coding (gzip, deflate), decoded through
// zlib for reading: the pages of a tree arrive so when the request asked
// for it, or when the server compresses on its own. Builds on zlib.
#pragma once

#include <cstddef>
#include <string>

// The coding of a Content-Encoding value this module decodes: "gzip" (or
// "x-gzip") and "deflate"; "" for none, "identity" included; "?" for any
// other.
std::string DownloadInflate_Coding(const char *content_encoding);
// Decodes the file open at descriptor in place: its bytes of coding become
// the decoded ones (the same file, its attributes kept), at most limit of
// them; false with the reason in words, the file then as it was, when they
// cannot be decoded or pass the limit.
bool DownloadInflate_DecodeFile(const std::string &coding, int descriptor, int64_t limit,
                                std::string &reason);
// Decodes length bytes of coding into out, at most limit bytes of it; false,
// with the reason in words, when they are not of that coding, end short or
// decode to more than limit (a decompression bomb).
bool DownloadInflate_Decode(const std::string &coding, const char *bytes, size_t length,
                            size_t limit, std::string &out, std::string &reason);
