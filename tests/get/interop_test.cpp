// One tree mirrored from each of the servers users mirror from, each
// started on a free 127.0.0.1 port with its own configuration: every file
// arrives byte-identical under its own name, nothing else, exit 0.
#include "get_support.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

class Interop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto &[name, content] : Tree()) {
            std::filesystem::create_directories(
                std::filesystem::path(site_.file("tree/" + name)).parent_path());
            WriteFile(site_.file("tree/" + name), content);
        }
    }
    static std::map<std::string, std::string> Tree() {
        return {{"with space.txt", "space"},
                {"amp&and.txt", "amp"},
                {"a:b.txt", "colon"},
                {"plus+one.txt", "plus"},
                {"hash#tag.txt", "hash"},
                {"per%cent.txt", "percent"},
                {"na\xc3\xafve.txt", "utf-8"},
                {"r\xe9sum\xe9.txt", "latin-1"},
                {"empty.txt", ""},
                {"big.bin", RandomBytes(200000, 41)},
                {"l1/one.txt", "1"},
                {"l1/l2/two.txt", "2"},
                {"l1/l2/l3/three.txt", "3"}};
    }
    // Mirrors http://127.0.0.1:port/tree/ and checks the copy; renamed maps
    // a name to the one the server's own listing gives it.
    void Mirror(const std::string &server, int port,
                const std::map<std::string, std::string> &renamed = {}) {
        std::string out = work_.file(server);
        ProcessResult result = RunGet(
            {"-q", "-j", "3", "-o", out, "http://127.0.0.1:" + std::to_string(port) + "/tree/"},
            work_.path());
        EXPECT_EQ(result.exit_code, 0) << server << "\n" << result.err;
        EXPECT_EQ(ErrorsOf(result.err), "") << server;
        std::vector<std::string> expected;
        for (const auto &[original, content] : Tree()) {
            auto other = renamed.find(original);
            std::string name = other == renamed.end() ? original : other->second;
            expected.push_back("/" + name);
            EXPECT_TRUE(ReadFile(out + "/" + name) == content) << server << ": " << name;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesUnder(out), expected) << server;
    }
    TempDir site_, work_;
};

TEST_F(Interop, Nginx) {
    NginxServer server(site_.path());
    ASSERT_TRUE(server.running());
    Mirror("nginx", server.port());
}

TEST_F(Interop, ApacheHttpd) {
    ApacheServer server(site_.path());
    ASSERT_TRUE(server.running());
    Mirror("apache", server.port());
}

TEST_F(Interop, Lighttpd) {
    LighttpdServer server(site_.path());
    ASSERT_TRUE(server.running());
    Mirror("lighttpd", server.port());
}

TEST_F(Interop, PythonHttpServer) {
    PythonServer server(site_.path());
    ASSERT_TRUE(server.running());
    // http.server links a name that is not UTF-8 by its lone surrogates, as
    // three bytes each (%ED%B3%A9 for the byte E9): that is the name it gives.
    Mirror("python", server.port(), {{"r\xe9sum\xe9.txt", "r\xed\xb3\xa9sum\xed\xb3\xa9.txt"}});
}

} // namespace
