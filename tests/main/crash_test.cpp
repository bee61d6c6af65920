// The window program killed in the middle of 50 downloads (kill -9), then
// started again: its kept list brings the rows back and they finish, every
// file byte-identical, the interrupted ones continued from their partial
// files. Real processes, as a user runs them: the window, then a second
// tovask that hands it the addresses.
#include "servers.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()> &done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Count(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST(Crash, AKilledWindowsListComesBackAndFinishes) {
    const int files = 50;
    std::vector<std::string> bodies;
    for (int i = 0; i < files; i++)
        bodies.push_back(
            RandomBytes((1 << 20) + 1000 * i, 100 + i)); // marked partial from the start
    std::atomic<int> whole{0}, ranged{0};
    // A whole file slowly (about 1.3 s), a part at once.
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        size_t slash = request.find(" /f") + 3, end = request.find(' ', slash);
        std::string number = slash > 3 ? request.substr(slash, end - slash) : "";
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); // its sidecars
            return;
        }
        int index = std::stoi(number);
        const std::string &body = bodies[(size_t)index];
        size_t at = request.find("\r\nRange: bytes=");
        size_t first = at == std::string::npos ? 0 : std::stoul(request.substr(at + 15));
        (first ? ranged : whole)++;
        c.Send((first ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                            std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
                            std::to_string(body.size()) + "\r\n"
                      : std::string("HTTP/1.1 200 OK\r\n")) +
               "Accept-Ranges: bytes\r\nETag: \"c" + std::to_string(index) +
               "\"\r\nContent-Length: " + std::to_string(body.size() - first) + "\r\n\r\n");
        for (size_t i = first; i < body.size() && c.Send(body.substr(i, 16000)); i += 16000)
            std::this_thread::sleep_for(std::chrono::milliseconds(first ? 0 : 20));
    });
    TempDir home, out;
    const std::string runtime = home.file("run");
    mkdir(runtime.c_str(), 0700);
    const std::vector<std::string> environment = {
        "HOME=" + home.path(),
        "XDG_CONFIG_HOME=" + home.file("config"),
        "XDG_DATA_HOME=" + home.file("data"),
        "XDG_RUNTIME_DIR=" + runtime,
        "QT_QPA_PLATFORM=offscreen",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tovask-test-bus"};
    const std::string socket = runtime + "/tovask/window",
                      kept = home.file("data/tovask/list.json");

    int window = StartProcess({TOVASK}, out.path(), environment);
    ASSERT_TRUE(WaitFor([&] { return FileExists(socket); }, 30)); // it takes addresses now
    std::vector<std::string> handed = {TOVASK};
    for (int i = 0; i < files; i++)
        handed.push_back("http://127.0.0.1:" + std::to_string(server.port()) + "/f" +
                         std::to_string(i));
    ProcessResult second = RunProcess(handed, out.path(), environment);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Killed once the kept list holds every row and some files are whole.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string list = ReadFile(kept);
            return Count(list, "\"address\"") == files && Count(list, "\"complete\"") >= 3;
        },
        60));
    kill(window, SIGKILL);
    WaitProcess(window);
    int partial = 0;
    for (int i = 0; i < files; i++) {
        std::string name = out.file("f" + std::to_string(i));
        partial += FileExists(name) && ReadFile(name) != bodies[(size_t)i];
    }
    EXPECT_GT(partial, 0); // the kill came in the middle

    window = StartProcess({TOVASK}, out.path(), environment);
    bool all = WaitFor(
        [&] {
            for (int i = 0; i < files; i++)
                if (ReadFile(out.file("f" + std::to_string(i))) != bodies[(size_t)i])
                    return false;
            return true;
        },
        90);
    EXPECT_TRUE(all);
    // Each file once: no ".1" beside any.
    EXPECT_FALSE(FileExists(out.file("f0.1")));
    EXPECT_GE(ranged.load(), 1); // an interrupted one went on from its partial file
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(kept), "\"complete\"") == files; }, 10))
        << ReadFile(kept);
    kill(window, SIGKILL);
    WaitProcess(window);
}

} // namespace
