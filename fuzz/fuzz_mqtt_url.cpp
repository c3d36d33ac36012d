// SPDX-License-Identifier: MIT
// Fuzzes the tool's --mqtt URL parser.
//
// Input: the URL text. Checked: a refusal is printable and does not depend
// on what stands between a ':' and the last '@' (a password, which the URL
// must not carry, must not reach a message either); an accepted URL has a
// host, a port from 1 to 65535 and a user without ':', and written out
// again it parses to the same parts.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_check.h"
#include "sinks/mqtt/mqtt_url.h"

namespace {

std::string written(const cli::mqtt_url &u)
{
    std::string s = u.tls ? "mqtts://" : "mqtt://";
    if (!u.user.empty())
        s += u.user + "@";
    s += u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    return s + ":" + std::to_string(u.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(input), size);
    cli::mqtt_url     u;
    std::string       error;
    if (!cli::parse_mqtt_url(text, u, error)) {
        FUZZ_CHECK(!error.empty());
        for (const char c : error)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
        // user:password@ after the scheme: the refusal must not depend on
        // the password, so another one of the same shape gives the same.
        const size_t scheme = text.rfind("mqtt://", 0) == 0 ? 7 : text.rfind("mqtts://", 0) == 0 ? 8 : 0;
        const size_t at     = text.rfind('@');
        const size_t colon  = text.find(':', scheme);
        if (scheme != 0 && at != std::string::npos && colon < at) {
            std::string other = text;
            bool        plain = true;
            for (size_t i = colon + 1; i < at; ++i) {
                char &c = other[i];
                plain   = plain && isalnum(static_cast<unsigned char>(c));
                c       = isdigit(static_cast<unsigned char>(c))   ? static_cast<char>('0' + (c - '0' + 1) % 10)
                          : islower(static_cast<unsigned char>(c)) ? static_cast<char>('a' + (c - 'a' + 1) % 26)
                                                                   : static_cast<char>('A' + (c - 'A' + 1) % 26);
            }
            if (plain) {
                cli::mqtt_url ignored;
                std::string   error_other;
                FUZZ_CHECK(!cli::parse_mqtt_url(other, ignored, error_other));
                FUZZ_CHECK(error_other == error);
            }
        }
        return 0;
    }
    FUZZ_CHECK(!u.host.empty());
    FUZZ_CHECK(u.port >= 1 && u.port <= 65535);
    FUZZ_CHECK(u.user.find(':') == std::string::npos);
    cli::mqtt_url again;
    std::string   error_again;
    FUZZ_CHECK(cli::parse_mqtt_url(written(u), again, error_again));
    FUZZ_CHECK(again.tls == u.tls && again.user == u.user && again.host == u.host && again.port == u.port);
    return 0;
}
