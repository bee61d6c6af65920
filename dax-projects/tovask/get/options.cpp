// tovask-get's options: the configuration file, then the command line.
#include "get/options.h"

#include "get/progress.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "download/outcome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <sstream>

namespace {

// Builds a GetOptions from an optional configuration file and then the command line.
// GetOptions_Parse first sweeps argv: it sets aside the diagnostics words, rewrites "-nc", notes
// --config and --no-config, and copies every other word into a new list, keeping each option's
// value next to it. ReadConfig then sends each line of the file through Apply, and ParseWords runs
// getopt_long over the list, so the command line's scalar settings replace the file's while list
// settings such as input_files add to them. The file-scope string reading holds the "FILE:LINE: "
// prefix that GetOptions_UsageError prints before ending the process; GetOptions_ReadInputFiles
// only works after parsing, since it reads the files that -i collected.
const char VERSION[] = "tovask-get " TOVASK_VERSION;

// Printed whole on standard output by -h, which then exits with 0; its list of options is plain
// text, so a new option needs an entry here as well as in LONG_OPTIONS, SHORT_OPTIONS and Apply.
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
    "  -nc, --no-clobber       never fetch a file that is already here\n"
    "      --spider            check that each address answers; save nothing\n"
    "      --limit-rate RATE   at most RATE bytes a second in all (500k, 2M; k = 1024)\n"
    "  -t, --tries N           attempts in all when a failure is transient (default 5; 1: none)\n"
    "  -s, --split N           fetch a large file over N connections at once (1-16, default 1)\n"
    "  -k, --min-split-size SIZE  no part of a split file smaller than SIZE (1M-1G, default 4M)\n"
    "  -H, --header 'Name: value'  send this request header (repeatable)\n"
    "  -d, --post name=value   send a form field with a POST request (repeatable)\n"
    "      --user NAME         log in as NAME (with --password, --ask-password or ~/.netrc)\n"
    "      --password TEXT     the password for --user (visible to other users: prefer\n"
    "                          --ask-password or ~/.netrc)\n"
    "      --ask-password      ask for the password on the terminal\n"
    "      --no-netrc          do not read credentials from ~/.netrc\n"
    "      --compressed        ask for gzip or deflate and save the decoded file\n"
    "      --no-traverse       do not follow the links of directory pages\n"
    "      --keep-listings     save each directory page as index.html in its folder too\n"
    "  -p, --page-requisites   also fetch what saved pages load (images, stylesheets, scripts)\n"
    "                          from their own server\n"
    "  -l, --level N           follow directory pages N levels deep (default 16; 0 or inf: no "
    "limit)\n"
    "      --ca-certificate FILE  trust the certificates in FILE too (also --cacert)\n"
    "      --ca-directory DIR  trust the certificates in DIR too (hashed names, as c_rehash)\n"
    "      --insecure          do not verify TLS certificates (also --no-check-certificate)\n"
    "      --http1.1           speak HTTP/1.1 only (HTTP/2 is used when an https server offers "
    "it)\n"
    "      --http2-prior-knowledge  speak HTTP/2 to plain http servers too, without asking\n"
    "  -4, --inet4-only        connect over IPv4 only\n"
    "  -6, --inet6-only        connect over IPv6 only\n"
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
    "      --progress TYPE     bar (a live area on a terminal), line (a line per download\n"
    "                          every 10 s) or none; default: bar on a terminal, else line\n"
    "  -v, --verbose           show each request and response header on standard error\n"
    "  -S, --server-response   show each response header on standard error\n"
    "      --json              print a JSON object per finished download on standard output\n"
    "      --digest ALGORITHM  also compute sha256 or sha512 of each file and show it "
    "(repeatable)\n"
    "      --checksum ALGORITHM:HEX  the file of the one address must have this digest\n"
    "                          (sha256:, sha512:, md5:; also sha-256=HEX)\n"
    "      --checksum-file FILE|URL  each file must have the digest a line of FILE (or of\n"
    "                          what URL serves) gives for its name (sha256sum's, md5sum's\n"
    "                          or the BSD format)\n"
    "      --digest-file FILE  write a line per file that sha256sum -c (or sha512sum -c)\n"
    "                          checks in the output directory\n"
    "      --no-discover-checksum  neither ask for nor check the digests a server sends\n"
    "                          (Repr-Digest, Content-Digest, Digest), nor look for\n"
    "                          NAME.sha256 or SHA256SUMS beside a file\n"
    "  -q, --quiet             print no report lines, progress or summary\n"
    "      --config FILE       read options from FILE instead of\n"
    "                          ~/.config/tovask/tovask-get.conf\n"
    "      --no-config         read no configuration file\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "The words debug, file, append, perthread, verbose, window and memtest turn on\n"
    "the diagnostics log (see the README).\n"
    "\n"
    "Exit status (when downloads fail in different ways, the lowest above 1 wins):\n"
    "   0 every download succeeded\n"
    "   1 a generic failure, an interrupt\n"
    "   2 a usage or configuration error\n"
    "   3 a file could not be written\n"
    "   4 a network failure (name, connection, proxy)\n"
    "   5 a TLS certificate was refused\n"
    "   6 credentials were missing or refused (401, 407)\n"
    "   7 a protocol error (a broken answer, a redirect not followed)\n"
    "   8 the server answered with an error (404, 500)\n"
    "  32 a file is not the one its checksum names (kept as NAME.tovask-bad)\n";

// Codes for long options that have no letter; starting at 1000 keeps them apart from every letter
// getopt_long can return and from the '?' and ':' it returns on errors. Apply switches on the same
// codes.
enum {
    NO_TRAVERSE = 1000,
    INSECURE,
    HTTP1,
    HTTP2_PRIOR,
    NO_DISPOSITION,
    LIMIT_RATE,
    PROXY,
    NO_PROXY,
    XATTR_FULL,
    KEEP_LISTINGS,
    CONNECT_TIMEOUT,
    MAX_REDIRECT,
    CONTENT_DISPOSITION,
    NO_CLOBBER,
    SPIDER,
    USER,
    PASSWORD,
    ASK_PASSWORD,
    NO_NETRC,
    COMPRESSED,
    CA_CERTIFICATE,
    CA_DIRECTORY,
    PROGRESS,
    JSON,
    CONFIG,
    NO_CONFIG,
    DIGEST,
    CHECKSUM,
    CHECKSUM_FILE,
    DIGEST_FILE,
    NO_DISCOVER,
};

// Maps each long name to the letter or code that Apply handles, and aliases share a code.
// ReadConfig looks names up here exactly, while TakesNextArgument and Unknown match by prefix, so
// has_arg here also decides whether the sweep in GetOptions_Parse keeps the next word as a value.
// Every loop over it stops at the all-null entry.
const option LONG_OPTIONS[] = {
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
    {"no-clobber", no_argument, nullptr, NO_CLOBBER},
    {"spider", no_argument, nullptr, SPIDER},
    {"limit-rate", required_argument, nullptr, LIMIT_RATE},
    {"proxy", required_argument, nullptr, PROXY},
    {"no-proxy", no_argument, nullptr, NO_PROXY},
    {"tries", required_argument, nullptr, 't'},
    {"split", required_argument, nullptr, 's'},
    {"min-split-size", required_argument, nullptr, 'k'},
    {"header", required_argument, nullptr, 'H'},
    {"post", required_argument, nullptr, 'd'},
    {"user", required_argument, nullptr, USER},
    {"http-user", required_argument, nullptr, USER}, // wget's spelling
    {"password", required_argument, nullptr, PASSWORD},
    {"http-password", required_argument, nullptr, PASSWORD}, // wget's spelling
    {"ask-password", no_argument, nullptr, ASK_PASSWORD},
    {"no-netrc", no_argument, nullptr, NO_NETRC},
    {"compressed", no_argument, nullptr, COMPRESSED},
    {"no-traverse", no_argument, nullptr, NO_TRAVERSE},
    {"level", required_argument, nullptr, 'l'},
    {"ca-certificate", required_argument, nullptr, CA_CERTIFICATE},
    {"cacert", required_argument, nullptr, CA_CERTIFICATE}, // curl's spelling
    {"ca-directory", required_argument, nullptr, CA_DIRECTORY},
    {"capath", required_argument, nullptr, CA_DIRECTORY}, // curl's spelling
    {"insecure", no_argument, nullptr, INSECURE},
    {"http1.1", no_argument, nullptr, HTTP1},
    {"http2-prior-knowledge", no_argument, nullptr, HTTP2_PRIOR},
    {"inet4-only", no_argument, nullptr, '4'},
    {"inet6-only", no_argument, nullptr, '6'},
    {"xattr-full", no_argument, nullptr, XATTR_FULL},
    {"keep-listings", no_argument, nullptr, KEEP_LISTINGS},
    {"page-requisites", no_argument, nullptr, 'p'},
    {"no-content-disposition", no_argument, nullptr, NO_DISPOSITION},
    {"progress", required_argument, nullptr, PROGRESS},
    {"verbose", no_argument, nullptr, 'v'},
    {"server-response", no_argument, nullptr, 'S'},
    {"json", no_argument, nullptr, JSON},
    {"digest", required_argument, nullptr, DIGEST},
    {"checksum", required_argument, nullptr, CHECKSUM},
    {"checksum-file", required_argument, nullptr, CHECKSUM_FILE},
    {"digest-file", required_argument, nullptr, DIGEST_FILE},
    {"no-discover-checksum", no_argument, nullptr, NO_DISCOVER},
    {"quiet", no_argument, nullptr, 'q'},
    {"config", required_argument, nullptr, CONFIG},
    {"no-config", no_argument, nullptr, NO_CONFIG},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes getopt_long return ':' rather than '?' when a value is missing, so
// ParseWords can tell "needs a value" from "unknown". A letter followed by ':' takes a value;
// TakesNextArgument searches from SHORT_OPTIONS + 1 to step over that leading colon.
const char SHORT_OPTIONS[] = ":o:O:i:j:cNt:s:k:H:d:l:pqhVT:U:vS46";

// Where the words being read come from: "" for the command line, else
// "FILE:LINE: " of the configuration file.
std::string reading;

// Matches the words without regard to case, bare or after a single '-' or '/': "-Debug" and
// "/window" match, but "--debug" does not, because one dash is left in front of "debug".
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

// Only a whole decimal number from low to high passes; empty text, trailing characters ("4x") or a
// value out of range end with a usage error. For example, ParseNumber("300", "thread count", 1,
// 256) stops with "invalid thread count '300'". An overflowing number comes back from strtol at
// its limit and fails the range check.
int ParseNumber(const char *text, const char *what, int low, int high) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high)
        GetOptions_UsageError(std::string("invalid ") + what + " '" + text + "'");
    return (int)value;
}

