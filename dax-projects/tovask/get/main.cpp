// tovask-get: Tovask's download jobs from a terminal. Each address becomes a
// job on the thread pool; directory pages are mirrored below them.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "download/download.h"
#include "file/file.h"
#include "socket/socket.h"
#include "thread/thread.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char VERSION[] = "tovask-get " TOVASK_VERSION;

struct Options {
    std::string output_dir = ".";
    std::string output_file;
    std::vector<std::string> input_files;
    int threads = 4;
    bool resume = false;
    DownloadOptionsStruct *request = nullptr; // headers, form fields, TLS switch
    int level = DOWNLOAD_DEFAULT_LEVEL;
    int tries = DOWNLOAD_DEFAULT_TRIES;
    int split = 1;
    int64_t split_min = DOWNLOAD_SPLIT_MIN_SIZE;
    bool quiet = false;
    bool no_disposition = false; // the address names the file, never the server
    bool keep_listings = false;  // directory pages are saved as index.html too
    bool requisites = false;     // what saved pages load is fetched too
    bool timestamping = false;   // files on disk are fetched only when the server's changed
    int64_t rate = 0;            // bytes per second for the whole run; 0: no limit
    std::string proxy;           // --proxy: the proxy of every address
    bool no_proxy = false;       // --no-proxy: none, whatever the environment says
    std::vector<std::string> urls;
    std::vector<std::string> diagnostics; // option words of the debug output
};

const char HELP[] =
    "Usage: tovask-get [OPTIONS] URL...\n"
    "Downloads each address into the output directory and prints its MD5; a\n"
    "directory page (an address ending in '/') is mirrored with every file below it.\n"
    "\n"
    "  -o, --output-dir DIR    save into DIR (default: the current directory)\n"
    "  -O, --output FILE       save the one address as FILE; '-' writes it to standard output\n"
    "                          (also --output-document)\n"
    "  -i, --input-file FILE   read addresses from FILE, one per line ('-': standard input)\n"
    "  -j, --threads N         download N addresses at once (default 4)\n"
    "  -c, --resume            continue partial files (also --continue)\n"
    "  -N, --timestamping      fetch a file already here only when the server's is newer\n"
    "      --limit-rate RATE   at most RATE bytes a second in all (500k, 2M; k = 1024)\n"
    "  -t, --tries N           attempts in all when a failure is transient (default 5; 1: none)\n"
    "  -s, --split N           fetch a large file over N connections at once (1-16, default 1)\n"
    "  -k, --min-split-size SIZE  no part of a split file smaller than SIZE (1M-1G, default 4M)\n"
    "  -H, --header 'Name: value'  send this request header (repeatable)\n"
    "  -d, --post name=value   send a form field with a POST request (repeatable)\n"
    "      --no-traverse       do not follow the links of directory pages\n"
    "      --keep-listings     save each directory page as index.html in its folder too\n"
    "  -p, --page-requisites   also fetch what saved pages load (images, stylesheets, scripts)\n"
    "                          from their own server\n"
    "  -l, --level N           follow directory pages N levels deep (default 16; 0 or inf: no "
    "limit)\n"
    "      --insecure          do not verify TLS certificates (also --no-check-certificate)\n"
    "  -T, --timeout SECONDS   give up a connection that moves no byte, or does not connect,\n"
    "                          for SECONDS (default 30)\n"
    "      --connect-timeout SECONDS  give up a connect (and its TLS handshake) after SECONDS\n"
    "  -U, --user-agent TEXT   send TEXT as the User-Agent (default Tovask/VERSION)\n"
    "      --max-redirect N    follow at most N redirects (default 20)\n"
    "      --proxy URL         use this proxy for http and https addresses\n"
    "                          (default: http_proxy, https_proxy, all_proxy; no_proxy applies)\n"
    "      --no-proxy          use no proxy, whatever the environment says\n"
    "      --no-content-disposition  name files after their address, never as the server says\n"
    "      --xattr-full        keep the whole address in a file's user.xdg.origin.url\n"
    "                          (by default without its query and fragment, which may hold tokens)\n"
    "  -q, --quiet             print no report lines\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "The words debug, file, append, perthread, verbose, window and memtest turn on\n"
    "the diagnostics log (see the README).\n"
    "Exit status: 0 when every download succeeded, 1 when any failed, 2 for a usage error,\n"
    "3 when an output could not be made or written (a full disk, a closed pipe, a name\n"
    "the file system refuses, a link in the way).\n";

