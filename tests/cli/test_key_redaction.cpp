// SPDX-License-Identifier: MIT
// The tool's key text and its redaction, below the command line: where a
// key ends on a key-file line (a name may follow), and what the redactor
// hides or leaves in a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/key_text.h"
#include "keys/redact.h"

namespace {

const char     key_hex[] = "3f7a1c9e5b2d8046f1e3a5c7092b4d6e";
const cli::key key_bytes = {0x3f, 0x7a, 0x1c, 0x9e, 0x5b, 0x2d, 0x80, 0x46,
                            0xf1, 0xe3, 0xa5, 0xc7, 0x09, 0x2b, 0x4d, 0x6e};

TEST(ToolKeyText, ReadKeyStopsWhereTheKeyEnds)
{
    struct row {
        const char *text;
        size_t      used; // where the rest of the line starts
    };
    const row rows[] = {
        {"3f7a1c9e5b2d8046f1e3a5c7092b4d6e", 32},
        {"3f7a1c9e5b2d8046f1e3a5c7092b4d6e  van battery", 32},
        {"3f 7a 1c 9e 5b 2d 80 46 f1 e3 a5 c7 09 2b 4d 6e cafe", 47}, // a hex-looking name is not key
        {"0x3F7A1C9E5B2D8046F1E3A5C7092B4D6E\tshed", 34},
        {"3f7a1c9e-5b2d-8046-f1e3-a5c7092b4d6e solar", 36},
    };
    for (const row &r : rows) {
        cli::key    k{};
        size_t      used = 0;
        std::string why;
        ASSERT_TRUE(cli::read_key(r.text, k, used, why)) << r.text << ": " << why;
        EXPECT_EQ(used, r.used) << r.text;
        EXPECT_EQ(k, key_bytes) << r.text;
    }
}

TEST(ToolKeyText, WholeTextMustBeOneKey)
{
    cli::key    k{};
    std::string why;
    EXPECT_TRUE(cli::parse_key_text(key_hex, k, why));
    EXPECT_EQ(k, key_bytes);
    cli::key refused{};
    EXPECT_FALSE(cli::parse_key_text(std::string(key_hex) + " cafe", refused, why));
    EXPECT_EQ(why, "needs 32 hex digits, has 36");
    EXPECT_EQ(refused, cli::key{}); // nothing of a refused key is written
}

// Runs the redactor of a command line over a message.
std::string redacted(std::vector<std::string> args, const std::string &message)
{
    std::vector<char *> argv;
    args.insert(args.begin(), "ostrelble");
    for (std::string &a : args)
        argv.push_back(&a[0]);
    const cli::redactor r(static_cast<int>(argv.size()), argv.data());
    return r(message);
}

TEST(Redactor, HidesSensitiveArgumentsAsWholeWordsOnly)
{
    // A short --key value is hidden where it stands alone, not inside words.
    EXPECT_EQ(redacted({"decode", "--key", "ab", "--frob"}, "not expected: ab --frob; table"),
              "not expected: <redacted> --frob; table");
    // --option=VALUE keeps its name.
    EXPECT_EQ(redacted({"decode", "--kye=secret"}, "not expected: --kye=secret"), "not expected: --kye=<redacted>");
    // An address=key argument is hidden whole, wherever it is quoted.
    EXPECT_EQ(redacted({"decode", "AA:BB:CC:DD:EE:FF=xyz"}, "a: AA:BB:CC:DD:EE:FF=xyz, b: xyz"),
              "a: <redacted>, b: <redacted>");
    // A --keys path stays readable unless it looks like a key.
    EXPECT_EQ(redacted({"decode", "--keys=/etc/ostrelble/keys"}, "cannot read key file /etc/ostrelble/keys"),
              "cannot read key file /etc/ostrelble/keys");
}

TEST(Redactor, HidesAnythingKeyLikeEvenUnquoted)
{
    // Spellings the parser may show of a key that never was an argument.
    const char *messages[] = {
        "x 3f:7a:1c:9e:5b:2d:80:46:f1:e3:a5:c7:09:2b:4d:6e y",
        "x 3f7a1c9e-5b2d-8046-f1e3-a5c7092b4d6e y",
        "x 0x3f,0x7a,0x1c,0x9e,0x5b,0x2d,0x80,0x46 y",
        "x {3F7A1C9E-5B2D-8046-F1E3-A5C7092B4D6E} y",
    };
    for (const char *m : messages) {
        const std::string out = redacted({"decode"}, m);
        EXPECT_EQ(out.find("3f"), std::string::npos) << m << " -> " << out;
        EXPECT_EQ(out.find("3F"), std::string::npos) << m << " -> " << out;
        EXPECT_EQ(out.substr(0, 2), "x ") << out;
    }
    // Fifteen digits are not a key; words made of hex letters stay.
    EXPECT_EQ(redacted({"decode"}, "column 123456789012345, a decade"), "column 123456789012345, a decade");
}

TEST(Redactor, MayHoldKeyCountsDigitsAcrossSeparators)
{
    EXPECT_TRUE(cli::may_hold_key("3f 7a 1c 9e 5b 2d 80 46"));
    EXPECT_TRUE(cli::may_hold_key("0x3f 0x7a 0x1c 0x9e 0x5b 0x2d 0x80 0x46"));
    EXPECT_FALSE(cli::may_hold_key("3f 7a 1c 9e 5b 2d 80 4"));
    EXPECT_FALSE(cli::may_hold_key("/home/user/.config/ostrelble/keys"));
    EXPECT_FALSE(cli::may_hold_key("AA:BB:CC:DD:EE:FF")); // 12 digits: an address
}

} // namespace
