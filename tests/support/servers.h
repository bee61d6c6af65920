// Servers that tests start on 127.0.0.1: nginx over a directory (plain and
// TLS), lighttpd, test certificates made with OpenSSL, and a scripted fault
// server that answers each connection with exact bytes.
#pragma once

#include "test_support.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A free TCP port on 127.0.0.1 (free when asked; taken by whoever binds
// first), never one handed out before in this process.
int FreePort();
// 1 once something accepts connections on the port, within seconds.
bool WaitForPort(int port, double seconds);

// A certificate authority and certificates it signed, made in a directory.
struct TestCertificates {
    explicit TestCertificates(const std::string &directory);
    std::string ca;          // the authority's certificate (PEM)
    std::string server_cert; // for localhost and 127.0.0.1, signed by ca
    std::string server_key;
    std::string self_signed_cert; // for localhost and 127.0.0.1, signed by itself
    std::string self_signed_key;
    // With server_key, signed by ca: one whose validity ends the second it
    // is made, and one for other.example only.
    std::string expired_cert;
    std::string other_name_cert;
};

// nginx serving root with directory listings: plain on port() (and below
// /slow/ at most 8 MiB/s per connection), TLS with the authority's
// certificate on tls_port(), and with a self-signed one on
// self_signed_port(); HTTP/2 over TLS (h2 by ALPN, and HTTP/1.1 to a
// client that does not offer it, 10000 requests a connection) on
// h2_port(), and HTTP/2 alone in plain
// text (prior knowledge) on h2c_port().
class NginxServer {
  public:
    NginxServer(const std::string &root, const TestCertificates *certificates = nullptr);
    ~NginxServer();
    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    int self_signed_port() const { return self_signed_port_; }
    int h2_port() const { return h2_port_; }
    int h2c_port() const { return h2c_port_; }
    bool running() const { return pid_ > 0; }
    // Connections that carried requests so far (from nginx's access log).
    int CountConnections() const;
    // The access log's lines so far: "CONNECTION METHOD TARGET PROTOCOL STATUS".
    std::vector<std::string> AccessLog() const;

  private:
    TempDir prefix_;
    int pid_ = -1;
    int port_ = 0, tls_port_ = 0, self_signed_port_ = 0, h2_port_ = 0, h2c_port_ = 0;
};

// A web server run by a test as a child process in a directory of its own,
// listening on a free 127.0.0.1 port; stopped with the object.
class ServerProcess {
  public:
    ~ServerProcess();
    int port() const { return port_; }
    bool running() const { return pid_ > 0; }

  protected:
    ServerProcess();
    // Starts argv and waits for the port; on failure prints the log file of
    // the prefix named log (when there is one) and leaves running() false.
    void Start(const std::vector<std::string> &argv, const std::string &log, int stop_signal);
    TempDir prefix_;
    int pid_ = -1;
    int port_ = 0;
    int stop_signal_ = 15;
};

// lighttpd serving root, with directory listings.
class LighttpdServer : public ServerProcess {
  public:
    explicit LighttpdServer(const std::string &root);
};

// Apache httpd serving root with mod_autoindex's fancy listings; with
// certificates, over TLS with the authority's certificate, speaking HTTP/2
// (mod_http2) to a client that offers it, each request a line of
// AccessLog(): "CLIENT-PORT METHOD TARGET PROTOCOL STATUS".
class ApacheServer : public ServerProcess {
  public:
    explicit ApacheServer(const std::string &root, const TestCertificates *certificates = nullptr);
    std::vector<std::string> AccessLog() const;
};

// tinyproxy on 127.0.0.1, asking for Basic credentials when user is not
// empty; its log shows every request line it took.
class TinyproxyServer : public ServerProcess {
  public:
    explicit TinyproxyServer(const std::string &user = "", const std::string &password = "");
    std::string Log() const;
    // "http://[user:password@]127.0.0.1:PORT"
    std::string Address(const std::string &credentials = "") const;
};

// python3 -m http.server over root.
class PythonServer : public ServerProcess {
  public:
    explicit PythonServer(const std::string &root);
};

// A scripted HTTP/2 server (python3-h2, plain text: prior knowledge) over
// root's files; mode as h2_server.py says (serve, goaway, refuse, reset,
// garbage, big-header, the floods, stall).
class H2FaultServer : public ServerProcess {
  public:
    H2FaultServer(const std::string &root, const std::string &mode);
    // Connections it accepted (the first is the start's readiness probe), and
    // its requests as "request CONNECTION PATH".
    int Connections() const;
    std::vector<std::string> Requests() const;
};

// One accepted connection of the fault server.
class FaultConnection {
  public:
    explicit FaultConnection(int fd, void *tls = nullptr) : fd_(fd), tls_(tls) {}
    // Reads up to the end of the request header, and the body its
    // Content-Length announces; returns them.
    std::string ReadRequest();
    bool Send(const std::string &bytes);
    // Sends bytes one write at a time, each of the given size.
    bool SendInPieces(const std::string &bytes, size_t piece);
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    int fd() const { return fd_; }

  private:
    int fd_;
    void *tls_; // the server side of a TLS connection, or null
    int Receive(char *buffer, int size);
};

class FaultServer {
  public:
    using Handler = std::function<void(FaultConnection &, const std::string &request)>;
    explicit FaultServer(Handler handler);
    // Listens on ::1 instead of 127.0.0.1 when ipv6 is true.
    FaultServer(Handler handler, bool ipv6);
    // Speaks TLS with the given certificate; connections end without a
    // closing alert, as a peer that simply goes away.
    FaultServer(Handler handler, const std::string &certificate, const std::string &key,
                bool ipv6 = false);
    ~FaultServer();
    int port() const { return port_; }
    std::vector<std::string> requests();
    // Connections accepted, a TLS handshake that failed included.
    int connections() const { return connections_; }

  private:
    void Listen(bool ipv6 = false);
    void Serve();
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    void *tls_context_ = nullptr;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};
