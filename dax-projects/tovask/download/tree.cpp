// A tree of pages: the addresses queued in it (each once), where it began,
// and what it says of pages past its depth. Shared by its jobs.
#include "download/download.h"
#include "download/job.h"

#include "dax-core/dax-core.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

// Shared by reference count between the jobs of one tree; the lock guards the address set and the
// lazy creation of sums, while start_dir and out_root are only written by DownloadJob_StartTree.
struct DownloadVisitsStruct {
    std::mutex lock;
    std::unordered_set<std::string> addresses;
    // Starts at 1 for the job that made the tree; each retain adds one, and the release that
    // brings it to zero deletes the record.
    std::atomic<int> references{1};
    std::string start_dir, out_root;        // where the tree began (set once, by its first page)
    DownloadSumsBookStruct *sums = nullptr; // what its listings publish; made when first asked
    ~DownloadVisitsStruct() { DownloadSumsBook_Destroy(&sums); }
};

DownloadVisitsStruct *DownloadJob_RetainVisits(DownloadVisitsStruct *visits) {
    if (visits)
        visits->references++;
    return visits;
}

// The caller's pointer is always cleared, even when other jobs still hold the tree.
void DownloadJob_ReleaseVisits(DownloadVisitsStruct **visits) {
    if (*visits && --(*visits)->references == 0)
        delete *visits;
    *visits = nullptr;
}

// 1 when the address (without its fragment) was not queued in this tree before.
static int FirstVisit(DownloadVisitsStruct *visits, const char *address) {
    std::string key(address);
    size_t hash = key.find('#');
    if (hash != std::string::npos)
        key.resize(hash);
    std::lock_guard<std::mutex> guard(visits->lock);
    // insert reports a new element only for a key not yet in the set, so this gives 1 exactly once
    // per key.
    return visits->addresses.insert(key).second ? 1 : 0;
}

bool DownloadJob_FirstVisit(DownloadStruct *job, const char *address) {
    // A job with no tree counts no address as a first visit, so it queues no children.
    return job->visits && FirstVisit(job->visits, address);
}

bool DownloadJob_StartTree(DownloadStruct *job, const UrlStruct *dir, const std::string &base) {
    // A job already in a tree keeps it, and the tree's start_dir and out_root stay as its first
    // page set them.
    if (job->visits)
        return true;
    job->visits = new (std::nothrow) DownloadVisitsStruct;
    if (!job->visits)
        return false;
    FirstVisit(job->visits, job->url);
    FirstVisit(job->visits, DownloadJob_AddressOf(job)->text);
    job->visits->start_dir = dir->text;
    job->visits->out_root = base;
    return true;
}

DownloadSumsBookStruct *DownloadJob_TreeSums(DownloadStruct *job) {
    if (!job->visits)
        return nullptr;
    std::lock_guard<std::mutex> guard(job->visits->lock);
    if (!job->visits->sums)
        job->visits->sums = DownloadSumsBook_Create();
    return job->visits->sums;
}

bool DownloadJob_TreeRoot(DownloadStruct *job, std::string &start_dir, std::string &out_root) {
    // An empty start_dir counts as no root being known.
    if (!job->visits || job->visits->start_dir.empty())
        return false;
    start_dir = job->visits->start_dir;
    out_root = job->visits->out_root;
    return true;
}

void DownloadJob_NotFollowed(DownloadStruct *job, const char *address, int32_t more) {
    if (more > 0)
        DEBUG_NOTICE("Not followed (depth %d): %~s and %d more beside it\n", (int)job->level_limit,
                     address, (int)more);
    else
        DEBUG_NOTICE("Not followed (depth %d): %~s\n", (int)job->level_limit, address);
}

bool DownloadJob_ReadSaved(const char *path, size_t most, std::string &bytes) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    std::vector<char> piece(64 * 1024);
    size_t got;
    // The size is checked only before each read, so the text can end up to 65535 bytes past most;
    // a read error ends the loop like end of file, and true is still returned.
    while (bytes.size() < most && (got = fread(piece.data(), 1, piece.size(), file)) > 0)
        bytes.append(piece.data(), got);
    fclose(file);
    return true;
}

bool DownloadJob_OnTreeServer(DownloadStruct *job) {
    std::string start_dir, out_root;
    // A job outside any tree, or in a tree with no root yet, counts as being on the tree's server.
    if (!DownloadJob_TreeRoot(job, start_dir, out_root))
        return true;
    UrlStruct *start = nullptr;
    if (!Url_Create(&start))
        return false;
    const UrlStruct *url = DownloadJob_AddressOf(job);
    // The path is not compared: scheme and host match without regard to case and the port must be
    // equal, and a start_dir that does not parse gives false.
    bool same = Url_Parse(start, start_dir.c_str()) &&
                String_EqualsNoCase(start->scheme, url->scheme) &&
                String_EqualsNoCase(start->host, url->host) && start->port == url->port;
    Url_Delete(&start);
    return same;
}
