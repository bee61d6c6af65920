// The user's request options, read once by a front end and applied to
// every transfer of the run's jobs.
#include "download/checksums.h"
#include "download/download.h"
#include "download/job.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Front ends fill this record through the Set and Add calls below. DownloadJob_ApplyOptions copies
// it onto each transfer, and the checksum lookups read it for each job. Its sums book is made with
// the record but is destroyed by DownloadOptions_Destroy, not by a destructor.
struct DownloadOptionsStruct {
    // Name/value pairs in the order they were added; they reach each transfer in that order, and
    // duplicates are kept.
    std::vector<std::pair<std::string, std::string>> headers, fields;
    int32_t post = 0;
    int32_t insecure = 0;
    // Only the http1.1 and http2-prior-knowledge words of ReadWords, or SetHttp2, change this from
    // offered.
    int32_t http2 = TOVASK_HTTP2_OFFERED;
    int32_t full_origin = 0;
    int32_t read_timeout = 0, connect_timeout = 0; // milliseconds; 0: the socket's own
    int32_t max_redirects = -1;                    // -1: the transfer's own
    std::string proxy_http, proxy_https, no_proxy;
    int32_t credentials = 0; // --user was given
    std::string user, password;
    // Tells an empty password that was given apart from none at all: only when this is 0 may a
    // fitting .netrc entry supply the password for --user.
    int32_t password_given = 0;
    std::vector<NetrcEntry> netrc;
    int32_t compressed = 0;
    int32_t family = 0;
    uint32_t trace = 0;
    uint32_t digests = 0;   // --digest: computed and shown for every file
    DownloadChecksum given; // --checksum, for the addresses of the run
    // Keyed by the name as the sums file wrote it, either a path below the output directory or a
    // bare file name; a later line with the same name replaces the earlier one.
    std::unordered_map<std::string, DownloadChecksum> named; // sum files' lines
    // The OR of every algorithm a checksum of the run may need, so each file is hashed with all of
    // them before it is known which sum applies.
    uint32_t checked = 0; // the algorithms of every checksum known
    int32_t discover = 1; // digest fields asked for and checked
    DownloadSumsBookStruct *sums = DownloadSumsBook_Create(); // directories' sums files
};

// ---- .netrc ------------------------------------------------------------------

// The next word of a .netrc text: blanks end it, a double-quoted one may
// hold them (\" and \\ escaped); false at the end.
static bool NextWord(const char *&at, std::string &word) {
    // Line breaks count as blanks, so .netrc words are read the same whether an entry is on one
    // line or spread over several.
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
        at++;
    if (!*at)
        return false;
    word.clear();
    if (*at == '"') {
        // A backslash takes the next character literally; an unclosed quote runs to the end of the
        // text. For example, "my \"pass\"" gives my "pass".
        for (at++; *at && *at != '"'; at++) {
            if (*at == '\\' && at[1])
                at++;
            word += *at;
        }
        // The closing quote is consumed so the next call starts after it.
        if (*at == '"')
            at++;
        return true;
    }
    while (*at && *at != ' ' && *at != '\t' && *at != '\n' && *at != '\r')
        word += *at++;
    return true;
}

std::vector<NetrcEntry> Download_ParseNetrc(const char *text) {
    std::vector<NetrcEntry> entries;
    const char *at = text;
    std::string word;
    while (NextWord(at, word)) {
        // Each machine or default word starts an entry; login and password set fields of the last
        // one, and login or password before any entry is skipped as a plain word.
        if (word == "machine" || word == "default") {
            NetrcEntry entry;
            entry.is_default = word == "default";
            // A machine word at the end of the text, with no name after it, ends the parse; the
            // entries read so far are still returned.
            if (!entry.is_default && !NextWord(at, entry.machine))
                break;
            entries.push_back(entry);
        } else if ((word == "login" || word == "password" || word == "account") &&
                   !entries.empty()) {
            std::string value;
            if (!NextWord(at, value))
                break;
            // The value of an account word is read so that it is not taken as a keyword, and then
            // dropped.
            if (word == "login")
                entries.back().login = value;
            else if (word == "password")
                entries.back().password = value;
        } else if (word == "macdef") { // a macro runs to the next empty line
            // Without a blank line after it, the rest of the text is skipped.
            const char *end = strstr(at, "\n\n");
            at = end ? end + 2 : at + strlen(at);
        }
    }
    return entries;
}