// The word getopt stopped at: a letter of a cluster ("-np" stops at 'n'
// with optind still on it, or past it at the cluster's end), else the
// whole long option.
std::string Offending(const std::vector<char *> &rest, int index, int letter) {
    if (letter)
        return std::string("-") + (char)letter;
    // After a failing long option, optind has already moved past it, so its word sits at index -
    // 1. A value after '=' is cut off, so "--outptu=x" is reported as "--outptu".
    const char *word = rest[(size_t)(index > 0 ? index - 1 : 0)];
    const char *equals = strchr(word, '=');
    return equals ? std::string(word, (size_t)(equals - word)) : std::string(word);
}

// "unknown option '--x'", or for a beginning of several long names
// "ambiguous option '--in' (--input-file, --insecure)".
std::string Unknown(const std::string &word) {
    // Collects every long name that begins with the text after "--".
    std::string candidates;
    if (word.size() > 2 && word.compare(0, 2, "--") == 0)
        for (const option *entry = LONG_OPTIONS; entry->name; entry++)
            if (strncmp(entry->name, word.c_str() + 2, word.size() - 2) == 0)
                candidates += (candidates.empty() ? "--" : ", --") + std::string(entry->name);
    // A comma means at least two names matched. For example, "--time" gives "ambiguous option
    // '--time' (--timeout, --timestamping)"; a single match or none gives "unknown".
    if (candidates.find(',') != std::string::npos)
        return "ambiguous option '" + word + "' (" + candidates + ")";
    return "unknown option '" + word + "'";
}

