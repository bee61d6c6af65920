// TLS over OpenSSL: one shared client context; peers are verified against
// the system's trust store and the host name, which is also sent (SNI).
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"

#include <arpa/inet.h>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>

// The shared context is made at the first TLS connection: a run that only
// speaks plain HTTP does not pay for loading the TLS library's providers.
static std::mutex context_lock;
static SSL_CTX *context = nullptr;
static bool started = false;
static std::string trust_file, trust_directory; // besides the system's store

int Tls_Startup(void) {
    std::lock_guard<std::mutex> guard(context_lock);
    started = true;
    return 1;
}

static SSL_CTX *Context(void) {
    std::lock_guard<std::mutex> guard(context_lock);
    if (context || !started)
        return context;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_default_verify_paths(context);
    if (!trust_file.empty() || !trust_directory.empty())
        SSL_CTX_load_verify_locations(context, trust_file.empty() ? nullptr : trust_file.c_str(),
                                      trust_directory.empty() ? nullptr : trust_directory.c_str());
    // Writes resume from a moving pointer and may complete in part, as the
    // socket's own writes do; a peer that closes without a closing alert
    // ends the stream like an orderly close.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return context;
}

void Tls_Cleanup(void) {
    std::lock_guard<std::mutex> guard(context_lock);
    if (context)
        SSL_CTX_free(context);
    context = nullptr;
    started = false;
}

int Socket_SetTrustLocations(const char *file, const char *directory) {
    std::lock_guard<std::mutex> guard(context_lock);
    trust_file = file ? file : "";
    trust_directory = directory ? directory : "";
    if (context) // made again, with them, at the next connection
        SSL_CTX_free(context);
    context = nullptr;
    return 1;
}

int Socket_SetVerify(SocketStruct *socket, int32_t verify) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    socket->tls_insecure = verify ? 0 : 1;
    return 1;
}

static int SetPeerName(SSL *ssl, const char *host) {
    unsigned char ip[16];
    bool literal = inet_pton(AF_INET, host, ip) == 1 || inet_pton(AF_INET6, host, ip) == 1;
    if (literal)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    SSL_set_tlsext_host_name(ssl, host);
    return SSL_set1_host(ssl, host);
}

int Tls_Handshake(SocketStruct *socket) {
    socket->tls_failure = SOCKET_TLS_HANDSHAKE_FAILED;
    SSL_CTX *shared = Context();
    SSL *ssl = shared ? SSL_new(shared) : nullptr;
    if (!ssl)
        return 0;
    socket->tls_connection = ssl;
    SSL_set_fd(ssl, socket->handle); // a socket channel that never closes the socket
    bool verify = socket->tls_insecure == 0;
    if (socket->tls_host[0] && !SetPeerName(ssl, socket->tls_host) && verify)
        return 0;
    SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    static const unsigned char protocols[] = "\x02h2\x08http/1.1";
    if (socket->http2 != SOCKET_HTTP1)
        SSL_set_alpn_protos(ssl, protocols, sizeof protocols - 1);
    double deadline = Platform_GetMonotonicSeconds() + socket->write_timeout / 1000.0;
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(ssl);
        if (result == 1) {
            socket->tls_failure = SOCKET_TLS_OK;
            return 1;
        }
        int error = SSL_get_error(ssl, result);
        int32_t left = (int32_t)((deadline - Platform_GetMonotonicSeconds()) * 1000);
        short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                       : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
        // Waited for in slices, so a cancel is heard within 100 ms.
        if (events && left > 0 && !Socket_IsCancelled(socket) &&
            Socket_PollHandle(socket->handle, events, left < 100 ? left : 100) >= 0)
            continue;
        socket->tls_verify_result = (int32_t)SSL_get_verify_result(ssl);
        if (verify && socket->tls_verify_result != X509_V_OK) {
            socket->tls_failure = SOCKET_TLS_NOT_VERIFIED;
        } else if (error == SSL_ERROR_SSL) {
            // Not a broken-off connection but a peer that answered wrongly
            // (plain HTTP on the port, an alert): trying again changes nothing.
            socket->tls_failure = SOCKET_TLS_PROTOCOL;
            const char *reason = ERR_reason_error_string(ERR_peek_last_error());
            snprintf(socket->tls_reason, sizeof socket->tls_reason, "TLS handshake failed: %s",
                     reason ? reason : "protocol error");
        }
        if (!events)
            SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
        else
            SocketError_Set(SOCKET_ERROR_TIMED_OUT);
        return 0;
    }
}

const char *Socket_GetTlsFailureText(SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    if (socket->tls_failure == SOCKET_TLS_PROTOCOL)
        return socket->tls_reason;
    if (socket->tls_failure != SOCKET_TLS_NOT_VERIFIED)
        return "TLS handshake failed";
    switch (socket->tls_verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "Certificate expired";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "Certificate is self-signed";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "Certificate does not match host name";
    default:
        return "Certificate not trusted";
    }
}

int Tls_ChoseHttp2(SocketStruct *socket) {
    const unsigned char *chosen = nullptr;
    unsigned int length = 0;
    if (socket->tls_connection)
        SSL_get0_alpn_selected((SSL *)socket->tls_connection, &chosen, &length);
    return length == 2 && memcmp(chosen, "h2", 2) == 0;
}

int Tls_Pending(SocketStruct *socket) {
    return socket->tls_connection && SSL_pending((SSL *)socket->tls_connection) > 0;
}

static int Outcome(SSL *ssl, int result) {
    if (result > 0)
        return result;
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        SocketError_Set(SOCKET_ERROR_WOULD_BLOCK);
        return -1;
    }
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))
        return 0;
    if (error == SSL_ERROR_SYSCALL)
        SocketError_SetFromErrno(errno);
    else
        SocketError_Set(SOCKET_ERROR_CONNECTION_RESET);
    ERR_clear_error();
    return -2;
}

int Tls_Read(SocketStruct *socket, void *buffer, int32_t size, bool peek) {
    SSL *ssl = (SSL *)socket->tls_connection;
    ERR_clear_error();
    errno = 0;
    return Outcome(ssl, peek ? SSL_peek(ssl, buffer, size) : SSL_read(ssl, buffer, size));
}

int Tls_Write(SocketStruct *socket, const void *data, int32_t length) {
    SSL *ssl = (SSL *)socket->tls_connection;
    ERR_clear_error();
    errno = 0;
    return Outcome(ssl, SSL_write(ssl, data, length));
}

void Tls_Close(SocketStruct *socket) {
    SSL *ssl = (SSL *)socket->tls_connection;
    if (!ssl)
        return;
    if (socket->tls_failure == SOCKET_TLS_OK)
        SSL_shutdown(ssl); // sends the closing alert without waiting for the peer's
    SSL_free(ssl);
    ERR_clear_error();
    socket->tls_connection = nullptr;
}
