// Checksums published next to a file on its server: NAME.sha256 and the
// like beside it, SHA256SUMS and the like in its directory, and those a
// mirror's listing holds.
#include "download/checksums.h"
#include "download/download.h"
#include "download/job.h"
#include "download/sink.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

// A sums file is at most this large, a file's own sidecar far smaller: a
// larger answer is none.
static const uint32_t SUMS_MOST = 4 * 1024 * 1024;
static const uint32_t SIDECAR_MOST = 64 * 1024;
// A file's own sidecars, in the order they are tried.
static const char *const SIDECAR_SUFFIXES[] = {".sha256", ".sha512", ".sha256sum", ".md5"};

namespace {

// What one directory publishes: its sums files (fetched when first needed,
// each once) and, for a mirror's listing, the sidecars it lists.
struct Directory {
    std::mutex lock; // held while a sums file is fetched: the others wait for it
    std::string sums_address[DOWNLOAD_SUMS_FILES]; // "": the directory has none of that name
    bool fetched[DOWNLOAD_SUMS_FILES] = {};
    std::unordered_map<std::string, DownloadChecksum> sums[DOWNLOAD_SUMS_FILES];
    // A listed file's name -> its sidecar's place in SIDECAR_SUFFIXES and address.
    std::unordered_map<std::string, std::pair<size_t, std::string>> sidecars;
};

} // namespace

struct DownloadSumsBookStruct {
    std::mutex lock; // a leaf
    std::unordered_map<std::string, std::shared_ptr<Directory>> directories;
};

const char *const DOWNLOAD_SUMS_FILE_NAMES[DOWNLOAD_SUMS_FILES] = {"SHA256SUMS", "SHA512SUMS",
                                                                   "MD5SUMS"};

DownloadSumsBookStruct *DownloadSumsBook_Create() {
    return new (std::nothrow) DownloadSumsBookStruct;
}

void DownloadSumsBook_Destroy(DownloadSumsBookStruct **book) {
    delete *book;
    *book = nullptr;
}

// The book's record of a directory (made when create), or null.
static std::shared_ptr<Directory> Find(DownloadSumsBookStruct *book, const std::string &key,
                                       bool create) {
    if (!book)
        return nullptr;
    std::lock_guard<std::mutex> guard(book->lock);
    auto found = book->directories.find(key);
    if (found != book->directories.end())
        return found->second;
    if (!create)
        return nullptr;
    auto made = std::make_shared<Directory>();
    book->directories.emplace(key, made);
    return made;
}

// One step of a small transfer; false when it ended (complete, failed or at
// rest). A step that moved nothing waits for the socket (at most 100 ms).
static bool StepOnce(TovaskStruct *transfer, int32_t *complete) {
    bool moved = false;
    int32_t phase = 0;
    if (!DownloadJob_Process(transfer, complete, &moved))
        return false;
    Tovask_GetPhase(transfer, &phase);
    if (*complete == 1 || phase == TOVASK_PHASE_IDLE)
        return false;
    if (!moved)
        Tovask_WaitReady(transfer, 100);
    return true;
}

bool DownloadJob_FetchSmall(DownloadStruct *job, const std::string &address, uint32_t most,
                            std::string &body) {
    TovaskStruct *transfer = nullptr;
    bool slot = !job->slot_server;
    if ((slot && !DownloadJob_TakeSlot(job)) || !Tovask_Create(&transfer)) {
        if (slot)
            DownloadJob_ReleaseSlot(job);
        return false;
    }
    Tovask_SetUseTimeout(transfer, 0);
    Tovask_SetVersion(transfer, 1.1);
    Tovask_SetReuse(transfer, 1);
    // The job's address stays the origin of its credentials.
    Tovask_SetUrl(transfer, job->url);
    Tovask_SetCurrentUrl(transfer, address.c_str());
    DownloadJob_ApplyOptions(job, transfer);
    Tovask_ShareCookies(transfer, job->transfer);
    Tovask_SetMemoryLimit(transfer, most);
    SocketStruct *socket;
    Tovask_GetSocket(transfer, &socket);
    Socket_SetCancelCheck(socket, job, DownloadJob_SocketCancelled);
    int32_t complete = 0, status = 0;
    int64_t announced = 0;
    // An answer that says it is larger is not read at all.
    while (!DownloadJob_Cancelled(job) && StepOnce(transfer, &complete) &&
           !(Tovask_GetContentLength(transfer, &announced) && announced > (int64_t)most)) {
    }
    Tovask_GetStatusCode(transfer, &status);
    const unsigned char *bytes = nullptr;
    uint32_t length = 0;
    bool fetched = complete == 1 && Tovask_IsSuccessful(transfer) && status == 200 &&
                   Tovask_GetBuffer(transfer, &bytes, &length);
    if (fetched)
        body.assign((const char *)bytes, length);
    Tovask_ReleaseConnection(transfer, complete);
    Tovask_Delete(&transfer);
    if (slot)
        DownloadJob_ReleaseSlot(job);
    return fetched;
}

