// SPDX-License-Identifier: MIT
#include "core/config_file.h"

#include <CLI/CLI.hpp>

namespace cli {

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

bool config_arguments(const CLI::App &command, const std::string &path, std::vector<std::string> &args,
                      std::string &error)
{
    std::vector<CLI::ConfigItem> items;
    try {
        items = CLI::ConfigTOML().from_file(path);
    } catch (const CLI::Error &e) {
        error = "--config: " + std::string(e.what());
        return false;
    }
    for (const CLI::ConfigItem &item : items) {
        if (item.name == "++" || item.name == "--")
            continue; // the parser's marks for where a section opens and closes
        // Sections of other commands ([decode] in a file a scan reads) are theirs.
        if (!item.parents.empty() && !(item.parents.size() == 1 && item.parents[0] == command.get_name()))
            continue;
        if (item.name == "config" || item.name.empty()) {
            error = path + ": '" + item.name + "' cannot be set in a config file";
            return false;
        }
        const CLI::Option *opt = command.get_option_no_throw("--" + item.name);
        if (opt == nullptr) {
            error = path + ": '" + item.name + "' is not an option of 'ostrelble " + command.get_name() + "'";
            return false;
        }
        if (opt->count() > 0)
            continue; // given on the command line
        if (opt->get_expected_min() == 0) { // a flag
            const std::string v = lower(item.inputs.empty() ? std::string("true") : item.inputs.front());
            if (v == "true" || v == "1" || v == "yes" || v == "on")
                args.push_back("--" + item.name);
            else if (!(v == "false" || v == "0" || v == "no" || v == "off")) {
                error = path + ": '" + item.name + "' is a flag: true or false";
                return false;
            }
            continue;
        }
        for (const std::string &value : item.inputs)
            args.push_back("--" + item.name + "=" + value);
    }
    return true;
}

} // namespace cli
