// The socket's contract as its callers read it: what a read, a peek and a
// write say (moved, not ready, closed, failed) for each state of the peer,
// and the kept connections: given back to the same peer only while open,
// the oldest closed to make room, each store's apart.
#include "socket/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// A listener on 127.0.0.1 and the far ends of the connections made to it.
class Peer {
  public:
    Peer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&address, sizeof address);
        listen(listener_, 64);
        socklen_t length = sizeof address;
        getsockname(listener_, (sockaddr *)&address, &length);
        port_ = ntohs(address.sin_port);
    }
    ~Peer() {
        for (int end : ends_)
            if (end >= 0)
                close(end);
        close(listener_);
    }
    int port() const { return port_; }
    // Connects a record and returns the far end.
    int Connect(SocketStruct *record) {
        HostEntry host;
        EXPECT_EQ(Socket_ResolveHost(&host, "127.0.0.1"), 1);
        EXPECT_EQ(Socket_ConnectHost(record, &host, port_), 1);
        int end = accept(listener_, nullptr, nullptr);
        ends_.push_back(end);
        return end;
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset(int end) {
        linger hard{1, 0};
        setsockopt(end, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(end);
        for (int &kept : ends_)
            kept = kept == end ? -1 : kept;
    }

  private:
    int listener_ = -1, port_ = 0;
    std::vector<int> ends_;
};

class Socket : public ::testing::Test {
  protected:
    void SetUp() override {
        Socket_Startup();
        Socket_Create(&record_);
        Socket_SetUseTimeout(record_, 0); // never block: "not ready" is an answer
    }
    void TearDown() override {
        Socket_Destroy(&record_);
        Socket_CloseIdle();
        Socket_Cleanup();
    }
    SocketStruct *record_ = nullptr;
    Peer peer_;
};

struct ReadCase {
    const char *name;
    void (*peer)(Peer &peer, int end); // what the far end does first
    bool peek;
    int32_t outcome;
    int32_t count; // bytes, when moved
};

class SocketReads : public Socket, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SocketReads, SayWhatThePeerDid) {
    const ReadCase &test = GetParam();
    int end = peer_.Connect(record_);
    test.peer(peer_, end);
    usleep(50000); // the far end's bytes or close arrive
    char buffer[16];
    int32_t count = -7;
    int result = test.peek ? Socket_Peek(record_, buffer, sizeof buffer, &count)
                           : Socket_Read(record_, buffer, sizeof buffer, &count);
    EXPECT_EQ(Socket_Classify(result, &count), test.outcome) << test.name;
    if (test.outcome == SOCKET_MOVED) {
        EXPECT_EQ(count, test.count) << test.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocketReads,
    ::testing::Values(
        ReadCase{"bytes", [](Peer &, int end) { send(end, "abc", 3, 0); }, false, SOCKET_MOVED, 3},
        ReadCase{"bytes, peeked", [](Peer &, int end) { send(end, "abcd", 4, 0); }, true,
                 SOCKET_MOVED, 4},
        ReadCase{"nothing yet", [](Peer &, int) {}, false, SOCKET_NOT_READY, 0},
        ReadCase{"closed", [](Peer &, int end) { shutdown(end, SHUT_WR); }, false, SOCKET_CLOSED,
                 0},
        ReadCase{"closed, peeked", [](Peer &, int end) { shutdown(end, SHUT_WR); }, true,
                 SOCKET_CLOSED, 0},
        ReadCase{"reset", [](Peer &peer, int end) { peer.Reset(end); }, false, SOCKET_FAILED, 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(Socket, AWriteToAResetPeerFailsAndAClassifyTableHolds) {
    int end = peer_.Connect(record_);
    int32_t count = 0;
    EXPECT_EQ(Socket_Classify(Socket_Write(record_, "hello", 5, &count), &count), SOCKET_MOVED);
    EXPECT_EQ(count, 5);
    peer_.Reset(end);
    usleep(50000);
    int32_t outcome = SOCKET_MOVED;
    for (int i = 0; i < 10 && outcome == SOCKET_MOVED; i++) // the reset may need a write to show
        outcome = Socket_Classify(Socket_Write(record_, "again", 5, &count), &count);
    EXPECT_EQ(outcome, SOCKET_FAILED);
    const struct {
        int result;
        int32_t count, outcome;
    } table[] = {{1, 9, SOCKET_MOVED},
                 {1, 0, SOCKET_NOT_READY},
                 {0, 0, SOCKET_CLOSED},
                 {0, -1, SOCKET_FAILED}};
    for (const auto &row : table)
        EXPECT_EQ(Socket_Classify(row.result, &row.count), row.outcome)
            << row.result << " " << row.count;
}

// A kept connection goes back to the same peer while it is open; one the
// peer closed while it was kept is dropped; the 33rd kept closes the oldest.
TEST_F(Socket, KeptConnectionsAreGivenBackOnlyWhileOpen) {
    HostEntry host;
    ASSERT_EQ(Socket_ResolveHost(&host, "127.0.0.1"), 1);
    int end = peer_.Connect(record_);
    ASSERT_EQ(Socket_Park(record_, peer_.port()), 1);
    EXPECT_EQ(Socket_IsOpen(record_), 0);
    EXPECT_EQ(Socket_Unpark(record_, &host, peer_.port() + 1, 0, ""), 0); // another port
    ASSERT_EQ(Socket_Unpark(record_, &host, peer_.port(), 0, ""), 1);
    int32_t count = 0;
    Socket_Write(record_, "x", 1, &count);
    char byte = 0;
    EXPECT_EQ(recv(end, &byte, 1, 0), 1); // the same connection
    EXPECT_EQ(byte, 'x');

    ASSERT_EQ(Socket_Park(record_, peer_.port()), 1);
    shutdown(end, SHUT_WR); // the server closes it while it is kept
    usleep(50000);
    EXPECT_EQ(Socket_Unpark(record_, &host, peer_.port(), 0, ""), 0);

    std::vector<SocketStruct *> kept(33);
    std::vector<int> ends;
    for (SocketStruct *&socket : kept) {
        Socket_Create(&socket);
        ends.push_back(peer_.Connect(socket));
        ASSERT_EQ(Socket_Park(socket, peer_.port()), 1);
    }
    usleep(50000);
    EXPECT_EQ(recv(ends[0], &byte, 1, MSG_DONTWAIT), 0);   // the oldest was closed
    EXPECT_EQ(recv(ends[32], &byte, 1, MSG_DONTWAIT), -1); // the newest is kept, open
    for (SocketStruct *&socket : kept)
        Socket_Destroy(&socket);
}

// A store of the caller's own keeps its connections apart: a record of
// another store (or of none) is not given them, one of the same store is,
// and destroying the store closes what it keeps.
TEST_F(Socket, EachStoreKeepsItsOwnConnections) {
    HostEntry host;
    ASSERT_EQ(Socket_ResolveHost(&host, "127.0.0.1"), 1);
    SocketKeptStruct *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(SocketKept_Create(&mine), 1);
    ASSERT_EQ(SocketKept_Create(&theirs), 1);
    Socket_SetKept(record_, mine);
    int end = peer_.Connect(record_);
    timeval bound{5, 0}; // a wrong store fails the waits below instead of hanging them
    setsockopt(end, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_EQ(Socket_Park(record_, peer_.port()), 1);

    SocketStruct *other = nullptr;
    Socket_Create(&other);
    EXPECT_EQ(Socket_Unpark(other, &host, peer_.port(), 0, ""), 0); // the process's store
    Socket_SetKept(other, theirs);
    EXPECT_EQ(Socket_Unpark(other, &host, peer_.port(), 0, ""), 0);
    Socket_SetKept(other, mine);
    ASSERT_EQ(Socket_Unpark(other, &host, peer_.port(), 0, ""), 1);
    int32_t count = 0;
    Socket_Write(other, "y", 1, &count);
    char byte = 0;
    EXPECT_EQ(recv(end, &byte, 1, 0), 1); // the connection the first record made
    EXPECT_EQ(byte, 'y');

    ASSERT_EQ(Socket_Park(other, peer_.port()), 1);
    Socket_CloseIdle(); // the process's store: not this one
    EXPECT_EQ(recv(end, &byte, 1, MSG_DONTWAIT), -1);
    SocketKept_Destroy(&mine);
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(recv(end, &byte, 1, 0), 0); // closed with its store
    SocketKept_Destroy(&theirs);
    Socket_Destroy(&other);
    Socket_SetKept(record_, nullptr);
}

} // namespace
