// The download job: record, command-line request options, output file,
// the step loop, the report lines and page traversal.
#include "download/download.h"
#include "download/job.h"
#include "download/naming.h"
#include "download/outcome.h"
#include "download/segments.h"
#include "download/sink.h"
#include "download/slots.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "html/html.h"
#include "thread/thread.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

const char DOWNLOAD_TYPE[] = "DownloadStruct (download.cpp)";

static std::atomic<uint32_t> next_id{0};

// ---- Addresses queued in one traversal tree --------------------------------

struct DownloadVisitsStruct {
    std::mutex lock;
    std::unordered_set<std::string> addresses;
    std::atomic<int> references{1};
};

static DownloadVisitsStruct *RetainVisits(DownloadVisitsStruct *visits) {
    if (visits)
        visits->references++;
    return visits;
}

static void ReleaseVisits(DownloadVisitsStruct **visits) {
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
    return visits->addresses.insert(key).second ? 1 : 0;
}

static void Report(DownloadStruct *job, const char *format, ...);

// The address the job's transfer is at now (after redirects).
static const UrlStruct *AddressOf(DownloadStruct *job) {
    const UrlStruct *url = nullptr;
    Tovask_GetUrl(job->transfer, &url);
    return url;
}

static bool EndsWithSlash(const char *text) {
    int32_t length = String_Length(text);
    return length > 0 && text[length - 1] == '/';
}

// ---- Request options -------------------------------------------------------

struct DownloadOptionsStruct {
    std::vector<std::pair<std::string, std::string>> headers, fields;
    int32_t post = 0;
    int32_t insecure = 0;
    std::string proxy_http, proxy_https, no_proxy;
};

int DownloadOptions_Create(DownloadOptionsStruct **options) {
    DEBUG_ASSERT_POINTER(options);
    *options = new (std::nothrow) DownloadOptionsStruct;
    return *options != nullptr;
}

int DownloadOptions_Destroy(DownloadOptionsStruct **options) {
    DEBUG_ASSERT_POINTER(options);
    delete *options;
    *options = nullptr;
    return 1;
}

// Adds "name<separator>value" to the list (blanks after the separator
// skipped when asked); false for no separator, no name or a line break.
static bool AddOption(std::vector<std::pair<std::string, std::string>> &list, const char *text,
                      char separator, bool blanks) {
    const char *at = strchr(text, separator);
    if (!at || at == text || strpbrk(text, "\r\n"))
        return false;
    const char *value = at + 1;
    while (blanks && *value == ' ')
        value++;
    list.emplace_back(std::string(text, (size_t)(at - text)), value);
    return true;
}

int DownloadOptions_AddHeader(DownloadOptionsStruct *options, const char *line) {
    DEBUG_ASSERT_POINTER(options);
    DEBUG_ASSERT_POINTER(line);
    return AddOption(options->headers, line, ':', true) ? 1 : 0;
}

int DownloadOptions_AddField(DownloadOptionsStruct *options, const char *pair) {
    DEBUG_ASSERT_POINTER(options);
    DEBUG_ASSERT_POINTER(pair);
    if (!AddOption(options->fields, pair, '=', false))
        return 0;
    options->post = 1;
    return 1;
}

int DownloadOptions_SetPost(DownloadOptionsStruct *options, int32_t post) {
    DEBUG_ASSERT_POINTER(options);
    options->post = post;
    return 1;
}

int DownloadOptions_SetInsecure(DownloadOptionsStruct *options, int32_t insecure) {
    DEBUG_ASSERT_POINTER(options);
    options->insecure = insecure;
    return 1;
}

int DownloadOptions_SetProxies(DownloadOptionsStruct *options, const char *http, const char *https,
                               const char *no_proxy) {
    DEBUG_ASSERT_POINTER(options);
    options->proxy_http = http ? http : "";
    options->proxy_https = https ? https : "";
    if (no_proxy)
        options->no_proxy = no_proxy;
    return 1;
}

// The first of the variables that is set and not empty; "" when none is.
static const char *FromEnvironment(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value && value[0])
            return value;
    }
    return "";
}

int DownloadOptions_ReadProxyEnvironment(DownloadOptionsStruct *options) {
    const char *all = FromEnvironment({"all_proxy", "ALL_PROXY"});
    const char *http = FromEnvironment({"http_proxy"});
    const char *https = FromEnvironment({"https_proxy", "HTTPS_PROXY"});
    return DownloadOptions_SetProxies(options, http[0] ? http : all, https[0] ? https : all,
                                      FromEnvironment({"no_proxy", "NO_PROXY"}));
}