// The entry of the host, else the default one; null when neither is.
const NetrcEntry *Download_FindNetrc(const std::vector<NetrcEntry> &entries, const char *host) {
    // An exact host match wins wherever the default entry sits; for example, with "default" listed
    // before "machine a.org", host A.ORG still gets the a.org entry.
    for (const NetrcEntry &entry : entries)
        if (!entry.is_default && String_EqualsNoCase(entry.machine.c_str(), host))
            return &entry;
    for (const NetrcEntry &entry : entries)
        if (entry.is_default)
            return &entry;
    return nullptr;
}

// ---- The record -----------------------------------------------------------------

int DownloadOptions_Create(DownloadOptionsStruct **options) {
    DEBUG_ASSERT_POINTER(options);
    *options = new (std::nothrow) DownloadOptionsStruct;
    return *options != nullptr;
}

int DownloadOptions_Destroy(DownloadOptionsStruct **options) {
    DEBUG_ASSERT_POINTER(options);
    // Destroy accepts a null record. The sums book is freed by hand first because the struct's
    // destructor does not free it.
    if (*options)
        DownloadSumsBook_Destroy(&(*options)->sums);
    delete *options;
    *options = nullptr;
    return 1;
}

// Adds "name<separator>value" to the list (blanks after the separator
// skipped when asked); false for no separator, no name or a line break.
static bool AddOption(std::vector<std::pair<std::string, std::string>> &list, const char *text,
                      char separator, bool blanks) {
    // The first separator splits the text, so "X-A: b:c" gives name "X-A" and value "b:c". The
    // check at == text refuses an empty name, and any CR or LF refuses the whole line, so one
    // value cannot add further lines to the request.
    const char *at = strchr(text, separator);
    if (!at || at == text || strpbrk(text, "\r\n"))
        return false;
    const char *value = at + 1;
    // Only spaces are skipped, never tabs, and only for headers; a field's value keeps its leading
    // blanks.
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
    // A field is only sent in a body, so the first accepted field turns the request into a POST; a
    // refused one leaves the method as it was.
    options->post = 1;
    return 1;
}

