#include "dax-core/dax-core.h"
#include "internet/internet.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class Url : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Url_Create(&url_), 1); }
    void TearDown() override {
        Url_Delete(&url_);
        EXPECT_EQ(url_, nullptr);
    }
    UrlStruct *url_ = nullptr;
};

TEST_F(Url, ParseSplitsTheParts) {
    struct {
        const char *address;
        const char *scheme, *host;
        uint32_t port;
        const char *resource, *path, *query, *fragment, *file, *rebuilt;
    } cases[] = {
        {"HTTPS://Example.org", "HTTPS", "Example.org", 443, "/", "", "", "", "",
         "HTTPS://Example.org/"},
        {"http://h:8080/a/b.zip?x=1#top", "http", "h", 8080, "/a/b.zip?x=1#top", "/a/b.zip", "?x=1",
         "#top", "b.zip", "http://h:8080/a/b.zip?x=1#top"},
        {"http://h:80/", "http", "h", 80, "/", "/", "", "", "", "http://h/"},
        {"https://h:443/d/", "https", "h", 443, "/d/", "/d/", "", "", "", "https://h/d/"},
        {"h/x", "", "h", 0, "/x", "/x", "", "", "x", "://h/x"},
        {"ftp://h/f", "ftp", "h", 0, "/f", "/f", "", "", "f", "ftp://h/f"},
        {"http://user:pw@h/", "http", "h", 80, "/", "/", "", "", "", "http://h/"},
        {"http://h?q=1", "http", "h", 80, "?q=1", "", "?q=1", "", "", "http://h/?q=1"},
        {"http://h/p#frag?not-a-query", "http", "h", 80, "/p#frag?not-a-query", "/p", "",
         "#frag?not-a-query", "p", "http://h/p#frag?not-a-query"},
        {"  http://h/a b \r\nHost: evil", "http", "h", 80, "/a b", "/a b", "", "", "a b",
         "http://h/a b"},
        {"http://h/a\nX-Injected: 1", "http", "h", 80, "/aX-Injected: 1", "/aX-Injected: 1", "", "",
         "aX-Injected: 1", "http://h/aX-Injected: 1"},
    };
    for (const auto &c : cases) {
        Url_Parse(url_, c.address);
        EXPECT_STREQ(url_->scheme, c.scheme) << c.address;
        EXPECT_STREQ(url_->host, c.host) << c.address;
        EXPECT_EQ(url_->port, c.port) << c.address;
        EXPECT_STREQ(url_->resource, c.resource) << c.address;
        EXPECT_STREQ(url_->path, c.path) << c.address;
        EXPECT_STREQ(url_->query, c.query) << c.address;
        EXPECT_STREQ(url_->fragment, c.fragment) << c.address;
        char file[64];
        Url_GetFileName(url_, file, sizeof file);
        EXPECT_STREQ(file, c.file) << c.address;
        Url_Rebuild(url_);
        EXPECT_STREQ(url_->text, c.rebuilt) << c.address;
    }
}

