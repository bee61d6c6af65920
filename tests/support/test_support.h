// Fixtures shared by the test programs: temporary directories, files and
// child processes.
#pragma once

#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Makes dir the current directory for the object's lifetime.
class ScopedChdir {
  public:
    explicit ScopedChdir(const std::string &dir);
    ~ScopedChdir();

  private:
    std::string previous_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool FileExists(const std::string &path);
std::vector<std::string> SplitLines(const std::string &text);
// The same pseudo-random bytes for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
// The MD5 of bytes as 32 lower-case hexadecimal digits (the library's own).
std::string Md5Of(const std::string &bytes);

struct ProcessResult {
    int exit_code = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
    int64_t peak_kib = 0; // its peak resident size (to within its last 5 ms)
};

// Runs a program with arguments in a directory, with extra environment
// entries ("NAME=value"), and collects its output.
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &directory,
                         const std::vector<std::string> &environment = {});

// Starts a program without waiting; WaitProcess collects it.
int StartProcess(const std::vector<std::string> &argv, const std::string &directory,
                 const std::vector<std::string> &environment = {});
int WaitProcess(int pid);