int DownloadOptions_HasHeader(const DownloadOptionsStruct *options, const char *name) {
    if (!options)
        return 0;
    // Names compare without case, so "accept-encoding" from the user also stops the default
    // Accept-Encoding header added in DownloadJob_ApplyOptions.
    for (const auto &header : options->headers)
        if (String_EqualsNoCase(header.first.c_str(), name))
            return 1;
    return 0;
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

int DownloadOptions_SetHttp2(DownloadOptionsStruct *options, int32_t mode) {
    DEBUG_ASSERT_POINTER(options);
    options->http2 = mode;
    return 1;
}

int DownloadOptions_SetFullOrigin(DownloadOptionsStruct *options, int32_t full) {
    DEBUG_ASSERT_POINTER(options);
    options->full_origin = full;
    return 1;
}

int DownloadOptions_SetTimeouts(DownloadOptionsStruct *options, int32_t read, int32_t connect) {
    DEBUG_ASSERT_POINTER(options);
    // A value of zero or below keeps the earlier setting, so a caller can set one timeout and pass
    // 0 for the other.
    if (read > 0)
        options->read_timeout = read;
    if (connect > 0)
        options->connect_timeout = connect;
    return 1;
}

int DownloadOptions_SetMaxRedirects(DownloadOptionsStruct *options, int32_t most) {
    DEBUG_ASSERT_POINTER(options);
    options->max_redirects = most;
    return 1;
}

int DownloadOptions_SetCredentials(DownloadOptionsStruct *options, const char *user,
                                   const char *password) {
    DEBUG_ASSERT_POINTER(options);
    // A null user clears --user; a null password leaves the password to .netrc (see
    // password_given).
    options->credentials = user ? 1 : 0;
    options->user = user ? user : "";
    options->password = password ? password : "";
    options->password_given = password ? 1 : 0;
    return 1;
}

int DownloadOptions_SetNetrc(DownloadOptionsStruct *options, const char *text) {
    DEBUG_ASSERT_POINTER(options);
    // Replaces the whole list; null text gives an empty list, which turns .netrc off.
    options->netrc = Download_ParseNetrc(text ? text : "");
    return 1;
}

int DownloadOptions_SetCompressed(DownloadOptionsStruct *options, int32_t compressed) {
    DEBUG_ASSERT_POINTER(options);
    options->compressed = compressed;
    return 1;
}

int DownloadOptions_SetFamily(DownloadOptionsStruct *options, int32_t family) {
    DEBUG_ASSERT_POINTER(options);
    options->family = family;
    return 1;
}

int DownloadOptions_AddDigests(DownloadOptionsStruct *options, uint32_t algorithms) {
    DEBUG_ASSERT_POINTER(options);
    // Only the SHA-256 and SHA-512 bits are kept; they add to those of earlier calls and are never
    // cleared.
    options->digests |= algorithms & (DOWNLOAD_HASH_SHA256 | DOWNLOAD_HASH_SHA512);
    return 1;
}

uint32_t DownloadOptions_GetDigests(const DownloadOptionsStruct *options) {
    return options ? options->digests : 0;
}

int DownloadOptions_SetChecksum(DownloadOptionsStruct *options, const char *text) {
    DEBUG_ASSERT_POINTER(options);
    DownloadChecksum sum;
    // On a parse failure the earlier --checksum stays, and 0 is returned.
    if (!DownloadChecksums_ParseGiven(text, &sum))
        return 0;
    sum.source = "--checksum";
    options->given = sum;
    options->checked |= sum.algorithm;
    return 1;
}

int DownloadOptions_AddChecksumFile(DownloadOptionsStruct *options, const char *text,
                                    int64_t length, const char *source) {
    DEBUG_ASSERT_POINTER(options);
    int count = 0;
    // Returns the number of lines taken; all of their algorithms go into checked, so files are
    // hashed with them too.
    for (auto &[name, sum] : DownloadChecksums_ParseFile(text, (size_t)length, source)) {
        options->checked |= sum.algorithm;
        options->named[name] = sum;
        count++;
    }
    return count;
}

uint32_t DownloadJob_WantedHashes(DownloadStruct *job) {
    const DownloadOptionsStruct *options = job->options;
    // MD5 is always computed, together with what the sidecar, the job, --digest and the run's
    // known sums ask for.
    return DOWNLOAD_HASH_MD5 | job->sidecar_algorithm | job->digests |
           (options ? options->digests | options->checked : 0);
}

// The sum found beside the file on its server, when nothing else gave one.
static bool PublishedChecksum(DownloadStruct *job, DownloadChecksum *sum) {
    if (!job->sidecar_algorithm)
        return false;
    *sum = {job->sidecar_algorithm, job->sidecar_hex,
            job->sidecar_source ? job->sidecar_source : ""};
    return true;
}

// The digest the answer's fields gave, when no sum of the user's names the
// file, else one published beside it.
static bool FieldChecksum(DownloadStruct *job, DownloadChecksum *sum) {
    // A digest from the answer's header fields comes before a sum published beside the file.
    if (!job->field_algorithm)
        return PublishedChecksum(job, sum);
    *sum = {job->field_algorithm, job->field_hex, std::string("the server's ") + job->field_source};
    return true;
}

DownloadSumsBookStruct *DownloadJob_RunSums(DownloadStruct *job) {
    return job->options ? job->options->sums : nullptr;
}

bool DownloadJob_ExpectedChecksum(DownloadStruct *job, DownloadChecksum *sum) {
    const DownloadOptionsStruct *options = job->options;
    // --checksum applies only to addresses given directly, never to files reached by a link or
    // fetched as requisites.
    if (options && options->given.algorithm && !job->from_link && !job->requisite) {
        *sum = options->given;
        return true;
    }
    const char *path = nullptr;
    // A sums-file lookup needs the transfer's output path; without one, or with no sums-file
    // lines, the server's sums are used.
    if (!options || options->named.empty() || !Tovask_GetOutputFile(job->transfer, &path) || !path)
        return FieldChecksum(job, sum);
    // The path below the output directory, else the file's name alone.
    std::string below = path + std::min<size_t>((size_t)job->root_length, strlen(path));
    while (!below.empty() && below[0] == '/')
        below.erase(0, 1);
    auto found = options->named.find(below);
    if (found == options->named.end())
        found = options->named.find(below.substr(below.rfind('/') + 1));
    if (found == options->named.end())
        return FieldChecksum(job, sum);
    *sum = found->second;
    return true;
}

int DownloadOptions_SetDiscover(DownloadOptionsStruct *options, int32_t discover) {
    DEBUG_ASSERT_POINTER(options);
    options->discover = discover;
    return 1;
}

bool DownloadJob_Discovers(DownloadStruct *job) {
    // Without options, digest fields are always asked for and checked, as the record's default of
    // 1 would do.
    return !job->options || job->options->discover;
}

int DownloadOptions_SetTrace(DownloadOptionsStruct *options, uint32_t trace) {
    DEBUG_ASSERT_POINTER(options);
    // Trace bits add up over calls and are never cleared.
    options->trace |= trace;
    return 1;
}

int DownloadOptions_SetProxies(DownloadOptionsStruct *options, const char *http, const char *https,
                               const char *no_proxy) {
    DEBUG_ASSERT_POINTER(options);
    // Null clears a proxy, but a null no_proxy keeps the earlier list.
    options->proxy_http = http ? http : "";
    options->proxy_https = https ? https : "";
    if (no_proxy)
        options->no_proxy = no_proxy;
    return 1;
}

// The first of the variables that is set and not empty; "" when none is.
static const char *FromEnvironment(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        // Variables that are set but empty are passed over, so an empty lowercase name falls
        // through to its uppercase form.
        const char *value = getenv(name);
        if (value && value[0])
            return value;
    }
    return "";
}

