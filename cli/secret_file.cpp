// SPDX-License-Identifier: MIT
#include "secret_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

namespace cli {

// Reads a file's first line into `secret`, minus a trailing carriage return: "abc\r\n" gives
// "abc". An empty file succeeds with an empty secret. Group or other permission bits (0644 & 077
// is 044) only set `warning`.
bool read_secret_file(const std::string &path, std::string &secret, std::string &error, std::string &warning)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    secret = line;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        warning = path + " can be read by others; chmod 600 it";
    return true;
}

} // namespace cli