TEST_F(Url, ParseReadsTheAuthorityAsRfc3986Does) {
    struct {
        const char *address;
        int valid;
        const char *user, *password, *host;
        uint32_t port;
        const char *rebuilt;
    } cases[] = {
        {"http://127.0.0.1:81@127.0.0.2:82/x", 1, "127.0.0.1", "81", "127.0.0.2", 82,
         "http://127.0.0.2:82/x"},
        {"https://bob:p%40ss:w@h/", 1, "bob", "p%40ss:w", "h", 443, "https://h/"},
        {"http://a@b@h:8080", 1, "a@b", "", "h", 8080, "http://h:8080/"},
        {"http://[::1]:8080/f", 1, "", "", "::1", 8080, "http://[::1]:8080/f"},
        {"http://[fe80::1]/", 1, "", "", "fe80::1", 80, "http://[fe80::1]/"},
        {"http://h:65535/", 1, "", "", "h", 65535, "http://h:65535/"},
        {"http://h:/x", 0, "", "", "h", 0, nullptr},
        {"http://h:99999/x", 0, "", "", "h", 0, nullptr},
        {"http://h:0/x", 0, "", "", "h", 0, nullptr},
        {"http://h:-1/x", 0, "", "", "h", 0, nullptr},
        {"http://h:80abc/x", 0, "", "", "h", 0, nullptr},
        {"http://h:+80/x", 0, "", "", "h", 0, nullptr},
        {"http://[::1/x", 0, "", "", "", 0, nullptr},
        {"http://[fe80::1%25eth0]/x", 0, "", "", "fe80::1%25eth0", 0, nullptr},
        {"http://[::1]x/", 0, "", "", "::1", 0, nullptr},
        {"http:///x", 0, "", "", "", 80, nullptr},
        {"http://user@/x", 0, "user", "", "", 80, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Url_Parse(url_, c.address), c.valid) << c.address;
        EXPECT_STREQ(url_->user, c.user) << c.address;
        EXPECT_STREQ(url_->password, c.password) << c.address;
        EXPECT_STREQ(url_->host, c.host) << c.address;
        if (!c.valid)
            continue;
        EXPECT_EQ(url_->port, c.port) << c.address;
        Url_Rebuild(url_);
        EXPECT_STREQ(url_->text, c.rebuilt) << c.address;
    }
}

TEST_F(Url, ParseKeepsTheTrimmedTextUntilRebuilt) {
    Url_Parse(url_, "  http://h:80/x \r\n");
    const char *text;
    Url_GetText(url_, &text);
    EXPECT_STREQ(text, "http://h:80/x");
}

TEST_F(Url, ResolveLinks) {
    struct {
        const char *base, *link, *resource, *text;
    } cases[] = {
        {"http://h/dir/page.html", "sub/file.zip", "/dir/sub/file.zip",
         "http://h/dir/sub/file.zip"},
        {"http://h/dir/", "sub/file.zip", "/dir/sub/file.zip", "http://h/dir/sub/file.zip"},
        {"http://h/a?a=1", "/x", "/x?a=1", "http://h/x?a=1"}, // the query survives
        {"http://h/a/b?a=1", "?b=2", "/a/b?b=2", "http://h/a/b?b=2"},
        {"http://h/a/b?a=1#f", "#g", "/a/b?a=1#g", "http://h/a/b?a=1#g"},
        {"http://h/a/b/", "../x", "/a/x", "http://h/a/x"},
        {"http://h/a/", "//other/x", "/x", "http://other/x"},
        {"https://h:8443/a/", "//other:9/x?q", "/x?q", "https://other:9/x?q"},
        {"http://h/a/", "./a:b.txt", "/a/a:b.txt", "http://h/a/a:b.txt"},
        {"http://h/a/", "%2e/x", "/a/x", "http://h/a/x"},
        {"http://h/a/", "sub/../x", "/a/x", "http://h/a/x"},
        {"http://h/a/", "sub/%2E%2e/../../../x", "/x", "http://h/x"},
        {"http://h/a/", "http://o/d/./e/../f", "/d/f", "http://o/d/f"},
        {"http://h/a/", "b/..", "/a/", "http://h/a/"},
        {"http://h/a/", "./", "/a/", "http://h/a/"},
        {"http://h/a/", "x//y/./z", "/a/x//y/z", "http://h/a/x//y/z"},
        {"http://h/a/", "..%2fx", "/a/..%2fx", "http://h/a/..%2fx"},
        {"http://h/a/", "x?next=http://o/", "/a/x?next=http://o/", "http://h/a/x?next=http://o/"},
        {"http://h/a/", "mailto:me@h", "", "mailto:me@h"},
        {"http://[::1]:8080/d/", "sub/x", "/d/sub/x", "http://[::1]:8080/d/sub/x"},
        {"http://[::1]/d/", "/y", "/y", "http://[::1]/y"},
        {"http://h:8080/a/", "https://o/y", "/y", "https://o/y"},
        {"http://h/a/", "?q#frag", "/a/?q#frag", "http://h/a/?q#frag"},
        {"http://h/a/", " sub/ \r\nHost: evil", "/a/sub/", "http://h/a/sub/"},
        {"http://h/a/", "x\ny", "/a/xy", "http://h/a/xy"},
    };
    for (const auto &c : cases) {
        Url_Parse(url_, c.base);
        Url_Resolve(url_, c.link);
        EXPECT_STREQ(url_->resource, c.resource) << c.base << " + " << c.link;
        EXPECT_STREQ(url_->text, c.text) << c.base << " + " << c.link;
    }
}

