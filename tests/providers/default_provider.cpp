// SPDX-License-Identifier: MIT
// The built-in provider, in the AES engine variant this executable's
// library was built with (OSTRELBLE_TEST_ENGINE names it).
#include "provider_contract.h"

std::vector<provider_case> providers_under_test()
{
    return {{"default_" OSTRELBLE_TEST_ENGINE, ostrelble_aes_ctr_default, ""}};
}
