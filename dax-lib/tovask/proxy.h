// Proxies: which one a request goes through (the http_proxy, https_proxy
// and no_proxy conventions of curl and wget), the tunnel an https address
// takes through it, and the proxy's own credentials, which go to the proxy
// alone. Builds on the socket, internet and base64 modules.
#pragma once

#include "tovask/tovask.h"

#include <string>

// What Tovask_SetProxies was given: the proxy addresses for http and https
// addresses ("" for none) and the no_proxy list.
struct TovaskProxiesStruct {
    std::string http, https, no_proxy;
};

// At the start of a run: the proxy for the address, or none (transfer->proxy
// null). 0, and the run failed, when the proxy's address is not an http one.
int Proxy_Choose(TovaskStruct *transfer);
// The key a kept connection through the proxy is filed under: the proxy
// and the origin, so one origin's connection never serves another.
void Proxy_GetRoute(TovaskStruct *transfer, char *route, int32_t size);
// "Basic ..." for the proxy's user information; 0 when it has none.
int Proxy_GetAuthorization(TovaskStruct *transfer, char *value, int32_t size);
// Asks the proxy, on the connection just made to it, for a tunnel to the
// address's host and port (CONNECT). 0 when it refuses or fails; the reason
// is the transfer's failure text ("Proxy refused: 407 Proxy Authentication
// Required").
int Proxy_OpenTunnel(TovaskStruct *transfer);
