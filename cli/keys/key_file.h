// SPDX-License-Identifier: MIT
// Reading a key file whole, safely: a regular file, or a pipe (standard
// input as "-" or /dev/stdin, a secret manager's output through <(...)).
// Opening never blocks on a FIFO; anything else is refused, and so is more
// than a key file can sensibly hold.
#ifndef OSTRELBLE_CLI_KEY_FILE_H
#define OSTRELBLE_CLI_KEY_FILE_H

#include <stddef.h>

#include <string>

namespace cli {

// A key file holds a line per device; this is far beyond any real one.
constexpr size_t max_key_file_size = 1024 * 1024;

// Text that holds keys; wiped when it goes.
class secret_text {
public:
    secret_text() = default;
    ~secret_text();
    secret_text(const secret_text &)            = delete;
    secret_text &operator=(const secret_text &) = delete;

    std::string text;
};

struct key_file_read {
    secret_text text;
    std::string warning;            // loose permissions; empty when none
    bool        from_stdin = false; // standard input is used up
};

// Reads `path` ("-" is standard input). False with `error` naming the path.
bool read_key_file(const std::string &path, key_file_read &out, std::string &error);

// The same for any file that holds secrets; `kind` names it in messages
// ("password file").
// A FIFO whose writer keeps it open is given up after `fifo_wait_s`.
bool read_protected_file(const std::string &path, const char *kind, key_file_read &out, std::string &error,
                         unsigned fifo_wait_s = 60);

} // namespace cli

#endif
