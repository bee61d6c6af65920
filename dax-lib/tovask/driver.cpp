// The phase machine: one step of the current phase per call (or, with the
// socket's use-timeout switch on, steps until the transfer rests in Idle).
// Here the run's start, its connection, its request, redirects and its
// end; the answer's head is read in head.cpp, its body in body.cpp, and
// the steps they share (failing, starting again, writing what is held) are
// steps.cpp's.
#include "tovask/body.h"
#include "tovask/head.h"
#include "tovask/proxy.h"
#include "tovask/steps.h"
#include "tovask/tovask.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <string>
#include <string_view>

// The bytes of a request's head: a form body after it is not shown.
static size_t HeadLength(const char *request, int32_t length) {
    std::string_view text(request, (size_t)length);
    size_t end = text.find("\r\n\r\n");
    return end == std::string_view::npos ? text.size() : end + 4;
}

// ---- Steps -----------------------------------------------------------------

static void Startup(TovaskStruct *transfer) {
    // An HTTP/2 stream carries one request: the next (a redirect, a retry)
    // takes a stream of its own, on the same connection when it has room.
    if (Socket_IsHttp2(transfer->socket))
        Steps_CloseSocket(transfer);
    if (!transfer->buffer) {
        transfer->buffer = (unsigned char *)MEMORY_ALLOC(TOVASK_BUFFER_START);
        if (!transfer->buffer) {
            Steps_Fail(transfer, TOVASK_ERROR_TOO_LARGE);
            return;
        }
        transfer->buffer_size = TOVASK_BUFFER_START;
    }
    memset(transfer->buffer, 0, transfer->buffer_size);
    // Nothing of an earlier request or its answer stands for this one.
    transfer->attempt = TovaskAttemptState{};
    transfer->attempt.keep_body = 1;
    transfer->response = TovaskResponseFacts{};
    transfer->error_code = 0;
    transfer->response_header_length = 0;
    Tovask_SetFailureText(transfer, nullptr);
    Tovask_SetLocation(transfer, nullptr);
    Steps_Moved(transfer);
    if (!Proxy_Choose(transfer)) {
        Steps_Fail(transfer, TOVASK_ERROR_PROXY);
        return;
    }
    char route[sizeof transfer->socket->route];
    Proxy_GetRoute(transfer, route, (int32_t)sizeof route);
    Socket_SetRoute(transfer->socket, route);
    // HTTP/2 without asking only to a plain server itself; an https one is
    // asked in its handshake, through a proxy's tunnel too.
    bool tls = String_EqualsNoCase(transfer->url->scheme, "https");
    int32_t http2 = transfer->http2;
    if (http2 == TOVASK_HTTP2_PRIOR && (tls || transfer->proxied))
        http2 = tls ? TOVASK_HTTP2_OFFERED : TOVASK_HTTP1;
    Socket_SetHttp2(transfer->socket, http2 == TOVASK_HTTP2_PRIOR     ? SOCKET_HTTP2_PRIOR
                                      : http2 == TOVASK_HTTP2_OFFERED ? SOCKET_HTTP2_OFFERED
                                                                      : SOCKET_HTTP1);
    Tovask_SetPhase(transfer, TOVASK_PHASE_LOOKUP);
}

// "host:port" of the proxy the transfer goes through, as error lines name it.
static std::string ProxyName(TovaskStruct *transfer) {
    const UrlStruct *proxy = transfer->proxy;
    bool literal6 = strchr(proxy->host, ':') != nullptr;
    return (literal6 ? "[" + std::string(proxy->host) + "]" : std::string(proxy->host)) + ":" +
           std::to_string(proxy->port);
}

// A connect that failed names the proxy when it went to one: the target
// was never reached.
static void FailConnect(TovaskStruct *transfer, const char *text) {
    if (!transfer->proxied) {
        Steps_FailBecause(transfer, TOVASK_ERROR_CONNECT, text);
        return;
    }
    std::string reason = "Proxy " + ProxyName(transfer);
    reason += Socket_GetLastError(transfer->socket) == SOCKET_ERROR_CONNECTION_REFUSED
                  ? " refused the connection"
                  : std::string(": ") + text;
    Steps_FailBecause(transfer, TOVASK_ERROR_CONNECT, reason.c_str());
}

