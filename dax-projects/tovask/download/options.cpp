// The user's request options, read once by a front end and applied to
// every transfer of the run's jobs.
#include "download/download.h"
#include "download/job.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct DownloadOptionsStruct {
    std::vector<std::pair<std::string, std::string>> headers, fields;
    int32_t post = 0;
    int32_t insecure = 0;
    int32_t full_origin = 0;
    int32_t read_timeout = 0, connect_timeout = 0; // milliseconds; 0: the socket's own
    int32_t max_redirects = -1;                    // -1: the transfer's own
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

int DownloadOptions_HasHeader(const DownloadOptionsStruct *options, const char *name) {
    if (!options)
        return 0;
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

int DownloadOptions_SetFullOrigin(DownloadOptionsStruct *options, int32_t full) {
    DEBUG_ASSERT_POINTER(options);
    options->full_origin = full;
    return 1;
}

int DownloadOptions_SetTimeouts(DownloadOptionsStruct *options, int32_t read, int32_t connect) {
    DEBUG_ASSERT_POINTER(options);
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
    Tovask_SetFullOrigin(transfer, options->full_origin);
    Tovask_SetMaxRedirects(transfer, options->max_redirects);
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
}
