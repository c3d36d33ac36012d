// SPDX-License-Identifier: MIT
#include "ostrelble_openssl.h"
#include "provider_contract.h"

// Puts the OpenSSL adapter through the shared contract suite.
std::vector<provider_case> providers_under_test()
{
    return {{"openssl", ostrelble_openssl_aes_ctr, ""}};
}
