// tovask-get: Tovask's download jobs from a terminal. Each address becomes a
// job on the thread pool; directory pages are mirrored below them.
#include "get/options.h"
#include "get/progress.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "download/download.h"
#include "download/checksums.h"
#include "download/context.h"
#include "download/outcome.h"
#include "file/file.h"
#include "socket/socket.h"
#include "thread/thread.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Results ---------------------------------------------------------------

ProgressStruct *progress = nullptr;
std::atomic<int32_t> exit_status{DOWNLOAD_EXIT_OK}; // the most telling of the failures
std::atomic<int> interrupted{0};
std::atomic<int> certificate_refused{0}; // the run ends with a hint how to trust one
std::atomic<int> resized{1};             // the terminal's size is to be read (at the start too)
int json_fd = -1;                        // --json: where the objects go; -1: none
// --digest-file: a sum line per file as it ends, under its lock.
std::mutex manifest_lock;
FILE *manifest = nullptr;
uint32_t manifest_algorithm = DOWNLOAD_HASH_SHA256;
std::string manifest_base; // the output directory the lines' paths are below

void OnProgress(DownloadStruct *job, void *) {
    void *user = nullptr;
    Download_GetUserData(job, &user);
    ProgressEntryStruct *entry = (ProgressEntryStruct *)user;
    double ran = 0;
    if (!entry && !Download_GetRunTime(job, &ran))
        return; // queued: no download yet
    TovaskStruct *transfer;
    Download_GetTransfer(job, &transfer);
    int64_t read = 0, received = 0, total = 0;
    Tovask_GetBytesRead(transfer, &read); // what all its connections read
    Tovask_GetReceived(transfer, &received);
    Tovask_GetTotalSize(transfer, &total);
    const char *file = "", *address = "";
    Download_GetOutputFile(job, &file);
    Download_GetUrl(job, &address);
    Progress_Update(progress, &entry, file[0] ? file : address, read, received, total);
    Download_SetUserData(job, entry);
}

// Text as a JSON string: control characters escaped, bytes that are no
// UTF-8 as U+FFFD.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            i++;
        } else if (c < 0x80) {
            out += (char)c;
            i++;
        } else {
            int length = (c & 0xE0) == 0xC0   ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
            bool whole = length > 0 && i + length <= text.size() && c >= 0xC2 && c <= 0xF4;
            for (int k = 1; whole && k < length; k++)
                whole = ((unsigned char)text[i + k] & 0xC0) == 0x80;
            if (whole) {
                out.append(text, i, (size_t)length);
                i += (size_t)length;
            } else {
                out += "\xEF\xBF\xBD";
                i++;
            }
        }
    }
    return out + "\"";
}

void PrintJson(DownloadStruct *job, int32_t ok, int32_t status, const char *words) {
    TovaskStruct *transfer;
    Download_GetTransfer(job, &transfer);
    const char *file = "";
    char address[8192];
    Download_GetOutputFile(job, &file);
    struct stat facts;
    if (file[0] && lstat(file, &facts) != 0)
        file = ""; // no file was kept
    Download_GetShownUrl(job, address, sizeof address);
    int32_t http = 0, attempt = 1, tries = 1;
    int64_t received = 0;
    double seconds = 0;
    Tovask_GetStatusCode(transfer, &http);
    Tovask_GetReceived(transfer, &received);
    const char *protocol = "";
    Tovask_GetProtocol(transfer, &protocol);
    Download_GetAttempt(job, &attempt, &tries);
    Download_GetRunTime(job, &seconds);
    std::string digests;
    uint32_t verified = 0;
    for (uint32_t algorithm : {DOWNLOAD_HASH_MD5, DOWNLOAD_HASH_SHA256, DOWNLOAD_HASH_SHA512}) {
        char hex[160];
        bool has = ok && Download_GetDigest(job, algorithm, hex, sizeof hex, &verified);
        if (has || algorithm == DOWNLOAD_HASH_MD5)
            digests += std::string(",\"") + DownloadHashes_Name(algorithm) +
                       "\":" + (has ? JsonString(hex) : "null");
    }
    digests += ",\"verified\":" +
               (verified ? JsonString(DownloadHashes_Name(verified)) : std::string("null"));
    char duration[32];
    snprintf(duration, sizeof duration, "%.3f", seconds);
    std::string line = "{\"url\":" + JsonString(address) + ",\"file\":" + JsonString(file) +
                       ",\"size\":" + std::to_string(received) +
                       ",\"result\":" + (ok ? "\"success\"" : "\"failed\"") +
                       ",\"http_status\":" + std::to_string(http) +
                       ",\"protocol\":" + (protocol[0] ? JsonString(protocol) : "null") +
                       ",\"exit_status\":" + std::to_string(ok ? 0 : status) +
                       ",\"reason\":" + JsonString(ok ? "" : words) + digests +
                       ",\"duration\":" + duration + ",\"tries\":" + std::to_string(attempt) +
                       "}\n";
    DEBUG_LOCK(); // a line whole, between the others
    Platform_Write(json_fd, line.data(), line.size());
    Debug_Unlock();
}

