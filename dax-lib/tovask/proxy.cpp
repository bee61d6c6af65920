// Proxy choice, tunnels and proxy credentials.
#include "tovask/proxy.h"
#include "tovask/transfer_internal.h"

#include "base64/base64.h"
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>
#include <string>

// Each call replaces all three fields, and a null argument is stored as "" (no proxy, or an empty
// no_proxy list). The struct is allocated on first use and kept afterwards, so 0 comes only when
// that allocation fails.
int Tovask_SetProxies(TovaskStruct *transfer, const char *http, const char *https,
                      const char *no_proxy) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    auto set = [](std::string &field, const char *text) { field = text ? text : ""; };
    if (!transfer->proxies)
        transfer->proxies = new (std::nothrow) TovaskProxiesStruct;
    if (!transfer->proxies)
        return 0;
    set(transfer->proxies->http, http);
    set(transfer->proxies->https, https);
    set(transfer->proxies->no_proxy, no_proxy);
    return 1;
}

static bool IsAddressLiteral(const std::string &host) {
    // Sixteen bytes holds an IPv6 address, the larger of the two families tried.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// An address literal within a range in CIDR form ("10.0.0.0/8",
// "::1/128"): its first prefix bits equal the range's, in the same family.
static bool InRange(const std::string &host, const std::string &range) {
    size_t slash = range.find('/');
    std::string base = range.substr(0, slash);
    if (!base.empty() && base.front() == '[' && base.back() == ']')
        base = base.substr(1, base.size() - 2);
    const char *digits = range.c_str() + slash + 1;
    char *end = nullptr;
    long prefix = strtol(digits, &end, 10);
    if (end == digits || *end)
        return false;
    unsigned char want[16], have[16];
    // The family comes from the range's base and not from the host. A name such as "example.com"
    // fails inet_pton, so a range never matches a name.
    int family = base.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    long bits = family == AF_INET6 ? 128 : 32;
    if (prefix < 0 || prefix > bits || inet_pton(family, base.c_str(), want) != 1 ||
        inet_pton(family, host.c_str(), have) != 1)
        return false;
    long whole = prefix / 8, rest = prefix % 8;
    if (memcmp(want, have, (size_t)whole) != 0)
        return false;
    unsigned char mask = (unsigned char)(0xFF << (8 - rest));
    // rest is tested first, so a /128 or /32 range never reads want[16] or want[4].
    return rest == 0 || (want[whole] & mask) == (have[whole] & mask);
}

int Tovask_BypassesProxy(const char *no_proxy, const char *host) {
    DEBUG_ASSERT_POINTER(no_proxy);
    DEBUG_ASSERT_POINTER(host);
    std::string name = host;
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    // A trailing dot is dropped so that "example.com." compares like "example.com".
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    std::string list = no_proxy;
    // Using <= also visits the text after the last separator. Empty entries, from "a,,b", ", " or
    // an empty list, are skipped further down, so an empty list bypasses nothing.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find_first_of(", ", start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry == "*")
            return 1;
        // An entry containing '/' is only ever tried as an address range, never as a name.
        if (entry.find('/') != std::string::npos) { // an address range
            if (InRange(name, entry))
                return 1;
            continue;
        }
        if (!entry.empty() && entry.front() == '[') { // [::1] or [::1]:port
            size_t close = entry.find(']');
            entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) { // host:port
            entry.resize(entry.find(':'));
        }
        // Leading dots are removed, so ".example.com" matches both "example.com" itself and names
        // below it.
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        for (char &c : entry)
            c = (char)tolower((unsigned char)c);
        if (entry.empty())
            continue;
        if (name == entry)
            return 1;
        // A name below a domain; an address only ever equals itself.
        if (!IsAddressLiteral(name) && name.size() > entry.size() &&
            name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return 1;
    }
    return 0;
}

int Proxy_Choose(TovaskStruct *transfer) {
    // proxied is reset first, so a run that uses no proxy never inherits the previous run's route.
    TovaskProxiesStruct *proxies = transfer->proxies;
    transfer->proxied = 0;
    if (!proxies)
        return 1;
    bool tls = String_EqualsNoCase(transfer->url->scheme, "https");
    // The https setting is used only for https addresses; every other scheme takes the http
    // setting.
    std::string text = tls ? proxies->https : proxies->http;
    if (text.empty() || Tovask_BypassesProxy(proxies->no_proxy.c_str(), transfer->url->host))
        return 1;
    if (text.find("://") == std::string::npos)
        text = "http://" + text;
    // The proxy's UrlStruct is created once and then parsed again on later runs.
    if (!transfer->proxy && !Url_Create(&transfer->proxy))
        return 0;
    if (!Url_Parse(transfer->proxy, text.c_str()) ||
        !String_EqualsNoCase(transfer->proxy->scheme, "http") || !transfer->proxy->host[0]) {
        Tovask_SetFailureText(transfer, "Unsupported proxy (only http:// proxies are)");
        return 0;
    }
    transfer->proxied = 1;
    return 1;
}

void Proxy_GetRoute(TovaskStruct *transfer, char *route, int32_t size) {
    if (!transfer->proxied) {
        route[0] = 0;
        return;
    }
    String_Format(route, size, "%s:%u>%s://%s:%u", transfer->proxy->host,
                  (unsigned)transfer->proxy->port, transfer->url->scheme, transfer->url->host,
                  (unsigned)transfer->url->port);
}

int Proxy_GetAuthorization(TovaskStruct *transfer, char *value, int32_t size) {
    UrlStruct *proxy = transfer->proxy;
    if (!transfer->proxied || !proxy->user[0])
        return 0;
    // The URL keeps the user information percent-encoded. Copies are decoded here so that "a%40b"
    // is sent as "a@b".
    std::string user = proxy->user, password = proxy->password;
    String_PercentDecode(&user[0]);
    String_PercentDecode(&password[0]);
    return Base64_BasicCredentials(user.c_str(), password.c_str(), value, size);
}

// Reads the proxy's answer to CONNECT up to its empty line (nothing follows
// it before the TLS handshake); false when it does not come.
static bool ReadAnswer(TovaskStruct *transfer, std::string &answer) {
    SocketStruct *socket = transfer->socket;
    int32_t read_timeout = 0, write_timeout = 0;
    Socket_GetTimeouts(socket, &read_timeout, &write_timeout);
    // The whole head must arrive within one read timeout, not one timeout per piece.
    double deadline = Platform_GetMonotonicSeconds() + read_timeout / 1000.0;
    char piece[1024];
    // Reading stops at the end of the head or after 64 KiB. In the second case the final test
    // returns false.
    while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 65536) {
        if (Socket_IsCancelled(socket) || Platform_GetMonotonicSeconds() > deadline)
            return false;
        // Waits of at most 100 ms let the loop notice a cancel or the deadline even when nothing
        // arrives.
        if (!Socket_WaitReady(socket, 0, 100))
            continue;
        int32_t count = 0;
        int32_t outcome =
            Socket_Classify(Socket_Read(socket, piece, (int32_t)sizeof piece, &count), &count);
        if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED)
            return false;
        // Only SOCKET_MOVED appends; the remaining outcomes just poll again.
        if (outcome == SOCKET_MOVED)
            answer.append(piece, (size_t)count);
    }
    return answer.find("\r\n\r\n") != std::string::npos;
}

