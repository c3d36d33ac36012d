// SPDX-License-Identifier: MIT
#include "core/config_file.h"

#include <CLI/CLI.hpp>
#include <map>
#include <sstream>

#include "keys/key_file.h"

namespace cli {

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string unquoted(std::string s)
{
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// What the parser does not say: where each section and name is. A name
// given twice in one section is refused with both lines (the parser would
// keep one quietly), and so is a section that names no command, even with
// nothing in it (the parser drops it).
bool check_layout(const std::string &text, const std::string &path, const CLI::App &top, std::string &error)
{
    std::map<std::string, size_t> seen; // "section\nname": line
    std::string                   section;
    size_t                        line_no = 0;
    std::istringstream            in(text);
    for (std::string raw; std::getline(in, raw);) {
        ++line_no;
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section            = unquoted(trimmed(line.substr(1, close == std::string::npos ? 0 : close - 1)));
            bool        known  = false;
            std::string names;
            for (const CLI::App *sub : top.get_subcommands({})) {
                known = known || sub->get_name() == section;
                names += (names.empty() ? "" : ", ") + sub->get_name();
            }
            if (!known) {
                error = path + ": line " + std::to_string(line_no) + ": section [" + section +
                        "] is not a command of ostrelble (" + names + ")";
                return false;
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue; // the parser says what is wrong with it
        const std::string name = unquoted(trimmed(line.substr(0, equals)));
        const auto        at   = seen.emplace(section + "\n" + name, line_no);
        if (!at.second) {
            error = path + ": line " + std::to_string(line_no) + ": '" + name + "' is given again" +
                    (section.empty() ? std::string() : " in [" + section + "]") + " (first on line " +
                    std::to_string(at.first->second) + ")";
            return false;
        }
    }
    return true;
}

// The file's items, read as config_arguments reads them.
bool read_items(const std::string &path, std::vector<CLI::ConfigItem> &items, key_file_read &file, std::string &error)
{
    if (!read_protected_file(path, "config file", file, error, 10)) {
        error = "--config: " + error;
        return false;
    }
    try {
        std::istringstream in(file.text.text);
        items = CLI::ConfigTOML().from_config(in);
    } catch (const CLI::Error &e) {
        error = "--config: " + path + ": " + std::string(e.what());
        return false;
    }
    return true;
}

} // namespace

bool config_values(const CLI::App &command, const std::string &path, const std::string &name,
                   std::vector<std::string> &values, std::string &error)
{
    key_file_read                file;
    std::vector<CLI::ConfigItem> items;
    if (!read_items(path, items, file, error))
        return false;
    const CLI::App *top = command.get_parent() != nullptr ? command.get_parent() : &command;
    if (!check_layout(file.text.text, path, *top, error))
        return false;
    values.clear();
    for (const CLI::ConfigItem &item : items)
        if (item.name == name &&
            (item.parents.empty() || (item.parents.size() == 1 && item.parents[0] == command.get_name())))
            values.insert(values.end(), item.inputs.begin(), item.inputs.end());
    return true;
}

bool config_arguments(const CLI::App &command, const std::string &path, std::vector<std::string> &args,
                      std::string &warning, std::string &error)
{
    // Read as key files are: bounded, never blocking on a FIFO, a regular
    // file or a pipe only.
    key_file_read file;
    // A config comes from a program, never a person typing: 10 s is plenty.
    if (!read_protected_file(path, "config file", file, error, 10)) {
        error = "--config: " + error;
        return false;
    }
    bool secret = false;
    if (!config_text_arguments(command, file.text.text, path, args, secret, error))
        return false;
    if (secret && !file.warning.empty())
        warning = file.warning + " (it holds a key)";
    return true;
}

bool config_text_arguments(const CLI::App &command, const std::string &text, const std::string &path,
                           std::vector<std::string> &args, bool &holds_key, std::string &error)
{
    holds_key = false;
    std::vector<CLI::ConfigItem> items;
    try {
        std::istringstream in(text);
        items = CLI::ConfigTOML().from_config(in);
    } catch (const CLI::Error &e) {
        error = "--config: " + path + ": " + std::string(e.what());
        return false;
    }
    const CLI::App *top = command.get_parent() != nullptr ? command.get_parent() : &command;
    if (!check_layout(text, path, *top, error))
        return false;
    for (const CLI::ConfigItem &item : items) {
        if (item.name == "++" || item.name == "--")
            continue; // the parser's marks for where a section opens and closes
        // A section names a command; other commands' sections are theirs, but
        // checked all the same, so a typo never passes unnoticed.
        const CLI::App *owner = &command;
        if (!item.parents.empty()) {
            owner = nullptr;
            if (item.parents.size() == 1)
                for (const CLI::App *sub : top->get_subcommands({}))
                    if (sub->get_name() == item.parents[0])
                        owner = sub;
            if (owner == nullptr) {
                std::string names;
                for (const CLI::App *sub : top->get_subcommands({}))
                    names += (names.empty() ? "" : ", ") + sub->get_name();
                error = path + ": section [" + CLI::detail::join(item.parents, ".") +
                        "] is not a command of ostrelble (" + names + ")";
                return false;
            }
        }
        if (item.name == "config" || item.name.empty()) {
            error = path + ": '" + item.name + "' cannot be set in a config file";
            return false;
        }
        const CLI::Option *opt = owner->get_option_no_throw("--" + item.name);
        if (opt == nullptr) {
            error = path + ": '" + item.name + "' is not an option of 'ostrelble " + owner->get_name() + "'";
            return false;
        }
        holds_key = holds_key || item.name == "key"; // passwords never come from argv, so not from here
        if (owner != &command)
            continue;
        if (opt->count() > 0)
            continue;                       // given on the command line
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