// "HEX  path" of a finished file, its path below the output directory, as
// coreutils writes it (an escaped name starts the line with a backslash).
void WriteManifestLine(DownloadStruct *job) {
    char hex[160];
    const char *file = "";
    Download_GetOutputFile(job, &file);
    struct stat facts;
    if (!file[0] || !Download_GetDigest(job, manifest_algorithm, hex, sizeof hex, nullptr) ||
        lstat(file, &facts) != 0)
        return; // standard output, a check, a page kept in memory, a file not modified
    std::string path = file;
    if (path.compare(0, manifest_base.size(), manifest_base) == 0)
        path.erase(0, manifest_base.size());
    bool escaped = false;
    std::string name = DownloadChecksums_EscapeName(path, &escaped);
    std::lock_guard<std::mutex> guard(manifest_lock);
    fprintf(manifest, "%s%s  %s\n", escaped ? "\\" : "", hex, name.c_str());
    fflush(manifest);
}

void FeedJobs(void);

void OnResult(DownloadStruct *job, void *user, int32_t ok) {
    OnProgress(job, user);
    void *entry = nullptr;
    Download_GetUserData(job, &entry);
    Progress_End(progress, (ProgressEntryStruct *)entry, ok != 0);
    Download_SetUserData(job, nullptr);
    int32_t status = DOWNLOAD_EXIT_OK;
    char words[256] = "";
    if (!ok) {
        Download_GetFailure(job, &status, words, sizeof words);
        int32_t seen = exit_status.load();
        while (!exit_status.compare_exchange_weak(seen, DownloadOutcome_Worse(seen, status))) {
        }
        if (status == DOWNLOAD_EXIT_TLS)
            certificate_refused = 1;
    }
    if (json_fd >= 0)
        PrintJson(job, ok, status, words);
    if (ok && manifest)
        WriteManifestLine(job);
    FeedJobs();
}

int32_t IsCancelled(DownloadStruct *, void *) {
    return interrupted.load();
}

void OnInterrupt(int) {
    interrupted = 1;
    signal(SIGINT, SIG_DFL); // a second interrupt ends the program at once
}

void OnResize(int) {
    resized = 1;
}

// The pool's event hook, on the main thread while the jobs run.
void Tick(void) {
    if (resized.exchange(0)) {
        struct winsize size;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0)
            Progress_SetSize(progress, size.ws_col, size.ws_row);
    }
    Progress_Tick(progress, Platform_GetMonotonicSeconds());
}

// ---- Credentials and trust ---------------------------------------------------