int DownloadOptions_ReadWords(DownloadOptionsStruct *options, int32_t count,
                              const char *const *words) {
    DEBUG_ASSERT_POINTER(options);
    for (int32_t i = 1; i < count; i++) {
        const char *word = words[i] + (words[i][0] == '-' || words[i][0] == '/' ? 1 : 0);
        bool header = String_Equals(word, "header"), post = String_Equals(word, "post");
        if (String_Equals(word, "insecure"))
            options->insecure = 1;
        if (post)
            options->post = 1;
        if (!(header || post) || i + 1 >= count)
            continue;
        const char *value = words[++i];
        if (!(header ? DownloadOptions_AddHeader(options, value)
                     : DownloadOptions_AddField(options, value))) {
            DEBUG_ERROR("Request option refused [%~s]\n", value);
        }
    }
    return 1;
}

void DownloadJob_ApplyOptions(DownloadStruct *job, TovaskStruct *transfer) {
    const DownloadOptionsStruct *options = job->options;
    if (!options)
        return;
    for (const auto &[name, value] : options->headers)
        Tovask_AddUserHeader(transfer, name.c_str(), value.c_str());
    if (options->post)
        Tovask_SetMethod(transfer, TOVASK_METHOD_POST);
    for (const auto &[name, value] : options->fields)
        Tovask_AddUserField(transfer, name.c_str(), value.c_str());
    if (!options->proxy_http.empty() || !options->proxy_https.empty())
        Tovask_SetProxies(transfer, options->proxy_http.c_str(), options->proxy_https.c_str(),
                          options->no_proxy.c_str());
    if (options->insecure) {
        SocketStruct *socket;
        Tovask_GetSocket(transfer, &socket);
        Socket_SetVerify(socket, 0);
    }
}

// ---- Record ----------------------------------------------------------------

int Download_Create(DownloadStruct **job) {
    DEBUG_ASSERT_POINTER(job);
    DownloadStruct *record = (DownloadStruct *)MEMORY_ALLOC(sizeof(DownloadStruct));
    if (!record)
        return 0;
    record->type = DOWNLOAD_TYPE;
    record->id = next_id.fetch_add(1);
    record->level = DOWNLOAD_DEFAULT_LEVEL;
    record->tries = DOWNLOAD_DEFAULT_TRIES;
    record->split = 1;
    record->split_min = DOWNLOAD_SPLIT_MIN_SIZE;
    record->outcome = -1;
    if (!DownloadSink_Create(&record->sink) || !Tovask_Create(&record->transfer)) {
        DownloadSink_Destroy(&record->sink);
        MEMORY_FREE(&record, sizeof(DownloadStruct));
        return 0;
    }
    Tovask_SetUseTimeout(record->transfer, 0);
    // Jobs speak HTTP/1.1 and share kept-alive connections to one server,
    // one at a time each.
    Tovask_SetVersion(record->transfer, 1.1);
    Tovask_SetReuse(record->transfer, 1);
    *job = record;
    return 1;
}

// Gives back the connection slot of the job's server, if it holds one.
static void ReleaseSlot(DownloadStruct *job) {
    if (!job->slot_server)
        return;
    DownloadSlots_Give(job->slot_server);
    MEMORY_FREE(&job->slot_server, String_Length(job->slot_server) + 1);
}

// Waits for a connection slot of the job's server (see slots.h); false when
// the job was cancelled first.
static bool TakeSlot(DownloadStruct *job) {
    std::string server = DownloadSlots_ServerOf(AddressOf(job));
    if (!DownloadSlots_Wait(server, DownloadJob_SocketCancelled, job))
        return false;
    job->slot_server = (char *)MEMORY_ALLOC((int32_t)server.size() + 1);
    if (!job->slot_server) {
        DownloadSlots_Give(server);
        return true; // uncounted, as before slots were counted
    }
    memcpy(job->slot_server, server.c_str(), server.size() + 1);
    return true;
}

int Download_Delete(DownloadStruct **job) {
    DEBUG_ASSERT_POINTER(job);
    DownloadStruct *record = *job;
    DEBUG_ASSERT_TYPE(record, DOWNLOAD_TYPE);
    if (record->url)
        MEMORY_FREE(&record->url, record->url_size);
    if (record->output_path)
        MEMORY_FREE(&record->output_path, String_Length(record->output_path) + 1);
    DownloadSegments_Destroy(record);
    ReleaseSlot(record);
    Tovask_Delete(&record->transfer);
    DownloadSink_Destroy(&record->sink);
    ReleaseVisits(&record->visits);
    return MEMORY_FREE(job, sizeof(DownloadStruct));
}

int Download_SetUrl(DownloadStruct *job, const char *address) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(address);
    if (job->url)
        MEMORY_FREE(&job->url, job->url_size);
    job->url_size = String_Length(address) + 1;
    job->url = (char *)MEMORY_ALLOC(job->url_size);
    if (!job->url)
        return 0;
    String_Copy(job->url, address);
    job->url_valid = Tovask_SetUrl(job->transfer, job->url);
    return job->url_valid;
}

int Download_GetUrl(DownloadStruct *job, const char **address) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(address);
    *address = job->url ? job->url : "";
    return 1;
}