[[noreturn]] void UsageError(const std::string &problem) {
    std::cerr << "tovask-get: " << problem << "; try 'tovask-get --help'\n";
    exit(2);
}

bool IsDiagnosticsWord(const char *argument) {
    static const char *const words[] = {"verbose", "window",  "append",   "debug",
                                        "file",    "memtest", "perthread"};
    const char *word = argument[0] == '-' || argument[0] == '/' ? argument + 1 : argument;
    for (const char *known : words) {
        if (String_EqualsNoCase(word, known))
            return true;
    }
    return false;
}

int ParseNumber(const char *text, const char *what, int low, int high) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high)
        UsageError(std::string("invalid ") + what + " '" + text + "'");
    return (int)value;
}

// The word getopt stopped at: a letter of a cluster ("-np" stops at 'n'
// with optind still on it, or past it at the cluster's end), else the
// whole long option.
std::string Offending(const std::vector<char *> &rest, int index, int letter) {
    if (letter)
        return std::string("-") + (char)letter;
    const char *word = rest[(size_t)(index > 0 ? index - 1 : 0)];
    const char *equals = strchr(word, '=');
    return equals ? std::string(word, (size_t)(equals - word)) : std::string(word);
}

// "unknown option '--x'", or for a beginning of several long names
// "ambiguous option '--in' (--input-file, --insecure)".
std::string Unknown(const std::string &word, const option *options) {
    std::string candidates;
    if (word.size() > 2 && word.compare(0, 2, "--") == 0)
        for (const option *entry = options; entry->name; entry++)
            if (strncmp(entry->name, word.c_str() + 2, word.size() - 2) == 0)
                candidates += (candidates.empty() ? "--" : ", --") + std::string(entry->name);
    if (candidates.find(',') != std::string::npos)
        return "ambiguous option '" + word + "' (" + candidates + ")";
    return "unknown option '" + word + "'";
}

// 1 when the argument is an option that takes the next argument as its
// value: "-o DIR", "--output-dir DIR", or a cluster ending in one ("-qo DIR").
bool TakesNextArgument(const char *argument) {
    static const char *const long_names[] = {
        "--output-dir",      "--output",  "--input-file",      "--threads",
        "--header",          "--post",    "--level",           "--tries",
        "--limit-rate",      "--proxy",   "--split",           "--min-split-size",
        "--output-document", "--timeout", "--connect-timeout", "--user-agent",
        "--max-redirect"};
    if (argument[0] != '-' || !argument[1])
        return false;
    if (argument[1] == '-') { // getopt takes any unambiguous beginning of a name
        size_t length = strlen(argument);
        for (const char *name : long_names)
            if (length > 2 && strncmp(argument, name, length) == 0)
                return true;
        return false;
    }
    for (const char *c = argument + 1; *c; c++)
        if (strchr("oOijHdltskTU", *c))
            return c[1] == 0; // the value is the rest of this argument, or the next one
    return false;
}