// A line from the terminal, not echoed; "" when there is no terminal.
std::string AskPassword(const std::string &user) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        GetOptions_UsageError("--ask-password needs a terminal");
    // Echo off before the prompt: what is typed after it is never shown,
    // and never dropped by the change.
    struct termios saved, quiet;
    bool terminal = tcgetattr(fd, &saved) == 0;
    if (terminal) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string prompt = "Password for user '" + user + "': ";
    Platform_Write(fd, prompt.data(), prompt.size());
    std::string password;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        password += c;
    if (terminal)
        tcsetattr(fd, TCSANOW, &saved);
    Platform_Write(fd, "\n", 1);
    close(fd);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

// ~/.netrc, unless others may read it (as curl, a file that gives away
// passwords is not trusted).
void ReadNetrc(DownloadOptionsStruct *request) {
    const char *home = getenv("HOME");
    if (!home || !home[0])
        return;
    std::string path = std::string(home) + "/.netrc";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (fstat(fd, &info) != 0 || (info.st_mode & 077) != 0) {
        close(fd);
        std::cerr << "Warning: " << path
                  << " is readable by other users; not used (chmod 600 it)\n";
        return;
    }
    std::string text;
    char piece[4096];
    ssize_t got;
    while ((got = read(fd, piece, sizeof piece)) > 0 && text.size() < (1 << 20))
        text.append(piece, (size_t)got);
    close(fd);
    DownloadOptions_SetNetrc(request, text.c_str());
}

void SetCredentials(GetOptions &options) {
    if (options.netrc)
        ReadNetrc(options.request);
    if (options.ask_password && options.user.empty())
        GetOptions_UsageError("--ask-password needs --user");
    if (options.user.empty()) {
        if (options.password_given)
            GetOptions_UsageError("--password needs --user");
        return;
    }
    if (options.ask_password)
        options.password = AskPassword(options.user);
    DownloadOptions_SetCredentials(
        options.request, options.user.c_str(),
        options.password_given || options.ask_password ? options.password.c_str() : nullptr);
}

void SetTrust(const GetOptions &options) {
    for (const std::string *path : {&options.ca_file, &options.ca_directory})
        if (!path->empty() && access(path->c_str(), R_OK) != 0)
            GetOptions_UsageError("cannot read '" + *path + "'");
    if (!options.ca_file.empty() || !options.ca_directory.empty())
        Socket_SetTrustLocations(options.ca_file.empty() ? nullptr : options.ca_file.c_str(),
                                 options.ca_directory.empty() ? nullptr
                                                              : options.ca_directory.c_str());
}

// ---- Jobs ------------------------------------------------------------------

// The run's addresses, started as earlier jobs end: a list of any length
// costs one text per address until its turn, not a job record.
struct Feed {
    const GetOptions *options = nullptr;
    PoolStruct *pool = nullptr;               // the run's workers
    DownloadContextStruct *context = nullptr; // its pool, limit, connections, slots, names
    std::string output;
    uint32_t flags = 0;
    std::atomic<size_t> next{0};
    int32_t ahead = 0; // jobs queued or running before the next address waits
};
Feed feed;

void StartJob(const std::string &address) {
    const GetOptions &options = *feed.options;
    DownloadStruct *job = nullptr;
    if (!Download_Create(&job))
        return;
    Download_SetUrl(job, address.c_str());
    Download_SetOutputPathBytes(job, feed.output.c_str());
    Download_SetResume(job, options.resume ? 1 : 0);
    Download_SetFlags(job, feed.flags);
    Download_SetLevel(job, options.level);
    Download_SetTries(job, options.tries);
    Download_SetSplit(job, options.split);
    Download_SetMinSplitSize(job, options.split_min);
    Download_SetOptions(job, options.request);
    Download_SetContext(job, feed.context);
    Download_SetProgressCallback(job, nullptr, OnProgress);
    Download_SetCancelCallback(job, nullptr, IsCancelled);
    Download_SetResultCallback(job, nullptr, OnResult);
    Download_Start(job);
}

