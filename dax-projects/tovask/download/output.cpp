// The job's output: the file's name (from the address, a server's
// Content-Disposition or index.html), the body's bytes into the digest or
// standard output, and what the finished file must show before it counts.
#include "download/download.h"
#include "download/inflate.h"
#include "download/job.h"
#include "download/naming.h"
#include "download/segments.h"
#include "download/sink.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static void HashFileUpTo(DownloadStruct *job, int64_t end) {
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    DownloadSink_HashFileUpTo(job->sink, file, end);
}

// At a body's first piece: where in the file it begins, and a digest that
// holds exactly the bytes before it. A retry that resumes where the last
// attempt stopped thus hashes nothing twice.
static void BeginBody(DownloadStruct *job) {
    int64_t size = 0, kept = 0;
    if (!(job->flags & DOWNLOAD_FLAG_STDOUT))
        Tovask_GetKeptSize(job->transfer, &kept);
    Tovask_GetTotalSize(job->transfer, &size);
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    DownloadJob_ReadDigestFields(job);
    DownloadSink_BeginBody(job->sink, file, kept, size);
    job->split_decided = 0;
}

void Download_OnData(TovaskStruct *, void *user, const void *data, int32_t length, int32_t *) {
    DownloadStruct *job = (DownloadStruct *)user;
    if (length <= 0 || DownloadSegments_Active(job)) // the parts' digest reads the file
        return;
    int64_t received = 0;
    Tovask_GetBodyBytes(job->transfer, &received);
    if (received == length)
        BeginBody(job);
    DownloadSink_Add(job->sink, received - length, data, length);
    if (!job->split_decided && !(job->flags & DOWNLOAD_FLAG_STDOUT))
        DownloadSegments_Begin(job);
    if ((job->flags & DOWNLOAD_FLAG_STDOUT) && !DownloadSink_WriteStandardOutput(data, length)) {
        std::vector<char> reason(TOVASK_WRITE_FAILURE_SIZE);
        Tovask_DescribeWriteFailure("standard output", errno, reason.data(),
                                    (int32_t)reason.size());
        Tovask_FailBecause(job->transfer, TOVASK_ERROR_FILE, reason.data());
    }
}

// Decodes %XX escapes of one path segment into out, as the bytes of a file
// name: any byte but '/' and NUL stands as it is (a name need not be UTF-8),
// and control bytes are written back as %XX so no name holds them. 0 when
// the segment is no name (empty, "." or "..", or a '/' or NUL once decoded),
// which could leave the output directory.
int DownloadJob_DecodeSegment(const char *segment, int32_t length, std::string &out) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (int32_t i = 0; i < length; i++) {
        int high, low;
        unsigned char byte = (unsigned char)segment[i];
        if (segment[i] == '%' && i + 2 < length && (high = String_HexValue(segment[i + 1])) >= 0 &&
            (low = String_HexValue(segment[i + 2])) >= 0) {
            byte = (unsigned char)(high * 16 + low);
            i += 2;
        }
        if (byte == '/' || byte == 0)
            return 0;
        if (byte < 0x20 || byte == 0x7F) {
            const char escaped[] = {'%', hex[byte >> 4], hex[byte & 15]};
            name.append(escaped, 3);
        } else {
            name.push_back((char)byte);
        }
    }
    if (name.empty() || name == "." || name == "..")
        return 0;
    out += DownloadNaming_Sanitize(name);
    return 1;
}

bool DownloadJob_DecodePath(const char *path, std::string &relative) {
    for (const char *segment = path; *segment;) {
        const char *end = segment;
        while (*end && *end != '/')
            end++;
        if (!DownloadJob_DecodeSegment(segment, (int32_t)(end - segment), relative))
            return false;
        if (*end)
            relative.push_back('/');
        segment = *end ? end + 1 : end;
    }
    return true;
}