// A page's address is parsed once and copied for each link: the copy must
// hold every part, grow to a long address, and leave the page untouched.
TEST_F(Url, ACopyHoldsEveryPartAndResolvesApart) {
    const std::string long_path = "/" + std::string(3000, 'd') + "/";
    const std::string bases[] = {
        "https://ann:secret@h:8443/dir/page?x=1#top",
        "http://[::1]:8080/d/",
        "http://h" + long_path,
    };
    for (const std::string &base : bases) {
        UrlStruct *copy = nullptr;
        ASSERT_EQ(Url_Create(&copy), 1);
        Url_Parse(url_, base.c_str());
        ASSERT_EQ(Url_Copy(copy, url_), 1) << base;
        EXPECT_STREQ(copy->text, url_->text) << base;
        EXPECT_STREQ(copy->scheme, url_->scheme) << base;
        EXPECT_STREQ(copy->host, url_->host) << base;
        EXPECT_STREQ(copy->user, url_->user) << base;
        EXPECT_STREQ(copy->password, url_->password) << base;
        EXPECT_EQ(copy->port, url_->port) << base;
        EXPECT_STREQ(copy->resource, url_->resource) << base;
        EXPECT_STREQ(copy->path, url_->path) << base;
        EXPECT_STREQ(copy->query, url_->query) << base;
        EXPECT_STREQ(copy->fragment, url_->fragment) << base;

        ASSERT_EQ(Url_Resolve(copy, "sub/f.zip"), 1) << base;
        UrlStruct *fresh = nullptr;
        ASSERT_EQ(Url_Create(&fresh), 1);
        Url_Parse(fresh, base.c_str());
        Url_Resolve(fresh, "sub/f.zip");
        EXPECT_STREQ(copy->text, fresh->text) << base;
        EXPECT_STREQ(url_->text, base.c_str()) << base; // the page is as it was
        Url_Delete(&fresh);
        Url_Delete(&copy);
    }
    EXPECT_EQ(Url_Copy(url_, url_), 1);
}

// Addresses, links and Locations up to URL_TEXT_MAX bytes are kept whole;
// a longer one is refused and the record keeps what it held.
TEST_F(Url, LongAddressesAreKeptWholeUpToTheirLimit) {
    const std::string base = "http://h/dir/";
    const std::string long_address = base + std::string(URL_TEXT_MAX - base.size(), 'a');
    EXPECT_EQ(Url_Parse(url_, long_address.c_str()), 1);
    EXPECT_EQ(std::string(url_->text), long_address);
    EXPECT_EQ(Url_Rebuild(url_), 1);
    EXPECT_EQ(std::string(url_->text), long_address);
    EXPECT_EQ(Url_Parse(url_, (long_address + "b").c_str()), 0);

    Url_Parse(url_, base.c_str());
    const std::string link(20000, 'x');
    EXPECT_EQ(Url_Resolve(url_, link.c_str()), 1);
    EXPECT_EQ(std::string(url_->path), "/dir/" + link);
    EXPECT_EQ(std::string(url_->text), base + link);
    EXPECT_EQ(Url_Resolve(url_, ("?" + std::string(30000, 'q')).c_str()), 1);
    EXPECT_EQ(strlen(url_->query), 30001u);
    EXPECT_EQ(Url_Resolve(url_, ("/" + std::string(URL_TEXT_MAX, 'y')).c_str()), 0);
    EXPECT_EQ(std::string(url_->path), "/dir/" + link); // unchanged
    EXPECT_EQ(Url_Resolve(url_, ("//other/" + std::string(40000, 'z')).c_str()), 1);
    EXPECT_STREQ(url_->host, "other");
    EXPECT_EQ(strlen(url_->path), 40001u);
}

