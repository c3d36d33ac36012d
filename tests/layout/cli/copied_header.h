// SPDX-License-Identifier: MIT
// A header copied from another and left with its old guard.
#ifndef OSTRELBLE_CLI_KEY_FILE_H
#define OSTRELBLE_CLI_KEY_FILE_H
#endif