// Takes the path for this job (path.1, path.2, ... when another job of the
// process has it) and says so when the name changed.
// (fresh: a name no one has and not on disk, DownloadNaming_ClaimNew)
static void SetClaimedPath(DownloadStruct *job, const std::string &path, bool fresh = false) {
    const char *before = nullptr;
    if (Tovask_GetOutputFile(job->transfer, &before)) // renamed before a byte was written
        DownloadNaming_Release(DownloadJob_Naming(job), before);
    std::string claimed = fresh ? DownloadNaming_ClaimNew(DownloadJob_Naming(job), path)
                                : DownloadNaming_Claim(DownloadJob_Naming(job), path);
    Tovask_SetOutputFile(job->transfer, claimed.c_str());
    if (claimed != path)
        DownloadJob_Report(job, "%04X Saving as %~s\n", job->id, claimed.c_str());
}

std::string DownloadJob_InOutputDirectory(DownloadStruct *job, const std::string &name) {
    return std::string(job->output_path ? job->output_path : "") + name;
}

void DownloadJob_ChooseOutputFile(DownloadStruct *job) {
    // Below what the user chose (a directory, or the file named with -O)
    // nothing is written through a link.
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    File_SetRoot(file, job->root_length);
    const char *output = job->output_path ? job->output_path : "";
    int32_t length = String_Length(output);
    if (length > 0 && output[length - 1] != '/') {
        SetClaimedPath(job, output);
        return;
    }
    // The transfer holds the address parsed (no redirect has happened yet).
    const char *encoded;
    Url_FindFileName(DownloadJob_AddressOf(job), &encoded);
    std::string name;
    int named = DownloadJob_DecodeSegment(encoded, String_Length(encoded), name);
    // A name suggested for it stands in for the address's (a server's
    // Content-Disposition still comes first).
    if (job->suggested_name) {
        name = job->suggested_name;
        named = 1;
    }
    // No name: a directory page, kept in memory to be traversed, or, when
    // it is not one, index.html (decided when the answer comes).
    job->unnamed = !named;
    job->name_from_address = named;
    int32_t resume = 0;
    Tovask_GetResume(job->transfer, &resume);
    bool keep = (job->flags & DOWNLOAD_FLAG_KEEP_EXISTING) && !resume;
    if (named)
        SetClaimedPath(job, DownloadJob_InOutputDirectory(job, name), keep);
}

bool DownloadJob_IsPageToTraverse(DownloadStruct *job) {
    const char *type;
    return Tovask_GetHeader(job->transfer, "Content-Type", &type) &&
           String_StartsWithNoCase(type, "text/html") &&
           DownloadJob_EndsWithSlash(DownloadJob_AddressOf(job)->path);
}

bool DownloadJob_IsSavedPage(DownloadStruct *job) {
    const char *type;
    bool asked = job->from_link ? job->level > 0
                                : (job->flags & DOWNLOAD_FLAG_REQUISITES) && !job->requisite;
    return asked && DownloadJob_WroteFile(job) &&
           Tovask_GetHeader(job->transfer, "Content-Type", &type) &&
           (String_StartsWithNoCase(type, "text/html") ||
            String_StartsWithNoCase(type, "application/xhtml+xml"));
}

// A file whose own type is compressed (foo.tar.gz served by Apache's
// AddEncoding x-gzip, as Content-Encoding) keeps its bytes, as wget keeps
// them: by its name or its Content-Type.
static bool CompressedByType(const std::string &path, const char *type) {
    static const char *const names[] = {".gz", ".tgz", ".gzip", ".z", ".zz", ".deflate", ".svgz"};
    for (const char *name : names) {
        size_t length = strlen(name);
        if (path.size() > length && strcasecmp(path.c_str() + path.size() - length, name) == 0)
            return true;
    }
    static const char *const types[] = {
        "application/gzip",       "application/x-gzip",       "application/x-gunzip",
        "application/x-tar",      "application/x-gtar",       "application/x-compressed-tar",
        "application/x-compress", "application/x-compressed", "application/zlib"};
    for (const char *compressed : types)
        if (type && String_StartsWithNoCase(type, compressed))
            return true;
    return false;
}