// 1 when the argument is an option that takes the next argument as its
// value: "-o DIR", "--output-dir DIR", or a cluster ending in one ("-qo DIR").
bool TakesNextArgument(const char *argument) {
    // A lone "-" and words that are not options, such as addresses, never take the next word.
    if (argument[0] != '-' || !argument[1])
        return false;
    if (argument[1] == '-') { // getopt takes any unambiguous beginning of a name
        // "--name=value" already carries its value.
        if (strchr(argument, '='))
            return false;
        // The rule mirrors getopt_long: an exact name decides alone; otherwise the prefix takes a
        // value only when every name it matches does. "--out" matches output-dir, output and
        // output-document, which all take one, so it does; "--ti" also matches timestamping, so it
        // does not.
        size_t length = strlen(argument) - 2;
        int matches = 0, taking = 0;
        for (const option *entry = LONG_OPTIONS; entry->name; entry++) {
            // A bare "--" (length 0) matches nothing here.
            if (length == 0 || strncmp(entry->name, argument + 2, length) != 0)
                continue;
            if (strlen(entry->name) == length) // an exact name decides
                return entry->has_arg == required_argument;
            matches++;
            taking += entry->has_arg == required_argument ? 1 : 0;
        }
        return matches > 0 && taking == matches;
    }
    // Walks a cluster letter by letter: the first letter that takes a value ends the cluster.
    // "-qo" has 'o' last, so the next word is its value, but "-qoDIR" carries its own value.
    // Letters missing from SHORT_OPTIONS are skipped, so "-nc" takes nothing.
    for (const char *c = argument + 1; *c; c++) {
        const char *at = strchr(SHORT_OPTIONS + 1, *c);
        if (at && at[1] == ':')
            return c[1] == 0; // the value is the rest of this argument, or the next one
    }
    return false;
}

