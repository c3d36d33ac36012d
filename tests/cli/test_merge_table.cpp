// SPDX-License-Identifier: MIT
// --merge's table against timed sequences of copies: what is a copy, which
// receiver is a device's best, and how the table forgets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "policies/policy_merge.h"

namespace {

using cli::address;
using cli::advertisement;
using cli::merge_settings;
using cli::merge_table;

constexpr int64_t s = 1000000; // microseconds

advertisement copy(int device, int data, const char *receiver, int rssi)
{
    advertisement ad;
    ad.device   = address{0xAA, 0xBB, 0xCC, 0, 0, static_cast<uint8_t>(device)};
    ad.data     = {0xE1, 0x02, 0x10, static_cast<uint8_t>(data)};
    ad.receiver = receiver;
    ad.rssi_dbm = rssi;
    return ad;
}

std::string best_of(const merge_table &t, const advertisement &ad)
{
    std::string name;
    int         rssi = 0;
    return t.best(ad, name, rssi) ? name + " " + std::to_string(rssi) : std::string("none");
}

struct step {
    int64_t     t;
    int         device, data;
    const char *receiver;
    int         rssi;
    bool        copy; // merged
    const char *best; // the device's best after it, with its mean RSSI
};

struct sequence {
    const char       *name;
    merge_settings    settings;
    std::vector<step> steps;
};

merge_settings window(double seconds, double hysteresis = 6, size_t capacity = 1024)
{
    merge_settings m;
    m.window_us     = static_cast<int64_t>(seconds * 1e6);
    m.hysteresis_db = hysteresis;
    m.capacity      = capacity;
    return m;
}

void PrintTo(const sequence &q, std::ostream *os)
{
    *os << q.name;
}

class MergeTable : public testing::TestWithParam<sequence> {};

TEST_P(MergeTable, Sequence)
{
    const sequence &q = GetParam();
    merge_table     t(q.settings);
    for (size_t i = 0; i < q.steps.size(); ++i) {
        const step &st = q.steps[i];
        const auto  ad = copy(st.device, st.data, st.receiver, st.rssi);
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(t.copy(ad, st.t), st.copy);
        EXPECT_EQ(best_of(t, ad), st.best);
    }
}

const sequence sequences[] = {
    {"the same bytes within the window are one advertisement, after it another",
     window(2),
     {{0, 1, 1, "a", -60, false, "a -60"},
      {1 * s / 2, 1, 1, "b", -70, true, "a -60"},
      {1 * s, 1, 2, "b", -70, false, "a -60"},   // new data
      {3 * s, 1, 1, "a", -60, false, "a -60"}}}, // the first copy is 3 s old: a new advertisement
    {"another device's same bytes are its own",
     window(2),
     {{0, 1, 1, "a", -60, false, "a -60"}, {0, 2, 1, "a", -60, false, "a -60"}}},
    {"hysteresis: a receiver takes over only when clearly stronger",
     window(2, 6),
     {{0, 1, 1, "a", -60, false, "a -60"},
      {0, 1, 1, "b", -57, true, "a -60"},      // 3 dB stronger: not enough
      {1 * s, 1, 2, "b", -45, false, "b -51"}, // b's mean -51 against -60
      {2 * s, 1, 3, "a", -58, false, "b -51"}}},
    {"a best receiver that falls silent for the window is replaced by who hears",
     window(1, 6), // the RSSI window is 10 s at least
     {{0, 1, 1, "a", -50, false, "a -50"},
      {1 * s, 1, 2, "b", -80, false, "a -50"},
      {12 * s, 1, 3, "b", -80, false, "b -80"}}},
    {"the device heard longest ago is forgotten beyond the capacity",
     window(5, 6, 2),
     {{0, 1, 1, "a", -60, false, "a -60"},
      {1 * s, 2, 1, "a", -60, false, "a -60"},
      {2 * s, 3, 1, "a", -60, false, "a -60"},   // device 1 goes
      {3 * s, 1, 1, "b", -70, false, "b -70"}}}, // so its copy is news again
};

INSTANTIATE_TEST_SUITE_P(Copies, MergeTable, testing::ValuesIn(sequences),
                         [](const testing::TestParamInfo<sequence> &i) { return "case" + std::to_string(i.index); });

TEST(MergeTableBounds, EveryReceiverCountsAndAFloodOfReceiversIsBounded)
{
    merge_table t(window(30));
    const auto  first = copy(1, 1, "r0", -40);
    EXPECT_FALSE(t.copy(first, 0));
    for (int i = 1; i < 100; ++i) {
        const std::string name = "r" + std::to_string(i);
        EXPECT_TRUE(t.copy(copy(1, 1, name.c_str(), -90), i));
    }
    EXPECT_EQ(t.copies(), 99u);
    const auto *rx = t.receivers(first);
    ASSERT_NE(rx, nullptr);
    EXPECT_LE(rx->size(), 16u); // the first, strongest one made room long ago
    EXPECT_EQ(rx->back().name, "r99");
    std::string name;
    int         rssi = 0;
    EXPECT_TRUE(t.best(first, name, rssi));
    EXPECT_EQ(rssi, -90);
}

TEST(MergeTableBounds, ADeviceRepeatingNewDataKeepsAtMostItsBound)
{
    merge_table t(window(3600));
    for (int i = 0; i < 1000; ++i) {
        advertisement ad = copy(1, 0, "a", -60);
        ad.data.push_back(static_cast<uint8_t>(i & 0xFF));
        ad.data.push_back(static_cast<uint8_t>(i >> 8));
        EXPECT_FALSE(t.copy(ad, i)) << i;
    }
    // The newest are remembered; the oldest made room.
    advertisement newest = copy(1, 0, "b", -60), oldest = copy(1, 0, "b", -60);
    newest.data.insert(newest.data.end(), {static_cast<uint8_t>(999 & 0xFF), static_cast<uint8_t>(999 >> 8)});
    oldest.data.insert(oldest.data.end(), {0, 0});
    EXPECT_TRUE(t.copy(newest, 1000));
    EXPECT_FALSE(t.copy(oldest, 1001));
}

} // namespace
