// What the window's tests stand in for: the desktop's opener (xdg-open)
// and a server whose whole answer is slow.
#pragma once

#include "servers.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// An xdg-open first on PATH that writes each address it is given to a file,
// for the object's lifetime; Fail() makes it fail, Remove() takes it away
// (PATH then holds nothing else).
class FakeOpener {
  public:
    FakeOpener() : path_(getenv("PATH") ? getenv("PATH") : "") {
        Write("#!/bin/sh\necho \"$1\" >> '" + bin_.file("opened") + "'\n");
        setenv("PATH", (bin_.path() + ":" + path_).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", path_.c_str(), 1); }
    std::string Opened() const { return ReadFile(bin_.file("opened")); }
    void Fail() { Write("#!/bin/sh\nexit 3\n"); }
    void Remove() {
        unlink(bin_.file("xdg-open").c_str());
        setenv("PATH", bin_.path().c_str(), 1);
    }

  private:
    void Write(const std::string &script) {
        WriteFile(bin_.file("xdg-open"), script);
        chmod(bin_.file("xdg-open").c_str(), 0755);
    }
    TempDir bin_;
    std::string path_;
};

// A server of one body: the whole slowly (3 s for 300 kB), a part at once.
inline FaultServer::Handler SlowWhole(const std::string &body, std::atomic<int> &ranged) {
    return [&body, &ranged](FaultConnection &c, const std::string &request) {
        size_t at = request.find("\r\nRange: bytes=");
        size_t first = at == std::string::npos ? 0 : std::stoul(request.substr(at + 15));
        ranged += first > 0;
        c.Send((first ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                            std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
                            std::to_string(body.size()) + "\r\n"
                      : std::string("HTTP/1.1 200 OK\r\n")) +
               "Accept-Ranges: bytes\r\nETag: \"k1\"\r\nContent-Length: " +
               std::to_string(body.size() - first) + "\r\n\r\n");
        for (size_t i = first; i < body.size() && c.Send(body.substr(i, 1000)); i += 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(first ? 0 : 10));
    };
}