// Starts addresses while fewer than the feed's count of jobs are queued.
// A job that ends calls it before it leaves the pool, so the pool never
// drains while addresses are left.
void FeedJobs(void) {
    const std::vector<std::string> &urls = feed.options->urls;
    int32_t queued = 0, workers = 0;
    while (!interrupted.load() && Pool_GetStatus(feed.pool, &queued, &workers) &&
           queued < feed.ahead) {
        size_t index = feed.next.fetch_add(1);
        if (index >= urls.size())
            return;
        StartJob(urls[index]);
    }
}

// --checksum-file URL: the sums are fetched first, as any download of the
// run (its proxy, credentials and trust), into a folder of their own.
void FetchChecksumFiles(const GetOptions &options) {
    for (const std::string &url : options.checksum_urls) {
        char folder[] = "/tmp/tovask-sums-XXXXXX";
        if (!mkdtemp(folder))
            GetOptions_UsageError("cannot make a folder for '" + url + "'");
        std::string path = std::string(folder) + "/sums";
        DownloadStruct *job = nullptr;
        if (Download_Create(&job)) {
            Download_SetUrl(job, url.c_str());
            Download_SetOutputPathBytes(job, path.c_str());
            Download_SetOptions(job, options.request);
            Download_SetContext(job, feed.context);
            Download_SetTries(job, options.tries);
            Download_SetLevel(job, 0);
            Download_SetFlags(job, DOWNLOAD_FLAG_QUIET);
            Download_Start(job);
            Pool_WaitForExit(feed.pool, THREAD_INFINITE);
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string sums = text.str();
        unlink(path.c_str());
        rmdir(folder);
        if (!DownloadOptions_AddChecksumFile(options.request, sums.data(), (int64_t)sums.size(),
                                             url.c_str()))
            GetOptions_UsageError("no checksum line in '" + url + "'");
    }
}

} // namespace