bool DownloadJob_DecodeUnasked(DownloadStruct *job) {
    const char *path = nullptr, *encoding = nullptr, *type = nullptr;
    if (!DownloadJob_WroteFile(job) || !Tovask_GetOutputFile(job->transfer, &path) ||
        !Tovask_GetHeader(job->transfer, "Content-Encoding", &encoding) ||
        DownloadOptions_HasHeader(job->options, "Accept-Encoding"))
        return true;
    std::string coding = DownloadInflate_Coding(encoding);
    Tovask_GetHeader(job->transfer, "Content-Type", &type);
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status); // (a 416 found the file whole: decoded)
    if (coding.empty() || coding == "?" || CompressedByType(path, type) ||
        (status != 200 && status != 206))
        return true;
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    uint64_t size = 0;
    if (!File_IsOpen(file) || !File_GetOpenSize(file, &size))
        return true;
    // A bound on what a few bytes may become: more is a decompression bomb.
    int64_t limit = std::max<int64_t>(64LL << 20, (int64_t)size * 50);
    std::string reason;
    if (!DownloadInflate_DecodeFile(coding, file->descriptor, limit, reason)) {
        // The disk's trouble, or the server's bytes.
        bool local = reason.rfind("Cannot ", 0) == 0;
        Tovask_FailBecause(job->transfer, local ? TOVASK_ERROR_FILE : TOVASK_ERROR_HEADER,
                           reason.c_str());
        return false;
    }
    job->decoded_file = 1;
    File_GetOpenSize(file, &size);
    DownloadSink_Restart(job->sink);
    DownloadSink_HashFileUpTo(job->sink, file, (int64_t)size);
    return true;
}

bool DownloadJob_KeepListing(DownloadStruct *job) {
    const unsigned char *bytes;
    uint32_t length;
    if (!Tovask_GetBuffer(job->transfer, &bytes, &length))
        return true;
    std::string path = DownloadNaming_Claim(DownloadJob_Naming(job),
                                            DownloadJob_InOutputDirectory(job, "index.html"));
    FileStruct *file = nullptr;
    if (!File_Create(&file))
        return false;
    File_SetRoot(file, job->root_length);
    int32_t wrote = 0;
    bool saved = File_OpenBytes(file, path.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE) &&
                 File_Write(file, bytes, (int32_t)length, &wrote) && wrote == (int32_t)length;
    int error = errno;
    File_Destroy(&file);
    if (!saved) {
        std::vector<char> reason(TOVASK_WRITE_FAILURE_SIZE);
        Tovask_DescribeWriteFailure(path.c_str(), error, reason.data(), (int32_t)reason.size());
        DEBUG_ERROR("%~s\n", reason.data());
    }
    return saved;
}

// A name the server chose never replaces a file: one on disk or claimed in
// this run makes it NAME.1, NAME.2, ... The one exception is asked for:
// with -c, a file this address's download began and did not end is
// continued (the request goes again, for its rest).
static void NameAsTheServerSays(DownloadStruct *job, const std::string &path) {
    TovaskStruct *transfer = job->transfer;
    const char *current = nullptr;
    if (Tovask_GetOutputFile(transfer, &current) && path == current)
        return; // named so already (asked again for the rest of it)
    int32_t resume = 0, status = 0;
    Tovask_GetResume(transfer, &resume);
    Tovask_GetStatusCode(transfer, &status);
    bool ours = resume && status == 200 && !job->asked_again &&
                Tovask_IsPartialFileFrom(transfer, path.c_str());
    if (ours && DownloadNaming_ClaimExactly(DownloadJob_Naming(job), path)) {
        if (current)
            DownloadNaming_Release(DownloadJob_Naming(job), current);
        Tovask_SetOutputFile(transfer, path.c_str());
        job->asked_again = 1;
        Tovask_AskAgain(transfer);
        return;
    }
    SetClaimedPath(job, path, true);
}

