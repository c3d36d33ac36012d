// SPDX-License-Identifier: MIT
// The encoder against the decoder: readings within range come back field by
// field, decoded advertisements come back byte for byte where their layout
// defines the bits, and the self-check's references are fixed points.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "float_bits.h"
#include "ostrelble.h"
#include "reading_values.h"
#include "record_compare.h"
#include "record_encoder.h"
#include "record_fields.h"
#include "reference_vectors.h"
#include "splitmix64.h"

#ifndef OSTRELBLE_DECODE_CORPUS
#  error "OSTRELBLE_DECODE_CORPUS: the fuzz corpus of ostrelble_decode"
#endif

namespace {

using bytes = std::vector<uint8_t>;
using testing_support::same_record;
using testing_support::splitmix64;

// The bits each layout defines, written here from the layout tables rather
// than taken from the encoder: 1 where the decoder reads the bit.
bytes defined_bits(ostrelble_device_type family, uint8_t aux_mode)
{
    // 21 bytes is what a 31-byte advertisement has left after its 10-byte header. A byte that no
    // case below sets stays 0, meaning the decoder ignores it.
    bytes      m(21, 0);
    // Both ends are inclusive: ones(0, 10) sets eleven bytes.
    const auto ones = [&](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i)
            m[i] = 0xFF;
    };
    switch (family) {
    case OSTRELBLE_DEV_SOLAR_CHARGER: ones(0, 10), m[11] = 0x01; break; // load current: 9 bits
    // Fourteen whole bytes and the low 6 bits of byte 14 make 118 bits: four 16-bit words (64
    // bits) plus aux_mode (2), current (22), consumed charge (20) and state of charge (10). Bytes
    // 6 and 7 are the auxiliary word.
    case OSTRELBLE_DEV_BATTERY_MONITOR:
        ones(0, 13), m[14] = 0x3F;
        if (aux_mode != 0 && aux_mode != 2) // the auxiliary word means nothing then
            m[6] = m[7] = 0;
        break;
    // Byte 1 lies inside the layout but is not read, so it is cleared again after the run is set.
    case OSTRELBLE_DEV_INVERTER: ones(0, 9), m[1] = 0; break;
    case OSTRELBLE_DEV_DCDC_CONVERTER: ones(0, 7); break;
    case OSTRELBLE_DEV_AC_CHARGER: ones(0, 12); break;
    default: break;
    }
    return m;
}

// Decrypts without decoding, so tests can look at the raw payload bits. The function returns a
// value, which rules out gtest's ASSERT macros; a failed decryption is recorded by EXPECT and
// execution goes on to the return.
bytes plaintext_of(const bytes &adv, const uint8_t key[16])
{
    uint8_t payload[OSTRELBLE_PAYLOAD_MAX];
    size_t  n  = 0;
    uint8_t rt = 0;
    EXPECT_EQ(ostrelble_decrypt(adv.data(), adv.size(), key, payload, &n, &rt), OSTRELBLE_OK);
    return bytes(payload, payload + n);
}

// Copies the header out of a decoded record, so that encoding it again can differ from the source
// only in the payload.
encode::header header_of(const ostrelble_record_t &rec)
{
    return {rec.record_type, rec.model_id, rec.readout_type, rec.nonce};
}