// The address as it may be shown: the password of its user information as
// "***"; control characters are escaped where it is printed.
static std::string Shown(const char *address) {
    const char *text = address ? address : "";
    std::vector<char> shown((size_t)String_Length(text) + 4);
    Url_HideCredentials(text, "***", shown.data(), (int32_t)shown.size());
    return shown.data();
}

int Download_GetShownUrl(DownloadStruct *job, char *buffer, int32_t size) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    return String_Format(buffer, size, "%~s", Shown(job->url).c_str()) >= 0;
}

// An address past the longest kept: its first 80 characters are shown.
static void TooLong(const char *address) {
    DEBUG_ERROR("Address too long [%~.80s..]\n", Shown(address).c_str());
}

int Download_SetOutputPathBytes(DownloadStruct *job, const char *path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    if (job->output_path)
        MEMORY_FREE(&job->output_path, String_Length(job->output_path) + 1);
    int32_t size = String_Length(path) + 1;
    job->output_path = (char *)MEMORY_ALLOC(size);
    if (!job->output_path)
        return 0;
    memcpy(job->output_path, path, (size_t)size);
    job->root_length = size - 1;
    return 1;
}

int Download_SetOutputPath(DownloadStruct *job, const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    std::vector<char> bytes((size_t)String_Utf8LengthOfWide(path) + 1);
    String_WideToUtf8(bytes.data(), path, (int32_t)bytes.size());
    return Download_SetOutputPathBytes(job, bytes.data());
}

int Download_GetOutputPath(DownloadStruct *job, const char **path, int32_t *root_length) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(root_length);
    *path = job->output_path;
    *root_length = job->root_length;
    return 1;
}

int Download_SetOutputFileAgain(DownloadStruct *job, const char *path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    DownloadNaming_Release(path);
    return Download_SetOutputPathBytes(job, path);
}

int Download_SetOutputRoot(DownloadStruct *job, int32_t root_length) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    int32_t length = job->output_path ? String_Length(job->output_path) : 0;
    job->root_length = root_length < 0 ? 0 : root_length > length ? length : root_length;
    return 1;
}

int Download_GetOutputFile(DownloadStruct *job, const char **path) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(path);
    if (!Tovask_GetOutputFile(job->transfer, path))
        *path = "";
    return 1;
}

int Download_SetResume(DownloadStruct *job, int32_t resume) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    return Tovask_SetResume(job->transfer, resume);
}

int Download_SetNullOutput(DownloadStruct *job, int32_t null_output) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    job->null_output = null_output;
    return File_SetNull(file, null_output);
}

int Download_SetFlags(DownloadStruct *job, uint32_t flags) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->flags = flags;
    return 1;
}

int Download_SetLevel(DownloadStruct *job, int32_t level) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->level = level;
    return 1;
}

int Download_SetTries(DownloadStruct *job, int32_t tries) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->tries = tries < 1 ? 1 : tries;
    return 1;
}

int Download_SetSplit(DownloadStruct *job, int32_t split) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->split = split < 1 ? 1 : split > DOWNLOAD_SPLIT_MAX ? DOWNLOAD_SPLIT_MAX : split;
    return 1;
}

int Download_SetMinSplitSize(DownloadStruct *job, int64_t bytes) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    const int64_t mib = 1024 * 1024;
    job->split_min = bytes < mib ? mib : bytes > 1024 * mib ? 1024 * mib : bytes;
    return 1;
}

int Download_GetAttempt(DownloadStruct *job, int32_t *attempt, int32_t *tries) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(attempt);
    DEBUG_ASSERT_POINTER(tries);
    *attempt = job->attempt > 0 ? job->attempt : 1;
    *tries = job->tries;
    return 1;
}

int Download_IsPausing(DownloadStruct *job, int32_t *pausing) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(pausing);
    *pausing = job->pausing;
    return 1;
}

int Download_GetOutcome(DownloadStruct *job, int32_t *outcome) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(outcome);
    *outcome = job->outcome;
    return 1;
}

int Download_SetOptions(DownloadStruct *job, const DownloadOptionsStruct *options) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->options = options;
    return 1;
}

int Download_SetProgressCallback(DownloadStruct *job, void *user,
                                 DownloadProgressCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->progress_user = user;
    job->progress = callback;
    return 1;
}

int Download_SetCancelCallback(DownloadStruct *job, void *user, DownloadCancelCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->cancel_user = user;
    job->cancel = callback;
    return 1;
}

int Download_SetResultCallback(DownloadStruct *job, void *user, DownloadResultCallback callback) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->result_user = user;
    job->result = callback;
    return 1;
}

int Download_GetTransfer(DownloadStruct *job, TovaskStruct **transfer) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(transfer);
    *transfer = job->transfer;
    return 1;
}

int Download_GetMd5(DownloadStruct *job, Md5Struct **md5) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(md5);
    *md5 = DownloadSink_GetMd5(job->sink);
    return 1;
}

