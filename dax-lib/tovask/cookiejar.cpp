// The cookie jar: cookies by their name, domain and path in a hash map, and
// the order they were set in, in all and per domain, for eviction and for
// the order a request sends them in.
#include "tovask/cookiejar.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

struct Cookie {
    std::string name, value, domain, path;
    int32_t flags = 0;
    uint64_t order = 0; // when it was last set: larger is later
};

} // namespace

struct CookieJarStruct {
    std::atomic<int32_t> holders{1};
    std::mutex lock;
    uint64_t next_order = 1;
    std::unordered_map<std::string, Cookie> cookies; // by Key()
    std::map<uint64_t, std::string> order;           // order -> key
    std::unordered_map<std::string, std::map<uint64_t, std::string>> by_domain;
};

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 valid input to tolower.
static std::string Lower(const char *text) {
    std::string lower(text);
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    return lower;
}

// The NUL separators keep the parts apart: name "a" with domain "bc" and name "ab" with domain "c"
// give different keys, e.g. "id\0x.org\0/".
static std::string Key(const std::string &name, const std::string &domain,
                       const std::string &path) {
    std::string key;
    key.reserve(name.size() + domain.size() + path.size() + 2);
    key.append(name).push_back('\0');
    key.append(domain).push_back('\0');
    key.append(path);
    return key;
}

int CookieJar_Create(CookieJarStruct **jar) {
    DEBUG_ASSERT_POINTER(jar);
    *jar = new (std::nothrow) CookieJarStruct();
    return *jar != nullptr;
}

int CookieJar_Retain(CookieJarStruct *jar) {
    DEBUG_ASSERT_POINTER(jar);
    jar->holders++;
    return 1;
}

// *jar is nulled for every caller, but only the holder that brings the count to zero deletes the
// jar.
int CookieJar_Release(CookieJarStruct **jar) {
    DEBUG_ASSERT_POINTER(jar);
    if (*jar && --(*jar)->holders == 0)
        delete *jar;
    *jar = nullptr;
    return 1;
}

// Takes the cookie out of the three indexes; the caller holds the lock.
static void Remove(CookieJarStruct *jar, const std::string &key) {
    // An unknown key is a no-op, so callers may remove without checking first.
    auto found = jar->cookies.find(key);
    if (found == jar->cookies.end())
        return;
    jar->order.erase(found->second.order);
    auto domain = jar->by_domain.find(found->second.domain);
    if (domain != jar->by_domain.end()) {
        domain->second.erase(found->second.order);
        if (domain->second.empty())
            jar->by_domain.erase(domain);
    }
    jar->cookies.erase(found);
}

int CookieJar_Set(CookieJarStruct *jar, const char *name, const char *value, const char *domain,
                  const char *path, int32_t flags) {
    DEBUG_ASSERT_POINTER(jar);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    DEBUG_ASSERT_POINTER(domain);
    DEBUG_ASSERT_POINTER(path);
    // The bounds are checked before the lock is taken; name and value count together, so a
    // 4000-byte name leaves at most 96 bytes of value.
    if (String_Length(name) + String_Length(value) > COOKIE_JAR_COOKIE_MAX ||
        String_Length(domain) > COOKIE_JAR_ATTRIBUTE_MAX ||
        String_Length(path) > COOKIE_JAR_ATTRIBUTE_MAX)
        return 0;
    Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    // Only the domain is lowercased, so Find and Visit match it in any case; name and path keep
    // theirs.
    cookie.domain = Lower(domain);
    cookie.path = path;
    cookie.flags = flags;
    std::string key = Key(cookie.name, cookie.domain, cookie.path);
    std::lock_guard<std::mutex> guard(jar->lock);
    // Removing an equal cookie first means a replacement never counts against the bounds and takes
    // a fresh, latest order.
    Remove(jar, key);
    auto &of_domain = jar->by_domain[cookie.domain];
    // The per-domain map is ordered by order, so begin() is that domain's least recently set
    // cookie.
    if (of_domain.size() >= COOKIE_JAR_PER_DOMAIN)
        Remove(jar, std::string(of_domain.begin()->second));
    if (jar->cookies.size() >= COOKIE_JAR_MAX)
        Remove(jar, std::string(jar->order.begin()->second));
    cookie.order = jar->next_order++;
    jar->order.emplace(cookie.order, key);
    // The domain is looked up again because the removal at the jar bound may have erased the entry
    // of_domain referred to.
    jar->by_domain[cookie.domain].emplace(cookie.order, key);
    jar->cookies.emplace(key, std::move(cookie));
    return 1;
}

