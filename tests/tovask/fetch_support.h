// Runs transfers against the test servers: one shared nginx (plain and TLS),
// a trust store holding only the test authority, and a step loop as a
// download job drives it.
#pragma once

#include "servers.h"
#include "tovask/tovask.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

struct FetchOutcome {
    int result = 0; // 0 when a step set an error code
    int32_t error = 0;
    int32_t status = 0;
    int32_t complete = 0;
    std::string delivered;   // every byte handed to the data callback
    std::string memory;      // the body kept in memory (no output file)
    std::string failure;     // the reason in words (Tovask_GetFailureText)
    int64_t written_end = 0; // where the body's bytes in the file end (Tovask_GetBodyPosition)
};

// Steps the transfer until it rests in Idle or fails, sleeping on its socket.
FetchOutcome Drive(TovaskStruct *transfer, double limit_seconds = 30);
// Creates a transfer for the address (into the file when given) and drives it.
FetchOutcome Fetch(const std::string &address, const std::string &file = "", bool resume = false,
                   std::function<void(TovaskStruct *)> prepare = nullptr);

// The servers and files shared by the fetch tests.
struct FetchWorld {
    TempDir root; // served by nginx
    TempDir certs;
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<NginxServer> nginx;
    std::string Url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(nginx->port()) + path;
    }
};

FetchWorld &World();
