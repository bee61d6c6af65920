// The window's request options: the words of its command line, read once.
#include "download/download.h"

#include "servers.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(DownloadOptions, TheWindowReadsItsWordsAsData) {
    // Every request gets a two-byte body, "ok", which the job must save as the file f.
    FaultServer server([](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const char *const words[] = {"/usr/bin/tovask",
                                 "-header",
                                 "X-A: \"q\" insecure \"r\"",
                                 "Header",
                                 "X-Case: 1",
                                 "/header",
                                 "X-B: -2",
                                 "header",
                                 "no colon",
                                 "header",
                                 "X: a\r\nEvil: 1",
                                 "post",
                                 "-k=/v",
                                 "post",
                                 "j={\"a\": 1}",
                                 "http://127.0.0.1/ignored",
                                 "post"};
    DownloadOptionsStruct *options = nullptr;
    ASSERT_EQ(DownloadOptions_Create(&options), 1);
    // The count comes from the array, 17 words, the first being the program path.
    DownloadOptions_ReadWords(options, (int32_t)(sizeof words / sizeof words[0]), words);
    TempDir out;
    std::u16string directory(out.path().begin(), out.path().end());
    DownloadStruct *job = nullptr;
    Download_Create(&job);
    Download_SetUrl(job, ("http://127.0.0.1:" + std::to_string(server.port()) + "/f").c_str());
    // The output path ends in a slash, so the saved file's name comes from the URL: /f gives f,
    // read back at the end.
    Download_SetOutputPath(job, (directory + u"/").c_str());
    Download_SetOptions(job, options);
    Download_SetFlags(job, DOWNLOAD_FLAG_QUIET);
    EXPECT_EQ(Download_Run(job), 1);
    // The options are destroyed only after the run, and Destroy clears the caller's pointer.
    DownloadOptions_Destroy(&options);
    EXPECT_EQ(options, nullptr);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // The post words make the request a POST; rfind at 0 checks that the request line starts with
    // it.
    EXPECT_EQ(request.rfind("POST /f ", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nX-A: \"q\" insecure \"r\"\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nX-B: -2\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("X-Case"), std::string::npos) << request; // "Header" is no option word
    // The value holding CR LF must not turn into a header line of its own.
    EXPECT_EQ(request.find("Evil"), std::string::npos) << request;
    // The two post values follow the blank line joined by &, in the order given, with braces,
    // quotes and the equals sign kept as they were.
    EXPECT_NE(request.find("\r\n\r\n-k=/v&j={\"a\": 1}"), std::string::npos) << request;
    EXPECT_EQ(ReadFile(out.file("f")), "ok");
}

} // namespace