// "-" reads all of standard input; any other name is read whole in binary, and a file that cannot
// be opened ends with a usage error.
std::string ReadInput(const std::string &name) {
    std::stringstream content;
    if (name == "-") {
        content << std::cin.rdbuf();
    } else {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            GetOptions_UsageError("cannot read '" + name + "'");
        content << in.rdbuf();
    }
    return content.str();
}

// Only the text before the first ':' counts, so "bar:force" is bar, and "dot" is accepted as line.
// Any other word ends with a usage error.
int ProgressMode(const char *value) {
    std::string type(value, strcspn(value, ":")); // wget's "bar:force"
    if (type == "bar")
        return PROGRESS_BAR;
    if (type == "line" || type == "dot")
        return PROGRESS_LINE;
    if (type == "none")
        return PROGRESS_NONE;
    GetOptions_UsageError(std::string("invalid progress '") + value + "' (bar, line or none)");
}

// Called both for configuration lines and for getopt's results, with a null value for options that
// take none. A later call overwrites a scalar field, so the last occurrence wins. A code with no
// case here is ignored.
void Apply(int choice, const char *value, GetOptions *options) {
    switch (choice) {
    case 'o':
        options->output_dir = value;
        break;
    case 'O':
        options->output_file = value;
        break;
    case 'i':
        options->input_files.push_back(value);
        break;
    case 'j':
        // The range is 1 to 256; "-j 0" or "-j 300" ends with a usage error.
        options->threads = ParseNumber(value, "thread count", 1, 256);
        break;
    case 'c':
        options->resume = true;
        break;
    case 'N':
        options->timestamping = true;
        break;
    case NO_CLOBBER:
        options->no_clobber = true;
        break;
    case SPIDER:
        options->spider = true;
        break;
    case PROXY:
        options->proxy = value;
        break;
    case NO_PROXY:
        options->no_proxy = true;
        break;
    case LIMIT_RATE:
        // A false return from RateLimit_ParseRate ends with a usage error, and the error message
        // shows the text as given.
        if (!RateLimit_ParseRate(value, &options->rate))
            GetOptions_UsageError(std::string("invalid rate '") + value + "'");
        break;
    case 't':
        options->tries = ParseNumber(value, "number of tries", 1, 1000);
        break;
    case 's':
        options->split = ParseNumber(value, "number of connections", 1, DOWNLOAD_SPLIT_MAX);
        break;
    case 'k':
        // The bounds are 1 << 20 = 1048576 and 1 << 30 = 1073741824 bytes, so the parsed size must
        // lie between 1M and 1G.
        if (!RateLimit_ParseRate(value, &options->split_min) || options->split_min < (1 << 20) ||
            options->split_min > (1 << 30))
            GetOptions_UsageError(std::string("invalid part size '") + value + "' (1M to 1G)");
        break;
    case 'H':
        // A CR or LF is rejected before the header is added, so one -H value can never become two
        // header lines.
        if (strpbrk(value, "\r\n"))
            GetOptions_UsageError("a header value may not hold a line break");
        if (!DownloadOptions_AddHeader(options->request, value))
            GetOptions_UsageError(std::string("a header needs 'Name: value', not '") + value + "'");
        break;
    case 'd':
        if (strpbrk(value, "\r\n"))
            GetOptions_UsageError("a form field may not hold a line break");
        if (!DownloadOptions_AddField(options->request, value))
            GetOptions_UsageError(std::string("a form field needs 'name=value', not '") + value +
                                  "'");
        break;
    case USER:
        options->user = value;
        break;
    case PASSWORD:
        options->password = value;
        options->password_given = true;
        break;
    case ASK_PASSWORD:
        options->ask_password = true;
        break;
    case NO_NETRC:
        options->netrc = false;
        break;
    case COMPRESSED:
        DownloadOptions_SetCompressed(options->request, 1);
        break;
    case NO_TRAVERSE:
        // Level 0 is set only here: "-l 0" is turned into DOWNLOAD_LEVEL_UNLIMITED below, so 0 in
        // the field always comes from --no-traverse.
        options->level = 0;
        break;
    case 'l': // 0 or inf: no limit, as in wget
        // "inf" maps to 0 first, so "-l inf" and "-l 0" both end as DOWNLOAD_LEVEL_UNLIMITED,
        // while "-l 3" stays 3.
        options->level =
            String_EqualsNoCase(value, "inf") ? 0 : ParseNumber(value, "level", 0, 1000);
        if (options->level == 0)
            options->level = DOWNLOAD_LEVEL_UNLIMITED;
        break;
    case CA_CERTIFICATE:
        options->ca_file = value;
        break;
    case CA_DIRECTORY:
        options->ca_directory = value;
        break;
    case INSECURE:
        DownloadOptions_SetInsecure(options->request, 1);
        break;
    case HTTP1:
    case HTTP2_PRIOR:
        // Both options share one setter: --http1.1 passes TOVASK_HTTP1 and --http2-prior-knowledge
        // passes TOVASK_HTTP2_PRIOR.
        DownloadOptions_SetHttp2(options->request,
                                 choice == HTTP1 ? TOVASK_HTTP1 : TOVASK_HTTP2_PRIOR);
        break;
    case '4':
    case '6':
        DownloadOptions_SetFamily(options->request, choice == '4' ? 4 : 6);
        break;
    case NO_DISPOSITION:
        options->no_disposition = true;
        break;
    case KEEP_LISTINGS:
        options->keep_listings = true;
        break;
    case 'p':
        options->requisites = true;
        break;
    case 'T': { // seconds: every read and every connect
        // 1 to 3600 seconds become 1000 to 3,600,000 ms, well within int32_t; "-T 30" passes 30000
        // as both timeouts.
        int32_t ms = ParseNumber(value, "timeout", 1, 3600) * 1000;
        DownloadOptions_SetTimeouts(options->request, ms, ms);
        break;
    }
    case CONNECT_TIMEOUT:
        // Only the second argument carries the value here, so "--connect-timeout 5" passes 0 and
        // 5000.
        DownloadOptions_SetTimeouts(options->request, 0,
                                    ParseNumber(value, "connect timeout", 1, 3600) * 1000);
        break;
    case 'U':
        // The user agent travels as an ordinary User-Agent request header, built as "User-Agent: "
        // plus the text.
        if (!DownloadOptions_AddHeader(options->request,
                                       (std::string("User-Agent: ") + value).c_str()))
            GetOptions_UsageError("a user agent has no line break");
        break;
    case MAX_REDIRECT:
        DownloadOptions_SetMaxRedirects(options->request,
                                        ParseNumber(value, "number of redirects", 0, 1000));
        break;
    case CONTENT_DISPOSITION: // the default: accepted for wget's users
        options->no_disposition = false;
        break;
    case XATTR_FULL:
        DownloadOptions_SetFullOrigin(options->request, 1);
        break;
    case PROGRESS:
        options->progress = ProgressMode(value);
        break;
    case 'v':
        DownloadOptions_SetTrace(options->request,
                                 DOWNLOAD_TRACE_REQUEST | DOWNLOAD_TRACE_RESPONSE);
        break;
    case 'S':
        DownloadOptions_SetTrace(options->request, DOWNLOAD_TRACE_RESPONSE);
        break;
    case JSON:
        options->json = true;
        break;
    case DIGEST: {
        uint32_t algorithm = DownloadHashes_FromName(value, strlen(value));
        if (!algorithm)
            GetOptions_UsageError(std::string("unknown digest '") + value +
                                  "' (md5, sha256 or sha512)");
        DownloadOptions_AddDigests(options->request, algorithm);
        // Only the first --digest becomes manifest_algorithm; later ones just add digests. For
        // example, "--digest sha512 --digest sha256" leaves sha512 as the manifest's algorithm.
        if (!options->manifest_algorithm)
            options->manifest_algorithm = algorithm;
        break;
    }
    case CHECKSUM:
        if (!DownloadOptions_SetChecksum(options->request, value))
            GetOptions_UsageError(std::string("invalid checksum '") + value +
                                  "' (sha256:HEX, sha512:HEX or md5:HEX)");
        options->checksum_given = true;
        break;
    case CHECKSUM_FILE: {
        // An http or https address, matched without regard to case, is only stored here. A local
        // file, or "-" for standard input, is read at once and handed over with its name, and a
        // file with no checksum line ends with a usage error.
        if (String_StartsWithNoCase(value, "http://") ||
            String_StartsWithNoCase(value, "https://")) {
            options->checksum_urls.push_back(value); // fetched once the network is up
            break;
        }
        std::string text = ReadInput(value);
        if (!DownloadOptions_AddChecksumFile(options->request, text.data(), (int64_t)text.size(),
                                             value))
            GetOptions_UsageError(std::string("no checksum line in '") + value + "'");
        break;
    }
    case DIGEST_FILE:
        options->digest_file = value;
        break;
    case NO_DISCOVER:
        DownloadOptions_SetDiscover(options->request, 0);
        break;
    case 'q':
        options->quiet = true;
        break;
    case CONFIG:
    // GetOptions_Parse has already acted on these, so the copies getopt still sees do nothing
    // here.
    case NO_CONFIG: // read before everything else
        break;
    case 'h':
        std::cout << HELP;
        exit(0);
    case 'V':
        std::cout << VERSION << "\n";
        exit(0);
    }
}