int CookieJar_Find(CookieJarStruct *jar, const char *name, const char *domain, char *value,
                   int32_t size) {
    DEBUG_ASSERT_POINTER(jar);
    DEBUG_ASSERT_POINTER(value);
    // The value is emptied first, so every miss leaves an empty string.
    if (size > 0)
        value[0] = 0;
    std::lock_guard<std::mutex> guard(jar->lock);
    // The domain must equal the cookie's stored domain, not merely domain-match it.
    auto of_domain = jar->by_domain.find(Lower(domain));
    if (of_domain == jar->by_domain.end())
        return 0;
    // Cookies are walked oldest first, so when one name is set under several paths, the least
    // recently set one is returned.
    for (const auto &entry : of_domain->second) {
        const Cookie &cookie = jar->cookies.at(entry.second);
        if (cookie.name == name) {
            String_CopyN(value, cookie.value.c_str(), size);
            return 1;
        }
    }
    return 0;
}

int32_t CookieJar_GetCount(CookieJarStruct *jar) {
    DEBUG_ASSERT_POINTER(jar);
    std::lock_guard<std::mutex> guard(jar->lock);
    return (int32_t)jar->cookies.size();
}

int CookieJar_Visit(CookieJarStruct *jar, const char *host, const char *path, int32_t tls,
                    CookieJarVisit visit, void *user) {
    DEBUG_ASSERT_POINTER(jar);
    DEBUG_ASSERT_POINTER(host);
    DEBUG_ASSERT_POINTER(path);
    std::lock_guard<std::mutex> guard(jar->lock);
    // Walking the order map backwards gives the most recently set cookie first.
    for (auto at = jar->order.rbegin(); at != jar->order.rend(); ++at) {
        const Cookie &cookie = jar->cookies.at(at->second);
        if ((cookie.flags & COOKIE_JAR_SECURE) && !tls)
            continue;
        bool host_ok = (cookie.flags & COOKIE_JAR_HOST_ONLY)
                           ? String_EqualsNoCase(host, cookie.domain.c_str())
                           : Cookie_DomainMatches(host, cookie.domain.c_str());
        if (host_ok && Cookie_PathMatches(path, cookie.path.c_str()))
            visit(user, cookie.name.c_str(), cookie.value.c_str());
    }
    return 1;
}

int Cookie_DomainMatches(const char *host, const char *domain) {
    if (String_EqualsNoCase(host, domain))
        return 1;
    int32_t host_length = String_Length(host), domain_length = String_Length(domain);
    // The host must be strictly longer than the domain to end in "." plus it.
    if (domain_length == 0 || host_length <= domain_length)
        return 0;
    const char *tail = host + host_length - domain_length;
    // An address literal (digits and dots, or an IPv6 form) matches only itself.
    const char *digit;
    bool literal =
        !String_FindAnyChar(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", &digit) ||
        String_FindChar(host, ':', &digit);
    return !literal && tail[-1] == '.' && String_EqualsNoCase(tail, domain);
}

int Cookie_PathMatches(const char *request_path, const char *cookie_path) {
    // Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx"; cookie path "/docs/"
    // matches "/docs/a" through its trailing slash.
    if (!String_StartsWith(request_path, cookie_path))
        return 0;
    int32_t length = String_Length(cookie_path);
    return request_path[length] == 0 || request_path[length] == '/' ||
           (length > 0 && cookie_path[length - 1] == '/');
}