int main(int argc, char **argv) {
    // Jobs allocate and free their records on every worker; without this the
    // heap is trimmed and grown again (an mprotect each time) for every file.
    // Setting it ends glibc's own threshold for mapping large blocks, so that
    // one is set too: receive buffers (up to 1 MiB, one per connection) then
    // come from the heap and are used again, instead of being mapped and
    // faulted in anew for every part of a file.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    GetOptions options;
    GetOptions_Parse(argc, argv, &options);
    GetOptions_ReadInputFiles(&options);
    if (options.urls.empty())
        GetOptions_UsageError("no address given");
    bool to_stdout = options.output_file == "-";
    if (!options.output_file.empty() && options.urls.size() != 1)
        GetOptions_UsageError("--output takes exactly one address");
    if (options.checksum_given && options.urls.size() != 1)
        GetOptions_UsageError("--checksum takes exactly one address");
    if (options.no_clobber && (options.timestamping || options.resume))
        GetOptions_UsageError("--no-clobber goes with neither --timestamping nor --resume");
    SetTrust(options);
    if (!options.digest_file.empty()) {
        manifest = fopen(options.digest_file.c_str(), "w");
        if (!manifest)
            GetOptions_UsageError("cannot write '" + options.digest_file + "'");
        if (options.manifest_algorithm)
            manifest_algorithm = options.manifest_algorithm;
        DownloadOptions_AddDigests(options.request, manifest_algorithm);
        manifest_base = options.output_dir;
        if (manifest_base == ".")
            manifest_base = "./";
        else if (!manifest_base.empty() && manifest_base.back() != '/')
            manifest_base += '/';
    }
    SetCredentials(options);

    // Start-up: command line, diagnostics, memory tracking, sockets, pool.
    if (!options.no_proxy) {
        DownloadOptions_ReadProxyEnvironment(options.request);
        if (!options.proxy.empty())
            DownloadOptions_SetProxies(options.request, options.proxy.c_str(),
                                       options.proxy.c_str(), nullptr);
    }
    GetOptions_SetDiagnosticsCommandLine(argv[0], options);
    uint32_t debug_flags = 0;
    const char16_t *command_line = nullptr;
    CommandLine_Get(&command_line);
    Debug_ParseOptions(&debug_flags, command_line);
    debug_flags |= DEBUG_STDOUT | DEBUG_ERRORS_TO_STDERR;
    // The body, or the JSON objects, own standard output.
    if (to_stdout || options.json)
        Debug_SetOutputHandle(STDERR_FILENO);
    if (options.json)
        json_fd = to_stdout ? STDERR_FILENO : STDOUT_FILENO;
    Debug_Init(u"debug.log", debug_flags);
    Memory_Init(1);
    Socket_Startup();
    if (!Pool_Create(&feed.pool) || !DownloadContext_Create(&feed.context)) {
        DEBUG_LOCK();
        Debug_PrintToStderr("Error: Out of memory\n");
        return DOWNLOAD_EXIT_GENERIC;
    }
    Pool_SetThreadCount(feed.pool, options.threads);
    DownloadContext_SetPool(feed.context, feed.pool);
    RateLimit_SetRate(DownloadContext_GetRateLimit(feed.context), options.rate);
    FetchChecksumFiles(options);
    signal(SIGINT, OnInterrupt);
    signal(SIGWINCH, OnResize);

    int mode = options.progress;
    if (options.quiet)
        mode = PROGRESS_NONE;
    else if (mode < 0)
        mode = isatty(STDERR_FILENO) ? PROGRESS_BAR : PROGRESS_LINE;
    if (mode == PROGRESS_BAR && !isatty(STDERR_FILENO))
        mode = PROGRESS_LINE; // no terminal to draw on
    Progress_Create(&progress, mode, STDERR_FILENO);
    Tick();

    uint32_t flags = (options.quiet ? DOWNLOAD_FLAG_QUIET : 0) |
                     (to_stdout ? DOWNLOAD_FLAG_STDOUT : 0) |
                     (options.no_disposition ? DOWNLOAD_FLAG_NO_DISPOSITION : 0) |
                     (options.keep_listings ? DOWNLOAD_FLAG_KEEP_LISTINGS : 0) |
                     (options.requisites ? DOWNLOAD_FLAG_REQUISITES : 0) |
                     (options.timestamping ? DOWNLOAD_FLAG_TIMESTAMPING : 0) |
                     (options.no_clobber ? DOWNLOAD_FLAG_NO_CLOBBER : 0) |
                     (options.spider ? DOWNLOAD_FLAG_SPIDER : 0);
    // Paths stay bytes, as the command line gave them, of any length.
    std::string directory = options.output_dir;
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    std::string output = options.output_file.empty() || to_stdout ? directory : options.output_file;
    feed.options = &options;
    feed.output = output;
    feed.flags = flags;
    feed.ahead = 4 * options.threads + 64;
    FeedJobs();

    Pool_SetEventHook(feed.pool, Tick);
    Pool_WaitForExit(feed.pool, THREAD_INFINITE);
    Pool_SetEventHook(feed.pool, nullptr);
    if (certificate_refused.load()) {
        DEBUG_LOCK();
        Debug_PrintToStderr("Notice: A server's certificate was refused: trust its issuer with "
                            "--ca-certificate FILE, or skip the checks with --insecure\n");
    }
    Progress_Finish(progress, Platform_GetMonotonicSeconds(), options.quiet);
    if (interrupted.load()) {
        DEBUG_LOCK();
        Debug_PrintToStderr("Interrupted; run the same command with -c to continue\n");
    }

    // Shutdown in reverse order.
    Pool_Destroy(&feed.pool);
    DownloadContext_Release(&feed.context);
    Progress_Destroy(&progress);
    if (manifest)
        fclose(manifest);
    DownloadOptions_Destroy(&options.request);
    Socket_Cleanup();
    Memory_Shutdown();
    Debug_Shutdown();
    int32_t result = exit_status.load();
    if (interrupted.load())
        result = DownloadOutcome_Worse(result, DOWNLOAD_EXIT_GENERIC);
    return result;
}
