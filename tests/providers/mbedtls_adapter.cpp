// SPDX-License-Identifier: MIT
#include "ostrelble_mbedtls.h"
#include "provider_contract.h"

// Puts the Mbed TLS adapter through the shared contract suite.
std::vector<provider_case> providers_under_test()
{
    return {{"mbedtls", ostrelble_mbedtls_aes_ctr, ""}};
}