// Returns 0 so that a caller can record the reason and fail in a single return statement.
static int Refused(TovaskStruct *transfer, const char *reason) {
    Tovask_SetFailureText(transfer, reason);
    return 0;
}

int Proxy_OpenTunnel(TovaskStruct *transfer) {
    UrlStruct *url = transfer->url;
    char host[URL_HOST_SIZE + 2];
    Url_GetHostText(url, host, (int32_t)sizeof host);
    std::string request = "CONNECT " + std::string(host) + ":" + std::to_string(url->port) +
                          " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(url->port) + "\r\n";
    char authorization[4 * URL_HOST_SIZE];
    if (Proxy_GetAuthorization(transfer, authorization, (int32_t)sizeof authorization))
        request += std::string("Proxy-Authorization: ") + authorization + "\r\n";
    request += "\r\n";
    // A write may accept only part of the request, so sent advances by what was taken until all of
    // it is out.
    for (size_t sent = 0; sent < request.size();) {
        int32_t count = 0;
        int32_t outcome = Socket_Classify(Socket_Write(transfer->socket, request.data() + sent,
                                                       (int32_t)(request.size() - sent), &count),
                                          &count);
        if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED ||
            Socket_IsCancelled(transfer->socket))
            return Refused(transfer, "Proxy connection failed");
        if (outcome == SOCKET_NOT_READY)
            Socket_WaitReady(transfer->socket, 1, 100); // not a loop that spins
        else
            sent += (size_t)count;
    }
    std::string answer;
    if (!ReadAnswer(transfer, answer))
        return Refused(transfer, "Proxy did not answer the tunnel request");
    // "HTTP/1.1 407 Proxy Authentication Required"
    std::string line = answer.substr(0, answer.find("\r\n"));
    size_t space = line.find(' ');
    // "HTTP/1.1 200 Connection established" gives atoi("200 Connection…") = 200. A line with no
    // space gives 0, which counts as a refusal.
    int status = space == std::string::npos ? 0 : atoi(line.c_str() + space + 1);
    if (status >= 200 && status < 300)
        return 1;
    // The reason is the status and its words, such as "407 Proxy Authentication Required", or the
    // whole line when it has no space.
    std::string words = space == std::string::npos ? line : line.substr(space + 1);
    for (char &c : words)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?'; // the proxy's words are outside text
    return Refused(transfer, ("Proxy refused: " + words).c_str());
}