int Download_GetElapsed(DownloadStruct *job, double *seconds) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(seconds);
    *seconds = job->end_time - job->start_time;
    return 1;
}

int Download_GetRunTime(DownloadStruct *job, double *seconds) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(seconds);
    double end = job->run_end > 0 ? job->run_end : Platform_GetMonotonicSeconds();
    *seconds = job->run_start > 0 ? end - job->run_start : 0;
    return 1;
}

int Download_GetUserData(DownloadStruct *job, void **user) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DEBUG_ASSERT_POINTER(user);
    *user = job->user;
    return 1;
}

int Download_SetUserData(DownloadStruct *job, void *user) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    job->user = user;
    return 1;
}

// Ends a job that will not run or has run: its result, then its record.
static int Finish(DownloadStruct *job, int32_t succeeded) {
    if (job->result)
        job->result(job, job->result_user, succeeded);
    Download_Delete(&job);
    return succeeded;
}

int Download_Start(DownloadStruct *job) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    if (job->progress)
        job->progress(job, job->progress_user);
    if (ThreadPool_AddJob(job, Download_Run))
        return 1;
    DEBUG_ERROR("Too many downloads queued, dropped [%~s]\n", job->url ? job->url : "");
    Finish(job, 0);
    return 0;
}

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

// ---- Output file -----------------------------------------------------------

// Decodes %XX escapes of one path segment into out, as the bytes of a file
// name: any byte but '/' and NUL stands as it is (a name need not be UTF-8),
// and control bytes are written back as %XX so no name holds them. 0 when
// the segment is no name (empty, "." or "..", or a '/' or NUL once decoded),
// which could leave the output directory.
static int DecodeSegment(const char *segment, int32_t length, std::string &out) {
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
    out += name;
    return 1;
}

// Takes the path for this job (path.1, path.2, ... when another job of the
// process has it) and says so when the name changed.
static void SetClaimedPath(DownloadStruct *job, const std::string &path) {
    const char *before = nullptr;
    if (Tovask_GetOutputFile(job->transfer, &before)) // renamed before a byte was written
        DownloadNaming_Release(before);
    std::string claimed = DownloadNaming_Claim(path);
    Tovask_SetOutputFile(job->transfer, claimed.c_str());
    if (claimed != path)
        Report(job, "%04X Saving as %~s\n", job->id, claimed.c_str());
}

static std::string InOutputDirectory(DownloadStruct *job, const std::string &name) {
    return std::string(job->output_path ? job->output_path : "") + name;
}

static void ChooseOutputFile(DownloadStruct *job) {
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
    Url_FindFileName(AddressOf(job), &encoded);
    std::string name;
    int named = DecodeSegment(encoded, String_Length(encoded), name);
    // No name: a directory page, kept in memory to be traversed, or, when
    // it is not one, index.html (decided when the answer comes).
    job->unnamed = !named;
    job->name_from_address = named;
    if (named)
        SetClaimedPath(job, InOutputDirectory(job, name));
}

static bool IsPageToTraverse(DownloadStruct *job) {
    const char *type;
    return Tovask_GetHeader(job->transfer, "Content-Type", &type) &&
           String_StartsWithNoCase(type, "text/html") && EndsWithSlash(AddressOf(job)->path);
}

// When the body begins: the name a server gives (Content-Disposition), or
// index.html for an address without a name that is no page to traverse.
// When a file proves whole already: its digest.
static void OnEnterPhase(TovaskStruct *transfer, void *user, int32_t phase) {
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
    bool page = IsPageToTraverse(job) && job->level > 0;
    if (!given.empty()) {
        SetClaimedPath(job, InOutputDirectory(job, given));
        job->unnamed = 0;
    } else if (page && job->name_from_address) {
        // Redirected to a directory (http://h/tree to http://h/tree/): a
        // page to traverse, not a file.
        const char *named = nullptr;
        if (Tovask_GetOutputFile(transfer, &named))
            DownloadNaming_Release(named);
        Tovask_SetOutputFile(transfer, nullptr);
    } else if (job->unnamed && !page) {
        SetClaimedPath(job, InOutputDirectory(job, "index.html"));
        job->unnamed = 0;
    }
}

// ---- Page traversal --------------------------------------------------------

enum LinkPlace { LINK_ELSEWHERE, LINK_UNSAFE, LINK_BELOW };

