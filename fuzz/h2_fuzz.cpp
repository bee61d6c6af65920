// A whole transfer over HTTP/2 (prior knowledge) against a peer that sends
// its SETTINGS and then the fuzzed bytes as its frames, split into writes of
// a fuzzed size: the step loop must end, the connection's thread with it,
// and only the output file in the transfer's temporary directory may be
// written.
#include "dax-core/dax-core.h"
#include "tovask/tovask.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Peer {
    int listener = -1;
    int port = 0;
    std::string directory;
};

Peer &Shared(void) {
    static Peer peer = [] {
        Peer made;
        Socket_Startup();
        made.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(made.listener, (sockaddr *)&address, sizeof address);
        listen(made.listener, 64);
        socklen_t length = sizeof address;
        getsockname(made.listener, (sockaddr *)&address, &length);
        made.port = ntohs(address.sin_port);
        char pattern[] = "/tmp/h2-fuzz-XXXXXX";
        made.directory = mkdtemp(pattern);
        return made;
    }();
    return peer;
}

const std::string PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The client's frames after its preface hold a HEADERS frame (its request).
bool RequestHeard(const std::string &heard) {
    for (size_t at = PREFACE.size(); at + 9 <= heard.size();) {
        size_t length = ((size_t)(unsigned char)heard[at] << 16) |
                        ((size_t)(unsigned char)heard[at + 1] << 8) |
                        (size_t)(unsigned char)heard[at + 2];
        if (heard[at + 3] == 1)
            return true;
        at += 9 + length;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    Peer &peer = Shared();
    size_t piece = data[0] ? data[0] : 1;
    // The server's preface (an empty SETTINGS frame), then the fuzzed frames.
    std::string answer =
        std::string("\0\0\0\4\0\0\0\0\0", 9) + std::string((const char *)data + 1, size - 1);
    std::string out = peer.directory + "/out/file.bin";
    std::u16string wide(out.begin(), out.end());

    TovaskStruct *transfer = nullptr;
    Tovask_Create(&transfer);
    Tovask_SetUrl(transfer, ("http://127.0.0.1:" + std::to_string(peer.port) + "/d/f").c_str());
    Tovask_SetOutputPath(transfer, wide.c_str());
    Tovask_SetUseTimeout(transfer, 0);
    Tovask_SetHttp2(transfer, TOVASK_HTTP2_PRIOR);
    SocketStruct *socket;
    Tovask_GetSocket(transfer, &socket);
    socket->read_timeout = 200;

    int connection = -1;
    size_t sent = 0;
    std::string heard; // what the client sent on this connection
    int32_t complete = 0;
    double deadline = Platform_GetMonotonicSeconds() + 5;
    bool ended = false;
    while (Platform_GetMonotonicSeconds() < deadline) {
        int32_t phase = 0;
        if (!Tovask_Process(transfer, &complete) ||
            (Tovask_GetPhase(transfer, &phase) && phase == TOVASK_PHASE_IDLE)) {
            ended = true;
            break;
        }
        if (connection < 0) {
            connection = accept4(peer.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            sent = 0;
            heard.clear();
        }
        if (connection < 0)
            continue;
        char drain[4096];
        for (ssize_t got; (got = recv(connection, drain, sizeof drain, 0)) > 0;)
            heard.append(drain, (size_t)got);
        // Anything but HTTP/2's preface (the check for a TLS server) is
        // closed at once.
        size_t compared = std::min(heard.size(), PREFACE.size());
        if (heard.compare(0, compared, PREFACE, 0, compared) != 0) {
            close(connection);
            connection = -1;
            continue;
        }
        if (!RequestHeard(heard)) // the answer's frames go to an open stream
            continue;
        if (sent < answer.size()) {
            size_t count = std::min(piece, answer.size() - sent);
            ssize_t wrote = send(connection, answer.data() + sent, count, MSG_NOSIGNAL);
            sent += wrote > 0 ? (size_t)wrote : 0;
        } else {
            close(connection); // the answer is over
            connection = -1;
        }
    }
    if (connection >= 0)
        close(connection);
    if (!ended)
        __builtin_trap(); // the transfer never came to an end
    Tovask_Delete(&transfer);
    Socket_CloseIdle(); // the connection and its thread end
    for (const auto &entry : std::filesystem::recursive_directory_iterator(peer.directory)) {
        std::string path = entry.path().string();
        if (path != peer.directory + "/out" && path != out)
            __builtin_trap(); // written outside its output file
    }
    std::filesystem::remove_all(peer.directory + "/out");
    return 0;
}
