// The cookies a run's servers set, bounded as browsers bound them (RFC 6265
// section 6.1): at most COOKIE_JAR_PER_DOMAIN a domain and COOKIE_JAR_MAX
// in all, each of at most COOKIE_JAR_COOKIE_MAX bytes of name and value;
// beyond a bound the least recently set go. A jar may be shared (a split
// download's parts use their job's): it counts its holders and is safe to
// use from several threads. Builds on dax-core.
#pragma once

#include <cstdint>

#define COOKIE_JAR_PER_DOMAIN 50
#define COOKIE_JAR_MAX 3000
#define COOKIE_JAR_COOKIE_MAX 4096    // name and value together
#define COOKIE_JAR_ATTRIBUTE_MAX 1024 // a domain or a path
#define COOKIE_JAR_HOST_ONLY 0x1      // no Domain attribute: only the host that set it
#define COOKIE_JAR_SECURE 0x2         // only over TLS

typedef struct CookieJarStruct CookieJarStruct;

// An empty jar with one holder; 0 when memory runs out.
int CookieJar_Create(CookieJarStruct **jar);
// One more holder of the jar.
int CookieJar_Retain(CookieJarStruct *jar);
// The holder lets go: the last one frees the jar. *jar becomes null.
int CookieJar_Release(CookieJarStruct **jar);

// Keeps a cookie: one of the same name, domain and path is replaced. A
// cookie longer than the bounds is not kept (0); making room evicts the
// least recently set of its domain, else of the jar. Texts are copied.
int CookieJar_Set(CookieJarStruct *jar, const char *name, const char *value, const char *domain,
                  const char *path, int32_t flags);
// The value of the cookie of that name and domain (any path), cut to size;
// 0 (value empty) when there is none.
int CookieJar_Find(CookieJarStruct *jar, const char *name, const char *domain, char *value,
                   int32_t size);
int32_t CookieJar_GetCount(CookieJarStruct *jar);
// Calls visit for each cookie that may go with a request to host and path
// (over TLS or not), the most recently set first.
typedef void (*CookieJarVisit)(void *user, const char *name, const char *value);
int CookieJar_Visit(CookieJarStruct *jar, const char *host, const char *path, int32_t tls,
                    CookieJarVisit visit, void *user);

// 1 when the host lies in the domain: equal to it, or a name ending in "." and
// the domain (an address literal only ever equals it).
int Cookie_DomainMatches(const char *host, const char *domain);
// 1 when the request path lies under the cookie path.
int Cookie_PathMatches(const char *request_path, const char *cookie_path);