// Where a resolved link lies: below the page's directory on the same server
// with a plain name in every segment (its decoded part below the page is
// returned), under the page but with a segment that could escape or is not a
// plain name, or elsewhere (another server or directory, or the page itself).
static LinkPlace PlaceOf(const UrlStruct *page, const UrlStruct *link, std::string &relative) {
    int32_t base = String_Length(page->path);
    if (base == 0 || page->path[base - 1] != '/' ||
        !String_EqualsNoCase(page->scheme, link->scheme) ||
        !String_EqualsNoCase(page->host, link->host) || page->port != link->port ||
        !String_StartsWith(link->path, page->path) || !link->path[base])
        return LINK_ELSEWHERE;
    // A link up to the parent (every directory listing has one) leaves the
    // page's directory: not followed, and nothing to warn about.
    if (String_StartsWith(link->path + base, "../") || String_Equals(link->path + base, ".."))
        return LINK_ELSEWHERE;
    for (const char *segment = link->path + base; *segment;) {
        const char *end = segment;
        while (*end && *end != '/')
            end++;
        if (!DecodeSegment(segment, (int32_t)(end - segment), relative))
            return LINK_UNSAFE;
        if (*end)
            relative.push_back('/');
        segment = *end ? end + 1 : end;
    }
    return LINK_BELOW;
}

static void StartChild(DownloadStruct *job, const char *address, const std::string &output) {
    DownloadStruct *child = nullptr;
    if (!Download_Create(&child))
        return;
    int32_t resume = 0;
    Tovask_GetResume(job->transfer, &resume);
    Download_SetUrl(child, address);
    Download_SetOutputPathBytes(child, output.c_str());
    Download_SetOutputRoot(child, job->root_length); // the rest came from the page
    Download_SetOptions(child, job->options);
    Download_SetResume(child, resume);
    Download_SetNullOutput(child, job->child_null_output);
    Download_SetFlags(child, job->flags);
    Download_SetLevel(child, job->level - 1);
    Download_SetTries(child, job->tries);
    Download_SetSplit(child, job->split);
    Download_SetMinSplitSize(child, job->split_min);
    Download_SetProgressCallback(child, job->progress_user, job->progress);
    Download_SetCancelCallback(child, job->cancel_user, job->cancel);
    Download_SetResultCallback(child, job->result_user, job->result);
    child->visits = RetainVisits(job->visits);
    Download_Start(child);
}

// link is the record to resolve in, its content replaced. 0 when the link
// was below the page but had to be refused.
static int FollowLink(DownloadStruct *job, const UrlStruct *page, UrlStruct *link,
                      const char *target) {
    if (target[0] == '?' || !target[0])
        return 1;
    if (!Url_Copy(link, page) || !Url_Resolve(link, target))
        return 1; // malformed: not a place to fetch from
    std::string relative;
    const char *address;
    Url_GetText(link, &address);
    LinkPlace place = PlaceOf(page, link, relative);
    if (place == LINK_UNSAFE) {
        DEBUG_ERROR("Unsafe link skipped [%~s]\n", address);
    } else if (place == LINK_BELOW && FirstVisit(job->visits, address)) {
        StartChild(job, address, InOutputDirectory(job, relative));
    }
    return place != LINK_UNSAFE;
}

// A link's target as the page writes it (href of a, src of frame and
// iframe), with its character references decoded as HTML does.
static bool LinkTarget(HtmlStruct *html, HtmlMemberStruct *member, std::string &target) {
    const char *name = "", *start = "";
    int32_t length = 0;
    Html_GetMemberName(html, member, &name);
    if (!Html_FindAttribute(html, member, String_EqualsNoCase(name, "a") ? "href" : "src", &start,
                            &length))
        return false;
    target.assign(start, (size_t)length);
    Html_DecodeReferences(&target[0]);
    target.resize(strlen(target.c_str()));
    return true;
}

// The page's links are resolved against the address the page came from at
// last, after any redirect (http://h/tree answered from http://h/tree/).
// Returns how many links below the page had to be refused: the run then
// fails, as files it was asked for are missing.
static int32_t Traverse(DownloadStruct *job) {
    const unsigned char *bytes;
    uint32_t length;
    int32_t refused = 0;
    if (job->level <= 0 || !Tovask_GetBuffer(job->transfer, &bytes, &length))
        return 0;
    const char *address = AddressOf(job)->text;
    if (!job->visits) {
        job->visits = new (std::nothrow) DownloadVisitsStruct;
        if (!job->visits)
            return 0;
        FirstVisit(job->visits, job->url);
        FirstVisit(job->visits, address);
    }
    HtmlStruct *html = nullptr;
    UrlStruct *link = nullptr;
    if (!Url_Create(&link))
        return 0;
    if (!Html_Create(&html)) {
        Url_Delete(&link);
        return 0;
    }
    Html_Load(html, (const char *)bytes, (int32_t)length);
    const UrlStruct *page = AddressOf(job); // parsed by the transfer already
    HtmlMemberStruct *member = nullptr;
    std::string target;
    for (int more = Html_GetFirstLink(html, &member); more;
         more = Html_GetNextLink(html, member, &member)) {
        if (!LinkTarget(html, member, target))
            continue;
        if (target.size() > URL_TEXT_MAX)
            TooLong(target.c_str());
        else if (!FollowLink(job, page, link, target.c_str()))
            refused++;
    }
    Html_Destroy(&html);
    Url_Delete(&link);
    return refused;
}