// encode(decode(a)): a's bytes exactly over a's own plaintext, and a's
// bytes under the layout's mask over zeros (where the encoder writes 0).
void expect_comes_back(const bytes &adv, const uint8_t key[16], const std::string &what)
{
    SCOPED_TRACE(what);
    ostrelble_record_t rec;
    // An ASSERT here returns from this helper only, not from the test that called it. A caller
    // that loops has to look at HasFailure() itself to stop.
    ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), key, &rec), OSTRELBLE_OK);
    // Corpus inputs can be up to 64 bytes long, while an encoded advertisement has at most 31, so
    // everything after the decode works on the clipped copy.
    const bytes  a(adv.begin(), adv.begin() + static_cast<long>(std::min<size_t>(adv.size(), 31)));
    const bytes  plain  = plaintext_of(a, key);
    const size_t layout = encode::layout_size(rec.type);

    std::string error;
    bytes       exact;
    // With the original plaintext as the base, the encoder overwrites the field bits and leaves
    // the free ones, so the result must equal the input completely. A payload shorter than the
    // layout cannot serve as such a base and gets only the masked check below.
    if (plain.size() >= layout) {
        ASSERT_TRUE(encode::encode_record(rec, header_of(rec), key, plain, exact, error)) << error;
        EXPECT_EQ(exact, a);
    }
    bytes zero_based;
    ASSERT_TRUE(encode::encode_record(rec, header_of(rec), key, {}, zero_based, error)) << error;
    // An empty base yields just the header and the layout, without the free bytes that may follow
    // in the input.
    ASSERT_EQ(zero_based.size(), encode::header_size + layout);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 10, zero_based.begin()));
    const bytes mask  = defined_bits(rec.type, rec.u.batmon.aux_mode);
    // The comparison is made on plaintext, because the mask describes payload bits before
    // encryption. For byte 11 of a solar payload the mask is 0x01: if 0xB7 was sent, the encoder
    // must give back 0x01, with the read bit kept and the other seven at 0.
    const bytes again = plaintext_of(zero_based, key);
    for (size_t i = 0; i < layout; ++i) {
        const uint8_t sent = i < plain.size() ? plain[i] : 0; // the decoder reads missing bytes as 0
        EXPECT_EQ(again[i] & mask[i], sent & mask[i]) << "payload byte " << i;
        EXPECT_EQ(again[i] & ~mask[i], 0) << "payload byte " << i << ": bits the decoder ignores are 0";
    }
}

TEST(EncodeFixedPoints, ReferenceAdvertisementsComeBackExactly)
{
    for (const ref_vector &v : ref_vectors) {
        const bytes adv(v.bytes, v.bytes + sizeof v.bytes);
        // This record type has no layout, so there is nothing to bring back and the encoder must
        // refuse. The record is a zeroed solar one, a family that can be encoded, which leaves the
        // header's record type as the reason for the refusal.
        if (v.record_type == OSTRELBLE_DEV_KQ_DEVICE) {
            ostrelble_record_t rec;
            memset(&rec, 0, sizeof rec);
            rec.type = OSTRELBLE_DEV_SOLAR_CHARGER;
            bytes       out;
            std::string error;
            EXPECT_FALSE(encode::encode_record(rec, {v.record_type, v.model_id, 0, v.nonce}, ref_key, {}, out, error));
            EXPECT_NE(error.find("no payload layout"), std::string::npos) << error;
            continue;
        }
        expect_comes_back(adv, ref_key, v.name);
        // Their plaintext as the base: the whole 31 bytes, free bytes too.
        ostrelble_record_t rec;
        ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), ref_key, &rec), OSTRELBLE_OK);
        bytes       out;
        std::string error;
        // The header comes from the vector's own constants rather than from the decoded record, so
        // a header field decoded wrongly cannot cancel itself out on the way back.
        ASSERT_TRUE(encode::encode_record(rec, {v.record_type, v.model_id, 0, v.nonce}, ref_key,
                                          bytes(v.plain, v.plain + sizeof v.plain), out, error));
        EXPECT_EQ(out, adv) << v.name;
    }
}