// Keeps a found checksum as the job's own, to be checked with the others.
static void Keep(DownloadStruct *job, const DownloadChecksum &sum) {
    if (sum.hex.size() >= sizeof job->sidecar_hex ||
        !DownloadJob_KeepText(&job->sidecar_source, sum.source.c_str()))
        return;
    job->sidecar_algorithm = sum.algorithm;
    memcpy(job->sidecar_hex, sum.hex.c_str(), sum.hex.size() + 1);
}

// The line of the directory's sums files that names `name`, fetching each
// file in their order until one does.
static bool FromSumsFiles(DownloadStruct *job, Directory &directory, const std::string &name,
                          DownloadChecksum *sum) {
    std::lock_guard<std::mutex> guard(directory.lock);
    for (int i = 0; i < DOWNLOAD_SUMS_FILES; i++) {
        const std::string &address = directory.sums_address[i];
        if (address.empty())
            continue;
        if (!directory.fetched[i]) {
            std::string text;
            if (DownloadJob_FetchSmall(job, address, SUMS_MOST, text))
                for (auto &[listed, found] :
                     DownloadChecksums_ParseFile(text.data(), text.size(), address))
                    directory.sums[i].emplace(listed, found);
            // (A cancelled job leaves it to the next one.)
            directory.fetched[i] = !DownloadJob_Cancelled(job);
        }
        auto found = directory.sums[i].find(name);
        if (found != directory.sums[i].end()) {
            *sum = found->second;
            return true;
        }
    }
    return false;
}

// The sum a sidecar at address gives for the file `name`.
static bool FromSidecar(DownloadStruct *job, const std::string &address, const std::string &name,
                        DownloadChecksum *sum) {
    std::string text;
    return DownloadJob_FetchSmall(job, address, SIDECAR_MOST, text) &&
           DownloadChecksums_ParseSidecar(text.data(), text.size(), name, address, sum);
}

// An address beside url's (a relative name resolved against it); "" when
// none can be made.
static std::string Beside(UrlStruct *scratch, const UrlStruct *url, const std::string &relative) {
    const char *text = nullptr;
    if (!Url_Copy(scratch, url) || !Url_Resolve(scratch, relative.c_str()) ||
        !Url_GetText(scratch, &text))
        return "";
    return text;
}

// The file's own sidecars, then its directory's sums files (each fetched
// once a run, when the run keeps a book of them).
static bool LookBeside(DownloadStruct *job, const UrlStruct *url, DownloadChecksum *sum) {
    const char *slash = strrchr(url->path, '/');
    std::string raw = slash ? slash + 1 : "", name;
    if (raw.empty() || !DownloadJob_DecodeSegment(raw.c_str(), (int32_t)raw.size(), name))
        return false;
    UrlStruct *scratch = nullptr;
    if (!Url_Create(&scratch))
        return false;
    bool found = false;
    for (const char *suffix : SIDECAR_SUFFIXES) {
        std::string address = Beside(scratch, url, "./" + raw + suffix);
        if (DownloadJob_Cancelled(job) ||
            (found = !address.empty() && FromSidecar(job, address, name, sum)))
            break;
    }
    std::string directory_address = Beside(scratch, url, "./");
    if (!found && !directory_address.empty() && !DownloadJob_Cancelled(job)) {
        std::shared_ptr<Directory> directory =
            Find(DownloadJob_RunSums(job), directory_address, true);
        if (!directory)
            directory = std::make_shared<Directory>(); // looked up for this job alone
        {
            std::lock_guard<std::mutex> guard(directory->lock);
            for (int i = 0; i < DOWNLOAD_SUMS_FILES; i++)
                if (directory->sums_address[i].empty())
                    directory->sums_address[i] = directory_address + DOWNLOAD_SUMS_FILE_NAMES[i];
        }
        found = FromSumsFiles(job, *directory, name, sum);
    }
    Url_Delete(&scratch);
    return found;
}

