// The cookie jar keeps what browsers keep: bounded a domain and in all,
// the least recently set going first, one cookie for each name, domain and
// path, and one jar shared by its holders.
#include "tovask/cookiejar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Find(CookieJarStruct *jar, const std::string &name, const std::string &domain) {
    char value[COOKIE_JAR_COOKIE_MAX + 1];
    return CookieJar_Find(jar, name.c_str(), domain.c_str(), value, sizeof value) ? value : "-";
}

// The name=value pairs a request to host and path would carry, in order.
std::string Header(CookieJarStruct *jar, const char *host, const char *path, int32_t tls = 0) {
    std::string header;
    CookieJar_Visit(
        jar, host, path, tls,
        [](void *user, const char *name, const char *value) {
            *(std::string *)user += std::string(name) + "=" + value + "; ";
        },
        &header);
    return header;
}

class Jar : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CookieJar_Create(&jar_), 1); }
    void TearDown() override { CookieJar_Release(&jar_); }
    CookieJarStruct *jar_ = nullptr;
};

TEST_F(Jar, OneCookieForEachNameDomainAndPath) {
    EXPECT_EQ(CookieJar_Set(jar_, "a", "1", "Example.ORG", "/", 0), 1);
    EXPECT_EQ(CookieJar_Set(jar_, "a", "2", "example.org", "/", 0), 1); // the same, newer
    EXPECT_EQ(CookieJar_Set(jar_, "a", "3", "example.org", "/shop", 0), 1);
    EXPECT_EQ(CookieJar_GetCount(jar_), 2);
    EXPECT_EQ(Header(jar_, "www.example.org", "/shop/x"), "a=3; a=2; ");
    EXPECT_EQ(Header(jar_, "www.example.org", "/other"), "a=2; ");
    EXPECT_EQ(Find(jar_, "a", "EXAMPLE.org"), "2");
}

TEST_F(Jar, WhereACookieGoes) {
    CookieJar_Set(jar_, "host", "1", "www.example.org", "/", COOKIE_JAR_HOST_ONLY);
    CookieJar_Set(jar_, "wide", "2", "example.org", "/", 0);
    CookieJar_Set(jar_, "secret", "3", "example.org", "/", COOKIE_JAR_SECURE);
    CookieJar_Set(jar_, "ip", "4", "127.0.0.1", "/", 0);
    const struct {
        const char *host;
        int32_t tls;
        const char *header;
    } rows[] = {
        {"www.example.org", 0, "wide=2; host=1; "},
        {"www.example.org", 1, "secret=3; wide=2; host=1; "},
        {"api.example.org", 0, "wide=2; "},
        {"badexample.org", 0, ""},
        {"127.0.0.1", 0, "ip=4; "},
        {"1.127.0.0.1", 0, ""}, // an address matches only itself
    };
    for (const auto &row : rows)
        EXPECT_EQ(Header(jar_, row.host, "/", row.tls), row.header) << row.host;
}

TEST_F(Jar, BoundedAsBrowsersBoundIt) {
    // A cookie of more than 4096 bytes is not kept; one of exactly that is.
    EXPECT_EQ(
        CookieJar_Set(jar_, "n", std::string(COOKIE_JAR_COOKIE_MAX, 'v').c_str(), "a.org", "/", 0),
        0);
    EXPECT_EQ(CookieJar_Set(jar_, "n", std::string(COOKIE_JAR_COOKIE_MAX - 1, 'v').c_str(), "a.org",
                            "/", 0),
              1);
    EXPECT_EQ(CookieJar_Set(jar_, "n", "v", std::string(2000, 'd').c_str(), "/", 0), 0);
    // A domain keeps its 50 most recently set.
    for (int i = 0; i < COOKIE_JAR_PER_DOMAIN + 10; i++)
        CookieJar_Set(jar_, ("c" + std::to_string(i)).c_str(), "v", "b.org", "/", 0);
    EXPECT_EQ(CookieJar_GetCount(jar_), 1 + COOKIE_JAR_PER_DOMAIN);
    EXPECT_EQ(Find(jar_, "c9", "b.org"), "-");
    EXPECT_EQ(Find(jar_, "c10", "b.org"), "v");
    EXPECT_EQ(Find(jar_, "n", "a.org").size(), (size_t)COOKIE_JAR_COOKIE_MAX - 1); // another domain
    // Setting one again makes it the newest: c10 outlives c11.
    CookieJar_Set(jar_, "c10", "again", "b.org", "/", 0);
    CookieJar_Set(jar_, "extra", "v", "b.org", "/", 0);
    EXPECT_EQ(Find(jar_, "c10", "b.org"), "again");
    EXPECT_EQ(Find(jar_, "c11", "b.org"), "-");
    // The jar keeps 3000 in all: the oldest of any domain go.
    for (int i = 0; i < COOKIE_JAR_MAX; i++)
        CookieJar_Set(jar_, "x", "v", ("d" + std::to_string(i) + ".org").c_str(), "/", 0);
    EXPECT_EQ(CookieJar_GetCount(jar_), COOKIE_JAR_MAX);
    EXPECT_EQ(Find(jar_, "n", "a.org"), "-");
    EXPECT_EQ(Find(jar_, "x", "d0.org"), "v");
    EXPECT_EQ(Header(jar_, "b.org", "/"), "");
}

TEST_F(Jar, SharedByItsHolders) {
    CookieJarStruct *other = jar_;
    CookieJar_Retain(other);
    CookieJar_Set(other, "s", "1", "h.org", "/", 0);
    CookieJar_Release(&other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Find(jar_, "s", "h.org"), "1"); // still there for the last holder
}

} // namespace