// Random payloads under every record type with a layout: every byte pattern
// decodes, so this walks every field's whole range.
TEST(EncodeRoundTrip, RandomAdvertisementsComeBack)
{
    // The fixed seed gives the same sequence on each run, so the record type and case number in
    // the trace identify a failing input.
    splitmix64 rng{20270105};
    for (int type : {1, 2, 3, 4, 6, 8, 11, 12}) {
        const uint8_t rt = static_cast<uint8_t>(type);
        for (int i = 0; i < 2000; ++i) {
            bytes adv(31);
            rng.fill(adv.data(), adv.size());
            // Written over the random bytes after the fill, this replaces the header and leaves
            // the 21 payload bytes random. ref_key[0] is the key byte the header carries at offset
            // 9. Braced initialisers are evaluated left to right, which keeps the three draws in a
            // fixed order.
            encode::write_header({rt, static_cast<uint16_t>(rng.next()), static_cast<uint8_t>(rng.next()),
                                  static_cast<uint16_t>(rng.next())},
                                 ref_key[0], adv.data());
            expect_comes_back(adv, ref_key, "record type " + std::to_string(rt) + " case " + std::to_string(i));
            // Stops at the first failing case; otherwise one broken field could report thousands
            // of times.
            if (HasFailure())
                return;
        }
    }
}

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty vector, which the
// corpus loop then skips for being too short.
bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoder's fuzz corpus (flag byte, key, advertisement): whatever of it
// decodes comes back too, short payloads included.
TEST(EncodeRoundTrip, DecodedCorpusComesBack)
{
    // Through std::filesystem: a 32-bit readdir() without large-file
    // offsets ends at once on a file system with 64-bit directory cookies
    // (armhf under qemu-user), and would look like an empty corpus.
    namespace fs = std::filesystem;
    std::error_code        ec;
    // The error_code overload reports a missing or unreadable directory through ec instead of
    // throwing, so the assertion can name the path.
    fs::directory_iterator it(OSTRELBLE_DECODE_CORPUS, ec);
    ASSERT_FALSE(ec) << OSTRELBLE_DECODE_CORPUS << ": " << ec.message();
    size_t decoded = 0;
    // When increment fails, it sets ec and turns the iterator into the end iterator. The loop then
    // finishes as if the directory were exhausted, and only the check of ec after it tells the two
    // apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name[0] == '.')
            continue;
        const bytes in = read_file(it->path().string());
        // Seventeen bytes are the flag byte and the 16-byte key; an input of exactly that size
        // passes with an empty advertisement. Inputs whose flag byte has its lowest bit set are
        // left out.
        if (in.size() < 17 || (in[0] & 1) != 0)
            continue;
        const bytes        adv(in.begin() + 17, in.begin() + static_cast<long>(std::min<size_t>(in.size(), 17 + 64)));
        ostrelble_record_t rec;
        if (ostrelble_decode(adv.data(), adv.size(), in.data() + 1, &rec) != OSTRELBLE_OK)
            continue;
        expect_comes_back(adv, in.data() + 1, name);
        ++decoded;
    }
    ASSERT_FALSE(ec) << OSTRELBLE_DECODE_CORPUS << ": " << ec.message();
    // Inputs that do not decode are skipped silently, so without this floor the test would pass on
    // a corpus in which nothing decodes.
    EXPECT_GT(decoded, 5u) << "the corpus should hold decodable advertisements";
}

// A reading as a user gives it: each field a random value on its step within
// its range, through the names of the field table.
struct random_reading {
    std::vector<encode::named_value> values;
};

// Draws a raw integer from lo to hi, both included, and scales it as the decoder would. Raw 29815
// with step 0.01 and offset -273.15 gives 25.00 degrees.
double on_step(splitmix64 &rng, int64_t lo, int64_t hi, double step, double offset)
{
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return static_cast<double>(lo + static_cast<int64_t>(rng.next() % span)) * step + offset;
}

