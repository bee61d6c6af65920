#include "servers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// One free port, as the system picks it for a bind to port 0.
static int PickPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr *)&address, &length);
    close(fd);
    return ntohs(address.sin_port);
}

int FreePort() {
    // The system may pick a port it picked a moment ago, once that socket
    // closed: a server asking for several ports at once (nginx's listeners)
    // then got one twice. A port is handed out once in a process.
    static std::mutex lock;
    static std::set<int> given;
    std::lock_guard<std::mutex> guard(lock);
    int port = PickPort();
    for (int tries = 0; tries < 100 && given.count(port); tries++)
        port = PickPort();
    given.insert(port);
    return port;
}

bool WaitForPort(int port, double seconds) {
    for (int tries = 0; tries < seconds * 100; tries++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, (sockaddr *)&address, sizeof address) == 0;
        close(fd);
        if (up)
            return true;
        usleep(10000);
    }
    return false;
}

// ---- Certificates ----------------------------------------------------------

static void OpenSsl(const std::vector<std::string> &arguments, const std::string &directory) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv, directory);
    if (result.exit_code != 0)
        throw std::runtime_error("openssl failed: " + result.err);
}

TestCertificates::TestCertificates(const std::string &directory) {
    ca = directory + "/ca.pem";
    server_cert = directory + "/server.pem";
    server_key = directory + "/server.key";
    self_signed_cert = directory + "/self.pem";
    self_signed_key = directory + "/self.key";
    const std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
    WriteFile(directory + "/server.ext", names + "\n");
    OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", ca,
             "-days", "2", "-subj", "/CN=Tovask Test CA"},
            directory);
    OpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", server_key, "-out", "server.csr",
             "-subj", "/CN=localhost"},
            directory);
    OpenSsl({"x509", "-req", "-in", "server.csr", "-CA", ca, "-CAkey", "ca.key", "-CAcreateserial",
             "-out", server_cert, "-days", "2", "-extfile", "server.ext"},
            directory);
    expired_cert = directory + "/expired.pem";
    OpenSsl({"x509", "-req", "-in", "server.csr", "-CA", ca, "-CAkey", "ca.key", "-CAcreateserial",
             "-out", expired_cert, "-days", "0", "-extfile", "server.ext"},
            directory);
    other_name_cert = directory + "/other.pem";
    WriteFile(directory + "/other.ext", "subjectAltName=DNS:other.example\n");
    OpenSsl({"x509", "-req", "-in", "server.csr", "-CA", ca, "-CAkey", "ca.key", "-CAcreateserial",
             "-out", other_name_cert, "-days", "2", "-extfile", "other.ext"},
            directory);
    OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self_signed_key, "-out",
             self_signed_cert, "-days", "2", "-subj", "/CN=localhost", "-addext", names},
            directory);
}

// ---- nginx -----------------------------------------------------------------

std::vector<std::string> NginxServer::AccessLog() const {
    return SplitLines(ReadFile(prefix_.file("access.log")));
}

int NginxServer::CountConnections() const {
    std::set<std::string> numbers;
    for (const std::string &line : SplitLines(ReadFile(prefix_.file("access.log"))))
        numbers.insert(line.substr(0, line.find(' ')));
    return (int)numbers.size();
}

