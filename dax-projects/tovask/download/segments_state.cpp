// The state file of a split download: what it says, read as untrusted
// input, written so that a crash leaves the old state or the new, and the
// claim of its name.
#include "download/job.h"
#include "download/naming.h"
#include "download/outcome.h"
#include "download/segments_internal.h"
#include "download/sink.h"
#include "download/slots.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

int Segments_OpenRegular(const std::string &path, int flags) {
    int descriptor = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat info;
    if (descriptor >= 0 && (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Written beside the file and renamed over the last one, so a crash leaves
// either the old state or the new, never half of one.
void Segments_WriteState(DownloadSegmentsStruct *segments) {
    std::string text = "tovask-segments 1\ntotal " + std::to_string(segments->total) + "\n";
    if (!segments->validator.empty())
        text += "validator " + segments->validator + "\n";
    for (const auto &[first, end] : Segments_DoneRanges(segments))
        text += "done " + std::to_string(first) + " " + std::to_string(end) + "\n";
    std::string temporary = segments->state_path + ".new";
    int descriptor = Segments_OpenRegular(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (descriptor < 0)
        return;
    bool written = write(descriptor, text.data(), text.size()) == (ssize_t)text.size();
    close(descriptor);
    if (!written || rename(temporary.c_str(), segments->state_path.c_str()) != 0)
        unlink(temporary.c_str());
    File_SetAttribute(segments->file, DOWNLOAD_ATTRIBUTE_PREFIX,
                      std::to_string(Segments_Prefix(segments)).c_str());
    segments->state_time = Platform_GetMonotonicSeconds();
}

// A validator goes into requests as If-Range: printable ASCII only.
static bool Printable(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return !text.empty() && text.size() < 1024;
}

// Reads "tovask-segments 1", "total N", an optional "validator V" and the
// "done FIRST END" ranges in order, disjoint and within the file's size on
// disk; false when the text is anything else (it came from the disk: it is
// checked as anything from outside is).
bool Segments_ParseState(const std::string &text, int64_t file_size,
                         DownloadSegmentsStruct *segments,
                         std::vector<std::pair<int64_t, int64_t>> &done) {
    size_t at = 0;
    int line_number = 0;
    int64_t last_end = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        long long first = 0, last = 0;
        char extra;
        if (line_number == 1) {
            if (line != "tovask-segments 1")
                return false;
        } else if (line_number == 2) {
            if (sscanf(line.c_str(), "total %lld%c", &first, &extra) != 1 || first <= 0)
                return false;
            segments->total = first;
        } else if (line.compare(0, 10, "validator ") == 0 && line_number == 3) {
            segments->validator = line.substr(10);
            if (!Printable(segments->validator))
                return false;
        } else if (sscanf(line.c_str(), "done %lld %lld%c", &first, &last, &extra) == 2 &&
                   first >= last_end && first < last && last <= segments->total &&
                   last <= file_size) {
            done.emplace_back(first, last);
            last_end = last;
        } else {
            return false;
        }
    }
    return segments->total > 0;
}

// The claim of the job's state file name: a file of that name that another
// job of the process writes is neither read nor deleted.
void Segments_ReleaseState(DownloadStruct *job) {
    if (!job->state_claim)
        return;
    DownloadNaming_Release(DownloadJob_Naming(job), job->state_claim);
    DownloadJob_KeepText(&job->state_claim, nullptr);
}

bool Segments_ClaimState(DownloadStruct *job, const std::string &path) {
    if (job->state_claim && path == job->state_claim)
        return true;
    Segments_ReleaseState(job);
    if (!DownloadNaming_ClaimExactly(DownloadJob_Naming(job), path))
        return false;
    if (DownloadJob_KeepText(&job->state_claim, path.c_str()))
        return true;
    DownloadNaming_Release(DownloadJob_Naming(job), path);
    return false;
}

bool Segments_ReadState(const std::string &path, std::string &text) {
    int descriptor = Segments_OpenRegular(path, O_RDONLY);
    if (descriptor < 0)
        return false;
    std::vector<char> buffer(STATE_FILE_MAX);
    ssize_t got = read(descriptor, buffer.data(), buffer.size());
    close(descriptor);
    if (got <= 0 || got == (ssize_t)buffer.size())
        return false;
    text.assign(buffer.data(), (size_t)got);
    return true;
}