// Builds a reading the encoder must accept: the limits are raw field values, and each stays within
// what its bits can carry. Error codes are not given, so the encoder's default applies to them.
std::vector<encode::named_value> random_values(ostrelble_device_type family, splitmix64 &rng)
{
    using encode::value;
    std::vector<encode::named_value> v;
    // A nullable field is missing about one time in eight. The extra draw happens for nullable
    // fields only, so changing the flag of one field shifts the random values of those after it.
    const auto num = [&](const char *name, int64_t lo, int64_t hi, double step, double offset, bool nullable) {
        if (nullable && rng.next() % 8 == 0)
            v.push_back({name, value::none()});
        else
            v.push_back({name, value::of(on_step(rng, lo, hi, step, offset))});
    };
    // States that have a name. State 8 is absent because the encoder refuses a state without one.
    // The 11 in the modulo below is the length of this array and must change with it.
    static const uint8_t named_states[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 252};
    const auto           state          = [&] {
        v.push_back({"state_name", value::of(fields::state_word(named_states[rng.next() % 11]))});
    };
    switch (family) {
    case OSTRELBLE_DEV_SOLAR_CHARGER:
        state();
        num("battery_voltage_v", -32768, 32767, 0.01, 0, false);
        num("battery_current_a", -32768, 32767, 0.1, 0, false);
        num("pv_power_w", 0, 65535, 1, 0, false);
        num("yield_today_wh", 0, 65535, 10, 0, false);
        // The field has 9 bits and its top value, 0x1FF, means not available. The largest real
        // reading is therefore 0x1FE, 510 steps of 0.1 or 51.0 A.
        num("load_current_a", 0, 0x1FE, 0.1, 0, true);
        break;
    case OSTRELBLE_DEV_BATTERY_MONITOR:
        num("voltage_v", -32768, 32767, 0.01, 0, false);
        // A signed 22-bit value in steps of 0.001, so it runs from -2097.152 to 2097.151.
        num("current_a", -(1 << 21), (1 << 21) - 1, 0.001, 0, false);
        num("soc_percent", 0, 0x3FF, 0.1, 0, false);
        num("consumed_ah", -0xFFFFF, 0, 0.1, 0, false);
        num("remaining_minutes", 0, 65535, 1, 0, false);
        num("alarm", 0, 65535, 1, 0, false);
        // The auxiliary word has one meaning at a time, so a reading gives a temperature, an
        // auxiliary voltage or a bare aux_mode. The last case yields 1 or 3, the modes in which
        // the word carries nothing; the first two leave the encoder to derive the mode.
        switch (rng.next() % 3) {
        case 0: num("temperature_c", 0, 65535, 0.01, -273.15, false); break;
        case 1: num("aux_voltage_v", 0, 65535, 0.01, 0, false); break;
        default: v.push_back({"aux_mode", value::of(static_cast<double>(1 + 2 * (rng.next() % 2)))}); break;
        }
        break;
    case OSTRELBLE_DEV_INVERTER:
        state();
        num("battery_voltage_v", 0, 65535, 0.01, 0, false);
        num("battery_current_a", -32768, 32767, 0.01, 0, false);
        num("ac_power_w", -(1 << 23), (1 << 23) - 1, 1, 0, false);
        num("alarms", 0, 255, 1, 0, false);
        break;
    case OSTRELBLE_DEV_DCDC_CONVERTER:
        state();
        num("input_voltage_v", 0, 65535, 0.01, 0, false);
        num("output_voltage_v", 0, 65535, 0.01, 0, false);
        num("output_current_a", 0, 65535, 0.01, 0, false);
        break;
    case OSTRELBLE_DEV_AC_CHARGER:
        state();
        // The limits here and below stop one short of all ones, which is the not-available mark:
        // 13 bits for a voltage (up to 81.90), 11 for a current (up to 204.6), 7 for the
        // temperature (-40 to 86) and 9 for the AC current (up to 51.0).
        for (const char *name : {"voltage1_v", "voltage2_v", "voltage3_v"})
            num(name, 0, 0x1FFE, 0.01, 0, true);
        for (const char *name : {"current1_a", "current2_a", "current3_a"})
            num(name, 0, 0x7FE, 0.1, 0, true);
        num("temperature_c", 0, 0x7E, 1, -40, true);
        num("ac_current_a", 0, 0x1FE, 0.1, 0, true);
        break;
    default: break;
    }
    return v;
}