NginxServer::NginxServer(const std::string &root, const TestCertificates *certificates) {
    // Workers may run as another user: the tree they serve must be readable.
    chmod(prefix_.path().c_str(), 0755);
    port_ = FreePort();
    // /slow/ serves the same tree at most 8 MiB/s per connection, as a CDN
    // that caps each one; /gzip/ compresses its pages when asked to; /always/
    // sends NAME.gz for NAME, asked or not (gzip_static always).
    h2c_port_ = FreePort();
    std::string servers = "  server { listen 127.0.0.1:" + std::to_string(h2c_port_) +
                          " http2; root " + root + "; autoindex on; }\n";
    servers += "  server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + root +
               "; autoindex on; location /slow/ { alias " + root +
               "/; limit_rate 8m; } location /gzip/ { alias " + root +
               "/; gzip on; gzip_min_length 1; } location /always/ { alias " + root +
               "/; gzip_static always; } }\n";
    if (certificates) {
        tls_port_ = FreePort();
        self_signed_port_ = FreePort();
        servers += "  server { listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl; root " +
                   root + "; autoindex on; ssl_certificate " + certificates->server_cert +
                   "; ssl_certificate_key " + certificates->server_key + "; }\n";
        h2_port_ = FreePort();
        servers += "  server { listen 127.0.0.1:" + std::to_string(h2_port_) + " ssl http2; root " +
                   root + "; autoindex on; ssl_certificate " + certificates->server_cert +
                   "; ssl_certificate_key " + certificates->server_key +
                   "; keepalive_requests 10000; location /slow/ { alias " + root +
                   "/; limit_rate 8m; } }\n";
        servers += "  server { listen 127.0.0.1:" + std::to_string(self_signed_port_) +
                   " ssl; root " + root + "; autoindex on; ssl_certificate " +
                   certificates->self_signed_cert + "; ssl_certificate_key " +
                   certificates->self_signed_key + "; }\n";
    }
    std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") +
                         "worker_processes 1;\n"
                         "error_log " +
                         prefix_.file("error.log") +
                         ";\n"
                         "pid " +
                         prefix_.file("nginx.pid") +
                         ";\n"
                         "events { worker_connections 256; }\n"
                         "http {\n"
                         "  log_format connections '$connection $request $status';\n"
                         "  access_log " +
                         prefix_.file("access.log") +
                         " connections;\n"
                         "  default_type application/octet-stream;\n"
                         "  types { text/html html; text/css css; }\n"
                         "  client_body_temp_path " +
                         prefix_.file("body") +
                         ";\n"
                         "  proxy_temp_path " +
                         prefix_.file("proxy") +
                         ";\n"
                         "  fastcgi_temp_path " +
                         prefix_.file("fastcgi") +
                         ";\n"
                         "  uwsgi_temp_path " +
                         prefix_.file("uwsgi") +
                         ";\n"
                         "  scgi_temp_path " +
                         prefix_.file("scgi") + ";\n" + servers + "}\n";
    WriteFile(prefix_.file("nginx.conf"), config);
    pid_ = StartProcess({"/usr/sbin/nginx", "-p", prefix_.path(), "-c", prefix_.file("nginx.conf"),
                         "-g", "daemon off;"},
                        prefix_.path());
    if (!WaitForPort(port_, 10) || (certificates && !WaitForPort(h2_port_, 10))) {
        fprintf(stderr, "nginx did not start:\n%s\n", ReadFile(prefix_.file("error.log")).c_str());
        kill(pid_, SIGTERM);
        WaitProcess(pid_);
        pid_ = -1;
    }
}

NginxServer::~NginxServer() {
    if (pid_ > 0) {
        kill(pid_, SIGQUIT);
        WaitProcess(pid_);
    }
}

// ---- Server processes ------------------------------------------------------

ServerProcess::ServerProcess() {
    // Workers may run as another user: the prefix they write to must be open.
    chmod(prefix_.path().c_str(), 0755);
    port_ = FreePort();
}

void ServerProcess::Start(const std::vector<std::string> &argv, const std::string &log,
                          int stop_signal) {
    stop_signal_ = stop_signal;
    pid_ = StartProcess(argv, prefix_.path());
    if (WaitForPort(port_, 10))
        return;
    fprintf(stderr, "%s did not start:\n%s\n", argv[0].c_str(),
            log.empty() ? "" : ReadFile(prefix_.file(log)).c_str());
    kill(pid_, SIGTERM);
    WaitProcess(pid_);
    pid_ = -1;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, stop_signal_);
        WaitProcess(pid_);
    }
}