Options ParseOptions(int argc, char **argv) {
    Options options;
    DownloadOptions_Create(&options.request);
    std::vector<char *> rest = {argv[0]};
    // The diagnostics words may stand anywhere, but an option's value is
    // never one of them ("-o debug" saves into "debug").
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        if (!options_end && strcmp(argv[i], "--") == 0)
            options_end = true;
        if (!options_end && IsDiagnosticsWord(argv[i])) {
            options.diagnostics.push_back(argv[i]);
            continue;
        }
        rest.push_back(argv[i]);
        if (!options_end && TakesNextArgument(argv[i]) && i + 1 < argc)
            rest.push_back(argv[++i]);
    }
    enum {
        NO_TRAVERSE = 1000,
        INSECURE,
        NO_DISPOSITION,
        LIMIT_RATE,
        PROXY,
        NO_PROXY,
        XATTR_FULL,
        KEEP_LISTINGS,
        CONNECT_TIMEOUT,
        MAX_REDIRECT,
        CONTENT_DISPOSITION
    };
    static const option long_options[] = {
        {"output-dir", required_argument, nullptr, 'o'},
        {"output", required_argument, nullptr, 'O'},
        {"input-file", required_argument, nullptr, 'i'},
        {"threads", required_argument, nullptr, 'j'},
        {"resume", no_argument, nullptr, 'c'},
        {"continue", no_argument, nullptr, 'c'},                  // wget's spelling
        {"output-document", required_argument, nullptr, 'O'},     // wget's spelling
        {"no-check-certificate", no_argument, nullptr, INSECURE}, // wget's spelling
        {"content-disposition", no_argument, nullptr, CONTENT_DISPOSITION},
        {"timeout", required_argument, nullptr, 'T'},
        {"connect-timeout", required_argument, nullptr, CONNECT_TIMEOUT},
        {"user-agent", required_argument, nullptr, 'U'},
        {"max-redirect", required_argument, nullptr, MAX_REDIRECT},
        {"timestamping", no_argument, nullptr, 'N'},
        {"limit-rate", required_argument, nullptr, LIMIT_RATE},
        {"proxy", required_argument, nullptr, PROXY},
        {"no-proxy", no_argument, nullptr, NO_PROXY},
        {"tries", required_argument, nullptr, 't'},
        {"split", required_argument, nullptr, 's'},
        {"min-split-size", required_argument, nullptr, 'k'},
        {"header", required_argument, nullptr, 'H'},
        {"post", required_argument, nullptr, 'd'},
        {"no-traverse", no_argument, nullptr, NO_TRAVERSE},
        {"level", required_argument, nullptr, 'l'},
        {"insecure", no_argument, nullptr, INSECURE},
        {"xattr-full", no_argument, nullptr, XATTR_FULL},
        {"keep-listings", no_argument, nullptr, KEEP_LISTINGS},
        {"page-requisites", no_argument, nullptr, 'p'},
        {"no-content-disposition", no_argument, nullptr, NO_DISPOSITION},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int count = (int)rest.size(), choice;
    while ((choice = getopt_long(count, rest.data(),
                                 ":o:O:i:j:cNt:s:k:H:d:l:pqhVT:U:", long_options, nullptr)) != -1) {
        switch (choice) {
        case 'o':
            options.output_dir = optarg;
            break;
        case 'O':
            options.output_file = optarg;
            break;
        case 'i':
            options.input_files.push_back(optarg);
            break;
        case 'j':
            options.threads = ParseNumber(optarg, "thread count", 1, 256);
            break;
        case 'c':
            options.resume = true;
            break;
        case 'N':
            options.timestamping = true;
            break;
        case PROXY:
            options.proxy = optarg;
            break;
        case NO_PROXY:
            options.no_proxy = true;
            break;
        case LIMIT_RATE:
            if (!RateLimit_ParseRate(optarg, &options.rate))
                UsageError(std::string("invalid rate '") + optarg + "'");
            break;
        case 't':
            options.tries = ParseNumber(optarg, "number of tries", 1, 1000);
            break;
        case 's':
            options.split = ParseNumber(optarg, "number of connections", 1, DOWNLOAD_SPLIT_MAX);
            break;
        case 'k':
            if (!RateLimit_ParseRate(optarg, &options.split_min) || options.split_min < (1 << 20) ||
                options.split_min > (1 << 30))
                UsageError(std::string("invalid part size '") + optarg + "' (1M to 1G)");
            break;
        case 'H':
            if (strpbrk(optarg, "\r\n"))
                UsageError("a header value may not hold a line break");
            if (!DownloadOptions_AddHeader(options.request, optarg))
                UsageError(std::string("a header needs 'Name: value', not '") + optarg + "'");
            break;
        case 'd':
            if (strpbrk(optarg, "\r\n"))
                UsageError("a form field may not hold a line break");
            if (!DownloadOptions_AddField(options.request, optarg))
                UsageError(std::string("a form field needs 'name=value', not '") + optarg + "'");
            break;
        case NO_TRAVERSE:
            options.level = 0;
            break;
        case 'l': // 0 or inf: no limit, as in wget
            options.level =
                String_EqualsNoCase(optarg, "inf") ? 0 : ParseNumber(optarg, "level", 0, 1000);
            if (options.level == 0)
                options.level = DOWNLOAD_LEVEL_UNLIMITED;
            break;
        case INSECURE:
            DownloadOptions_SetInsecure(options.request, 1);
            break;
        case NO_DISPOSITION:
            options.no_disposition = true;
            break;
        case KEEP_LISTINGS:
            options.keep_listings = true;
            break;
        case 'p':
            options.requisites = true;
            break;
        case 'T': { // seconds: every read and every connect
            int32_t ms = ParseNumber(optarg, "timeout", 1, 3600) * 1000;
            DownloadOptions_SetTimeouts(options.request, ms, ms);
            break;
        }
        case CONNECT_TIMEOUT:
            DownloadOptions_SetTimeouts(options.request, 0,
                                        ParseNumber(optarg, "connect timeout", 1, 3600) * 1000);
            break;
        case 'U':
            if (!DownloadOptions_AddHeader(options.request,
                                           (std::string("User-Agent: ") + optarg).c_str()))
                UsageError("a user agent has no line break");
            break;
        case MAX_REDIRECT:
            DownloadOptions_SetMaxRedirects(options.request,
                                            ParseNumber(optarg, "number of redirects", 0, 1000));
            break;
        case CONTENT_DISPOSITION: // the default: accepted for wget's users
            options.no_disposition = false;
            break;
        case XATTR_FULL:
            DownloadOptions_SetFullOrigin(options.request, 1);
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            std::cout << HELP;
            exit(0);
        case 'V':
            std::cout << VERSION << "\n";
            exit(0);
        case ':':
            UsageError("option '" + Offending(rest, optind, optopt) + "' needs a value");
        default:
            UsageError(Unknown(Offending(rest, optind, optopt), long_options));
        }
    }
    for (int i = optind; i < count; i++)
        options.urls.push_back(rest[i]);
    return options;
}

