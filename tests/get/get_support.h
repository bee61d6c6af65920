// What the tests of tovask-get share: running it, and reading what it did.
#pragma once

#include "internet/internet.h"
#include "md5/md5.h"
#include "servers.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline ProcessResult RunGet(std::vector<std::string> arguments, const std::string &directory) {
    arguments.insert(arguments.begin(), TOVASK_GET);
    return RunProcess(arguments, directory);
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
