// Where a cookie belongs: domain and path matching as browsers do them.
#pragma once

#include "tovask/tovask.h"

// 1 when the host lies in the domain: equal to it, or a name ending in "." and
// the domain (an address literal only ever equals it).
int Cookie_DomainMatches(const char *host, const char *domain);
// 1 when the request path lies under the cookie path.
int Cookie_PathMatches(const char *request_path, const char *cookie_path);
// 1 when the cookie may go with a request to host and path.
int Cookie_Belongs(const CookieStruct *cookie, const char *host, const char *path, int tls);
// 1 when the transfer's address is fetched over TLS.
int Tovask_UsesTls(TovaskStruct *transfer);