// Goes the opposite way to the tests above: it starts from named values, passes them through
// reading_to_record and encode_record, and checks what the decoder makes of the bytes. A wrong
// scale or offset in the encoder shows up here as a wrong number.
TEST(EncodeRoundTrip, RandomReadingsDecodeToThemselves)
{
    splitmix64 rng{42};
    for (int type : {1, 2, 3, 4, 8, 12}) {
        const uint8_t               rt     = static_cast<uint8_t>(type);
        const ostrelble_device_type family = encode::family_of(rt);
        for (int i = 0; i < 3000; ++i) {
            const std::vector<encode::named_value> values = random_values(family, rng);
            encode::header_choice                  choice;
            choice.record_type = rt;
            choice.nonce       = static_cast<uint16_t>(rng.next());
            choice.model_id    = static_cast<uint16_t>(rng.next());
            ostrelble_record_t rec;
            encode::header     h;
            std::string        error;
            ASSERT_TRUE(encode::reading_to_record(values, choice, {}, rec, h, error)) << error;
            bytes adv;
            ASSERT_TRUE(encode::encode_record(rec, h, ref_key, {}, adv, error)) << error;
            ostrelble_record_t back;
            ASSERT_EQ(ostrelble_decode(adv.data(), adv.size(), ref_key, &back), OSTRELBLE_OK);
            EXPECT_EQ(back.nonce, *choice.nonce);
            EXPECT_EQ(back.model_id, *choice.model_id);
            EXPECT_EQ(back.record_type, rt);
            // Field by field by the table's names, at its decimals.
            fields::field_list got;
            fields::record_fields(back, got);
            // Looks each given value up by name among the decoded fields. Fields the reading left
            // out are not compared.
            for (const encode::named_value &nv : values) {
                const fields::field *f = nullptr;
                for (const fields::field &g : got)
                    if (nv.name == g.name)
                        f = &g;
                ASSERT_NE(f, nullptr) << nv.name;
                SCOPED_TRACE(nv.name + " case " + std::to_string(i));
                if (nv.v.is == encode::value::kind::null) {
                    EXPECT_FALSE(f->available);
                } else if (nv.v.is == encode::value::kind::text) {
                    EXPECT_STREQ(f->text(), nv.v.text.c_str());
                } else if (f->kind == fields::value_kind::integer) {
                    // Integers must match exactly; a double holds each of these values without
                    // loss.
                    EXPECT_EQ(static_cast<double>(f->integer), nv.v.number);
                } else {
                    ASSERT_TRUE(f->available);
                    // The record stores single-precision floats, so 13.24 comes back as about
                    // 13.2399998. Rounding both sides to the field's decimals removes that
                    // difference, while an error of one step still shows.
                    EXPECT_EQ(fields::rounded(f->number, f->decimals), fields::rounded(nv.v.number, f->decimals));
                }
            }
            if (HasFailure())
                return;
        }
    }
}

// A reading the encoder must turn down, with the start of the message it must give.
struct refusal {
    const char                      *what;
    uint8_t                          record_type;
    std::vector<encode::named_value> values;
    const char                      *message; // what the error must say
    // Whether the same reading is encoded once raw_codes is set.
    bool                             raw_codes_allow;
};

