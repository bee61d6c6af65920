// The peer of the whole-transfer fuzz targets: a listener on 127.0.0.1 and
// a temporary directory, made once a process; Run steps a transfer for an
// address on it while the peer answers each connection with the fuzzed
// bytes in writes of a fuzzed size, then checks that the transfer came to
// an end and wrote nothing but its output file.
#pragma once

#include "dax-core/dax-core.h"
#include "tovask/tovask.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct TransferPeer {
    int listener = -1;
    int port = 0;
    std::string directory;
};

inline TransferPeer &TransferPeer_Shared(void) {
    static TransferPeer peer = [] {
        TransferPeer made;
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
        char pattern[] = "/tmp/transfer-fuzz-XXXXXX";
        made.directory = mkdtemp(pattern);
        return made;
    }();
    return peer;
}

// What the peer does with a connection, told what the client sent on it.
enum TransferPeerTurn { PEER_WAIT, PEER_ANSWER, PEER_CLOSE };

// Steps transfer (its URL is http://127.0.0.1:PORT/d/f, its output file
// out) for at most 5 s; traps when it does not end or writes elsewhere.
inline void TransferPeer_Run(TovaskStruct *transfer, const std::string &answer, size_t piece,
                             const std::function<TransferPeerTurn(const std::string &)> &turn) {
    TransferPeer &peer = TransferPeer_Shared();
    std::string out = peer.directory + "/out/file.bin";
    std::u16string wide(out.begin(), out.end());
    Tovask_SetUrl(transfer, ("http://127.0.0.1:" + std::to_string(peer.port) + "/d/f").c_str());
    Tovask_SetOutputPath(transfer, wide.c_str());
    Tovask_SetUseTimeout(transfer, 0);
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
        TransferPeerTurn next = turn(heard);
        if (next == PEER_WAIT)
            continue;
        if (next == PEER_ANSWER && sent < answer.size()) {
            size_t count = std::min(piece, answer.size() - sent);
            ssize_t wrote = send(connection, answer.data() + sent, count, MSG_NOSIGNAL);
            sent += wrote > 0 ? (size_t)wrote : 0;
        } else {
            close(connection); // the answer is over; a redirect connects again
            connection = -1;
        }
    }
    if (connection >= 0)
        close(connection);
    if (!ended)
        __builtin_trap(); // the transfer never came to an end
    Tovask_Delete(&transfer);
    Socket_CloseIdle(); // kept connections (and HTTP/2 ones with their threads) end
    for (const auto &entry : std::filesystem::recursive_directory_iterator(peer.directory)) {
        std::string path = entry.path().string();
        if (path != peer.directory + "/out" && path != out)
            __builtin_trap(); // written outside its output file
    }
    std::filesystem::remove_all(peer.directory + "/out");
}