// Where the connection goes: the proxy, or the address's own server.
static const char *PeerHost(TovaskStruct *transfer) {
    return transfer->proxied ? transfer->proxy->host : transfer->url->host;
}

// A kept connection to the same server, unless one already failed this run.
static bool TakeKept(TovaskStruct *transfer) {
    UrlStruct *url = transfer->url;
    if (transfer->reuse != 1 || transfer->attempt.reuse_failed || Socket_IsOpen(transfer->socket))
        return false;
    transfer->attempt.reused =
        Socket_Unpark(transfer->socket, &transfer->host, Steps_PeerPort(transfer),
                      String_EqualsNoCase(url->scheme, "https"), url->host);
    return transfer->attempt.reused == 1;
}

// Before a lookup: a kept connection made for the same host name serves
// without one (the name's addresses stay unknown: host is emptied).
static bool TakeKeptByName(TovaskStruct *transfer) {
    UrlStruct *url = transfer->url;
    if (transfer->reuse != 1 || transfer->attempt.reuse_failed || Socket_IsOpen(transfer->socket))
        return false;
    transfer->attempt.reused =
        Socket_UnparkByName(transfer->socket, PeerHost(transfer), Steps_PeerPort(transfer),
                            String_EqualsNoCase(url->scheme, "https"), url->host);
    if (transfer->attempt.reused == 1)
        memset(&transfer->host, 0, sizeof transfer->host);
    return transfer->attempt.reused == 1;
}

static void Connect(TovaskStruct *transfer) {
    SocketStruct *socket = transfer->socket;
    UrlStruct *url = transfer->url;
    // The request is made once a run, before any connection: a request too
    // large goes nowhere, and a retry sends the same bytes.
    if (transfer->attempt.request_length == 0 && !Tovask_BuildRequest(transfer)) {
        Steps_FailWithError(transfer, TOVASK_ERROR_REQUEST, "Request too large");
        return;
    }
    if (!TakeKept(transfer) && !(Socket_IsOpen(socket) && transfer->keep_alive == 1)) {
        if (Socket_IsOpen(socket)) {
            Socket_Shutdown(socket);
            Socket_Close(socket);
        }
        // An https address always runs over TLS, whatever its port; through
        // a proxy, in a tunnel once the proxy has opened it.
        bool tls = String_EqualsNoCase(url->scheme, "https");
        Socket_SetTls(socket, tls && !transfer->proxied, url->host);
        Socket_SetPeerName(socket, PeerHost(transfer));
        bool connected = Socket_ConnectHost(socket, &transfer->host, Steps_PeerPort(transfer));
        if (connected && tls && transfer->proxied) {
            if (!Proxy_OpenTunnel(transfer)) {
                Steps_CloseSocket(transfer);
                Steps_Fail(transfer, TOVASK_ERROR_PROXY);
                return;
            }
            connected = Socket_StartTls(socket, url->host);
        }
        if (!connected) {
            int32_t failure = SOCKET_TLS_OK;
            Socket_GetTlsFailure(socket, &failure);
            Steps_CloseSocket(transfer); // a half-made connection is not used again
            if (failure == SOCKET_TLS_NOT_VERIFIED || failure == SOCKET_TLS_PROTOCOL) {
                Steps_FailBecause(transfer, TOVASK_ERROR_TLS, Socket_GetTlsFailureText(socket));
            } else if (failure == SOCKET_TLS_HANDSHAKE_FAILED && socket->tls_wanted) {
                Steps_FailBecause(transfer, TOVASK_ERROR_CONNECT, Socket_GetTlsFailureText(socket));
            } else {
                const char *text = Socket_GetLastErrorText(socket);
                FailConnect(transfer, text[0] ? text : "Connection failed");
            }
            return;
        }
    }
    Steps_Moved(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_REQUEST);
}

static void Request(TovaskStruct *transfer) {
    int32_t count = 0;
    int ok =
        Socket_Write(transfer->socket, transfer->request + transfer->attempt.request_sent,
                     transfer->attempt.request_length - transfer->attempt.request_sent, &count);
    int32_t outcome = Socket_Classify(ok, &count);
    if (outcome == SOCKET_FAILED || outcome == SOCKET_CLOSED) {
        if (!Steps_AgainOnNewConnection(transfer))
            Steps_FailSocket(transfer);
        return;
    }
    if (outcome == SOCKET_NOT_READY) {
        Steps_CheckStalled(transfer);
        return;
    }
    Steps_Moved(transfer);
    transfer->attempt.request_sent += count;
    if (transfer->attempt.request_sent >= transfer->attempt.request_length) {
        if (transfer->head_hook)
            transfer->head_hook(
                transfer->head_hook_user, 1, transfer->request,
                (int32_t)HeadLength(transfer->request, transfer->attempt.request_length));
        transfer->attempt.head_start = Platform_GetMonotonicSeconds();
        transfer->attempt.interim_replies = 0;
        Tovask_SetPhase(transfer, TOVASK_PHASE_HEADER);
    }
}