std::string ReadInput(const std::string &name) {
    std::stringstream content;
    if (name == "-") {
        content << std::cin.rdbuf();
    } else {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            UsageError("cannot read '" + name + "'");
        content << in.rdbuf();
    }
    return content.str();
}

// The process command line holds the diagnostics words alone: it is what
// the debug output reads its options from. Request options never pass
// through it.
void SetDiagnosticsCommandLine(const char *program, const Options &options) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), options.diagnostics.begin(), options.diagnostics.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    Platform_SetArguments((int)argv.size(), argv.data());
}

// ---- Progress, results and the status line ---------------------------------

std::atomic<int> started{0}, succeeded{0}, failed{0};
std::atomic<int> write_failed{0}; // a failure to write the output (disk full, closed pipe)
std::atomic<long long> bytes{0};
std::atomic<int> interrupted{0};

// The job's user pointer holds the bytes it had received at its last report,
// plus one, so that zero means "not seen yet".
void OnProgress(DownloadStruct *job, void *) {
    void *user = nullptr;
    Download_GetUserData(job, &user);
    if (!user)
        started++;
    TovaskStruct *transfer;
    Download_GetTransfer(job, &transfer);
    int64_t received = 0; // what all its connections read
    Tovask_GetBytesRead(transfer, &received);
    int64_t seen = user ? (int64_t)(uintptr_t)user - 1 : 0;
    if (received > seen)
        bytes += received - seen;
    Download_SetUserData(job, (void *)(uintptr_t)(received + 1));
}

void FeedJobs(void);

void OnResult(DownloadStruct *job, void *user, int32_t ok) {
    OnProgress(job, user);
    (ok ? succeeded : failed)++;
    TovaskStruct *transfer;
    int32_t error = 0;
    Download_GetTransfer(job, &transfer);
    Tovask_GetErrorCode(transfer, &error);
    if (!ok && error == TOVASK_ERROR_FILE)
        write_failed++;
    FeedJobs();
}

int32_t IsCancelled(DownloadStruct *, void *) {
    return interrupted.load();
}

void OnInterrupt(int) {
    interrupted = 1;
    signal(SIGINT, SIG_DFL); // a second interrupt ends the program at once
}

