// SPDX-License-Identifier: MIT
// The publishing policy against timed sequences: which readings each of
// --changes, --heartbeat and --min-interval lets through, and how the
// device table forgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policies/policy_changes.h"

namespace {

using cli::address;
using cli::bytes;
using cli::publish_policy;
using cli::publish_settings;

// One advertisement of a sequence: device number (0: no address), data
// version, seconds.
struct step {
    int    device;
    int    data;
    double t;
};

struct sequence {
    const char       *name;
    publish_settings  settings;
    std::vector<step> steps;
    std::string       emitted; // one character per step: 1 emitted, 0 held
};

std::optional<address> device(int n)
{
    if (n == 0)
        return std::nullopt;
    return address{0xAA, 0xBB, 0xCC, 0, 0, static_cast<uint8_t>(n)};
}

// Two versions differ only past the nonce, so a policy that compared the
// nonce alone would call them equal.
bytes data(int version)
{
    bytes d{0xE1, 0x02, 0x10, 0x60, 0xA0, 0x00, 0x01, 0x34, 0x12, 0x3F, 0x80, 0x4E};
    d.back() = static_cast<uint8_t>(version);
    return d;
}

publish_settings make(bool changes, double heartbeat, double min_interval, size_t capacity = 1024)
{
    publish_settings s;
    s.changes         = changes;
    s.heartbeat_us    = static_cast<int64_t>(heartbeat * 1e6);
    s.min_interval_us = static_cast<int64_t>(min_interval * 1e6);
    s.capacity        = capacity;
    return s;
}

const sequence sequences[] = {
    {"changes: repeats held, a change passes, going back to old data passes",
     make(true, 0, 0),
     {{1, 1, 0}, {1, 1, 0.1}, {1, 1, 100}, {1, 2, 101}, {1, 1, 102}, {1, 1, 103}},
     "100110"},
    {"changes: devices are judged apart; lines without an address are one device",
     make(true, 0, 0),
     {{1, 1, 0}, {2, 1, 0}, {2, 1, 1}, {0, 1, 2}, {0, 1, 3}, {1, 1, 4}},
     "110100"},
    {"heartbeat: unchanged data again once the heartbeat has passed since the last emit",
     make(true, 10, 0),
     {{1, 1, 0}, {1, 1, 9.9}, {1, 1, 10}, {1, 1, 15}, {1, 2, 16}, {1, 2, 25.9}, {1, 2, 26}},
     "1010101"},
    {"min-interval: caps the rate whatever the data",
     make(false, 0, 5),
     {{1, 1, 0}, {1, 2, 1}, {1, 3, 4.999}, {1, 4, 5}, {1, 4, 5.1}, {1, 4, 10.1}},
     "100101"},
    {"min-interval with changes: a change held by the cap passes when the device repeats it",
     make(true, 0, 5),
     {{1, 1, 0}, {1, 2, 1}, {1, 2, 6}, {1, 2, 12}, {1, 1, 13}},
     "10101"},
    {"heartbeat with min-interval: the cap wins",
     make(true, 2, 5),
     {{1, 1, 0}, {1, 1, 3}, {1, 1, 5}, {1, 1, 6}},
     "1010"},
    {"clock going back: restarts the interval instead of holding until the old time returns",
     make(false, 0, 5),
     {{1, 1, 1000}, {1, 2, 10}, {1, 3, 14}, {1, 4, 15}},
     "1001"},
    {"no option: everything passes", make(false, 0, 0), {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, "111"},
};

TEST(PublishPolicy, TimedSequences)
{
    for (const sequence &seq : sequences) {
        publish_policy p(seq.settings);
        std::string    got;
        for (const step &s : seq.steps)
            got += p.admit(device(s.device), data(s.data), static_cast<int64_t>(s.t * 1e6)) ? '1' : '0';
        EXPECT_EQ(got, seq.emitted) << seq.name;
    }
}

// Readings held back that would pass later: released when their time comes
// with no newer reading in between, at the time they were due.
struct held_case {
    const char       *name;
    publish_settings  settings;
    std::vector<step> steps;
    double            release_at;
    std::string       released; // the data versions that come out, in order
    double            next_due; // seconds, -1 when none waits after it
    const char       *summary;
};

const held_case held_cases[] = {
    {"a repeat under a heartbeat goes at the heartbeat", make(true, 10, 0), {{1, 1, 0}, {1, 1, 3}}, 10, "1", -1, ""},
    {"not before it is due",
     make(true, 10, 0),
     {{1, 1, 0}, {1, 1, 3}},
     9.999,
     "",
     10,
     "policy: 1 of 2 readings held back (1 unchanged, 0 over the rate)"},
    {"a change held by the rate goes when the interval ends",
     make(false, 0, 5),
     {{1, 1, 0}, {1, 2, 1}},
     5,
     "2",
     -1,
     ""},
    {"the latest of several goes; the others stay held",
     make(false, 0, 5),
     {{1, 1, 0}, {1, 2, 1}, {1, 3, 2}},
     6,
     "3",
     -1,
     "policy: 1 of 3 readings held back (0 unchanged, 1 over the rate)"},
    {"going back to the emitted data within the interval: nothing is due",
     make(true, 0, 5),
     {{1, 1, 0}, {1, 2, 1}, {1, 1, 2}},
     100,
     "",
     -1,
     "policy: 2 of 3 readings held back (0 unchanged, 2 over the rate)"},
    {"devices apart, each when due",
     make(false, 0, 5),
     {{1, 1, 0}, {2, 1, 1}, {1, 2, 2}, {2, 2, 3}},
     5.5,
     "2",
     6,
     "policy: 1 of 4 readings held back (0 unchanged, 1 over the rate)"},
};

// A reading around `data`, enough for the policy to keep and give back.
struct owned_reading {
    cli::advertisement ad;
    ostrelble_record_t record{};
};

TEST(PublishPolicy, HeldReadingsAreReleasedWhenDue)
{
    for (const held_case &c : held_cases) {
        publish_policy p(c.settings);
        for (const step &s : c.steps) {
            owned_reading o;
            o.ad.device = device(s.device);
            o.ad.data   = data(s.data);
            const cli::reading r{o.ad, o.record};
            p.admit(r, static_cast<int64_t>(s.t * 1e6));
        }
        std::string   got;
        const int64_t next = p.release(static_cast<int64_t>(c.release_at * 1e6),
                                       [&](const cli::reading &r) { got += std::to_string(r.ad.data.back()); });
        EXPECT_EQ(got, c.released) << c.name;
        EXPECT_EQ(next, c.next_due < 0 ? -1 : static_cast<int64_t>(c.next_due * 1e6)) << c.name;
        EXPECT_EQ(p.summary(), c.summary) << c.name;
    }
}

TEST(PublishPolicy, TableEvictsTheLongestUnseenAndCountsIt)
{
    publish_policy p(make(true, 0, 0, 2));
    EXPECT_TRUE(p.admit(device(1), data(1), 0));
    EXPECT_TRUE(p.admit(device(2), data(1), 1));
    EXPECT_FALSE(p.admit(device(1), data(1), 2)); // device 1 is now the most recent
    EXPECT_TRUE(p.admit(device(3), data(1), 3));  // evicts device 2
    EXPECT_EQ(p.evicted(), 1u);
    EXPECT_FALSE(p.admit(device(1), data(1), 4)); // still known
    EXPECT_TRUE(p.admit(device(2), data(1), 5));  // forgotten, so new again
    EXPECT_EQ(p.evicted(), 2u);
    EXPECT_EQ(p.devices(), 2u);
}

TEST(PublishPolicy, AFloodOfRandomAddressesStaysWithinTheTable)
{
    publish_policy p(make(true, 0, 0, 64));
    for (int i = 0; i < 100000; ++i) {
        address a{0xC0, 0, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1};
        EXPECT_TRUE(p.admit(a, data(1), i));
    }
    EXPECT_EQ(p.devices(), 64u);
    EXPECT_EQ(p.evicted(), 100000u - 64u);
    EXPECT_NE(p.summary().find("99936 devices evicted"), std::string::npos) << p.summary();
}

TEST(PublishPolicy, SummaryCountsWhatWasHeldBack)
{
    publish_policy p(make(true, 0, 10));
    EXPECT_EQ(p.summary(), "");
    p.admit(device(1), data(1), 0);
    p.admit(device(1), data(2), 1);          // rate
    p.admit(device(1), data(1), 20'000'000); // unchanged
    EXPECT_EQ(p.summary(), "policy: 2 of 3 readings held back (1 unchanged, 1 over the rate)");
}

} // namespace
