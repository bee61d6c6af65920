#include "test_support.h"

#include "md5/md5.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/tovask-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedChdir::ScopedChdir(const std::string &dir) {
    char here[4096];
    if (getcwd(here, sizeof here))
        previous_ = here;
    if (chdir(dir.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + dir);
}

ScopedChdir::~ScopedChdir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0)
        perror("chdir");
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

static int Spawn(const std::vector<std::string> &argv, const std::string &directory,
                 const std::vector<std::string> &environment, int out_fd, int err_fd) {
    pid_t parent = getpid();
    int pid = fork();
    if (pid != 0)
        return pid;
    // A program under test never outlives its test (a test killed at its
    // time limit leaves no window or server running).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    if (out_fd >= 0)
        dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0)
        dup2(err_fd, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (!directory.empty() && chdir(directory.c_str()) != 0)
        _exit(127);
    // The tests' downloads go to their own servers: a proxy of the machine
    // is for the tests that ask for one.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    for (const std::string &entry : environment)
        putenv(strdup(entry.c_str()));
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int StartProcess(const std::vector<std::string> &argv, const std::string &directory,
                 const std::vector<std::string> &environment) {
    return Spawn(argv, directory, environment, -1, -1);
}

// The peak resident size of the running process (VmHWM) once it runs
// program (before its exec the child is a copy of this process, with its
// pages); 0 when it is gone or not yet.
static int64_t PeakOf(int pid, const std::string &program) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error) != program)
        return 0;
    std::string status = ReadFile(proc + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : strtoll(status.c_str() + at + 6, nullptr, 10);
}

// Waits for the child; its exit code, and with peak_kib its own peak
// resident size, read as it runs (the rusage of a forked child also counts
// the parent's pages it began with).
static int WaitForChild(int pid, int64_t *peak_kib, const std::string &program = "") {
    int status = 0;
    for (;;) {
        if (peak_kib)
            *peak_kib = std::max(*peak_kib, PeakOf(pid, program));
        int done = waitpid(pid, &status, peak_kib ? WNOHANG : 0);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (done == 0)
            usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WaitProcess(int pid) {
    return WaitForChild(pid, nullptr);
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &directory,
                         const std::vector<std::string> &environment) {
    TempDir capture;
    std::string out_path = capture.file("out"), err_path = capture.file("err");
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int pid = Spawn(argv, directory, environment, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    ProcessResult result;
    std::error_code error;
    std::string program = std::filesystem::canonical(argv[0], error).string();
    result.exit_code = WaitForChild(pid, &result.peak_kib, program);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, 0);
    for (char &c : bytes)
        c = (char)(generator() & 0xFF);
    return bytes;
}

std::string Md5Of(const std::string &bytes) {
    Md5Struct *md = nullptr;
    Md5_Create(&md);
    Md5_Init(md);
    if (!bytes.empty())
        Md5_Update(md, bytes.data(), (uint32_t)bytes.size());
    Md5_Final(md);
    char text[40];
    Md5_GetDigestText(md, text, sizeof text);
    Md5_Destroy(&md);
    return text;
}