void DownloadJob_LookForSidecars(DownloadStruct *job) {
    DownloadChecksum sum;
    FileStruct *file = nullptr;
    uint64_t size = 0;
    Tovask_GetFile(job->transfer, &file);
    // Sidecars are sought for the addresses the user gave, for a file that
    // nothing else gave a sum, and only past a size: a list of many small
    // files is not to cost seven requests each.
    if (!DownloadJob_Discovers(job) || job->from_link || job->requisite || job->null_output ||
        (job->flags & (DOWNLOAD_FLAG_STDOUT | DOWNLOAD_FLAG_SPIDER)) ||
        !DownloadJob_SentFile(job) || DownloadJob_ExpectedChecksum(job, &sum) ||
        !File_GetOpenSize(file, &size) || size < DOWNLOAD_SIDECAR_MIN_SIZE)
        return;
    UrlStruct *url = nullptr;
    if (!Url_Create(&url))
        return;
    // Not for an address with a query: a signed one signs no other name.
    bool found = Url_Parse(url, job->url) && !url->query[0] && LookBeside(job, url, &sum);
    Url_Delete(&url);
    if (!found)
        return;
    // Computed as the body came, or read back now.
    if (DownloadSink_GetHex(job->sink, sum.algorithm).empty() &&
        !DownloadSink_HashLate(job->sink, file, sum.algorithm, (int64_t)size)) {
        const char *path = "";
        Tovask_GetOutputFile(job->transfer, &path);
        DEBUG_ERROR("Cannot read back %~s to check it against %~s\n", path ? path : "",
                    sum.source.c_str());
        return;
    }
    Keep(job, sum);
}

void DownloadJob_NoteListing(DownloadStruct *job, const std::string &folder,
                             const std::unordered_map<std::string, std::string> &listed) {
    if (!DownloadJob_Discovers(job))
        return;
    std::shared_ptr<Directory> directory;
    auto record = [&]() {
        if (!directory)
            directory = Find(DownloadJob_TreeSums(job), folder, true);
        return directory != nullptr;
    };
    for (int i = 0; i < DOWNLOAD_SUMS_FILES; i++) {
        auto found = listed.find(DOWNLOAD_SUMS_FILE_NAMES[i]);
        if (found != listed.end() && record()) {
            std::lock_guard<std::mutex> guard(directory->lock);
            directory->sums_address[i] = found->second;
        }
    }
    for (auto &[name, address] : listed) {
        for (size_t k = 0; k < sizeof SIDECAR_SUFFIXES / sizeof SIDECAR_SUFFIXES[0]; k++) {
            size_t length = strlen(SIDECAR_SUFFIXES[k]);
            if (name.size() <= length ||
                name.compare(name.size() - length, length, SIDECAR_SUFFIXES[k]) != 0)
                continue;
            std::string stem = name.substr(0, name.size() - length);
            if (!listed.count(stem) || !record())
                continue;
            std::lock_guard<std::mutex> guard(directory->lock);
            auto kept = directory->sidecars.emplace(stem, std::make_pair(k, address)).first;
            if (k < kept->second.first) // the list's order, whatever the listing's
                kept->second = {k, address};
        }
    }
}

void DownloadJob_LookForListedSums(DownloadStruct *job) {
    DownloadSumsBookStruct *book = DownloadJob_TreeSums(job);
    std::string root, start_dir;
    if (!job->from_link || !book || !job->output_path || !DownloadJob_Discovers(job) ||
        !DownloadJob_TreeRoot(job, start_dir, root))
        return;
    std::string path = job->output_path;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
    DownloadChecksum sum;
    bool found = false;
    std::string sidecar;
    if (std::shared_ptr<Directory> own = Find(book, folder, false)) {
        std::lock_guard<std::mutex> guard(own->lock);
        auto listed = own->sidecars.find(name);
        if (listed != own->sidecars.end())
            sidecar = listed->second.second;
    }
    found = !sidecar.empty() && FromSidecar(job, sidecar, name, &sum);
    // A sums file names what lies below its own directory: each folder up to
    // the tree's first is asked, the name growing by a folder each time.
    while (!found && folder.size() >= root.size() && !DownloadJob_Cancelled(job)) {
        if (std::shared_ptr<Directory> directory = Find(book, folder, false))
            found = FromSumsFiles(job, *directory, name, &sum);
        size_t up = folder.rfind('/', folder.size() - 2);
        if (folder.size() < 2 || up == std::string::npos)
            break;
        name = folder.substr(up + 1, folder.size() - up - 2) + "/" + name;
        folder.resize(up + 1);
    }
    if (found)
        Keep(job, sum);
}