// When the body begins: the name a server gives (Content-Disposition), or
// index.html for an address without a name that is no page to traverse.
// When a file proves whole already: its digest.
void DownloadJob_OnEnterPhase(TovaskStruct *transfer, void *user, int32_t phase) {
    auto *job = (DownloadStruct *)user;
    // A file the server says is whole already is hashed while still open.
    TovaskAnswerStruct answer;
    Tovask_GetAnswer(transfer, &answer);
    if (phase == TOVASK_PHASE_EVALUATE && answer.whole_on_disk)
        HashFileUpTo(job, answer.found_size);
    if (phase != TOVASK_PHASE_BODY || (job->flags & DOWNLOAD_FLAG_STDOUT))
        return;
    const char *disposition;
    std::string given;
    if ((job->name_from_address || job->unnamed) && !(job->flags & DOWNLOAD_FLAG_NO_DISPOSITION) &&
        Tovask_GetHeader(transfer, "Content-Disposition", &disposition))
        given = DownloadNaming_FromDisposition(disposition);
    bool listing = DownloadJob_IsPageToTraverse(job);
    bool page = listing && job->level > 0;
    // A tree's page past its depth (a link without its slash, redirected to
    // a directory) is neither followed nor saved as a stray file.
    bool cut = listing && job->level <= 0 && job->level_limit > 0;
    if (cut)
        DownloadJob_NotFollowed(job, DownloadJob_AddressOf(job)->text, 0);
    if (!given.empty()) {
        NameAsTheServerSays(job, DownloadJob_InOutputDirectory(job, given));
        job->unnamed = 0;
    } else if ((page || cut) && (job->name_from_address || job->from_link)) {
        // Redirected to a directory (http://h/tree to http://h/tree/): a
        // page to traverse, not a file. A link's file becomes the directory
        // its own links go below.
        const char *named = nullptr;
        if (Tovask_GetOutputFile(transfer, &named)) {
            if (job->from_link)
                DownloadJob_KeepText(&job->output_path, (std::string(named) + "/").c_str());
            DownloadNaming_Release(DownloadJob_Naming(job), named);
        }
        Tovask_SetOutputFile(transfer, nullptr);
    } else if (job->unnamed && !page && !cut) {
        SetClaimedPath(job, DownloadJob_InOutputDirectory(job, "index.html"));
        job->unnamed = 0;
    }
}

// The output file is one a download began and did not end: it carries the
// partial mark, or a state file of its parts lies beside it.
bool DownloadJob_IsPartial(DownloadStruct *job) {
    const char *path = nullptr;
    if (!Tovask_GetOutputFile(job->transfer, &path))
        return false;
    std::string state = std::string(path) + DOWNLOAD_SEGMENTS_SUFFIX;
    return Tovask_IsPartialFile(job->transfer) || access(state.c_str(), F_OK) == 0;
}

// This run wrote (or found whole) a file of the server's: not a page kept in
// memory, standard output, the null output or an unchanged file (304).
bool DownloadJob_WroteFile(DownloadStruct *job) {
    const char *path = nullptr;
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    return !job->null_output && !(job->flags & DOWNLOAD_FLAG_STDOUT) && status != 304 &&
           Tovask_GetOutputFile(job->transfer, &path);
}

// A digest printed for a file is of every byte of it: true when the digest
// holds as many bytes as the file has. Otherwise the job fails (reading the
// file back failed, or its bytes were not all hashed).
bool DownloadJob_DigestCoversFile(DownloadStruct *job) {
    const char *path = nullptr;
    if (!DownloadJob_WroteFile(job) || !Tovask_GetOutputFile(job->transfer, &path))
        return true;
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    // The run left the file open (it is not opened by its name again).
    uint64_t size = 0;
    if (!File_GetOpenSize(file, &size)) {
        FileFactsStruct facts;
        if (!File_GetFactsOfBytes(file, path, &facts))
            return true; // a page kept in memory, never written
        size = facts.size;
    }
    if (DownloadSink_Covers(job->sink, size))
        return true;
    std::string reason = std::string("Cannot read back ") + path + " for its digest";
    Tovask_FailBecause(job->transfer, TOVASK_ERROR_FILE, reason.c_str());
    return false;
}

bool DownloadJob_NotClobbered(DownloadStruct *job) {
    const char *path = nullptr;
    if (!(job->flags & DOWNLOAD_FLAG_NO_CLOBBER) || !Tovask_GetOutputFile(job->transfer, &path) ||
        !path || !path[0])
        return false;
    struct stat facts;
    if (lstat(path, &facts) != 0)
        return false;
    job->outcome = 1;
    DownloadJob_Report(job, "%04X  Success (0ms Already there: %~s)\n", job->id, path);
    return true;
}