static void Evaluate(TovaskStruct *transfer) {
    if (!transfer->location) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CLEANUP);
        return;
    }
    if (++transfer->redirects > transfer->max_redirects) {
        Steps_FailWithError(transfer, TOVASK_ERROR_REDIRECT, "Too many redirects");
        return;
    }
    char scheme_before[URL_SCHEME_SIZE];
    String_CopyN(scheme_before, transfer->url->scheme, URL_SCHEME_SIZE);
    if (!Url_Resolve(transfer->url, transfer->location) || !transfer->url->host[0]) {
        Steps_FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                            "Redirect to an invalid or too long address");
        return;
    }
    const char *scheme = transfer->url->scheme;
    if (!String_EqualsNoCase(scheme, "http") && !String_EqualsNoCase(scheme, "https")) {
        Steps_FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                            "Redirect to an address that is not http or https");
        return;
    }
    if (String_EqualsNoCase(scheme_before, "https") && String_EqualsNoCase(scheme, "http") &&
        Tovask_HasCredentials(transfer)) {
        Steps_FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                            "Redirect from https to http refused, the request has credentials");
        return;
    }
    int32_t status = transfer->response.status_code;
    if (transfer->method == TOVASK_METHOD_POST) {
        if (status == 301 || status == 302 || status == 303) {
            // The form went to the first address; the next one is only fetched.
            transfer->method = TOVASK_METHOD_GET;
            Tovask_DeletePostFields(transfer);
            Tovask_DeleteUserFields(transfer);
        } else if (!Tovask_IsAtOrigin(transfer)) {
            Steps_FailWithError(transfer, TOVASK_ERROR_REDIRECT,
                                "Redirect refused, it would send the form to another server");
            return;
        }
    } else if (status == 303 && transfer->method != TOVASK_METHOD_HEAD) {
        transfer->method = TOVASK_METHOD_GET;
    }
    if (transfer->redirect_hook)
        transfer->redirect_hook(transfer, transfer->redirect_user, transfer->url->text);
    // A body left unread cannot share its connection with the next request.
    if (transfer->keep_alive != 1 || !transfer->attempt.keep_body)
        Steps_CloseSocket(transfer);
    Tovask_SetPhase(transfer, TOVASK_PHASE_QUEUED);
}

static void Done(TovaskStruct *transfer, int32_t *complete) {
    if (transfer->error_code == 0 && transfer->attempt.complete_on_disk) {
        *complete = 1;
    } else if (transfer->error_code == 0 && transfer->attempt.keep_body) {
        bool completed = transfer->method == TOVASK_METHOD_HEAD ? transfer->attempt.received == 0
                         : Body_AtEnd(transfer)                 ? true
                         : transfer->response.chunked
                             ? Body_ChunksEnded(transfer)
                             : transfer->response.content_length == 0 ||
                                   transfer->attempt.received == transfer->response.content_length;
        if (completed) {
            *complete = 1;
        } else if (transfer->method != TOVASK_METHOD_HEAD) {
            DEBUG_ERROR("Transfer ended early [%I64d / %I64d]\n",
                        (long long)transfer->attempt.received,
                        (long long)transfer->response.content_length);
            transfer->error_code = TOVASK_ERROR_INCOMPLETE;
        }
    }
    if (transfer->keep_alive != 1)
        Steps_CloseSocket(transfer);
    // A whole body's file stays open for the job to check and mark it
    // (Tovask_MarkFileComplete), without opening it by its name again.
    if (*complete != 1 && File_IsOpen(transfer->file)) {
        Steps_MarkUnfinished(transfer);
        File_Close(transfer->file);
    }
    Tovask_SetPhase(transfer, TOVASK_PHASE_IDLE);
}