int DownloadOptions_ReadProxyEnvironment(DownloadOptionsStruct *options) {
    const char *all = FromEnvironment({"all_proxy", "ALL_PROXY"});
    // Only the lowercase http_proxy is read. all_proxy fills each scheme that has no proxy of its
    // own: with only all_proxy=p:1 set, both http and https use p:1.
    const char *http = FromEnvironment({"http_proxy"});
    const char *https = FromEnvironment({"https_proxy", "HTTPS_PROXY"});
    return DownloadOptions_SetProxies(options, http[0] ? http : all, https[0] ? https : all,
                                      FromEnvironment({"no_proxy", "NO_PROXY"}));
}

int DownloadOptions_ReadWords(DownloadOptionsStruct *options, int32_t count,
                              const char *const *words) {
    DEBUG_ASSERT_POINTER(options);
    // Index 0 is skipped as the program's name. One leading '-' or '/' is stripped, so "-post" and
    // "/post" both match "post".
    for (int32_t i = 1; i < count; i++) {
        const char *word = words[i] + (words[i][0] == '-' || words[i][0] == '/' ? 1 : 0);
        bool header = String_Equals(word, "header"), post = String_Equals(word, "post");
        if (String_Equals(word, "insecure"))
            options->insecure = 1;
        if (String_Equals(word, "http1.1"))
            options->http2 = TOVASK_HTTP1;
        if (String_Equals(word, "http2-prior-knowledge"))
            options->http2 = TOVASK_HTTP2_PRIOR;
        if (post)
            options->post = 1;
        // header and post take the next word as their value, a header line or a field; at the last
        // word there is no value to take, although post still sets the method.
        if (!(header || post) || i + 1 >= count)
            continue;
        const char *value = words[++i];
        if (!(header ? DownloadOptions_AddHeader(options, value)
                     : DownloadOptions_AddField(options, value))) {
            // A refused value is only logged; the remaining words are still read, and the call
            // always returns 1.
            DEBUG_ERROR("Request option refused [%~s]\n", value);
        }
    }
    return 1;
}

// --user's credentials go to the servers of the addresses given, and to a
// tree's pages on its own server, never to what a page links elsewhere;
// .netrc's to the host they name. An address's own come first.
static void ApplyCredentials(DownloadStruct *job, TovaskStruct *transfer,
                             const DownloadOptionsStruct *options) {
    const UrlStruct *url = DownloadJob_AddressOf(job);
    // User or password written in the address itself override both --user and .netrc.
    if (url->user[0] || url->password[0])
        return;
    const NetrcEntry *netrc = Download_FindNetrc(options->netrc, url->host);
    if (options->credentials && DownloadJob_OnTreeServer(job)) {
        // .netrc supplies --user's password only when its entry has no login or names the same
        // user; otherwise the password sent is empty.
        bool netrc_fits = netrc && (netrc->login.empty() || netrc->login == options->user);
        const char *password = options->password_given ? options->password.c_str()
                               : netrc_fits            ? netrc->password.c_str()
                                                       : "";
        Tovask_SetCredentials(transfer, options->user.c_str(), password);
    } else if (netrc && !netrc->login.empty()) {
        Tovask_SetCredentials(transfer, netrc->login.c_str(), netrc->password.c_str());
    }
}