TEST(EncodeRefusals, NameTheFieldAndItsRange)
{
    using encode::value;
    // Several values sit one step past a limit: 327.68 V is raw 32768 where a signed word ends at
    // 32767, 2097.152 A is raw 2^21, and 51.1 A is raw 511, the not-available mark itself.
    const refusal cases[] = {
        {"voltage past its word",
         1,
         {{"battery_voltage_v", value::of(327.68)}},
         "battery_voltage_v: 327.68 is out of range (-327.68 to 327.67)",
         false},
        {"a negative inverter voltage",
         3,
         {{"battery_voltage_v", value::of(-0.01)}},
         "battery_voltage_v: -0.01 is out of range (0.00 to 655.35)",
         false},
        {"load current at its sentinel",
         1,
         {{"load_current_a", value::of(51.1)}},
         "load_current_a: 51.1 is out of range (0.0 to 51.0, or null (not available))",
         false},
        {"positive consumed charge",
         2,
         {{"consumed_ah", value::of(0.1)}},
         "consumed_ah: 0.1 is out of range (-104857.5 to 0.0)",
         false},
        {"a 22-bit current",
         2,
         {{"current_a", value::of(2097.152)}},
         "current_a: 2097.152 is out of range (-2097.152 to 2097.151)",
         false},
        {"AC temperature past 86",
         8,
         {{"temperature_c", value::of(87)}},
         "temperature_c: 87 is out of range (-40 to 86, or null (not available))",
         false},
        {"yield past its word",
         1,
         {{"yield_today_wh", value::of(655360)}},
         "yield_today_wh: 655360 is out of range (0 to 655350 in steps of 10)",
         false},
        {"null where no value is missing",
         4,
         {{"input_voltage_v", value::none()}},
         "input_voltage_v: cannot be null",
         false},
        {"a state without a name", 1, {{"state", value::of(8)}}, "state: 8 has no name", true},
        {"a state name nobody has",
         3,
         {{"state_name", value::of(std::string("sleeping"))}},
         "state_name: no state is called 'sleeping'",
         false},
        {"an error code", 4, {{"error", value::of(17)}}, "error: 17 has no name", true},
        {"state and name disagree",
         1,
         {{"state", value::of(3)}, {"state_name", value::of(std::string("float"))}},
         "state_name: 'float' is state 5, not 3",
         false},
        {"another family's field",
         2,
         {{"pv_power_w", value::of(100)}},
         "pv_power_w: a field of the solar charger, not of the battery monitor",
         false},
        {"no such field", 4, {{"volts", value::of(1)}}, "volts: no such field", false},
        {"temperature without aux_mode 2",
         2,
         {{"aux_mode", value::of(0)}, {"temperature_c", value::of(20)}},
         "temperature_c: needs aux_mode 2 (it is 0)",
         false},
        {"both auxiliary fields",
         2,
         {{"temperature_c", value::of(20)}, {"aux_voltage_v", value::of(12)}},
         "aux_voltage_v: needs aux_mode 0 (it is 2)",
         false},
        {"a fraction in an integer field", 2, {{"alarm", value::of(1.5)}}, "alarm: 1.5 is not a whole number", false},
        {"a byte field past 255", 3, {{"alarms", value::of(256)}}, "alarms: 256 is out of range (0 to 255)", false},
        {"a type that is not the record type's",
         11,
         {{"type", value::of(11)}},
         "type: record type 11 decodes as type 3 (inverter)",
         false},
        {"a record type without a layout", 7, {}, "record type 7 (kq device) has no payload layout", false},
        {"a field twice", 4, {{"state", value::of(0)}, {"state", value::of(0)}}, "state: given twice", false},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        encode::header_choice choice;
        choice.record_type = c.record_type;
        ostrelble_record_t rec;
        encode::header     h;
        std::string        error;
        // A refusal may come from either stage. The second runs only if the first succeeded, so
        // error holds the message of the stage that failed.
        bool               ok = encode::reading_to_record(c.values, choice, {}, rec, h, error);
        bytes              adv;
        if (ok)
            ok = encode::encode_record(rec, h, ref_key, {}, adv, error);
        EXPECT_FALSE(ok);
        // rfind with position 0 is a prefix test, so the message may go on after the expected
        // text.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        encode::reading_options raw;
        raw.raw_codes = true;
        error.clear();
        // raw_codes lifts only the demand that a state or error code has a name. Ranges, nulls,
        // conflicting fields and missing layouts must still be refused with it.
        ok = encode::reading_to_record(c.values, choice, raw, rec, h, error) &&
             encode::encode_record(rec, h, ref_key, {}, adv, error);
        EXPECT_EQ(ok, c.raw_codes_allow) << error;
    }
}