void ShowStatus(void) {
    static double last_time = 0;
    static long long last_bytes = 0;
    static double speed = 0;
    double now = Platform_GetMonotonicSeconds();
    if (now - last_time < 0.25)
        return;
    long long total = bytes.load();
    if (last_time > 0)
        speed = (total - last_bytes) / (now - last_time);
    last_time = now;
    last_bytes = total;
    int done = succeeded.load(), bad = failed.load();
    char size_text[32], speed_text[32];
    String_FormatByteSize((uint32_t)total, (uint32_t)((unsigned long long)total >> 32), size_text,
                          sizeof size_text);
    String_FormatByteSize((uint32_t)speed, 0, speed_text, sizeof speed_text);
    DEBUG_LOCK();
    Debug_ConsolePrint(" %d done, %d failed, %d running  %s  %s/s", done, bad,
                       started.load() - done - bad, size_text, speed_text);
    Debug_ClearConsoleLine();
}

// ---- Jobs ------------------------------------------------------------------

// The run's addresses, started as earlier jobs end: a list of any length
// costs one text per address until its turn, not a job record.
struct Feed {
    const Options *options = nullptr;
    std::string output;
    uint32_t flags = 0;
    std::atomic<size_t> next{0};
    int32_t ahead = 0; // jobs queued or running before the next address waits
};
Feed feed;

void StartJob(const std::string &address) {
    const Options &options = *feed.options;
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
    while (!interrupted.load() && ThreadPool_GetStatus(&queued, &workers) && queued < feed.ahead) {
        size_t index = feed.next.fetch_add(1);
        if (index >= urls.size())
            return;
        StartJob(urls[index]);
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
    Options options = ParseOptions(argc, argv);
    for (const std::string &name : options.input_files) {
        std::string content = ReadInput(name);
        const char *cursor = content.c_str();
        std::vector<char> line(content.size() + 1); // a line of any length
        while (Download_NextAddressLine(&cursor, line.data(), (int32_t)line.size()))
            options.urls.push_back(line.data());
    }
    if (options.urls.empty())
        UsageError("no address given");
    bool to_stdout = options.output_file == "-";
    if (!options.output_file.empty() && options.urls.size() != 1)
        UsageError("--output takes exactly one address");

    // Start-up: command line, diagnostics, memory tracking, sockets, pool.
    if (!options.no_proxy) {
        DownloadOptions_ReadProxyEnvironment(options.request);
        if (!options.proxy.empty())
            DownloadOptions_SetProxies(options.request, options.proxy.c_str(),
                                       options.proxy.c_str(), nullptr);
    }
    SetDiagnosticsCommandLine(argv[0], options);
    uint32_t debug_flags = 0;
    const char16_t *command_line = nullptr;
    CommandLine_Get(&command_line);
    Debug_ParseOptions(&debug_flags, command_line);
    debug_flags |= DEBUG_STDOUT | DEBUG_ERRORS_TO_STDERR;
    if (to_stdout)
        Debug_SetOutputHandle(STDERR_FILENO); // the body owns standard output
    Debug_Init(u"debug.log", debug_flags);
    Memory_Init(1);
    Socket_Startup();
    ThreadPool_Create();
    ThreadPool_SetThreadCount(options.threads);
    RateLimit_SetRate(RateLimit_Shared(), options.rate);
    signal(SIGINT, OnInterrupt);

    uint32_t flags = (options.quiet ? DOWNLOAD_FLAG_QUIET : 0) |
                     (to_stdout ? DOWNLOAD_FLAG_STDOUT : 0) |
                     (options.no_disposition ? DOWNLOAD_FLAG_NO_DISPOSITION : 0) |
                     (options.keep_listings ? DOWNLOAD_FLAG_KEEP_LISTINGS : 0) |
                     (options.requisites ? DOWNLOAD_FLAG_REQUISITES : 0) |
                     (options.timestamping ? DOWNLOAD_FLAG_TIMESTAMPING : 0);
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

    bool status = !options.quiet && isatty(to_stdout ? STDERR_FILENO : STDOUT_FILENO);
    if (status)
        ThreadPool_SetEventHook(ShowStatus);
    ThreadPool_WaitForExit(THREAD_INFINITE);
    ThreadPool_SetEventHook(nullptr);
    if (status)
        Debug_ClearConsoleLine();

    // Shutdown in reverse order.
    ThreadPool_Destroy();
    DownloadOptions_Destroy(&options.request);
    Socket_Cleanup();
    Memory_Shutdown();
    Debug_Shutdown();
    if (write_failed.load() > 0)
        return 3; // as wget: the output could not be written
    return failed.load() > 0 || interrupted.load() ? 1 : 0;
}