// ---- The job body ----------------------------------------------------------

static bool Cancelled(DownloadStruct *job) {
    return job->cancel && job->cancel(job, job->cancel_user) == 1;
}

bool DownloadJob_Cancelled(DownloadStruct *job) {
    return Cancelled(job);
}

void DownloadJob_Progress(DownloadStruct *job) {
    if (job->progress)
        job->progress(job, job->progress_user);
}

std::string DownloadJob_Shown(const char *address) {
    return Shown(address);
}

static int AppendText(void *context, const char *piece, int32_t length, int32_t *written) {
    static_cast<std::string *>(context)->append(piece, (size_t)length);
    *written = length;
    return 1;
}

static void Report(DownloadStruct *job, const char *format, ...) {
    if (job->flags & DOWNLOAD_FLAG_QUIET)
        return;
    std::string line;
    va_list arguments;
    va_start(arguments, format);
    String_FormatToSink(format, arguments, &line, AppendText);
    va_end(arguments);
    DEBUG_LOCK();
    Debug_Print("%s", line.c_str());
}

// Steps the transfer until it completes, fails, comes to rest or is
// cancelled; a pass that moved nothing waits for the socket (at most 100 ms).
static void StepTransfer(DownloadStruct *job, int32_t *complete) {
    TovaskStruct *transfer = job->transfer;
    SocketStruct *socket;
    Tovask_GetSocket(transfer, &socket);
    for (;;) {
        if (Cancelled(job))
            break;
        if (job->progress)
            job->progress(job, job->progress_user);
        int32_t phase_before = 0, phase = 0;
        Tovask_GetPhase(transfer, &phase_before);
        int64_t read_before, written_before, read_after, written_after;
        Socket_GetTotalBytes(socket, &read_before, &written_before);
        if (!Tovask_Process(transfer, complete))
            break;
        bool parts_moved = false;
        DownloadSegments_Step(job, &parts_moved);
        Time_GetSeconds(&job->end_time);
        if (job->flags & DOWNLOAD_FLAG_STATUS)
            Tovask_PrintStatus(transfer);
        Tovask_GetPhase(transfer, &phase);
        if (*complete == 1 || phase == TOVASK_PHASE_IDLE)
            break;
        Socket_GetTotalBytes(socket, &read_after, &written_after);
        if (phase != phase_before || read_after != read_before || written_after != written_before ||
            parts_moved)
            continue;
        if (DownloadSegments_Active(job))
            DownloadSegments_Wait(job, 100);
        else
            Tovask_WaitReady(transfer, 100);
    }
}

int32_t DownloadJob_SocketCancelled(void *job) {
    return Cancelled((DownloadStruct *)job) ? 1 : 0;
}

// ---- Retries ----------------------------------------------------------------

// Waits in short slices, so a cancel ends the pause at once; false when
// cancelled.
static bool Wait(DownloadStruct *job, int32_t seconds) {
    for (int32_t slice = 0; slice < seconds * 10; slice++) {
        if (Cancelled(job))
            return false;
        if (job->progress)
            job->progress(job, job->progress_user);
        Platform_Sleep(100);
    }
    return !Cancelled(job);
}

// Makes the transfer ready for another attempt: its connection and file
// closed, the address set again, and the resume on when the server took a
// range before and bytes are on disk.
static void Rearm(DownloadStruct *job) {
    TovaskStruct *transfer = job->transfer;
    FileStruct *file;
    SocketStruct *socket;
    Tovask_GetFile(transfer, &file);
    Tovask_GetSocket(transfer, &socket);
    Tovask_SaveReceived(transfer);
    if (File_IsOpen(file))
        File_Close(file);
    if (Socket_IsOpen(socket))
        Socket_Close(socket);
    const char *path = nullptr;
    if (Tovask_TakesRanges(transfer) && Tovask_GetOutputFile(transfer, &path))
        Tovask_SetResume(transfer, 1);
    Tovask_ForgetRange(transfer);
    Tovask_SetErrorCode(transfer, 0);
    Tovask_SetUrl(transfer, job->url);
    DownloadSegments_Rearm(job);
    DownloadSink_StopHashing(job->sink); // the digest keeps what it holds
}

// A split file that must start again from its first byte (another version
// of it came): its parts and state go, and the next attempt asks for the
// whole file, from the first byte of the digest too.
static void StartOver(DownloadStruct *job) {
    DownloadSegments_Abandon(job);
    TovaskStruct *transfer = job->transfer;
    FileStruct *file;
    SocketStruct *socket;
    Tovask_GetFile(transfer, &file);
    Tovask_GetSocket(transfer, &socket);
    if (File_IsOpen(file))
        File_Close(file);
    if (Socket_IsOpen(socket))
        Socket_Close(socket);
    Tovask_SetResume(transfer, 0);
    Tovask_ForgetRange(transfer);
    Tovask_SetValidator(transfer, nullptr);
    Tovask_SetBodyEnd(transfer, 0);
    Tovask_ClearFailure(transfer);
    Tovask_SetUrl(transfer, job->url);
    DownloadSink_Restart(job->sink);
}