LighttpdServer::LighttpdServer(const std::string &root) {
    std::string config = "server.document-root = \"" + root + "\"\nserver.bind = \"127.0.0.1\"\n" +
                         "server.port = " + std::to_string(port_) + "\nserver.errorlog = \"" +
                         prefix_.file("error.log") +
                         "\"\nserver.modules = (\"mod_dirlisting\")\n"
                         "dir-listing.activate = \"enable\"\n"
                         "mimetype.assign = (\".html\" => \"text/html\", \"\" => "
                         "\"application/octet-stream\")\n";
    WriteFile(prefix_.file("lighttpd.conf"), config);
    Start({"/usr/sbin/lighttpd", "-D", "-f", prefix_.file("lighttpd.conf")}, "error.log", SIGTERM);
}

ApacheServer::ApacheServer(const std::string &root, const TestCertificates *certificates) {
    const std::string modules = "/usr/lib/apache2/modules/";
    std::string config = "ServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                         "\nPidFile " + prefix_.file("apache.pid") + "\nErrorLog " +
                         prefix_.file("error.log") + "\nDefaultRuntimeDir " + prefix_.path() + "\n";
    std::vector<const char *> loaded = {"mpm_event", "authz_core", "dir", "autoindex", "mime"};
    if (certificates) {
        loaded.insert(loaded.end(), {"socache_shmcb", "ssl", "http2"});
        // Each connection has a port of its own on the client's side.
        config +=
            "SSLEngine on\nSSLCertificateFile " + certificates->server_cert +
            "\nSSLCertificateKeyFile " + certificates->server_key +
            "\nProtocols h2 http/1.1\nLogFormat \"%{remote}p %r %>s\" connections\nCustomLog " +
            prefix_.file("access.log") + " connections\n";
    }
    for (const char *module : loaded)
        config +=
            std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
    config += "TypesConfig /etc/mime.types\nDocumentRoot \"" + root + "\"\n<Directory \"" + root +
              "\">\n  Options +Indexes\n  Require all granted\n</Directory>\n"
              "IndexOptions FancyIndexing\n";
    WriteFile(prefix_.file("apache.conf"), config);
    // -X: one process in the foreground, as a test wants it.
    Start({"/usr/sbin/apache2", "-X", "-f", prefix_.file("apache.conf")}, "error.log", SIGTERM);
}

std::vector<std::string> ApacheServer::AccessLog() const {
    return SplitLines(ReadFile(prefix_.file("access.log")));
}

TinyproxyServer::TinyproxyServer(const std::string &user, const std::string &password) {
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nLogFile \"" +
                         prefix_.file("tinyproxy.log") + "\"\nMaxClients 64\n";
    if (!user.empty())
        config += "BasicAuth " + user + " " + password + "\n";
    WriteFile(prefix_.file("tinyproxy.conf"), config);
    Start({"/usr/bin/tinyproxy", "-d", "-c", prefix_.file("tinyproxy.conf")}, "tinyproxy.log",
          SIGTERM);
}

std::string TinyproxyServer::Log() const {
    return ReadFile(prefix_.file("tinyproxy.log"));
}

std::string TinyproxyServer::Address(const std::string &credentials) const {
    return "http://" + (credentials.empty() ? "" : credentials + "@") +
           "127.0.0.1:" + std::to_string(port());
}

PythonServer::PythonServer(const std::string &root) {
    // Its request log goes to standard error: not into the tests' output.
    Start({"/bin/sh", "-c",
           "exec /usr/bin/python3 -m http.server \"$0\" --bind 127.0.0.1 --directory \"$1\" "
           "2>/dev/null",
           std::to_string(port_), root},
          "", SIGTERM);
}

H2FaultServer::H2FaultServer(const std::string &root, const std::string &mode) {
    WriteFile(prefix_.file("h2.log"), "");
    Start({"/usr/bin/python3", H2_SERVER_SCRIPT, std::to_string(port_), root, mode,
           prefix_.file("h2.log")},
          "", SIGTERM);
}

int H2FaultServer::Connections() const {
    int count = 0;
    for (const std::string &line : SplitLines(ReadFile(prefix_.file("h2.log"))))
        count += line.rfind("connection ", 0) == 0;
    return count;
}