void DownloadJob_ApplyOptions(DownloadStruct *job, TovaskStruct *transfer) {
    DownloadContextStruct *context = DownloadJob_Context(job);
    // Rate limit and kept connections come from the context and are set even when the job has no
    // options.
    Tovask_SetRateLimit(transfer, DownloadContext_GetRateLimit(context));
    Tovask_SetKeptConnections(transfer, DownloadContext_GetKeptConnections(context));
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
    Tovask_SetFullOrigin(transfer, options->full_origin);
    Tovask_SetMaxRedirects(transfer, options->max_redirects);
    // The socket's current timeouts are read first, so a zero option keeps the socket's own value;
    // the connect option is passed in the second (write) place.
    if (options->read_timeout > 0 || options->connect_timeout > 0) {
        SocketStruct *socket;
        Tovask_GetSocket(transfer, &socket);
        int32_t read = 0, write = 0;
        Socket_GetTimeouts(socket, &read, &write);
        Socket_SetTimeouts(socket, options->read_timeout > 0 ? options->read_timeout : read,
                           options->connect_timeout > 0 ? options->connect_timeout : write);
    }
    if (options->insecure) {
        SocketStruct *socket;
        Tovask_GetSocket(transfer, &socket);
        Socket_SetVerify(socket, 0);
    }
    Tovask_SetFamily(transfer, options->family);
    Tovask_SetHttp2(transfer, options->http2);
    // Both defaults yield to a header of the same name that the user gave.
    if (options->compressed && !DownloadOptions_HasHeader(options, "Accept-Encoding"))
        Tovask_AddUserHeader(transfer, "Accept-Encoding", "gzip, deflate");
    // The digest fields in the answer are what FieldChecksum later checks the file against.
    if (options->discover && !DownloadOptions_HasHeader(options, "Want-Repr-Digest"))
        Tovask_AddUserHeader(transfer, "Want-Repr-Digest", "sha-512=3, sha-256=10");
    // The trace bits travel as the hook's user pointer and are cast back in DownloadJob_ShowHead,
    // so no allocation has to outlive the options.
    if (options->trace)
        Tovask_SetHeadHook(transfer, (void *)(uintptr_t)options->trace, DownloadJob_ShowHead);
    ApplyCredentials(job, transfer, options);
}

// ---- Showing heads ----------------------------------------------------------

static int AppendTo(void *context, const char *piece, int32_t length, int32_t *written) {
    // The whole piece is always taken, so the formatter never has to retry.
    static_cast<std::string *>(context)->append(piece, (size_t)length);
    *written = length;
    return 1;
}

// A format of the program's own, into a string.
static std::string Formatted(const char *format, ...) {
    std::string out;
    va_list arguments;
    va_start(arguments, format);
    String_FormatToSink(format, arguments, &out, AppendTo);
    va_end(arguments);
    return out;
}

static bool IsSecret(const std::string &line) {
    // Each prefix includes the colon, so "Cookie2:" or "Cookies:" are not hidden.
    for (const char *name : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"})
        if (strncasecmp(line.c_str(), name, strlen(name)) == 0)
            return true;
    return false;
}

void DownloadJob_ShowHead(void *user, int32_t sent, const char *head, int32_t length) {
    uint32_t trace = (uint32_t)(uintptr_t)user;
    if (!(trace & (sent ? DOWNLOAD_TRACE_REQUEST : DOWNLOAD_TRACE_RESPONSE)))
        return;
    // -v marks each line's direction as curl does; -S alone indents the
    // answer as wget does.
    const char *mark = !(trace & DOWNLOAD_TRACE_REQUEST) ? "  " : sent ? "> " : "< ";
    std::string text(head, (size_t)length);
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        // Lines are split on CRLF; a last piece without CRLF is still shown, and empty lines, such
        // as the one ending the head, are dropped.
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        if (line.empty())
            continue;
        if (IsSecret(line))
            line = line.substr(0, line.find(':') + 1) + " ***";
        shown += mark + Formatted("%~s", line.c_str()) + "\n"; // a server's text, escaped
    }
    DEBUG_LOCK(); // the head whole, between other lines
    // The head is built in full before printing, so it goes out in one call.
    Debug_PrintToStderr("%s", shown.c_str());
}
