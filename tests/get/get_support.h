// What the tests of tovask-get share: running it, and reading what it did.
#pragma once

#include "internet/internet.h"
#include "md5/md5.h"
#include "servers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/xattr.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <zlib.h>

// The environment of a run: its home is its directory, so that no
// configuration file or .netrc of the user running the tests counts.
inline std::vector<std::string> GetEnvironment(const std::string &directory,
                                               std::vector<std::string> more = {}) {
    more.push_back("HOME=" + directory);
    more.push_back("XDG_CONFIG_HOME=" + directory + "/.config");
    return more;
}

inline ProcessResult RunGet(std::vector<std::string> arguments, const std::string &directory,
                            const std::vector<std::string> &environment = {}) {
    arguments.insert(arguments.begin(), TOVASK_GET);
    return RunProcess(arguments, directory, GetEnvironment(directory, environment));
}

// What a run wrote to standard error but its closing summary ("Total: ...").
inline std::string ErrorsOf(const std::string &err) {
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 7, "Total: ") != 0)
            kept += err.substr(at, end - at);
        at = end;
    }
    return kept;
}

// The server's address on 127.0.0.1.
inline std::string Base(const FaultServer &server, const char *scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port());
}

// A whole HTTP/1.1 answer with the body (its connection may be kept).
inline std::string OkAnswer(const std::string &body, const std::string &headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::vector<std::string> FilesUnder(const std::string &root) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().string().substr(root.size()));
    std::sort(files.begin(), files.end());
    return files;
}

// The path of a request line.
inline std::string PathOf(const std::string &request) {
    size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// "bytes=A-B" or "bytes=A-" of the request; false when it asks no range.
// (No std::regex here: handlers run on the server's threads, and its
// locale cache is not safe to share.)
inline bool RangeOf(const std::string &request, int64_t size, int64_t *first, int64_t *last) {
    const std::string name = "\r\nRange: bytes=";
    size_t at = request.find(name);
    if (at == std::string::npos)
        return false;
    char *end = nullptr;
    const char *text = request.c_str() + at + name.size();
    *first = strtoll(text, &end, 10);
    if (end == text || *end != '-')
        return false;
    text = end + 1;
    long long asked = strtoll(text, &end, 10);
    *last = end == text ? size - 1 : std::min<int64_t>(size - 1, asked);
    return true;
}

// Sends in paced pieces, so that parts run side by side as over a network.
inline void SendPaced(FaultConnection &connection, const std::string &bytes, int pause_ms = 5) {
    const size_t piece = 256 * 1024;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!connection.Send(bytes.substr(at, piece)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

// An extended attribute of the file; "(none)" when it has none of the name.
inline std::string Attribute(const std::string &path, const char *name) {
    char value[4096];
    ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "(none)" : std::string(value, (size_t)length);
}

inline bool KeepsAttributes(const std::string &directory) {
    std::string probe = directory + "/.probe";
    WriteFile(probe, "x");
    bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return kept;
}

// gzip of bytes, as a server's gzip module or gzip_static writes it.
inline std::string Gzip(const std::string &bytes) {
    z_stream stream = {};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()) + 64, 0);
    stream.next_in = (Bytef *)bytes.data();
    stream.avail_in = (uInt)bytes.size();
    stream.next_out = (Bytef *)&out[0];
    stream.avail_out = (uInt)out.size();
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// tovask-get on a pseudo-terminal of the size given: its output as it
// comes, what the test types, a resize, and its end.
class OnTerminal {
  public:
    OnTerminal(const std::vector<std::string> &arguments, const std::string &directory, int width,
               int height = 24) {
        std::vector<std::string> argv = {TOVASK_GET};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = GetEnvironment(directory);
        struct winsize size = {};
        size.ws_col = (unsigned short)width;
        size.ws_row = (unsigned short)height;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(directory.c_str()) != 0)
                _exit(127);
            for (const std::string &entry : environment)
                putenv(strdup(entry.c_str()));
            std::vector<char *> pointers;
            for (const std::string &word : argv)
                pointers.push_back(strdup(word.c_str()));
            pointers.push_back(nullptr);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (master_ >= 0)
            close(master_);
    }
    bool started() const { return pid_ > 0; }
    // Reads until the output holds text (true) or the program ends (false).
    bool ReadUntil(const std::string &text, size_t from = 0) {
        while (output_.find(text, from) == std::string::npos)
            if (!ReadSome())
                return output_.find(text, from) != std::string::npos;
        return true;
    }
    // Reads until the output, from `from` on, matches the pattern (true) or
    // the program ends (false).
    bool ReadUntilMatch(const std::regex &pattern, size_t from = 0) {
        for (;;) {
            if (std::regex_search(output_.begin() + (long)std::min(from, output_.size()),
                                  output_.end(), pattern))
                return true;
            if (!ReadSome())
                return false;
        }
    }
    void Type(const std::string &text) {
        EXPECT_EQ(write(master_, text.data(), text.size()), (ssize_t)text.size());
    }
    void Resize(int width, int height = 24) {
        struct winsize size = {};
        size.ws_col = (unsigned short)width;
        size.ws_row = (unsigned short)height;
        ioctl(master_, TIOCSWINSZ, &size); // the terminal sends SIGWINCH
    }
    void Signal(int number) { kill(pid_, number); }
    // Reads to the end; the exit status.
    int Wait() {
        while (ReadSome()) {
        }
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }
    const std::string &output() const { return output_; }

  private:
    bool ReadSome() {
        struct pollfd wait = {master_, POLLIN, 0};
        if (poll(&wait, 1, 30000) <= 0)
            return false;
        char piece[4096];
        ssize_t got = read(master_, piece, sizeof piece);
        if (got <= 0)
            return false;
        output_.append(piece, (size_t)got);
        return true;
    }
    int pid_ = -1, master_ = -1, code_ = -1;
    std::string output_;
};