std::vector<std::string> H2FaultServer::Requests() const {
    std::vector<std::string> requests;
    for (const std::string &line : SplitLines(ReadFile(prefix_.file("h2.log"))))
        if (line.rfind("request ", 0) == 0)
            requests.push_back(line);
    return requests;
}

// ---- Fault server ----------------------------------------------------------

int FaultConnection::Receive(char *buffer, int size) {
    if (tls_)
        return SSL_read((SSL *)tls_, buffer, size);
    pollfd entry = {fd_, POLLIN, 0};
    if (poll(&entry, 1, 5000) <= 0)
        return -1;
    return (int)recv(fd_, buffer, (size_t)size, 0);
}

// The body's length as the request header announces it; 0 without one.
static size_t AnnouncedLength(const std::string &header) {
    std::string lower = header;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : strtoul(header.c_str() + at + 17, nullptr, 10);
}

std::string FaultConnection::ReadRequest() {
    std::string request;
    char chunk[4096];
    size_t end;
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
        int got = Receive(chunk, sizeof chunk);
        if (got <= 0)
            return request;
        request.append(chunk, (size_t)got);
    }
    size_t whole = end + 4 + AnnouncedLength(request.substr(0, end + 2));
    while (request.size() < whole) {
        int got = Receive(chunk, (int)std::min(sizeof chunk, whole - request.size()));
        if (got <= 0)
            break;
        request.append(chunk, (size_t)got);
    }
    return request;
}

bool FaultConnection::Send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        long sent = tls_ ? SSL_write((SSL *)tls_, bytes.data() + done, (int)(bytes.size() - done))
                         : send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += (size_t)sent;
    }
    return true;
}

bool FaultConnection::SendInPieces(const std::string &bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!Send(bytes.substr(at, piece)))
            return false;
        usleep(200);
    }
    return true;
}

void FaultConnection::Reset() {
    linger option = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(fd_);
    fd_ = -1;
}

// The TLS context is made before the acceptor starts: a connection must never
// see the server half made.
FaultServer::FaultServer(Handler handler, const std::string &certificate, const std::string &key,
                         bool ipv6)
    : handler_(std::move(handler)) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM);
    tls_context_ = context;
    Listen(ipv6);
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
    Listen();
}

FaultServer::FaultServer(Handler handler, bool ipv6) : handler_(std::move(handler)) {
    Listen(ipv6);
}

void FaultServer::Listen(bool ipv6) {
    // A TLS write to a client that went away must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address = {};
    socklen_t length;
    if (ipv6) {
        auto *in6 = (sockaddr_in6 *)&address;
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto *in4 = (sockaddr_in *)&address;
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in4;
    }
    if (bind(listener_, (sockaddr *)&address, length) != 0 || listen(listener_, 64) != 0)
        throw std::runtime_error("fault server cannot listen");
    getsockname(listener_, (sockaddr *)&address, &length);
    port_ =
        ntohs(ipv6 ? ((sockaddr_in6 *)&address)->sin6_port : ((sockaddr_in *)&address)->sin_port);
    acceptor_ = std::thread([this] { Serve(); });
}

void FaultServer::Serve() {
    while (!stop_) {
        pollfd entry = {listener_, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        connections_++;
        workers_.emplace_back([this, fd] {
            SSL *tls = nullptr;
            if (tls_context_) {
                tls = SSL_new((SSL_CTX *)tls_context_);
                SSL_set_fd(tls, fd);
                if (SSL_accept(tls) != 1) {
                    SSL_free(tls);
                    close(fd);
                    return;
                }
            }
            FaultConnection connection(fd, tls);
            std::string request = connection.ReadRequest();
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(request);
            }
            handler_(connection, request);
            if (tls)
                SSL_free(tls); // no closing alert: the peer just goes away
            if (connection.fd() >= 0)
                close(connection.fd());
        });
    }
}

FaultServer::~FaultServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread &worker : workers_)
        worker.join();
    close(listener_);
    if (tls_context_)
        SSL_CTX_free((SSL_CTX *)tls_context_);
}

std::vector<std::string> FaultServer::requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}
