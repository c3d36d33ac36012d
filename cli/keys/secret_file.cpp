// SPDX-License-Identifier: MIT
#include "keys/secret_file.h"

#include "keys/key_file.h"

namespace cli {

bool read_secret_file(const std::string &path, std::string &secret, std::string &error, std::string &warning)
{
    // The same safe read as key files: no hang on a FIFO, bounded, pipes allowed.
    key_file_read got;
    if (!read_protected_file(path, "password file", got, error))
        return false;
    warning                 = got.warning;
    const std::string &text = got.text.text;
    const size_t       eol  = text.find('\n');
    secret.assign(text, 0, eol == std::string::npos ? text.size() : eol);
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    if (secret.empty()) {
        error = "password file " + path + " holds no password on its first line";
        return false;
    }
    return true;
}

} // namespace cli
