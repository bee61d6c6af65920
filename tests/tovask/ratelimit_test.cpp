// The speed limit's bucket on a clock the test moves: the rate over any
// two-second window, turns between readers, and changes that apply at once.
#include "tovask/ratelimit.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Reader {
    double ready = 0; // when it asks next
    int64_t bytes = 0;
    RateLimitTurnStruct turn = {};
};

// Readers that each read as much as they are granted, in 64 KiB asks, for
// seconds of the clock; returns what was read in each tenth of a second.
std::vector<int64_t> ReadFor(RateLimitStruct *limit, std::vector<Reader> &readers, double seconds) {
    std::vector<int64_t> tenths((size_t)(seconds * 10) + 1, 0);
    size_t first = 0; // readers ready at the same moment go in turn, as threads would
    for (double now = 0; now < seconds;) {
        first = (first + 1) % readers.size();
        Reader *next = &readers[first];
        for (size_t i = 0; i < readers.size(); i++) {
            Reader &reader = readers[(first + i) % readers.size()];
            if (reader.ready < next->ready)
                next = &reader;
        }
        now = next->ready;
        int32_t granted = 0, wait_ms = 0;
        RateLimit_Take(limit, &next->turn, now, 65536, &granted, &wait_ms);
        if (granted > 0) {
            next->bytes += granted;
            tenths[(size_t)(now * 10)] += granted;
            next->ready = now + 0.0001; // the read itself takes a moment
        } else {
            EXPECT_GE(wait_ms, 1);
            EXPECT_LE(wait_ms, 100);
            next->ready = now + wait_ms / 1000.0;
        }
    }
    return tenths;
}

class RateLimitTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(RateLimit_Create(&limit_), 1); }
    void TearDown() override { RateLimit_Destroy(&limit_); }
    RateLimitStruct *limit_ = nullptr;
};

TEST_F(RateLimitTest, WithoutARateEverythingIsGranted) {
    int32_t granted = 0, wait_ms = -1;
    RateLimitTurnStruct turn = {};
    RateLimit_Take(limit_, &turn, 0, 1 << 20, &granted, &wait_ms);
    EXPECT_EQ(granted, 1 << 20);
    EXPECT_EQ(wait_ms, 0);
}

// Measured over every two-second window the rate stays within 10 % of the
// limit, and two readers share it evenly.
TEST_F(RateLimitTest, TheRateHoldsOverEveryWindowAndIsShared) {
    for (int64_t rate :
         {(int64_t)500 * 1024, (int64_t)5 * 1024 * 1024, (int64_t)100 * 1024 * 1024}) {
        RateLimit_Destroy(&limit_);
        RateLimit_Create(&limit_);
        RateLimit_SetRate(limit_, rate);
        std::vector<Reader> readers(2);
        std::vector<int64_t> tenths = ReadFor(limit_, readers, 10);
        for (size_t start = 0; start + 20 <= 100; start++) {
            int64_t window = 0;
            for (size_t i = start; i < start + 20; i++)
                window += tenths[i];
            EXPECT_NEAR((double)window, 2.0 * rate, 0.1 * 2.0 * rate) << rate << " at " << start;
        }
        double share = (double)readers[0].bytes / (double)(readers[0].bytes + readers[1].bytes);
        EXPECT_NEAR(share, 0.5, 0.05) << rate;
    }
}

TEST_F(RateLimitTest, AChangeAppliesAtOnceAndUnusedBytesComeBack) {
    RateLimit_SetRate(limit_, 1 << 20);
    std::vector<Reader> readers(1);
    ReadFor(limit_, readers, 2);
    RateLimit_SetRate(limit_, 4 << 20);
    EXPECT_EQ(RateLimit_GetRate(limit_), 4 << 20);
    readers[0].ready = 2;
    readers[0].bytes = 0;
    ReadFor(limit_, readers, 4);
    EXPECT_NEAR((double)readers[0].bytes, 2.0 * (4 << 20), 0.1 * 2.0 * (4 << 20));

    // At one moment only a tenth of a second of the rate is granted; slices
    // given back unread are granted again.
    for (bool give_back : {false, true}) {
        RateLimit_SetRate(limit_, 4 << 20);
        RateLimitTurnStruct turn = {};
        int32_t granted = 1, wait_ms = 0, taken = 0;
        for (int i = 0; i < 100 && granted > 0; i++) {
            RateLimit_Take(limit_, &turn, 10, 65536, &granted, &wait_ms);
            taken += granted;
            if (give_back)
                RateLimit_Give(limit_, granted);
        }
        if (give_back)
            EXPECT_EQ(taken, 100 * 65536);
        else
            EXPECT_NEAR(taken, (4 << 20) / 10, 65536);
    }

    RateLimitTurnStruct turn = {};
    int32_t granted = 0, wait_ms = 0;
    RateLimit_SetRate(limit_, 0);
    RateLimit_Take(limit_, &turn, 10, 1 << 24, &granted, &wait_ms);
    EXPECT_EQ(granted, 1 << 24);
}

} // namespace

namespace {

TEST(RateLimitParse, RatesAsUsersWriteThem) {
    const struct {
        const char *text;
        int64_t rate; // -1: refused
    } cases[] = {
        {"500k", 500 * 1024}, {"2M", 2 << 20}, {"1.5m", 1572864}, {"100000", 100000},
        {"1G", 1LL << 30},    {"0", 0},        {"", -1},          {"abc", -1},
        {"5x", -1},           {"-1", -1},      {"2MM", -1},       {"nan", -1},
        {"1e30", -1},         {"k", -1},
    };
    for (const auto &c : cases) {
        int64_t rate = -1;
        EXPECT_EQ(RateLimit_ParseRate(c.text, &rate), c.rate >= 0 ? 1 : 0) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
    }
}

} // namespace
