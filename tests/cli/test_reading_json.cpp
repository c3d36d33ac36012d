// SPDX-License-Identifier: MIT
// The JSON writer's own forms, byte for byte: numbers written from their
// rounded integer steps, integers by digit pairs, times made once a second.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "sinks/reading_json.h"

namespace {

ostrelble_record_t battery(float voltage, float current, float soc, float consumed, float aux)
{
    ostrelble_record_t rec{};
    rec.type                       = OSTRELBLE_DEV_BATTERY_MONITOR;
    rec.record_type                = 2;
    rec.model_id                   = 41056;
    rec.nonce                      = 4660;
    rec.u.batmon.voltage           = voltage;
    rec.u.batmon.current           = current;
    rec.u.batmon.soc               = soc;
    rec.u.batmon.consumed_ah       = consumed;
    rec.u.batmon.temperature       = NAN;
    rec.u.batmon.aux_voltage       = aux;
    rec.u.batmon.remaining_minutes = 65535;
    rec.u.batmon.alarm             = 100;
    return rec;
}

std::string json_of(cli::reading_json &json, const ostrelble_record_t &rec, std::optional<int64_t> time_us = {})
{
    cli::advertisement ad;
    ad.where.unit   = "packet";
    ad.where.number = 7;
    ad.device       = cli::address{0xC1, 0x0A, 0xFF, 0x00, 0x9B, 0x01};
    ad.time_us      = time_us;
    return std::string(json.format(cli::reading{ad, rec}));
}

TEST(ReadingJson, NumbersInTheirShortestRoundedForm)
{
    cli::reading_json json;
    // 13.2 V (2 decimals, a trailing zero dropped), -1.05 A (3 decimals),
    // 0.1 %, -2351.1 Ah, 100 V (no point), n/a temperature.
    EXPECT_EQ(json_of(json, battery(13.2f, -1.05f, 0.1f, -2351.1f, 100.0f)),
              "{\"packet\":7,\"address\":\"C1:0A:FF:00:9B:01\",\"type\":2,\"type_name\":\"battery monitor\","
              "\"record_type\":2,\"record_type_name\":\"battery monitor\",\"model_id\":41056,\"readout_type\":0,"
              "\"nonce\":4660,\"voltage_v\":13.2,\"current_a\":-1.05,\"soc_percent\":0.1,\"consumed_ah\":-2351.1,"
              "\"remaining_minutes\":65535,\"temperature_c\":null,\"aux_voltage_v\":100,\"aux_mode\":0,\"alarm\":100}");
    // Below half a step, negative: 0, never -0; one digit of three kept;
    // a fraction's inner zeros kept; 2 decimals of 0.05 V steps.
    const std::string second = json_of(json, battery(-0.004f, 2.5f, 102.3f, -0.0f, 10.05f));
    EXPECT_NE(second.find("\"voltage_v\":0,\"current_a\":2.5,\"soc_percent\":102.3,\"consumed_ah\":0,"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("\"aux_voltage_v\":10.05,"), std::string::npos) << second;
    const std::string third = json_of(json, battery(655.35f, 0.001f, 0.0f, -0.05f, -99.99f));
    EXPECT_NE(third.find("\"voltage_v\":655.35,\"current_a\":0.001,\"soc_percent\":0,\"consumed_ah\":-0.1,"),
              std::string::npos)
        << third;
    EXPECT_NE(third.find("\"aux_voltage_v\":-99.99,"), std::string::npos) << third;
}

TEST(ReadingJson, TimesWithinASecondAndAcrossIt)
{
    cli::reading_json        json;
    const ostrelble_record_t rec     = battery(1, 1, 1, 1, 1);
    const int64_t            t0      = 1797923400000000; // 2026-12-22T07:10:00Z
    const auto               time_of = [&](int64_t us) {
        const std::string s  = json_of(json, rec, us);
        const size_t      at = s.find("\"time\":\"");
        return at == std::string::npos ? std::string("none") : s.substr(at + 8, 27);
    };
    EXPECT_EQ(time_of(t0 + 5), "2026-12-22T07:10:00.000005Z");
    EXPECT_EQ(time_of(t0 + 999999), "2026-12-22T07:10:00.999999Z");
    EXPECT_EQ(time_of(t0 + 1000000), "2026-12-22T07:10:01.000000Z");
    EXPECT_EQ(time_of(t0 + 1000000 + 120034), "2026-12-22T07:10:01.120034Z");
    // The first second of 1970, then just before it: the same second
    // number by truncation, another second and day.
    EXPECT_EQ(time_of(5), "1970-01-01T00:00:00.000005Z");
    EXPECT_EQ(time_of(-5), "1969-12-31T23:59:59.999995Z");
    // The last microsecond of a day, then the next day's date.
    EXPECT_EQ(time_of(t0 + 60600000000 - 1), "2026-12-22T23:59:59.999999Z");
    EXPECT_EQ(time_of(t0 + 60600000000), "2026-12-23T00:00:00.000000Z");
}

} // namespace
