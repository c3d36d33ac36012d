// SPDX-License-Identifier: MIT
// The CPU-instruction provider, where the running CPU has the instructions.
#include "provider_contract.h"

std::vector<provider_case> providers_under_test()
{
    return {{"hw", ostrelble_aes_ctr_hw(),
             "this CPU (or this build's target) has no AES instructions the library uses"}};
}