// The server's addresses (of the family asked for), or a kept connection to it.
static void Lookup(TovaskStruct *transfer) {
    if (TakeKeptByName(transfer)) {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CONNECT);
    } else if (!Socket_ResolveHostFor(transfer->socket, &transfer->host, PeerHost(transfer))) {
        std::string proxy = transfer->proxied ? "Proxy " + ProxyName(transfer) + ": " : "";
        if (transfer->host.no_such_name)
            Steps_FailBecause(transfer, TOVASK_ERROR_NO_SUCH_HOST,
                              (proxy + "Host not found").c_str());
        else
            Steps_FailBecause(transfer, TOVASK_ERROR_LOOKUP,
                              (proxy + "Name lookup failed").c_str());
    } else if (Socket_KeepFamily(&transfer->host, transfer->family) == 0) {
        Steps_FailBecause(transfer, TOVASK_ERROR_NO_SUCH_HOST,
                          transfer->family == 6 ? "Host has no IPv6 address"
                                                : "Host has no IPv4 address");
    } else {
        Tovask_SetPhase(transfer, TOVASK_PHASE_CONNECT);
    }
}

static void Step(TovaskStruct *transfer, int32_t *complete) {
    switch (transfer->phase) {
    case TOVASK_PHASE_QUEUED:
        *complete = 0;
        Tovask_SetPhase(transfer, TOVASK_PHASE_STARTUP);
        break;
    case TOVASK_PHASE_STARTUP:
        Startup(transfer);
        break;
    case TOVASK_PHASE_LOOKUP:
        Lookup(transfer);
        break;
    case TOVASK_PHASE_CONNECT:
        Connect(transfer);
        break;
    case TOVASK_PHASE_REQUEST:
        Request(transfer);
        break;
    case TOVASK_PHASE_HEADER:
        Head_Step(transfer);
        break;
    case TOVASK_PHASE_BODY:
        Body_Step(transfer, complete);
        break;
    case TOVASK_PHASE_EVALUATE:
        Evaluate(transfer);
        break;
    case TOVASK_PHASE_CLEANUP:
        Tovask_SetPhase(transfer, TOVASK_PHASE_DONE);
        break;
    case TOVASK_PHASE_IDLE:
        Tovask_LeavePhase(transfer, TOVASK_PHASE_IDLE);
        break;
    case TOVASK_PHASE_DONE:
        Done(transfer, complete);
        break;
    default:
        break;
    }
}

int Tovask_Process(TovaskStruct *transfer, int32_t *complete) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    DEBUG_ASSERT_POINTER(complete);
    for (;;) {
        Step(transfer, complete);
        int32_t use_timeout = 0;
        Socket_GetUseTimeout(transfer->socket, &use_timeout);
        if (transfer->error_code != 0)
            return 0;
        if (use_timeout == 0 || transfer->phase == TOVASK_PHASE_IDLE)
            return 1;
    }
}

int Tovask_WaitReady(TovaskStruct *transfer, int32_t milliseconds) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    int32_t phase = transfer->phase;
    if (phase != TOVASK_PHASE_REQUEST && phase != TOVASK_PHASE_HEADER && phase != TOVASK_PHASE_BODY)
        return 1;
    return Socket_WaitReady(transfer->socket, phase == TOVASK_PHASE_REQUEST, milliseconds);
}

int Tovask_ReleaseConnection(TovaskStruct *transfer, int32_t complete) {
    DEBUG_ASSERT_TYPE(transfer, TOVASK_TYPE);
    // The answer was read to its framed end (a length, or the last chunk),
    // and neither side asked to close: HTTP/1.1 keeps by default, 1.0 only
    // when the server said keep-alive.
    bool framed = transfer->response.chunked ? Body_ChunksEnded(transfer)
                                             : transfer->response.length_known == 1;
    bool server_keeps = transfer->response.response_persistent
                            ? !transfer->response.connection_close
                            : transfer->response.connection_keep == 1;
    bool keep = transfer->reuse == 1 && complete == 1 && transfer->keep_alive == 1 &&
                transfer->error_code == 0 && transfer->phase == TOVASK_PHASE_IDLE &&
                transfer->attempt.keep_body && transfer->method != TOVASK_METHOD_HEAD && framed &&
                !transfer->response.no_reuse && server_keeps && Socket_IsOpen(transfer->socket);
    if (keep)
        Socket_Park(transfer->socket, Steps_PeerPort(transfer));
    return 1;
}