TEST_F(Url, ClearedRecord) {
    Url_Parse(url_, "https://h:9/a?b#c");
    Url_Clear(url_);
    EXPECT_EQ(url_->port, 80u);
    EXPECT_STREQ(url_->scheme, "http");
    EXPECT_STREQ(url_->path, "/");
    EXPECT_STREQ(url_->resource, "");
    EXPECT_STREQ(url_->query, "");
    EXPECT_STREQ(url_->fragment, "");
    EXPECT_STREQ(url_->text, "http://localhost/");
}

TEST_F(Url, SettersAndDefaults) {
    Url_Parse(url_, "http://h/p");
    Url_SetQuery(url_, "k=v#frag");
    EXPECT_STREQ(url_->query, "?k=v");
    EXPECT_STREQ(url_->fragment, "#frag");
    uint32_t port;
    EXPECT_EQ(Url_GetDefaultPort("Http", &port), 1);
    EXPECT_EQ(port, 80u);
    EXPECT_EQ(Url_GetDefaultPort("gopher", &port), 0);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(Url_IsDefaultPort(url_), 1);
    url_->port = 81;
    EXPECT_EQ(Url_IsDefaultPort(url_), 0);
    // Long texts are cut to their fields.
    std::string host(400, 'h');
    Url_Parse(url_, ("http://" + host + "/x#" + std::string(100, 'f')).c_str());
    EXPECT_EQ(strlen(url_->host), (size_t)URL_HOST_SIZE - 1);
    EXPECT_EQ(strlen(url_->fragment), (size_t)URL_FRAGMENT_SIZE - 1);
}

// User information hidden to show an address (the password masked) or
// removed to keep it; the last '@' of the authority ends it, an '@' in the
// path is no user information.
TEST(UrlCredentials, HiddenOrRemoved) {
    struct {
        const char *address, *masked, *removed;
    } cases[] = {
        {"http://ann:secret@host/x", "http://ann:***@host/x", "http://host/x"},
        {"http://ann@host/", "http://ann@host/", "http://host/"},
        {"http://host/a@b", "http://host/a@b", "http://host/a@b"},
        {"http://a:b@c@host:81/?q=@", "http://a:***@host:81/?q=@", "http://host:81/?q=@"},
        {"https://ann:p:q@[::1]/", "https://ann:***@[::1]/", "https://[::1]/"},
        {"no scheme:x@y", "no scheme:x@y", "no scheme:x@y"},
    };
    for (const auto &c : cases) {
        char out[128];
        EXPECT_EQ(Url_HideCredentials(c.address, "***", out, sizeof out), 1) << c.address;
        EXPECT_STREQ(out, c.masked) << c.address;
        EXPECT_EQ(Url_HideCredentials(c.address, nullptr, out, sizeof out), 1) << c.address;
        EXPECT_STREQ(out, c.removed) << c.address;
    }
    char small[8];
    EXPECT_EQ(Url_HideCredentials("http://ann:secret@host/", nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "http://");
}

TEST(UrlDeath, WrongRecordIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char *type;
    } other = {"OtherStruct (other.cpp)"};
    EXPECT_EXIT(Url_Clear((UrlStruct *)(void *)&other), testing::ExitedWithCode(1),
                "Unexpected type pointer");
}

} // namespace
