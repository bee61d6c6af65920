// tovask-get's options: the command line, after the configuration file
// (~/.config/tovask/tovask-get.conf, one long option a line), whose values
// the command line overrides. A usage error prints one line naming the
// word (and the file's line) and exits with 2.
#pragma once

#include "download/download.h"

#include <cstdint>
#include <string>
#include <vector>

struct GetOptions {
    std::string output_dir = ".";
    std::string output_file;
    std::vector<std::string> input_files;
    int threads = 4;
    bool resume = false;
    DownloadOptionsStruct *request = nullptr; // what every request carries
    int level = DOWNLOAD_DEFAULT_LEVEL;
    int tries = DOWNLOAD_DEFAULT_TRIES;
    int split = 1;
    int64_t split_min = DOWNLOAD_SPLIT_MIN_SIZE;
    bool quiet = false;
    bool no_disposition = false; // the address names the file, never the server
    bool keep_listings = false;  // directory pages are saved as index.html too
    bool requisites = false;     // what saved pages load is fetched too
    bool timestamping = false;   // files on disk are fetched only when the server's changed
    bool no_clobber = false;     // a file already there is never fetched again
    bool spider = false;         // addresses are checked, nothing is saved
    bool json = false;           // a JSON object per finished download
    int progress = -1;           // PROGRESS_*; -1: as the terminal suits
    int64_t rate = 0;            // bytes per second for the whole run; 0: no limit
    std::string proxy;           // --proxy: the proxy of every address
    bool no_proxy = false;       // --no-proxy: none, whatever the environment says
    std::string user, password;  // --user, --password
    bool password_given = false;
    bool ask_password = false;
    bool netrc = true;                      // ~/.netrc gives credentials for its machines
    std::string ca_file, ca_directory;      // trusted certificates besides the system's
    std::string digest_file;                // --digest-file: a sum line per file as it ends
    uint32_t manifest_algorithm = 0;        // the digest of its lines (DOWNLOAD_HASH_*)
    bool checksum_given = false;            // --checksum: for the one address
    std::vector<std::string> checksum_urls; // --checksum-file URL: fetched before the run
    std::vector<std::string> urls;
    std::vector<std::string> diagnostics; // option words of the debug output
};

// Reads the configuration file (unless --no-config; --config FILE names
// another) and then the command line into options, whose request record
// it creates.
void GetOptions_Parse(int argc, char **argv, GetOptions *options);
// The addresses of the -i files, appended to options->urls.
void GetOptions_ReadInputFiles(GetOptions *options);
// The process command line holds the diagnostics words alone: what the
// debug output reads its options from.
void GetOptions_SetDiagnosticsCommandLine(const char *program, const GetOptions &options);
[[noreturn]] void GetOptions_UsageError(const std::string &problem);