TEST(EncodeReading, LeftOutFieldsAndDecodedJsonNames)
{
    using encode::value;
    // What decode --json prints for the solar reference, origin fields and all.
    const std::vector<encode::named_value> json = {
        {"line", value::of(1)},
        {"address", value::none()},
        {"type", value::of(1)},
        {"type_name", value::of(std::string("solar charger"))},
        {"record_type", value::of(1)},
        {"record_type_name", value::of(std::string("solar charger"))},
        {"model_id", value::of(41056)},
        {"readout_type", value::of(0)},
        {"nonce", value::of(4660)},
        {"state", value::of(3)},
        {"state_name", value::of(std::string("bulk"))},
        {"error", value::of(0)},
        {"error_name", value::of(std::string("no error"))},
        {"battery_voltage_v", value::of(13.24)},
        {"battery_current_a", value::of(5.4)},
        {"pv_power_w", value::of(340)},
        {"yield_today_wh", value::of(1200)},
        {"load_current_a", value::none()},
    };
    ostrelble_record_t rec;
    encode::header     h;
    std::string        error;
    // The empty choice leaves the record type, model and nonce to be taken from the reading
    // itself.
    ASSERT_TRUE(encode::reading_to_record(json, {}, {}, rec, h, error)) << error;
    const ref_vector &v = ref_vectors[REF_SOLAR];
    bytes             adv;
    // The vector's plaintext as the base supplies the payload bytes that no field covers, which a
    // match over all 31 bytes needs.
    ASSERT_TRUE(encode::encode_record(rec, h, ref_key, bytes(v.plain, v.plain + 21), adv, error)) << error;
    EXPECT_EQ(adv, bytes(v.bytes, v.bytes + 31));

    // Left out: not available where a field can be, else zero; aux_mode
    // follows the auxiliary field given.
    ASSERT_TRUE(encode::reading_to_record({{"voltage1_v", value::of(14.4)}}, {8, {}, {}, {}}, {}, rec, h, error));
    EXPECT_FLOAT_EQ(rec.u.ac.voltage1, 14.4f);
    EXPECT_TRUE(isnan(rec.u.ac.current1) && isnan(rec.u.ac.temperature));
    ASSERT_TRUE(encode::reading_to_record({{"temperature_c", value::of(25)}}, {2, {}, {}, {}}, {}, rec, h, error));
    EXPECT_EQ(rec.u.batmon.aux_mode, 2);
    EXPECT_TRUE(isnan(rec.u.batmon.aux_voltage));
    // With no auxiliary field given, aux_mode falls back to 3, the mode without an auxiliary
    // value, rather than to 0, which would claim a voltage.
    ASSERT_TRUE(encode::reading_to_record({}, {2, {}, {}, {}}, {}, rec, h, error));
    EXPECT_EQ(rec.u.batmon.aux_mode, 3);
    EXPECT_EQ(rec.u.batmon.voltage, 0.0f);

    // Options win over the reading's own header.
    encode::header_choice choice;
    // Only the nonce is overridden, from 4660 to 7; the model must still be the reading's 41056,
    // which is 0xA060.
    choice.nonce = 7;
    ASSERT_TRUE(encode::reading_to_record(json, choice, {}, rec, h, error)) << error;
    EXPECT_EQ(h.nonce, 7);
    EXPECT_EQ(h.model_id, 0xA060);
}

TEST(EncodeReading, Assignments)
{
    struct row {
        const char         *text;
        bool                ok;
        const char         *name;
        encode::value::kind is;
        double              number;
    };
    // Where ok is false, the remaining columns are placeholders that the loop does not compare.
    // The number column counts only for numeric values, so the 0 beside a text or null is not
    // checked either.
    const row rows[] = {
        {"battery_voltage_v=13.24", true, "battery_voltage_v", encode::value::kind::number, 13.24},
        {"state=bulk", true, "state", encode::value::kind::text, 0},
        {"load_current_a=null", true, "load_current_a", encode::value::kind::null, 0},
        {"load_current_a=n/a", true, "load_current_a", encode::value::kind::null, 0},
        {"alarm=0x10", true, "alarm", encode::value::kind::number, 16},
        {"=3", false, "", encode::value::kind::null, 0},
        {"state=", false, "", encode::value::kind::null, 0},
        {"state", false, "", encode::value::kind::null, 0},
    };
    for (const row &r : rows) {
        encode::named_value nv;
        std::string         error;
        ASSERT_EQ(encode::parse_assignment(r.text, nv, error), r.ok) << r.text;
        if (!r.ok)
            continue;
        EXPECT_EQ(nv.name, r.name);
        EXPECT_EQ(nv.v.is, r.is) << r.text;
        if (r.is == encode::value::kind::number) {
            EXPECT_EQ(nv.v.number, r.number);
        }
    }
}

// Every field the table lists for a family can be encoded, so a new row in
// fields/ without a codec here shows up as a failure.
TEST(EncodeTable, EveryFieldOfTheTableHasARange)
{
    for (const fields::family_rows &f : fields::families)
        for (size_t i = 0; i < f.count; ++i) {
            // Text fields have no numeric limits, so range_text is asked only about the others.
            if (f.rows[i].kind == fields::value_kind::text)
                continue;
            EXPECT_FALSE(encode::range_text(f.type, f.rows[i].name).empty()) << f.rows[i].name;
        }
}

} // namespace