// Reads the words as getopt does, applying each option; the addresses go
// to options->urls.
void ParseWords(std::vector<char *> &rest, GetOptions *options) {
    // With opterr at 0 getopt prints nothing itself; every error goes through
    // GetOptions_UsageError so it carries the same prefix and exit code.
    opterr = 0;
    optind = 0; // getopt starts again, as for a new command line
    int count = (int)rest.size(), choice;
    // GNU getopt_long moves non-option words behind the options as it goes and stops at "--", so
    // the addresses are left from optind on.
    while ((choice = getopt_long(count, rest.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        if (choice == ':')
            GetOptions_UsageError("option '" + Offending(rest, optind, optopt) + "' needs a value");
        if (choice == '?')
            GetOptions_UsageError(Unknown(Offending(rest, optind, optopt)));
        Apply(choice, optarg, options);
    }
    // Every word from optind on is an address, kept in its command-line order.
    for (int i = optind; i < count; i++)
        options->urls.push_back(rest[i]);
}

// The configuration file's place: $XDG_CONFIG_HOME/tovask, else
// ~/.config/tovask; "" when neither is known.
std::string DefaultConfig(void) {
    // A relative XDG_CONFIG_HOME is ignored. For example, XDG_CONFIG_HOME=/x gives
    // "/x/tovask/tovask-get.conf", otherwise HOME=/home/a gives
    // "/home/a/.config/tovask/tovask-get.conf".
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/tovask/tovask-get.conf";
    const char *home = getenv("HOME");
    return home && home[0] ? std::string(home) + "/.config/tovask/tovask-get.conf" : "";
}

std::string Trimmed(const std::string &text) {
    // Strips spaces, tabs and '\r', so a file with CRLF line ends reads the same; a blank line
    // becomes "".
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// "name = value", "name value" or "name" a line; '#' starts a comment line.
// A value of on, yes or true for an option without one means the option;
// off, no or false leaves it out.
void ReadConfig(const std::string &path, bool named, GetOptions *options) {
    // A default file that is absent is skipped silently; only a file named by --config must exist.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (named)
            GetOptions_UsageError("cannot read the configuration file '" + path + "'");
        return;
    }
    std::string line;
    // number counts blank and comment lines too, so messages name the line as it stands in the
    // file.
    for (int number = 1; std::getline(in, line); number++) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The prefix is set only for lines that get applied, so errors raised inside Apply also
        // say where they came from.
        reading = path + ":" + std::to_string(number) + ": ";
        // The name ends at the first '=', space or tab. "threads = 8" and "threads=8" both give
        // the name "threads" and the value "8", and "quiet" alone gives an empty value.
        size_t split = line.find_first_of("= \t");
        std::string name = Trimmed(line.substr(0, split));
        std::string value = split == std::string::npos ? "" : Trimmed(line.substr(split));
        // Only one '=' is removed after trimming, so "header = = x" keeps "= x" as its value.
        if (!value.empty() && value[0] == '=')
            value = Trimmed(value.substr(1));
        const option *known = nullptr;
        // Only exact long names count: no letters and no prefixes, though aliases such as
        // "continue" are accepted.
        for (const option *entry = LONG_OPTIONS; entry->name; entry++)
            if (name == entry->name)
                known = entry;
        // config, no-config, help and version are refused, so a file can neither name another file
        // nor end the program.
        if (!known || known->val == CONFIG || known->val == NO_CONFIG || known->val == 'h' ||
            known->val == 'V')
            GetOptions_UsageError("unknown option '" + name + "'");
        if (known->has_arg == no_argument) {
            // off, no, false and 0 skip the line; on, yes, true, 1 or nothing apply the option;
            // any other value is an error.
            if (value == "off" || value == "no" || value == "false" || value == "0")
                continue;
            if (!value.empty() && value != "on" && value != "yes" && value != "true" &&
                value != "1")
                GetOptions_UsageError("option '" + name + "' takes no value");
            Apply(known->val, nullptr, options);
        } else {
            if (value.empty())
                GetOptions_UsageError("option '" + name + "' needs a value");
            Apply(known->val, value.c_str(), options);
        }
    }
    // Cleared so that errors from the command line that follows carry no file prefix.
    reading.clear();
}

} // namespace

