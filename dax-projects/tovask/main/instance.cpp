// The channel between a second `tovask` and the window that runs.
#include "main/instance.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int WAIT_MS = 1000;    // a listening window reads a message within this
const int ANSWER_MS = 10000; // and answers within this

// A folder that only this user can enter: made when missing.
bool OwnFolder(const std::string &folder, std::string *problem) {
    // EEXIST is accepted here, because the lstat below checks whatever is already there.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    struct stat facts;
    // lstat rather than stat, so a symbolic link fails S_ISDIR. The owner must be this user, with
    // no group or other permission bits.
    if (lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != getuid() ||
        (facts.st_mode & 077) != 0) {
        *problem = folder + " is not a folder of this user's alone";
        return false;
    }
    return true;
}

// The memset leaves a NUL after the copied path, so a path must be shorter than sun_path; an empty
// path is refused.
bool Address(const std::string &path, sockaddr_un *address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

// Retries on EINTR with the full wait again. The result is true only when poll reports one of the
// asked events, so an error or hangup alone gives false.
bool Ready(int fd, short events, int milliseconds) {
    pollfd entry = {fd, events, 0};
    int got;
    do
        got = poll(&entry, 1, milliseconds);
    while (got < 0 && errno == EINTR);
    return got == 1 && (entry.revents & events);
}

// Reads exactly length bytes, each within the wait; false otherwise.
bool ReadAll(int fd, char *bytes, size_t length, int milliseconds) {
    // Each chunk has its own wait, so the total time can exceed milliseconds.
    while (length > 0) {
        if (!Ready(fd, POLLIN, milliseconds))
            return false;
        ssize_t got = read(fd, bytes, length);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means the peer closed before length bytes came.
        if (got <= 0)
            return false;
        bytes += got;
        length -= (size_t)got;
    }
    return true;
}

bool WriteAll(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE.
        ssize_t put = send(fd, bytes, length, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= (size_t)put;
    }
    return true;
}

int Connect(const std::string &path) {
    sockaddr_un address;
    if (!Address(path, &address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // errno is saved across close so the caller still sees why connect failed.
    if (connect(fd, (const sockaddr *)&address, sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::string Instance_Path(std::string *problem) {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR falls back to /tmp with the numeric uid, so uid 1000
    // gives /tmp/tovask-1000/window.
    std::string folder = runtime && runtime[0] == '/'
                             ? std::string(runtime) + "/tovask"
                             : "/tmp/tovask-" + std::to_string((unsigned long)getuid());
    if (!OwnFolder(folder, problem))
        return "";
    return folder + "/window";
}

int Instance_Hand(const std::string &path, const std::vector<std::string> &words,
                  std::string *answer) {
    int fd = Connect(path);
    // Any failure to connect counts as no listener, including a path too long for an address.
    if (fd < 0)
        return 0; // nobody listens
    std::string message;
    // {"-name","a.txt"} becomes "-name\0a.txt\0", so length is 12.
    for (const std::string &word : words)
        message.append(word).push_back('\0');
    uint32_t length = (uint32_t)message.size();
    if (message.size() > INSTANCE_MESSAGE_MAX) {
        close(fd);
        *answer = "the addresses are too long to hand over";
        return -1;
    }
    char reply[512];
    ssize_t got = 0;
    // A window that refuses may answer before it read the words: the
    // answer is read whether they all went or not.
    if (WriteAll(fd, (const char *)&length, sizeof length))
        WriteAll(fd, message.data(), message.size());
    // Whatever arrives within ANSWER_MS is read at once, up to 511 bytes.
    if (Ready(fd, POLLIN, ANSWER_MS))
        got = read(fd, reply, sizeof reply - 1);
    close(fd);
    if (got <= 0) {
        *answer = "the running window did not answer";
        return -1;
    }
    answer->assign(reply, (size_t)got);
    while (!answer->empty() && answer->back() == '\n')
        answer->pop_back();
    // Trailing newlines are stripped, and anything but exactly "ok" gives -1 with the text left in
    // *answer.
    return *answer == "ok" ? 1 : -1;
}

int Instance_Listen(const std::string &path) {
    sockaddr_un address;
    if (!Address(path, &address))
        return -1;
    struct stat facts;
    // An existing path is only replaced when connecting to it fails.
    if (lstat(path.c_str(), &facts) == 0) {
        int other = Connect(path);
        if (other >= 0) { // a window listens already
            close(other);
            return -1;
        }
        // Left by a window that ended without removing it.
        if (!S_ISSOCK(facts.st_mode) || facts.st_uid != getuid() || unlink(path.c_str()) != 0)
            return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // With umask 0177 the socket is created at most 0600 by bind, and the chmod then sets exactly
    // that.
    mode_t mask = umask(0177); // made 0600, never open to others for a moment
    bool bound = bind(fd, (const sockaddr *)&address, sizeof address) == 0;
    umask(mask);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Instance_Receive(int listener, std::vector<std::string> *words) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    ucred peer;
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the connecting process's uid from the kernel.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        Instance_Answer(fd, "error: refused: another user");
        return -1;
    }
    uint32_t length = 0;
    std::string message;
    // The comma expression resizes only after the length passed the check, so no more than
    // INSTANCE_MESSAGE_MAX bytes are ever allocated.
    bool whole = ReadAll(fd, (char *)&length, sizeof length, WAIT_MS) &&
                 length <= INSTANCE_MESSAGE_MAX &&
                 (message.resize(length), ReadAll(fd, &message[0], length, WAIT_MS));
    // An empty message gives no words. A non-empty one must end in NUL, so the find below always
    // finds one.
    if (!whole || (!message.empty() && message.back() != '\0')) {
        Instance_Answer(fd, "error: a broken message");
        return -1;
    }
    words->clear();
    // "a\0\0b\0" gives the three words "a", "", "b".
    for (size_t at = 0; at < message.size();) {
        size_t end = message.find('\0', at);
        words->push_back(message.substr(at, end - at));
        at = end + 1;
    }
    // The caller must finish this connection with Instance_Answer, which also closes it.
    return fd;
}

void Instance_Answer(int connection, const std::string &answer) {
    std::string line = answer + "\n";
    WriteAll(connection, line.data(), line.size());
    // What the peer sent and nobody read would make the close a reset,
    // which can lose the answer on its way: it is read first, briefly.
    shutdown(connection, SHUT_WR);
    char rest[4096];
    for (int pieces = 0; pieces < 256 && Ready(connection, POLLIN, 100); pieces++)
        if (read(connection, rest, sizeof rest) <= 0)
            break;
    close(connection);
}

void Instance_Close(int listener, const std::string &path) {
    // A negative listener means nothing was opened, so the path is left alone.
    if (listener < 0)
        return;
    close(listener);
    unlink(path.c_str());
}
