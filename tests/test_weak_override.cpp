// SPDX-License-Identifier: MIT
// A host's own ostrelble_aes_ctr_default replaces the library's weak one
// everywhere decode would call it. Linked once against the static and once
// against the shared library.
#include <gtest/gtest.h>

#include "advertisement.h"
#include "float_bits.h"

using namespace testing_support;

namespace {
int   host_calls;
void *host_user = reinterpret_cast<void *>(1);
} // namespace

// Pass-through "cipher": decode then sees the ciphertext as plaintext.
extern "C" int ostrelble_aes_ctr_default(const uint8_t *, const uint8_t *, const uint8_t *in, uint8_t *out, size_t len,
                                         void *user)
{
    ++host_calls;
    host_user = user;
    if (len != 0 && out != in)
        memcpy(out, in, len);
    return 0;
}

namespace {

TEST(WeakOverride, StrongHostDefinitionIsUsedByDecode)
{
    host_calls = 0;
    ostrelble_record_t rec;
    ASSERT_EQ(decode_filled(make_adv(1, padded({3, 0, 0x2C, 0x05})), &rec), OSTRELBLE_OK);
    EXPECT_EQ(host_calls, 1);
    EXPECT_EQ(rec.u.solar.state, 3) << "plaintext passed through the host's function";
    EXPECT_EQ(float_bits(rec.u.solar.battery_voltage), 0x4153D70Au);
}

TEST(WeakOverride, DefaultGetsNullUserEvenAfterAHostFunctionWithUser)
{
    int token = 0;
    ostrelble_set_aes_ctr(identity_cipher, &token);
    ostrelble_set_aes_ctr(nullptr, &token);
    host_calls = 0;
    ostrelble_record_t rec;
    ASSERT_EQ(decode_filled(make_adv(3, padded({9})), &rec), OSTRELBLE_OK);
    EXPECT_EQ(host_calls, 1);
    EXPECT_EQ(host_user, nullptr);
}

} // namespace