void GetOptions_UsageError(const std::string &problem) {
    // reading is empty for the command line and "FILE:LINE: " while a configuration line is
    // applied.
    std::cerr << "tovask-get: " << reading << problem << "; try 'tovask-get --help'\n";
    exit(DOWNLOAD_EXIT_USAGE);
}

void GetOptions_Parse(int argc, char **argv, GetOptions *options) {
    // The request is created before anything else, because Apply's setters write into
    // options->request.
    DownloadOptions_Create(&options->request);
    // rest[0] is the program name, since getopt_long starts reading at index 1.
    std::vector<char *> rest = {argv[0]};
    // A static array gives rest a writable char * that lives as long as the program, which a
    // string literal would not.
    static char no_clobber[] = "--no-clobber";
    std::string config = DefaultConfig();
    bool config_named = false, options_end = false;
    // The diagnostics words may stand anywhere, but an option's value is
    // never one of them ("-o debug" saves into "debug").
    for (int i = 1; i < argc; i++) {
        // After "--" no word is treated specially; "--" itself still goes into rest, so getopt
        // stops there too.
        if (!options_end && strcmp(argv[i], "--") == 0)
            options_end = true;
        // Diagnostics words are kept out of rest, so getopt never reports them as addresses.
        if (!options_end && IsDiagnosticsWord(argv[i])) {
            options->diagnostics.push_back(argv[i]);
            continue;
        }
        // This is worked out before the checks below because the --config branch uses it. An
        // option that is the last word goes on alone, and getopt then reports the missing value.
        bool takes = !options_end && TakesNextArgument(argv[i]) && i + 1 < argc;
        // getopt would read "-nc" as the cluster -n -c and reject the 'n', so the exact word is
        // replaced by "--no-clobber".
        if (!options_end && strcmp(argv[i], "-nc") == 0) { // wget's two-letter option
            rest.push_back(no_clobber);
            continue;
        }
        // Order matters: "--no-config --config f" reads f, but "--config f --no-config" reads no
        // file.
        if (!options_end && (strcmp(argv[i], "--no-config") == 0))
            config.clear();
        // The 8-character compare catches "--config" and "--config=FILE"; the check below leaves
        // out longer names that merely begin with "--config".
        if (!options_end && strncmp(argv[i], "--config", 8) == 0) {
            const char *value = argv[i][8] == '=' ? argv[i] + 9 : takes ? argv[i + 1] : nullptr;
            if (argv[i][8] == '=' || argv[i][8] == 0) {
                if (!value)
                    GetOptions_UsageError("option '--config' needs a value");
                config = value;
                config_named = true;
            }
        }
        // The word still goes to getopt, which checks it again and, for --config, meets the value
        // it needs; a value kept by the sweep follows its option directly.
        rest.push_back(argv[i]);
        if (takes)
            rest.push_back(argv[++i]);
    }
    // The file is applied before the command line, so the command line's settings come last and
    // win.
    if (!config.empty())
        ReadConfig(config, config_named, options);
    ParseWords(rest, options);
}

void GetOptions_ReadInputFiles(GetOptions *options) {
    // Addresses from each file are appended after those from the command line, file by file in the
    // order -i named them.
    for (const std::string &name : options->input_files) {
        std::string content = ReadInput(name);
        const char *cursor = content.c_str();
        // The buffer is one byte longer than the whole content, so even a file that is one single
        // line fits with its terminator.
        std::vector<char> line(content.size() + 1); // a line of any length
        while (Download_NextAddressLine(&cursor, line.data(), (int32_t)line.size()))
            options->urls.push_back(line.data());
    }
}

void GetOptions_SetDiagnosticsCommandLine(const char *program, const GetOptions &options) {
    // The program name comes first, in argv[0]'s place, followed by the diagnostics words in the
    // order they were given.
    std::vector<std::string> words = {program};
    words.insert(words.end(), options.diagnostics.begin(), options.diagnostics.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    Platform_SetArguments((int)argv.size(), argv.data());
}