// Steps the transfer, and steps it again after a transient failure, up to
// the job's tries.
static void Attempt(DownloadStruct *job, int32_t *complete) {
    int32_t fruitless = 0; // failures in a row that received no body byte
    for (int32_t attempt = 1;; attempt++) {
        job->attempt = attempt;
        StepTransfer(job, complete);
        if (DownloadSegments_Active(job)) { // the parts retry for themselves
            int32_t changed = 0;
            DownloadSegments_Finish(job, complete, &changed);
            if (!changed || attempt >= job->tries || Cancelled(job))
                return;
            StartOver(job);
            *complete = 0;
            continue;
        }
        DownloadOutcomeStruct outcome;
        DownloadOutcome_Classify(job->transfer, *complete, Cancelled(job), &outcome);
        int64_t received = 0;
        Tovask_GetBodyBytes(job->transfer, &received);
        bool moved = Tovask_IsSuccessful(job->transfer) && received > 0;
        fruitless = moved ? 0 : fruitless + 1;
        int32_t seconds = 0;
        if (!DownloadOutcome_Retry(&outcome, attempt, job->tries, fruitless, &seconds))
            return;
        const char *failure = "";
        Tovask_GetFailureText(job->transfer, &failure);
        DEBUG_ERROR("%~s, trying again %s (attempt %d of %d) [%~s]\n",
                    failure[0] ? failure : "Transfer failed", DownloadOutcome_When(seconds).c_str(),
                    (int)attempt + 1, (int)job->tries, Shown(job->url).c_str());
        job->attempt = attempt + 1;
        job->pausing = 1;
        bool waited = Wait(job, seconds);
        job->pausing = 0;
        if (!waited)
            return;
        Rearm(job);
        *complete = 0;
    }
}

// The output file is one a download began and did not end: it carries the
// partial mark, or a state file of its parts lies beside it.
static bool IsPartial(DownloadStruct *job) {
    const char *path = nullptr;
    if (!Tovask_GetOutputFile(job->transfer, &path))
        return false;
    std::string state = std::string(path) + DOWNLOAD_SEGMENTS_SUFFIX;
    return Tovask_IsPartialFile(job->transfer) || access(state.c_str(), F_OK) == 0;
}

// A digest printed for a file is of every byte of it: true when the digest
// holds as many bytes as the file has. Otherwise the job fails (reading the
// file back failed, or its bytes were not all hashed).
static bool DigestCoversFile(DownloadStruct *job) {
    const char *path = nullptr;
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    if (job->null_output || (job->flags & DOWNLOAD_FLAG_STDOUT) || status == 304 ||
        !Tovask_GetOutputFile(job->transfer, &path))
        return true;
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    FileFactsStruct facts;
    if (!File_GetFactsOfBytes(file, path, &facts))
        return true; // a page kept in memory, never written
    if (DownloadSink_Covers(job->sink, facts.size))
        return true;
    std::string reason = std::string("Cannot read back ") + path + " for its digest";
    Tovask_FailBecause(job->transfer, TOVASK_ERROR_FILE, reason.c_str());
    return false;
}

// This run wrote (or found whole) a file of the server's: not a page kept in
// memory, standard output, the null output or an unchanged file (304).
static bool WroteFile(DownloadStruct *job) {
    const char *path = nullptr;
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    return !job->null_output && !(job->flags & DOWNLOAD_FLAG_STDOUT) && status != 304 &&
           Tovask_GetOutputFile(job->transfer, &path);
}

// Only valid http and https addresses are fetched.
static bool CheckAddress(DownloadStruct *job) {
    const char *scheme = AddressOf(job)->scheme;
    bool too_long = String_Length(job->url ? job->url : "") > URL_TEXT_MAX;
    const char *problem =
        too_long ? nullptr
        : !String_EqualsNoCase(scheme, "http") && !String_EqualsNoCase(scheme, "https")
            ? "Unsupported address"
        : !job->url_valid ? "Invalid address"
                          : nullptr;
    if (too_long) {
        TooLong(job->url);
    } else if (problem) {
        DEBUG_ERROR("%s [%~s]\n", problem, Shown(job->url).c_str());
    } else {
        return true;
    }
    Tovask_SetErrorCode(job->transfer, TOVASK_ERROR_ADDRESS);
    return false;
}

