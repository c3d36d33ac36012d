// SPDX-License-Identifier: MIT
// The library's version, compiled in, so a program linked against a shared
// build can say which one it loaded.
#include "ostrelble.h"

const char *ostrelble_version(void)
{
    return OSTRELBLE_VERSION_STRING;
}