int Download_Run(void *argument) {
    DownloadStruct *job = (DownloadStruct *)argument;
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    if (Cancelled(job))
        return Finish(job, 0);
    Report(job, "%04X Downloading %~s..\n", job->id, Shown(job->url).c_str());
    DownloadSink_Restart(job->sink);
    Time_GetSeconds(&job->start_time);
    job->end_time = job->start_time;
    job->run_start = Platform_GetMonotonicSeconds();
    int32_t complete = 0;
    if (CheckAddress(job)) {
        DownloadJob_ApplyOptions(job, job->transfer);
        Tovask_SetTimestamping(job->transfer, (job->flags & DOWNLOAD_FLAG_TIMESTAMPING) ? 1 : 0);
        SocketStruct *socket;
        Tovask_GetSocket(job->transfer, &socket);
        Socket_SetCancelCheck(socket, job, DownloadJob_SocketCancelled);
        Tovask_SetDataCallback(job->transfer, job, Download_OnData);
        if (job->flags & DOWNLOAD_FLAG_STDOUT) {
            // Echoed bodies are not kept in memory, except pages to traverse.
            if (!EndsWithSlash(job->url))
                Tovask_SetMemoryLimit(job->transfer, 0);
        } else {
            ChooseOutputFile(job);
            Tovask_SetEnterHook(job->transfer, job, OnEnterPhase);
            int32_t resume = 0;
            const char *path = nullptr;
            // A partial file is no copy of the server's to compare: -N goes
            // on with it instead.
            if ((job->flags & DOWNLOAD_FLAG_TIMESTAMPING) && IsPartial(job)) {
                Tovask_SetTimestamping(job->transfer, 0);
                Tovask_SetResume(job->transfer, 1);
            }
            Tovask_GetResume(job->transfer, &resume);
            if (resume == 1 && Tovask_GetOutputFile(job->transfer, &path) && !job->null_output)
                DownloadSegments_Load(job);
        }
        if (TakeSlot(job)) // else cancelled while every connection to its server was taken
            Attempt(job, &complete);
        DownloadSegments_Destroy(job); // its parts' slots back before the job's own
        ReleaseSlot(job);
        job->run_end = Platform_GetMonotonicSeconds();
        if (job->flags & DOWNLOAD_FLAG_STATUS)
            Debug_ClearConsoleLine();
    }
    char elapsed[64];
    Time_FormatDuration(job->end_time - job->start_time, TIME_ALL_UNITS | TIME_SHORT_UNITS, elapsed,
                        sizeof elapsed);
    if (complete == 1 && Tovask_IsSuccessful(job->transfer)) {
        DownloadSink_StopHashing(job->sink);
        if (!DigestCoversFile(job))
            complete = 0; // told below as the failure it is
        else if (WroteFile(job))
            Tovask_MarkFileComplete(job->transfer); // the server's time and ETag, now it is whole
    }
    if (complete == 1 && Tovask_IsSuccessful(job->transfer)) {
        char digest[40] = "Not modified"; // the file on disk is the server's
        DownloadSink_Finish(job->sink);
        Md5Struct *md5 = DownloadSink_GetMd5(job->sink);
        int32_t status = 0;
        Tovask_GetStatusCode(job->transfer, &status);
        if (status != 304)
            Md5_GetDigestText(md5, digest, sizeof digest);
        job->outcome = 1; // the last report shows it complete, digest and all
        if (job->progress)
            job->progress(job, job->progress_user);
        Report(job, "%04X  Success (%s %s)\n", job->id, elapsed, digest);
        Tovask_ReleaseConnection(job->transfer, complete);
        int32_t refused = IsPageToTraverse(job) ? Traverse(job) : 0;
        return Finish(job, refused == 0 ? 1 : 0);
    }
    int32_t status = 0, error = 0;
    const char *reason = "";
    Tovask_GetStatusCode(job->transfer, &status);
    Tovask_GetStatusText(job->transfer, &reason);
    Tovask_GetErrorCode(job->transfer, &error);
    const char *failure = "";
    Tovask_GetFailureText(job->transfer, &failure);
    if (failure[0] && !Cancelled(job)) {
        DEBUG_ERROR("%~s [%~s]\n", failure, Shown(job->url).c_str());
    }
    Report(job, "%04X  Failed (%s %~s %d/%d)\n", job->id, elapsed, reason, status, error);
    return Finish(job, 0);
}

// ---- Address lists ---------------------------------------------------------

int Download_NextAddressLine(const char **cursor, char *line, int32_t size) {
    DEBUG_ASSERT_POINTER(cursor);
    DEBUG_ASSERT_POINTER(line);
    while (*cursor && **cursor) {
        const char *start = *cursor, *end;
        if (!String_FindChar(start, '\n', &end))
            end = start + String_Length(start);
        *cursor = *end ? end + 1 : end;
        int32_t length = (int32_t)(end - start);
        if (length >= size)
            length = size - 1;
        memcpy(line, start, (size_t)length);
        line[length] = 0;
        String_ReplaceChar('\r', 0, line);
        String_Trim(line, ' ');
        if (line[0])
            return 1;
    }
    return 0;
}
